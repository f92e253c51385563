// adbapi: the worker's binding of the Android USB library. Its entry points are bound by name
// from the library (our USB bulk library, platform/usb_bulk.h); the fastboot exchange opens the
// interface and moves bulk data only through them. The handles are the exchange's; whatever it
// leaves open is closed when the binding goes.
#pragma once

#include <string_view>

#include "platform/usb_bulk.h"

namespace corvane {

class adbapi {
 public:
  using Handle = platform::usb::AdbHandle;
  using EntryPoint = platform::usb::EntryPoint;
  using Library = EntryPoint (*)(std::string_view name);

  // Binds every entry point from `library`; a name the library lacks stays empty.
  explicit adbapi(Library library = &platform::usb::FindEntryPoint);
  ~adbapi();
  adbapi(const adbapi&) = delete;
  adbapi& operator=(const adbapi&) = delete;

  // Binds again from another library (tests bind a partial one).
  void Bind(Library library);
  // True when the ten entry points that the fastboot exchange calls are all bound.
  bool CallsBound() const;
  // Closes the write endpoint, the read endpoint and the interface, whichever is open, silently.
  void CloseOpenHandles();

  Handle hInterface = nullptr;
  Handle hReadEndpoint = nullptr;
  Handle hWriteEndpoint = nullptr;

  EntryPoint AdbCreateInterface = nullptr;
  platform::usb::GetUsbInterfaceDescriptorFn AdbGetUsbInterfaceDescriptor = nullptr;
  platform::usb::OpenEndpointFn AdbOpenDefaultBulkReadEndpoint = nullptr;
  platform::usb::OpenEndpointFn AdbOpenDefaultBulkWriteEndpoint = nullptr;
  EntryPoint AdbQueryInformationEndpoint = nullptr;
  platform::usb::WriteEndpointSyncFn AdbWriteEndpointSync = nullptr;
  platform::usb::ReadEndpointSyncFn AdbReadEndpointSync = nullptr;
  platform::usb::CloseHandleFn AdbCloseHandle = nullptr;
  EntryPoint AdbGetEndpointInformation = nullptr;
  platform::usb::GetEndpointInformationFn AdbGetDefaultBulkReadEndpointInformation = nullptr;
  platform::usb::GetEndpointInformationFn AdbGetDefaultBulkWriteEndpointInformation = nullptr;
  platform::usb::GetInterfaceNameFn AdbGetInterfaceName = nullptr;
  platform::usb::CreateInterfaceByNameFn AdbCreateInterfaceByName = nullptr;
  EntryPoint AdbWriteEndpointAsync = nullptr;
  EntryPoint AdbReadEndpointAsync = nullptr;
  EntryPoint AdbGetOvelappedIoResult = nullptr;

  // The library the entry points came from; empty when none was bound.
  Library hModule = nullptr;
};

}  // namespace corvane
