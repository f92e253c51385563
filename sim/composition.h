// What the device shows on the USB bus in each mode: ids, strings and interfaces.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "sim/types.h"

namespace sim {

struct UsbInterface {
  std::uint8_t cls, subclass, protocol;
  std::string_view text;     // interface string; empty: none
  std::optional<Role> role;  // set for a serial port
  // Set for a mass-storage interface: the SCSI peripheral type of the one device behind it
  // (5: CD-ROM), which the host reaches through its SCSI generic node.
  std::optional<std::uint8_t> scsi_type = std::nullopt;
  // Addresses of its bulk endpoints (bit 7: IN), listed in the device tree as sysfs lists them.
  std::vector<std::uint8_t> bulk_endpoints = {0x81, 0x01};
};

struct Composition {
  std::uint16_t vendor, product, bcd;
  std::string_view manufacturer, product_text;
  std::vector<UsbInterface> interfaces;
};

const Composition& CompositionOf(Mode mode);

}  // namespace sim
