// Throughput of the download mode's data phase over the simulator's diagnostic pseudo-terminal:
// one image through the block writer and through the fast block transfer, beside the raw link
// with the fast transfer's block size, and the program's peak memory after images of two sizes
// (files are streamed, so the peak must not grow with the image).
//
//   dload_bench [MiB] [block]   image size (256 by default), fast block size (32768 by default)
//
// The raw link is a pseudo-terminal set up as the simulator sets up its ports, written in blocks
// of the same size from memory through the same port class and drained on the other side, by a
// process of its own as the simulator is, in the simulator's read size: the link alone, with no
// protocol and no answer; the answered link adds a 7-byte answer to each block that the next block
// waits for. Each transfer has a simulator process of its own (it keeps every image it is sent,
// which this program's memory does not count), started in download mode with its programmer run by
// the worker. The transfer's fixed waits (the flash write's first wait and its poll intervals) are
// skipped.
#include <fcntl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "engine/comms_thread.h"
#include "engine/flash_src_ui_form.h"
#include "platform/clock.h"
#include "platform/device_tree.h"
#include "platform/serial_port.h"

namespace {

namespace fs = std::filesystem;
using bench::MiBPerSecond;
using bench::PeakRssKiB;
using bench::Steady;
using corvane::TCommsThread;

constexpr int kProject = 45;
constexpr std::uint32_t kLoadAddress = 0x00800000;
constexpr std::size_t kCrcSlot = 7;  // the modem image's slot
// The block writer's stream writes: the configuration's usual block, the largest the programmer
// announces in its hello.
constexpr std::uint32_t kWriterBlock = 1024;

// Program time that skips every pause (the fixed waits of the transfer: the flash write's first
// wait and its poll intervals) and otherwise runs with the wall clock, so the port's time-outs keep
// their real length.
class SkippingClock final : public platform::Clock {
 public:
  std::int64_t NowMs() override {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Steady::now().time_since_epoch())
               .count() +
           skipped_ms_.load();
  }
  void SleepFor(platform::Millis d) override { skipped_ms_ += d.count(); }
  std::chrono::nanoseconds ToReal(std::chrono::nanoseconds d) const override { return d; }
  std::chrono::nanoseconds FromReal(std::chrono::nanoseconds d) const override { return d; }

 private:
  std::atomic<std::int64_t> skipped_ms_{0};
};

bool DiagPortPresent() {
  corvane::TFlashSrcUiForm form;
  return form.CheckForComPorts();
}

// A worker on the simulator's diagnostic port with the programmer started and the modem image
// opened, as the download sequence leaves it before the image's data.
class Session {
 public:
  Session(std::uint32_t block, const fs::path& image, std::uint32_t size) {
    worker.ProjectNumber = kProject;
    worker.m_nBlockSize = static_cast<int>(block);
    worker.amssFile = image.string();
    worker.amssFileSize = size;
    worker.FProgressFactor = 99.0f / static_cast<float>(std::max<std::uint32_t>(1, size));
    worker.OnError = [this](void*, std::string& text, int) { error = text; };
    if (!form_.CheckForComPorts()) {
      error = "no diagnostic port";
      return;
    }
    worker.ComPort = std::stoi(form_.PortCBox.Text().substr(3));
    worker.OpenDiagPort();
    const std::vector<std::uint8_t> programmer(64, 0x55);
    if (worker.ResultCode() != 0 || worker.SendNopCmd() != 0 ||
        worker.WriteMemory32(kLoadAddress, programmer, 64) != 0 ||
        worker.SendGoCmd(kLoadAddress) != 0 || worker.SendHelloCmd() != 0 ||
        worker.SendAmssOpenCmd() != 0) {
      if (error.empty()) error = "the programmer did not start";
    }
  }
  ~Session() { worker.ClosePort(worker.FDiagHandle, 1); }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  bool Close() { return error.empty() && worker.SendCloseCmd() == 0; }

  TCommsThread worker{&form_, nullptr};
  std::string error;

 private:
  corvane::TFlashSrcUiForm form_;
};

struct Times {
  double data_seconds = 0;
  double whole_seconds = 0;
  std::string error;
};

// A pseudo-terminal of its own, set up as the simulator sets up its ports, with the worker's
// diagnostic time-outs on the program's side: blocks of the same size written from memory through
// the same port class and drained on the other side in the simulator's 4096-byte reads. With
// `answered`, the other side answers each whole block with a 7-byte frame and the next block waits
// for it, as the fast transfer's blocks do: the bound that the answer per block sets on this link.
Times RawLink(std::uint32_t size, std::uint32_t block, bool answered) {
  Times t;
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  char name[128];
  if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0 ||
      ::ptsname_r(master, name, sizeof name) != 0) {
    t.error = "no pseudo-terminal";
    return t;
  }
  platform::SerialPort port;
  termios raw{};
  if (!port.OpenPath(name) || ::tcgetattr(port.fd(), &raw) != 0) {
    ::close(master);
    t.error = "the pseudo-terminal did not open";
    return t;
  }
  ::cfmakeraw(&raw);
  ::tcsetattr(port.fd(), TCSANOW, &raw);
  port.SetTimeouts(TCommsThread::DiagTimeoutsForProject(kProject));
  const std::uint64_t total =
      std::uint64_t{std::max<std::uint32_t>(1, (size + block - 1) / block)} * block;
  // The other side is a process of its own, as the simulator is, so that the reference pays for
  // the same hand-over between processes as the transfer. It exits 0 once it has drained every
  // byte.
  const pid_t peer = ::fork();
  if (peer < 0) {
    ::close(master);
    t.error = "no peer process";
    return t;
  }
  if (peer == 0) {
    static constexpr std::array<std::uint8_t, 7> kAnswer{0x7E, 0x23, 0x00, 0x00, 0x93, 0x2A, 0x7E};
    std::array<std::uint8_t, 4096> in{};
    std::uint64_t drained = 0;
    while (drained < total) {
      const ssize_t n = ::read(master, in.data(), in.size());
      if (n <= 0) break;
      const std::uint64_t before = drained;
      drained += static_cast<std::uint64_t>(n);
      if (answered && drained / block != before / block &&
          ::write(master, kAnswer.data(), kAnswer.size()) != static_cast<ssize_t>(kAnswer.size())) {
        break;
      }
    }
    ::_exit(drained == total ? 0 : 1);
  }
  const std::vector<std::uint8_t> data(block, 0x5A);
  std::array<std::uint8_t, 512> answer{};
  const auto start = Steady::now();
  bool ok = true;
  for (std::uint64_t sent = 0; ok && sent < total; sent += block) {
    std::size_t written = 0;
    ok = port.Write(data, &written) && written == data.size();
    for (std::size_t got = 0, n = 0; ok && answered && got < 7; got += n) {
      ok = port.Read(std::span(answer).subspan(got), &n) && n > 0;
    }
  }
  if (!ok) ::kill(peer, SIGKILL);
  int status = 0;
  ::waitpid(peer, &status, 0);
  t.data_seconds = std::chrono::duration<double>(Steady::now() - start).count();
  ::close(master);
  port.Close();
  if (!ok || !WIFEXITED(status) || WEXITSTATUS(status) != 0) t.error = "the raw link lost bytes";
  return t;
}

Times BlockWriter(Session& s) {
  Times t;
  const auto start = Steady::now();
  s.worker.StreamAmssFile();
  t.data_seconds = t.whole_seconds = std::chrono::duration<double>(Steady::now() - start).count();
  if (!s.Close()) t.error = s.error.empty() ? "the image was refused" : s.error;
  return t;
}

// The data phase of each part runs from "Transmit data start." to "Transmit data OK"; the request,
// the flash write and its polls are outside it.
Times FastTransfer(Session& s) {
  Times t;
  Steady::time_point part_start;
  s.worker.OnStatusText = [&](void*, corvane::CommStatus, std::string& text, int,
                              corvane::MESSAGE_TYPE) {
    if (text == "Transmit data start.") part_start = Steady::now();
    if (text == "Transmit data OK") {
      t.data_seconds += std::chrono::duration<double>(Steady::now() - part_start).count();
    }
  };
  const auto start = Steady::now();
  s.worker.FastDownloadAmss();
  t.whole_seconds = std::chrono::duration<double>(Steady::now() - start).count();
  if (!s.Close()) t.error = s.error.empty() ? "the image was refused" : s.error;
  return t;
}

}  // namespace

int main(int argc, char** argv) {
  const std::uint64_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 256;
  const std::uint64_t block = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 32768;
  if (mib == 0 || mib > 1024 || block == 0 || block > 0x8FFA) {
    std::fprintf(stderr, "usage: dload_bench [MiB 1..1024] [block 1..36858]\n");
    return 2;
  }
  const auto size = static_cast<std::uint32_t>(mib * 1024 * 1024);
  const auto small = static_cast<std::uint32_t>(std::max<std::uint64_t>(1, mib / 4) * 1024 * 1024);
  const auto fast_block = static_cast<std::uint32_t>(block);

  char pattern[] = "/tmp/corvane-dlbench-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) return 1;
  const fs::path dir = pattern;
  ::setenv("CORVANE_DEVICE_ROOT", (dir / "root").c_str(), 1);
  // COM numbers of this run's own, never the user's.
  ::setenv("CORVANE_SETTINGS_FILE", (dir / "settings").c_str(), 1);
  platform::InstallDeviceTreeComPortResolver();
  SkippingClock clock;
  platform::SetClock(&clock);

  int status = 0;
  auto measure = [&](std::uint32_t bytes, const fs::path& image) {
    bench::MakeImage(image, bytes);
    corvane::TFlashSrcUiForm crc_form;
    std::uint16_t crc = 0;
    if (!crc_form.FileCrc16(image.string(), crc)) return false;
    auto run = [&](auto&& fn, std::uint32_t session_block, bool fast) -> std::optional<Times> {
      bench::Simulator sim(dir / "root", "download", DiagPortPresent);
      if (!sim.Ready()) return std::nullopt;
      if (fast) {
        sim.Control("dload fast-block " + std::to_string(fast_block));
        sim.Control("dload flash-ms 0");
      }
      Session s(session_block, image, bytes);
      s.worker.ImageCrcTable[kCrcSlot] = crc;
      if (!s.error.empty()) return Times{0, 0, s.error};
      return fn(s);
    };
    const Times raw = RawLink(bytes, fast_block, false);
    const Times lockstep = RawLink(bytes, fast_block, true);
    const auto writer = run(BlockWriter, kWriterBlock, false);
    const auto fast = run(FastTransfer, fast_block, true);
    if (!raw.error.empty() || !lockstep.error.empty()) {
      std::printf("failed: %s\n", (raw.error + lockstep.error).c_str());
      status = 1;
      return false;
    }
    for (const auto* t : {&writer, &fast}) {
      if (!*t || !(*t)->error.empty()) {
        std::printf("failed: %s\n", *t ? (*t)->error.c_str() : "the simulator did not come up");
        status = 1;
        return false;
      }
    }
    const double raw_rate = MiBPerSecond(bytes, raw.data_seconds);
    const double lockstep_rate = MiBPerSecond(bytes, lockstep.data_seconds);
    const double writer_rate = MiBPerSecond(bytes, writer->data_seconds);
    const double fast_rate = MiBPerSecond(bytes, fast->data_seconds);
    std::printf(
        "%4u MiB  block %u  raw link %6.1f MiB/s  answered link %6.1f MiB/s (%3.0f%%)  "
        "block writer (%u) %5.1f MiB/s (%3.0f%%)  fast transfer %6.1f MiB/s (%3.0f%%, whole "
        "%.2f s)  peak RSS %ld KiB\n",
        bytes >> 20, fast_block, raw_rate, lockstep_rate, 100.0 * lockstep_rate / raw_rate,
        kWriterBlock, writer_rate, 100.0 * writer_rate / raw_rate, fast_rate,
        100.0 * fast_rate / raw_rate, fast->whole_seconds, PeakRssKiB());
    std::error_code ec;
    fs::remove(image, ec);
    return true;
  };
  const bool ok = measure(small, dir / "small.img") && measure(size, dir / "image.img");

  platform::SetClock(nullptr);
  std::error_code ec;
  fs::remove_all(dir, ec);
  if (!ok && status == 0) {
    std::printf("failed: the image could not be made\n");
    return 1;
  }
  return status;
}
