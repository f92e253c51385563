// The download mode against the simulator: its device tree, the COM number store, a worker whose
// diagnostic port is the simulated modem's, and image files with known contents.
#pragma once

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <random>
#include <string>
#include <vector>

#include "core/comms_thread.h"
#include "platform/clock.h"
#include "sim/dload.h"
#include "tests/integration/ports_fixture.h"
#include "tests/support/adjustable_clock.h"
#include "tests/support/worker_recorder.h"

namespace dloadtest {

using Bytes = std::vector<std::uint8_t>;
namespace fs = std::filesystem;

inline constexpr std::uint32_t kLoadAddress = 0x00800000;

inline Bytes Pattern(std::size_t size, unsigned seed) {
  std::mt19937 random(seed);
  Bytes out(size);
  for (auto& b : out) b = static_cast<std::uint8_t>(random());
  return out;
}

// A pace at which the simulator's switch (reply, leave, return) keeps its order under load.
class DloadSimTest : public portstest::PortsTest {
 protected:
  explicit DloadSimTest(double scale = 0.1, sim::Mode initial = sim::Mode::normal) : clock_(scale) {
    initial_ = initial;
    platform::SetClock(&clock_);
  }
  ~DloadSimTest() override { platform::SetClock(nullptr); }

  void SetUp() override {
    PortsTest::SetUp();
    files_ = dir_.path() / "images";
    fs::create_directories(files_);
  }
  void TearDown() override {
    worker.ClosePort(worker.FDiagHandle, 1);
    PortsTest::TearDown();
  }

  // Finds the device's diagnostic port as the window does and opens it.
  void OpenDiagPort(int project, int enprg9x15 = 0) {
    form_.Config.bEnprg9x15 = enprg9x15;
    worker.bEnprg9x15 = enprg9x15;
    worker.ProjectNumber = project;
    worker.m_nBlockSize = 1024;
    ASSERT_TRUE(form_.CheckForComPorts());
    const std::string port = form_.PortCBox.Text();
    ASSERT_TRUE(port.starts_with("COM")) << port;
    worker.ComPort = std::stoi(port.substr(3));
    worker.OpenDiagPort();
    ASSERT_EQ(worker.ResultCode(), 0);
    recorder.Clear();
  }

  // Program time runs at this pace from now on.
  void Pace(double scale) { clock_.SetScale(scale); }

  // Waits until the device has heard a command (a hex prefix) `times` times.
  bool WaitHeard(const std::string& command, int times = 1,
                 sim::Channel channel = sim::Channel::dload) {
    return simtest::WaitFor([&] {
      int heard = 0;
      for (const auto& c : device_->Log(channel)) heard += c.starts_with(command);
      return heard >= times;
    });
  }

  // Runs a step of the worker on a thread of its own.
  static std::future<void> Start(std::function<void()> step) {
    return std::async(std::launch::async, std::move(step));
  }
  // Whether the step ended within `bound`. One that did not is stopped and awaited, so that it
  // never outlives the test.
  bool EndsWithin(std::future<void>& run, std::chrono::milliseconds bound) {
    if (run.wait_for(bound) == std::future_status::ready) return true;
    worker.Stop();
    run.wait();
    return false;
  }

  std::string WriteFile(const std::string& name, const Bytes& bytes) {
    const fs::path path = files_ / name;
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    return path.string();
  }

  void UseProgrammer(const Bytes& bytes) {
    worker.ramFile = WriteFile("NPRG.BIN", bytes);
    worker.ramFileSize = static_cast<std::uint32_t>(bytes.size());
    worker.ProgrammerLoadAddress = kLoadAddress;
  }

  template <typename F>
  auto Sim(F fn) {
    return device_->Call([&] { return fn(*device_->Find<sim::DloadModule>()); });
  }

  // The device in download mode as the programmer download leaves it: its programmer runs.
  void ProgrammerRuns() {
    Sim([](sim::DloadModule& m) {
      m.started_at = kLoadAddress;
      return 0;
    });
  }

  // What the simulated programmer holds under an image type ("" when nothing was opened).
  Bytes ImageAt(const std::string& key) {
    return Sim([&](sim::DloadModule& m) {
      const auto it = m.images.find(key);
      return it == m.images.end() ? Bytes{} : it->second.data.Contents();
    });
  }
  // The milestone lines of the streaming download, in order (their texts spell it so).
  std::vector<std::string> Milestones() {
    std::vector<std::string> out;
    for (const auto& l : recorder.Lines())
      if (l.text.find("succssfully") != std::string::npos) out.push_back(l.text);
    return out;
  }

  // Ordinary lines that report a success, in order.
  std::vector<std::string> Successes() {
    std::vector<std::string> out;
    for (const auto& l : recorder.Lines()) {
      if (l.status == corvane::csMessage && l.text.find("successfully") != std::string::npos)
        out.push_back(l.text);
    }
    return out;
  }
  int Count(const std::string& text) {
    const auto texts = recorder.Texts();
    return static_cast<int>(std::count(texts.begin(), texts.end(), text));
  }
  int Logged(const std::string& prefix) {
    int n = 0;
    for (const auto& c : device_->Log(sim::Channel::dload)) n += c.starts_with(prefix);
    return n;
  }

  testsupport::AdjustableClock clock_;
  fs::path files_;
  portstest::RecordingWorker worker{&form_};
  testsupport::WorkerRecorder recorder{worker};
};

}  // namespace dloadtest
