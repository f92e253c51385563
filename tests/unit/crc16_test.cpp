#include "core/crc16.h"

#include <gtest/gtest.h>

#include <random>
#include <string_view>
#include <vector>

namespace {

std::vector<std::uint8_t> Bytes(std::string_view s) {
  return {s.begin(), s.end()};
}

TEST(Crc16Test, CheckValueOfTheStandardString) {
  EXPECT_EQ(corvane::Crc16(Bytes("123456789")), 0x906E);
}

TEST(Crc16Test, FrameWithItsCrcLowByteFirstLeavesTheGoodResidue) {
  // The build-id request 7C goes on the wire as 7C 93 49 7E.
  const std::vector<std::uint8_t> payload{0x7C};
  const auto crc = corvane::Crc16(payload);
  EXPECT_EQ(crc, 0x4993);
  const std::vector<std::uint8_t> frame{0x7C, static_cast<std::uint8_t>(crc & 0xFF),
                                        static_cast<std::uint8_t>(crc >> 8)};
  EXPECT_EQ(corvane::Crc16Update(corvane::kCrc16Init, frame), corvane::kCrc16GoodResidue);
}

TEST(Crc16Test, TableStartsAsTheReflectedPolynomialTable) {
  EXPECT_EQ(corvane::Crc16Table[0], 0x0000);
  EXPECT_EQ(corvane::Crc16Table[1], 0x1189);
  EXPECT_EQ(corvane::Crc16Table[255], 0x0F78);
}

// Long buffers take the wide paths (eight bytes at a time, or folded 64-byte blocks); every length,
// start and running value must give what one byte at a time gives.
TEST(Crc16Test, WidePathsAgreeWithOneByteAtATime) {
  std::mt19937 random(20261217);
  for (int round = 0; round < 600; ++round) {
    const std::size_t length = round < 300 ? static_cast<std::size_t>(round) : random() % 5000;
    std::vector<std::uint8_t> data(length + 7);
    for (auto& b : data) b = static_cast<std::uint8_t>(random());
    const std::size_t start = random() % 7;
    const auto init = static_cast<std::uint16_t>(random());
    std::uint16_t expected = init;
    for (std::size_t i = 0; i < length; ++i)
      expected = corvane::Crc16Step(expected, data[start + i]);
    EXPECT_EQ(corvane::Crc16Update(init, std::span(data).subspan(start, length)), expected)
        << length;
  }
}

}  // namespace
