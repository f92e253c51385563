// What the benchmarks that drive corvane-modemsim as a process of its own share: the simulator's
// process under a folder of its own, its control socket, image files of a given size, rates and
// the program's peak memory.
#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace bench {

namespace fs = std::filesystem;
using Steady = std::chrono::steady_clock;

// corvane-modemsim in `mode` under `root`, for one measurement; `ready` tells when it serves.
class Simulator {
 public:
  Simulator(const fs::path& root, const char* mode, std::function<bool()> ready)
      : root_(root), ready_(std::move(ready)) {
    const std::string root_text = root.string();
    std::array<const char*, 6> argv{CORVANE_MODEMSIM, "--root", root_text.c_str(),
                                    "--mode",         mode,     nullptr};
    if (::posix_spawn(&pid_, CORVANE_MODEMSIM, nullptr, nullptr, const_cast<char**>(argv.data()),
                      environ) != 0) {
      pid_ = -1;
      return;
    }
    for (int i = 0; i < 500 && !Ready(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  ~Simulator() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
    // The next simulator builds its tree afresh: a node left from this one would pass for its
    // interface before it listens.
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  Simulator(const Simulator&) = delete;
  Simulator& operator=(const Simulator&) = delete;

  bool Ready() const { return pid_ > 0 && ready_(); }

  // CPU time the simulator's threads have had so far, in seconds (0 when it cannot be read).
  double CpuSeconds() const {
    double total = 0;
    std::error_code ec;
    for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid_) + "/task", ec)) {
      std::ifstream stat(task.path() / "schedstat");
      unsigned long long on_cpu_ns = 0;
      if (stat >> on_cpu_ns) total += static_cast<double>(on_cpu_ns) / 1e9;
    }
    return total;
  }

  // One line on the control socket; the answer line, empty when the socket failed.
  std::string Control(const std::string& line) const {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return {};
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string path = (root_ / "control").string();
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    std::string answer;
    const std::string out = line + "\n";
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0 &&
        ::write(fd, out.data(), out.size()) == static_cast<ssize_t>(out.size())) {
      char c = 0;
      while (::read(fd, &c, 1) == 1 && c != '\n') answer += c;
    }
    ::close(fd);
    return answer;
  }

 private:
  fs::path root_;
  std::function<bool()> ready_;
  pid_t pid_ = -1;
};

inline void MakeImage(const fs::path& file, std::uint64_t size) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  std::vector<char> chunk(1 << 20);
  for (std::size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<char>((i * 131) >> 3);
  for (std::uint64_t left = size; left > 0;) {
    const auto n = static_cast<std::streamsize>(std::min<std::uint64_t>(left, chunk.size()));
    out.write(chunk.data(), n);
    left -= static_cast<std::uint64_t>(n);
  }
}

inline double MiBPerSecond(std::uint64_t bytes, double seconds) {
  return static_cast<double>(bytes) / (1024.0 * 1024.0) / seconds;
}

inline long PeakRssKiB() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

}  // namespace bench
