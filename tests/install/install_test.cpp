// `cmake --install` into a temporary prefix, and the installed program started by its desktop
// entry's command against the installed simulator, as a user's menu starts it.
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/device_tree.h"
#include "platform/settings_store.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A sanitized program starting Qt on a loaded machine takes many seconds.
constexpr auto kStartBound = 120s;

class InstallDir {
 public:
  InstallDir() {
    std::string tmpl = (fs::temp_directory_path() / "corvane-install-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp");
    path_ = tmpl;
  }
  ~InstallDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// A child process this test started; it is ended (SIGTERM) and reaped when the object goes.
// `ownNamespace`: the command runs as the first process of a process namespace of its own
// (unshare), where it sees only the processes it started itself: the program ends every adb of its
// user as it unpacks its package, and in there it cannot reach a developer's adb, or another
// test's. As the first process of its namespace it would not get a SIGTERM from outside, which
// unshare itself ignores: such a child is ended with SIGKILL to unshare, which passes it on.
class Child {
 public:
  Child(std::vector<std::string> args, const std::map<std::string, std::string>& env,
        bool ownNamespace = false)
      : ownNamespace_(ownNamespace) {
    if (ownNamespace) {
      std::vector<std::string> wrapped = {"/usr/bin/unshare"};
      // An ordinary user makes the namespace inside a user namespace of its own, as itself.
      if (::geteuid() != 0) wrapped.insert(wrapped.end(), {"--user", "--map-current-user"});
      wrapped.insert(wrapped.end(), {"--pid", "--fork", "--mount-proc", "--kill-child", "--"});
      wrapped.insert(wrapped.end(), args.begin(), args.end());
      args = std::move(wrapped);
    }
    std::vector<std::string> vars;
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string var = *e;
      if (!env.contains(var.substr(0, var.find('=')))) vars.push_back(var);
    }
    for (const auto& [name, value] : env) vars.push_back(name + "=" + value);
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (auto& v : vars) envp.push_back(v.data());
    envp.push_back(nullptr);
    if (::posix_spawn(&pid_, args[0].c_str(), nullptr, nullptr, argv.data(), envp.data()) != 0) {
      pid_ = -1;
    }
  }
  ~Child() { End(); }
  bool Started() const { return pid_ > 0; }
  bool Running() {
    if (pid_ <= 0) return false;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) != pid_) return true;
    pid_ = -1;
    exitStatus_ = status;
    return false;
  }
  // The wait status after the signal (or the earlier exit's).
  int End() {
    if (Running()) {
      ::kill(pid_, ownNamespace_ ? SIGKILL : SIGTERM);
      int status = 0;
      ::waitpid(pid_, &status, 0);
      pid_ = -1;
      exitStatus_ = status;
    }
    return exitStatus_;
  }

 private:
  bool ownNamespace_ = false;
  pid_t pid_ = -1;
  int exitStatus_ = 0;
};

int RunCommand(const std::vector<std::string>& args) {
  Child child(args, {});
  if (!child.Started()) return -1;
  while (child.Running()) std::this_thread::sleep_for(10ms);
  const int status = child.End();
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool WaitUntil(const std::function<bool()>& done, std::chrono::seconds bound) {
  const auto end = std::chrono::steady_clock::now() + bound;
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return done();
}

bool ControlAnswers(const fs::path& socket) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, socket.c_str(), sizeof addr.sun_path - 1);
  const bool ok = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

// The value of `key` in the [Desktop Entry] group.
std::optional<std::string> EntryValue(const fs::path& file, const std::string& key) {
  std::ifstream in(file);
  bool inEntry = false;
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with('[')) inEntry = line == "[Desktop Entry]";
    if (inEntry && line.starts_with(key + "=")) return line.substr(key.size() + 1);
  }
  return std::nullopt;
}

// The command of an Exec value as the desktop runs it: the value's string escapes undone, then its
// words split at blanks outside double quotes, inside which a backslash takes the next '"', '`',
// '$' or '\\' as it is; "%%" stands for '%'. A field code is kept as its word.
std::vector<std::string> ExecWords(const std::string& value) {
  std::string text;
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (value[i] != '\\' || i + 1 == value.size()) {
      text += value[i];
      continue;
    }
    const char c = value[++i];
    text += c == 's' ? ' ' : c == 'n' ? '\n' : c == 't' ? '\t' : c == 'r' ? '\r' : c;
  }
  std::vector<std::string> words;
  std::optional<std::string> word;
  bool quoted = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const bool hasNext = i + 1 < text.size();
    if (!quoted && (c == ' ' || c == '\t')) {
      if (word) words.push_back(*word);
      word.reset();
      continue;
    }
    if (!word) word.emplace();
    if (c == '"') {
      quoted = !quoted;
    } else if (quoted && c == '\\' && hasNext && std::strchr("\"`$\\", text[i + 1]) != nullptr) {
      *word += text[++i];
    } else if (c == '%' && hasNext && text[i + 1] == '%') {
      *word += '%';
      ++i;
    } else {
      *word += c;
    }
  }
  if (word) words.push_back(*word);
  return words;
}

TEST(Install, TheDesktopEntryStartsTheInstalledProgramAgainstTheInstalledSimulator) {
  InstallDir dir;
  // A blank and a dollar sign in the prefix: the entry's command still names the program.
  const fs::path prefix = dir.path() / "my $prefix";
  ASSERT_EQ(RunCommand({CORVANE_CMAKE_COMMAND, "--install", CORVANE_BUILD_DIR, "--prefix",
                        prefix.string()}),
            0);

  const fs::path entry = prefix / "share/applications/corvane.desktop";
  const fs::path simulator = prefix / "bin/corvane-modemsim";
  ASSERT_TRUE(fs::is_regular_file(entry));
  EXPECT_TRUE(fs::is_regular_file(prefix / "lib/udev/rules.d/60-corvane.rules"));
  // The icon theme finds the entry's icon by its name in the theme's folders.
  const auto icon = EntryValue(entry, "Icon");
  ASSERT_TRUE(icon.has_value());
  EXPECT_TRUE(fs::is_regular_file(prefix / "share/icons/hicolor/256x256/apps" / (*icon + ".png")));
  EXPECT_EQ(::access(simulator.c_str(), X_OK), 0);

  // The entry's command, as the desktop runs it: its words, none of them a field code.
  const auto exec = EntryValue(entry, "Exec");
  ASSERT_TRUE(exec.has_value());
  const std::vector<std::string> command = ExecWords(*exec);
  ASSERT_FALSE(command.empty());
  EXPECT_EQ(fs::path(command[0]), prefix / "bin/corvane");
  for (const auto& word : command) EXPECT_FALSE(word.starts_with('%')) << word;

  const fs::path root = dir.path() / "devices";
  Child sim({simulator.string(), "--root", root.string()}, {});
  ASSERT_TRUE(sim.Started());
  ASSERT_TRUE(WaitUntil([&] { return ControlAnswers(root / "control"); }, 30s));

  const fs::path home = dir.path() / "home";
  const fs::path settings = home / "settings";
  fs::create_directories(home / "run");
  fs::permissions(home / "run", fs::perms::owner_all, fs::perm_options::replace);
  Child program(command,
                {{"QT_QPA_PLATFORM", "offscreen"},
                 {"CORVANE_DEVICE_ROOT", root.string()},
                 {"CORVANE_SETTINGS_FILE", settings.string()},
                 {"XDG_RUNTIME_DIR", (home / "run").string()},
                 {"XDG_DATA_HOME", (home / "data").string()},
                 {"XDG_STATE_HOME", (home / "state").string()},
                 {"XDG_CONFIG_HOME", (home / "config").string()}},
                /*ownNamespace=*/true);
  ASSERT_TRUE(program.Started());

  // Started: it unpacked its package, the helpers among it, into its private work folder, and
  // numbered the simulated modem's three serial ports in its settings.
  const fs::path work = home / "run/corvane/TempFiles";
  const auto numberedPorts = [&] {
    return platform::SettingsStore(settings.string()).ValuesOf(platform::kComNumberKey).size();
  };
  EXPECT_TRUE(WaitUntil([&] { return numberedPorts() >= 3 || !program.Running(); }, kStartBound));
  EXPECT_EQ(numberedPorts(), 3u);
  EXPECT_TRUE(fs::is_regular_file(work / "Config.ini"));
  EXPECT_EQ(::access((work / "DoShiftDevice.exe").c_str(), X_OK), 0);
  EXPECT_TRUE(program.Running()) << "the program ended with wait status " << program.End();
  EXPECT_TRUE(fs::is_directory(home / "data/corvane/Backup"));

  program.End();
  const int simStatus = sim.End();
  EXPECT_TRUE(WIFEXITED(simStatus) && WEXITSTATUS(simStatus) == 0);
}

}  // namespace
