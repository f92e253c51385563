// A USB bulk library of our own in place of the platform's Android USB library: it opens an
// Android USB interface by its interface path (platform/usb_devices.h) and moves bulk data through
// its default endpoints. Its entry points keep the library's names and are looked up by name
// (FindEntryPoint), so the binding that uses them has the shape of one that loads a library.
//
// Handles are opaque; each one stays valid until AdbCloseHandle. Endpoints keep their interface's
// transport alive, so the handles may be closed in any order. Every failing call sets the last
// error (platform/last_error.h) to an errno value.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

namespace platform::usb {

using AdbHandle = void*;

struct InterfaceDescriptor {
  std::uint8_t bLength = 9;
  std::uint8_t bDescriptorType = 4;
  std::uint8_t bInterfaceNumber = 0;
  std::uint8_t bAlternateSetting = 0;
  std::uint8_t bNumEndpoints = 0;
  std::uint8_t bInterfaceClass = 0;
  std::uint8_t bInterfaceSubClass = 0;
  std::uint8_t bInterfaceProtocol = 0;
  std::uint8_t iInterface = 0;
};

struct EndpointInformation {
  std::uint32_t max_packet_size = 0;
  std::uint8_t endpoint_address = 0;
  std::uint8_t endpoint_type = 0;  // 2: bulk
};

// Entry points. Text sizes are in characters; `ansi` selects 8-bit text over 16-bit text.
using CreateInterfaceByNameFn = AdbHandle (*)(const char16_t* interface_path);
using GetInterfaceNameFn = bool (*)(AdbHandle iface, void* buffer, std::uint32_t* buffer_chars,
                                    bool ansi);
using GetUsbInterfaceDescriptorFn = bool (*)(AdbHandle iface, InterfaceDescriptor* descriptor);
using GetEndpointInformationFn = bool (*)(AdbHandle iface, EndpointInformation* information);
using OpenEndpointFn = AdbHandle (*)(AdbHandle iface, int access_type, int sharing_mode);
using WriteEndpointSyncFn = bool (*)(AdbHandle endpoint, const void* data, std::uint32_t count,
                                     std::uint32_t* written, std::uint32_t timeout_ms);
using ReadEndpointSyncFn = bool (*)(AdbHandle endpoint, void* buffer, std::uint32_t count,
                                    std::uint32_t* read, std::uint32_t timeout_ms);
using CloseHandleFn = bool (*)(AdbHandle handle);

// Any entry point, as stored before it is cast to its own type.
using EntryPoint = void (*)();

// The entry point of that name, or nullptr when the library has none.
EntryPoint FindEntryPoint(std::string_view name);

AdbHandle AdbCreateInterfaceByName(const char16_t* interface_path);
bool AdbGetInterfaceName(AdbHandle iface, void* buffer, std::uint32_t* buffer_chars, bool ansi);
bool AdbGetUsbInterfaceDescriptor(AdbHandle iface, InterfaceDescriptor* descriptor);
bool AdbGetDefaultBulkReadEndpointInformation(AdbHandle iface, EndpointInformation* information);
bool AdbGetDefaultBulkWriteEndpointInformation(AdbHandle iface, EndpointInformation* information);
AdbHandle AdbOpenDefaultBulkReadEndpoint(AdbHandle iface, int access_type, int sharing_mode);
AdbHandle AdbOpenDefaultBulkWriteEndpoint(AdbHandle iface, int access_type, int sharing_mode);
bool AdbWriteEndpointSync(AdbHandle endpoint, const void* data, std::uint32_t count,
                          std::uint32_t* written, std::uint32_t timeout_ms);
bool AdbReadEndpointSync(AdbHandle endpoint, void* buffer, std::uint32_t count, std::uint32_t* read,
                         std::uint32_t timeout_ms);
bool AdbCloseHandle(AdbHandle handle);

// Handles not yet closed, for checks that nothing is left open.
int OpenHandleCount();

// A transfer's time-out bounds its wait; a caller that must also end the wait on its own stop says
// so for its thread with this scope: while `stopRequested` is true, a transfer that is waiting
// (nothing moved yet in its current wait) ends, failing with ECANCELED. A transfer that can go on
// at once is never cut short.
class TransferStopScope {
 public:
  explicit TransferStopScope(std::function<bool()> stopRequested);
  ~TransferStopScope();
  TransferStopScope(const TransferStopScope&) = delete;
  TransferStopScope& operator=(const TransferStopScope&) = delete;

 private:
  friend bool TransferStopRequested();
  std::function<bool()> test_;
  TransferStopScope* outer_;
};

// True when the calling thread's scope asks its transfers to end.
bool TransferStopRequested();

}  // namespace platform::usb
