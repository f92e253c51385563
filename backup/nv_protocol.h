// Byte layouts of the NV exchanges (DIAG NV read/write, factory-test RF NV read/write), the
// backup file records, the NV status judgement and the configured NV lines. Pure functions: the
// worker's operations build on them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace corvane {

using Bytes = std::vector<std::uint8_t>;

inline constexpr std::uint8_t kNvReadCommand = 0x26;
inline constexpr std::uint8_t kNvWriteCommand = 0x27;
inline constexpr std::uint8_t kFtmCommand = 0x4B;

inline constexpr std::size_t kNvDataSize = 128;
// Item number and data: one "nv.bak" record, and the body of an NV write.
inline constexpr std::size_t kNvRecordSize = 2 + kNvDataSize;
// An NV read or write reply: command, record, status, CRC.
inline constexpr std::size_t kNvReplyLength = 1 + kNvRecordSize + 2 + 2;
// Header of an RF NV reply before its item field: the echoed request header and the error code.
inline constexpr std::size_t kFtmRfNvItemOffset = 12;
// The largest RF NV record a restore accepts: its data must fit the worker's block buffer.
inline constexpr std::size_t kRfNvMaxData = 8192;

using NvRecord = std::array<std::uint8_t, kNvRecordSize>;

// Requests (payloads before framing).
Bytes NvReadRequest(std::uint16_t item);
Bytes NvWriteRequest(const NvRecord& record);
// A configured write: the values (1 to 128 bytes) padded with zeros to 128 data bytes.
Bytes ConfiguredNvWriteRequest(std::uint16_t item, std::span<const std::uint8_t> values);
Bytes FtmRfNvReadRequest(std::uint16_t item);
Bytes FtmRfNvWriteRequest(std::uint16_t item, std::span<const std::uint8_t> data);

// Replies as received: payload followed by the two CRC bytes. Each check demands a frame whose CRC
// is good, of the exact length and for the item asked about, so that a corrupt or stray reply is
// never taken for this item's.
bool IsGoodFrame(std::span<const std::uint8_t> reply);
bool IsNvReply(std::span<const std::uint8_t> reply, std::uint8_t command, std::uint16_t item);
// The data of an RF NV read reply for `item`; nullopt unless it is one.
std::optional<std::span<const std::uint8_t>> FtmRfNvReadData(std::span<const std::uint8_t> reply,
                                                             std::uint16_t item);
bool IsFtmRfNvWriteReply(std::span<const std::uint8_t> reply);

// The "nv.bak" record of a good NV read reply (reply bytes 1 to 130).
NvRecord NvRecordOfReply(std::span<const std::uint8_t> reply);
// The "nv1.bak" record of an item's data: item, length, data, little-endian.
Bytes RfNvRecord(std::uint16_t item, std::span<const std::uint8_t> data);

struct RfNvFileRecord {
  std::uint16_t item;
  Bytes data;
};
// Every record of an "nv1.bak" image; nullopt when a record is cut short or its data is longer
// than kRfNvMaxData.
std::optional<std::vector<RfNvFileRecord>> ParseRfNvBackup(std::span<const std::uint8_t> file);

// ---- NV status ------------------------------------------------------------------------------

enum class NvChecker { Read, Pemrose, Write, RfNv };

// What a checker makes of one status value.
enum class NvVerdict {
  Success,     // result 0
  Failure,     // reported as the run's failure; result = value (100 for unknown values)
  StatusLine,  // an ordinary status line; result = value
  Tolerated,   // an ordinary status line, then result 0
  Silent,      // result = value, nothing reported
};

struct NvJudgement {
  NvVerdict verdict;
  int result;
  std::string text;  // the status text behind the item prefix; empty for Success and Silent
};

NvJudgement JudgeNvStatus(NvChecker checker, int value);
// The status value of a DIAG NV reply: the high byte when it is not 0, else the low byte.
int NvReplyStatus(std::span<const std::uint8_t> reply);

// ---- Configured NV lines ----------------------------------------------------------------------

struct ConfiguredNvItem {
  std::uint16_t item;
  Bytes values;
};

// A line "<item>:<v>,<v>,..." or the failure text it gives.
struct ConfiguredNvParse {
  std::optional<ConfiguredNvItem> item;
  std::string error;
};

ConfiguredNvParse ParseConfiguredNvLine(const std::string& line);
// The class library's delimited-text split: values separated by `delimiter` or blanks, double
// quotes group.
std::vector<std::string> SplitDelimitedText(const std::string& text, char delimiter);
// The byte whose HexByteText is `text`; nullopt when none is.
std::optional<std::uint8_t> HexTextValue(const std::string& text);

}  // namespace corvane
