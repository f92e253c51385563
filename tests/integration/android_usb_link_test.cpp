// Finding the Android USB interface in the device tree and moving bulk data through the USB bulk
// library: the socket transport against a raw peer, the libusb transport as far as it goes
// without a device, and the library's argument checks.
#include <gtest/gtest.h>

#include <cerrno>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/flash_src_ui_form.h"
#include "platform/last_error.h"
#include "platform/usb_bulk.h"
#include "platform/usb_devices.h"
#include "platform/usb_endpoints.h"
#include "tests/integration/usb_peer.h"

namespace corvane {
namespace {

namespace usb = platform::usb;
using testing::FastbootPeer;
using testing::UsbTree;

// The path that the tree's default bootloader on port 1-1 must get. It is an array rather than a
// pointer so that sizeof gives its 68 characters plus the closing NUL, 69, which the interface
// name test compares with.
constexpr char kBootloaderPath[] =
    "\\\\?\\usb#vid_05c6&pid_9025#1-1#{f72fe0d4-cbcb-407d-8814-9ed673d0dd6b}";

// Widens each char by itself, which is right only for ASCII text such as the interface paths here;
// a multi-byte character would come out as several wrong units.
std::u16string Wide(const std::string& text) {
  return std::u16string(text.begin(), text.end());
}

// ---- Finder -----------------------------------------------------------------------------------

TEST(FindAdbInterface, NoDeviceGives259AndLeavesThePath) {
  // The hub matters: the tree is not empty, so 259 means that no interface matched, not that there
  // was nothing to look at. The preset text shows that a failed search does not write to the path.
  UsbTree tree;
  tree.AddDevice("1-2", 0x1d6b, 0x0002, 1, 1, {{0, 0x09, 0x00, 0x00}});  // a hub
  TFlashSrcUiForm form;
  std::string path = "untouched";
  EXPECT_EQ(form.FindAdbInterface(0, path), 259);
  EXPECT_EQ(path, "untouched");
  EXPECT_EQ(platform::GetLastError(), 259);
}

// Index 0 is the only match, so index 1 runs past the end and gives the same 259 as an empty
// search. A caller can count up from 0 until it sees that value.
TEST(FindAdbInterface, SingleInterfaceDeviceGives0WithItsPath) {
  UsbTree tree;
  tree.AddBootloader();
  TFlashSrcUiForm form;
  std::string path;
  EXPECT_EQ(form.FindAdbInterface(0, path), 0);
  EXPECT_EQ(path, kBootloaderPath);
  EXPECT_EQ(form.FindAdbInterface(1, path), 259);
}

// The result differs from 0 but the path is still filled in, so a caller can tell a composite
// device from no device and knows which one it is. The matching interface is number 1, which adds
// "&mi_01" to the path; a single-interface device has no such part.
TEST(FindAdbInterface, InterfaceOfACompositeDeviceGives255) {
  UsbTree tree;
  // Normal mode with an adb interface beside the serial ports.
  tree.AddDevice("1-1", 0x05c6, 0x9025, 1, 3,
                 {{0, 0xff, 0xff, 0xff}, {1, 0xff, 0x42, 0x01}, {2, 0xff, 0xff, 0xff}});
  TFlashSrcUiForm form;
  std::string path;
  EXPECT_EQ(form.FindAdbInterface(0, path), 255);
  EXPECT_EQ(path, "\\\\?\\usb#vid_05c6&pid_9025&mi_01#1-1#{f72fe0d4-cbcb-407d-8814-9ed673d0dd6b}");
}

// Both devices have the same ids and differ only in their port, so nothing but the bus id tells
// them apart. The search gives 234 already at index 0 and names neither of them in the path.
TEST(FindAdbInterface, MoreThanOneCandidateIsRefusedRatherThanGuessed) {
  UsbTree tree;
  tree.AddBootloader("1-1", 2);
  tree.AddBootloader("1-2", 3);
  TFlashSrcUiForm form;
  std::string path = "untouched";
  EXPECT_EQ(form.FindAdbInterface(0, path), 234);
  EXPECT_EQ(path, "untouched");
}

// Only single-interface candidates compete with each other: one bootloader and one composite phone
// are two matches, yet not the 234 of two bootloaders. The bootloader takes index 0 although 4ee2
// sorts before 9025, and the phone moves to index 1 with the composite result 255.
TEST(FindAdbInterface, APhonesAdbInterfaceBesideTheBootloaderIsNoReasonToRefuse) {
  UsbTree tree;
  // A phone (media transfer and adb) sorts before the bootloader by its ids.
  tree.AddDevice("1-3", 0x05c6, 0x4ee2, 1, 4, {{0, 0x06, 0x01, 0x01}, {1, 0xff, 0x42, 0x01}});
  tree.AddBootloader("1-1", 2);
  TFlashSrcUiForm form;
  std::string path;
  EXPECT_EQ(form.FindAdbInterface(0, path), 0);
  EXPECT_EQ(path, kBootloaderPath);
  EXPECT_EQ(form.FindAdbInterface(1, path), 255);
  EXPECT_EQ(path, "\\\\?\\usb#vid_05c6&pid_4ee2&mi_01#1-3#{f72fe0d4-cbcb-407d-8814-9ed673d0dd6b}");
}

// Without the third argument these two bootloaders would give 234. The bus id filters before the
// index counts, so each is index 0 on its own port. A port with no match gives 259 and does not
// fall back to a device on another port.
TEST(FindAdbInterface, ABusPathShowsOnlyTheInterfaceOfTheDeviceOnThatPort) {
  UsbTree tree;
  tree.AddBootloader("1-1", 2);
  tree.AddBootloader("1-2", 3);
  TFlashSrcUiForm form;
  std::string path;
  EXPECT_EQ(form.FindAdbInterface(0, path, "1-2"), 0);
  EXPECT_NE(path.find("#1-2#"), std::string::npos) << path;
  EXPECT_EQ(form.FindAdbInterface(0, path, "1-1"), 0);
  EXPECT_EQ(path, kBootloaderPath);
  path = "untouched";
  EXPECT_EQ(form.FindAdbInterface(0, path, "1-4"), 259);
  EXPECT_EQ(path, "untouched");
}

TEST(FindAdbInterface, PathOf255CharactersIsAcceptedAnd256Refused) {
  // The path is 65 characters around the bus id.
  const std::string prefix = "1-1";
  // For 255 the bus id needs 255 - 65 = 190 characters: the loop adds two at a time from 3 up to
  // 191, and the resize cuts one off. For 256 it needs 191, which the loop hits exactly.
  for (const auto& [length, expected] : {std::pair{255, 0}, std::pair{256, 122}}) {
    UsbTree tree;
    std::string busid = prefix;
    while (busid.size() < static_cast<std::size_t>(length - 65)) busid += ".1";
    busid.resize(static_cast<std::size_t>(length - 65), '1');
    tree.AddBootloader(busid);
    TFlashSrcUiForm form;
    std::string path;
    EXPECT_EQ(form.FindAdbInterface(0, path), expected) << length;
    // On refusal the path keeps its initial empty value, so no shortened path reaches the caller.
    EXPECT_EQ(path.size(), expected == 0 ? static_cast<std::size_t>(length) : 0u);
  }
}

// ---- Socket transport -------------------------------------------------------------------------

class SocketLinkTest : public ::testing::Test {
 protected:
  // The peer must listen on the device node before the interface is created, since creating it
  // fails with ENODEV when nothing answers there. The last wait makes sure the peer has the
  // connection before a test sends through it or hangs up.
  void SetUp() override {
    peer_ = std::make_unique<FastbootPeer>(tree_.AddBootloader(), /*raw=*/true);
    const auto wide = Wide(kBootloaderPath);
    iface_ = usb::AdbCreateInterfaceByName(wide.c_str());
    ASSERT_NE(iface_, nullptr) << platform::GetLastError();
    in_ = usb::AdbOpenDefaultBulkReadEndpoint(iface_, 0, 0);
    out_ = usb::AdbOpenDefaultBulkWriteEndpoint(iface_, 0, 0);
    ASSERT_NE(in_, nullptr);
    ASSERT_NE(out_, nullptr);
    ASSERT_TRUE(peer_->WaitForConnections(1));
  }
  // This also runs when an assertion in SetUp failed halfway, hence the null checks. The count
  // covers the whole library, so a handle left open by the test body fails here too.
  void TearDown() override {
    for (auto* handle : {out_, in_, iface_}) {
      if (handle != nullptr) usb::AdbCloseHandle(handle);
    }
    EXPECT_EQ(usb::OpenHandleCount(), 0);
  }

  // Members are destroyed in reverse order, so the peer goes before the tree that holds its node.
  UsbTree tree_;
  std::unique_ptr<FastbootPeer> peer_;
  usb::AdbHandle iface_ = nullptr, in_ = nullptr, out_ = nullptr;
};

TEST_F(SocketLinkTest, EachWriteIsOneMessageEvenWhenEmpty) {
  std::string block(4096, 'x');
  // A different last byte shows that the block arrived to its end and in order, which 4096 equal
  // bytes could not.
  block[4095] = 'y';
  std::uint32_t written = 0;
  ASSERT_TRUE(usb::AdbWriteEndpointSync(out_, block.data(), 4096, &written, 500));
  EXPECT_EQ(written, 4096u);
  ASSERT_TRUE(usb::AdbWriteEndpointSync(out_, "z", 1, &written, 500));
  EXPECT_EQ(written, 1u);
  // A null buffer is accepted with length 0, and the empty write still reaches the peer as a
  // message of its own instead of being skipped.
  ASSERT_TRUE(usb::AdbWriteEndpointSync(out_, nullptr, 0, &written, 500));
  EXPECT_EQ(written, 0u);
  ASSERT_TRUE(peer_->WaitForMessages(3));
  const auto messages = peer_->Messages();
  ASSERT_EQ(messages.size(), 3u);
  EXPECT_EQ(messages[0].text, block);
  EXPECT_EQ(messages[1].text, "z");
  EXPECT_EQ(messages[2].size, 0u);
}

// The first message has 22 characters and the buffer 16, so "CDEFGH" is lost. Were it kept for
// later, the second read would return it instead of "DATA".
TEST_F(SocketLinkTest, ReadTakesOneMessageAndDropsWhatDoesNotFit) {
  peer_->Send("OKAY0123456789ABCDEFGH");
  peer_->Send("DATA");
  std::array<char, 16> buffer{};
  std::uint32_t read = 0;
  ASSERT_TRUE(usb::AdbReadEndpointSync(in_, buffer.data(), 16, &read, 1000));
  EXPECT_EQ(std::string(buffer.data(), read), "OKAY0123456789AB");
  ASSERT_TRUE(usb::AdbReadEndpointSync(in_, buffer.data(), 16, &read, 1000));
  EXPECT_EQ(std::string(buffer.data(), read), "DATA");
}

TEST_F(SocketLinkTest, SilenceTimesOutAndAHangupIsALostDevice) {
  std::array<char, 16> buffer{};
  // Starts at a nonzero value so that the check below proves a failed read sets the count to 0
  // rather than leaving it alone.
  std::uint32_t read = 7;
  EXPECT_FALSE(usb::AdbReadEndpointSync(in_, buffer.data(), 16, &read, 200));
  EXPECT_EQ(platform::GetLastError(), ETIMEDOUT);
  EXPECT_EQ(read, 0u);

  // A hang-up ends the wait at once; the long bound only keeps a loaded machine, slow to deliver
  // it at the tests' time scale, from turning it into a time-out.
  peer_->Hangup();
  EXPECT_FALSE(usb::AdbReadEndpointSync(in_, buffer.data(), 16, &read, 60000));
  EXPECT_EQ(platform::GetLastError(), ENODEV);
  std::uint32_t written = 0;
  EXPECT_FALSE(usb::AdbWriteEndpointSync(out_, "reboot", 6, &written, 60000));
  EXPECT_EQ(platform::GetLastError(), ENODEV);
}

TEST_F(SocketLinkTest, DescribesTheInterfaceAndItsEndpoints) {
  usb::InterfaceDescriptor descriptor;
  ASSERT_TRUE(usb::AdbGetUsbInterfaceDescriptor(iface_, &descriptor));
  EXPECT_EQ(descriptor.bInterfaceClass, 0xff);
  EXPECT_EQ(descriptor.bInterfaceSubClass, 0x42);
  EXPECT_EQ(descriptor.bInterfaceProtocol, 0x03);
  usb::EndpointInformation in, out;
  ASSERT_TRUE(usb::AdbGetDefaultBulkReadEndpointInformation(iface_, &in));
  ASSERT_TRUE(usb::AdbGetDefaultBulkWriteEndpointInformation(iface_, &out));
  EXPECT_EQ(in.endpoint_address & 0x80, 0x80);
  EXPECT_EQ(out.endpoint_address & 0x80, 0);

  std::array<char, 512> name{};
  // The size goes both ways: in as the room in the buffer, out as the room needed, NUL included.
  // With 10 the call fails but reports 69, so a caller can ask first and then allocate.
  std::uint32_t size = 10;
  EXPECT_FALSE(usb::AdbGetInterfaceName(iface_, name.data(), &size, true));
  EXPECT_EQ(size, sizeof kBootloaderPath);
  size = name.size();
  ASSERT_TRUE(usb::AdbGetInterfaceName(iface_, name.data(), &size, true));
  EXPECT_STREQ(name.data(), kBootloaderPath);
}

// ---- Endpoints ----------------------------------------------------------------------------------

TEST(LinkEndpoints, TheFirstBulkEndpointOfEachDirectionAndOnlyTheDirectionsALinkNeeds) {
  using usb::LinkDirections;
  // The transfer type values of the USB standard. The direction is not here but in the top bit of
  // the address: 0x81 is IN, 0x01 is OUT.
  constexpr std::uint8_t kBulk = 0x02, kInterrupt = 0x03;
  struct Case {
    const char* name;
    std::vector<usb::EndpointDescriptor> endpoints;
    LinkDirections needs;
    std::optional<std::pair<int, int>> chosen;  // IN and OUT address; 0 for none
  };
  // The last case shows that list order decides, not the address: 0x82 and 0x02 win over the later
  // 0x81 and 0x01. In the interrupt case only OUT 0x01 is left after skipping the other two, so a
  // link that also reads is refused.
  const Case cases[] = {
      {"both", {{0x81, kBulk, 512}, {0x01, kBulk, 512}}, LinkDirections::InAndOut, {{0x81, 0x01}}},
      {"OUT only for a link that reads", {{0x01, kBulk, 512}}, LinkDirections::InAndOut, {}},
      {"OUT only for a write-only pipe", {{0x01, kBulk, 64}}, LinkDirections::OutOnly, {{0, 0x01}}},
      {"IN only for a write-only pipe", {{0x81, kBulk, 64}}, LinkDirections::OutOnly, {}},
      {"none", {}, LinkDirections::OutOnly, {}},
      {"interrupt endpoints do not count",
       {{0x83, kInterrupt, 8}, {0x02, kInterrupt, 8}, {0x01, kBulk, 64}},
       LinkDirections::InAndOut,
       {}},
      {"the first of each direction",
       {{0x82, kBulk, 512}, {0x02, kBulk, 512}, {0x81, kBulk, 64}, {0x01, kBulk, 64}},
       LinkDirections::InAndOut,
       {{0x82, 0x02}}},
  };
  for (const Case& c : cases) {
    const auto chosen = usb::ChooseLinkEndpoints(c.endpoints, c.needs);
    // Stops the test on a mismatch, because the lines below read both optionals and may do so only
    // when both hold a value.
    ASSERT_EQ(chosen.has_value(), c.chosen.has_value()) << c.name;
    if (!chosen) {
      EXPECT_EQ(platform::GetLastError(), ENODEV) << c.name;
      continue;
    }
    EXPECT_EQ(chosen->in.endpoint_address, c.chosen->first) << c.name;
    EXPECT_EQ(chosen->out.endpoint_address, c.chosen->second) << c.name;
  }
}

TEST(UsbBulkLibrary, TheSocketTransportTakesTheEndpointsOfTheDeviceTree) {
  // An interface without a bulk IN endpoint cannot answer fastboot: the simulator's transport
  // refuses it as libusb does a real one.
  UsbTree tree;
  const auto node = tree.AddDevice("1-1", 0x05c6, 0x9025, 1, 2, {{0, 0xff, 0x42, 0x03, {0x01}}});
  // The peer listens here too, so the ENODEV below comes from the missing IN endpoint and not from
  // a silent node.
  FastbootPeer peer(node, /*raw=*/true);
  const auto path = Wide(kBootloaderPath);
  EXPECT_EQ(usb::AdbCreateInterfaceByName(path.c_str()), nullptr);
  EXPECT_EQ(platform::GetLastError(), ENODEV);

  // The endpoints a link reports are the tree's own.
  UsbTree other;
  FastbootPeer listening(
      other.AddDevice("1-1", 0x05c6, 0x9025, 1, 2, {{0, 0xff, 0x42, 0x03, {0x01, 0x83, 0x81}}}),
      /*raw=*/true);
  // The same path now reaches the second tree's device. Its IN endpoint is reported as 0x81
  // although 0x83 is listed before it, while the descriptor still counts all three endpoints.
  usb::AdbHandle iface = usb::AdbCreateInterfaceByName(path.c_str());
  ASSERT_NE(iface, nullptr) << platform::GetLastError();
  usb::EndpointInformation in, out;
  ASSERT_TRUE(usb::AdbGetDefaultBulkReadEndpointInformation(iface, &in));
  ASSERT_TRUE(usb::AdbGetDefaultBulkWriteEndpointInformation(iface, &out));
  EXPECT_EQ(in.endpoint_address, 0x81);
  EXPECT_EQ(out.endpoint_address, 0x01);
  usb::InterfaceDescriptor descriptor;
  ASSERT_TRUE(usb::AdbGetUsbInterfaceDescriptor(iface, &descriptor));
  EXPECT_EQ(descriptor.bNumEndpoints, 3);
  EXPECT_TRUE(usb::AdbCloseHandle(iface));
}

// ---- Argument checks and the libusb transport ---------------------------------------------------

TEST(UsbBulkLibrary, RefusesBadArgumentsAndStaleHandles) {
  UsbTree tree;
  EXPECT_EQ(usb::AdbCreateInterfaceByName(nullptr), nullptr);
  EXPECT_EQ(platform::GetLastError(), EINVAL);
  // The path has the right shape except for its bus id, "../..", which is refused for its form:
  // EINVAL, where a well-formed path to an absent device gives ENODEV.
  const auto malformed =
      Wide("\\\\?\\usb#vid_05c6&pid_9025#../..#{f72fe0d4-cbcb-407d-8814-9ed673d0dd6b}");
  EXPECT_EQ(usb::AdbCreateInterfaceByName(malformed.c_str()), nullptr);
  EXPECT_EQ(platform::GetLastError(), EINVAL);
  const auto absent = Wide(kBootloaderPath);
  EXPECT_EQ(usb::AdbCreateInterfaceByName(absent.c_str()), nullptr);
  EXPECT_EQ(platform::GetLastError(), ENODEV);

  // The device is in the tree but nothing answers on its node.
  tree.AddBootloader();
  EXPECT_EQ(usb::AdbCreateInterfaceByName(absent.c_str()), nullptr);
  EXPECT_EQ(platform::GetLastError(), ENODEV);

  // An address the library never gave out must be told from a live handle, whatever memory it
  // points to; the write reports it as EBADF.
  int not_a_handle = 0;
  std::uint32_t count = 0;
  EXPECT_FALSE(usb::AdbWriteEndpointSync(&not_a_handle, "x", 1, &count, 10));
  EXPECT_EQ(platform::GetLastError(), EBADF);
  EXPECT_FALSE(usb::AdbCloseHandle(nullptr));
  EXPECT_EQ(usb::AdbOpenDefaultBulkReadEndpoint(&not_a_handle, 0, 0), nullptr);

  // This is the node of the bootloader added above, bus 1 device 2. With a peer on it, the path
  // that just failed opens.
  FastbootPeer peer(tree.root() / "dev/bus/usb/001/002", true);
  usb::AdbHandle iface = usb::AdbCreateInterfaceByName(absent.c_str());
  ASSERT_NE(iface, nullptr);
  EXPECT_EQ(usb::AdbOpenDefaultBulkReadEndpoint(iface, 1, 0), nullptr);
  EXPECT_EQ(platform::GetLastError(), EINVAL);
  usb::AdbHandle in = usb::AdbOpenDefaultBulkReadEndpoint(iface, 0, 0);
  ASSERT_NE(in, nullptr);
  // An endpoint handle is not an interface handle, and a read endpoint takes no writes.
  usb::InterfaceDescriptor descriptor;
  EXPECT_FALSE(usb::AdbGetUsbInterfaceDescriptor(in, &descriptor));
  EXPECT_FALSE(usb::AdbWriteEndpointSync(in, "x", 1, &count, 10));
  EXPECT_EQ(platform::GetLastError(), EINVAL);
  // The interface may be closed before its endpoint: the endpoint's own close still succeeds
  // below. Closing the interface a second time gives EBADF, since its handle is no longer known.
  EXPECT_TRUE(usb::AdbCloseHandle(iface));
  EXPECT_FALSE(usb::AdbCloseHandle(iface));
  EXPECT_EQ(platform::GetLastError(), EBADF);
  EXPECT_TRUE(usb::AdbCloseHandle(in));
  EXPECT_EQ(usb::OpenHandleCount(), 0);
}

TEST(UsbBulkLibrary, ACharacterDeviceNodeGoesToLibusbWhichFindsNoSuchDevice) {
  UsbTree tree;
  // Bus 250 device 250 exists on no host; the node is a character device, as on a real machine.
  const auto node = tree.AddDevice("9-9", 0x05c6, 0x9025, 250, 250, {{0, 0xff, 0x42, 0x03}});
  // The link to /dev/null gives the node the type of a character device without the rights that
  // making one would need. It can be created only because AddDevice leaves the node's place empty.
  std::filesystem::create_symlink("/dev/null", node);
  const auto path = Wide(usb::FormatInterfacePath({0x05c6, 0x9025, std::nullopt, "9-9"}));
  // Clears what an earlier call may have left, so that the error read below was set by this one.
  platform::SetLastError(0);
  EXPECT_EQ(usb::AdbCreateInterfaceByName(path.c_str()), nullptr);
  // ENODEV when libusb lists the host's devices; a host without USB support fails libusb's start.
  const int error = platform::GetLastError();
  EXPECT_TRUE(error == ENODEV || error == EIO || error == ENOENT || error == EACCES) << error;
  EXPECT_EQ(usb::OpenHandleCount(), 0);
}

}  // namespace
}  // namespace corvane
