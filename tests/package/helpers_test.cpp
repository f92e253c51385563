// The package's helper programs against the simulated modem, started as the program starts them:
// from a work folder holding them and its Config.ini, by absolute path, never through a shell.
#include <spawn.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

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
