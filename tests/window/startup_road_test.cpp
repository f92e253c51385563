// Start-up in a process of its own, as an ordinary user: what the program says when it cannot
// start, and the status it ends with. Run as root (which passes every file mode), the test runs
// the program as uid 65534; run as an ordinary user, as that user. No road leaves the runtime
// folder behind.
#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr uid_t kOrdinaryUser = 65534;
// A start and a close of the window take a second or two; a loaded machine many times that.
constexpr auto kBound = 120s;
// The child's own statuses: it could not set up what the test asked for, or not become the user.
constexpr int kSetUpFailed = 120;

struct Outcome {
  std::optional<int> status;       // the wait status; nullopt when it did not end in time
  std::vector<std::string> lines;  // what it wrote on stdout
  std::string err;                 // and on stderr

  bool ExitedWith(int code) const {
    return status && WIFEXITED(*status) && WEXITSTATUS(*status) == code;
  }
  // The lines that begin with `prefix`, without it.
  std::vector<std::string> With(const std::string& prefix) const {
    std::vector<std::string> found;
    for (const auto& l : lines) {
      if (l.starts_with(prefix)) found.push_back(l.substr(prefix.size()));
    }
    return found;
  }
  std::string Transcript() const {
    std::string all;
    for (const auto& l : lines) all += l + "\n";
    return all + err;
  }
};

class StartupRoad : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "corvane-startup-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    fs::permissions(dir_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
    user_ = ::geteuid() == 0 ? kOrdinaryUser : ::geteuid();
    group_ = ::geteuid() == 0 ? kOrdinaryUser : ::getegid();
    for (const char* sub :
         {"home", "runtime", "data", "state", "config", "cache", "devices/sys/class/tty"}) {
      fs::create_directories(dir_ / sub);
    }
    for (const auto& entry : fs::recursive_directory_iterator(dir_)) Own(entry.path());
    fs::permissions(dir_ / "runtime", fs::perms::owner_all, fs::perm_options::replace);
  }
  void TearDown() override {
    // Folders a test closed are opened again so that everything can go.
    std::error_code ec;
    for (const auto& entry : fs::recursive_directory_iterator(dir_, ec)) {
      if (entry.is_directory(ec)) fs::permissions(entry.path(), fs::perms::owner_all, ec);
    }
    fs::remove_all(dir_, ec);
  }

  void Own(const fs::path& path) const {
    ASSERT_EQ(::lchown(path.c_str(), user_, group_), 0) << path;
  }
  void CloseForWriting(const fs::path& folder) const {
    fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec,
                    fs::perm_options::replace);
  }

  // The user's folders, as a desktop session gives them, and the program offscreen against a
  // device tree without devices.
  std::map<std::string, std::string> Environment() const {
    return {{"PATH", "/usr/local/bin:/usr/bin:/bin"},
            {"LANG", "C.UTF-8"},
            {"HOME", (dir_ / "home").string()},
            {"XDG_RUNTIME_DIR", (dir_ / "runtime").string()},
            {"XDG_DATA_HOME", (dir_ / "data").string()},
            {"XDG_STATE_HOME", (dir_ / "state").string()},
            {"XDG_CONFIG_HOME", (dir_ / "config").string()},
            {"XDG_CACHE_HOME", (dir_ / "cache").string()},
            {"QT_QPA_PLATFORM", "offscreen"},
            {"CORVANE_DEVICE_ROOT", (dir_ / "devices").string()},
            {"CORVANE_TIME_SCALE", "0.05"}};
  }

  // Runs `program` as the user with `env`; `beforeUser` runs in the child first, as the test's
  // own user (false: the child ends with kSetUpFailed).
  Outcome Run(const std::string& program, const std::map<std::string, std::string>& env,
              const std::function<bool()>& beforeUser = {}) const {
    const fs::path out = dir_ / "stdout.txt";
    const fs::path err = dir_ / "stderr.txt";
    std::vector<std::string> entries;
    for (const auto& [name, value] : env) entries.push_back(name + "=" + value);
    std::vector<char*> envp;
    for (auto& e : entries) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string exe = program;
    char* argv[] = {exe.data(), nullptr};
    const pid_t pid = ::fork();
    if (pid == 0) {
      const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      if (o < 0 || e < 0 || ::dup2(o, STDOUT_FILENO) < 0 || ::dup2(e, STDERR_FILENO) < 0)
        ::_exit(kSetUpFailed);
      if (beforeUser && !beforeUser()) ::_exit(kSetUpFailed);
      if (::geteuid() == 0 &&
          (::setgroups(0, nullptr) != 0 || ::setresgid(group_, group_, group_) != 0 ||
           ::setresuid(user_, user_, user_) != 0)) {
        ::_exit(kSetUpFailed);
      }
      ::execve(exe.c_str(), argv, envp.data());
      ::_exit(kSetUpFailed);
    }
    Outcome outcome;
    const auto deadline = std::chrono::steady_clock::now() + kBound;
    while (std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      if (::waitpid(pid, &status, WNOHANG) == pid) {
        outcome.status = status;
        break;
      }
      std::this_thread::sleep_for(10ms);
    }
    if (!outcome.status) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
    std::ifstream lines(out);
    for (std::string line; std::getline(lines, line);) outcome.lines.push_back(line);
    std::stringstream text;
    text << std::ifstream(err).rdbuf();
    outcome.err = text.str();
    return outcome;
  }
  Outcome Start(const std::map<std::string, std::string>& env,
                const std::function<bool()>& beforeUser = {}) const {
    return Run(CORVANE_STARTUP_DRIVER, env, beforeUser);
  }

  // Whatever ended the program, the runtime folder it made is gone.
  void ExpectNoRuntimeFolderLeft() const {
    EXPECT_FALSE(fs::exists(dir_ / "runtime" / "corvane"));
    EXPECT_TRUE(fs::is_directory(dir_ / "runtime"));
  }

  fs::path dir_;
  uid_t user_ = 0;
  gid_t group_ = 0;
};

TEST_F(StartupRoad, AStartAndACloseLeaveNoRuntimeFolderBehind) {
  const Outcome o = Start(Environment());
  EXPECT_TRUE(o.ExitedWith(0)) << o.Transcript();
  EXPECT_EQ(o.With("shown").size(), 1u) << o.Transcript();
  EXPECT_TRUE(o.With("failure ").empty()) << o.Transcript();
  EXPECT_TRUE(fs::exists(dir_ / "config" / "corvane" / "settings"));
  ExpectNoRuntimeFolderLeft();
}

TEST_F(StartupRoad, AHomeThatMayNotBeWrittenIsNamedWithThePermissionAsTheReason) {
  // No XDG data folder: the backups go below the home folder, which the user may not write.
  auto env = Environment();
  env.erase("XDG_DATA_HOME");
  CloseForWriting(dir_ / "home");
  const Outcome o = Start(env);
  EXPECT_TRUE(o.ExitedWith(1)) << o.Transcript();
  EXPECT_EQ(o.With("failure "),
            std::vector<std::string>{"Could not create folder!" + (dir_ / "home").string() +
                                     "/.local/ (Permission denied)"})
      << o.Transcript();
  ExpectNoRuntimeFolderLeft();
}

TEST_F(StartupRoad, ASettingsFileThatCannotBeWrittenIsNamedWithTheSystemsReason) {
  const fs::path settings = dir_ / "config" / "corvane" / "settings";
  struct Case {
    const char* name;
    fs::path closed;  // the folder the user may not write
    bool folderMade;  // the settings file's folder stands already
  };
  const Case cases[] = {
      {"its folder is read-only", dir_ / "config" / "corvane", true},
      {"its folder cannot be made", dir_ / "config", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.folderMade) {
      fs::create_directories(settings.parent_path());
      Own(settings.parent_path());
    }
    CloseForWriting(c.closed);
    const Outcome o = Start(Environment());
    EXPECT_TRUE(o.ExitedWith(1)) << o.Transcript();
    const auto failures = o.With("failure ");
    ASSERT_EQ(failures.size(), 1u) << o.Transcript();
    EXPECT_TRUE(failures[0].starts_with("設定ファイル " + settings.string() +
                                        " に書き込めません（Permission denied）。"))
        << failures[0];
    EXPECT_TRUE(o.With("shown").empty());
    ExpectNoRuntimeFolderLeft();
    fs::permissions(c.closed, fs::perms::owner_all, fs::perm_options::replace);
    fs::remove_all(settings.parent_path());
  }
}

TEST_F(StartupRoad, ASettingsFileOnAFullDiskIsNamedWithTheSystemsReason) {
  if (::geteuid() != 0) GTEST_SKIP() << "a full file system of its own needs a mount";
  const fs::path config = dir_ / "config";
  const fs::path settings = config / "corvane" / "settings";
  // A small file system of the child's own over the configuration folder, filled up.
  const auto fullDisk = [&] {
    if (::unshare(CLONE_NEWNS) != 0 ||
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      return false;
    }
    const std::string options =
        "size=64k,mode=0700,uid=" + std::to_string(user_) + ",gid=" + std::to_string(group_);
    if (::mount("tmpfs", config.c_str(), "tmpfs", 0, options.c_str()) != 0) return false;
    const fs::path folder = settings.parent_path();
    if (::mkdir(folder.c_str(), 0700) != 0 || ::chown(folder.c_str(), user_, group_) != 0)
      return false;
    const int fd = ::open((config / "filler").c_str(), O_WRONLY | O_CREAT, 0600);
    const std::vector<char> block(4096, 'x');
    while (fd >= 0 && ::write(fd, block.data(), block.size()) > 0) {
    }
    return fd >= 0 && errno == ENOSPC;
  };
  const Outcome o = Start(Environment(), fullDisk);
  if (o.ExitedWith(kSetUpFailed)) GTEST_SKIP() << "no mount namespace here";
  EXPECT_TRUE(o.ExitedWith(1)) << o.Transcript();
  const auto failures = o.With("failure ");
  ASSERT_EQ(failures.size(), 1u) << o.Transcript();
  EXPECT_TRUE(failures[0].starts_with("設定ファイル " + settings.string() +
                                      " に書き込めません（No space left on device）。"))
      << failures[0];
  ExpectNoRuntimeFolderLeft();
}

TEST_F(StartupRoad, ARuntimeFolderThatIsNotTheUsersOwnSaysWhoseItIsAndWhy) {
  const fs::path folder = dir_ / "runtime" / "corvane";
  struct Case {
    const char* name;
    bool needsRoot;  // a folder of another user's
    fs::perms mode;
    std::string says;
  };
  const Case cases[] = {
      {"another user's", true, fs::perms::owner_all,
       "作業フォルダー " + folder.string() + " はユーザー root (uid 0) のものです。"},
      {"open to others", false,
       fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
           fs::perms::others_read | fs::perms::others_exec,
       "作業フォルダー " + folder.string() + " は他のユーザーも開けます（モード 0755）。"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.needsRoot && ::geteuid() != 0) continue;
    fs::create_directories(folder);
    if (!c.needsRoot) Own(folder);
    fs::permissions(folder, c.mode, fs::perm_options::replace);
    const Outcome o = Start(Environment());
    EXPECT_TRUE(o.ExitedWith(1)) << o.Transcript();
    const auto boxes = o.With("box Warning|");
    ASSERT_EQ(boxes.size(), 1u) << o.Transcript();
    EXPECT_TRUE(boxes[0].starts_with("Could not get dir path\\n" + c.says)) << boxes[0];
    EXPECT_EQ(o.With("failure "),
              std::vector<std::string>{"Could not read Config.ini: there is no private temporary "
                                       "folder to hold the work folder."});
    EXPECT_FALSE(fs::exists(folder / "TempFiles"));
    fs::remove_all(folder);
  }
}

TEST_F(StartupRoad, WithoutADisplayItSaysSoPlainlyAndEndsWithStatus1) {
  // The program itself, as a session without a display starts it.
  auto env = Environment();
  env.erase("QT_QPA_PLATFORM");
  const Outcome o = Run(CORVANE_PROGRAM, env);
  ASSERT_TRUE(o.status.has_value());
  EXPECT_FALSE(WIFSIGNALED(*o.status)) << "ended by signal " << WTERMSIG(*o.status);
  EXPECT_TRUE(o.ExitedWith(1)) << o.Transcript();
  EXPECT_TRUE(o.err.starts_with("corvane: no display to open the window on")) << o.err;
  EXPECT_EQ(o.err.find("Reinstalling"), std::string::npos) << o.err;
  EXPECT_EQ(o.err.find("qt."), std::string::npos) << o.err;
  ExpectNoRuntimeFolderLeft();
}

}  // namespace
