// The program's window as a process of its own (corvane-window-road-driver) against the device
// simulator, for the roads on which the program is stopped, killed and started again: the process
// with its report, the simulator's devices, and this "computer"'s folders and settings.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/unrestored_backups.h"
#include "platform/settings_store.h"
#include "sim/efs2.h"
#include "tests/e2e/update_harness.h"
#include "tests/support/time_scale.h"

extern char** environ;

namespace road {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

// Generous: a whole update takes seconds at the test's pace, many times that on a loaded machine.
inline constexpr auto kBound = 240s;

// The window in a process of its own (corvane-window-road-driver), fed commands on stdin.
class Program {
 public:
  explicit Program(const std::vector<std::string>& env) {
    int in[2];
    int out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0)
      throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    // The given values replace the test's own (the first of a name is the one a program sees).
    std::vector<std::string> all = env;
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string entry = *e;
      const std::string name = entry.substr(0, entry.find('=') + 1);
      if (std::none_of(env.begin(), env.end(), [&](const auto& v) { return v.starts_with(name); }))
        all.push_back(entry);
    }
    std::vector<char*> envp;
    for (auto& e : all) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string exe = CORVANE_ROAD_DRIVER;
    char* argv[] = {exe.data(), nullptr};
    const int rc = ::posix_spawn(&pid_, exe.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    in_ = in[1];
    out_ = out[0];
    if (rc != 0) throw std::runtime_error("posix_spawn");
    reader_ = std::thread([this] { Read(); });
  }
  ~Program() {
    if (!exited_) {
      ::kill(pid_, SIGKILL);
      Wait(kBound);
    }
    ::close(in_);
    stop_ = true;
    reader_.join();
    ::close(out_);
  }

  void Send(const std::string& line) {
    const std::string text = line + "\n";
    [[maybe_unused]] const auto n = ::write(in_, text.data(), text.size());
  }
  // Sends a command and waits for its "done"; false when the process ended or the bound passed.
  bool Run(const std::string& command) {
    const std::size_t before = Count("done");
    Send(command);
    return WaitFor([&] { return CountLocked("done") > before; });
  }
  // Waits until a line that begins with `prefix` arrived; its text.
  std::optional<std::string> WaitLine(const std::string& prefix) {
    std::optional<std::string> found;
    WaitFor([&] {
      for (const auto& l : lines_) {
        if (l.starts_with(prefix)) found = l;
      }
      return found.has_value();
    });
    return found;
  }
  std::vector<std::string> Lines() {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  std::string Last(const std::string& prefix) {
    std::lock_guard lock(mutex_);
    for (auto it = lines_.rbegin(); it != lines_.rend(); ++it) {
      if (it->starts_with(prefix)) return it->substr(prefix.size());
    }
    return "";
  }
  bool Saw(const std::string& prefix) { return Count(prefix) > 0; }
  std::size_t Count(const std::string& prefix) {
    std::lock_guard lock(mutex_);
    return CountLocked(prefix);
  }

  void Signal(int sig) { ::kill(pid_, sig); }
  // The process's wait status once it ended; nullopt after the bound.
  std::optional<int> Wait(std::chrono::seconds bound) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        exited_ = true;
        return status;
      }
      std::this_thread::sleep_for(10ms);
    }
    return std::nullopt;
  }
  std::string Transcript() {
    std::string all;
    for (const auto& l : Lines()) all += l + "\n";
    return all;
  }

 private:
  std::size_t CountLocked(const std::string& prefix) const {
    return static_cast<std::size_t>(std::count_if(
        lines_.begin(), lines_.end(), [&](const auto& l) { return l.starts_with(prefix); }));
  }
  // `ready` runs with the lock held.
  template <typename P>
  bool WaitFor(P ready) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kBound, [&] { return ready() || eof_; }) && ready();
  }
  void Read() {
    std::string pending;
    char buffer[4096];
    while (!stop_) {
      pollfd ready{out_, POLLIN, 0};
      if (::poll(&ready, 1, 100) <= 0) continue;
      const auto n = ::read(out_, buffer, sizeof buffer);
      if (n <= 0) break;
      pending.append(buffer, static_cast<std::size_t>(n));
      std::lock_guard lock(mutex_);
      for (auto end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
        // CORVANE_ROAD_ECHO shows the window's report as it comes, for a look at a road.
        if (echo_) std::fprintf(stderr, "  | %s\n", pending.substr(0, end).c_str());
        lines_.push_back(pending.substr(0, end));
        pending.erase(0, end + 1);
      }
      changed_.notify_all();
    }
    std::lock_guard lock(mutex_);
    eof_ = true;
    changed_.notify_all();
  }

  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  bool exited_ = false;
  std::atomic<bool> stop_{false};
  const bool echo_ = std::getenv("CORVANE_ROAD_ECHO") != nullptr;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> lines_;
  bool eof_ = false;
  std::thread reader_;
};

inline bool Logged(sim::Device& device, sim::Channel channel, const std::string& prefix) {
  for (const auto& line : device.Log(channel)) {
    if (line.starts_with(prefix)) return true;
  }
  return false;
}

// Waits, on the simulator's own record, until the program has begun to write something back.
inline bool AwaitWriteBack(sim::Device& device, sim::Channel channel, const std::string& prefix) {
  const auto deadline = std::chrono::steady_clock::now() + kBound;
  while (std::chrono::steady_clock::now() < deadline) {
    if (Logged(device, channel, prefix)) return true;
    std::this_thread::sleep_for(5ms);
  }
  return false;
}

// Waits until the simulator's device is on the bus in `mode` ("normal", "bootloader").
inline bool AwaitMode(sim::Device& device, const std::string& mode) {
  const auto deadline = std::chrono::steady_clock::now() + kBound;
  while (std::chrono::steady_clock::now() < deadline) {
    if (device.Control("state").starts_with(mode + " ")) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

// What the window stops at while a road runs, and what the simulator shows once it is there.
struct KillPoint {
  const char* status;  // the status line after which the kill waits
  sim::Channel channel;
  const char* written;  // the simulator's record of the first write back
};
// NV items are written with DIAG command 0x27; a user file's data with EFS2's write (4b 13 05 00).
inline constexpr KillPoint kDuringNvRestore{"status 1 Restore NV Start.", sim::Channel::diag, "27"};
inline constexpr KillPoint kDuringUserFiles{"status 1 Backup succssfully", sim::Channel::diag,
                                            "4b 13 05"};
// The first image flashed: the device has lost its data and waits in its bootloader for the rest.
inline constexpr KillPoint kDuringImageWrite{"status 1 Connect adb infterface successfully",
                                             sim::Channel::fastboot, "flash:"};

class ProgramRoad : public ::testing::Test {
 protected:
  void SetUp() override {
    h_ = std::make_unique<e2e::UpdateHarness>();
    original_ = h_->Data();
    std::string tmpl = (fs::temp_directory_path() / "corvane-road-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    for (const char* sub : {"runtime", "data", "state"}) fs::create_directories(dir_ / sub);
    fs::permissions(dir_ / "runtime", fs::perms::owner_all, fs::perm_options::replace);
  }
  void TearDown() override {
    others_.clear();
    h_.reset();
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  // A new start of the program, with the folders and the settings of this "computer"; `extra`
  // variables come first, so they win over these.
  std::unique_ptr<Program> Launch(const std::vector<std::string>& extra = {}) {
    std::vector<std::string> env = extra;
    env.insert(env.end(), {
                              "XDG_RUNTIME_DIR=" + (dir_ / "runtime").string(),
                              "XDG_DATA_HOME=" + (dir_ / "data").string(),
                              "XDG_STATE_HOME=" + (dir_ / "state").string(),
                              "CORVANE_SETTINGS_FILE=" + (dir_ / "settings").string(),
                              "CORVANE_TIME_SCALE=" + std::to_string(kScale),
                              "QT_QPA_PLATFORM=offscreen",
                          });
    if (!config_.empty()) env.push_back("CORVANE_ROAD_CONFIG=" + config_.string());
    return std::make_unique<Program>(env);
  }

  std::map<std::string, std::string> Kept() {
    platform::SettingsStore store((dir_ / "settings").string());
    return corvane::UnrestoredBackups(store).Present();
  }

  // Starts an update on the device present and ends the program with `sig` once the run writes
  // back at `point`; the device has then lost its data, and its backup is kept.
  void DieDuring(const std::string& command, const KillPoint& point, sim::Device& device,
                 int sig = SIGKILL) {
    auto p = Launch();
    p->Send(command);
    ASSERT_TRUE(p->WaitLine(point.status)) << p->Transcript();
    ASSERT_TRUE(AwaitWriteBack(device, point.channel, point.written)) << p->Transcript();
    p->Signal(sig);
    const auto status = p->Wait(kBound);
    ASSERT_TRUE(status.has_value());
    TookCloses(device);
    if (sig == SIGKILL) {
      ASSERT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGKILL);
    } else {
      // Ended by the window's own shutdown, not by the signal.
      EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << p->Transcript();
      EXPECT_TRUE(p->Saw("signal")) << p->Transcript();
      EXPECT_TRUE(p->Saw("exit")) << p->Transcript();
    }
  }

  // Waits until the simulated device has taken the closes of its ports that came before: a real
  // port ends a killed program's exclusive mode at its last close, the simulator a moment later on
  // its own thread. Its first call may run before the closes in the same turn; the second comes
  // after that turn.
  static void TookCloses(sim::Device& device) {
    device.Call([] {});
    device.Call([] {});
  }

  // Another modem in a slot of its own, with an identity of its own ("" reads as zeros).
  sim::Device& OtherDevice(int slot, const std::string& sn, const std::string& imei) {
    auto d = std::make_unique<sim::Device>(
        sim::Device::Options{h_->device().root(), sim::Mode::normal, slot});
    for (const auto& [key, value] : original_.identity) d->PutIdentity(key, value);
    d->PutIdentity("sn", sn.empty() ? "0000000000" : sn);
    d->PutIdentity("imei", imei.empty() ? "000000000000000" : imei);
    d->Start();
    others_.push_back(std::move(d));
    return *others_.back();
  }
  static std::map<std::string, std::string> IdentityOf(sim::Device& d) {
    std::map<std::string, std::string> values;
    for (const auto& key : e2e::UpdateHarness::IdentityKeys()) values[key] = d.GetIdentity(key);
    return values;
  }
  // Nothing of any backup went into this device, and it was not rewritten.
  static void ExpectUntouched(sim::Device& d, const std::map<std::string, std::string>& before) {
    EXPECT_EQ(IdentityOf(d), before);
    EXPECT_FALSE(Logged(d, sim::Channel::at, "AT+QBRSN=1"));
    EXPECT_FALSE(Logged(d, sim::Channel::diag, "27"));
    EXPECT_FALSE(Logged(d, sim::Channel::at, "AT+SYSSHELL"));
    EXPECT_EQ(d.Control("partitions"), "OK");
  }

  // Re_update on a restarted program, answered `answer`: the device present gets its data back.
  // `command` "reupdate-now" for a device that shows no port (it waits in its bootloader).
  void ReupdateRestores(const std::string& answer, const std::string& command = "reupdate") {
    auto p = Launch();
    ASSERT_TRUE(p->WaitLine("reupdate-offered 1")) << p->Transcript();
    ASSERT_TRUE(p->Run(command + " " + answer)) << p->Transcript();
    EXPECT_EQ(p->Last("idle "), "Update Completed") << p->Transcript();
    EXPECT_EQ(h_->Data(), original_);
    p->Run("quit");
  }

  // The embedded configuration with the user files of the device's folder "data" backed up too.
  void BackUpUserFiles() {
    std::ifstream in(e2e::UpdateHarness::EmbeddedConfig());
    std::string text((std::istreambuf_iterator<char>(in)), {});
    text.replace(text.find("[DownloadItems]\n"), 16, "[DownloadItems]\nbBackupUserData=1\n");
    text += "\n[UserDataDir]\nUD0=data\n";
    config_ = dir_ / "Config.ini";
    std::ofstream(config_) << text;
  }

  template <typename F>
  auto OnEfs(F f) {
    return h_->device().Call([&] { return f(*h_->device().Find<sim::Efs2>()); });
  }

  const double kScale = testsupport::ScaleFor(0.1);
  testsupport::ScopedClock clock_{0.1};
  std::unique_ptr<e2e::UpdateHarness> h_;
  e2e::DeviceData original_;
  fs::path dir_;
  fs::path config_;
  std::vector<std::unique_ptr<sim::Device>> others_;
};

}  // namespace road
