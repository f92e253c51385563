/*
 * Offers bulk USB transfers through opaque handles, each standing for an object kept in one
 * process-wide table. An interface path is parsed, located and opened as a link; endpoint handles
 * made from the interface handle share that link, and each read or write goes through an endpoint
 * handle to it. Calls look up the handle first, then check the other arguments, and report failure
 * as false or null. The functions can also be fetched by name as untyped entry points. Apart from
 * the table, a per-thread chain of stop tests tells running code whether its caller wants a
 * transfer ended, and OpenLink picks the transport from the kind of device node.
 */
#include "platform/usb_bulk.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>

#include "platform/clock.h"
#include "platform/last_error.h"
#include "platform/reply_wait.h"
#include "platform/usb_bulk_link.h"
#include "platform/usb_devices.h"

namespace platform::usb {

namespace {

// The virtual destructor makes the type polymorphic, which the table's dynamic cast needs to tell
// an interface handle from an endpoint handle.
struct Object {
  virtual ~Object() = default;
};

struct InterfaceObject final : Object {
  std::shared_ptr<BulkLink> link;
  std::string path;
};

// Holds its own reference to the link, so an endpoint handle keeps working after the interface
// handle it came from is closed.
struct EndpointObject final : Object {
  std::shared_ptr<BulkLink> link;
  bool in = false;
};

// Every open handle. A call takes its own reference to the object, so a close on another thread
// never pulls an object from under a running transfer.
class HandleTable {
 public:
  // The handle is the object's address. It is unique while the entry exists because the table
  // keeps the object alive; after a close the same value may come back for a new object.
  AdbHandle Add(std::shared_ptr<Object> object) {
    std::lock_guard lock(mutex_);
    AdbHandle handle = object.get();
    objects_.emplace(handle, std::move(object));
    return handle;
  }
  template <typename T>
  std::shared_ptr<T> Find(AdbHandle handle) {
    std::lock_guard lock(mutex_);
    const auto it = objects_.find(handle);
    // An unknown handle and a handle of the wrong kind both end as null here, so both give EBADF.
    auto found = it == objects_.end() ? nullptr : std::dynamic_pointer_cast<T>(it->second);
    if (!found) SetLastError(EBADF);
    return found;
  }
  bool Remove(AdbHandle handle) {
    std::shared_ptr<Object> released;  // destroyed outside the lock
    // Locals are destroyed in reverse order, so the lock, declared after `released`, is let go
    // before the object's destructor runs. Swapping the two would run that destructor with the
    // table locked.
    std::lock_guard lock(mutex_);
    const auto it = objects_.find(handle);
    if (it == objects_.end()) {
      SetLastError(EBADF);
      return false;
    }
    released = std::move(it->second);
    objects_.erase(it);
    return true;
  }
  int Count() {
    std::lock_guard lock(mutex_);
    return static_cast<int>(objects_.size());
  }

 private:
  std::mutex mutex_;
  std::unordered_map<AdbHandle, std::shared_ptr<Object>> objects_;
};

HandleTable& Handles() {
  static HandleTable table;
  return table;
}

// The path as 8-bit text; interface paths are ASCII.
std::optional<std::string> Narrow(const char16_t* text) {
  std::string out;
  for (; *text != 0; ++text) {
    // The size test comes before the append, so up to 4097 characters pass. The bound also ends
    // the scan of a text that lacks its terminator.
    if (*text > 0x7f || out.size() > 4096) return std::nullopt;
    out.push_back(static_cast<char>(*text));
  }
  return out;
}

AdbHandle OpenEndpoint(AdbHandle iface, int access_type, int sharing_mode, bool in) {
  const auto object = Handles().Find<InterfaceObject>(iface);
  if (!object) return nullptr;
  // Zero is the only access type and sharing mode accepted; the direction comes from `in`, not
  // from the access type.
  if (access_type != 0 || sharing_mode != 0) {
    SetLastError(EINVAL);
    return nullptr;
  }
  auto endpoint = std::make_shared<EndpointObject>();
  endpoint->link = object->link;
  endpoint->in = in;
  return Handles().Add(std::move(endpoint));
}

bool EndpointInformationOf(AdbHandle iface, EndpointInformation* information, bool in) {
  const auto object = Handles().Find<InterfaceObject>(iface);
  if (!object) return false;
  if (information == nullptr) {
    SetLastError(EINVAL);
    return false;
  }
  *information = in ? object->link->ReadEndpoint() : object->link->WriteEndpoint();
  return true;
}

template <auto F>
EntryPoint Entry() {
  // The cast drops the signature, so a caller must cast the pointer back to the function's exact
  // type before calling it.
  return reinterpret_cast<EntryPoint>(F);
}

struct NamedEntry {
  std::string_view name;
  EntryPoint entry;
};

}  // namespace

AdbHandle AdbCreateInterfaceByName(const char16_t* interface_path) {
  if (interface_path == nullptr) {
    SetLastError(EINVAL);
    return nullptr;
  }
  const auto text = Narrow(interface_path);
  const auto path = text ? ParseInterfacePath(*text) : std::nullopt;
  if (!path) {
    SetLastError(EINVAL);
    return nullptr;
  }
  const auto location = LocateInterface(*path);
  // No error code is set here or after OpenLink below; the last error stays as the failing step
  // left it.
  if (!location) return nullptr;
  std::unique_ptr<BulkLink> link = OpenLink(*location);
  if (!link) return nullptr;
  auto object = std::make_shared<InterfaceObject>();
  object->link = std::move(link);
  object->path = *text;
  return Handles().Add(std::move(object));
}

bool AdbGetInterfaceName(AdbHandle iface, void* buffer, std::uint32_t* buffer_chars, bool ansi) {
  const auto object = Handles().Find<InterfaceObject>(iface);
  if (!object) return false;
  if (buffer_chars == nullptr || (buffer == nullptr && *buffer_chars != 0)) {
    SetLastError(EINVAL);
    return false;
  }
  // Counts characters with the terminator, not bytes: a path of 20 characters needs 21, which is
  // 42 bytes in the wide form. Since this is at least 1, a null buffer with a count of 0 always
  // takes the ERANGE branch, which is how a caller can ask for the size.
  const auto needed = static_cast<std::uint32_t>(object->path.size() + 1);
  if (*buffer_chars < needed) {
    *buffer_chars = needed;
    SetLastError(ERANGE);
    return false;
  }
  if (ansi) {
    std::memcpy(buffer, object->path.c_str(), needed);
  } else {
    auto* out = static_cast<char16_t*>(buffer);
    for (std::size_t i = 0; i < needed; ++i)
      out[i] = static_cast<unsigned char>(object->path.c_str()[i]);
  }
  *buffer_chars = needed;
  return true;
}

bool AdbGetUsbInterfaceDescriptor(AdbHandle iface, InterfaceDescriptor* descriptor) {
  const auto object = Handles().Find<InterfaceObject>(iface);
  if (!object) return false;
  if (descriptor == nullptr) {
    SetLastError(EINVAL);
    return false;
  }
  *descriptor = object->link->Descriptor();
  return true;
}

bool AdbGetDefaultBulkReadEndpointInformation(AdbHandle iface, EndpointInformation* information) {
  return EndpointInformationOf(iface, information, true);
}

bool AdbGetDefaultBulkWriteEndpointInformation(AdbHandle iface, EndpointInformation* information) {
  return EndpointInformationOf(iface, information, false);
}

AdbHandle AdbOpenDefaultBulkReadEndpoint(AdbHandle iface, int access_type, int sharing_mode) {
  return OpenEndpoint(iface, access_type, sharing_mode, true);
}

AdbHandle AdbOpenDefaultBulkWriteEndpoint(AdbHandle iface, int access_type, int sharing_mode) {
  return OpenEndpoint(iface, access_type, sharing_mode, false);
}

bool AdbWriteEndpointSync(AdbHandle endpoint, const void* data, std::uint32_t count,
                          std::uint32_t* written, std::uint32_t timeout_ms) {
  const auto object = Handles().Find<EndpointObject>(endpoint);
  if (!object) return false;
  // A handle opened for reading is refused here, before anything reaches the link.
  if (object->in || written == nullptr || (data == nullptr && count != 0)) {
    SetLastError(EINVAL);
    return false;
  }
  std::size_t done = 0;
  // The count is handed back even when the link fails, so a caller can see how much went out
  // before the failure. After a rejected argument `written` is left untouched.
  const bool ok = object->link->Write(std::span(static_cast<const std::uint8_t*>(data), count),
                                      done, timeout_ms);
  *written = static_cast<std::uint32_t>(done);
  return ok;
}

bool AdbReadEndpointSync(AdbHandle endpoint, void* buffer, std::uint32_t count, std::uint32_t* read,
                         std::uint32_t timeout_ms) {
  const auto object = Handles().Find<EndpointObject>(endpoint);
  if (!object) return false;
  if (!object->in || read == nullptr || (buffer == nullptr && count != 0)) {
    SetLastError(EINVAL);
    return false;
  }
  std::size_t done = 0;
  const bool ok =
      object->link->Read(std::span(static_cast<std::uint8_t*>(buffer), count), done, timeout_ms);
  *read = static_cast<std::uint32_t>(done);
  return ok;
}

// Takes either kind of handle. Closing an interface leaves its endpoint handles valid, so each has
// to be closed separately; a transfer already running holds its own reference and finishes on a
// live object.
bool AdbCloseHandle(AdbHandle handle) {
  return Handles().Remove(handle);
}

namespace {
// Innermost scope of this thread, the head of a list linked through `outer_`.
thread_local TransferStopScope* g_stop_scope = nullptr;
}  // namespace

// Scopes nest and must be destroyed on the same thread in reverse order of creation, as local
// variables are; otherwise the list head would point to a dead scope.
TransferStopScope::TransferStopScope(std::function<bool()> stopRequested)
    : test_(std::move(stopRequested)), outer_(g_stop_scope) {
  g_stop_scope = this;
}

TransferStopScope::~TransferStopScope() {
  g_stop_scope = outer_;
}

// Asks from the innermost scope outwards and stops at the first that says yes, so an outer request
// also ends work inside an inner scope. Scopes with an empty function are skipped.
bool TransferStopRequested() {
  for (const TransferStopScope* scope = g_stop_scope; scope != nullptr; scope = scope->outer_) {
    if (scope->test_ && scope->test_()) return true;
  }
  return false;
}

int OpenHandleCount() {
  return Handles().Count();
}

// The match is exact, including case; an unknown name gives null and leaves the last error alone.
EntryPoint FindEntryPoint(std::string_view name) {
  static const std::array<NamedEntry, 10> kEntries{{
      {"AdbCreateInterfaceByName", Entry<&AdbCreateInterfaceByName>()},
      {"AdbGetInterfaceName", Entry<&AdbGetInterfaceName>()},
      {"AdbGetUsbInterfaceDescriptor", Entry<&AdbGetUsbInterfaceDescriptor>()},
      {"AdbGetDefaultBulkReadEndpointInformation",
       Entry<&AdbGetDefaultBulkReadEndpointInformation>()},
      {"AdbGetDefaultBulkWriteEndpointInformation",
       Entry<&AdbGetDefaultBulkWriteEndpointInformation>()},
      {"AdbOpenDefaultBulkReadEndpoint", Entry<&AdbOpenDefaultBulkReadEndpoint>()},
      {"AdbOpenDefaultBulkWriteEndpoint", Entry<&AdbOpenDefaultBulkWriteEndpoint>()},
      {"AdbWriteEndpointSync", Entry<&AdbWriteEndpointSync>()},
      {"AdbReadEndpointSync", Entry<&AdbReadEndpointSync>()},
      {"AdbCloseHandle", Entry<&AdbCloseHandle>()},
  }};
  for (const auto& e : kEntries) {
    if (e.name == name) return e.entry;
  }
  return nullptr;
}

}  // namespace platform::usb

namespace platform::usb {

std::unique_ptr<BulkLink> OpenLink(const DeviceLocation& location, LinkDirections needs) {
  struct stat st {};
  if (::stat(location.node.c_str(), &st) != 0) {
    // A node that has vanished is reported as a missing device rather than a missing file; other
    // stat errors pass through unchanged.
    SetLastError(errno == ENOENT ? ENODEV : errno);
    return nullptr;
  }
  if (S_ISSOCK(st.st_mode)) return OpenSocketLink(location, needs);
  if (S_ISCHR(st.st_mode)) return OpenLibusbLink(location, needs);
  SetLastError(ENODEV);
  return nullptr;
}

int RealTimeoutMs(std::uint32_t timeout_ms) {
  // Rounding up and the lower bound of 1 keep a short wait from becoming 0, which libusb takes as
  // no time limit: 0.3 ms gives 1, and so does 0. The upper bound keeps large 32-bit values within
  // int.
  const auto real = std::chrono::ceil<std::chrono::milliseconds>(
      ReplyWaitReal(std::chrono::milliseconds(timeout_ms)));
  return static_cast<int>(std::clamp<std::int64_t>(real.count(), 1, INT32_MAX));
}

}  // namespace platform::usb
