// Whole roads through the program's window, run as a process of its own against the device
// simulator, on which the program dies in the middle of a run (a real SIGKILL, a SIGTERM) and is
// started again. Each road ends with every item of the device's data back on its own device, or
// with a refusal that leaves the way back open, and never with data on another device.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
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
#include "tests/support/own_program.h"
#include "tests/support/time_scale.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

// Generous: a whole update takes seconds at the test's pace, many times that on a loaded machine.
constexpr auto kBound = 240s;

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

bool Logged(sim::Device& device, sim::Channel channel, const std::string& prefix) {
  for (const auto& line : device.Log(channel)) {
    if (line.starts_with(prefix)) return true;
  }
  return false;
}

// Waits, on the simulator's own record, until the program has begun to write something back.
bool AwaitWriteBack(sim::Device& device, sim::Channel channel, const std::string& prefix) {
  const auto deadline = std::chrono::steady_clock::now() + kBound;
  while (std::chrono::steady_clock::now() < deadline) {
    if (Logged(device, channel, prefix)) return true;
    std::this_thread::sleep_for(5ms);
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
constexpr KillPoint kDuringNvRestore{"status 1 Restore NV Start.", sim::Channel::diag, "27"};
constexpr KillPoint kDuringUserFiles{"status 1 Backup succssfully", sim::Channel::diag, "4b 13 05"};

class KeptBackupRoad : public ::testing::Test {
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

  // A new start of the program, with the folders and the settings of this "computer".
  std::unique_ptr<Program> Launch() {
    std::vector<std::string> env = {
        "XDG_RUNTIME_DIR=" + (dir_ / "runtime").string(),
        "XDG_DATA_HOME=" + (dir_ / "data").string(),
        "XDG_STATE_HOME=" + (dir_ / "state").string(),
        "CORVANE_SETTINGS_FILE=" + (dir_ / "settings").string(),
        "CORVANE_TIME_SCALE=" + std::to_string(kScale),
        "QT_QPA_PLATFORM=offscreen",
    };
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
    if (sig == SIGKILL) {
      ASSERT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGKILL);
    } else {
      // Ended by the window's own shutdown, not by the signal.
      EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << p->Transcript();
      EXPECT_TRUE(p->Saw("signal")) << p->Transcript();
      EXPECT_TRUE(p->Saw("exit")) << p->Transcript();
    }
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
  void ReupdateRestores(const std::string& answer) {
    auto p = Launch();
    ASSERT_TRUE(p->WaitLine("reupdate-offered 1")) << p->Transcript();
    ASSERT_TRUE(p->Run("reupdate " + answer)) << p->Transcript();
    EXPECT_EQ(p->Last("idle "), "Update Completed") << p->Transcript();
    EXPECT_EQ(h_->Data(), original_);
    p->Run("quit");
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
  std::ifstream in(e2e::UpdateHarness::EmbeddedConfig());
  std::string text((std::istreambuf_iterator<char>(in)), {});
  text.replace(text.find("[DownloadItems]\n"), 16, "[DownloadItems]\nbBackupUserData=1\n");
  text += "\n[UserDataDir]\nUD0=data\n";
  config_ = dir_ / "Config.ini";
  std::ofstream(config_) << text;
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
  EXPECT_EQ(p->Last("reupdate-offered "), "1");
  EXPECT_FALSE(Logged(h_->device(), sim::Channel::at, "AT+SYSSHELL"));
  EXPECT_EQ(h_->Data(), wiped);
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
  EXPECT_TRUE(p->Last("box ").ends_with("|" + std::to_string(corvane::kIdNo)));
  EXPECT_TRUE(p->Saw("status 2 ERROR, No backup was chosen for this device: nothing was written"));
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
