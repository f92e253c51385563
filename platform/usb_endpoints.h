// Which endpoints of an interface a bulk link moves data through: one rule for every transport,
// over the endpoint descriptors the transport found (libusb's configuration descriptor, or the
// ep_<address> entries of the interface in the device tree).
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "platform/usb_bulk.h"

namespace platform::usb {

// An endpoint as its descriptor gives it.
struct EndpointDescriptor {
  std::uint8_t bEndpointAddress = 0;  // bit 7 set: IN
  std::uint8_t bmAttributes = 0;      // bits 0-1: transfer type, 2 bulk
  std::uint16_t wMaxPacketSize = 0;
};

// What a link needs of its interface: both directions (an Android USB interface), or only OUT (a
// pipe that takes writes and never answers, such as the boot-ROM loader's "PIPE01").
enum class LinkDirections { InAndOut, OutOnly };

// The endpoints a link uses; an endpoint address of 0 stands for none.
struct LinkEndpoints {
  EndpointInformation in;
  EndpointInformation out;
};

// The first bulk IN and the first bulk OUT endpoint. nullopt, with the last error ENODEV, when the
// interface lacks an endpoint that `needs` asks for.
std::optional<LinkEndpoints> ChooseLinkEndpoints(std::span<const EndpointDescriptor> endpoints,
                                                 LinkDirections needs);

}  // namespace platform::usb
