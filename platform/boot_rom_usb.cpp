/*
 * Finds a boot-ROM device among the listed USB interfaces and opens its loader pipe for writing.
 * OpenUsbPipe drives the whole path: a search opens and closes the device to learn its path, the
 * pipe name is appended to that path, and the result is opened anew. The caller's buffer carries
 * the path between these steps, so its content changes along the way. Failures give null, with the
 * reason in the last error or the trace log.
 */
#include "platform/boot_rom_usb.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/last_error.h"
#include "platform/usb_devices.h"

namespace platform::bootrom {

namespace {

constexpr std::string_view kBulkOutPipe = "PIPE01";

// The format must hold exactly one %s and no other conversion. The buffer then always suffices,
// because the text replaces the two characters of "%s".
std::string Format(const char* format, const char* text) {
  std::vector<char> out(std::strlen(format) + std::strlen(text) + 1);
  std::snprintf(out.data(), out.size(), format, text);
  return out.data();
}

// The link's bulk OUT endpoint only: the pipe takes writes and never answers.
class OutPipe final : public usb::BulkLink {
 public:
  // Takes over the link, so destroying the pipe also releases the device.
  explicit OutPipe(UsbHandle link) : link_(std::move(link)) {}
  bool Write(std::span<const std::uint8_t> data, std::size_t& written,
             std::uint32_t timeout_ms) override {
    return link_->Write(data, written, timeout_ms);
  }
  // Fails with EBADF, as a read on a descriptor opened only for writing does, and sets the count
  // to 0 so the caller never sees a stale one.
  bool Read(std::span<std::uint8_t>, std::size_t& read, std::uint32_t) override {
    read = 0;
    SetLastError(EBADF);
    return false;
  }
  usb::InterfaceDescriptor Descriptor() const override { return link_->Descriptor(); }
  usb::EndpointInformation ReadEndpoint() const override { return {}; }
  usb::EndpointInformation WriteEndpoint() const override { return link_->WriteEndpoint(); }

 private:
  UsbHandle link_;
};

}  // namespace

// The class text is compared with exact letter case. A known class without devices gives an empty
// set, which is not the nullopt of an unknown class.
std::optional<DeviceInfoSet> GetClassDevices(std::string_view class_guid) {
  if (class_guid != kLoaderClassGuid) {
    SetLastError(EINVAL);
    return std::nullopt;
  }
  return DeviceInfoSet{usb::EnumerateVendorInterfaces(class_guid)};
}

UsbHandle OpenDevicePath(std::string_view path) {
  std::string_view pipe;
  // A device path ends with the brace of its class GUID, so "}\" marks the start of a pipe name.
  // The brace stays with the device path: "...}\PIPE01" splits into "...}" and "PIPE01". A path
  // ending in "}\" has an empty pipe name and is refused, so an empty pipe further down means a
  // plain device path.
  if (const auto end = path.find("}\\"); end != std::string_view::npos) {
    pipe = path.substr(end + 2);
    path = path.substr(0, end + 1);
    if (pipe != kBulkOutPipe) {
      SetLastError(ENOENT);
      return nullptr;
    }
  }
  auto parsed = usb::ParseInterfacePath(path, kLoaderClassGuid);
  if (!parsed) {
    SetLastError(ENOENT);
    return nullptr;
  }
  // A device of one interface has no interface number in its path: its interface is the first.
  if (!parsed->interface_number) parsed->interface_number = 0;
  const auto location = usb::LocateInterface(*parsed);
  if (!location) return nullptr;
  // The device has only its loader pipe, a bulk OUT endpoint.
  UsbHandle link = usb::OpenLink(*location, usb::LinkDirections::OutOnly);
  if (!link || pipe.empty()) return link;
  return std::make_unique<OutPipe>(std::move(link));
}

void UpperCaseInPlace(char* text) {
  for (; *text != '\0'; ++text) {
    if (*text >= 'a' && *text <= 'z') *text = static_cast<char>(*text - 'a' + 'A');
  }
}

UsbHandle OpenMatchingInterface(const DeviceInfoSet& set, std::size_t index, DevicePathBuffer& out,
                                const TraceLog& log) {
  const std::string& path = set.interfaces[index];
  // Equal length is refused too, as the terminating zero needs a place: 255 characters are the
  // longest path for the 256-byte buffer.
  if (path.size() >= out.size()) {
    SetLastError(ENAMETOOLONG);
    return nullptr;
  }
  std::memcpy(out.data(), path.c_str(), path.size() + 1);
  log(Format("Attempting to open %s", out.data()));
  // The identity is written in capitals and strstr is case-sensitive, so the copy is raised first.
  // From here on the log and the caller see the path in capitals.
  UpperCaseInPlace(out.data());
  if (std::strstr(out.data(), kBootRomIdentity.data()) == nullptr) {
    log(Format("%s is not our device", out.data()));
    return nullptr;
  }
  UsbHandle handle = OpenDevicePath(out.data());
  if (!handle) log(Format("FAILED to open %s", out.data()));
  return handle;
}

UsbHandle OpenUsbDevice(std::string_view class_guid, DevicePathBuffer& out, const TraceLog& log) {
  const auto set = GetClassDevices(class_guid);
  if (!set) return nullptr;
  // The limit counts interfaces of other devices as well: a boot-ROM device in fifth place is not
  // found.
  for (std::size_t i = 0; i < kMaxInterfaces && i < set->interfaces.size(); ++i) {
    if (UsbHandle handle = OpenMatchingInterface(*set, i, out, log)) return handle;
  }
  // Windows reports a finished enumeration this way.
  SetLastError(ENODEV);
  return nullptr;
}

bool GetUsbDeviceFileName(std::string_view class_guid, DevicePathBuffer& out, const TraceLog& log) {
  // The temporary handle is destroyed before the return, so OpenUsbPipe can open the same device
  // again.
  return OpenUsbDevice(class_guid, out, log) != nullptr;
}

UsbHandle OpenUsbPipe(std::string_view pipe_name, DevicePathBuffer& out, const TraceLog& log) {
  if (!GetUsbDeviceFileName(kLoaderClassGuid, out, log)) {
    log("Failed to GetUsbDeviceFileName err - " + std::to_string(GetLastError()));
    return nullptr;
  }
  std::size_t length = std::strlen(out.data());
  // The separator and the name must fit with the terminating zero.
  if (length + 1 + pipe_name.size() >= out.size()) {
    log("Failed to open handle - possibly long filename");
    return nullptr;
  }
  // The name is appended as given, after the path was put in capitals, and OpenDevicePath accepts
  // only the exact spelling "PIPE01".
  out[length++] = '\\';
  std::memcpy(out.data() + length, pipe_name.data(), pipe_name.size());
  out[length + pipe_name.size()] = '\0';
  log(Format("completeDeviceName = (%s)", out.data()));
  UsbHandle pipe = OpenDevicePath(out.data());
  if (!pipe) {
    log(Format("Failed to open (%s) = ", out.data()) + std::to_string(GetLastError()));
    return nullptr;
  }
  log("Opened successfully.");
  return pipe;
}

}  // namespace platform::bootrom
