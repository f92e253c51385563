// The package's helper programs against the simulated modem, started as the program starts them:
// from a work folder holding them and its Config.ini, by absolute path, never through a shell.
#include <spawn.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>

#include "platform/ini_file.h"
#include "tests/integration/sim_fixture.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

class HelperTest : public simtest::SimTest {
 protected:
  void SetUp() override {
    SimTest::SetUp();
    work_ = dir_.path() / "TempFiles";
    fs::create_directories(work_);
    // The configured address is one no test may reach; the helper must not use it.
    std::ofstream(work_ / "Config.ini") << "[DeviceIP]\r\nIP=192.168.0.1\r\n";
  }
  // Runs a helper copied into the work folder; its exit code.
  int Run(const char* built, const char* name, const fs::path& root) {
    fs::copy_file(built, work_ / name, fs::copy_options::overwrite_existing);
    const std::string path = (work_ / name).string();
    std::vector<std::string> env = {"CORVANE_DEVICE_ROOT=" + root.string(),
                                    "CORVANE_SETTINGS_FILE=" + (dir_.path() / "settings").string(),
                                    "CORVANE_TIME_SCALE=0.02"};
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    char* argv[] = {const_cast<char*>(path.c_str()), nullptr};
    pid_t pid = 0;
    if (::posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv, envp.data()) != 0) return -1;
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  fs::path Root() const { return dir_.path() / "root"; }
  fs::path work_;
};

class NetSwitchTest : public HelperTest {
 protected:
  NetSwitchTest() { initial_ = sim::Mode::storage; }
};

TEST_F(NetSwitchTest, SwitchesTheDeviceOverItsLoopbackEndpointOnly) {
  ASSERT_EQ(device_->State().ports.size(), 1u);
  EXPECT_EQ(Run(CORVANE_DOSHIFTNETFILE, "DoShiftNetFile.exe", Root()), 0);
  EXPECT_TRUE(WaitMode(sim::Mode::normal));
  const auto log = device_->Log(sim::Channel::at);
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back(), "AT+DISK=8,\"D1\"");

  // A tree that names no endpoint: nothing is sent anywhere.
  const fs::path empty = dir_.path() / "empty";
  fs::create_directories(empty);
  EXPECT_EQ(Run(CORVANE_DOSHIFTNETFILE, "DoShiftNetFile.exe", empty), 1);
}

class DeviceSwitchTest : public HelperTest {
 protected:
  DeviceSwitchTest() { initial_ = sim::Mode::storage; }
};

TEST_F(DeviceSwitchTest, EjectsTheStorageDevicesCdromAndTheModemPortsAppear) {
  const auto storage = device_->State();
  ASSERT_EQ(storage.ports.size(), 1u);
  ASSERT_FALSE(storage.sg_node.empty());
  EXPECT_EQ(Run(CORVANE_DOSHIFTDEVICE, "DoShiftDevice.exe", Root()), 0);
  // One command, the eject, on the CD-ROM's sg node; nothing on the AT port.
  EXPECT_EQ(device_->Control("scsi"), "OK\t1b 00 00 00 02 00");
  EXPECT_TRUE(device_->Log(sim::Channel::at).empty());
  ASSERT_TRUE(WaitMode(sim::Mode::normal));
  EXPECT_TRUE(fs::exists(Node(sim::Role::at)));
  EXPECT_TRUE(fs::exists(Node(sim::Role::diag)));
  EXPECT_FALSE(fs::exists(fs::symlink_status(storage.sg_node)));
}

// Where there is nothing to eject, or the configuration asks for something else, the helper
// fails with its code and the device stays as it was.
TEST_F(HelperTest, DeviceSwitchLeavesTheDeviceAloneWhenItCannotEject) {
  struct Case {
    const char* what;
    std::optional<sim::Mode> mode;  // nullopt: no device on the bus
    const char* config;
    int code;
  };
  const Case cases[] = {
      {"a modem in its normal mode", sim::Mode::normal, "", 1},
      {"no device at all", std::nullopt, "", 1},
      {"a device kind it does not know", sim::Mode::storage,
       "[SHIFTDEVICE]\r\nSCSICMD=switch\r\nSCSIDEVICE=disk\r\n", 2},
      {"a command it does not know", sim::Mode::storage,
       "[SHIFTDEVICE]\r\nSCSICMD=format\r\nSCSIDEVICE=cdrom\r\n", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.mode) {
      device_->SetMode(*c.mode);
    } else {
      device_->Unplug();
    }
    std::ofstream(work_ / "Config.ini", std::ios::trunc) << c.config;
    const auto before = device_->State();
    EXPECT_EQ(Run(CORVANE_DOSHIFTDEVICE, "DoShiftDevice.exe", Root()), c.code);
    const auto after = device_->State();
    EXPECT_EQ(after.present, before.present);
    EXPECT_EQ(after.mode, before.mode);
    EXPECT_EQ(after.usb_node, before.usb_node);
    EXPECT_EQ(device_->Control("scsi"), "OK");
  }
}

TEST_F(HelperTest, InstallDriverAnswersOnceThePortsAreUsable) {
  ASSERT_EQ(device_->State().ports.size(), 3u);
  EXPECT_EQ(Run(CORVANE_INSTALLDRIVER, "InstallDriver.exe", Root()), 0);
  EXPECT_EQ(platform::IniFile((work_ / "Config.ini").string())
                .ReadInteger("Uninstall", "UninstallUDisk", 0),
            1);

  const fs::path empty = dir_.path() / "empty";
  fs::create_directories(empty);
  std::ofstream(work_ / "Config.ini", std::ios::trunc) << "[Uninstall]\r\nUninstallUDisk=0\r\n";
  EXPECT_EQ(Run(CORVANE_INSTALLDRIVER, "InstallDriver.exe", empty), 1);
  EXPECT_EQ(platform::IniFile((work_ / "Config.ini").string())
                .ReadInteger("Uninstall", "UninstallUDisk", 0),
            0);
}

}  // namespace
