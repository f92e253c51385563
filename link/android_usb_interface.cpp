/*
 * Finds the Android USB interface to talk to and ties it to a USB bus path. FindAdbInterface
 * filters and orders the interfaces present, WaitingBootloaderBusPath uses it to name the bus of a
 * single waiting bootloader, and UsbBusPathOfPort gives the bus path of a serial port, the form in
 * which FindAdbInterface takes its filter.
 */
#include <algorithm>
#include <string>
#include <vector>

#include "core/flash_src_ui_form.h"
#include "platform/device_tree.h"
#include "platform/last_error.h"
#include "platform/usb_devices.h"

namespace corvane {

namespace {

// Error codes of the finder, numbered as the platform's device-setup calls number them.
constexpr int kErrorInsufficientBuffer = 122;
constexpr int kErrorMoreData = 234;
constexpr int kErrorNoMoreItems = 259;
constexpr std::size_t kMaxPathChars = 255;

// Leaves the code as the last error as well as returning it, so a caller can read either.
int Fail(int code) {
  platform::SetLastError(code);
  return code;
}

bool IsCompositeInterface(const std::string& path) {
  return path.find("MI_0") != std::string::npos || path.find("mi_0") != std::string::npos;
}

}  // namespace

// Returns 0 for a standalone interface, 255 for one of a composite device, otherwise an error code
// with `path` left unchanged. With a bus path given, interfaces on other buses and paths that
// cannot be parsed are dropped first.
int TFlashSrcUiForm::FindAdbInterface(int index, std::string& path, const std::string& busPath) {
  std::vector<std::string> present = platform::usb::EnumerateAndroidInterfaces();
  if (!busPath.empty()) {
    std::erase_if(present, [&](const std::string& p) {
      const auto parsed = platform::usb::ParseInterfacePath(p);
      return !parsed || parsed->busid != busPath;
    });
  }
  // A phone's adb interface beside the device is part of a composite device and never the
  // bootloader: it neither comes first nor makes the choice ambiguous.
  std::stable_partition(present.begin(), present.end(),
                        [](const std::string& p) { return !IsCompositeInterface(p); });
  const auto lone = std::count_if(present.begin(), present.end(),
                                  [](const std::string& p) { return !IsCompositeInterface(p); });
  // Two standalone interfaces are refused whatever the index, so no device is picked by chance.
  if (lone > 1) return Fail(kErrorMoreData);
  if (index < 0 || static_cast<std::size_t>(index) >= present.size()) {
    return Fail(kErrorNoMoreItems);
  }
  const std::string& found = present[static_cast<std::size_t>(index)];
  if (found.size() > kMaxPathChars) return Fail(kErrorInsufficientBuffer);
  path = found;
  return IsCompositeInterface(found) ? 255 : 0;
}

// Empty when the ports cannot be listed, the number is not positive or no port has it.
std::string TFlashSrcUiForm::UsbBusPathOfPort(int comNumber) const {
  const auto ports = platform::DeviceTree().SerialPorts();
  if (!ports || comNumber <= 0) return {};
  for (const auto& port : *ports) {
    if (port.comNumber == comNumber) return port.busid;
  }
  return {};
}

// Standalone interfaces sort first, so index 0 is enough; a composite one answers 255 and counts
// as none waiting.
std::string TFlashSrcUiForm::WaitingBootloaderBusPath() {
  std::string path;
  if (FindAdbInterface(0, path) != 0) return {};
  const auto parsed = platform::usb::ParseInterfacePath(path);
  return parsed ? parsed->busid : std::string();
}

}  // namespace corvane
