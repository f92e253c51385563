// Requests and replies of the device's EFS2 file-system commands (DIAG sub-system dispatch 0x4B,
// sub-system 0x13). Requests are built here as plain payloads; the frame layer escapes them and
// adds the CRC. Reply readers take the unescaped payload and check every length before reading.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace corvane::efs2 {

inline constexpr std::uint8_t kDiagSubsysCmd = 0x4B;
inline constexpr std::uint8_t kSubsysEfs2 = 0x13;

enum SubCommand : std::uint16_t {
  kOpen = 0x0002,
  kClose = 0x0003,
  kRead = 0x0004,
  kWrite = 0x0005,
  kUnlink = 0x0008,
  kMkdir = 0x0009,
  kRmdir = 0x000A,
  kOpendir = 0x000B,
  kReaddir = 0x000C,
  kClosedir = 0x000D,
  kStat = 0x000F,
  kProbe = 0x0013,
};

// The client works with one descriptor and one directory handle at a time.
inline constexpr std::uint32_t kDescriptor = 0;
inline constexpr std::uint32_t kDirHandle = 1;

inline constexpr std::uint32_t kOpenReadFlags = 0;
inline constexpr std::uint32_t kOpenReadMode = 0x124;
inline constexpr std::uint32_t kOpenWriteFlags = 0x241;  // write only, create, truncate
inline constexpr std::uint32_t kOpenWriteMode = 0x1B6;
inline constexpr std::uint16_t kMkdirMode = 0x01FF;

inline constexpr std::uint32_t kReadBlock = 512;
inline constexpr std::uint32_t kWriteBlock = 1488;

// Error codes the client judges.
inline constexpr std::uint8_t kErrNoSuchFile = 2;
inline constexpr std::uint8_t kErrExists = 6;

// Byte positions in the replies.
inline constexpr std::size_t kReplyHeader = 4;
inline constexpr std::size_t kOpenErrorOffset = 8;
inline constexpr std::size_t kReadOffsetOffset = 8;
inline constexpr std::size_t kReadCountOffset = 12;
inline constexpr std::size_t kReadErrorOffset = 16;
inline constexpr std::size_t kReadDataOffset = 20;
inline constexpr std::size_t kReaddirTypeOffset = 16;
inline constexpr std::size_t kReaddirModeOffset = 20;
inline constexpr std::size_t kReaddirNameOffset = 40;
inline constexpr std::size_t kStatModeOffset = 8;
inline constexpr std::size_t kStatSizeOffset = 12;
inline constexpr std::size_t kStatLinksOffset = 16;

using Bytes = std::vector<std::uint8_t>;

Bytes OpenReadRequest(std::string_view path);
Bytes OpenWriteRequest(std::string_view path);
// The close of the client's descriptor, or of another one the device handed out.
Bytes CloseRequest(std::uint32_t descriptor = kDescriptor);
Bytes ReadRequest(std::uint32_t offset);
Bytes WriteRequest(std::uint32_t offset, std::span<const std::uint8_t> data);
Bytes UnlinkRequest(std::string_view path);
Bytes MkdirRequest(std::string_view path);
Bytes RmdirRequest(std::string_view path);
Bytes OpendirRequest(std::string_view path);
// The sequence number goes out whole, so listings of more than 255 entries keep counting.
Bytes ReaddirRequest(std::uint32_t sequence);
Bytes ClosedirRequest();
Bytes StatRequest(std::string_view path);
Bytes ProbeRequest();

// True when the reply echoes the four header bytes of the sub-command.
bool IsReply(std::span<const std::uint8_t> reply, SubCommand command);
// Little-endian 32-bit value at `offset`; nullopt when the reply is too short.
std::optional<std::uint32_t> Le32At(std::span<const std::uint8_t> reply, std::size_t offset);
std::optional<std::uint8_t> ByteAt(std::span<const std::uint8_t> reply, std::size_t offset);

// The data of a read reply (payload without CRC) that answers a read of `offset` through the
// client's descriptor: it must echo the header, descriptor 0 and that offset, report no error, and
// carry exactly as many data bytes as its count field says. nullopt for any other reply, so a reply
// to another block (a late one, or a stale one) never lands in this block.
std::optional<std::span<const std::uint8_t>> ReadReplyData(std::span<const std::uint8_t> payload,
                                                           std::uint32_t offset);

// One directory entry as a readdir reply carries it.
struct DirEntry {
  std::uint32_t type = 0;  // 1 folder, 0 file
  std::uint32_t mode = 0;
  std::string_view name;  // bytes from the name offset up to the terminating zero
};
// Parses the payload of a readdir reply (no CRC, no flag); nullopt when it is too short or the
// name is not terminated inside it.
std::optional<DirEntry> ParseReaddirReply(std::span<const std::uint8_t> payload);

enum class EntryKind { Folder, File, End, Other };
// Folder: type 1; file: type 0 with a plain-file mode; end: type 0, not a plain file, mode's low
// byte 0; anything else is passed over.
EntryKind ClassifyEntry(const DirEntry& entry);

}  // namespace corvane::efs2
