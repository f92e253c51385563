// Throughput of the download mode's data phase over the simulator's diagnostic pseudo-terminal:
// an image through the fast block transfer in rounds, each beside references on a link of the
// same block size, then once through the block writer, and the program's peak memory after images
// of two sizes (files are streamed, so the peak must not grow with the image).
//
//   dload_bench [MiB] [block] [rounds]   image size (256 by default, at most the 512 MiB the
//                                        simulator keeps), fast block size (32768 by default),
//                                        rounds of measurements (5 by default)
//
// The references are a pseudo-terminal set up as the simulator sets up its ports, written in
// blocks of the same size from memory through the same port class and read on the other side by a
// process of its own, as the simulator is, in the simulator's read size, with no protocol:
// - the bare link, whose receiver throws the bytes away;
// - the keeping link, whose receiver keeps every byte in the simulator's own image store, as the
//   simulator must to let a test compare what it received (the first touch of fresh memory is a
//   large part of a block's time on a virtual machine, and it is the receiver's, not the
//   program's);
// - the answered link: the keeping link with a 7-byte answer to each block that the next block
//   waits for, the most that an answer per block allows.
// Each transfer has a simulator process of its own (it keeps every image it is sent, which this
// program's memory does not count), started in download mode with its programmer run by the
// worker. The transfer's fixed waits (the flash write's first wait and its poll intervals) are
// skipped.
#include <fcntl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "core/comms_thread.h"
#include "core/flash_src_ui_form.h"
#include "platform/clock.h"
#include "platform/device_tree.h"
#include "platform/serial_port.h"
#include "sim/dload.h"
#include "sim/image_store.h"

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

// The reference links (see the top of the file).
enum class Link { bare, keeping, answered };

// A pseudo-terminal of its own, set up as the simulator sets up its ports, with the worker's
// diagnostic time-outs on the program's side: blocks of the same size written from memory through
// the same port class and read on the other side in the simulator's 4096-byte reads.
Times RawLink(std::uint32_t size, std::uint32_t block, Link link) {
  const bool answered = link == Link::answered;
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
  // the same hand-over between processes as the transfer. It exits 0 once it has read every byte.
  const pid_t peer = ::fork();
  if (peer < 0) {
    ::close(master);
    t.error = "no peer process";
    return t;
  }
  if (peer == 0) {
    static constexpr std::array<std::uint8_t, 7> kAnswer{0x7E, 0x23, 0x00, 0x00, 0x93, 0x2A, 0x7E};
    std::array<std::uint8_t, 4096> in{};
    sim::ImageStore kept;
    std::uint64_t drained = 0;
    while (drained < total) {
      const ssize_t n = ::read(master, in.data(), in.size());
      if (n <= 0) break;
      if (link != Link::bare) kept.Write(drained, std::span(in).first(static_cast<std::size_t>(n)));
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

// One round: the references and the fast transfer, measured back to back (MiB/s; the transfer's
// data phase, and its whole time with the request and the flash write).
struct Round {
  double bare = 0;
  double keeping = 0;
  double answered = 0;
  double fast = 0;
  double fast_whole_seconds = 0;
};

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  const std::uint64_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 256;
  const std::uint64_t block = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 32768;
  const std::uint64_t rounds = argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 5;
  // The simulator keeps images of at most this size; a larger one would only measure its refusal.
  constexpr std::uint64_t kLargestMiB = sim::kDloadMaxImage / (1024 * 1024);
  if (mib == 0 || mib > kLargestMiB || block == 0 || block > 0x8FFA || rounds == 0 || rounds > 50) {
    std::fprintf(stderr,
                 "usage: dload_bench [MiB 1..%llu] [block 1..36858] [rounds 1..50]\n"
                 "  (%llu MiB is the largest image the simulator keeps)\n",
                 static_cast<unsigned long long>(kLargestMiB),
                 static_cast<unsigned long long>(kLargestMiB));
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

  std::string failure;
  auto measure = [&](std::uint32_t bytes, const fs::path& image) {
    bench::MakeImage(image, bytes);
    corvane::TFlashSrcUiForm crc_form;
    std::uint16_t crc = 0;
    if (!crc_form.FileCrc16(image.string(), crc)) {
      failure = "the image could not be made";
      return false;
    }
    auto run = [&](auto&& fn, std::uint32_t session_block, bool fast) -> Times {
      bench::Simulator sim(dir / "root", "download", DiagPortPresent);
      if (!sim.Ready()) return Times{0, 0, "the simulator did not come up"};
      if (fast) {
        sim.Control("dload fast-block " + std::to_string(fast_block));
        sim.Control("dload flash-ms 0");
      }
      Session s(session_block, image, bytes);
      s.worker.ImageCrcTable[kCrcSlot] = crc;
      if (!s.error.empty()) return Times{0, 0, s.error};
      return fn(s);
    };
    // The load of a shared machine moves by the second, so the references and the transfer are
    // measured side by side in each round, in the opposite order every other round, and the
    // transfer's share of a reference is taken per round.
    std::vector<Round> done;
    for (std::uint64_t r = 0; r < rounds; ++r) {
      Round round;
      auto link = [&](Link kind, double Round::*rate) {
        return [&round, &bytes, fast_block, kind, rate]() {
          const Times t = RawLink(bytes, fast_block, kind);
          round.*rate = MiBPerSecond(bytes, t.data_seconds);
          return t.error;
        };
      };
      auto fast = [&] {
        const Times t = run(FastTransfer, fast_block, true);
        round.fast = MiBPerSecond(bytes, t.data_seconds);
        round.fast_whole_seconds = t.whole_seconds;
        return t.error;
      };
      const std::array<std::function<std::string()>, 4> steps{
          link(Link::bare, &Round::bare), link(Link::keeping, &Round::keeping),
          link(Link::answered, &Round::answered), fast};
      for (std::size_t i = 0; i < steps.size(); ++i) {
        failure = steps[r % 2 == 0 ? i : steps.size() - 1 - i]();
        if (!failure.empty()) return false;
      }
      std::printf(
          "%4u MiB  round %2u  bare link %6.1f  keeping link %6.1f  answered link %6.1f (%3.0f%%)  "
          "fast transfer %6.1f MiB/s (%3.0f%% of keeping, %3.0f%% of bare; whole %.2f s)\n",
          bytes >> 20, static_cast<unsigned>(r + 1), round.bare, round.keeping, round.answered,
          100.0 * round.answered / round.keeping, round.fast, 100.0 * round.fast / round.keeping,
          100.0 * round.fast / round.bare, round.fast_whole_seconds);
      std::fflush(stdout);
      done.push_back(round);
    }
    // The block writer is ten times slower than the link; one run tells its rate.
    const Times writer = run(BlockWriter, kWriterBlock, false);
    if (!writer.error.empty()) {
      failure = writer.error;
      return false;
    }
    auto median = [&](auto field) {
      std::vector<double> v;
      for (const Round& r : done) v.push_back(field(r));
      return Median(v);
    };
    const double keeping = median([](const Round& r) { return r.keeping; });
    const double writer_rate = MiBPerSecond(bytes, writer.data_seconds);
    std::printf(
        "%4u MiB  block %u  medians of %u rounds: bare link %6.1f  keeping link %6.1f  answered "
        "link %6.1f MiB/s (%3.0f%% of keeping)  fast transfer %6.1f MiB/s (%3.0f%% of keeping, "
        "%3.0f%% of bare)  block writer (%u) %5.1f MiB/s (%3.0f%% of keeping)  peak RSS %ld KiB\n",
        bytes >> 20, fast_block, static_cast<unsigned>(done.size()),
        median([](const Round& r) { return r.bare; }), keeping,
        median([](const Round& r) { return r.answered; }),
        100.0 * median([](const Round& r) { return r.answered / r.keeping; }),
        median([](const Round& r) { return r.fast; }),
        100.0 * median([](const Round& r) { return r.fast / r.keeping; }),
        100.0 * median([](const Round& r) { return r.fast / r.bare; }), kWriterBlock, writer_rate,
        100.0 * writer_rate / keeping, PeakRssKiB());
    std::fflush(stdout);
    std::error_code ec;
    fs::remove(image, ec);
    return true;
  };
  const bool ok = measure(small, dir / "small.img") && measure(size, dir / "image.img");

  platform::SetClock(nullptr);
  std::error_code ec;
  fs::remove_all(dir, ec);
  if (!ok) {
    std::printf("failed: %s\n", failure.c_str());
    return 1;
  }
  return 0;
}
