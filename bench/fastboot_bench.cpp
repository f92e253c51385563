// Throughput of the fastboot exchange writing an image to the simulator's bootloader over the
// socket link, beside the raw throughput of the same link (the same 4096-byte writes inside one
// download, no file and no per-image protocol), and the program's peak memory after images of two
// sizes: files are streamed, so the peak must not grow with the image.
//
//   fastboot_bench [MiB] [rounds]   image size, 256 by default (the bootloader takes at most 256);
//                                   rounds of the full size, 5 by default
//
// Each round measures the raw link and the exchange back to back, in turns one order and the
// other, so that a change of the machine's load falls on both alike; a round's figures are its own
// ratios (rate, and CPU time per byte of the program's thread and the simulator together), and the
// minimum, median and maximum of the rounds are printed. The simulator runs as its own process
// (corvane-modemsim), so its download buffer is not counted in this program's memory.
#include <time.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "core/comms_thread.h"
#include "core/flash_src_ui_form.h"
#include "platform/clock.h"
#include "platform/usb_bulk.h"

namespace {

namespace fs = std::filesystem;
namespace usb = platform::usb;
using bench::MakeImage;
using bench::MiBPerSecond;
using bench::PeakRssKiB;
using bench::Steady;

constexpr std::uint32_t kBlock = 4096;

// The exchange's fixed pauses (200 ms before each step) would only measure the clock; time-outs
// stay at their real length.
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

// CPU time of the calling thread (the exchange runs on it), in seconds.
double ThreadCpuSeconds() {
  timespec t{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// The data phase of one side: its wall time and the CPU time of this thread and the simulator.
struct Phase {
  double seconds = 0;
  double cpu_seconds = 0;      // this thread's and the simulator's
  double program_seconds = 0;  // this thread's alone
};

// Marks taken at the start and the end of a data phase.
class PhaseClock {
 public:
  explicit PhaseClock(const bench::Simulator& sim) : sim_(sim) {}
  void Start() {
    wall_ = Steady::now();
    program_ = ThreadCpuSeconds();
    sim_cpu_ = sim_.CpuSeconds();
  }
  Phase Stop() const {
    const double program = ThreadCpuSeconds() - program_;
    return {std::chrono::duration<double>(Steady::now() - wall_).count(),
            program + sim_.CpuSeconds() - sim_cpu_, program};
  }

 private:
  const bench::Simulator& sim_;
  Steady::time_point wall_{};
  double program_ = 0;
  double sim_cpu_ = 0;
};

bool AdbInterfaceReady() {
  corvane::TFlashSrcUiForm form;
  std::string path;
  return form.FindAdbInterface(0, path) == 0;
}

// The same 4096-byte writes through the same library inside one download; only the data phase
// is timed. nullopt when the link failed.
std::optional<Phase> RawLink(const bench::Simulator& sim, std::uint32_t size) {
  corvane::TFlashSrcUiForm form;
  std::string path;
  if (form.FindAdbInterface(0, path) != 0) return std::nullopt;
  const std::u16string wide(path.begin(), path.end());
  usb::AdbHandle iface = usb::AdbCreateInterfaceByName(wide.c_str());
  usb::AdbHandle in = usb::AdbOpenDefaultBulkReadEndpoint(iface, 0, 0);
  usb::AdbHandle out = usb::AdbOpenDefaultBulkWriteEndpoint(iface, 0, 0);
  std::optional<Phase> phase;
  if (in != nullptr && out != nullptr) {
    char command[32];
    std::snprintf(command, sizeof command, "download:%08x", size);
    std::array<char, 64> reply{};
    std::uint32_t count = 0;
    std::vector<char> block(kBlock, 'r');
    bool ok = usb::AdbWriteEndpointSync(out, command, 17, &count, 500) &&
              usb::AdbReadEndpointSync(in, reply.data(), reply.size(), &count, 512);
    PhaseClock clock(sim);
    clock.Start();
    for (std::uint32_t sent = 0; ok && sent < size; sent += kBlock) {
      const std::uint32_t n = std::min(kBlock, size - sent);
      ok = usb::AdbWriteEndpointSync(out, block.data(), n, &count, 120000) && count == n;
    }
    const Phase data = clock.Stop();
    ok = ok && usb::AdbReadEndpointSync(in, reply.data(), reply.size(), &count, 300000) &&
         std::string(reply.data(), 4) == "OKAY";
    if (ok) phase = data;
  }
  for (auto* handle : {out, in, iface}) {
    if (handle != nullptr) usb::AdbCloseHandle(handle);
  }
  return phase;
}

struct ExchangeTimes {
  Phase data;                // "ImageBulkWrite." to "ImageBulkWrite successfully"
  double whole_seconds = 0;  // the whole exchange: connection, reply waits, flash, reboot
  std::string error;
};

ExchangeTimes Fastboot(const bench::Simulator& sim, const fs::path& image, std::uint32_t size) {
  corvane::TFlashSrcUiForm form;
  corvane::TCommsThread worker(&form, nullptr);
  ExchangeTimes times;
  PhaseClock clock(sim);
  worker.OnStatusText = [&](void*, corvane::CommStatus, std::string& text, int,
                            corvane::MESSAGE_TYPE) {
    if (text == "ImageBulkWrite.") clock.Start();
    if (text == "ImageBulkWrite successfully") times.data = clock.Stop();
  };
  worker.OnError = [&](void*, std::string& text, int) { times.error = text; };
  worker.bFastbootBootImage = 1;
  worker.FastbootBootImageFile = image.string();
  worker.FastbootBootImageFileSize = size;
  worker.FProgressFactor = 99.0f / static_cast<float>(size);
  const auto start = Steady::now();
  worker.FastbootDownload();
  times.whole_seconds = std::chrono::duration<double>(Steady::now() - start).count();
  return times;
}

// One round's ratios of the exchange to the raw link.
struct Round {
  double rate = 0;  // the exchange's rate / the raw link's
  double cpu = 0;   // the raw link's CPU time / the exchange's (above 1: the exchange needs less)
};

std::string Spread(std::vector<double> v, const char* format) {
  std::sort(v.begin(), v.end());
  char text[96];
  std::snprintf(text, sizeof text, format, v.front(), v[v.size() / 2], v.back());
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  const std::uint64_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 256;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
  if (mib == 0 || mib > 256 || rounds < 1) {
    std::fprintf(stderr, "image size: 1 to 256 MiB; rounds: 1 or more\n");
    return 2;
  }
  const auto size = static_cast<std::uint32_t>(mib * 1024 * 1024);
  const auto small = static_cast<std::uint32_t>(std::max<std::uint64_t>(1, mib / 4) * 1024 * 1024);

  char pattern[] = "/tmp/corvane-fbbench-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) return 1;
  const fs::path dir = pattern;
  ::setenv("CORVANE_DEVICE_ROOT", (dir / "root").c_str(), 1);
  PauseFreeClock clock;
  platform::SetClock(&clock);
  MakeImage(dir / "small.img", small);
  MakeImage(dir / "image.img", size);

  std::string failure;
  auto measure = [&](std::uint32_t bytes, const fs::path& image,
                     bool raw_first) -> std::optional<Round> {
    std::optional<Phase> raw;
    ExchangeTimes fastboot;
    auto run_raw = [&] {
      bench::Simulator sim(dir / "root", "bootloader", AdbInterfaceReady);
      if (sim.Ready()) raw = RawLink(sim, bytes);
    };
    auto run_fastboot = [&] {
      bench::Simulator sim(dir / "root", "bootloader", AdbInterfaceReady);
      if (sim.Ready())
        fastboot = Fastboot(sim, image, bytes);
      else
        fastboot.error = "the simulator did not come up";
    };
    if (raw_first) run_raw();
    run_fastboot();
    if (!raw_first) run_raw();
    if (!raw || !fastboot.error.empty() || fastboot.data.seconds <= 0) {
      failure = !fastboot.error.empty() ? fastboot.error : "the raw link failed";
      return std::nullopt;
    }
    const double raw_rate = MiBPerSecond(bytes, raw->seconds);
    const double fastboot_rate = MiBPerSecond(bytes, fastboot.data.seconds);
    const Round round{fastboot_rate / raw_rate, raw->cpu_seconds / fastboot.data.cpu_seconds};
    std::printf(
        "%4u MiB  raw link %7.1f MiB/s, CPU %6.3f ms/MiB (program %5.3f)  fastboot %7.1f MiB/s, "
        "CPU %6.3f ms/MiB (program %5.3f)  rate %5.3f, CPU %5.3f of raw  whole exchange %.2f s  "
        "peak RSS %ld KiB\n",
        bytes >> 20, raw_rate, 1000 * raw->cpu_seconds / (bytes >> 20),
        1000 * raw->program_seconds / (bytes >> 20), fastboot_rate,
        1000 * fastboot.data.cpu_seconds / (bytes >> 20),
        1000 * fastboot.data.program_seconds / (bytes >> 20), round.rate, round.cpu,
        fastboot.whole_seconds, PeakRssKiB());
    std::fflush(stdout);
    return round;
  };
  std::vector<double> rates;
  std::vector<double> cpus;
  bool ok = measure(small, dir / "small.img", true).has_value();
  for (int r = 0; ok && r < rounds; ++r) {
    const auto round = measure(size, dir / "image.img", r % 2 == 0);
    ok = round.has_value();
    if (ok) {
      rates.push_back(round->rate);
      cpus.push_back(round->cpu);
    }
  }
  if (ok) {
    std::printf("%d rounds of %u MiB, fastboot / raw link (min, median, max):\n", rounds,
                size >> 20);
    std::printf("  rate %s\n", Spread(rates, "%.3f  %.3f  %.3f").c_str());
    std::printf("  CPU per byte, raw / fastboot %s\n", Spread(cpus, "%.3f  %.3f  %.3f").c_str());
  }

  platform::SetClock(nullptr);
  std::error_code ec;
  fs::remove_all(dir, ec);
  if (!ok) {
    std::printf("failed: %s\n", failure.c_str());
    return 1;
  }
  return 0;
}
