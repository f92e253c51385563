// Port discovery against the simulator: the device tree root, the COM number store, a window that
// records its status lines, a worker bound to it, and foreign ports (pseudo-terminals the test
// plays) added to the simulator's tree beside its device.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/comms_thread.h"
#include "core/flash_src_ui_form.h"
#include "platform/device_tree.h"
#include "platform/settings_store.h"
#include "tests/integration/sim_fixture.h"
#include "tests/support/pty_peer.h"

namespace portstest {

namespace fs = std::filesystem;

// A window whose status sink keeps every line.
class RecordingForm : public corvane::TFlashSrcUiForm {
 public:
  RecordingForm() {
    StatusHandler = [this](const std::string& text, int) {
      std::lock_guard lock(mutex_);
      lines_.push_back(text);
    };
  }
  std::vector<std::string> Lines() {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  int Count(const std::string& line) {
    const auto lines = Lines();
    return static_cast<int>(std::count(lines.begin(), lines.end(), line));
  }
  void ClearLines() {
    std::lock_guard lock(mutex_);
    lines_.clear();
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

// A worker that is never resumed: the test calls its steps on its own thread.
class RecordingWorker : public corvane::TCommsThread {
 public:
  explicit RecordingWorker(corvane::TFlashSrcUiForm* form) : corvane::TCommsThread(form, nullptr) {
    OnStatusText = [this](void*, corvane::CommStatus, std::string& text, int,
                          corvane::MESSAGE_TYPE) {
      std::lock_guard lock(mutex_);
      lines_.push_back(text);
    };
    OnError = [this](void*, std::string& text, int) {
      std::lock_guard lock(mutex_);
      errors_.push_back(text);
    };
  }
  std::vector<std::string> Lines() {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  std::vector<std::string> Errors() {
    std::lock_guard lock(mutex_);
    return errors_;
  }

 protected:
  void Execute() override {}

 private:
  std::mutex mutex_;
  std::vector<std::string> lines_;
  std::vector<std::string> errors_;
};

// The COM number store of the test process, private to it.
inline std::string SettingsPath() {
  return (fs::temp_directory_path() / ("corvane-ports-" + std::to_string(::getpid())) / "settings")
      .string();
}

class PortsTest : public simtest::SimTest {
 protected:
  void SetUp() override {
    ::setenv("CORVANE_SETTINGS_FILE", SettingsPath().c_str(), 1);
    // Every test sees its devices first, so their numbers start at COM3.
    platform::SettingsStore::User().Update(platform::kComNumberKey, [](auto& values) {
      values.clear();
      return true;
    });
    simtest::SimTest::SetUp();
    ::setenv("CORVANE_DEVICE_ROOT", Root().c_str(), 1);
    platform::InstallDeviceTreeComPortResolver();
  }
  void TearDown() override {
    simtest::SimTest::TearDown();
    foreign_.clear();
    fs::remove_all(fs::path(SettingsPath()).parent_path());
  }

  fs::path Root() const { return dir_.path() / "root"; }

  static void Write(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << text;
  }

  // A USB device of the test's own on bus 2 with one serial port per interface string; each
  // port's device node leads to a pseudo-terminal the test plays. Returns the ports' peers.
  std::vector<testsupport::PtyPeer*> AddForeignDevice(const std::string& busid,
                                                      const std::string& vid,
                                                      const std::string& pid,
                                                      const std::vector<std::string>& names) {
    const fs::path dev = Root() / "sys/devices/usb2" / busid;
    Write(dev / "idVendor", vid + "\n");
    Write(dev / "idProduct", pid + "\n");
    Write(dev / "bcdDevice", "0100\n");
    Write(dev / "bNumInterfaces", " " + std::to_string(names.size()) + "\n");
    fs::create_directory_symlink("../../../devices/usb2/" + busid,
                                 Root() / "sys/bus/usb/devices" / busid);
    std::vector<testsupport::PtyPeer*> peers;
    for (std::size_t n = 0; n < names.size(); ++n) {
      const std::string iface = busid + ":1." + std::to_string(n);
      const std::string tty = "ttyACM" + std::to_string(next_tty_++);
      Write(dev / iface / "bInterfaceNumber", "0" + std::to_string(n) + "\n");
      Write(dev / iface / "interface", names[n] + "\n");
      fs::create_directories(dev / iface / "tty" / tty);
      fs::create_directory_symlink("../..", dev / iface / "tty" / tty / "device");
      fs::create_directory_symlink("../../devices/usb2/" + busid + "/" + iface + "/tty/" + tty,
                                   Root() / "sys/class/tty" / tty);
      peers.push_back(AddPeer(tty));
    }
    return peers;
  }

  // A port that is not on USB (a PC's built-in serial port) holding a given COM number.
  testsupport::PtyPeer* AddBuiltInPort(const std::string& tty, int comNumber) {
    const fs::path dev = Root() / "sys/devices/platform/serial" / tty;
    fs::create_directories(dev / "tty" / tty);
    fs::create_directory_symlink("../..", dev / "tty" / tty / "device");
    fs::create_directory_symlink("../../devices/platform/serial/" + tty + "/tty/" + tty,
                                 Root() / "sys/class/tty" / tty);
    platform::SettingsStore::User().SetNumber(platform::kComNumberKey, "tty:" + tty,
                                              static_cast<std::uint32_t>(comNumber));
    return AddPeer(tty);
  }

  RecordingForm form_;

 private:
  testsupport::PtyPeer* AddPeer(const std::string& tty) {
    foreign_.push_back(std::make_unique<testsupport::PtyPeer>());
    fs::create_symlink(foreign_.back()->SlavePath(), Root() / "dev" / tty);
    return foreign_.back().get();
  }

  std::vector<std::unique_ptr<testsupport::PtyPeer>> foreign_;
  int next_tty_ = 0;
};

}  // namespace portstest
