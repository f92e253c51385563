// The readiness poll's tests in the real window on the offscreen platform, against the device
// simulator: a window with the embedded configuration (changed as a test asks), its helper
// programs recorded, and a simulated device to plug in.
#pragma once

#include <atomic>
#include <fstream>
#include <sstream>

#include "platform/device_tree.h"
#include "platform/helper_process.h"
#include "platform/reply_wait.h"
#include "sim/device.h"
#include "tests/e2e/update_harness.h"
#include "tests/window/window_fixture.h"

namespace window_test {

using corvane::ui::FlashSrcUiWindow;

constexpr int kBoundMs = 60000;  // real-time bound of every wait; program time runs far faster

class WindowPoll : public WindowFixture {
 protected:
  void SetUp() override {
    WindowFixture::SetUp();
    platform::InstallDeviceTreeComPortResolver();
  }
  void TearDown() override {
    window_.reset();
    device_.reset();
    platform::EndAndReap(children_);
    platform::SetComPortResolver(nullptr);
    WindowFixture::TearDown();
  }

  static std::string EmbeddedConfig() {
    std::ifstream in(CORVANE_CONFIG_INI, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  // The embedded configuration with `change` applied to its text.
  FlashSrcUiWindow& OpenWith(const std::function<void(std::string&)>& change = {}) {
    std::string config = EmbeddedConfig();
    if (change) change(config);
    FlashSrcUiWindow::Hooks hooks;
    hooks.configFile = config;
    hooks.modal = [](const corvane::ui::ModalRequest&) { return corvane::kIdOk; };
    // Every helper is recorded, then started as the program starts it.
    hooks.startHelper = [this](const std::string& path) {
      if (holdHelper_) {
        helperHeld_ = true;
        const auto bound = std::chrono::steady_clock::now() + std::chrono::milliseconds(kBoundMs);
        while (!releaseHelper_ && std::chrono::steady_clock::now() < bound)
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      ++helperStarts_;
      helpers_.push_back(fs::path(path).filename().string());
      helperFolders_.push_back(fs::path(path).parent_path().string());
      if (const pid_t pid = platform::StartHidden(path); pid > 0) children_.push_back(pid);
    };
    FlashSrcUiWindow& w = Open(std::move(hooks));
    ShowUnlessThreadSanitized(w);
    return w;
  }
  static void Replace(std::string& text, const std::string& from, const std::string& to) {
    text.replace(text.find(from), from.size(), to);
  }

  void Plug() {
    device_ = std::make_unique<sim::Device>(sim::Device::Options{dir_ / "devices"});
    device_->Start();
  }
  // Whether the device tree comes to show that many serial ports.
  static bool PortsShown(std::size_t count) {
    return QTest::qWaitFor(
        [&] {
          const auto ports = platform::DeviceTree().SerialPorts();
          return ports && ports->size() == count;
        },
        kBoundMs);
  }
  // Gives the window's device monitor (a look every 500 ms of program time) a few looks at the
  // tree as it is now, and the window the notices it posted; a loaded machine gets the reply
  // floor's wall time for them (platform/reply_wait.h).
  static void LetTheMonitorLook() {
    const auto looks = platform::ReplyWaitReal(std::chrono::milliseconds(2000));
    QTest::qWait(
        static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(looks).count()) +
        20);
  }
  static std::string Status(FlashSrcUiWindow& w) {
    return w.Form().Label_status->text().toStdString();
  }
  static bool WaitStatus(FlashSrcUiWindow& w, const std::string& status) {
    return QTest::qWaitFor([&] { return Status(w) == status; }, kBoundMs);
  }

  e2e::ScopedTimeScale pace_{e2e::ScaleFor(0.05)};
  std::unique_ptr<sim::Device> device_;
  std::vector<std::string> helpers_;  // file names, GUI thread only after the poll stopped
  std::vector<std::string> helperFolders_;
  std::vector<pid_t> children_;
  std::atomic<int> helperStarts_{0};  // one per pass that kicks the device
  // Holds the poll inside its next helper start until released.
  std::atomic<bool> holdHelper_{false}, helperHeld_{false}, releaseHelper_{false};
};

}  // namespace window_test
