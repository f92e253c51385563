// Roads through the program's window, run as a process of its own against the device simulator,
// that end a run in ways that could leave a healthy device refused: a kill while the restored
// backup is let go, a kept backup that lacks a file, a reboot the device refuses or ignores, a
// way out of the bootloader that fails, a kill with a device file open, an "at.bak" the disk
// refuses. Each ends with the next Start taking the device (or the right refusal), its data as
// before, and nothing remembered that no restore needs.
#include <poll.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "sim/efs2.h"
#include "tests/window/program_road.h"

namespace {

using namespace road;

constexpr const char* kRebootArrival = "status 1 Receive device Arrival after Set AT Command";

// Wakes at the first entry deleted in any of the folders.
class FirstDeletion {
 public:
  explicit FirstDeletion(const std::vector<fs::path>& folders)
      : fd_(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK)) {
    for (const auto& folder : folders) {
      if (::inotify_add_watch(fd_, folder.c_str(), IN_DELETE | IN_DELETE_SELF) < 0) fd_ = -1;
    }
  }
  ~FirstDeletion() {
    if (fd_ >= 0) ::close(fd_);
  }
  FirstDeletion(const FirstDeletion&) = delete;
  FirstDeletion& operator=(const FirstDeletion&) = delete;
  bool Await() const {
    pollfd ready{fd_, POLLIN, 0};
    return fd_ >= 0 && ::poll(&ready, 1, static_cast<int>(kBound.count() * 1000)) == 1;
  }

 private:
  int fd_;
};

std::map<std::string, Bytes> EfsFiles(sim::Efs2& efs) {
  std::map<std::string, Bytes> files;
  for (const auto& path : efs.Files()) files[path] = *efs.GetFile(path);
  return files;
}

Bytes Pattern(std::size_t size, std::uint8_t seed) {
  Bytes data(size);
  for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<std::uint8_t>(seed + i * 7);
  return data;
}

// The newest run log of this "computer".
std::string RunLog(const fs::path& stateFolder) {
  fs::path newest;
  fs::file_time_type when{};
  for (const auto& entry : fs::recursive_directory_iterator(stateFolder)) {
    if (entry.is_regular_file() && (newest.empty() || entry.last_write_time() >= when)) {
      newest = entry.path();
      when = entry.last_write_time();
    }
  }
  std::ifstream in(newest, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class LockoutRoad : public ProgramRoad {
 protected:
  // A fresh start of the program updates the device as any device: no refusal, its data as it
  // was, nothing kept.
  void ExpectAFreshStartPasses(Program& p) {
    ASSERT_TRUE(p.Run("start")) << p.Transcript();
    EXPECT_FALSE(p.Saw("status 2 ")) << p.Transcript();
    EXPECT_EQ(p.Last("idle "), "Update Completed") << p.Transcript();
    EXPECT_EQ(p.Last("reupdate-offered "), "0");
    EXPECT_EQ(h_->Data(), original_);
    EXPECT_TRUE(Kept().empty());
  }
};

TEST_F(LockoutRoad, KilledAsThePassLetsItsBackupGoTheDeviceIsNeverHeldByIt) {
  BackUpUserFiles();
  // Many files make the folder's deletion long enough for the kill to fall inside it.
  OnEfs([](sim::Efs2& e) {
    for (int i = 0; i < 1500; ++i) e.PutFile("data/f" + std::to_string(i), {});
    e.PutFile("data/kept.bin", Pattern(700, 3));
    return 0;
  });
  const auto files = OnEfs([](sim::Efs2& e) { return EfsFiles(e); });
  {
    auto p = Launch();
    p->Send("start");
    ASSERT_TRUE(p->WaitLine(kRebootArrival)) << p->Transcript();
    const auto kept = Kept();
    ASSERT_EQ(kept.size(), 1u);
    const fs::path folder = kept.begin()->second;
    // Killed at the first file of the restored backup that goes.
    const FirstDeletion deletion({folder, folder / "EFS" / "data"});
    ASSERT_TRUE(deletion.Await()) << p->Transcript();
    p->Signal(SIGKILL);
    ASSERT_TRUE(p->Wait(kBound).has_value());
    EXPECT_TRUE(p->Saw("status 3 PASS")) << p->Transcript();
  }
  // The claim went before the files: what is left on the disk holds nobody back.
  EXPECT_TRUE(Kept().empty());
  EXPECT_EQ(h_->Data(), original_);

  auto p = Launch();
  ExpectAFreshStartPasses(*p);
  EXPECT_EQ(OnEfs([](sim::Efs2& e) { return EfsFiles(e); }), files);
}

TEST_F(LockoutRoad, AKeptBackupThatLacksAFileLetsGoOfADeviceThatReadsItsOwnIdentity) {
  {
    // Killed with the device on its way into its bootloader: the backup stays remembered.
    auto p = Launch();
    p->Send("start");
    ASSERT_TRUE(p->WaitLine(kRebootArrival)) << p->Transcript();
    p->Signal(SIGKILL);
    ASSERT_TRUE(p->Wait(kBound).has_value());
  }
  const auto kept = Kept();
  ASSERT_EQ(kept.size(), 1u);
  const fs::path folder = kept.begin()->second;
  // Switched off and on, it leaves its bootloader with its data; its folder loses a file.
  ASSERT_TRUE(AwaitMode(h_->device(), "bootloader"));
  h_->device().SetMode(sim::Mode::normal);
  ASSERT_EQ(h_->Data(), original_);
  ASSERT_TRUE(fs::remove(folder / "nv.bak"));

  auto p = Launch();
  ASSERT_TRUE(p->WaitLine("reupdate-offered 1")) << p->Transcript();
  ASSERT_TRUE(p->Run("start")) << p->Transcript();
  EXPECT_TRUE(p->Saw("status 1 Backup of this device is incomplete: " + folder.string() +
                     " lacks nv.bak; the device reads its own serial number and IMEI, so the "
                     "backup is no longer kept"))
      << p->Transcript();
  EXPECT_FALSE(p->Saw("status 2 ")) << p->Transcript();
  EXPECT_EQ(p->Last("idle "), "Update Completed") << p->Transcript();
  EXPECT_EQ(h_->Data(), original_);
  EXPECT_TRUE(Kept().empty());
  EXPECT_EQ(p->Last("reupdate-offered "), "0");
}

TEST_F(LockoutRoad, AWipedDeviceWhoseKeptBackupLacksAFileIsToldWhatItLacks) {
  DieDuring("start", kDuringNvRestore, h_->device());
  const auto kept = Kept();
  ASSERT_EQ(kept.size(), 1u);
  const fs::path folder = kept.begin()->second;
  const auto wiped = h_->Data();
  ASSERT_NE(wiped, original_);
  ASSERT_TRUE(fs::remove(folder / "nv1.bak"));
  h_->device().ClearLog();

  auto p = Launch();
  ASSERT_TRUE(p->Run("start")) << p->Transcript();
  EXPECT_TRUE(p->Saw("status 2 ERROR, Backup of this device is incomplete: " + folder.string() +
                     " lacks nv1.bak, Error code: "))
      << p->Transcript();
  EXPECT_FALSE(Logged(h_->device(), sim::Channel::at, "AT+SYSSHELL"));
  EXPECT_EQ(h_->Data(), wiped);
  EXPECT_EQ(Kept().size(), 1u);
}

// The device stays on its normal ports with its data: refused at once, or ignored until the
// wait for its bootloader runs out.
TEST_F(LockoutRoad, ARebootTheDeviceRefusesOrIgnoresKeepsNothingForIt) {
  struct Case {
    const char* fault;
    const char* failure;
    const char* wayOut;  // the line on where the device was left, or none
  };
  const Case cases[] = {
      {"fault at error 1 AT+SYSSHELL",
       "The device refused the reboot into its bootloader: nothing was written", nullptr},
      {"fault at noreply 1 AT+SYSSHELL", "ADB Interface Invalid",
       "Nothing was written: the device is on its normal ports with its data"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault);
    h_->device().ClearLog();
    ASSERT_TRUE(h_->device().Control(c.fault).starts_with("OK"));
    {
      // The wait for a bootloader that never comes is two minutes of program time.
      auto p = Launch({"CORVANE_TIME_SCALE=" + std::to_string(testsupport::ScaleFor(0.02))});
      ASSERT_TRUE(p->Run("start")) << p->Transcript();
      EXPECT_EQ(p->Last("idle "), "Update Failure") << p->Transcript();
      EXPECT_TRUE(p->Saw(std::string("status 2 ERROR, ") + c.failure + ", Error code: "))
          << p->Transcript();
      if (c.wayOut != nullptr) {
        EXPECT_TRUE(p->Saw(std::string("status 1 ") + c.wayOut)) << p->Transcript();
        // After the failure that closed the log, the log still tells it.
        const std::string log = RunLog(dir_ / "state");
        const auto told = log.find(c.wayOut);
        EXPECT_NE(told, std::string::npos) << log;
        EXPECT_GT(told, log.find(c.failure)) << log;
      }
      EXPECT_TRUE(Kept().empty());
      EXPECT_FALSE(Logged(h_->device(), sim::Channel::fastboot, "download:"));
      EXPECT_EQ(h_->Data(), original_);
      p->Signal(SIGKILL);
      ASSERT_TRUE(p->Wait(kBound).has_value());
    }
    ASSERT_EQ(h_->device().Control("fault clear"), "OK");
    auto p = Launch();
    ExpectAFreshStartPasses(*p);
  }
}

TEST_F(LockoutRoad, AWayOutOfTheBootloaderThatFailsSaysSoAndReupdateTakesTheDeviceFromThere) {
  ASSERT_TRUE(h_->device().Control("fault fastboot fail 1 reboot").starts_with("OK"));
  const std::string stuck =
      "Nothing was written, but the device could not be sent back out of its bootloader: "
      "Re_update takes it from there";
  {
    auto p = Launch();
    p->Send("start");
    ASSERT_TRUE(AwaitWriteBack(h_->device(), sim::Channel::at, "AT+SYSSHELL")) << p->Transcript();
    p->Signal(SIGTERM);
    const auto status = p->Wait(kBound);
    ASSERT_TRUE(status.has_value());
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << p->Transcript();
    EXPECT_TRUE(p->Saw("status 1 " + stuck)) << p->Transcript();
    EXPECT_NE(RunLog(dir_ / "state").find(stuck), std::string::npos);
  }
  EXPECT_FALSE(Logged(h_->device(), sim::Channel::fastboot, "download:"));
  ASSERT_TRUE(AwaitMode(h_->device(), "bootloader"));
  ASSERT_EQ(Kept().size(), 1u);

  ReupdateRestores("yes", "reupdate-now");
  EXPECT_TRUE(Kept().empty());
}

TEST_F(LockoutRoad, KilledWithADeviceFileOpenTheNextStartStillReadsEveryFile) {
  BackUpUserFiles();
  // Files of many blocks: the kill falls while one of them is open on the device.
  OnEfs([](sim::Efs2& e) {
    e.PutFile("data/big0.bin", Pattern(256 * 1024, 1));
    e.PutFile("data/sub/big1.bin", Pattern(128 * 1024, 2));
    return 0;
  });
  const auto files = OnEfs([](sim::Efs2& e) { return EfsFiles(e); });
  // EFS2 reads (4b 13 04) come only from the user-file backup.
  constexpr KillPoint kDuringUserFileBackup{"status 1 Backup succssfully", sim::Channel::diag,
                                            "4b 13 04"};
  DieDuring("start", kDuringUserFileBackup, h_->device());
  ASSERT_EQ(OnEfs([](sim::Efs2& e) { return e.OpenDescriptors(); }), 1u);
  EXPECT_TRUE(Kept().empty());

  auto p = Launch();
  ExpectAFreshStartPasses(*p);
  EXPECT_EQ(OnEfs([](sim::Efs2& e) { return EfsFiles(e); }), files);
  EXPECT_EQ(OnEfs([](sim::Efs2& e) { return e.OpenDescriptors() + e.OpenDirHandles(); }), 0u);
}

TEST_F(LockoutRoad, AnAtBakTheDiskRefusesNamesItselfAndLeavesNoFile) {
  std::string folder;
  {
    auto p = Launch({"CORVANE_ROAD_FULL_DISK=Backup folder "});
    ASSERT_TRUE(p->Run("start")) << p->Transcript();
    folder = p->Last("status 1 Backup folder ");
    ASSERT_FALSE(folder.empty()) << p->Transcript();
    EXPECT_TRUE(p->Saw("status 2 ERROR, Could not write backup file: " + folder +
                       "/at.bak (File too large), Error code: "))
        << p->Transcript();
    EXPECT_FALSE(p->Saw("status 2 Fail to write NV......")) << p->Transcript();
    EXPECT_FALSE(fs::exists(folder + "/at.bak"));
    EXPECT_FALSE(Logged(h_->device(), sim::Channel::at, "AT+SYSSHELL"));
    p->Signal(SIGKILL);
    ASSERT_TRUE(p->Wait(kBound).has_value());
  }
  EXPECT_TRUE(Kept().empty());
  auto p = Launch();
  ExpectAFreshStartPasses(*p);
  // The failed write left nothing to come back as an earlier backup's leftover.
  EXPECT_FALSE(p->Saw("status 1 Left in ")) << p->Transcript();
}

}  // namespace
