// Throughput of the download mode's two data paths into the simulated flash programmer over its
// pseudo-terminal: the block writer (framed stream writes of 1024 bytes, each answered) and the
// fast block transfer (raw blocks of 32 KiB, each answered), beside the raw link: a bare client
// doing the same request, raw blocks and replies without the program. Only the data phases are
// timed (the fixed waits of the protocols are skipped); the program's peak memory is taken after
// each image size.
//
//   dload_bench [MiB]        image size, 256 by default
//
// The simulator runs as its own process (corvane-modemsim), so the images it keeps are not
// counted in this program's memory.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engine/comms_thread.h"
#include "engine/crc16.h"
#include "engine/flash_src_ui_form.h"
#include "platform/clock.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Steady = std::chrono::steady_clock;
using Bytes = std::vector<std::uint8_t>;

constexpr int kFastBlock = 32768;
constexpr int kStreamBlock = 1024;

// The protocols' fixed pauses would only measure the clock; time-outs keep their real length.
class PauseFreeClock final : public platform::Clock {
 public:
  std::int64_t NowMs() override {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Steady::now().time_since_epoch())
        .count();
  }
  void SleepFor(platform::Millis) override {}
  std::chrono::nanoseconds ToReal(std::chrono::nanoseconds d) const override { return d; }
  std::chrono::nanoseconds FromReal(std::chrono::nanoseconds d) const override { return d; }
};

std::string Control(const fs::path& root, const std::string& line) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, (root / "control").c_str(), sizeof addr.sun_path - 1);
  std::string answer;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0) {
    const std::string out = line + "\n";
    if (::send(fd, out.data(), out.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(out.size())) {
      char c;
      while (::recv(fd, &c, 1, 0) == 1 && c != '\n') answer.push_back(c);
    }
  }
  ::close(fd);
  return answer;
}

// corvane-modemsim in its emergency loader under a folder of its own.
class Simulator {
 public:
  explicit Simulator(const fs::path& root) : root_(root) {
    const std::string root_text = root.string();
    std::array<const char*, 6> argv{CORVANE_MODEMSIM, "--root",   root_text.c_str(),
                                    "--mode",         "qdloader", nullptr};
    if (::posix_spawn(&pid_, CORVANE_MODEMSIM, nullptr, nullptr, const_cast<char**>(argv.data()),
                      environ) != 0) {
      pid_ = -1;
      return;
    }
    for (int i = 0; i < 500 && !fs::exists(root / "dev" / "ttyUSB0"); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    Control(root, "dload fast-block " + std::to_string(kFastBlock));
    Control(root, "dload flash-ms 0");
  }
  ~Simulator() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  Simulator(const Simulator&) = delete;
  Simulator& operator=(const Simulator&) = delete;
  fs::path Tty() const { return root_ / "dev" / "ttyUSB0"; }

 private:
  fs::path root_;
  pid_t pid_ = -1;
};

void MakeImage(const fs::path& file, std::uint64_t size) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  std::vector<char> chunk(1 << 20);
  for (std::size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<char>((i * 131) >> 3);
  for (std::uint64_t left = size; left > 0;) {
    const auto n = static_cast<std::streamsize>(std::min<std::uint64_t>(left, chunk.size()));
    out.write(chunk.data(), n);
    left -= static_cast<std::uint64_t>(n);
  }
}

std::uint16_t FileCrc(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::vector<char> chunk(1 << 20);
  std::uint16_t crc = corvane::kCrc16Init;
  while (in.read(chunk.data(), static_cast<std::streamsize>(chunk.size())) || in.gcount() > 0) {
    crc = corvane::Crc16Update(crc, std::span(reinterpret_cast<const std::uint8_t*>(chunk.data()),
                                              static_cast<std::size_t>(in.gcount())));
  }
  return static_cast<std::uint16_t>(crc ^ 0xFFFF);
}

double MiBPerSecond(std::uint64_t bytes, double seconds) {
  return static_cast<double>(bytes) / (1024.0 * 1024.0) / seconds;
}

long PeakRssKiB() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

Bytes Frame(const Bytes& payload) {
  const std::uint16_t crc = corvane::Crc16(payload);
  Bytes raw = payload;
  raw.push_back(static_cast<std::uint8_t>(crc));
  raw.push_back(static_cast<std::uint8_t>(crc >> 8));
  Bytes out{0x7E};
  for (auto b : raw) {
    if (b == 0x7E || b == 0x7D) {
      out.push_back(0x7D);
      out.push_back(b ^ 0x20);
    } else {
      out.push_back(b);
    }
  }
  out.push_back(0x7E);
  return out;
}

// A bare client on the programmer's port.
class Bare {
 public:
  explicit Bare(const fs::path& tty) {
    fd_ = ::open(tty.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios t{};
    ::tcgetattr(fd_, &t);
    ::cfmakeraw(&t);
    ::tcsetattr(fd_, TCSANOW, &t);
  }
  ~Bare() { ::close(fd_); }
  bool Write(const std::uint8_t* data, std::size_t size) {
    for (std::size_t done = 0; done < size;) {
      const ssize_t n = ::write(fd_, data + done, size - done);
      if (n <= 0) return false;
      done += static_cast<std::size_t>(n);
    }
    return true;
  }
  // Reads until a reply's closing flag (its second flag).
  std::optional<std::uint8_t> Reply() {
    Bytes got;
    while (got.size() < 2 || got.back() != 0x7E) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 5000) <= 0) return std::nullopt;
      std::uint8_t buf[256];
      const ssize_t n = ::read(fd_, buf, sizeof buf);
      if (n <= 0) return std::nullopt;
      got.insert(got.end(), buf, buf + n);
    }
    return got[1];
  }

 private:
  int fd_ = -1;
};

void Put32(Bytes& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// The same request, raw blocks and replies as the fast transfer, without file or program.
std::optional<double> RawLinkSeconds(const fs::path& tty, std::uint32_t size) {
  Bare bare(tty);
  const Bytes open = Frame({0x1B, 0x05});
  if (!bare.Write(open.data(), open.size()) || bare.Reply() != 0x1C) return std::nullopt;
  std::vector<std::uint8_t> block(kFastBlock, 0x5A);
  const auto start = Steady::now();
  for (std::uint32_t offset = 0; offset < size; offset += 0x1400000) {
    const std::uint32_t part = std::min<std::uint32_t>(0x1400000, size - offset);
    Bytes request{0x20};
    Put32(request, offset);
    Put32(request, part);
    request.push_back(0);
    request.push_back(0);
    const Bytes framed = Frame(request);
    if (!bare.Write(framed.data(), framed.size()) || bare.Reply() != 0x23) return std::nullopt;
    for (std::uint32_t sent = 0; sent < part; sent += kFastBlock) {
      if (!bare.Write(block.data(), block.size()) || bare.Reply() != 0x23) return std::nullopt;
    }
    const std::uint8_t flash[] = {0x21, 0x00, 0x00, 0x00, 0x00, 0xA2, 0xA4};
    if (!bare.Write(flash, sizeof flash) || bare.Reply() != 0x22) return std::nullopt;
  }
  return std::chrono::duration<double>(Steady::now() - start).count();
}

struct Run {
  double data_seconds = 0;
  std::string error;
};

// Starts the programmer through the loader, opens the modem image and sends it.
Run Program(const fs::path& tty, const fs::path& programmer, const fs::path& image,
            std::uint32_t size, bool fast) {
  corvane::TFlashSrcUiForm form;
  corvane::TCommsThread worker(&form, nullptr);
  Run run;
  Steady::time_point data_start;
  worker.OnStatusText = [&](void*, corvane::CommStatus, std::string& text, int,
                            corvane::MESSAGE_TYPE) {
    if (text == "Transmit data start.") {
      data_start = Steady::now();
    }
    if (text == "Transmit data OK") {
      run.data_seconds += std::chrono::duration<double>(Steady::now() - data_start).count();
    }
  };
  worker.OnError = [&](void*, std::string& text, int) { run.error = text; };
  worker.ProjectNumber = 45;
  worker.bEnprg9x15 = 1;
  worker.bFastSpeedDownload = fast;
  worker.m_nBlockSize = fast ? kFastBlock : kStreamBlock;
  worker.ramFile = programmer.string();
  worker.ramFileSize = static_cast<std::uint32_t>(fs::file_size(programmer));
  worker.ProgrammerLoadAddress = 0x00800000;
  worker.amssFile = image.string();
  worker.amssFileSize = size;
  worker.ImageCrcTable[7] = FileCrc(image);
  worker.FProgressFactor = 99.0f / static_cast<float>(size);
  if (!worker.FDiagHandle.OpenPath(tty.string())) return {0, "cannot open " + tty.string()};
  worker.SetupCommPort();
  worker.DownloadProgrammer();
  if (worker.ResultCode() == 0 && worker.SendAmssOpenCmd() == 0) {
    if (fast) {
      worker.FastDownloadAmss();
    } else {
      const auto start = Steady::now();
      worker.StreamAmssFile();
      run.data_seconds = std::chrono::duration<double>(Steady::now() - start).count();
    }
    if (worker.ResultCode() == 0 && worker.SendCloseCmd() != 0) run.error = "close refused";
  } else if (run.error.empty()) {
    run.error = "programmer or open failed";
  }
  worker.ClosePort(worker.FDiagHandle, 1);
  return run;
}

}  // namespace

int main(int argc, char** argv) {
  const std::uint64_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 256;
  if (mib == 0 || mib > 512) {
    std::fprintf(stderr, "image size: 1 to 512 MiB\n");
    return 2;
  }
  char pattern[] = "/tmp/corvane-dlbench-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) return 1;
  const fs::path dir = pattern;
  PauseFreeClock clock;
  platform::SetClock(&clock);
  MakeImage(dir / "programmer.bin", 20000);

  int status = 0;
  const auto size = static_cast<std::uint32_t>(mib * 1024 * 1024);
  for (const std::uint32_t bytes : {size / 4, size}) {
    MakeImage(dir / "image.bin", bytes);
    std::optional<double> raw;
    {
      Simulator sim(dir / "raw");
      // The raw client needs the programmer running: the program starts it, then lets go.
      Program(sim.Tty(), dir / "programmer.bin", dir / "image.bin", 0, true);
      raw = RawLinkSeconds(sim.Tty(), bytes);
    }
    Run fast, block;
    {
      Simulator sim(dir / "fast");
      fast = Program(sim.Tty(), dir / "programmer.bin", dir / "image.bin", bytes, true);
    }
    {
      Simulator sim(dir / "block");
      block = Program(sim.Tty(), dir / "programmer.bin", dir / "image.bin", bytes, false);
    }
    if (!raw || !fast.error.empty() || !block.error.empty()) {
      std::fprintf(stderr, "%u bytes: raw %s, fast %s, block %s\n", bytes, raw ? "ok" : "failed",
                   fast.error.c_str(), block.error.c_str());
      status = 1;
      continue;
    }
    std::printf(
        "%4u MiB  raw link %7.1f MiB/s  fast %7.1f MiB/s (%3.0f %%)  block writer %6.1f MiB/s "
        "(%3.0f %%)  peak RSS %ld KiB\n",
        bytes >> 20, MiBPerSecond(bytes, *raw), MiBPerSecond(bytes, fast.data_seconds),
        100.0 * *raw / fast.data_seconds, MiBPerSecond(bytes, block.data_seconds),
        100.0 * *raw / block.data_seconds, PeakRssKiB());
  }
  fs::remove_all(dir);
  return status;
}
