// The ARM11 file backup through the distribution's adb, against the simulator's adb daemon.
#include <fstream>
#include <iterator>

#include "core/comms_thread.h"
#include "core/flash_src_ui_form.h"
#include "tests/adb/adb_fixture.h"
#include "tests/support/worker_recorder.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// Reads the whole file at once through stream-buffer iterators. A file that cannot be opened gives
// an empty vector instead of an error, so a missing backup shows up as a mismatch with the
// expected bytes.
Bytes ReadLocal(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// Every file below a folder, relative to it.
std::vector<std::string> FilesBelow(const fs::path& root) {
  std::vector<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (e.is_regular_file()) out.push_back(fs::relative(e.path(), root).string());
  }
  // Directory iteration has no fixed order, so the names are sorted to make the list comparable
  // with a literal.
  std::sort(out.begin(), out.end());
  return out;
}

class Arm11BackupTest : public adb_test::AdbFixture {
 protected:
  void SetUp() override {
    AdbFixture::SetUp();
    // The worker looks for this batch file in its TempFiles folder, which is set to "work" below.
    // Removing it again is how the last test stops the backup before adb's list is read.
    fs::copy_file(CORVANE_ADBDEV_BAT, dir_ / "work" / "adbdev.bat");
    fs::create_directories(dir_ / "backup" / "dev");
    worker_ = std::make_unique<corvane::TCommsThread>(&form_, nullptr);
    recorder_ = std::make_unique<testsupport::WorkerRecorder>(*worker_);
    worker_->TempFiles = (dir_ / "work").string();
    worker_->BackupFilePath = (dir_ / "backup").string();
    worker_->FDeviceBackupDir = (dir_ / "backup" / "dev").string();
  }
  void TearDown() override {
    // The recorder was built on a reference to the worker, so it goes first, and both go before
    // the fixture takes the folder away.
    recorder_.reset();
    worker_.reset();
    AdbFixture::TearDown();
  }

  // The one error of the run carries `text` (the worker frames it with its error code).
  void ExpectOnlyError(const std::string& text) {
    const auto errors = recorder_->Errors();
    ASSERT_EQ(errors.size(), 1u);
    // rfind with start position 0 can match only at the beginning, which makes this a prefix test.
    // The number after "Error code: " is left open.
    EXPECT_EQ(errors[0].rfind("ERROR, " + text + ", Error code: ", 0), 0u) << errors[0];
  }

  fs::path Target() const { return dir_ / "backup" / "dev" / "ARM11" / "bdata.SD31.bin"; }

  corvane::TFlashSrcUiForm form_;
  std::unique_ptr<corvane::TCommsThread> worker_;
  std::unique_ptr<testsupport::WorkerRecorder> recorder_;
};

TEST_F(Arm11BackupTest, TheDeviceFileArrivesByteForByte) {
  Bytes content(200000);
  // The pattern repeats every 253 bytes, which does not divide into power-of-two blocks: byte 0 is
  // 0 but byte 256 is 3. A lost or swapped block would therefore change the content.
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<std::uint8_t>(i % 253);
  daemon_->PutFile("/dev/block/arm11", content);
  worker_->ARM11F0 = "/dev/block/arm11";
  ASSERT_TRUE(ConnectDaemon());

  worker_->BackupARM11Files();

  EXPECT_TRUE(recorder_->Errors().empty()) << recorder_->Errors().front();
  EXPECT_EQ(ReadLocal(Target()), content);
  const auto texts = recorder_->Texts();
  // The status is "backup " and the parameters handed to adb.
  EXPECT_NE(
      std::find(texts.begin(), texts.end(), "backup pull /dev/block/arm11 " + Target().string()),
      texts.end());
  // The backup ends the adb server it used.
  EXPECT_EQ(Adb("devices").find(daemon_->Serial()), std::string::npos);
}

TEST_F(Arm11BackupTest, AHostileDevicePathIsOneArgumentAndWritesOnlyTheBackupFile) {
  // The name mixes spaces, both quote marks and semicolons, which a shell would split or run. Its
  // four ".." steps outnumber the two folders before them, so a local name derived from it would
  // climb out of the backup folder.
  const std::string hostile =
      "/data/a b\"c';d;rm -rf x/../../../../" + dir_.filename().string() + "/escaped";
  daemon_->PutFile(hostile, {1, 2, 3});
  worker_->ARM11F0 = hostile;
  ASSERT_TRUE(ConnectDaemon());

  worker_->BackupARM11Files();

  EXPECT_TRUE(recorder_->Errors().empty());
  EXPECT_EQ(ReadLocal(Target()), (Bytes{1, 2, 3}));
  // Listing the whole backup tree, not just the target, also catches a stray second file.
  EXPECT_EQ(FilesBelow(dir_ / "backup"), (std::vector<std::string>{"dev/ARM11/bdata.SD31.bin"}));
  EXPECT_FALSE(fs::exists(dir_ / "escaped"));
  EXPECT_FALSE(fs::exists(dir_ / "work" / "escaped"));
}

TEST_F(Arm11BackupTest, ADevicePathBeginningWithADashIsAPathNotAnOption) {
  // "-a" is also an option of adb pull, so a path handed over without protection would be
  // swallowed as a flag and no file would be named.
  daemon_->PutFile("-a", {7, 8, 9});
  worker_->ARM11F0 = "-a";
  ASSERT_TRUE(ConnectDaemon());

  worker_->BackupARM11Files();

  EXPECT_TRUE(recorder_->Errors().empty()) << recorder_->Errors().front();
  EXPECT_EQ(ReadLocal(Target()), (Bytes{7, 8, 9}));
}

TEST_F(Arm11BackupTest, AFileTheDeviceLacksFailsThePull) {
  worker_->ARM11F0 = "/no/such/file";
  ASSERT_TRUE(ConnectDaemon());
  worker_->BackupARM11Files();
  ExpectOnlyError("[BACKUP] Fail to pull file.");
}

TEST_F(Arm11BackupTest, AnOfflineDeviceIsReported) {
  worker_->ARM11F0 = "/dev/block/arm11";
  ASSERT_TRUE(ConnectDaemon());
  daemon_->GoOffline();
  // The backup may start only once adb itself lists the device as offline; before that it could
  // still count as online.
  ASSERT_TRUE(WaitForState("offline"));
  worker_->BackupARM11Files();
  ExpectOnlyError("[BACKUP] ADB is offline.");
  EXPECT_FALSE(fs::exists(Target()));
}

TEST_F(Arm11BackupTest, NoDeviceReportsWhatAdbListed) {
  worker_->ARM11F0 = "/dev/block/arm11";
  worker_->BackupARM11Files();
  // ConnectDaemon is not called here, so adb prints its heading alone. The error carries that
  // output unchanged, with both line ends.
  ExpectOnlyError("List of devices attached\n\n");
}

TEST_F(Arm11BackupTest, WithoutTheDeviceListTheBackupStops) {
  fs::remove(dir_ / "work" / "adbdev.bat");
  worker_->ARM11F0 = "/dev/block/arm11";
  worker_->BackupARM11Files();
  ExpectOnlyError("[BACKUP] Fail to open read file.");
}

}  // namespace
