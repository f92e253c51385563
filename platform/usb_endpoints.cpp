/*
 * Files each bulk endpoint of an interface under its direction in one pass, and only then judges
 * whether the directions the caller needs were found.
 */
#include "platform/usb_endpoints.h"

#include <cerrno>

#include "platform/last_error.h"

namespace platform::usb {

namespace {

constexpr std::uint8_t kTransferTypeMask = 0x03;
constexpr std::uint8_t kTransferBulk = 0x02;
constexpr std::uint8_t kDirectionIn = 0x80;

}  // namespace

std::optional<LinkEndpoints> ChooseLinkEndpoints(std::span<const EndpointDescriptor> endpoints,
                                                 LinkDirections needs) {
  LinkEndpoints chosen;
  for (const EndpointDescriptor& e : endpoints) {
    // Address 0 marks an empty slot, so a descriptor carrying it could not be told from no find.
    if ((e.bmAttributes & kTransferTypeMask) != kTransferBulk || e.bEndpointAddress == 0) continue;
    EndpointInformation& slot = (e.bEndpointAddress & kDirectionIn) != 0 ? chosen.in : chosen.out;
    // Only a free slot is filled, so the first endpoint per direction stays.
    if (slot.endpoint_address == 0) slot = {e.wMaxPacketSize, e.bEndpointAddress, kTransferBulk};
  }
  const bool inMissing = needs == LinkDirections::InAndOut && chosen.in.endpoint_address == 0;
  if (chosen.out.endpoint_address == 0 || inMissing) {
    SetLastError(ENODEV);
    return std::nullopt;
  }
  return chosen;
}

}  // namespace platform::usb
