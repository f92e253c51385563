/*
 * Builds the payloads of EFS2 requests and takes replies apart, without keeping any state. A
 * request is a four-byte header followed by little-endian numbers, zero-terminated paths or raw
 * data; framing is left to the sender. The reply readers check lengths before they touch a byte
 * and answer nullopt for what does not fit. File data and entry names come back as views into the
 * caller's reply buffer, so they must be used before the next reply overwrites it.
 */
#include "backup/efs2_protocol.h"

#include <algorithm>

namespace corvane::efs2 {
namespace {

Bytes Header(SubCommand command) {
  return {kDiagSubsysCmd, kSubsysEfs2, static_cast<std::uint8_t>(command & 0xFF),
          static_cast<std::uint8_t>(command >> 8)};
}

// Low byte first: 0x1234 goes out as 34 12 00 00.
void PutLe32(Bytes& out, std::uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8)
    out.push_back(static_cast<std::uint8_t>(value >> shift));
}

void PutPath(Bytes& out, std::string_view path) {
  out.insert(out.end(), path.begin(), path.end());
  out.push_back(0x00);
}

Bytes PathRequest(SubCommand command, std::string_view path) {
  Bytes out = Header(command);
  PutPath(out, path);
  return out;
}

}  // namespace

Bytes OpenReadRequest(std::string_view path) {
  Bytes out = Header(kOpen);
  PutLe32(out, kOpenReadFlags);
  PutLe32(out, kOpenReadMode);
  PutPath(out, path);
  return out;
}

Bytes OpenWriteRequest(std::string_view path) {
  Bytes out = Header(kOpen);
  PutLe32(out, kOpenWriteFlags);
  PutLe32(out, kOpenWriteMode);
  PutPath(out, path);
  return out;
}

Bytes CloseRequest(std::uint32_t descriptor) {
  Bytes out = Header(kClose);
  PutLe32(out, descriptor);
  return out;
}

// Asks for a full block even at the end of the file; the caller compares the length that comes
// back with what it expects.
Bytes ReadRequest(std::uint32_t offset) {
  Bytes out = Header(kRead);
  PutLe32(out, kDescriptor);
  PutLe32(out, kReadBlock);
  PutLe32(out, offset);
  return out;
}

// No length field is sent: the data simply runs to the end of the payload.
Bytes WriteRequest(std::uint32_t offset, std::span<const std::uint8_t> data) {
  Bytes out = Header(kWrite);
  PutLe32(out, kDescriptor);
  PutLe32(out, offset);
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

Bytes UnlinkRequest(std::string_view path) {
  return PathRequest(kUnlink, path);
}

Bytes MkdirRequest(std::string_view path) {
  Bytes out = Header(kMkdir);
  out.push_back(static_cast<std::uint8_t>(kMkdirMode & 0xFF));
  out.push_back(static_cast<std::uint8_t>(kMkdirMode >> 8));
  PutPath(out, path);
  return out;
}

Bytes RmdirRequest(std::string_view path) {
  return PathRequest(kRmdir, path);
}
Bytes OpendirRequest(std::string_view path) {
  return PathRequest(kOpendir, path);
}

Bytes ReaddirRequest(std::uint32_t sequence) {
  Bytes out = Header(kReaddir);
  PutLe32(out, kDirHandle);
  PutLe32(out, sequence);
  return out;
}

Bytes ClosedirRequest() {
  Bytes out = Header(kClosedir);
  PutLe32(out, kDirHandle);
  return out;
}

Bytes StatRequest(std::string_view path) {
  return PathRequest(kStat, path);
}

Bytes ProbeRequest() {
  return PathRequest(kProbe, "");
}

// Matches the header only, so a reply that reports an error passes too and callers must check its
// status. kReplyHeader must be at least 4 for the index reads to stay in range.
bool IsReply(std::span<const std::uint8_t> reply, SubCommand command) {
  return reply.size() >= kReplyHeader && reply[0] == kDiagSubsysCmd && reply[1] == kSubsysEfs2 &&
         reply[2] == (command & 0xFF) && reply[3] == (command >> 8);
}

std::optional<std::uint32_t> Le32At(std::span<const std::uint8_t> reply, std::size_t offset) {
  if (reply.size() < offset + 4) return std::nullopt;
  // Each byte is widened before its shift, since a top byte of 0x80 or more would overflow a
  // signed int. Bytes 00 02 00 00 give 512.
  return static_cast<std::uint32_t>(reply[offset]) |
         static_cast<std::uint32_t>(reply[offset + 1]) << 8 |
         static_cast<std::uint32_t>(reply[offset + 2]) << 16 |
         static_cast<std::uint32_t>(reply[offset + 3]) << 24;
}

std::optional<std::uint8_t> ByteAt(std::span<const std::uint8_t> reply, std::size_t offset) {
  if (reply.size() <= offset) return std::nullopt;
  return reply[offset];
}

std::optional<std::span<const std::uint8_t>> ReadReplyData(std::span<const std::uint8_t> payload,
                                                           std::uint32_t offset) {
  if (!IsReply(payload, kRead) || payload.size() < kReadDataOffset) return std::nullopt;
  const auto data = payload.subspan(kReadDataOffset);
  // A field cut off by a short reply is nullopt and unequal to any number, so it fails here too.
  // Comparing the offset rejects a late answer to a request for another block, and comparing the
  // count rejects data that was cut or padded.
  if (Le32At(payload, kReplyHeader) != kDescriptor ||
      Le32At(payload, kReadOffsetOffset) != offset || Le32At(payload, kReadErrorOffset) != 0u ||
      Le32At(payload, kReadCountOffset) != data.size()) {
    return std::nullopt;
  }
  return data;
}

std::optional<DirEntry> ParseReaddirReply(std::span<const std::uint8_t> payload) {
  const auto type = Le32At(payload, kReaddirTypeOffset);
  const auto mode = Le32At(payload, kReaddirModeOffset);
  if (!type || !mode || payload.size() <= kReaddirNameOffset) return std::nullopt;
  const auto name_begin = payload.begin() + kReaddirNameOffset;
  const auto name_end = std::find(name_begin, payload.end(), std::uint8_t{0});
  // Without its terminator the name may be cut short, so the entry is refused. An empty name is
  // accepted and left to the caller.
  if (name_end == payload.end()) return std::nullopt;
  DirEntry entry;
  entry.type = *type;
  entry.mode = *mode;
  entry.name = std::string_view(reinterpret_cast<const char*>(&*name_begin),
                                static_cast<std::size_t>(name_end - name_begin));
  return entry;
}

// Type and the mode's second byte must agree: type 0 with mode 0x81B6 has 0x81 there and is a
// file, type 1 with 0x41FF has 0x41 and is a folder.
EntryKind ClassifyEntry(const DirEntry& entry) {
  const std::uint8_t kind_byte = static_cast<std::uint8_t>(entry.mode >> 8);
  const bool folder_mode = kind_byte >= 0x40 && kind_byte <= 0x4F;
  const bool file_mode = kind_byte >= 0x80 && kind_byte <= 0x8F;
  if (entry.type == 1 && folder_mode) return EntryKind::Folder;
  if (entry.type == 0 && file_mode) return EntryKind::File;
  // Tested after the file case, so a file whose low mode byte is zero, such as 0x8100, does not
  // end the listing early.
  if (entry.type == 0 && (entry.mode & 0xFF) == 0) return EntryKind::End;
  return EntryKind::Other;
}

}  // namespace corvane::efs2
