// The host's devices as the program needs them, read from the device tree below the device root
// (CORVANE_DEVICE_ROOT, "/" by default; layout in docs/device-tree.md): the serial ports with the
// Windows-style properties port discovery compares (friendly name "<description> (COMn)", device
// description, hardware ids "USB\VID_xxxx&PID_xxxx&REV_xxxx&MI_nn"), the serial device map, and the
// USB devices present (for the device-change monitor).
//
// COM numbers are stable: each port gets one, from 3 up in order of first sight, kept in the
// settings store per (idVendor, idProduct, busid, interface number), so a device that comes back on
// the same USB port keeps its numbers and one on another USB port gets new ones.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/settings_store.h"

namespace platform {

// CORVANE_DEVICE_ROOT, or "/" when unset; always ends with "/".
std::string DeviceRoot();

struct SerialPortInfo {
  std::string ttyName;     // "ttyUSB2"
  std::string devicePath;  // the port's device node below the root
  int comNumber = 0;
  std::string friendlyName;              // "<description> (COMn)"
  std::string description;               // interface string, product, or a generic name
  std::vector<std::string> hardwareIds;  // most specific first
  // USB identity; empty for a port that is not on USB.
  std::string busid;
  std::string vendorId;   // 4 lower-case hex digits
  std::string productId;  // 4 lower-case hex digits
  int interfaceNumber = -1;

  std::string PortName() const { return "COM" + std::to_string(comNumber); }
};

class DeviceTree {
 public:
  // `store` keeps the COM numbers; nullptr uses the user's settings store.
  explicit DeviceTree(std::string root = DeviceRoot(), SettingsStore* store = nullptr);

  // The serial-port interfaces present, ordered by COM number. nullopt when the tree's tty class
  // cannot be read at all.
  std::optional<std::vector<SerialPortInfo>> SerialPorts() const;
  // The serial device map: (value name, "COMn") for every hardware-backed port, in COM order.
  std::vector<std::pair<std::string, std::string>> SerialDeviceMap() const;
  // The device node of port COMn, when that port is present.
  std::optional<std::string> DevicePathOf(int comNumber) const;
  // Bus ids of the USB devices present ("1-1"), sorted.
  std::vector<std::string> UsbDevices() const;

  const std::string& root() const { return root_; }

 private:
  std::optional<SerialPortInfo> ReadPort(const std::string& ttyName) const;
  int ComNumberFor(const std::string& identity) const;

  std::string root_;
  SettingsStore* store_;
};

// Settings-store key under which the COM numbers live.
inline constexpr const char* kComNumberKey = "Hardware\\ComNumbers";

// Makes "COMn" open the device node the device tree gives for it (platform/serial_port.h).
void InstallDeviceTreeComPortResolver();

}  // namespace platform
