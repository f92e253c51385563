/*
 * Builds the payloads of NV and RF NV requests, recognises the replies that belong to them, and
 * turns status values into verdicts, working on bytes alone without touching the port. Framing a
 * request is left to ExchangeNvPacket, while replies are checked here with their CRC still
 * attached. The reply tests have to pass before the functions that take data out of a reply are
 * used, because those rely on the length already being verified. The remaining code reads what a
 * restore or a configured write starts from: the RF backup file and the "item:values" lines.
 * Numbers of two bytes are low byte first throughout.
 */
#include "backup/nv_protocol.h"

#include <algorithm>

#include "core/crc16.h"
#include "core/nv_tables.h"

namespace corvane {
namespace {

void PutLe16(Bytes& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v & 0xFF));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}

// Reads b[at] and b[at + 1] without a check, so callers test the length first.
std::uint16_t Le16(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}

// The header every factory-test RF NV request starts with: subsystem command, FTM RF NV command,
// request length 0 and the response length the device is asked for.
void PutFtmHeader(Bytes& out, std::uint16_t ftm_command, std::uint16_t response_length) {
  out.insert(out.end(), {kFtmCommand, 0x0B, 0x24, 0x00});
  PutLe16(out, ftm_command);
  PutLe16(out, 0);
  PutLe16(out, response_length);
}

// Both numbers also identify the answers: the reply tests compare them with bytes 4 and 5.
constexpr std::uint16_t kFtmRfNvRead = 0x025C;
constexpr std::uint16_t kFtmRfNvWrite = 0x025D;

// Status texts by value 1 to 10.
constexpr const char* kNvStatusTexts[] = {
    "",
    ":Internal DMSS use",
    ":Unrecognizable command",
    ":Memory is full",
    ":Command failed",
    ":NV status Error Received:Item inactive",
    ":Bad parameter in command block",
    ":Item was read-only",
    ":Item not defined for this target",
    ":Free memory exhausted",
    ":Internal use",
};
constexpr const char* kFtmInactiveText = ":status Error Received:Item inactive";
constexpr const char* kUnknownStatusText = ":Unkown error";
// Lies outside the device's range of 1 to 10 and in no passOver list, so an unknown status ends a
// backup.
constexpr int kUnknownStatusResult = 100;

}  // namespace

Bytes NvReadRequest(std::uint16_t item) {
  Bytes out{kNvReadCommand};
  PutLe16(out, item);
  out.resize(out.size() + kNvDataSize, 0x00);
  // This pair stands where a reply carries its status, just ahead of the CRC.
  out.insert(out.end(), {0xCC, 0xCC});
  return out;
}

Bytes NvWriteRequest(const NvRecord& record) {
  Bytes out{kNvWriteCommand};
  out.insert(out.end(), record.begin(), record.end());
  out.insert(out.end(), {0x00, 0x00});
  return out;
}

Bytes ConfiguredNvWriteRequest(std::uint16_t item, std::span<const std::uint8_t> values) {
  Bytes out{kNvWriteCommand};
  PutLe16(out, item);
  const auto n = std::min(values.size(), kNvDataSize);
  out.insert(out.end(), values.begin(), values.begin() + static_cast<std::ptrdiff_t>(n));
  // Pads with zeros to a full record, so a line with three values sets the first three data bytes
  // and clears the rest of the item.
  out.resize(1 + kNvRecordSize, 0x00);
  out.insert(out.end(), {0x00, 0x00});
  return out;
}

// For item 6503 the payload ends in 0x67 0x19, right after the ten header bytes.
Bytes FtmRfNvReadRequest(std::uint16_t item) {
  Bytes out;
  PutFtmHeader(out, kFtmRfNvRead, 0x0090);
  PutLe16(out, item);
  return out;
}

Bytes FtmRfNvWriteRequest(std::uint16_t item, std::span<const std::uint8_t> data) {
  Bytes out;
  PutFtmHeader(out, kFtmRfNvWrite, 0x000E);
  PutLe16(out, item);
  // The length field has two bytes, so data must stay below 65536 bytes; restored records are
  // already limited to kRfNvMaxData.
  PutLe16(out, static_cast<std::uint16_t>(data.size()));
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

bool IsGoodFrame(std::span<const std::uint8_t> reply) {
  // Running the CRC over the data and its own two CRC bytes leaves a fixed residue, so they need
  // not be split off. Three bytes is the minimum: one of payload and two of CRC.
  return reply.size() >= 3 && Crc16Update(kCrc16Init, reply) == kCrc16GoodResidue;
}

bool IsNvReply(std::span<const std::uint8_t> reply, std::uint8_t command, std::uint16_t item) {
  // The length is compared first, which keeps the later reads within the reply.
  return reply.size() == kNvReplyLength && IsGoodFrame(reply) && reply[0] == command &&
         Le16(reply, 1) == item;
}

std::optional<std::span<const std::uint8_t>> FtmRfNvReadData(std::span<const std::uint8_t> reply,
                                                             std::uint16_t item) {
  // The data follows the item and its length, two bytes each.
  constexpr std::size_t kDataOffset = kFtmRfNvItemOffset + 4;
  if (reply.size() < kDataOffset + 2 || !IsGoodFrame(reply)) return std::nullopt;
  if (reply[0] != kFtmCommand || reply[1] != 0x0B || reply[2] != 0x24 || reply[3] != 0x00 ||
      Le16(reply, 4) != kFtmRfNvRead || Le16(reply, kFtmRfNvItemOffset) != item) {
    return std::nullopt;
  }
  const std::size_t n = Le16(reply, kFtmRfNvItemOffset + 2);
  // The length comes from the device, so it must account for the whole frame: with n = 4 exactly
  // kDataOffset + 6 bytes, the last two being the CRC. The subspan below depends on it.
  if (reply.size() != kDataOffset + n + 2) return std::nullopt;
  return reply.subspan(kDataOffset, n);
}

bool IsFtmRfNvWriteReply(std::span<const std::uint8_t> reply) {
  // Eight bytes cover the six up to the end of the command, plus the CRC.
  return reply.size() >= 8 && IsGoodFrame(reply) && reply[0] == kFtmCommand &&
         Le16(reply, 4) == kFtmRfNvWrite;
}

NvRecord NvRecordOfReply(std::span<const std::uint8_t> reply) {
  NvRecord r{};
  // Skips the command byte and copies without a bound check, so the reply must have passed
  // IsNvReply.
  std::copy_n(reply.begin() + 1, kNvRecordSize, r.begin());
  return r;
}

// One record of the RF backup file, as ParseRfNvBackup reads it: item 6503 with data AA BB becomes
// 67 19 02 00 AA BB.
Bytes RfNvRecord(std::uint16_t item, std::span<const std::uint8_t> data) {
  Bytes out;
  PutLe16(out, item);
  PutLe16(out, static_cast<std::uint16_t>(data.size()));
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

// All or nothing: one bad record gives nullopt for the whole file, while an empty file gives an
// empty list.
std::optional<std::vector<RfNvFileRecord>> ParseRfNvBackup(std::span<const std::uint8_t> file) {
  std::vector<RfNvFileRecord> records;
  std::size_t at = 0;
  while (at < file.size()) {
    if (file.size() - at < 4) return std::nullopt;
    const std::uint16_t item = Le16(file, at);
    const std::size_t n = Le16(file, at + 2);
    at += 4;
    // Comparing with the bytes left, instead of adding n to the position, cannot overflow, and it
    // keeps the position from passing the end.
    if (n > kRfNvMaxData || file.size() - at < n) return std::nullopt;
    records.push_back({item, Bytes(file.begin() + static_cast<std::ptrdiff_t>(at),
                                   file.begin() + static_cast<std::ptrdiff_t>(at + n))});
    at += n;
  }
  return records;
}

NvJudgement JudgeNvStatus(NvChecker checker, int value) {
  if (value == 0) return {NvVerdict::Success, 0, ""};
  // This must come before the table lookup below, which has entries only up to 10. The -1 of a
  // reply that is too short ends here too.
  if (value < 1 || value > 10) {
    return {NvVerdict::Failure, kUnknownStatusResult, kUnknownStatusText};
  }
  const std::string text = kNvStatusTexts[value];
  const bool inactive_or_bad = value == 5 || value == 6;
  switch (checker) {
    case NvChecker::Read:
      if (inactive_or_bad) return {NvVerdict::StatusLine, value, text};
      break;
    case NvChecker::Pemrose:
      // Result 0 makes the caller keep the record although the device reported 5 or 6.
      if (inactive_or_bad) return {NvVerdict::Tolerated, 0, text};
      break;
    case NvChecker::Write:
      break;
    case NvChecker::RfNv:
      // No text is shown, but the value stays nonzero, so BackupRfNV still passes the item over.
      if (value == 1 || value == 4) return {NvVerdict::Silent, value, ""};
      if (value == 5) return {NvVerdict::StatusLine, value, kFtmInactiveText};
      if (value == 6) return {NvVerdict::StatusLine, value, text};
      break;
  }
  return {NvVerdict::Failure, value, text};
}

int NvReplyStatus(std::span<const std::uint8_t> reply) {
  if (reply.size() < 4) return -1;
  const int high = reply[reply.size() - 3];
  const int low = reply[reply.size() - 4];
  // The two status bytes stand before the CRC, and a nonzero high byte wins: low 5 with high 0
  // gives 5, low 5 with high 1 gives 1.
  return high != 0 ? high : low;
}

std::vector<std::string> SplitDelimitedText(const std::string& text, char delimiter) {
  std::vector<std::string> out;
  // Characters 1 to space count as blanks and separate values just as the delimiter does, so "01
  // 02" gives two values.
  const auto blank = [](char c) { return c >= 1 && c <= ' '; };
  std::size_t p = 0;
  const std::size_t end = text.size();
  while (p < end && blank(text[p])) ++p;
  while (p < end) {
    std::string value;
    if (text[p] == '"') {
      // A quoted value; a doubled quote inside stands for one quote.
      ++p;
      // A quote that is never closed takes the rest of the text as its value.
      while (p < end) {
        if (text[p] == '"') {
          if (p + 1 < end && text[p + 1] == '"') {
            value += '"';
            p += 2;
            continue;
          }
          ++p;
          break;
        }
        value += text[p++];
      }
    } else {
      // The value may be empty: in "1,,2" the second comma is met here, gives "" and is then
      // consumed below.
      const std::size_t start = p;
      // Every byte that is no blank and no delimiter belongs to the value, a NUL byte too: a
      // byte the value could not take would never be consumed and the split would not end.
      while (p < end && !blank(text[p]) && text[p] != delimiter) ++p;
      value = text.substr(start, p - start);
    }
    out.push_back(std::move(value));
    while (p < end && blank(text[p])) ++p;
    if (p < end && text[p] == delimiter) {
      // A delimiter as the very last character stands for one more, empty value: "1," gives "1"
      // and "".
      if (p + 1 == end) out.emplace_back();
      do {
        ++p;
      } while (p < end && blank(text[p]));
    }
  }
  return out;
}

std::optional<std::uint8_t> HexTextValue(const std::string& text) {
  // The position in the table is the byte's value; the text must match an entry exactly.
  for (int i = 0; i < 256; ++i) {
    if (HexByteText[i] == text) return static_cast<std::uint8_t>(i);
  }
  return std::nullopt;
}

ConfiguredNvParse ParseConfiguredNvLine(const std::string& line) {
  const auto colon = line.find(':');
  if (colon == std::string::npos || colon == 0) {
    return {std::nullopt, "NVID is not contained in the configration!"};
  }
  const std::string item_text = line.substr(0, colon);
  const std::string value_text = line.substr(colon + 1);
  if (value_text.empty()) return {std::nullopt, "NVData is is incorrect!"};
  // The item goes into two bytes of the request: anything but a decimal number that fits would
  // write some other item.
  if (item_text.size() > 5 || item_text.find_first_not_of("0123456789") != std::string::npos ||
      std::stoul(item_text) > 0xFFFF) {
    // The limit of five digits keeps stoul within its range. "65536" also has five digits and is
    // refused by the value test, while "65535" passes.
    return {std::nullopt, "NVID is not contained in the configration!"};
  }
  const auto values = SplitDelimitedText(value_text, ',');
  // Text of blanks alone gives no values. The upper limit means ConfiguredNvWriteRequest never has
  // to cut a parsed line.
  if (values.empty() || values.size() > kNvDataSize) {
    return {std::nullopt, "NVData length is incorrect!"};
  }
  ConfiguredNvItem parsed{static_cast<std::uint16_t>(std::stoul(item_text)), {}};
  for (const auto& v : values) {
    const auto b = HexTextValue(v);
    // One bad value refuses the whole line, so an item is never written with part of its data.
    if (!b) return {std::nullopt, "String to hex failed!"};
    parsed.values.push_back(*b);
  }
  return {parsed, ""};
}

}  // namespace corvane
