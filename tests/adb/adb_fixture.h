// The distribution's adb against the simulator's adb daemon, with a private adb server: its own
// port, its own home folder, and its own copy of the program under a name of its own, reached as
// "adb" through the front of PATH. The copy's name keeps it out of reach of the program's own
// "end every adb" (and of other tests of the program that end every adb while this one runs),
// so the private server lives exactly as long as the test lets it.
#pragma once

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

#include "sim/adb_daemon.h"
#include "sim/device.h"

namespace adb_test {

namespace fs = std::filesystem;

inline int FreeLoopbackPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof addr;
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &size);
  ::close(fd);
  return ntohs(addr.sin_port);
}

class AdbFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "corvane-adb-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    for (const char* sub : {"bin", "real", "home", "work", "tmp"})
      fs::create_directories(dir_ / sub);
    const fs::path adb = fs::canonical("/usr/bin/adb");
    fs::copy_file(adb, dir_ / "real" / "corvane-test-adb");
    fs::create_symlink(dir_ / "real" / "corvane-test-adb", dir_ / "bin" / "adb");
    const char* path = std::getenv("PATH");
    ::setenv("PATH", ((dir_ / "bin").string() + ":" + (path ? path : "/usr/bin:/bin")).c_str(), 1);
    ::setenv("HOME", (dir_ / "home").c_str(), 1);
    // The adb server keeps its log in the temporary folder: the test's own, which goes with it.
    ::setenv("TMPDIR", (dir_ / "tmp").c_str(), 1);
    ::setenv("ANDROID_ADB_SERVER_PORT", std::to_string(FreeLoopbackPort()).c_str(), 1);
    device_ = std::make_unique<sim::Device>(sim::Device::Options{dir_ / "root", sim::Mode::normal});
    device_->Start();
    daemon_ = std::make_unique<sim::AdbDaemon>(device_.get());
  }
  void TearDown() override {
    Adb("kill-server");
    daemon_.reset();
    device_.reset();
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  // Runs the private adb with `args` and returns what it printed.
  std::string Adb(const std::string& args) {
    // Bounded, so that an adb that never answers fails the test instead of hanging it.
    const std::string command = "timeout -k 5 30 adb " + args + " 2>&1";
    std::FILE* p = ::popen(command.c_str(), "r");
    std::string out;
    char buffer[512];
    while (p != nullptr && std::fgets(buffer, sizeof buffer, p) != nullptr) out += buffer;
    if (p != nullptr) ::pclose(p);
    return out;
  }

  // Connects the private server to the daemon and waits until adb lists the device as `state`.
  bool ConnectDaemon(const std::string& state = "device") {
    Adb("connect " + daemon_->Serial());
    return WaitForState(state);
  }
  bool WaitForState(const std::string& state) {
    const std::string line = daemon_->Serial() + "\t" + state;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < end) {
      if (Adb("devices").find(line) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

  fs::path dir_;
  std::unique_ptr<sim::Device> device_;  // the modem the daemon runs on
  std::unique_ptr<sim::AdbDaemon> daemon_;
};

}  // namespace adb_test
