// Whole updates where the device at hand is not simply the one that was backed up: another device
// on the bus, another device coming back after the rewrite, a program killed during the restore,
// a backup that the restore could not use. Each run ends with its error or "PASS", and nothing is
// lost: the device holds its data, or a backup that a re-update restores, and no other device or
// folder is touched.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "core/unrestored_backups.h"
#include "platform/settings_store.h"
#include "sim/efs2.h"
#include "tests/e2e/e2e_checks.h"
#include "tests/e2e/update_harness.h"
#include "tests/support/file_modes_bind.h"

namespace e2e {
namespace {

bool Logged(sim::Device& device, sim::Channel channel, const std::string& prefix) {
  for (const auto& line : device.Log(channel)) {
    if (line.starts_with(prefix)) return true;
  }
  return false;
}

std::string FirstError(const RunReport& run) {
  return run.errors.empty() ? (run.lines.empty() ? "" : run.lines.back().text) : run.errors[0];
}

::testing::AssertionResult FailedWith(const RunReport& run, const std::string& text) {
  if (run.errors.size() != 1) {
    return ::testing::AssertionFailure() << run.errors.size() << " errors, " << FirstError(run);
  }
  if (!run.errors[0].starts_with("ERROR, " + text + ", Error code: ")) {
    return ::testing::AssertionFailure() << run.errors[0];
  }
  if (run.Has("PASS")) return ::testing::AssertionFailure() << "PASS reported";
  return ::testing::AssertionSuccess();
}

// Every backup the settings store remembers as not wholly restored.
std::map<std::string, std::string> Remembered(UpdateHarness& h) {
  return corvane::UnrestoredBackups(h.settings()).Present();
}

void ExpectBackupComplete(const fs::path& folder) {
  for (const char* file : {"at.bak", "nv.bak", "nv1.bak"}) {
    EXPECT_TRUE(IsFile(folder / file)) << folder / file;
  }
}

class DeviceSafetyTest : public ::testing::Test {
 protected:
  ScopedTimeScale scale_{ScaleFor(0.05)};
  UpdateHarness h_;
  DeviceData original_ = h_.Data();
};

// ---- The right device --------------------------------------------------------------------------

struct NeighbourCase {
  const char* name;
  sim::Mode mode;
};

void PrintTo(const NeighbourCase& c, std::ostream* os) {
  *os << c.name;
}

class NeighbourTest : public ::testing::TestWithParam<NeighbourCase> {};

TEST_P(NeighbourTest, OnlyTheDeviceThatWasRebootedIsWritten) {
  ScopedTimeScale scale(ScaleFor(0.05));
  UpdateHarness h;
  const DeviceData original = h.Data();
  // Plugged in before the run and left there: a second modem already in its bootloader, or a
  // phone whose adb interface is one of several.
  sim::Device other({h.device().root(), GetParam().mode, 1});
  other.Start();

  const RunReport run = h.Run();
  ASSERT_TRUE(run.Passed()) << FirstError(run);
  EXPECT_TRUE(run.portsClosed);
  ExpectImagesWritten(h);
  EXPECT_EQ(h.Data(), original);
  // The neighbour heard nothing at all.
  EXPECT_TRUE(other.Log(sim::Channel::fastboot).empty());
  EXPECT_EQ(other.Control("partitions"), "OK");
  EXPECT_EQ(other.State().mode, GetParam().mode);
  other.Stop();
}

INSTANTIATE_TEST_SUITE_P(Neighbours, NeighbourTest,
                         ::testing::Values(NeighbourCase{"AModemInItsBootloader",
                                                         sim::Mode::bootloader},
                                           NeighbourCase{"APhoneWithAdb", sim::Mode::phone}),
                         [](const auto& info) { return std::string(info.param.name); });

// The device that comes back is asked only for the identity values its backup holds: no other
// can tell another device, and each costs the restore an exchange.
TEST_F(DeviceSafetyTest, ReturnedDeviceIsAskedOnlyForTheValuesItsBackupHolds) {
  struct Value {
    const char* flag;
    const char* read;
  };
  const Value values[] = {
      {"bSN", "AT+QBRSN=0,5"}, {"bIMEI", "AT+QBRSN=0,7"}, {"bMEID", "AT+QBRSN=0,9"}};
  std::vector<bool> held;
  const RunReport run = h_.Run(false, [&](corvane::TCommsThread& w, const StatusLine& line) {
    if (line.text != "Reset or power off command......") return;
    const corvane::TCommsThread::IdentityValues backup =
        corvane::TCommsThread::BackupIdentityOf(w.FDeviceBackupDir);
    for (const auto& value : backup) held.push_back(value.has_value());
    h_.device().ClearLog();
  });
  ASSERT_TRUE(run.Passed()) << FirstError(run);
  ASSERT_EQ(held.size(), std::size(values));
  ASSERT_NE(std::count(held.begin(), held.end(), false), 0);  // some value is not in the backup
  for (std::size_t i = 0; i < held.size(); ++i) {
    EXPECT_EQ(Logged(h_.device(), sim::Channel::at, values[i].read), held[i]) << values[i].flag;
  }
  EXPECT_EQ(h_.Data(), original_);
}

TEST_F(DeviceSafetyTest, AnotherDeviceComingBackGetsNothingOfTheBackup) {
  // While the device restarts after its rewrite, another one takes its place on the port.
  const RunReport run = h_.Run(false, [&](corvane::TCommsThread&, const StatusLine& line) {
    if (line.text == "Reset or power off command......") {
      h_.device().PutIdentity("sn", "QB7C2K0777");
      h_.device().PutIdentity("imei", "861234567890771");
      h_.device().ClearLog();
    }
  });
  ASSERT_TRUE(FailedWith(run, "Backup belongs to another device"));
  EXPECT_TRUE(run.portsClosed);
  // Nothing of the first device went into it: no NV, RF NV or identity write.
  EXPECT_FALSE(Logged(h_.device(), sim::Channel::diag, "27"));
  EXPECT_FALSE(Logged(h_.device(), sim::Channel::diag, "4b 0b 24 00 5d 02"));
  EXPECT_FALSE(Logged(h_.device(), sim::Channel::at, "AT+QBRSN=1"));
  EXPECT_EQ(h_.device().GetIdentity("sn"), "QB7C2K0777");
  // The backup stays, remembered, and gives the first device back its data.
  ExpectBackupComplete(run.deviceBackupDir);
  EXPECT_EQ(Remembered(h_).size(), 1u);
  h_.device().PutIdentity("sn", "0000000000");
  h_.device().PutIdentity("imei", "000000000000000");
  const RunReport again = h_.Run(true);
  ASSERT_TRUE(again.Passed()) << FirstError(again);
  EXPECT_EQ(h_.Data(), original_);
  EXPECT_FALSE(fs::exists(run.deviceBackupDir));
  EXPECT_TRUE(Remembered(h_).empty());
}

// ---- Every backup restorable -------------------------------------------------------------------

TEST_F(DeviceSafetyTest, AReupdateAfterTheProgramDiedDuringTheRestoreGivesTheDataBack) {
  // The program ends in the middle of the NV restore; the next start knows nothing of the run.
  const RunReport run = h_.Run(false, [&](corvane::TCommsThread& worker, const StatusLine& line) {
    if (line.text == "Restore NV Start.") worker.Stop();
  });
  ASSERT_EQ(run.resultCode, corvane::kResultStopped);
  ASSERT_NE(h_.Data(), original_);
  ExpectBackupComplete(run.deviceBackupDir);
  h_.RestartProgram();
  EXPECT_EQ(Remembered(h_), (std::map<std::string, std::string>{
                                {fs::path(run.deviceBackupDir).filename(), run.deviceBackupDir}}));

  const RunReport again = h_.Run(true);
  ASSERT_TRUE(again.Passed()) << FirstError(again);
  EXPECT_EQ(again.deviceBackupDir, run.deviceBackupDir);
  EXPECT_EQ(h_.Data(), original_);
  ExpectImagesWritten(h_);
  // Wholly restored: neither the folder nor the entry stays.
  EXPECT_FALSE(fs::exists(run.deviceBackupDir));
  EXPECT_TRUE(Remembered(h_).empty());
}

TEST_F(DeviceSafetyTest, AFreshRunOnAHalfRestoredDeviceSendsTheUserToReupdate) {
  // Killed after the serial number, IMEI and test information were written back: the device
  // reads as a whole device again, but lacks the rest.
  const RunReport run = h_.Run(false, [&](corvane::TCommsThread& worker, const StatusLine& line) {
    if (line.text == "Restore TESTINFO") worker.Stop();
  });
  ASSERT_EQ(run.resultCode, corvane::kResultStopped);
  ASSERT_NE(h_.Data(), original_);
  h_.RestartProgram();
  const auto before = h_.Data();
  h_.device().ClearLog();

  const RunReport fresh = h_.Run();
  ASSERT_TRUE(FailedWith(fresh, "This device has a backup that was not restored: use Re_update"));
  EXPECT_TRUE(fresh.portsClosed);
  EXPECT_FALSE(Logged(h_.device(), sim::Channel::at, "AT+SYSSHELL"));
  EXPECT_EQ(h_.Data(), before);
  // No second backup was made over the half-restored device.
  EXPECT_FALSE(fresh.Has("Backup succssfully"));
  ExpectBackupComplete(run.deviceBackupDir);

  const RunReport again = h_.Run(true);
  ASSERT_TRUE(again.Passed()) << FirstError(again);
  EXPECT_EQ(h_.Data(), original_);
  EXPECT_TRUE(Remembered(h_).empty());
}

TEST_F(DeviceSafetyTest, AUsbNodeTheUserMayNotOpenIsRefusedBeforeTheReboot) {
  // The device's node closed to this user (as without the udev rules): its bootloader's node
  // would be refused the same way, with the device held there.
  testsupport::FileModesBind binds;
  ASSERT_TRUE(binds.Binds());
  const testsupport::ClosedUsbNode closed;
  const std::string& node = closed.Path();
  ASSERT_FALSE(node.empty());
  h_.device().ClearLog();
  const RunReport run = h_.Run();
  ASSERT_TRUE(FailedWith(run, corvane::kUsbNodeDenied + node +
                                  ": install the udev rules 60-corvane.rules (see the README) "
                                  "and plug the device in again"));
  EXPECT_TRUE(run.errors[0].ends_with(", Error code: 13")) << run.errors[0];
  EXPECT_EQ(h_.form().DeniedUsbNode.Get(), node);
  EXPECT_TRUE(run.portsClosed);
  EXPECT_FALSE(Logged(h_.device(), sim::Channel::at, "AT+SYSSHELL"));
  EXPECT_EQ(h_.Data(), original_);
  EXPECT_TRUE(Remembered(h_).empty());
}

TEST_F(DeviceSafetyTest, AReupdateAfterARestartRefusesTheBackupOfAnotherDevice) {
  const RunReport run = h_.Run(false, [&](corvane::TCommsThread& worker, const StatusLine& line) {
    if (line.text == "Restore NV Start.") worker.Stop();
  });
  ASSERT_EQ(run.resultCode, corvane::kResultStopped);
  h_.RestartProgram();
  // Another device, that reads its own identity, is plugged in for the re-update.
  h_.device().PutIdentity("sn", "QB7C2K0777");
  h_.device().PutIdentity("imei", "861234567890771");
  const auto other = h_.Data();
  h_.device().ClearLog();
  const RunReport again = h_.Run(true);
  ASSERT_TRUE(FailedWith(again, "Backup belongs to another device"));
  EXPECT_FALSE(Logged(h_.device(), sim::Channel::at, "AT+SYSSHELL"));
  EXPECT_EQ(h_.Data(), other);
  ExpectBackupComplete(run.deviceBackupDir);
  EXPECT_EQ(Remembered(h_).size(), 1u);
}

TEST_F(DeviceSafetyTest, AWipedDeviceWithTwoKeptBackupsGetsNeither) {
  // Two devices each left a backup that the restore never finished; their identity was wiped by
  // the rewrite, so the device at hand could be either.
  const auto stopAtRestore = [&] {
    return h_.Run(false, [&](corvane::TCommsThread& worker, const StatusLine& line) {
      if (line.text == "Restore NV Start.") worker.Stop();
    });
  };
  const RunReport first = stopAtRestore();
  ASSERT_EQ(first.resultCode, corvane::kResultStopped);
  // The second device reads whole, with an identity of its own.
  for (const auto& [key, value] : original_.identity) h_.device().PutIdentity(key, value);
  h_.device().PutIdentity("sn", "QB7C2K0777");
  h_.device().PutIdentity("imei", "861234567890771");
  const RunReport second = stopAtRestore();
  ASSERT_EQ(second.resultCode, corvane::kResultStopped) << FirstError(second);
  ASSERT_NE(first.deviceBackupDir, second.deviceBackupDir);
  h_.RestartProgram();
  ASSERT_EQ(Remembered(h_).size(), 2u);
  const auto wiped = h_.Data();
  h_.device().ClearLog();

  const RunReport again = h_.Run(true);
  // The user is asked, with both backups named by their label values; no choice, no write.
  ASSERT_TRUE(FailedWith(again, "No backup was chosen for this device: nothing was written"));
  const auto questions = h_.form().BackupQuestions();
  ASSERT_EQ(questions.size(), 1u);
  ASSERT_EQ(questions[0].size(), 2u);
  std::vector<std::string> serials = {questions[0][0].sn, questions[0][1].sn};
  std::sort(serials.begin(), serials.end());
  std::vector<std::string> expected = {original_.identity.at("sn"), "QB7C2K0777"};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(serials, expected);
  EXPECT_FALSE(questions[0][0].date.empty());
  EXPECT_FALSE(Logged(h_.device(), sim::Channel::at, "AT+SYSSHELL"));
  EXPECT_EQ(h_.Data(), wiped);
  ExpectBackupComplete(first.deviceBackupDir);
  ExpectBackupComplete(second.deviceBackupDir);
  EXPECT_EQ(Remembered(h_).size(), 2u);
}

TEST_F(DeviceSafetyTest, AReupdateNeverRestoresAMirrorThatTheBackupDidNotFinish) {
  // The user-file backup fails after "Backup succssfully" (no file can be read), so the mirror
  // lacks files the device still holds; the re-update skips the backup.
  h_.form().Config.bBackupUserData = 1;
  h_.form().Config.UserDataDirList = {"data"};
  h_.device().Call([&] {
    auto* efs = h_.device().Find<sim::Efs2>();
    efs->PutFile("data/a.bin", {1, 2, 3});
    efs->PutFile("data/b.bin", {4, 5, 6});
    return 0;
  });
  sim::Fault noReply;
  noReply.channel = sim::Channel::diag;
  noReply.kind = sim::FaultKind::no_reply;
  noReply.match = "4b 13 04";  // every read of an open file
  noReply.nth = 0;
  h_.device().AddFault(noReply);
  const RunReport run = h_.Run();
  ASSERT_FALSE(run.Passed());
  ASSERT_TRUE(run.Has("Backup succssfully"));
  // A backup that did not finish is never remembered, so it is never offered for a restore.
  EXPECT_TRUE(Remembered(h_).empty());
  h_.ClearFaults();
  h_.device().ClearLog();

  const RunReport again = h_.Run(true);
  ASSERT_TRUE(FailedWith(again, "No backup of this device to restore"));
  EXPECT_FALSE(Logged(h_.device(), sim::Channel::at, "AT+SYSSHELL"));
  EXPECT_EQ(h_.Data(), original_);
  EXPECT_EQ(h_.device().Call([&] { return h_.device().Find<sim::Efs2>()->GetFile("data/b.bin"); }),
            (Bytes{4, 5, 6}));
}

// ---- Nothing learned only after the rewrite ----------------------------------------------------

struct UnusableCase {
  const char* name;
  const char* key;    // identity value of the device, or "" for a configured NV line
  const char* value;  // the value, or the NV line
  const char* error;
};

void PrintTo(const UnusableCase& c, std::ostream* os) {
  *os << c.name;
}

class UnusableBackupTest : public ::testing::TestWithParam<UnusableCase> {};

TEST_P(UnusableBackupTest, ARunThatCouldNotRestoreFailsBeforeTheDeviceIsTouched) {
  const UnusableCase& c = GetParam();
  ScopedTimeScale scale(ScaleFor(0.05));
  UpdateHarness h;
  if (*c.key) {
    h.device().PutIdentity(c.key, c.value);
  } else {
    h.form().Config.NVItemList = {"550:0A,FF", c.value};
  }
  const DeviceData original = h.Data();
  const RunReport run = h.Run();
  ASSERT_TRUE(FailedWith(run, c.error));
  EXPECT_TRUE(run.portsClosed);
  EXPECT_FALSE(Logged(h.device(), sim::Channel::at, "AT+SYSSHELL"));
  EXPECT_TRUE(h.Partitions().empty());
  EXPECT_EQ(h.device().State().mode, sim::Mode::normal);
  EXPECT_EQ(h.Data(), original);
  EXPECT_TRUE(Remembered(h).empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UnusableBackupTest,
    ::testing::Values(UnusableCase{"ABadNvLine", "", "550:0G", "String to hex failed!"},
                      UnusableCase{"AnNvLineWithoutItem", "", ":01",
                                   "NVID is not contained in the configration!"},
                      UnusableCase{"AQuoteInAValue", "salesinfo", "SOLD \"2026\"",
                                   "[SalesInfo] cannot be written back to the device"},
                      UnusableCase{"ASemicolonInABareValue", "uit87", "PA;SS",
                                   "[UIT87] cannot be written back to the device"},
                      UnusableCase{"AControlByteInAValue", "bluetooth", "00:1A\x01:7D",
                                   "[BLUETOOTHADDR] cannot be written back to the device"},
                      UnusableCase{"AnAnswerInQuotes", "wifical", "\"WIFICAL 0A1B\"",
                                   "[WifiCal] cannot be written back to the device"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Waits -------------------------------------------------------------------------------------

TEST_F(DeviceSafetyTest, AStopEndsThePortCheckAfterTheDevicesReturn) {
  // The device comes back in its storage composition, which port discovery would switch (and
  // then wait for); after a stop nothing is sent to it any more.
  const RunReport run = h_.Run(false, [&](corvane::TCommsThread& worker, const StatusLine& line) {
    if (line.text == "Reset or power off command......") {
      worker.Stop();
      h_.device().SetMode(sim::Mode::storage);
      h_.device().ClearLog();
    }
  });
  EXPECT_EQ(run.resultCode, corvane::kResultStopped);
  EXPECT_TRUE(run.Has("COMM Closed"));
  EXPECT_TRUE(run.portsClosed);
  EXPECT_TRUE(h_.device().Log(sim::Channel::at).empty());
  ExpectNothingLost(h_, original_, run);
}

}  // namespace
}  // namespace e2e
