// Whole roads through the program's window, run as a process of its own against the device
// simulator, on which the program dies in the middle of a run (a real SIGKILL, a SIGTERM) and is
// started again. Each road ends with every item of the device's data back on its own device, or
// with a refusal that leaves the way back open, and never with data on another device.
#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/support/own_program.h"
#include "tests/support/port_holder.h"
#include "tests/window/program_road.h"
#include "window/window_rules.h"

namespace {

using namespace road;
using KeptBackupRoad = ProgramRoad;

TEST_F(KeptBackupRoad, KilledDuringTheImageWriteTheDeviceLeftInItsBootloaderIsWrittenAndRestored) {
  DieDuring("start", kDuringImageWrite, h_->device());
  ASSERT_TRUE(AwaitMode(h_->device(), "bootloader")) << h_->device().Control("state");
  ASSERT_NE(h_->Data(), original_);
  ASSERT_EQ(Kept().size(), 1u);
  h_->device().ClearLog();

  // The restarted window says where the device waits and that Re_update takes it from there
  // (the driver writes the box's line break as a blank).
  auto p = Launch();
  ASSERT_TRUE(p->WaitLine("reupdate-offered 1")) << p->Transcript();
  corvane::tagProjectConfig edition;
  edition.ProjectNumber = 1013;
  std::string told = corvane::BootloaderWaitNotice(edition, true).text;
  std::ranges::replace(told, '\n', ' ');
  ASSERT_TRUE(p->WaitLine("box Warning|" + told)) << p->Transcript();
  // No port to read it through: the user is asked, No being the default, and says Yes.
  ASSERT_TRUE(p->Run("reupdate-now yes")) << p->Transcript();
  EXPECT_EQ(p->Count("box Warning|" + told), 1u) << p->Transcript();
  const std::string box = p->Last("box ");
  EXPECT_NE(box.find("SN " + original_.identity.at("sn")), std::string::npos) << box;
  EXPECT_TRUE(box.ends_with("|" + std::to_string(corvane::kIdNo))) << box;
  EXPECT_FALSE(p->Saw("box Download|Port is empty")) << p->Transcript();
  EXPECT_EQ(p->Last("idle "), "Update Completed") << p->Transcript();
  EXPECT_TRUE(Logged(h_->device(), sim::Channel::fastboot, "flash:"));
  EXPECT_EQ(h_->Data(), original_);
  EXPECT_TRUE(Kept().empty());
  EXPECT_EQ(p->Last("reupdate-offered "), "0");
}

TEST_F(KeptBackupRoad, ABootloaderReupdateAnsweredNoWritesNothing) {
  DieDuring("start", kDuringImageWrite, h_->device());
  ASSERT_TRUE(AwaitMode(h_->device(), "bootloader"));
  const auto wiped = h_->Data();
  h_->device().ClearLog();
  auto p = Launch();
  ASSERT_TRUE(p->WaitLine("reupdate-offered 1")) << p->Transcript();
  ASSERT_TRUE(p->Run("reupdate-now no")) << p->Transcript();
  EXPECT_TRUE(p->Saw("status 2 ERROR, No backup was chosen for this device: nothing was written"))
      << p->Transcript();
  EXPECT_FALSE(Logged(h_->device(), sim::Channel::fastboot, "download:"));
  EXPECT_FALSE(Logged(h_->device(), sim::Channel::fastboot, "reboot"));
  EXPECT_EQ(h_->Data(), wiped);
  EXPECT_EQ(Kept().size(), 1u);
  EXPECT_EQ(p->Last("reupdate-offered "), "1");
  // Asked again, Yes brings everything back.
  ASSERT_TRUE(p->Run("reupdate-now yes")) << p->Transcript();
  EXPECT_EQ(p->Last("idle "), "Update Completed") << p->Transcript();
  EXPECT_EQ(h_->Data(), original_);
}

TEST_F(KeptBackupRoad, StoppedAfterTheRebootIntoTheBootloaderTheDeviceComesBackUntouched) {
  for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(sig);
    h_->device().ClearLog();
    auto p = Launch();
    p->Send("start");
    // The device is on its way into its bootloader, nothing written yet.
    ASSERT_TRUE(AwaitWriteBack(h_->device(), sim::Channel::at, "AT+SYSSHELL")) << p->Transcript();
    p->Signal(sig);
    const auto status = p->Wait(kBound);
    ASSERT_TRUE(status.has_value());
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << p->Transcript();
    EXPECT_TRUE(
        p->Saw("status 1 Nothing was written: the device was sent back out of its bootloader"))
        << p->Transcript();
    EXPECT_FALSE(Logged(h_->device(), sim::Channel::fastboot, "download:"));
    EXPECT_FALSE(Logged(h_->device(), sim::Channel::fastboot, "erase:"));
    EXPECT_TRUE(AwaitMode(h_->device(), "normal")) << h_->device().Control("state");
    EXPECT_EQ(h_->Data(), original_);
    // It holds its own data again: nothing is kept for it.
    EXPECT_TRUE(Kept().empty());
  }
  // A fresh Start takes it as any device.
  auto p = Launch();
  ASSERT_TRUE(p->Run("start")) << p->Transcript();
  EXPECT_EQ(p->Last("idle "), "Update Completed") << p->Transcript();
  EXPECT_EQ(h_->Data(), original_);
}

TEST_F(KeptBackupRoad, KilledDuringTheNvRestoreThenRestartedReupdateGivesEverythingBack) {
  DieDuring("start", kDuringNvRestore, h_->device());
  ASSERT_NE(h_->Data(), original_);
  const auto kept = Kept();
  ASSERT_EQ(kept.size(), 1u);
  const std::string folder = kept.begin()->second;

  // After the restart the device reads zeros: the user is asked, by its label's values, with No
  // as the default; the port numbers come from the window's own discovery.
  auto p = Launch();
  ASSERT_TRUE(p->WaitLine("reupdate-offered 1")) << p->Transcript();
  ASSERT_TRUE(p->Run("reupdate yes")) << p->Transcript();
  const std::string box = p->Last("box ");
  EXPECT_NE(box.find("SN " + original_.identity.at("sn")), std::string::npos) << box;
  EXPECT_NE(box.find("IMEI " + original_.identity.at("imei")), std::string::npos) << box;
  EXPECT_TRUE(box.ends_with("|" + std::to_string(corvane::kIdNo))) << box;
  EXPECT_EQ(p->Last("idle "), "Update Completed") << p->Transcript();
  EXPECT_EQ(p->Last("reupdate-offered "), "0");
  EXPECT_EQ(h_->Data(), original_);
  EXPECT_TRUE(Kept().empty());
  EXPECT_FALSE(fs::exists(folder));
}

TEST_F(KeptBackupRoad, KilledDuringTheUserFileRestoreReupdateRestoresTheFilesToo) {
  BackUpUserFiles();
  std::map<std::string, Bytes> files;
  for (int i = 0; i < 6; ++i) {
    Bytes data(700 + 97 * static_cast<std::size_t>(i));
    for (std::size_t k = 0; k < data.size(); ++k) data[k] = static_cast<std::uint8_t>(k * 7 + i);
    data[5] = 0x7E;
    files["data/" + std::string(i % 2 ? "sub/" : "") + "user" + std::to_string(i) + ".bin"] = data;
  }
  OnEfs([&](sim::Efs2& e) {
    for (const auto& [path, data] : files) e.PutFile(path, data);
    return 0;
  });
  // The user files are written back before the NV items: the kill falls among them.
  DieDuring("start", kDuringUserFiles, h_->device());
  ASSERT_EQ(Kept().size(), 1u);

  ReupdateRestores("yes");
  for (const auto& [path, data] : files) {
    EXPECT_EQ(OnEfs([&](sim::Efs2& e) { return e.GetFile(path); }), data) << path;
  }
  EXPECT_TRUE(Kept().empty());
}

TEST_F(KeptBackupRoad, KilledAgainDuringTheReupdateAThirdStartSendsTheUserBackToReupdate) {
  DieDuring("start", kDuringNvRestore, h_->device());
  h_->device().ClearLog();
  DieDuring("reupdate yes", kDuringNvRestore, h_->device());
  ASSERT_EQ(Kept().size(), 1u);
  const auto wiped = h_->Data();
  ASSERT_NE(wiped, original_);
  h_->device().ClearLog();

  // A fresh Start recognises the wiped device before it reads anything it would fail on, and
  // leaves "Re_update" as the way out, which then restores it.
  auto p = Launch();
  ASSERT_TRUE(p->Run("start")) << p->Transcript();
  EXPECT_TRUE(
      p->Saw("status 2 ERROR, This device has a backup that was not restored: use Re_update"))
      << p->Transcript();
  EXPECT_FALSE(p->Saw("status 2 ERROR, [Dload] Fail to Read"));
  // Not only in the log: a box in the window's language, with the way to Re_update (the driver
  // writes the box's line break as a blank).
  EXPECT_EQ(p->Last("box Warning|"),
            "このデバイスには、まだ復元されていないバックアップがあります。 "
            "ウィンドウの背景を右クリックし、「Re_update」を選んでください。|0")
      << p->Transcript();
  EXPECT_EQ(p->Count("box Warning|"), 1u) << p->Transcript();
  EXPECT_EQ(p->Last("reupdate-offered "), "1");
  EXPECT_FALSE(Logged(h_->device(), sim::Channel::at, "AT+SYSSHELL"));
  EXPECT_EQ(h_->Data(), wiped);
  ASSERT_TRUE(p->Run("reupdate yes")) << p->Transcript();
  EXPECT_EQ(p->Last("idle "), "Update Completed") << p->Transcript();
  EXPECT_EQ(h_->Data(), original_);
  EXPECT_TRUE(Kept().empty());
}

// When the program starts again another program holds the device's AT port, as a modem manager
// does: the window names the port and that program, once; a re-update fails on that port with the
// system's reason and keeps the backup; once the other program lets go, Re_update restores all.
TEST_F(KeptBackupRoad, AnATPortAnotherProgramHoldsIsNamedAndTheReupdateFailsOnItWithItsReason) {
  DieDuring("start", kDuringNvRestore, h_->device());
  ASSERT_EQ(Kept().size(), 1u);
  const auto wiped = h_->Data();
  std::string node;
  for (const auto& port : h_->device().State().ports) {
    if (port.role == sim::Role::at) node = port.node.string();
  }
  const fs::path program = dir_ / "ModemManager";
  fs::copy_file(SERIAL_OPEN_PROBE, program);
  testsupport::PortHolder modemManager(program.string(), node);
  ASSERT_TRUE(modemManager.held());

  auto p = Launch();
  const std::string told = "box Warning|デバイスのポート ";
  ASSERT_TRUE(p->WaitLine(told)) << p->Transcript();
  const std::string box = p->Last(told);
  EXPECT_NE(box.find(" (" + node + ") は、ほかのプログラム（ModemManager PID " +
                     std::to_string(modemManager.pid()) + "）が使用中です。"),
            std::string::npos)
      << box;
  ASSERT_TRUE(p->Run("reupdate yes")) << p->Transcript();
  EXPECT_TRUE(
      p->Saw("status 2 ERROR, Fail to connect serial port, Error code: " + std::to_string(EBUSY)))
      << p->Transcript();
  EXPECT_EQ(p->Count(told), 1u) << p->Transcript();
  EXPECT_EQ(h_->Data(), wiped);
  EXPECT_EQ(Kept().size(), 1u);
  EXPECT_EQ(p->Last("reupdate-offered "), "1");

  modemManager.Kill();
  TookCloses(h_->device());
  ASSERT_TRUE(p->Run("reupdate yes")) << p->Transcript();
  EXPECT_EQ(p->Last("idle "), "Update Completed") << p->Transcript();
  EXPECT_EQ(h_->Data(), original_);
  EXPECT_TRUE(Kept().empty());
}

TEST_F(KeptBackupRoad, AnotherDevicesWholeRunBetweenTheKillAndTheRestartHidesNothing) {
  DieDuring("start", kDuringNvRestore, h_->device());
  h_->device().Unplug();
  sim::Device& other = OtherDevice(1, "QB7C2K0777", "861234567890771");
  const auto otherBefore = IdentityOf(other);
  {
    auto p = Launch();
    ASSERT_TRUE(p->Run("start")) << p->Transcript();
    EXPECT_EQ(p->Last("idle "), "Update Completed") << p->Transcript();
    // Its pass does not hide the way back to the first device's backup.
    EXPECT_EQ(p->Last("reupdate-offered "), "1");
    p->Run("quit");
  }
  EXPECT_EQ(IdentityOf(other), otherBefore);
  EXPECT_EQ(Kept().size(), 1u);
  other.Unplug();
  h_->device().Plug();
  ReupdateRestores("yes");
  EXPECT_TRUE(Kept().empty());
}

TEST_F(KeptBackupRoad, TwoWipedDevicesEachGetTheirOwnBackupByTheUsersChoice) {
  DieDuring("start", kDuringNvRestore, h_->device());
  h_->device().Unplug();
  sim::Device& other = OtherDevice(1, "QB7C2K0777", "861234567890771");
  DieDuring("start", kDuringNvRestore, other);
  ASSERT_EQ(Kept().size(), 2u);
  other.Unplug();
  h_->device().Plug();

  auto p = Launch();
  ASSERT_TRUE(p->WaitLine("reupdate-offered 1")) << p->Transcript();
  // Cancelled: nothing is written, both stay kept and offered.
  h_->device().ClearLog();
  const auto wiped = h_->Data();
  ASSERT_TRUE(p->Run("reupdate")) << p->Transcript();
  const std::string question = p->Last("question ");
  EXPECT_NE(question.find(original_.identity.at("sn")), std::string::npos) << question;
  EXPECT_NE(question.find("QB7C2K0777"), std::string::npos) << question;
  EXPECT_EQ(h_->Data(), wiped);
  EXPECT_FALSE(Logged(h_->device(), sim::Channel::at, "AT+SYSSHELL"));
  EXPECT_EQ(Kept().size(), 2u);
  EXPECT_EQ(p->Last("reupdate-offered "), "1");
  // Picked by the serial number on its label.
  ASSERT_TRUE(p->Run("reupdate pick:" + original_.identity.at("sn"))) << p->Transcript();
  EXPECT_EQ(p->Last("idle "), "Update Completed") << p->Transcript();
  EXPECT_EQ(h_->Data(), original_);
  EXPECT_EQ(Kept().size(), 1u);
  EXPECT_EQ(p->Last("reupdate-offered "), "1");

  // The other one, alone now: a Yes/No box.
  h_->device().Unplug();
  other.Plug();
  ASSERT_TRUE(p->Run("reupdate yes")) << p->Transcript();
  EXPECT_EQ(p->Last("idle "), "Update Completed") << p->Transcript();
  EXPECT_EQ(other.GetIdentity("sn"), "QB7C2K0777");
  EXPECT_EQ(other.GetIdentity("imei"), "861234567890771");
  EXPECT_TRUE(Kept().empty());
}

TEST_F(KeptBackupRoad, ADifferentBlankDeviceIsNeverGivenTheKeptBackupUnlessChosen) {
  DieDuring("start", kDuringNvRestore, h_->device());
  h_->device().Unplug();
  sim::Device& blank = OtherDevice(1, "", "");
  const auto blankBefore = IdentityOf(blank);
  auto p = Launch();
  // Start refuses it: a backup is kept and it cannot show that it is not that device.
  ASSERT_TRUE(p->Run("start")) << p->Transcript();
  EXPECT_TRUE(
      p->Saw("status 2 ERROR, This device has a backup that was not restored: use Re_update"))
      << p->Transcript();
  EXPECT_EQ(p->Last("reupdate-offered "), "1");
  // Re_update asks; No writes nothing and keeps the backup.
  ASSERT_TRUE(p->Run("reupdate no")) << p->Transcript();
  const auto lines = p->Lines();
  EXPECT_TRUE(std::ranges::any_of(lines, [](const std::string& l) {
    return l.starts_with("box Re_update|") && l.ends_with("|" + std::to_string(corvane::kIdNo));
  })) << p->Transcript();
  EXPECT_TRUE(p->Saw("status 2 ERROR, No backup was chosen for this device: nothing was written"));
  // The refusal in a box as well, with the way back to Re_update.
  EXPECT_EQ(p->Last("box Warning|"),
            "このデバイスのバックアップが選ばれなかったため、何も書き込みませんでした。 "
            "ウィンドウの背景を右クリックし、「Re_update」を選んでください。|0")
      << p->Transcript();
  ExpectUntouched(blank, blankBefore);
  EXPECT_EQ(Kept().size(), 1u);
  EXPECT_EQ(p->Last("reupdate-offered "), "1");
  p->Run("quit");
  p.reset();

  // Yes on the right device restores it.
  blank.Unplug();
  h_->device().Plug();
  ReupdateRestores("yes");
  EXPECT_TRUE(Kept().empty());
}

TEST_F(KeptBackupRoad, SigtermDuringARunStopsItAsClosingDoesAndTheBackupComesBack) {
  const auto t0 = std::chrono::steady_clock::now();
  DieDuring("start", kDuringNvRestore, h_->device(), SIGTERM);
  // Ended by the window's own shutdown: the settings are written, the backup stays remembered.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, kBound);
  platform::SettingsStore store((dir_ / "settings").string());
  EXPECT_TRUE(store.GetNumber(corvane::TFlashSrcUiForm::kRegistryKey, "COMM Port").has_value());
  ASSERT_EQ(Kept().size(), 1u);
  ASSERT_NE(h_->Data(), original_);
  ReupdateRestores("yes");
  EXPECT_TRUE(Kept().empty());
}

// The program ends every adb of its user as it unpacks its package; the window run by a test ends
// only the ones it started, and an adb server the user runs lives through a whole update.
TEST_F(KeptBackupRoad, AnAdbTheUserRunsOutsideTheTestLivesThroughAWholeRun) {
  const testsupport::OwnProgram adb("adb");
  const pid_t users = adb.StartOutside();
  ASSERT_GT(users, 0);
  const int usersFd = static_cast<int>(::syscall(SYS_pidfd_open, users, 0));
  ASSERT_GE(usersFd, 0);
  ASSERT_TRUE(testsupport::Runs(users, "adb"));

  auto p = Launch();
  ASSERT_TRUE(p->Run("start")) << p->Transcript();
  EXPECT_EQ(p->Last("idle "), "Update Completed") << p->Transcript();
  p->Run("quit");
  const auto status = p->Wait(kBound);
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << p->Transcript();
  pollfd ended{usersFd, POLLIN, 0};
  EXPECT_EQ(::poll(&ended, 1, 0), 0) << "the user's own adb was ended";
  ::syscall(SYS_pidfd_send_signal, usersFd, SIGKILL, nullptr, 0);
  ::close(usersFd);
}

}  // namespace
