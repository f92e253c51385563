// The transport for real devices: libusb-1.0 on the USB device the interface path names. The
// interface is claimed for as long as the link lives (kernel drivers detached and re-attached by
// libusb), and reads ask for whole max-packet-size multiples so that a reply never overflows the
// request.
#include <libusb.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/last_error.h"
#include "platform/usb_bulk_link.h"

namespace platform::usb {

namespace {

struct ContextDeleter {
  void operator()(libusb_context* c) const { libusb_exit(c); }
};
struct HandleCloser {
  void operator()(libusb_device_handle* h) const { libusb_close(h); }
};
// The 1 also drops the list's reference on each device in it. A device that has been opened stays
// alive through its handle, so the list may go once libusb_open has succeeded.
struct DeviceListFree {
  void operator()(libusb_device** list) const { libusb_free_device_list(list, 1); }
};
struct ConfigFree {
  void operator()(libusb_config_descriptor* c) const { libusb_free_config_descriptor(c); }
};

using DeviceHandle = std::unique_ptr<libusb_device_handle, HandleCloser>;

// One libusb context for the process, made on first use; nullptr with the last error set when
// libusb cannot start.
libusb_context* Context() {
  // The start is tried once per process. The error is kept beside the context so that each later
  // call after a failed start sets the same errno again instead of leaving an unrelated one.
  static std::once_flag once;
  static std::unique_ptr<libusb_context, ContextDeleter> context;
  static int error = 0;
  std::call_once(once, [] {
    libusb_context* c = nullptr;
    error = libusb_init(&c);
    if (error == 0) context.reset(c);
  });
  if (!context) SetLastError(ErrnoFromLibusb(error));
  return context.get();
}

// Returns false so that a transfer can set the error and end in one statement; OpenLibusbLink
// ignores the result and returns nullptr itself.
bool Fail(int libusb_error) {
  SetLastError(ErrnoFromLibusb(libusb_error));
  return false;
}

// The real time left of a transfer's time-out, handed out in slices.
class SliceDeadline {
 public:
  // Program time becomes wall time once, here, so a change of the clock's pace during the transfer
  // does not move its end.
  explicit SliceDeadline(std::uint32_t timeout_ms)
      : end_(std::chrono::steady_clock::now() +
             std::chrono::milliseconds(RealTimeoutMs(timeout_ms))) {}
  // The next slice in milliseconds, at least 1 (libusb reads 0 as no bound).
  unsigned Slice() const {
    // Rounded up so that a part of a millisecond still counts. A time-out of 120 real ms gives
    // slices of up to 50, 50 and 20 ms; once the end has passed, the negative rest is raised to 1.
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(end_ - std::chrono::steady_clock::now());
    return static_cast<unsigned>(std::clamp<std::int64_t>(left.count(), 1, kStopCheckRealMs));
  }
  bool Passed() const { return std::chrono::steady_clock::now() >= end_; }

 private:
  std::chrono::steady_clock::time_point end_;
};

bool Cancelled() {
  SetLastError(ECANCELED);
  return false;
}

// Holds an open handle whose interface is already claimed, so it may be built only after
// libusb_claim_interface has succeeded: the destructor releases that claim.
class LibusbLink final : public BulkLink {
 public:
  LibusbLink(DeviceHandle handle, InterfaceDescriptor descriptor, EndpointInformation in,
             EndpointInformation out)
      : handle_(std::move(handle)), descriptor_(descriptor), in_(in), out_(out) {}
  // The destructor body runs before the members are destroyed, so the interface is released while
  // handle_ is still open.
  ~LibusbLink() override { libusb_release_interface(handle_.get(), descriptor_.bInterfaceNumber); }

  // Transfers run in slices of kStopCheckRealMs, so that the thread's stop is looked at while
  // the device is silent; what a slice moved counts, and the whole transfer keeps its time-out.
  bool Write(std::span<const std::uint8_t> data, std::size_t& written,
             std::uint32_t timeout_ms) override {
    written = 0;
    const SliceDeadline deadline(timeout_ms);
    for (;;) {
      int done = 0;
      // Starts after what earlier slices moved. If the first slice of a 1000-byte write times out
      // after 512 bytes, the next one sends the remaining 488, and nothing goes out twice.
      const auto rest = data.subspan(written);
      const int r = libusb_bulk_transfer(handle_.get(), out_.endpoint_address,
                                         const_cast<std::uint8_t*>(rest.data()),
                                         static_cast<int>(rest.size()), &done, deadline.Slice());
      written += static_cast<std::size_t>(done);
      if (r == 0) return true;
      // Only a slice's time-out leads to another round. When the whole time has passed, that same
      // code becomes ETIMEDOUT, and written still tells how much went out.
      if (r != LIBUSB_ERROR_TIMEOUT || deadline.Passed()) return Fail(r);
      // A slice that moved something is followed by another even when a stop is asked for; only a
      // silent slice lets the stop end the write.
      if (done == 0 && TransferStopRequested()) return Cancelled();
    }
  }

  bool Read(std::span<std::uint8_t> buffer, std::size_t& read, std::uint32_t timeout_ms) override {
    // 512 stands in when the endpoint gives no packet size, which also keeps the division below
    // from dividing by zero.
    const std::size_t packet = in_.max_packet_size != 0 ? in_.max_packet_size : 512;
    // With 512-byte packets a 24-byte buffer asks for 512 and a 600-byte buffer for 1024. An empty
    // buffer still asks for one packet.
    const std::size_t request =
        std::max<std::size_t>(1, (buffer.size() + packet - 1) / packet) * packet;
    scratch_.resize(request);
    read = 0;
    const SliceDeadline deadline(timeout_ms);
    for (;;) {
      int done = 0;
      const int r = libusb_bulk_transfer(handle_.get(), in_.endpoint_address, scratch_.data(),
                                         static_cast<int>(request), &done, deadline.Slice());
      // The request can be larger than the caller's buffer, so the data lands in scratch_ first
      // and only what fits is copied out.
      read = std::min(buffer.size(), static_cast<std::size_t>(done));
      std::copy_n(scratch_.begin(), read, buffer.begin());
      if (r == 0) return true;
      // A slice that timed out after data came ends the read with it, as one whole wait would.
      if (r != LIBUSB_ERROR_TIMEOUT || done != 0 || deadline.Passed()) return Fail(r);
      if (TransferStopRequested()) return Cancelled();
    }
  }

  InterfaceDescriptor Descriptor() const override { return descriptor_; }
  EndpointInformation ReadEndpoint() const override { return in_; }
  EndpointInformation WriteEndpoint() const override { return out_; }

 private:
  DeviceHandle handle_;
  InterfaceDescriptor descriptor_;
  EndpointInformation in_, out_;
  // Kept between reads to reuse its storage. Read resizes and fills it without a lock, so reads on
  // one link must not overlap.
  std::vector<std::uint8_t> scratch_;
};

}  // namespace

// Codes without a case of their own become EIO, so a failure never maps to 0.
int ErrnoFromLibusb(int libusb_error) {
  switch (libusb_error) {
    case LIBUSB_SUCCESS:
      return 0;
    case LIBUSB_ERROR_IO:
      return EIO;
    case LIBUSB_ERROR_INVALID_PARAM:
      return EINVAL;
    case LIBUSB_ERROR_ACCESS:
      return EACCES;
    case LIBUSB_ERROR_NO_DEVICE:
      return ENODEV;
    case LIBUSB_ERROR_NOT_FOUND:
      return ENOENT;
    case LIBUSB_ERROR_BUSY:
      return EBUSY;
    case LIBUSB_ERROR_TIMEOUT:
      return ETIMEDOUT;
    case LIBUSB_ERROR_OVERFLOW:
      return EOVERFLOW;
    case LIBUSB_ERROR_PIPE:
      return EPIPE;
    case LIBUSB_ERROR_INTERRUPTED:
      return EINTR;
    case LIBUSB_ERROR_NO_MEM:
      return ENOMEM;
    case LIBUSB_ERROR_NOT_SUPPORTED:
      return ENOTSUP;
    default:
      return EIO;
  }
}

std::unique_ptr<BulkLink> OpenLibusbLink(const DeviceLocation& location, LinkDirections needs) {
  libusb_context* context = Context();
  if (context == nullptr) return nullptr;
  libusb_device** raw_list = nullptr;
  const ssize_t count = libusb_get_device_list(context, &raw_list);
  if (count < 0) {
    Fail(static_cast<int>(count));
    return nullptr;
  }
  std::unique_ptr<libusb_device*, DeviceListFree> list(raw_list);
  libusb_device* device = nullptr;
  for (ssize_t i = 0; i < count; ++i) {
    // Bus number and address together name one attached device. The address changes when a device
    // is plugged in again, so an outdated location ends in ENODEV below.
    if (libusb_get_bus_number(raw_list[i]) == location.busnum &&
        libusb_get_device_address(raw_list[i]) == location.devnum) {
      device = raw_list[i];
    }
  }
  if (device == nullptr) {
    SetLastError(ENODEV);
    return nullptr;
  }

  libusb_config_descriptor* raw_config = nullptr;
  // A device that is in no configuration fails here with LIBUSB_ERROR_NOT_FOUND, which the caller
  // sees as ENOENT.
  if (const int r = libusb_get_active_config_descriptor(device, &raw_config); r != 0) {
    Fail(r);
    return nullptr;
  }
  std::unique_ptr<libusb_config_descriptor, ConfigFree> config(raw_config);
  const libusb_interface_descriptor* wanted = nullptr;
  for (int i = 0; i < config->bNumInterfaces && wanted == nullptr; ++i) {
    const auto& iface = config->interface[i];
    // Interfaces are matched by their number, since the position in the array need not equal it.
    // Only the first alternate setting is looked at.
    if (iface.num_altsetting > 0 &&
        iface.altsetting[0].bInterfaceNumber == location.interface_number) {
      wanted = &iface.altsetting[0];
    }
  }
  if (wanted == nullptr) {
    SetLastError(ENODEV);
    return nullptr;
  }
  // Copied field by field because wanted points into config, which is freed on return. The length
  // and type bytes keep their defaults.
  InterfaceDescriptor descriptor;
  descriptor.bInterfaceNumber = wanted->bInterfaceNumber;
  descriptor.bAlternateSetting = wanted->bAlternateSetting;
  descriptor.bNumEndpoints = wanted->bNumEndpoints;
  descriptor.bInterfaceClass = wanted->bInterfaceClass;
  descriptor.bInterfaceSubClass = wanted->bInterfaceSubClass;
  descriptor.bInterfaceProtocol = wanted->bInterfaceProtocol;
  descriptor.iInterface = wanted->iInterface;
  std::vector<EndpointDescriptor> endpoints;
  for (int e = 0; e < wanted->bNumEndpoints; ++e) {
    const auto& ep = wanted->endpoint[e];
    endpoints.push_back({ep.bEndpointAddress, ep.bmAttributes, ep.wMaxPacketSize});
  }
  // Endpoints are chosen from the descriptors alone, so an interface without the needed ones is
  // turned down before the device is opened or a driver detached.
  const auto chosen = ChooseLinkEndpoints(endpoints, needs);
  if (!chosen) return nullptr;

  libusb_device_handle* raw_handle = nullptr;
  if (const int r = libusb_open(device, &raw_handle); r != 0) {
    Fail(r);
    return nullptr;
  }
  DeviceHandle handle(raw_handle);
  // Has to come before the claim, because libusb detaches the kernel driver while claiming. The
  // result is ignored: where this is not supported, the claim itself decides.
  libusb_set_auto_detach_kernel_driver(handle.get(), 1);
  // On failure only the handle is closed; no LibusbLink exists yet, so nothing releases an
  // interface that was not claimed.
  if (const int r = libusb_claim_interface(handle.get(), descriptor.bInterfaceNumber); r != 0) {
    Fail(r);
    return nullptr;
  }
  return std::make_unique<LibusbLink>(std::move(handle), descriptor, chosen->in, chosen->out);
}

}  // namespace platform::usb
