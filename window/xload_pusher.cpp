#include "window/xload_pusher.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <memory>
#include <new>

#include "platform/stop_sleep.h"
#include "platform/usb_bulk.h"
#include "platform/wow64.h"

namespace corvane {

namespace {

constexpr std::int64_t kCycleMs = 1000;
constexpr const char* kPipeName = "PIPE01";
// The pipe's writes have no time-out of their own; a stop ends one that waits.
constexpr std::uint32_t kNoTimeout = std::numeric_limits<std::uint32_t>::max();

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

}  // namespace

void SetDownloadSupport(platform::SettingsStore& store, bool on,
                        const std::function<void(const std::string&)>& log) {
  // The machine-wide key must be reached in the 64-bit view from a 32-bit process.
  struct Redirection {
    bool wow64 = platform::IsWow64();
    void* old = nullptr;
    Redirection() {
      if (wow64) platform::CallWow64DisableWow64FsRedirection(&old);
    }
    ~Redirection() {
      if (wow64) platform::CallWow64RevertWow64FsRedirection(old);
    }
  } redirection;
  const bool existed = !store.ValuesOf(kDownloadSupportKey).empty();
  if (store.SetText(kDownloadSupportKey, kDownloadSupportValue, on ? "OK" : "NOK")) return;
  // In the store a key comes into being with its first value, so a first write that fails is the
  // key that could not be created.
  log(existed ? "Failed to modify reg information."
              : "Failed to create key. Do you run it in administrator's right?");
}

std::array<std::uint8_t, 4> PushLengthField(std::uint32_t count) {
  return {static_cast<std::uint8_t>(count), static_cast<std::uint8_t>(count >> 8),
          static_cast<std::uint8_t>(count >> 16), static_cast<std::uint8_t>(count >> 24)};
}

XloadPusher::XloadPusher(Log log, OpenPipe open_pipe)
    : log_(std::move(log)), open_pipe_(std::move(open_pipe)) {
  if (!open_pipe_) {
    open_pipe_ = [](platform::bootrom::DevicePathBuffer& out, const Log& log) {
      return platform::bootrom::OpenUsbPipe(kPipeName, out, log);
    };
  }
}

XloadPusher::~XloadPusher() {
  Stop();
}

void XloadPusher::Start(const std::string& folder,
                        const std::function<void(bool)>& set_download_support) {
  const std::string path = folder + "/xload.bin";
  // A path that does not fit is refused whole: a cut one could name another file.
  if (path.size() >= XloadFilePath.size()) return;
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) return;
  set_download_support(false);
  Stop();
  std::memcpy(XloadFilePath.data(), path.c_str(), path.size() + 1);
  bXloadRunning = 1;
  set_download_support(true);
  hXloadThread = std::thread([this] { ThreadFastbootFunc(); });
}

void XloadPusher::Stop() {
  bXloadRunning = 0;
  if (hXloadThread.joinable()) hXloadThread.join();
}

int XloadPusher::ThreadFastbootFunc() {
  log_("ThreadFastbootFunc start");
  std::unique_ptr<std::uint8_t[]> buffer(new (std::nothrow) std::uint8_t[kMaxLoaderBytes]);
  if (!buffer) {
    log_("Failed to allocate memory.");
    return 0;
  }
  const std::string path(XloadFilePath.data());
  // Read once; the file stays open while the thread runs, as the loader it pushes.
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
  if (!file) {
    log_("Failed to read file " + path + " , please check whether it's in the exe dir.");
    return 0;
  }
  const std::size_t count = std::fread(buffer.get(), 1, kMaxLoaderBytes, file.get());
  const std::span<const std::uint8_t> loader(buffer.get(), count);
  while (bXloadRunning != 0) PushCycle(loader);
  return 0;
}

void XloadPusher::PushCycle(std::span<const std::uint8_t> loader) {
  const auto running = [this] { return bXloadRunning.load() != 0; };
  platform::usb::TransferStopScope stop_scope([this] { return bXloadRunning.load() == 0; });
  platform::bootrom::UsbHandle pipe = open_pipe_(UsbDevicePath, log_);
  if (!pipe) {
    log_("Failed to find device. try again");
    platform::SleepWhile(kCycleMs, running);
    return;
  }
  if (!running()) {
    log_("_endthread();");
    return;
  }
  const auto length = PushLengthField(static_cast<std::uint32_t>(loader.size()));
  std::size_t written = 0;
  if (!pipe->Write(length, written, kNoTimeout)) {
    log_("Failed to write file's size to board, try to continue....");
    return;
  }
  log_("size " + std::to_string(loader.size()) + " nBytesWrite " + std::to_string(written));
  if (!pipe->Write(loader, written, kNoTimeout)) {
    log_("Failed to write file to board, try to continue....");
    return;
  }
  log_("Successfully make download....");
  pipe.reset();
  platform::SleepWhile(kCycleMs, running);
}

}  // namespace corvane
