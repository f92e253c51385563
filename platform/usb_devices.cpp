/*
 * Translates between USB interfaces listed in a sysfs-style tree under DeviceRoot() and
 * Windows-style device path strings. Enumeration walks the tree, keeps the interfaces that pass a
 * class test and formats their ids and bus id into paths. In the other direction
 * ParseInterfacePath splits such a string, LocateInterface finds the interface in the tree again,
 * and InterfaceEndpoints reads the endpoints from the folder it found. Nothing is cached, so a
 * device that leaves between two steps shows up as a missing result. Of these functions only
 * LocateInterface sets the last error itself; the others just return nullopt or a shorter list.
 */
#include "platform/usb_devices.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "platform/device_tree.h"
#include "platform/last_error.h"

namespace platform::usb {

namespace fs = std::filesystem;

namespace {

// Must stay in lower case, because ParseInterfacePath lowers its input before comparing.
constexpr std::string_view kPrefix = "\\\\?\\usb#vid_";

// First line of a sysfs attribute without surrounding blanks; nullopt when it cannot be read.
std::optional<std::string> ReadAttribute(const fs::path& file) {
  std::ifstream in(file);
  std::string line;
  if (!in || !std::getline(in, line)) return std::nullopt;
  const auto first = line.find_first_not_of(" \t\r");
  const auto last = line.find_last_not_of(" \t\r");
  // A blank line gives an empty string, not nullopt; ParseNumber then refuses it.
  if (first == std::string::npos) return std::string();
  return line.substr(first, last - first + 1);
}

// The whole text must be one number that fits T. In base 16, "ff" fits a uint8_t, while "100" is
// out of range, and "0x1f" fails because from_chars takes no prefix and stops at the x.
template <typename T>
std::optional<T> ParseNumber(std::string_view text, int base) {
  T value{};
  if (text.empty()) return std::nullopt;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

template <typename T>
std::optional<T> ReadNumber(const fs::path& file, int base) {
  const auto text = ReadAttribute(file);
  if (!text) return std::nullopt;
  return ParseNumber<T>(*text, base);
}

bool IsHexDigits(std::string_view text, std::size_t count) {
  return text.size() == count && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
         });
}

// Accepts ids such as "1-4.2". With a digit in front and no slash possible, the id is always a
// single folder name below DevicesDir(), never "..".
bool IsBusId(std::string_view text) {
  return !text.empty() && text.front() >= '0' && text.front() <= '9' &&
         std::all_of(text.begin(), text.end(),
                     [](char c) { return (c >= '0' && c <= '9') || c == '-' || c == '.'; });
}

struct InterfaceAttributes {
  std::uint8_t number = 0, cls = 0, subclass = 0, protocol = 0;
};

// All four attributes or nothing, so a folder that vanishes halfway through is not taken for an
// interface with zeros in it. The values are hexadecimal: "0a" is 10.
std::optional<InterfaceAttributes> ReadInterface(const fs::path& dir) {
  const auto number = ReadNumber<std::uint8_t>(dir / "bInterfaceNumber", 16);
  const auto cls = ReadNumber<std::uint8_t>(dir / "bInterfaceClass", 16);
  const auto subclass = ReadNumber<std::uint8_t>(dir / "bInterfaceSubClass", 16);
  const auto protocol = ReadNumber<std::uint8_t>(dir / "bInterfaceProtocol", 16);
  if (!number || !cls || !subclass || !protocol) return std::nullopt;
  return InterfaceAttributes{*number, *cls, *subclass, *protocol};
}

// 0xff is the USB class for vendor-specific interfaces, so subclass and protocol have to match as
// well; either of the two protocols will do.
bool IsAndroidInterface(const InterfaceAttributes& a) {
  return a.cls == 0xff && a.subclass == 0x42 && (a.protocol == 0x01 || a.protocol == 0x03);
}

fs::path DevicesDir() {
  return fs::path(DeviceRoot()) / "sys/bus/usb/devices";
}

// Interface folders ("<busid>:<config>.<n>") of one device, sorted.
std::vector<fs::path> InterfaceDirsOf(const std::string& busid) {
  std::vector<fs::path> dirs;
  std::error_code ec;
  // The error_code forms do not throw: a missing directory gives an empty list, and an error on
  // the way keeps what was found so far.
  for (fs::directory_iterator it(DevicesDir(), ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    // The colon must follow the bus id directly. For "1-4" this takes "1-4:1.0" but neither
    // "1-4.2:1.0", a device behind a hub, nor "1-41:1.0".
    if (name.size() > busid.size() && name.compare(0, busid.size(), busid) == 0 &&
        name[busid.size()] == ':') {
      dirs.push_back(it->path());
    }
  }
  // Directory order is unspecified; sorting makes LocateInterface pick the same interface each
  // time.
  std::sort(dirs.begin(), dirs.end());
  return dirs;
}

}  // namespace

// Ids are padded with zeros to the fixed widths that ParseInterfacePath expects. Vendor 0x1234,
// product 0x5678, interface 1 on bus id 1-4 give the ids part "1234&pid_5678&mi_01", followed by
// "#1-4#" and the class GUID.
std::string FormatInterfacePath(const InterfacePath& path, std::string_view class_guid) {
  char ids[64];
  if (path.interface_number) {
    std::snprintf(ids, sizeof ids, "%04x&pid_%04x&mi_%02x", path.vid, path.pid,
                  *path.interface_number);
  } else {
    std::snprintf(ids, sizeof ids, "%04x&pid_%04x", path.vid, path.pid);
  }
  return std::string(kPrefix) + ids + "#" + path.busid + "#" + std::string(class_guid);
}

// The class GUID is compared with lowered text, so it has to be passed in lower case.
std::optional<InterfacePath> ParseInterfacePath(std::string_view original,
                                                std::string_view class_guid) {
  // Device paths are case-insensitive; bus ids have no letters.
  std::string lower(original);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  std::string_view text = lower;
  if (text.substr(0, kPrefix.size()) != kPrefix) return std::nullopt;
  text.remove_prefix(kPrefix.size());
  InterfacePath out;
  // vid_XXXX&pid_XXXX[&mi_XX]
  const auto hash = text.find('#');
  if (hash == std::string_view::npos) return std::nullopt;
  std::string_view ids = text.substr(0, hash);
  text.remove_prefix(hash + 1);
  // 13 is four digits, the five characters of "&pid_" and four digits. The size is tested first
  // because substr throws when its start lies beyond the end.
  if (ids.size() < 13 || !IsHexDigits(ids.substr(0, 4), 4) || ids.substr(4, 5) != "&pid_" ||
      !IsHexDigits(ids.substr(9, 4), 4)) {
    return std::nullopt;
  }
  // The digits were checked above and four of them always fit 16 bits, so the result can be
  // dereferenced without a test.
  out.vid = *ParseNumber<std::uint16_t>(ids.substr(0, 4), 16);
  out.pid = *ParseNumber<std::uint16_t>(ids.substr(9, 4), 16);
  ids.remove_prefix(13);
  if (!ids.empty()) {
    // What is left must be exactly the six characters of an interface part: "&mi_01" gives 1, and
    // anything longer or shorter refuses the whole path.
    if (ids.size() != 6 || ids.substr(0, 4) != "&mi_" || !IsHexDigits(ids.substr(4), 2)) {
      return std::nullopt;
    }
    out.interface_number = *ParseNumber<std::uint8_t>(ids.substr(4), 16);
  }
  const auto guid = text.find('#');
  if (guid == std::string_view::npos) return std::nullopt;
  out.busid = std::string(text.substr(0, guid));
  // Everything after the second '#' must equal the GUID, so trailing text makes the path invalid.
  if (!IsBusId(out.busid) || text.substr(guid + 1) != class_guid) return std::nullopt;
  return out;
}

namespace {
// Three digits each, as the kernel names its nodes: bus 1, device 12 is "001/012". The node is not
// checked for existence.
fs::path NodePath(int busnum, int devnum) {
  char node[32];
  std::snprintf(node, sizeof node, "%03d/%03d", busnum, devnum);
  return fs::path(DeviceRoot()) / "dev/bus/usb" / node;
}
}  // namespace

std::optional<DeviceLocation> LocateInterface(const InterfacePath& path) {
  DeviceLocation loc;
  loc.device_dir = DevicesDir() / path.busid;
  const auto vid = ReadNumber<std::uint16_t>(loc.device_dir / "idVendor", 16);
  const auto pid = ReadNumber<std::uint16_t>(loc.device_dir / "idProduct", 16);
  const auto busnum = ReadNumber<int>(loc.device_dir / "busnum", 10);
  const auto devnum = ReadNumber<int>(loc.device_dir / "devnum", 10);
  // A bus id names a port, not a device. Comparing the ids keeps a path from leading to a
  // different device that has since been plugged in there.
  if (!vid || !pid || !busnum || !devnum || *vid != path.vid || *pid != path.pid) {
    SetLastError(ENODEV);
    return std::nullopt;
  }
  loc.busnum = *busnum;
  loc.devnum = *devnum;
  for (const auto& dir : InterfaceDirsOf(path.busid)) {
    const auto attrs = ReadInterface(dir);
    if (!attrs) continue;
    // With a number in the path only the number counts. Without one, the first interface in folder
    // order that passes IsAndroidInterface is taken.
    const bool wanted = path.interface_number ? attrs->number == *path.interface_number
                                              : IsAndroidInterface(*attrs);
    if (!wanted) continue;
    loc.interface_dir = dir;
    loc.interface_number = attrs->number;
    loc.interface_class = attrs->cls;
    loc.interface_subclass = attrs->subclass;
    loc.interface_protocol = attrs->protocol;
    loc.node = NodePath(loc.busnum, loc.devnum);
    return loc;
  }
  SetLastError(ENODEV);
  return std::nullopt;
}

std::optional<fs::path> DeviceNodeOf(const std::string& busid) {
  if (!IsBusId(busid)) return std::nullopt;
  const fs::path dir = DevicesDir() / busid;
  const auto busnum = ReadNumber<int>(dir / "busnum", 10);
  const auto devnum = ReadNumber<int>(dir / "devnum", 10);
  if (!busnum || !devnum) return std::nullopt;
  return NodePath(*busnum, *devnum);
}

namespace {

std::vector<std::string> EnumerateInterfaces(bool (*member)(const InterfaceAttributes&),
                                             std::string_view class_guid) {
  std::vector<std::string> paths;
  std::error_code ec;
  for (fs::directory_iterator it(DevicesDir(), ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    const auto colon = name.find(':');
    // Device folders have no colon in their names; only interface folders go on.
    if (colon == std::string::npos) continue;
    const auto attrs = ReadInterface(it->path());
    if (!attrs || !member(*attrs)) continue;
    InterfacePath path;
    path.busid = name.substr(0, colon);
    // The same test that ParseInterfacePath applies, so a listed path does not fail there because
    // of its bus id.
    if (!IsBusId(path.busid)) continue;
    const fs::path device = DevicesDir() / path.busid;
    const auto vid = ReadNumber<std::uint16_t>(device / "idVendor", 16);
    const auto pid = ReadNumber<std::uint16_t>(device / "idProduct", 16);
    // The kernel pads this number with a blank, which ReadAttribute strips before it is parsed.
    const auto count = ReadNumber<int>(device / "bNumInterfaces", 10);
    if (!vid || !pid || !count) continue;
    path.vid = *vid;
    path.pid = *pid;
    // The number is written only for devices with several interfaces, so the path of a
    // single-interface device has no "&mi_" part.
    if (*count > 1) path.interface_number = attrs->number;
    paths.push_back(FormatInterfacePath(path, class_guid));
  }
  std::sort(paths.begin(), paths.end());
  return paths;
}

// Wider than IsAndroidInterface: each interface that passes that test passes this one too.
bool IsVendorInterface(const InterfaceAttributes& a) {
  return a.cls == 0xff;
}

}  // namespace

std::vector<EndpointDescriptor> InterfaceEndpoints(const DeviceLocation& location) {
  std::vector<EndpointDescriptor> out;
  std::error_code ec;
  for (fs::directory_iterator it(location.interface_dir, ec), end; !ec && it != end;
       it.increment(ec)) {
    if (!it->path().filename().string().starts_with("ep_")) continue;
    const auto address = ReadNumber<std::uint8_t>(it->path() / "bEndpointAddress", 16);
    const auto attributes = ReadNumber<std::uint8_t>(it->path() / "bmAttributes", 16);
    // Hexadecimal like the other two: "0200" is 512 bytes.
    const auto size = ReadNumber<std::uint16_t>(it->path() / "wMaxPacketSize", 16);
    // An endpoint with an unreadable attribute is left out, and the rest are still returned.
    if (address && attributes && size) out.push_back({*address, *attributes, *size});
  }
  // The top bit of an address marks the IN direction, so OUT endpoints come first: 0x02 sorts
  // before 0x81.
  std::sort(out.begin(), out.end(), [](const EndpointDescriptor& a, const EndpointDescriptor& b) {
    return a.bEndpointAddress < b.bEndpointAddress;
  });
  return out;
}

std::vector<std::string> EnumerateAndroidInterfaces() {
  return EnumerateInterfaces(IsAndroidInterface, kAndroidUsbClassGuid);
}

std::vector<std::string> EnumerateVendorInterfaces(std::string_view class_guid) {
  return EnumerateInterfaces(IsVendorInterface, class_guid);
}

}  // namespace platform::usb
