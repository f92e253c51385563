// Whole updates of the embedded configuration against the device simulator: the road to "PASS",
// what a failed or stopped run leaves behind, and where a re-update takes its backup from.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <iterator>
#include <thread>

#include "core/unrestored_backups.h"
#include "sim/efs2.h"
#include "sim/nv_items.h"
#include "tests/e2e/e2e_checks.h"
#include "tests/e2e/update_harness.h"

namespace e2e {
namespace {

using corvane::csClosed;
using corvane::csMessage;
using corvane::mtFail;
using corvane::mtNormal;
using corvane::mtPass;

bool SentAt(UpdateHarness& h, const std::string& prefix) {
  for (const auto& line : h.device().Log(sim::Channel::at)) {
    if (line.starts_with(prefix)) return true;
  }
  return false;
}

std::string Trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\r' || text.back() == '\n')) text.pop_back();
  return text;
}

Bytes ReadLocal(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

class UpdateTest : public ::testing::Test {
 protected:
  // The user-data backup on, over these device folders.
  void BackUpUserData(std::vector<std::string> folders) {
    h_.form().Config.bBackupUserData = 1;
    h_.form().Config.UserDataDirList = std::move(folders);
  }
  template <typename F>
  auto OnEfs(F f) {
    return h_.device().Call([&] { return f(*h_.device().Find<sim::Efs2>()); });
  }
  void PutEfs(const std::string& path, const Bytes& data) {
    OnEfs([&](sim::Efs2& e) {
      e.PutFile(path, data);
      return 0;
    });
  }
  std::optional<Bytes> EfsFile(const std::string& path) {
    return OnEfs([&](sim::Efs2& e) { return e.GetFile(path); });
  }

  ScopedTimeScale scale_{ScaleFor(0.05)};
  UpdateHarness h_;
  DeviceData original_ = h_.Data();
};

TEST_F(UpdateTest, TheEmbeddedConfigurationCarriesTheDeviceAcrossTheRewrite) {
  // A file beside the program that the program never wrote outlives the passed run (an ordinary
  // user who may not write beside the program has nothing there to lose).
  const fs::path beside = fs::read_symlink("/proc/self/exe").parent_path() / "AdbWinUsbApi.dll";
  const bool planted =
      !fs::exists(beside) && static_cast<bool>(std::ofstream(beside) << "someone else's");
  const bool present = fs::exists(beside);
  const RunReport run = h_.Run();
  EXPECT_EQ(fs::exists(beside), present);
  if (planted) fs::remove(beside);
  ASSERT_TRUE(run.Passed()) << (run.errors.empty() ? run.lines.back().text : run.errors.front());
  EXPECT_TRUE(run.errors.empty());
  EXPECT_TRUE(run.portsClosed);

  ExpectImagesWritten(h_);
  EXPECT_EQ(h_.Partitions().size(), h_.images().size());
  // Every NV, RF NV and identity value is the device's own again, byte for byte.
  const DeviceData after = h_.Data();
  EXPECT_EQ(after.identity, original_.identity);
  EXPECT_EQ(after.nv, original_.nv);
  EXPECT_EQ(after.rfNv, original_.rfNv);
  EXPECT_GT(after.nv.size(), 1000u);
  EXPECT_GT(after.rfNv.size(), 100u);

  // The start list first, the end list last and whole, after the RF NV restore's phone function.
  std::vector<std::string> expectedAt = {Trimmed(h_.form().Config.StartATList.front()),
                                         "AT+SYSSHELL\"sys_reboot bootloader\"", "AT+CFUN=5",
                                         "AT+CFUN=1"};
  for (const auto& entry : h_.form().Config.EndATList) expectedAt.push_back(Trimmed(entry));
  EXPECT_TRUE(InOrder(AtLog(h_), expectedAt));

  const std::string d = h_.form().PortCBox.Text();
  const std::string a = h_.form().SerialPortCBox.Text();
  EXPECT_TRUE(
      InOrder(run.Texts(),
              {"Start succssfully", "Backup succssfully",
               "Receive device Arrival after Set AT Command", "Reset or power off command......",
               "Receive device change after reset", "Receive device Arrival after reset",
               "Port has not changed.", d + " Diagnostic ready", a + " Modem ready",
               d + " Initial Diagnostic0......ok", a + " Initial Modem0......ok", "PASS"}));
  EXPECT_EQ(run.lines.front(), (StatusLine{csMessage, "Start succssfully", mtNormal}));
  EXPECT_EQ(run.lines.back(), (StatusLine{csMessage, "PASS", mtPass}));
  EXPECT_EQ(run.Count("PASS"), 1);
  EXPECT_EQ(h_.form().SlotGauges[0].Position.load(), 100);
  // Everything the backup held was written back, so its folder is gone.
  ASSERT_FALSE(run.deviceBackupDir.empty());
  EXPECT_EQ(fs::path(run.deviceBackupDir).filename(), "SN[QB7C2K0419]IMEI[861234567890128]");
  EXPECT_FALSE(fs::exists(run.deviceBackupDir));
}

TEST_F(UpdateTest, AFailedBackupNeverSendsTheDeviceIntoItsBootloader) {
  h_.device().Control("fault at error * AT+QBRSN=0,5");
  const RunReport run = h_.Run();
  ASSERT_EQ(run.errors.size(), 1u);
  EXPECT_TRUE(run.errors[0].starts_with("ERROR, [Dload] Fail to Read IMEI, Error code: "));
  EXPECT_FALSE(run.Has("Backup succssfully"));
  EXPECT_FALSE(run.Has("PASS"));
  EXPECT_TRUE(run.portsClosed);
  EXPECT_FALSE(SentAt(h_, "AT+SYSSHELL"));
  EXPECT_TRUE(h_.Partitions().empty());
  EXPECT_EQ(h_.device().State().mode, sim::Mode::normal);
  EXPECT_EQ(h_.Data(), original_);
}

TEST_F(UpdateTest, AThrowingStepIsTheRunsErrorAndThePortsAreStillClosed) {
  // A file where the device's backup folder belongs: the folder cannot be made.
  std::ofstream(h_.backupRoot() / "SN[QB7C2K0419]IMEI[861234567890128]") << "in the way";
  const RunReport run = h_.Run();
  ASSERT_EQ(run.errors.size(), 1u);
  EXPECT_TRUE(run.errors[0].starts_with("ERROR, Could not create folder!, Error code: "));
  EXPECT_FALSE(run.Has("PASS"));
  EXPECT_TRUE(run.portsClosed);
  EXPECT_FALSE(SentAt(h_, "AT+SYSSHELL"));
  EXPECT_EQ(h_.Data(), original_);
}

TEST_F(UpdateTest, ABackupNotWhollyRestoredStaysAfterPass) {
  // One NV item is inactive in the new firmware: its write is refused after the backup read it.
  const std::uint16_t item = h_.Data().nv.begin()->first;
  const RunReport run = h_.Run(false, [&](corvane::TCommsThread&, const StatusLine& line) {
    if (line.text == "Backup succssfully") {
      h_.device().Call([&] {
        h_.device().Find<sim::NvItems>()->SetNvStatus(item, 5);
        return 0;
      });
    }
  });
  ASSERT_TRUE(run.Passed()) << (run.errors.empty() ? "" : run.errors.front());
  ASSERT_FALSE(run.deviceBackupDir.empty());
  for (const char* file : {"nv.bak", "nv1.bak", "at.bak"}) {
    EXPECT_TRUE(IsFile(fs::path(run.deviceBackupDir) / file)) << file;
  }
}

TEST_F(UpdateTest, AnEarlierBackupInTheFolderKeepsItAfterPassButNotTheDevice) {
  // An earlier run's backup, kept under a numbered name, may be the only copy of something: it
  // stays, named before "PASS". The pass still ends the device's claim on its backup.
  const RunReport run = h_.Run(false, [&](corvane::TCommsThread& worker, const StatusLine& line) {
    if (line.text == "Backup succssfully") {
      std::ofstream(fs::path(worker.FDeviceBackupDir) / "nv.bak.1") << "earlier";
    }
  });
  ASSERT_TRUE(run.Passed()) << (run.errors.empty() ? "" : run.errors.front());
  ASSERT_FALSE(run.deviceBackupDir.empty());
  EXPECT_TRUE(run.Has("Left in " + run.deviceBackupDir + ": nv.bak.1"));
  EXPECT_TRUE(IsFile(fs::path(run.deviceBackupDir) / "nv.bak.1"));
  for (const char* own : {"nv.bak", "nv1.bak", "at.bak", "EFS"}) {
    EXPECT_FALSE(fs::exists(fs::path(run.deviceBackupDir) / own)) << own;
  }
  EXPECT_TRUE(corvane::UnrestoredBackups(h_.settings()).Present().empty());
}

TEST_F(UpdateTest, AReupdateRestoresFromTheDevicesOwnFolder) {
  h_.device().Control("fault fastboot fail:flash 1 flash:boot");
  const RunReport first = h_.Run();
  ASSERT_FALSE(first.Passed());
  ASSERT_NE(h_.Data(), original_);  // the rewrite began: the device lost its calibration
  // The dated folder's own top holds files of no device; the re-update must not take them.
  std::ofstream(h_.backupRoot() / "nv.bak") << "not this device";
  std::ofstream(h_.backupRoot() / "at.bak") << "[Data]\nSN=\"OTHER\"\n";
  ExpectNothingLost(h_, original_, first);
}

TEST_F(UpdateTest, AReupdateRefusesTheFolderOfAnotherDevice) {
  // Failed once the write began: the backup stays remembered.
  h_.device().Control("fault fastboot fail:flash 1 flash:boot");
  const RunReport first = h_.Run();
  ASSERT_FALSE(first.Passed());
  ASSERT_TRUE(IsFile(fs::path(first.deviceBackupDir) / "nv.bak"));
  // Another device is plugged in before the re-update.
  ASSERT_TRUE(h_.BringDeviceBack());
  h_.ClearFaults();
  h_.device().PutIdentity("sn", "QB7C2K0777");
  h_.device().PutIdentity("imei", "861234567890771");
  const DeviceData other = h_.Data();
  h_.device().ClearLog();
  const RunReport again = h_.Run(true);
  ASSERT_EQ(again.errors.size(), 1u);
  EXPECT_TRUE(again.errors[0].starts_with("ERROR, Backup belongs to another device, Error code: "))
      << again.errors[0];
  EXPECT_TRUE(again.portsClosed);
  EXPECT_FALSE(SentAt(h_, "AT+SYSSHELL"));
  EXPECT_EQ(h_.Data(), other);
  EXPECT_TRUE(IsFile(fs::path(first.deviceBackupDir) / "nv.bak"));
}

TEST_F(UpdateTest, AReupdateWithoutABackupOfThisRunWritesNothing) {
  std::ofstream(h_.backupRoot() / "nv.bak") << "not this device";
  std::ofstream(h_.backupRoot() / "at.bak") << "[Data]\nSN=\"OTHER\"\n";
  const RunReport run = h_.Run(true);
  ASSERT_EQ(run.errors.size(), 1u);
  EXPECT_TRUE(
      run.errors[0].starts_with("ERROR, No backup of this device to restore, Error code: "));
  EXPECT_TRUE(run.portsClosed);
  EXPECT_FALSE(SentAt(h_, "AT+SYSSHELL"));
  EXPECT_EQ(h_.Data(), original_);
}

TEST_F(UpdateTest, AnEarlierMirrorSurvivesASecondBackupByteForByte) {
  BackUpUserData({"data"});
  const Bytes first = {0x00, 0x7E, 0x7D, 'f', 'i', 'r', 's', 't'};
  const Bytes second = {'s', 'e', 'c', 'o', 'n', 'd'};
  PutEfs("data/user.bin", first);
  // The first run backs the device up and then fails before the device is sent anywhere.
  h_.form().Config.NVItemList = {"550:0G"};
  const RunReport one = h_.Run();
  ASSERT_FALSE(one.Passed());
  const fs::path folder = one.deviceBackupDir;
  ASSERT_EQ(ReadLocal(folder / "EFS" / "data" / "user.bin"), first);

  h_.form().Config.NVItemList.clear();
  PutEfs("data/user.bin", second);
  const RunReport two = h_.Run();
  ASSERT_TRUE(two.Passed()) << (two.errors.empty() ? "" : two.errors.front());
  ASSERT_EQ(fs::path(two.deviceBackupDir), folder);
  EXPECT_EQ(EfsFile("data/user.bin"), second);
  EXPECT_EQ(h_.Data(), original_);
  // The first run's mirror is kept beside its other files, byte for byte, so the folder stays
  // with them; the second run's own files, all restored, are gone.
  EXPECT_EQ(ReadLocal(folder / "EFS.1" / "data" / "user.bin"), first);
  EXPECT_TRUE(IsFile(folder / "nv.bak.1"));
  EXPECT_FALSE(fs::exists(folder / "EFS"));
}

TEST_F(UpdateTest, AConfiguredFolderTheDeviceLacksIsPassedOver) {
  BackUpUserData({"absent", "data"});
  const Bytes user = {1, 2, 3, 0x7E};
  PutEfs("data/user.bin", user);
  const RunReport run = h_.Run();
  ASSERT_TRUE(run.Passed()) << (run.errors.empty() ? "" : run.errors.front());
  EXPECT_TRUE(run.errors.empty());
  EXPECT_EQ(EfsFile("data/user.bin"), user);
  EXPECT_EQ(h_.Data(), original_);
  // A folder that was never on the device is not made there by the restore.
  EXPECT_FALSE(OnEfs([](sim::Efs2& e) { return e.IsDir("absent"); }));
  EXPECT_FALSE(fs::exists(run.deviceBackupDir));
}

TEST_F(UpdateTest, ATimedOutUserFileReadIsATimeOutNeverAnotherBlock) {
  // Two blocks, the first holding a frame flag that an earlier reply left behind would show.
  Bytes user(744);
  for (std::size_t i = 0; i < user.size(); ++i) user[i] = static_cast<std::uint8_t>(i * 11 % 125);
  user[234] = 0x7E;
  // The read of the second block: descriptor 0, 512 bytes at offset 512.
  sim::Fault noReply;
  noReply.channel = sim::Channel::diag;
  noReply.kind = sim::FaultKind::no_reply;
  noReply.match = "4b 13 04 00 00 00 00 00 00 02 00 00 00 02 00 00";
  for (const int nth : {1, 0}) {
    SCOPED_TRACE(nth == 1 ? "one read unanswered" : "the block never comes");
    h_.ClearFaults();
    BackUpUserData({"data"});
    PutEfs("data/user.bin", user);
    const DeviceData before = h_.Data();
    h_.device().ClearLog();
    noReply.nth = nth;
    h_.device().AddFault(noReply);
    const RunReport run = h_.Run();
    if (nth == 1) {
      // The request sent again brings the block itself.
      ASSERT_TRUE(run.Passed()) << (run.errors.empty() ? "" : run.errors.front());
      EXPECT_EQ(EfsFile("data/user.bin"), user);
      EXPECT_EQ(h_.Data(), original_);
    } else {
      // The backup fails before the device is touched, and nothing of it is a wrong block.
      ASSERT_EQ(run.errors.size(), 1u);
      EXPECT_TRUE(run.errors[0].starts_with("ERROR, *Fail to read file:data/user.bin"))
          << run.errors[0];
      EXPECT_FALSE(SentAt(h_, "AT+SYSSHELL"));
      EXPECT_EQ(h_.Data(), before);
      EXPECT_EQ(EfsFile("data/user.bin"), user);
      const Bytes local = ReadLocal(fs::path(run.deviceBackupDir) / "EFS" / "data" / "user.bin");
      ASSERT_LE(local.size(), 512u);
      EXPECT_TRUE(std::equal(local.begin(), local.end(), user.begin()));
    }
    EXPECT_TRUE(run.portsClosed);
  }
}

TEST_F(UpdateTest, AnNvOnlyPlatformRestoresWhatItsBackupHolds) {
  // Platform type 1 backs up NV items alone: no "nv1.bak" to restore.
  h_.form().Config.PlatformType = 1;
  bool rfBackupMade = true;
  const RunReport run = h_.Run(false, [&](corvane::TCommsThread& worker, const StatusLine& line) {
    if (line.text == "Backup succssfully") {
      rfBackupMade = fs::exists(fs::path(worker.FDeviceBackupDir) / "nv1.bak");
    }
  });
  ASSERT_TRUE(run.Passed()) << (run.errors.empty() ? "" : run.errors.front());
  EXPECT_FALSE(rfBackupMade);
  EXPECT_EQ(run.Count("Restore NV......OK"), 1);
  const DeviceData after = h_.Data();
  EXPECT_EQ(after.identity, original_.identity);
  EXPECT_EQ(after.nv, original_.nv);
  EXPECT_FALSE(fs::exists(run.deviceBackupDir));
}

TEST_F(UpdateTest, ARefusedSerialNumberStillLeavesTheImeiRestored) {
  h_.device().Control("fault at error 1 AT+QBRSN=1,5");
  const RunReport run = h_.Run();
  ASSERT_EQ(run.errors.size(), 1u);
  EXPECT_TRUE(run.errors[0].starts_with("ERROR, Fail to write SN, Error code: "));
  EXPECT_FALSE(run.Has("PASS"));
  EXPECT_TRUE(run.portsClosed);
  const DeviceData after = h_.Data();
  EXPECT_NE(after.identity.at("sn"), original_.identity.at("sn"));
  for (const auto& [key, value] : original_.identity) {
    if (key != "sn") {
      EXPECT_EQ(after.identity.at(key), value) << key;
    }
  }
  EXPECT_EQ(after.nv, original_.nv);
  EXPECT_EQ(after.rfNv, original_.rfNv);
  // The serial number is still only in the backup, so the backup stays whole and a re-update
  // writes it back.
  ExpectNothingLost(h_, original_, run);
}

TEST_F(UpdateTest, APlantedLinkNeverLeadsTheBackupElsewhere) {
  const fs::path elsewhere = h_.backupRoot().parent_path() / "elsewhere";
  fs::create_directories(elsewhere);
  const fs::path device = h_.backupRoot() / "SN[QB7C2K0419]IMEI[861234567890128]";
  fs::create_directory_symlink(elsewhere, device);
  const RunReport run = h_.Run();
  ASSERT_EQ(run.errors.size(), 1u);
  EXPECT_TRUE(run.errors[0].starts_with("ERROR, Could not create folder!, Error code: "));
  EXPECT_TRUE(run.portsClosed);
  EXPECT_FALSE(SentAt(h_, "AT+SYSSHELL"));
  EXPECT_EQ(h_.Data(), original_);
  EXPECT_TRUE(fs::is_empty(elsewhere));
  EXPECT_TRUE(fs::is_symlink(device));
}

// A stop while the run waits: "COMM Closed", no "PASS", both ports closed, nothing lost.
struct StopCase {
  const char* name;
  const char* setup;    // simulator control line before the run, or ""
  const char* trigger;  // the status line after which the window stops the run
  bool neverReturn;     // the device does not come back after the write
  double scale;
};

class StopTest : public ::testing::TestWithParam<StopCase> {};

TEST_P(StopTest, AStopWhileWaitingClosesTheRun) {
  const StopCase& c = GetParam();
  ScopedTimeScale scale(ScaleFor(c.scale));
  UpdateHarness h;
  const DeviceData original = h.Data();
  if (*c.setup) {
    ASSERT_TRUE(h.device().Control(c.setup).starts_with("OK"));
  }
  std::atomic<bool> stopped{false};
  const RunReport run = h.Run(false, [&](corvane::TCommsThread& worker, const StatusLine& line) {
    if (c.neverReturn && line.text == "Receive device Arrival after Set AT Command") {
      h.device().SetReturn(sim::Return::never);
    }
    if (!stopped && line.text.ends_with(c.trigger)) {
      stopped = true;
      worker.Stop();
    }
  });
  ASSERT_TRUE(stopped);
  EXPECT_EQ(run.resultCode, corvane::kResultStopped);
  EXPECT_TRUE(run.Has("COMM Closed"));
  for (const auto& line : run.lines) {
    if (line.text == "COMM Closed") {
      EXPECT_EQ(line, (StatusLine{csClosed, "COMM Closed", mtFail}));
    }
  }
  EXPECT_FALSE(run.Has("PASS"));
  EXPECT_TRUE(run.portsClosed);
  ExpectNothingLost(h, original, run);
}

INSTANTIATE_TEST_SUITE_P(
    Waits, StopTest,
    ::testing::Values(StopCase{"BeforeTheReboot", "", "Backup succssfully", false, 0.05},
                      StopCase{"WhileTheDeviceRestarts", "", "Reset or power off command......",
                               false, 0.02},
                      StopCase{"WhileThePortsAreSought", "", "Port has changed", true, 0.005},
                      StopCase{"WhileTheDiagnosticPortIsAwaited", "",
                               "Initial Diagnostic0......wait", true, 0.005}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace e2e
