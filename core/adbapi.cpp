/*
 * Fills the function slots of the Android USB binding by name and closes the handles that are
 * still open at the end. Construction binds, and CallsBound then tells whether the fastboot
 * exchange has the calls it needs. Closing goes through the bound AdbCloseHandle, so it depends on
 * the binding too.
 */
#include "core/adbapi.h"

namespace corvane {

namespace {

template <typename Fn>
void BindOne(adbapi::Library library, std::string_view name, Fn& slot) {
  // The cast is unchecked: the slot's type must match the real signature behind the name, or a
  // later call through it is undefined.
  slot = reinterpret_cast<Fn>(library(name));
}

}  // namespace

adbapi::adbapi(Library library) {
  Bind(library);
}

adbapi::~adbapi() {
  CloseOpenHandles();
}

void adbapi::Bind(Library library) {
  hModule = library;
  // During construction a null library leaves the slots at their nullptr defaults, so CallsBound
  // gives false.
  if (library == nullptr) return;
  BindOne(library, "AdbCreateInterface", AdbCreateInterface);
  BindOne(library, "AdbGetUsbInterfaceDescriptor", AdbGetUsbInterfaceDescriptor);
  BindOne(library, "AdbOpenDefaultBulkReadEndpoint", AdbOpenDefaultBulkReadEndpoint);
  BindOne(library, "AdbOpenDefaultBulkWriteEndpoint", AdbOpenDefaultBulkWriteEndpoint);
  BindOne(library, "AdbQueryInformationEndpoint", AdbQueryInformationEndpoint);
  BindOne(library, "AdbWriteEndpointSync", AdbWriteEndpointSync);
  BindOne(library, "AdbReadEndpointSync", AdbReadEndpointSync);
  BindOne(library, "AdbCloseHandle", AdbCloseHandle);
  BindOne(library, "AdbGetEndpointInformation", AdbGetEndpointInformation);
  BindOne(library, "AdbGetDefaultBulkReadEndpointInformation",
          AdbGetDefaultBulkReadEndpointInformation);
  BindOne(library, "AdbGetDefaultBulkWriteEndpointInformation",
          AdbGetDefaultBulkWriteEndpointInformation);
  BindOne(library, "AdbGetInterfaceName", AdbGetInterfaceName);
  BindOne(library, "AdbCreateInterfaceByName", AdbCreateInterfaceByName);
  BindOne(library, "AdbWriteEndpointAsync", AdbWriteEndpointAsync);
  BindOne(library, "AdbReadEndpointAsync", AdbReadEndpointAsync);
  BindOne(library, "AdbGetOvelappedIoResult", AdbGetOvelappedIoResult);
}

bool adbapi::CallsBound() const {
  return AdbCreateInterfaceByName && AdbGetInterfaceName && AdbGetUsbInterfaceDescriptor &&
         AdbGetDefaultBulkReadEndpointInformation && AdbGetDefaultBulkWriteEndpointInformation &&
         AdbOpenDefaultBulkReadEndpoint && AdbOpenDefaultBulkWriteEndpoint &&
         AdbWriteEndpointSync && AdbReadEndpointSync && AdbCloseHandle;
}

void adbapi::CloseOpenHandles() {
  // The endpoints go before the interface they were opened on. Each handle is set to nullptr
  // afterwards, so the destructor closes nothing twice after an explicit call.
  for (Handle* handle : {&hWriteEndpoint, &hReadEndpoint, &hInterface}) {
    if (*handle != nullptr && AdbCloseHandle != nullptr) AdbCloseHandle(*handle);
    *handle = nullptr;
  }
}

}  // namespace corvane
