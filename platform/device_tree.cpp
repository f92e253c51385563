/*
 * Turns the sysfs tree below a root folder into serial ports with Windows-style names and ids.
 * SerialPorts scans the tty class, lets ReadPort accept or reject each entry, sorts the accepted
 * ones and only then numbers them through ComNumberFor, which keeps the numbers in the settings
 * store. SerialDeviceMap and DevicePathOf run that whole scan afresh on each call, so even a
 * lookup can add numbers to the store. UsbDevices reads the USB bus folder directly and gives no
 * numbers.
 */
#include "platform/device_tree.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <tuple>

namespace platform {

namespace {

namespace fs = std::filesystem;

std::string TrimSpace(std::string s) {
  const auto blank = [](unsigned char c) { return std::isspace(c) != 0; };
  while (!s.empty() && blank(static_cast<unsigned char>(s.back()))) s.pop_back();
  std::size_t i = 0;
  while (i < s.size() && blank(static_cast<unsigned char>(s[i]))) ++i;
  return s.substr(i);
}

// One sysfs attribute, without its line end; nullopt when the file is missing.
std::optional<std::string> ReadSysfsValue(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return TrimSpace(std::move(text));
}

std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

bool IsHex4(const std::string& s) {
  return s.size() == 4 &&
         std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isxdigit(c) != 0; });
}

// "1-1.10" sorts after "1-1.9": numbers inside a bus id compare by value.
bool NaturalLess(const std::string& a, const std::string& b) {
  std::size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    if (std::isdigit(static_cast<unsigned char>(a[i])) &&
        std::isdigit(static_cast<unsigned char>(b[j]))) {
      std::size_t ie = i, je = j;
      while (ie < a.size() && std::isdigit(static_cast<unsigned char>(a[ie]))) ++ie;
      while (je < b.size() && std::isdigit(static_cast<unsigned char>(b[je]))) ++je;
      const std::string na = a.substr(i, ie - i), nb = b.substr(j, je - j);
      // Without leading zeros the longer run of digits is the larger number, and runs of equal
      // length compare correctly as text, so no conversion can overflow. For "1-1.9" and "1-1.10"
      // the last runs are "9" and "10": 1 digit against 2, so the first sorts before the second.
      if (na.size() != nb.size()) return na.size() < nb.size();
      if (na != nb) return na < nb;
      i = ie;
      j = je;
    } else {
      if (a[i] != b[j]) return a[i] < b[j];
      ++i;
      ++j;
    }
  }
  // One string is used up here and the one with less left comes first: "1-1" has 0 characters left
  // against 2 for "1-1.2".
  return a.size() - i < b.size() - j;
}

// The comparison is purely textual, so both paths must already be canonical. "/r/sys/x" relative
// to "/r" is "sys/x" and counts as under it; relative to "/q" it is "../r/sys/x" and does not.
bool IsUnder(const fs::path& path, const fs::path& root) {
  const auto rel = path.lexically_relative(root);
  return !rel.empty() && *rel.begin() != "..";
}

// The ports of one enumeration, before COM numbers are given.
struct RawPort {
  SerialPortInfo info;
  std::string identity;  // the key of its COM number
};

}  // namespace

std::string DeviceRoot() {
  const char* env = std::getenv("CORVANE_DEVICE_ROOT");
  std::string root = (env != nullptr && *env != '\0') ? env : "/";
  if (root.back() != '/') root += '/';
  return root;
}

DeviceTree::DeviceTree(std::string root, SettingsStore* store)
    : root_(std::move(root)), store_(store != nullptr ? store : &SettingsStore::User()) {
  // The empty case must be handled first, because back() needs at least one character.
  if (root_.empty()) root_ = "/";
  if (root_.back() != '/') root_ += '/';
}

// Fills in everything except comNumber and friendlyName, which SerialPorts adds once the order of
// the ports is known.
std::optional<SerialPortInfo> DeviceTree::ReadPort(const std::string& ttyName) const {
  const fs::path class_dir = fs::path(root_) / "sys/class/tty" / ttyName;
  const fs::path device_link = class_dir / "device";
  std::error_code ec;
  // Only a tty with a device behind it is a hardware port (virtual terminals and ptys have none).
  if (!fs::exists(fs::symlink_status(device_link, ec))) return std::nullopt;
  // Resolving the link gives the device's real folder, so the parent steps below climb the device
  // hierarchy and not the class folder.
  const fs::path device = fs::canonical(device_link, ec);
  if (ec) return std::nullopt;
  // The root is resolved as well, or a root reached through a link would never match the canonical
  // device path. A device that resolves outside the root is not reported.
  const fs::path canonical_root = fs::canonical(root_, ec);
  if (ec || (canonical_root != "/" && !IsUnder(device, canonical_root))) return std::nullopt;
  // The 8250 driver registers placeholder ports without hardware under its platform device.
  if (device.filename() == "serial8250") return std::nullopt;

  SerialPortInfo info;
  info.ttyName = ttyName;
  info.devicePath = (fs::path(root_) / "dev" / ttyName).string();

  // A USB serial port's device is its interface (cdc-acm) or a port device below the interface
  // (usb-serial drivers); the USB device is the interface's parent.
  fs::path iface = device;
  bool usb = false;
  // Level 0 is the device itself, levels 1 and 2 its parent and grandparent. If none of them has
  // an interface number, the port is treated as not being on USB.
  for (int level = 0; level < 3 && iface.has_parent_path(); ++level) {
    if (fs::exists(iface / "bInterfaceNumber", ec)) {
      usb = true;
      break;
    }
    iface = iface.parent_path();
  }
  if (usb) {
    const fs::path usb_device = iface.parent_path();
    const auto vid = ReadSysfsValue(usb_device / "idVendor");
    const auto pid = ReadSysfsValue(usb_device / "idProduct");
    const auto rev = ReadSysfsValue(usb_device / "bcdDevice");
    const auto number = ReadSysfsValue(iface / "bInterfaceNumber");
    // The hardware ids are built from these values, and the key of the COM number from most of
    // them, so a USB port with a missing or malformed one is left out.
    if (!vid || !pid || !rev || !number || !IsHex4(*vid) || !IsHex4(*pid) || !IsHex4(*rev)) {
      return std::nullopt;
    }
    // The attribute is hexadecimal: "0a" is interface 10.
    const int n = static_cast<int>(std::strtol(number->c_str(), nullptr, 16));
    const int interfaces =
        std::atoi(ReadSysfsValue(usb_device / "bNumInterfaces").value_or("1").c_str());
    info.busid = usb_device.filename().string();
    info.vendorId = Lower(*vid);
    info.productId = Lower(*pid);
    info.interfaceNumber = n;

    const std::string base = "USB\\VID_" + Upper(*vid) + "&PID_" + Upper(*pid);
    char mi[8];
    std::snprintf(mi, sizeof mi, "&MI_%02X", static_cast<unsigned>(n & 0xFF));
    const std::string suffix = interfaces > 1 ? std::string(mi) : std::string();
    // The MI part appears only when the device has more than one interface. Interface 2 of such a
    // device with ids 1234 and abcd and revision 0100 gives
    // "USB\VID_1234&PID_ABCD&REV_0100&MI_02", then the same id without its REV part.
    info.hardwareIds = {base + "&REV_" + Upper(*rev) + suffix, base + suffix};

    // A blank attribute counts as a missing one, so the description is never empty.
    if (auto s = ReadSysfsValue(iface / "interface"); s && !s->empty()) {
      info.description = *s;
    } else if (auto p = ReadSysfsValue(usb_device / "product"); p && !p->empty()) {
      info.description = *p;
    } else {
      info.description = "USB Serial Port";
    }
  } else {
    info.description = "Communications Port";
    const auto alias = ReadSysfsValue(device / "modalias");
    // A port without a usable modalias still gets one id, its own name in upper case: "ttyS0"
    // gives "TTYS0".
    info.hardwareIds = {alias && !alias->empty() ? *alias : Upper(ttyName)};
  }
  return info;
}

// Returns the number stored for this identity or assigns a new one, with both steps inside a
// single Update call. The callback returns true only when it has changed the values. An entry that
// is not a number is treated as absent and overwritten.
int DeviceTree::ComNumberFor(const std::string& identity) const {
  int number = 0;
  store_->Update(kComNumberKey, [&](SettingsStore::Values& values) {
    if (const auto it = values.find(identity);
        it != values.end() && it->second.type == SettingsValue::Type::Number) {
      number = static_cast<int>(it->second.number);
      return false;
    }
    // COM1 and COM2 stay free, as the built-in ports of a PC hold them.
    std::uint32_t highest = 2;
    // Counting on from the highest stored number leaves gaps unfilled, so a number still stored
    // for an absent device is not given to another. With 3 and 5 stored the next is 6; with
    // nothing stored it is 3.
    for (const auto& [name, value] : values) {
      if (value.type == SettingsValue::Type::Number) highest = std::max(highest, value.number);
    }
    number = static_cast<int>(highest + 1);
    values[identity] = SettingsValue::Number(highest + 1);
    return true;
  });
  return number;
}

std::optional<std::vector<SerialPortInfo>> DeviceTree::SerialPorts() const {
  const fs::path class_dir = fs::path(root_) / "sys/class/tty";
  std::error_code ec;
  fs::directory_iterator it(class_dir, ec);
  // An unreadable class folder gives nullopt, while a readable one without hardware ports gives an
  // empty list.
  if (ec) return std::nullopt;

  std::vector<RawPort> raw;
  for (const auto& entry : it) {
    auto info = ReadPort(entry.path().filename().string());
    if (!info) continue;
    RawPort port{std::move(*info), {}};
    if (!port.info.busid.empty()) {
      // Interface 2 of device 1234:abcd on bus id 1-1 has the key "usb:1234:abcd:1-1:2". Changing
      // this format would orphan the stored numbers and give every USB port a new one.
      port.identity = "usb:" + port.info.vendorId + ":" + port.info.productId + ":" +
                      port.info.busid + ":" + std::to_string(port.info.interfaceNumber);
    } else {
      port.identity = "tty:" + port.info.ttyName;
    }
    raw.push_back(std::move(port));
  }
  // Numbers are given in order of first sight; a fixed order makes that sight reproducible.
  std::sort(raw.begin(), raw.end(), [](const RawPort& a, const RawPort& b) {
    // USB ports come first, by bus id and then interface. With nothing stored, interfaces 0 and 2
    // of "1-1", interface 0 of "1-2" and a non-USB ttyS0 get 3, 4, 5 and 6.
    const bool a_usb = !a.info.busid.empty(), b_usb = !b.info.busid.empty();
    if (a_usb != b_usb) return a_usb;
    if (a.info.busid != b.info.busid) return NaturalLess(a.info.busid, b.info.busid);
    if (a.info.interfaceNumber != b.info.interfaceNumber) {
      return a.info.interfaceNumber < b.info.interfaceNumber;
    }
    return NaturalLess(a.info.ttyName, b.info.ttyName);
  });

  std::vector<SerialPortInfo> ports;
  ports.reserve(raw.size());
  for (auto& port : raw) {
    port.info.comNumber = ComNumberFor(port.identity);
    // PortName reads comNumber, so the number must be set before this line.
    port.info.friendlyName = port.info.description + " (" + port.info.PortName() + ")";
    ports.push_back(std::move(port.info));
  }
  // Numbers stored by earlier scans need not follow the order above, so the result is sorted again
  // by number.
  std::stable_sort(
      ports.begin(), ports.end(),
      [](const SerialPortInfo& a, const SerialPortInfo& b) { return a.comNumber < b.comNumber; });
  return ports;
}

std::vector<std::pair<std::string, std::string>> DeviceTree::SerialDeviceMap() const {
  std::vector<std::pair<std::string, std::string>> map;
  // An unreadable tty class is treated as having no ports, so the map is then empty.
  for (const auto& port : SerialPorts().value_or(std::vector<SerialPortInfo>{})) {
    map.emplace_back("\\Device\\" + port.ttyName, port.PortName());
  }
  return map;
}

std::optional<std::string> DeviceTree::DevicePathOf(int comNumber) const {
  for (const auto& port : SerialPorts().value_or(std::vector<SerialPortInfo>{})) {
    if (port.comNumber == comNumber) return port.devicePath;
  }
  return std::nullopt;
}

std::vector<std::string> DeviceTree::UsbDevices() const {
  std::vector<std::string> devices;
  std::error_code ec;
  // If the folder cannot be opened, ec takes the error, the iterator equals the end and the list
  // stays empty.
  for (const auto& entry : fs::directory_iterator(fs::path(root_) / "sys/bus/usb/devices", ec)) {
    const std::string name = entry.path().filename().string();
    // Interfaces carry a ':'; root hubs are named "usbN".
    if (name.find(':') != std::string::npos || name.rfind("usb", 0) == 0) continue;
    devices.push_back(name);
  }
  std::sort(devices.begin(), devices.end(), NaturalLess);
  return devices;
}

}  // namespace platform
