// Android USB interfaces in the device tree (sysfs under the device root) and their interface
// paths, which keep the Windows form:
//   \\?\usb#vid_<vid>&pid_<pid>[&mi_<nn>]#<busid>#{f72fe0d4-cbcb-407d-8814-9ed673d0dd6b}
// "&mi_<nn>" appears only for an interface of a composite device (more than one interface).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/usb_endpoints.h"

namespace platform::usb {

inline constexpr std::string_view kAndroidUsbClassGuid = "{f72fe0d4-cbcb-407d-8814-9ed673d0dd6b}";

struct InterfacePath {
  std::uint16_t vid = 0;
  std::uint16_t pid = 0;
  std::optional<std::uint8_t> interface_number;  // present for an interface of a composite device
  std::string busid;                             // "1-1", "2-1.4"
};

// `class_guid` is the interface class in lower case with its braces.
std::string FormatInterfacePath(const InterfacePath& path,
                                std::string_view class_guid = kAndroidUsbClassGuid);
// Accepts the form FormatInterfacePath writes for that class (hex digits in either case); nullopt
// for anything else, including a bus id that is not made of digits, '-' and '.'.
std::optional<InterfacePath> ParseInterfacePath(std::string_view text,
                                                std::string_view class_guid = kAndroidUsbClassGuid);

// Where an interface's device is found in the device tree.
struct DeviceLocation {
  std::filesystem::path device_dir;     // sys/bus/usb/devices/<busid>
  std::filesystem::path interface_dir;  // sys/bus/usb/devices/<busid>:1.<n>
  std::filesystem::path node;           // dev/bus/usb/<bus>/<dev>
  int busnum = 0;
  int devnum = 0;
  std::uint8_t interface_number = 0;
  std::uint8_t interface_class = 0, interface_subclass = 0, interface_protocol = 0;
};

// Finds the device and interface a path names; nullopt (last error ENODEV) when the device is not
// present or its ids differ from the path's.
std::optional<DeviceLocation> LocateInterface(const InterfacePath& path);

// The device node ("dev/bus/usb/<bus>/<dev>" below the root) of the USB device on the port
// `busid` ("1-1"); nullopt when no device is there.
std::optional<std::filesystem::path> DeviceNodeOf(const std::string& busid);

// The endpoints the device tree lists for the interface (ep_<address>/bEndpointAddress,
// bmAttributes, wMaxPacketSize), in address order; entries that cannot be read are left out.
std::vector<EndpointDescriptor> InterfaceEndpoints(const DeviceLocation& location);

// Paths of every present interface of the Android USB class (vendor class 0xff, subclass 0x42,
// protocol 0x01 for adb or 0x03 for fastboot), sorted.
std::vector<std::string> EnumerateAndroidInterfaces();
// Paths of every present vendor-class interface (0xff), sorted, named as interfaces of the class
// `class_guid`: a driver class that binds vendor interfaces, such as the boot-ROM loader pipe's.
std::vector<std::string> EnumerateVendorInterfaces(std::string_view class_guid);

}  // namespace platform::usb
