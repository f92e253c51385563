/*
 * Turns the simulator's enums and bytes into text and back. Name reads a table at the enumerator's
 * value, while ParseMode and ParseChannel search the same tables and turn the index found into the
 * enumerator. HexText writes a form that ParseHex reads back to the same bytes.
 */
#include "sim/types.h"

#include <cctype>

namespace sim {
namespace {

// Each table must follow the order of its enum: "storage" at index 2 stands for Mode::storage.
constexpr std::array<std::string_view, 6> kModeNames = {"normal", "bootloader", "storage",
                                                        "phone",  "download",   "qdloader"};
constexpr std::array<std::string_view, 3> kRoleNames = {"diag", "terminal", "at"};
constexpr std::array<std::string_view, 4> kChannelNames = {"at", "diag", "fastboot", "dload"};

// The match is exact, case included.
template <typename E, std::size_t N>
std::optional<E> Lookup(const std::array<std::string_view, N>& names, std::string_view text) {
  for (std::size_t i = 0; i < N; ++i) {
    if (names[i] == text) return static_cast<E>(i);
  }
  return std::nullopt;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string_view Name(Mode m) {
  return kModeNames[static_cast<std::size_t>(m)];
}
std::string_view Name(Role r) {
  return kRoleNames[static_cast<std::size_t>(r)];
}
std::string_view Name(Channel c) {
  return kChannelNames[static_cast<std::size_t>(c)];
}
std::optional<Mode> ParseMode(std::string_view text) {
  return Lookup<Mode>(kModeNames, text);
}
std::optional<Channel> ParseChannel(std::string_view text) {
  return Lookup<Channel>(kChannelNames, text);
}

std::string HexText(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 3);
  for (std::uint8_t b : bytes) {
    if (!out.empty()) out.push_back(' ');
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 0xF]);
  }
  return out;
}

std::optional<Bytes> ParseHex(std::string_view text) {
  Bytes out;
  // The first digit of a pair waits here, -1 meaning none: for "7c", 7 is held, then 7 << 4 | 12
  // gives 0x7c.
  int high = -1;
  for (char c : text) {
    if (c == ' ') {
      // A blank may not split a pair, so "7 c" is refused; extra blanks between bytes pass.
      if (high >= 0) return std::nullopt;
      continue;
    }
    const int d = HexDigit(c);
    if (d < 0) return std::nullopt;
    if (high < 0) {
      high = d;
    } else {
      out.push_back(static_cast<std::uint8_t>(high << 4 | d));
      high = -1;
    }
  }
  // A digit without its partner, as in "7c0", is refused; empty text gives no bytes.
  if (high >= 0) return std::nullopt;
  return out;
}

std::string Upper(std::string_view text) {
  std::string out(text);
  // toupper is undefined for negative values other than EOF, which a signed char can hold.
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace sim
