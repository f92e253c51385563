// The bootloader's fastboot server as the program's fastboot exchange drives it.
#include <openssl/evp.h>

#include "sim/fastboot.h"
#include "sim/nv_items.h"
#include "tests/integration/sim_fixture.h"

namespace simtest {
namespace {

// Plays the host side of a fastboot exchange with the simulated bootloader and checks its replies
// and the partition records it keeps. An image takes three steps: a download command with the size
// in hex, answered by DATA; the bytes, answered by OKAY; and a flash command that commits them.
// Expected digests are computed here with OpenSSL from the same bytes, independently of the
// device. Larger images go over in numbered parts, which must arrive in order.
std::string Sha256Hex(const Bytes& data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), digest, &len, EVP_sha256(), nullptr);
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < len; ++i) {
    // The high half goes first, so the byte 0x2F becomes "2f".
    out.push_back(kDigits[digest[i] >> 4]);
    out.push_back(kDigits[digest[i] & 0xF]);
  }
  return out;
}

// The content depends just on size and seed, so a test can rebuild an image instead of storing it.
// With seed 1 the first bytes are 0, 16, 32 and 49: 131 x 3 + 1 = 394, shifted right by 3, is 49.
Bytes Pattern(std::size_t size, unsigned seed) {
  Bytes b(size);
  for (std::size_t i = 0; i < size; ++i) b[i] = static_cast<std::uint8_t>((i * 131 + seed) >> 3);
  return b;
}

class SimFastboot : public SimTest {
 protected:
  // The mode is chosen in the constructor because the test framework runs that before SetUp.
  SimFastboot() { initial_ = sim::Mode::bootloader; }
  void SetUp() override {
    SimTest::SetUp();
    // The USB node is known once the base class has set up the device, so the link is made after
    // that call.
    usb_ = std::make_unique<UsbLink>(device_->State().usb_node);
    ASSERT_TRUE(usb_->ok());
  }
  // Sends data in chunks of the given sizes, cycling through them.
  void SendData(const Bytes& data, const std::vector<std::size_t>& sizes) {
    std::size_t at = 0;
    for (std::size_t i = 0; at < data.size(); ++i) {
      // The last chunk is cut to what remains. For 10001 bytes the five sizes 1, 7, 4095, 333 and
      // 2048 cover 6484, then 1 and 7 follow, and the next 4095 shrinks to 3509. The list must not
      // be empty or all zeros, or the loop could not advance.
      const std::size_t n = std::min(sizes[i % sizes.size()], data.size() - at);
      ASSERT_TRUE(usb_->Send(Bytes(data.begin() + at, data.begin() + at + n)));
      at += n;
    }
  }
  // One image exchange; returns the three replies joined by '|'.
  std::string Image(const std::string& digits, const Bytes& data, const std::string& commit,
                    const std::vector<std::size_t>& sizes = {4096}) {
    usb_->Send("download:" + digits);
    std::string out = usb_->Receive().value_or("<none>");
    // SendData sends nothing for an empty image, so that case sends one empty transfer explicitly.
    if (!data.empty())
      SendData(data, sizes);
    else
      usb_->Send(Bytes{});
    out += "|" + usb_->Receive().value_or("<none>");
    usb_->Send(commit);
    out += "|" + usb_->Receive().value_or("<none>");
    return out;
  }
  std::vector<sim::PartitionRecord> Partitions() {
    return device_->Call([&] { return device_->Find<sim::Fastboot>()->Partitions(); });
  }

  std::unique_ptr<UsbLink> usb_;
};

TEST_F(SimFastboot, WritesAPartitionSentInOddSizesAndKeepsItsDigest) {
  auto nv_wiped = [&] {
    return device_->Call([&] { return device_->Find<sim::NvItems>()->Wiped(); });
  };
  const Bytes image = Pattern(10001, 1);
  // A refused flash writes nothing, so the device's own data stays.
  usb_->Send("flash:boot");
  EXPECT_EQ(usb_->Receive(), "FAILno image downloaded");
  EXPECT_FALSE(nv_wiped());
  // 2711 in hex is 10001, the length of the image.
  EXPECT_EQ(Image("00002711", image, "flash:boot", {1, 7, 4095, 333, 2048}),
            "DATA00002711|OKAY|OKAY");
  // Modules hear of every rewrite, as the device's NV storage does.
  EXPECT_TRUE(nv_wiped());
  const Bytes empty;
  EXPECT_EQ(Image("00000000", empty, "flash:splash"), "DATA00000000|OKAY|OKAY");
  usb_->Send("erase:userdata");
  EXPECT_EQ(usb_->Receive(), "OKAY");
  // Erasing leaves a record too: size 0 with the digest of no data, the same as flashing an empty
  // image.
  EXPECT_EQ(Partitions(), (std::vector<sim::PartitionRecord>{
                              {"boot", 10001, Sha256Hex(image)},
                              {"splash", 0, Sha256Hex({})},
                              {"userdata", 0, Sha256Hex({})},
                          }));
  EXPECT_EQ(device_->Control("partitions"), "OK\tboot 10001 " + Sha256Hex(image) + "\tsplash 0 " +
                                                Sha256Hex({}) + "\tuserdata 0 " + Sha256Hex({}));
  // The log holds the commands, including the refused first flash, but not the image data.
  EXPECT_EQ(device_->Log(sim::Channel::fastboot),
            (std::vector<std::string>{"flash:boot", "download:00002711", "flash:boot",
                                      "download:00000000", "flash:splash", "erase:userdata"}));
}

TEST_F(SimFastboot, RefusesWhatARealBootloaderRefuses) {
  const struct {
    const char* command;
    const char* reply;
  } kCases[] = {
      {"download:1000", "FAILdownload size must be 8 hex digits"},
      {"download:0000100G", "FAILdownload size must be 8 lower-case hex digits"},
      {"download:0000100A", "FAILdownload size must be 8 lower-case hex digits"},
      {"download:10000001", "FAILdata too large"},
      {"flash:boot", "FAILno image downloaded"},
      {"mutilflash4k:0:qdsp", "FAILno image downloaded"},
      {"getvar:version", "FAILunknown command"},
  };
  // None of these commands gets as far as DATA, so the next string is still read as a command. The
  // size 10000001 is hex for 268435457, one byte above 256 MiB.
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.command);
    usb_->Send(c.command);
    EXPECT_EQ(usb_->Receive(), c.reply);
  }
  // More data than announced: refused, and nothing is left to flash.
  usb_->Send("download:00000004");
  EXPECT_EQ(usb_->Receive(), "DATA00000004");
  usb_->Send(Bytes{1, 2, 3});
  // Three bytes fit the announced four and draw no reply; these two bring the total to five, which
  // triggers the refusal.
  usb_->Send(Bytes{4, 5});
  EXPECT_EQ(usb_->Receive(), "FAILdata beyond the announced size");
  usb_->Send("flash:boot");
  EXPECT_EQ(usb_->Receive(), "FAILno image downloaded");
  EXPECT_TRUE(Partitions().empty());
}

TEST_F(SimFastboot, AssemblesPartsAtTheirOffsetsInOrderOnly) {
  // In hex this is a64000, the size announced for part 0. A part of exactly this length leaves the
  // image open for another; the single byte of part 1 is shorter and ends it.
  constexpr std::size_t kPart = 10895360;
  const Bytes whole = Pattern(kPart + 1, 2);
  const Bytes part0(whole.begin(), whole.begin() + kPart);
  const Bytes part1(whole.begin() + kPart, whole.end());
  EXPECT_EQ(Image("00a64000", part0, "mutilflash4k:0:qdsp"), "DATA00a64000|OKAY|OKAY");
  EXPECT_EQ(Image("00000001", part1, "mutilflash4k:1:qdsp"), "DATA00000001|OKAY|OKAY");
  // After the short last part the image is complete: no part 2.
  EXPECT_EQ(Image("00000001", part1, "mutilflash4k:2:qdsp"),
            "DATA00000001|OKAY|FAILpart out of order");
  // A part without its predecessors would leave a hole.
  EXPECT_EQ(Image("00000002", Pattern(2, 3), "mutilflash4k:1:cdrom"),
            "DATA00000002|OKAY|FAILpart out of order");
  // The system image's parts are 67108800 bytes: a first part of 3 bytes is its whole image.
  const Bytes sys = Pattern(3, 4);
  EXPECT_EQ(Image("00000003", sys, "mutilflash:0:system"), "DATA00000003|OKAY|OKAY");
  EXPECT_EQ(Image("00000003", sys, "mutilflash:1:system"),
            "DATA00000003|OKAY|FAILpart out of order");
  // The refused parts left no trace: there is no cdrom record, and the qdsp digest still covers
  // just the two accepted parts.
  EXPECT_EQ(Partitions(), (std::vector<sim::PartitionRecord>{
                              {"qdsp", kPart + 1, Sha256Hex(whole)},
                              {"system", 3, Sha256Hex(sys)},
                          }));
  // Part 0 again starts a new image.
  EXPECT_EQ(Image("00000002", Pattern(2, 5), "mutilflash4k:0:qdsp"), "DATA00000002|OKAY|OKAY");
  // The size falls from 10895361 to 2, so a new part 0 replaces the old image rather than adding
  // to it.
  EXPECT_EQ(Partitions()[0], (sim::PartitionRecord{"qdsp", 2, Sha256Hex(Pattern(2, 5))}));
}

}  // namespace
}  // namespace simtest
