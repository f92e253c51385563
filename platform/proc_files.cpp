/*
 * Finds processes by the numeric names in /proc and reads their files and program names from
 * there. ProcessIdOf is the filter that tells a process folder from the other names. A process may
 * end between two calls, so callers get empty results instead of errors and must expect them.
 */
#include "platform/proc_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <memory>

#include "platform/unique_fd.h"

namespace platform {

std::optional<pid_t> ProcessIdOf(std::string_view text) {
  pid_t pid = 0;
  const auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), pid);
  // The whole name must be the number: 812 passes, 12a and 0 do not.
  if (ec != std::errc() || p != text.data() + text.size() || pid <= 0) return std::nullopt;
  return pid;
}

std::vector<pid_t> ProcessIds() {
  std::vector<pid_t> pids;
  const std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir("/proc"), ::closedir);
  if (!dir) return pids;
  while (const dirent* e = ::readdir(dir.get())) {
    if (const auto pid = ProcessIdOf(e->d_name)) pids.push_back(*pid);
  }
  return pids;
}

std::string ReadProcText(const std::string& path) {
  const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  std::string text;
  if (!fd.ok()) return text;
  std::array<char, 4096> buffer{};
  for (;;) {
    // Read piece by piece until the end, because files under /proc do not report their size
    // beforehand.
    const ssize_t n = ::read(fd.get(), buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    // A process that ended while it was read (ESRCH) is gone, not an error.
    if (n < 0) return {};
    if (n == 0) return text;
    text.append(buffer.data(), static_cast<std::size_t>(n));
  }
}

std::string ProcessExeName(const std::string& proc) {
  std::array<char, 4096> buffer{};
  const ssize_t n = ::readlink((proc + "/exe").c_str(), buffer.data(), buffer.size() - 1);
  if (n > 0) {
    std::string_view target(buffer.data(), static_cast<std::size_t>(n));
    constexpr std::string_view kDeleted = " (deleted)";
    // The kernel adds this mark once the executable was removed or replaced: "/usr/bin/foo
    // (deleted)" gives foo.
    if (target.ends_with(kDeleted)) target.remove_suffix(kDeleted.size());
    const auto slash = target.rfind('/');
    return std::string(slash == std::string_view::npos ? target : target.substr(slash + 1));
  }
  std::string name = ReadProcText(proc + "/comm");
  if (const auto end = name.find('\n'); end != std::string::npos) name.resize(end);
  return name;
}

}  // namespace platform
