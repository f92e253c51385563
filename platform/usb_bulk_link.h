// The transports behind the USB bulk library: one open interface with its default bulk IN and OUT
// endpoints. Chosen by what the interface's device node is: a SEQPACKET Unix socket (the simulator;
// one message is one bulk transfer) or a USB character device (libusb-1.0).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "platform/usb_bulk.h"
#include "platform/usb_devices.h"
#include "platform/usb_endpoints.h"

namespace platform::usb {

class BulkLink {
 public:
  virtual ~BulkLink() = default;
  // Both return false with the last error set (ETIMEDOUT when the time-out passed, ENODEV when
  // the device went away, ECANCELED when the thread's TransferStopScope ended the wait). Time-outs
  // are program time, scaled by the clock.
  virtual bool Write(std::span<const std::uint8_t> data, std::size_t& written,
                     std::uint32_t timeout_ms) = 0;
  // Reads one transfer; bytes beyond the buffer are dropped, as a reply longer than the request.
  virtual bool Read(std::span<std::uint8_t> buffer, std::size_t& read,
                    std::uint32_t timeout_ms) = 0;
  virtual InterfaceDescriptor Descriptor() const = 0;
  virtual EndpointInformation ReadEndpoint() const = 0;
  virtual EndpointInformation WriteEndpoint() const = 0;
};

// Wall-clock milliseconds for a program-time time-out; at least 1 so that a time-out never turns
// into "no wait" (poll) or "wait forever" (libusb).
int RealTimeoutMs(std::uint32_t timeout_ms);

// Wall-clock milliseconds a transport waits at most before it looks at the thread's stop again.
inline constexpr int kStopCheckRealMs = 50;

// The transport that the interface's device node calls for; nullptr with the last error set. Both
// transports take the interface's endpoints by ChooseLinkEndpoints with `needs`.
std::unique_ptr<BulkLink> OpenLink(const DeviceLocation& location,
                                   LinkDirections needs = LinkDirections::InAndOut);
std::unique_ptr<BulkLink> OpenSocketLink(const DeviceLocation& location, LinkDirections needs);
std::unique_ptr<BulkLink> OpenLibusbLink(const DeviceLocation& location, LinkDirections needs);

// errno value for a libusb error code (LIBUSB_ERROR_TIMEOUT -> ETIMEDOUT and so on).
int ErrnoFromLibusb(int libusb_error);

}  // namespace platform::usb
