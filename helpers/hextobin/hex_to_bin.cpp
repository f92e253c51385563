/*
 * Turns Intel HEX text into one flat binary image in two passes. ReadHex decodes and checks the
 * records line by line and collects the data as chunks with absolute addresses; HexToBin then
 * sizes one buffer from the lowest and highest address, copies the chunks in and writes it out. A
 * malformed record or a span that is too large ends the conversion before the output is touched.
 */
#include "helpers/hextobin/hex_to_bin.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

enum RecordType : std::uint8_t {
  kData = 0x00,
  kEndOfFile = 0x01,
  kExtendedSegmentAddress = 0x02,
  kStartSegmentAddress = 0x03,
  kExtendedLinearAddress = 0x04,
  kStartLinearAddress = 0x05,
};

// One data record's payload; the address is absolute, with the segment or linear base already
// added.
struct Chunk {
  std::uint64_t address;
  std::vector<std::uint8_t> bytes;
};

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// The bytes of one record line (":" and hex pairs), its length and checksum verified.
std::optional<std::vector<std::uint8_t>> DecodeRecord(std::string_view line) {
  // The even count of digits after ':' keeps line[i + 1] in the loop below inside the line.
  if (line.empty() || line[0] != ':' || (line.size() - 1) % 2 != 0) return std::nullopt;
  std::vector<std::uint8_t> bytes;
  std::uint8_t sum = 0;
  for (std::size_t i = 1; i < line.size(); i += 2) {
    const int hi = HexDigit(line[i]);
    const int lo = HexDigit(line[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    bytes.push_back(static_cast<std::uint8_t>(hi * 16 + lo));
    // The sum wraps at 256 and includes the checksum byte, so an intact record ends at 0:
    // ":00000001FF" adds 0x01 and 0xFF to 0x100, which is stored as 0.
    sum = static_cast<std::uint8_t>(sum + bytes.back());
  }
  // Five bytes are the count, two address bytes, the type and the checksum. The size test comes
  // first because a lone ':' leaves no bytes[0] to read.
  if (bytes.size() < 5 || bytes.size() != 5u + bytes[0] || sum != 0) return std::nullopt;
  return bytes;
}

std::string_view TrimLine(std::string_view s) {
  while (!s.empty() && (s.back() == '\r' || s.back() == ' ' || s.back() == '\t'))
    s.remove_suffix(1);
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  return s;
}

// Gives the data chunks in file order, or nullopt at the first bad record. The base set by an
// address record holds for the data records after it until another one replaces it.
std::optional<std::vector<Chunk>> ReadHex(const char* hexPath) {
  std::ifstream in(hexPath, std::ios::binary);
  if (!in) return std::nullopt;
  std::vector<Chunk> chunks;
  std::uint64_t base = 0;
  std::uint64_t low = UINT64_MAX;
  std::uint64_t high = 0;
  std::uint64_t total = 0;
  bool endSeen = false;
  std::string raw;
  while (!endSeen && std::getline(in, raw)) {
    const std::string_view line = TrimLine(raw);
    if (line.empty()) continue;
    const auto record = DecodeRecord(line);
    if (!record) return std::nullopt;
    const std::uint8_t count = (*record)[0];
    const std::uint32_t offset = static_cast<std::uint32_t>((*record)[1] << 8 | (*record)[2]);
    const std::uint8_t* data = record->data() + 4;
    switch ((*record)[3]) {
      case kData: {
        // An empty data record must not move low or high, since it adds no bytes to the image.
        if (count == 0) break;
        const std::uint64_t address = base + offset;
        const std::uint64_t end = address + count;
        // The end is exclusive, so a record whose last byte lies at 0xFFFFFFFF still passes.
        if (end > 0x100000000ull) return std::nullopt;
        low = std::min(low, address);
        high = std::max(high, end);
        total += count;
        // The span bounds the image buffer. The total is bounded as well, because records that
        // repeat the same addresses use memory without widening the span.
        if (high - low > kHexToBinMaxSpan || total > kHexToBinMaxSpan) return std::nullopt;
        chunks.push_back(Chunk{address, std::vector<std::uint8_t>(data, data + count)});
        break;
      }
      case kEndOfFile:
        if (count != 0) return std::nullopt;
        endSeen = true;
        break;
      case kExtendedSegmentAddress:
        if (count != 2) return std::nullopt;
        // The segment counts in 16-byte steps: 0x1000 gives base 0x10000.
        base = static_cast<std::uint64_t>(data[0] << 8 | data[1]) << 4;
        break;
      case kExtendedLinearAddress:
        if (count != 2) return std::nullopt;
        // The value is the upper half of a 32-bit address: 0x0800 gives base 0x08000000.
        base = static_cast<std::uint64_t>(data[0] << 8 | data[1]) << 16;
        break;
      case kStartSegmentAddress:
      case kStartLinearAddress:
        // Start addresses tell where execution begins and place no bytes, so only their length is
        // checked.
        if (count != 4) return std::nullopt;
        break;
      default:
        return std::nullopt;
    }
  }
  // A file without its end record was cut short.
  if (!endSeen || chunks.empty()) return std::nullopt;
  return chunks;
}

bool WriteAll(const std::string& path, const std::vector<std::uint8_t>& image) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  const bool written = std::fwrite(image.data(), 1, image.size(), f) == image.size();
  // fclose flushes what is still buffered, so a full disk may show only here; it runs after a
  // short write too, to release the file.
  const bool closed = std::fclose(f) == 0;
  return written && closed;
}

}  // namespace

extern "C" int HexToBin(const char* hexPath, const char* binPath) {
  if (hexPath == nullptr || binPath == nullptr) return 0;
  try {
    const auto chunks = ReadHex(hexPath);
    if (!chunks) return 0;
    std::uint64_t low = UINT64_MAX;
    std::uint64_t high = 0;
    for (const auto& c : *chunks) {
      low = std::min(low, c.address);
      high = std::max(high, c.address + c.bytes.size());
    }
    // ReadHex never returns an empty list, so high is above low here. Chunks of 16 bytes at 0x100
    // and 0x120 give 48 bytes, of which 16 to 31 stay 0xFF.
    std::vector<std::uint8_t> image(high - low, 0xFF);
    // File order decides overlaps: the later record overwrites the earlier one.
    for (const auto& c : *chunks) {
      std::copy(c.bytes.begin(), c.bytes.end(),
                image.begin() + static_cast<std::ptrdiff_t>(c.address - low));
    }
    // Written beside the target and renamed, so a failed write never leaves half a programmer.
    const std::string temp = std::string(binPath) + ".part";
    if (!WriteAll(temp, image) || std::rename(temp.c_str(), binPath) != 0) {
      std::remove(temp.c_str());
      return 0;
    }
    return 1;
  } catch (...) {
    // Exceptions such as a failed allocation must not cross the C interface, so they become the
    // plain failure answer.
    return 0;
  }
}
