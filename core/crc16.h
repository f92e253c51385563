// CRC-16/X.25 (reflected polynomial 0x8408, initial 0xFFFF, final complement), as the device's
// frames and the file checks use it. A frame whose payload and CRC bytes run through the
// uncomplemented CRC leave kCrc16GoodResidue.
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace corvane {

extern const std::array<std::uint16_t, 256> Crc16Table;

inline constexpr std::uint16_t kCrc16Init = 0xFFFF;
inline constexpr std::uint16_t kCrc16GoodResidue = 0xF0B8;

inline std::uint16_t Crc16Step(std::uint16_t crc, std::uint8_t byte) {
  return static_cast<std::uint16_t>((crc >> 8) ^ Crc16Table[(crc ^ byte) & 0xFF]);
}

// Running CRC without the final complement; start with kCrc16Init.
std::uint16_t Crc16Update(std::uint16_t crc, std::span<const std::uint8_t> data);
// Complete CRC-16/X.25 of a buffer (final complement applied).
std::uint16_t Crc16(std::span<const std::uint8_t> data);

}  // namespace corvane
