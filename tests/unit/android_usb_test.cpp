// The pieces of the Android USB link that need no device: the download length digits, interface
// paths, the binding's entry points and the libusb error mapping.
#include <gtest/gtest.h>
#include <libusb.h>

#include <array>
#include <cerrno>
#include <string>

#include "core/adbapi.h"
#include "core/comms_thread.h"
#include "platform/usb_bulk.h"
#include "platform/usb_bulk_link.h"
#include "platform/usb_devices.h"

namespace corvane {
namespace {

using platform::usb::InterfacePath;

// The digits are padded with zeros to fill the field: 4095 is fff and becomes 00000fff. The
// largest 32-bit length needs all eight digits.
TEST(FormatDownloadLength, WritesEightLowerCaseHexDigits) {
  const std::array<std::pair<std::uint32_t, std::string>, 6> cases{{
      {0, "00000000"},
      {4095, "00000fff"},
      {1048576, "00100000"},
      {10895360, "00a64000"},
      {67108800, "03ffffc0"},
      {0xFFFFFFFFu, "ffffffff"},
  }};
  for (const auto& [length, digits] : cases) {
    std::array<char, 8> out{};
    TCommsThread::FormatDownloadLength(length, out);
    // The array has no room for a terminating zero, so the string is built with an explicit size.
    EXPECT_EQ(std::string(out.data(), out.size()), digits) << length;
  }
}

// Vendor and product come out as four lower-case hex digits whatever the case in the source. The
// mi part appears only when an interface number is given: 1 becomes &mi_01, while nullopt leaves
// the part out.
TEST(InterfacePath, KeepsTheWindowsFormAndMarksCompositeInterfaces) {
  EXPECT_EQ(platform::usb::FormatInterfacePath({0x05c6, 0x9025, std::nullopt, "1-1"}),
            "\\\\?\\usb#vid_05c6&pid_9025#1-1#{f72fe0d4-cbcb-407d-8814-9ed673d0dd6b}");
  EXPECT_EQ(platform::usb::FormatInterfacePath({0x05C6, 0xF00E, 1, "2-1.4"}),
            "\\\\?\\usb#vid_05c6&pid_f00e&mi_01#2-1.4#{f72fe0d4-cbcb-407d-8814-9ed673d0dd6b}");
}

// Sends paths through the formatter and back, then tries texts that each depart from the accepted
// form. Interface 0x0a is written differently in hex and decimal, so a formatter and a parser that
// disagreed on the base would fail here.
TEST(InterfacePath, ParsesWhatItFormatsAndRefusesEverythingElse) {
  for (const InterfacePath& path : {InterfacePath{0x05c6, 0x9025, std::nullopt, "1-1"},
                                    InterfacePath{0x18d1, 0xd00d, 0x0a, "3-2.1.7"}}) {
    const auto parsed = platform::usb::ParseInterfacePath(platform::usb::FormatInterfacePath(path));
    // Stops the test here if parsing failed, since the lines below read through the optional.
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->vid, path.vid);
    EXPECT_EQ(parsed->pid, path.pid);
    EXPECT_EQ(parsed->interface_number, path.interface_number);
    EXPECT_EQ(parsed->busid, path.busid);
  }
  // Upper-case letters are accepted in the prefix, the ids and the GUID.
  EXPECT_TRUE(platform::usb::ParseInterfacePath(
      "\\\\?\\USB#VID_05C6&PID_9025&MI_00#1-1#{F72FE0D4-CBCB-407D-8814-9ED673D0DD6B}"));
  // In order: an empty text, no leading prefix, another GUID, two bus ids with path characters, a
  // vendor id of three digits, an interface number of one digit, and no GUID at all. The bus id
  // cases keep slashes and parent-folder steps out of a parsed path.
  const char* refused[] = {
      "",
      "usb#vid_05c6&pid_9025#1-1#{f72fe0d4-cbcb-407d-8814-9ed673d0dd6b}",
      "\\\\?\\usb#vid_05c6&pid_9025#1-1#{86e0d1e0-8089-11d0-9ce4-08003e301f73}",
      "\\\\?\\usb#vid_05c6&pid_9025#../../etc#{f72fe0d4-cbcb-407d-8814-9ed673d0dd6b}",
      "\\\\?\\usb#vid_05c6&pid_9025#1-1/x#{f72fe0d4-cbcb-407d-8814-9ed673d0dd6b}",
      "\\\\?\\usb#vid_5c6&pid_9025#1-1#{f72fe0d4-cbcb-407d-8814-9ed673d0dd6b}",
      "\\\\?\\usb#vid_05c6&pid_9025&mi_1#1-1#{f72fe0d4-cbcb-407d-8814-9ed673d0dd6b}",
      "\\\\?\\usb#vid_05c6&pid_9025#1-1",
  };
  for (const char* text : refused) EXPECT_FALSE(platform::usb::ParseInterfacePath(text)) << text;
}

// Checks that construction alone binds the calls, and that entry points without an implementation
// stay null instead of pointing at a stub. CallsBound is true even though those are null, so it
// does not count them.
TEST(Adbapi, BindsTheTenCalledEntryPointsByNameAndLeavesTheOthersEmpty) {
  adbapi binding;
  EXPECT_NE(binding.hModule, nullptr);
  EXPECT_TRUE(binding.CallsBound());
  EXPECT_EQ(binding.AdbWriteEndpointSync, &platform::usb::AdbWriteEndpointSync);
  EXPECT_EQ(binding.AdbCreateInterfaceByName, &platform::usb::AdbCreateInterfaceByName);
  EXPECT_EQ(binding.AdbCreateInterface, nullptr);
  EXPECT_EQ(binding.AdbQueryInformationEndpoint, nullptr);
  EXPECT_EQ(binding.AdbGetEndpointInformation, nullptr);
  EXPECT_EQ(binding.AdbWriteEndpointAsync, nullptr);
  EXPECT_EQ(binding.AdbReadEndpointAsync, nullptr);
  EXPECT_EQ(binding.AdbGetOvelappedIoResult, nullptr);

  // Binds again through a lookup that hides one name and passes the others on. The pointer bound
  // by the constructor must be overwritten with null, and a single absent call is enough to make
  // CallsBound false.
  binding.Bind([](std::string_view name) -> adbapi::EntryPoint {
    return name == "AdbReadEndpointSync" ? nullptr : platform::usb::FindEntryPoint(name);
  });
  EXPECT_EQ(binding.AdbReadEndpointSync, nullptr);
  EXPECT_FALSE(binding.CallsBound());
}

// The table gives each libusb code its errno value. LIBUSB_ERROR_IO and LIBUSB_ERROR_OTHER both
// become EIO, so the libusb code cannot be recovered from the errno value.
TEST(UsbBulkLibrary, MapsLibusbErrorsToErrnoValues) {
  const std::array<std::pair<int, int>, 14> cases{{
      {LIBUSB_SUCCESS, 0},
      {LIBUSB_ERROR_IO, EIO},
      {LIBUSB_ERROR_INVALID_PARAM, EINVAL},
      {LIBUSB_ERROR_ACCESS, EACCES},
      {LIBUSB_ERROR_NO_DEVICE, ENODEV},
      {LIBUSB_ERROR_NOT_FOUND, ENOENT},
      {LIBUSB_ERROR_BUSY, EBUSY},
      {LIBUSB_ERROR_TIMEOUT, ETIMEDOUT},
      {LIBUSB_ERROR_OVERFLOW, EOVERFLOW},
      {LIBUSB_ERROR_PIPE, EPIPE},
      {LIBUSB_ERROR_INTERRUPTED, EINTR},
      {LIBUSB_ERROR_NO_MEM, ENOMEM},
      {LIBUSB_ERROR_NOT_SUPPORTED, ENOTSUP},
      {LIBUSB_ERROR_OTHER, EIO},
  }};
  for (const auto& [libusb_error, expected] : cases) {
    EXPECT_EQ(platform::usb::ErrnoFromLibusb(libusb_error), expected) << libusb_error;
  }
}

}  // namespace
}  // namespace corvane
