// The boot-ROM loader pusher: a thread that looks for a device in its processor's boot-ROM mode
// once a second and writes the first-stage loader "xload.bin" into its bulk pipe, beside the
// update and independent of it, until it is asked to end.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "platform/boot_rom_usb.h"
#include "platform/settings_store.h"

namespace corvane {

// The machine-wide value that tells other programs that the loader push is on.
inline constexpr const char* kDownloadSupportKey = "SOFTWARE\\rovoraverode";
inline constexpr const char* kDownloadSupportValue = "DownloadSupport";
inline constexpr std::size_t kMaxLoaderBytes = 65535;

// Writes DownloadSupport ("OK" or "NOK"); failures go to `log` only.
void SetDownloadSupport(platform::SettingsStore& store, bool on,
                        const std::function<void(const std::string&)>& log);

// The push record's head: the loader byte count, 32-bit little-endian.
std::array<std::uint8_t, 4> PushLengthField(std::uint32_t count);

class XloadPusher {
 public:
  using Log = std::function<void(const std::string&)>;
  using OpenPipe =
      std::function<platform::bootrom::UsbHandle(platform::bootrom::DevicePathBuffer&, const Log&)>;

  // `open_pipe` defaults to the boot-ROM device's "PIPE01".
  explicit XloadPusher(Log log, OpenPipe open_pipe = {});
  // Ends the thread (Stop).
  ~XloadPusher();
  XloadPusher(const XloadPusher&) = delete;
  XloadPusher& operator=(const XloadPusher&) = delete;

  // Start for the image folder `folder`: nothing happens when its "xload.bin" does not exist or
  // its path does not fit the 260-character buffer. Otherwise the registry value goes to "NOK",
  // a running pusher is ended and waited for, the value goes to "OK" and a new pusher starts.
  void Start(const std::string& folder, const std::function<void(bool)>& set_download_support);
  // Asks the thread to end and waits for it; a pause or a waiting write ends at once.
  void Stop();
  bool Running() const { return bXloadRunning.load() != 0; }

  // The thread's routine; returns 0.
  int ThreadFastbootFunc();

 private:
  // One cycle: a push of `loader` to a device found now, or the pause when none is there.
  void PushCycle(std::span<const std::uint8_t> loader);

  Log log_;
  OpenPipe open_pipe_;
  std::array<char, 260> XloadFilePath{};
  platform::bootrom::DevicePathBuffer UsbDevicePath{};
  std::atomic<std::uint8_t> bXloadRunning{0};
  std::thread hXloadThread;
};

}  // namespace corvane
