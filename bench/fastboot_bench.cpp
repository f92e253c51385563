// Throughput of the fastboot exchange writing an image to the simulator's bootloader over the
// socket link, beside the raw throughput of the same link (the same 4096-byte writes inside one
// download, no file and no per-image protocol) in the same run, and the program's peak memory
// after images of two sizes: files are streamed, so the peak must not grow with the image.
//
//   fastboot_bench [MiB]        image size, 256 by default (the bootloader takes at most 256)
//
// The simulator runs as its own process (corvane-modemsim), so its download buffer is not counted
// in this program's memory.
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engine/comms_thread.h"
#include "engine/flash_src_ui_form.h"
#include "platform/clock.h"
#include "platform/usb_bulk.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
namespace usb = platform::usb;
using Steady = std::chrono::steady_clock;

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

// corvane-modemsim in its bootloader under a folder of its own, for one measurement.
class Simulator {
 public:
  explicit Simulator(const fs::path& root) : root_(root) {
    const std::string root_text = root.string();
    std::array<const char*, 6> argv{CORVANE_MODEMSIM, "--root",     root_text.c_str(),
                                    "--mode",         "bootloader", nullptr};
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

  bool Ready() const {
    corvane::TFlashSrcUiForm form;
    std::string path;
    return pid_ > 0 && form.FindAdbInterface(0, path) == 0;
  }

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

double MiBPerSecond(std::uint64_t bytes, double seconds) {
  return static_cast<double>(bytes) / (1024.0 * 1024.0) / seconds;
}

long PeakRssKiB() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// The same 4096-byte writes through the same library inside one download; only the data phase
// is timed. nullopt when the link failed.
std::optional<double> RawLinkSeconds(std::uint32_t size) {
  corvane::TFlashSrcUiForm form;
  std::string path;
  if (form.FindAdbInterface(0, path) != 0) return std::nullopt;
  const std::u16string wide(path.begin(), path.end());
  usb::AdbHandle iface = usb::AdbCreateInterfaceByName(wide.c_str());
  usb::AdbHandle in = usb::AdbOpenDefaultBulkReadEndpoint(iface, 0, 0);
  usb::AdbHandle out = usb::AdbOpenDefaultBulkWriteEndpoint(iface, 0, 0);
  std::optional<double> seconds;
  if (in != nullptr && out != nullptr) {
    char command[32];
    std::snprintf(command, sizeof command, "download:%08x", size);
    std::array<char, 64> reply{};
    std::uint32_t count = 0;
    std::vector<char> block(kBlock, 'r');
    bool ok = usb::AdbWriteEndpointSync(out, command, 17, &count, 500) &&
              usb::AdbReadEndpointSync(in, reply.data(), reply.size(), &count, 512);
    const auto start = Steady::now();
    for (std::uint32_t sent = 0; ok && sent < size; sent += kBlock) {
      const std::uint32_t n = std::min(kBlock, size - sent);
      ok = usb::AdbWriteEndpointSync(out, block.data(), n, &count, 120000) && count == n;
    }
    const auto end = Steady::now();
    ok = ok && usb::AdbReadEndpointSync(in, reply.data(), reply.size(), &count, 300000) &&
         std::string(reply.data(), 4) == "OKAY";
    if (ok) seconds = std::chrono::duration<double>(end - start).count();
  }
  for (auto* handle : {out, in, iface}) {
    if (handle != nullptr) usb::AdbCloseHandle(handle);
  }
  return seconds;
}

struct ExchangeTimes {
  double data_seconds = 0;   // "ImageBulkWrite." to "ImageBulkWrite successfully"
  double whole_seconds = 0;  // the whole exchange: connection, reply waits, flash, reboot
  std::string error;
};

ExchangeTimes FastbootSeconds(const fs::path& image, std::uint32_t size) {
  corvane::TFlashSrcUiForm form;
  corvane::TCommsThread worker(&form, nullptr);
  ExchangeTimes times;
  Steady::time_point data_start;
  worker.OnStatusText = [&](void*, corvane::CommStatus, std::string& text, int,
                            corvane::MESSAGE_TYPE) {
    if (text == "ImageBulkWrite.") data_start = Steady::now();
    if (text == "ImageBulkWrite successfully") {
      times.data_seconds = std::chrono::duration<double>(Steady::now() - data_start).count();
    }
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

}  // namespace

int main(int argc, char** argv) {
  const std::uint64_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 256;
  if (mib == 0 || mib > 256) {
    std::fprintf(stderr, "image size: 1 to 256 MiB\n");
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

  int status = 0;
  auto measure = [&](std::uint32_t bytes, const fs::path& image) -> std::optional<ExchangeTimes> {
    std::optional<double> raw;
    {
      Simulator sim(dir / "root");
      if (!sim.Ready()) return std::nullopt;
      raw = RawLinkSeconds(bytes);
    }
    ExchangeTimes fastboot;
    {
      Simulator sim(dir / "root");
      if (!sim.Ready()) return std::nullopt;
      fastboot = FastbootSeconds(image, bytes);
    }
    if (!raw || !fastboot.error.empty()) {
      std::printf("failed: %s\n", fastboot.error.c_str());
      status = 1;
      return std::nullopt;
    }
    const double raw_rate = MiBPerSecond(bytes, *raw);
    const double fastboot_rate = MiBPerSecond(bytes, fastboot.data_seconds);
    std::printf(
        "%4u MiB  raw link %8.1f MiB/s  fastboot %8.1f MiB/s (%5.1f%% of raw)  "
        "whole exchange %.2f s  peak RSS %ld KiB\n",
        bytes >> 20, raw_rate, fastboot_rate, 100.0 * fastboot_rate / raw_rate,
        fastboot.whole_seconds, PeakRssKiB());
    return fastboot;
  };
  const bool ok = measure(small, dir / "small.img") && measure(size, dir / "image.img");

  platform::SetClock(nullptr);
  std::error_code ec;
  fs::remove_all(dir, ec);
  if (!ok && status == 0) {
    std::printf("failed: the simulator did not come up\n");
    return 1;
  }
  return status;
}
