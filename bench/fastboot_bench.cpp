// Throughput of the fastboot exchange writing an image to the simulator's bootloader over the
// socket link, beside the raw throughput of the same link (the same 4096-byte writes inside one
// download, no file and no per-image protocol) in the same run, and the program's peak memory
// after images of two sizes: files are streamed, so the peak must not grow with the image.
//
//   fastboot_bench [MiB]        image size, 256 by default (the bootloader takes at most 256)
//
// The simulator runs as its own process (corvane-modemsim), so its download buffer is not counted
// in this program's memory.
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

bool AdbInterfaceReady() {
  corvane::TFlashSrcUiForm form;
  std::string path;
  return form.FindAdbInterface(0, path) == 0;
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
      bench::Simulator sim(dir / "root", "bootloader", AdbInterfaceReady);
      if (!sim.Ready()) return std::nullopt;
      raw = RawLinkSeconds(bytes);
    }
    ExchangeTimes fastboot;
    {
      bench::Simulator sim(dir / "root", "bootloader", AdbInterfaceReady);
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
