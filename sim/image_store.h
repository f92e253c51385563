// The bytes of an image the simulated programmer was sent, kept in chunks taken one at a time as
// the image grows: a large image is never moved and never asks for all of its room at once, so
// storing a block costs the same whatever the image's size, and no store holds the device long
// enough for a host's short time-out to run out. What lies between written ranges reads 0xFF, as
// erased flash does.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "sim/types.h"

namespace sim {

class ImageStore {
 public:
  static constexpr std::size_t kChunk = 1024 * 1024;

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }

  // Writes the bytes at `offset`, growing the image (0xFF up to the offset) where they reach
  // beyond its end.
  void Write(std::size_t offset, std::span<const std::uint8_t> bytes);

  // The whole image in one piece.
  Bytes Contents() const;
  std::uint16_t Crc16() const;

 private:
  // Calls fn with the held bytes of each chunk in order.
  template <typename Fn>
  void ForEachHeld(Fn fn) const;

  // Chunk i holds the image's bytes from i * kChunk; past size_ its bytes mean nothing.
  std::vector<std::unique_ptr<std::uint8_t[]>> chunks_;
  std::size_t size_ = 0;
};

}  // namespace sim
