// The boot-ROM device's loader pipe: the device of a processor in its boot-ROM mode shows the USB
// identity VID_0451&PID_D00E and takes its first-stage loader through one bulk OUT pipe. Device
// paths keep the Windows form of an interface of the loader driver's class:
//   \\?\usb#vid_<vid>&pid_<pid>[&mi_<nn>]#<busid>#{00873fdf-61a8-11d1-aa5e-00c04fb1728b}
// and a pipe is named by the device path, "\" and the pipe's name ("PIPE01", the bulk OUT pipe).
// Every interface of the vendor class counts as an interface of that driver class; only the
// identity in the path tells the boot-ROM device from the others.
#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/usb_bulk_link.h"

namespace platform::bootrom {

inline constexpr std::string_view kLoaderClassGuid = "{00873fdf-61a8-11d1-aa5e-00c04fb1728b}";
inline constexpr std::string_view kBootRomIdentity = "VID_0451&PID_D00E";
// Interfaces of the class looked at per search; later ones are never opened.
inline constexpr std::size_t kMaxInterfaces = 4;

// The process-wide buffer that receives a device path and then a pipe path.
using DevicePathBuffer = std::array<char, 256>;
// An open device or pipe; null stands for the invalid handle.
using UsbHandle = std::unique_ptr<usb::BulkLink>;
// Where the trace lines go.
using TraceLog = std::function<void(const std::string&)>;

// The present interfaces of a class at the moment it was taken (the device information set).
struct DeviceInfoSet {
  std::vector<std::string> interfaces;
};
// nullopt when the class is not one whose interfaces this layer can list.
std::optional<DeviceInfoSet> GetClassDevices(std::string_view class_guid);

// Opens a device path, or a pipe path ending in "\PIPE01"; null with the last error set.
UsbHandle OpenDevicePath(std::string_view path);

// Upper-cases a zero-terminated text in place (ASCII letters).
void UpperCaseInPlace(char* text);

// Copies interface `index` of the set into `out` and opens it when its path names the boot-ROM
// device. A path that does not fit `out` is refused (nothing copied, nothing opened).
UsbHandle OpenMatchingInterface(const DeviceInfoSet& set, std::size_t index, DevicePathBuffer& out,
                                const TraceLog& log);
// The first boot-ROM device among the first four interfaces of the class, opened; its path is
// left in `out`.
UsbHandle OpenUsbDevice(std::string_view class_guid, DevicePathBuffer& out, const TraceLog& log);
// True when a boot-ROM device could be opened (it is closed again); its path is then in `out`.
bool GetUsbDeviceFileName(std::string_view class_guid, DevicePathBuffer& out, const TraceLog& log);
// The pipe `pipe_name` of the first boot-ROM device, opened; `out` ends up holding the pipe path.
UsbHandle OpenUsbPipe(std::string_view pipe_name, DevicePathBuffer& out, const TraceLog& log);

}  // namespace platform::bootrom
