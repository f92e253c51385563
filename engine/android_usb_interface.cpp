/*
 * Finds the single Android USB interface that is present and hands its path to the caller. A
 * result of 0 or 255 means success, while 122, 234 and 259 are failures that are also stored as
 * the platform's last error.
 */
#include <string>
#include <vector>

#include "engine/flash_src_ui_form.h"
#include "platform/last_error.h"
#include "platform/usb_devices.h"

namespace corvane {

namespace {

// Error codes of the finder, numbered as the platform's device-setup calls number them.
constexpr int kErrorInsufficientBuffer = 122;
constexpr int kErrorMoreData = 234;
constexpr int kErrorNoMoreItems = 259;
constexpr std::size_t kMaxPathChars = 255;

int Fail(int code) {
  platform::SetLastError(code);
  return code;
}

}  // namespace

int TFlashSrcUiForm::FindAdbInterface(int index, std::string& path) {
  const std::vector<std::string> present = platform::usb::EnumerateAndroidInterfaces();
  // Two or more interfaces fail whatever the index, so past this line only index 0 can succeed.
  if (present.size() > 1) return Fail(kErrorMoreData);
  if (index < 0 || static_cast<std::size_t>(index) >= present.size()) {
    return Fail(kErrorNoMoreItems);
  }
  const std::string& found = present[static_cast<std::size_t>(index)];
  if (found.size() > kMaxPathChars) return Fail(kErrorInsufficientBuffer);
  // Reached only on success; a failed call leaves the caller's path as it was.
  path = found;
  const bool composite =
      found.find("MI_0") != std::string::npos || found.find("mi_0") != std::string::npos;
  return composite ? 255 : 0;
}

}  // namespace corvane
