/*
 * Computes a CRC-16 with a 256-entry table, one step per byte. Crc16Update returns the running
 * value, so blocks can be chained; Crc16 adds the start value and the final inversion.
 */
#include "engine/crc16.h"

namespace corvane {

namespace {
constexpr std::array<std::uint16_t, 256> MakeTable() {
  std::array<std::uint16_t, 256> table{};
  for (unsigned i = 0; i < 256; ++i) {
    std::uint16_t crc = static_cast<std::uint16_t>(i);
    for (int bit = 0; bit < 8; ++bit) {
      // Bits leave at the low end, so the polynomial is in reflected form; entry 1 becomes 0x8408
      // after one round and 0x1189 after eight.
      crc = static_cast<std::uint16_t>((crc & 1) ? (crc >> 1) ^ 0x8408 : crc >> 1);
    }
    table[i] = crc;
  }
  return table;
}
}  // namespace

const std::array<std::uint16_t, 256> Crc16Table = MakeTable();

std::uint16_t Crc16Update(std::uint16_t crc, std::span<const std::uint8_t> data) {
  for (std::uint8_t b : data) crc = Crc16Step(crc, b);
  return crc;
}

std::uint16_t Crc16(std::span<const std::uint8_t> data) {
  return static_cast<std::uint16_t>(Crc16Update(kCrc16Init, data) ^ 0xFFFF);
}

}  // namespace corvane
