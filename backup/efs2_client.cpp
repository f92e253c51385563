// The worker's client of the device's EFS2 file-system commands.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include "backup/efs2_protocol.h"
#include "backup/local_file.h"
#include "core/comms_thread.h"
#include "core/flash_src_ui_form.h"
#include "platform/clock.h"
#include "platform/last_error.h"

namespace corvane {
namespace {

using efs2::Bytes;

constexpr int kWriteSideTries = 100;
constexpr int kStatExistsTries = 5;
constexpr int kStatOpenTries = 10;
constexpr int kReadTries = 10;
constexpr int kReaddirTries = 5;
constexpr int kUploadWriteTries = 3;
constexpr std::int64_t kOpendirWindowMs = 500;
constexpr std::int64_t kFirstBlockPauseMs = 500;
constexpr std::size_t kMaxDataBytes = 4096;
// Stored bytes of the smallest reply that carries a header: 4 payload, 2 CRC, the flag.
constexpr int kMinReplyCount = 7;

// A walk goes this deep at most; EFS2 trees are shallow, and a device that reports a folder inside
// itself must not walk the worker into the ground.
constexpr int kMaxWalkDepth = 32;
// Entries one listing may return before the walk gives up on it.
constexpr std::uint32_t kMaxListingEntries = 65536;
constexpr std::size_t kMaxEntryName = 1023;
// The folder remover keeps this many file names of this length at most.
constexpr std::size_t kRemoverNameSlots = 50;
constexpr std::size_t kRemoverNameLength = 128;

std::string FileNameOf(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string HexByte(std::uint8_t value) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  return {kHex[value >> 4], kHex[value & 0x0F]};
}

bool ByteIs(std::span<const std::uint8_t> payload, std::size_t offset, std::uint8_t value) {
  const auto byte = efs2::ByteAt(payload, offset);
  return byte && *byte == value;
}

// Joins a folder path and an entry name as the device names them.
std::string JoinDevicePath(const std::string& folder, std::string_view name) {
  std::string full = folder;
  if (full.empty() || full.back() != '/') full += '/';
  full.append(name);
  if (full.size() > 1 && full.front() == '/') full.erase(0, 1);
  return full;
}

}  // namespace

// ---- Frames -----------------------------------------------------------------------------------

bool TCommsThread::EfsPortLost() const {
  return !FDiagHandle.IsOpen() || FDiagHandle.HungUp();
}

void TCommsThread::SendEfsRequest(const std::vector<std::uint8_t>& payload) {
  PacketBuffer.Clear();
  for (std::uint8_t byte : payload) AddByte(PacketBuffer, byte);
  FinishFrame(PacketBuffer);
  SendPacket(PacketBuffer);
}

RxResult TCommsThread::ReadEfsFrame(std::span<std::uint8_t> buffer, std::uint8_t expected) {
  // The frame reader of every other reply, with room kept behind the data for the closing flag
  // that the callers look for. Bounded: a device that stops answering costs kRxTimeoutMs per
  // request and the callers' request counts, never the whole run.
  if (!Running()) return {RxEnd::kStopped};
  if (EfsPortLost()) return {RxEnd::kPortLost};
  if (buffer.size() < 2) return {RxEnd::kLongFrame};
  const std::size_t data_limit = std::min(kMaxDataBytes, buffer.size() - 1);
  RxResult received = ReadDiagResponse(buffer.first(data_limit), expected);
  if (!received.Good()) return received;
  buffer[received.length] = kFrameFlag;
  ++received.length;
  return received;
}

std::span<const std::uint8_t> TCommsThread::EfsFramePayload(const RxResult& received) const {
  const std::size_t count = received.length;
  if (!received.Good() || count < kMinReplyCount || count > FEfsReplyBuffer.size() ||
      FEfsReplyBuffer[count - 1] != kFrameFlag) {
    return {};
  }
  return std::span(FEfsReplyBuffer.data(), count - 3);
}

int TCommsThread::EfsExchange(const std::vector<std::uint8_t>& request, std::uint16_t command,
                              int tries, bool untilAccepted,
                              const std::function<bool(std::span<const std::uint8_t>)>& accept,
                              std::span<const std::uint8_t>* reply) {
  const auto sub = static_cast<efs2::SubCommand>(command);
  bool matched = false;
  bool accepted = false;
  for (int attempt = 0; attempt < tries; ++attempt) {
    if (!Running()) return -1;
    if (EfsPortLost()) return 1;
    SendEfsRequest(request);
    const RxResult received = ReadDiagResponse(ResponseBuffer, efs2::kDiagSubsysCmd);
    if (received.end == RxEnd::kStopped) return -1;
    if (received.end == RxEnd::kPortLost) return 1;
    if (!received.Good() || received.length < 6) continue;
    const std::span<const std::uint8_t> payload(ResponseBuffer.data(), received.length - 2u);
    if (!efs2::IsReply(payload, sub)) continue;
    matched = true;
    accepted = accept(payload);
    if (reply != nullptr) *reply = payload;
    if (accepted || !untilAccepted) break;
  }
  if (!Running()) return -1;
  return matched && accepted ? 0 : 1;
}

// ---- Hexadecimal size texts ---------------------------------------------------------------------

std::uint64_t TCommsThread::HexPlaceValue(int n) {
  if (n < 0 || n > 15) return 0;
  return std::uint64_t{1} << (4 * n);
}

std::uint64_t TCommsThread::HexTextToUInt64(const std::string& text) {
  std::uint64_t value = 0;
  const int digits = static_cast<int>(text.size());
  for (int i = 0; i < digits; ++i) {
    const char c = text[static_cast<std::size_t>(i)];
    int digit;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
      digit = c - 'A' + 10;
    } else {
      return 0;
    }
    value += static_cast<std::uint64_t>(digit) * HexPlaceValue(digits - 1 - i);
  }
  return value;
}

// ---- Files --------------------------------------------------------------------------------------

int TCommsThread::EfsFileExists(const std::string& path) {
  std::span<const std::uint8_t> payload;
  for (int attempt = 0; attempt < kStatExistsTries && Running(); ++attempt) {
    SendEfsRequest(efs2::StatRequest(path));
    payload = EfsFramePayload(ReadEfsFrame(FEfsReplyBuffer, efs2::kDiagSubsysCmd));
    if (efs2::IsReply(payload, efs2::kStat)) break;
    payload = {};
  }
  const bool missing = Running() && efs2::IsReply(payload, efs2::kStat) &&
                       ByteIs(payload, efs2::kReplyHeader, efs2::kErrNoSuchFile);
  return missing ? 0 : 1;
}

int TCommsThread::EfsOpenFileRead(const std::string& path, std::uint64_t& size) {
  size = 0;
  std::span<const std::uint8_t> payload;
  for (int attempt = 0; attempt < kStatOpenTries && Running(); ++attempt) {
    SendEfsRequest(efs2::StatRequest(path));
    payload = EfsFramePayload(ReadEfsFrame(FEfsReplyBuffer, efs2::kDiagSubsysCmd));
    if (efs2::IsReply(payload, efs2::kStat) && ByteIs(payload, efs2::kReplyHeader, 0)) break;
    payload = {};
  }
  if (!Running()) return -1;
  if (payload.empty()) return 1;
  // A plain file with one link; the mode's top byte and the link count sit inside the reply.
  if (!ByteIs(payload, efs2::kStatModeOffset + 3, 0) ||
      !ByteIs(payload, efs2::kStatLinksOffset, 1) ||
      !efs2::Le32At(payload, efs2::kStatSizeOffset)) {
    return 1;
  }
  std::string text;
  for (int i = 3; i >= 0; --i) text += HexByte(payload[efs2::kStatSizeOffset + i]);
  const std::uint64_t stat_size = HexTextToUInt64(text);
  if (stat_size == 0) return 0;
  size = stat_size;

  bool staleClosed = false;
  for (int attempt = 0; attempt < kStatOpenTries && Running(); ++attempt) {
    SendEfsRequest(efs2::OpenReadRequest(path));
    payload = EfsFramePayload(ReadEfsFrame(FEfsReplyBuffer, efs2::kDiagSubsysCmd));
    if (efs2::IsReply(payload, efs2::kOpen) && ByteIs(payload, efs2::kReplyHeader, 0)) return 0;
    EfsReclaimDescriptor(payload, staleClosed);
  }
  return Running() ? 2 : -1;
}

void TCommsThread::EfsReclaimDescriptor(std::span<const std::uint8_t> openReply,
                                        bool& staleClosed) {
  if (!efs2::IsReply(openReply, efs2::kOpen) ||
      efs2::Le32At(openReply, efs2::kOpenErrorOffset) != 0u) {
    return;
  }
  const auto other = efs2::Le32At(openReply, efs2::kReplyHeader);
  if (!other || *other == efs2::kDescriptor) return;
  // Each try would otherwise leave one more descriptor open on the device for good.
  const auto any = [](auto) { return true; };
  EfsExchange(efs2::CloseRequest(*other), efs2::kClose, kWriteSideTries, false, any);
  // The client's own descriptor is taken: while the program holds the diagnostic port it is the
  // device's only EFS2 client, so only a client that died with a file open (a killed program)
  // can have left it so.
  if (!staleClosed && Running()) {
    staleClosed = true;
    EfsExchange(efs2::CloseRequest(), efs2::kClose, kWriteSideTries, false, any);
  }
}

int TCommsThread::EfsReadFile(const std::string& localPath, std::uint32_t size,
                              std::uint32_t sizeHigh) {
  SetStatusText(csProgress, "Downloading Part of EFS...", mtProgress);
  LocalFile file = LocalFile::Create(localPath);
  if (!file.IsOpen()) {
    SetError("Could not open file:" + localPath);
    return 1;
  }
  int result = 0;
  if (size != 0 || sizeHigh != 0) {
    const std::uint32_t blocks = size / efs2::kReadBlock + (size % efs2::kReadBlock ? 1 : 0);
    platform::SleepMs(kFirstBlockPauseMs);
    SetStatusText(csProgress, FileNameOf(localPath) + " downloading, ", mtProgress);
    std::uint32_t block = 0;
    for (; block < blocks && Running(); ++block) {
      const std::uint32_t offset = block * efs2::kReadBlock;
      std::optional<std::span<const std::uint8_t>> data;
      for (int attempt = 0; attempt < kReadTries && Running() && !data; ++attempt) {
        SendEfsRequest(efs2::ReadRequest(offset));
        data = efs2::ReadReplyData(
            EfsFramePayload(ReadEfsFrame(FEfsReplyBuffer, efs2::kDiagSubsysCmd)), offset);
      }
      // A short or long block would leave a local copy that differs from the device's file.
      const std::uint32_t expected = std::min(efs2::kReadBlock, size - offset);
      if (!Running() || !data || data->size() != expected || !file.Write(*data)) {
        result = 1;
        break;
      }
    }
    if (block < blocks) result = 1;
  }
  if (!file.Close()) result = 1;
  return result;
}

int TCommsThread::EfsOpenFileWrite(const std::string& path) {
  const int probe = EfsExchange(efs2::ProbeRequest(), efs2::kProbe, kWriteSideTries, true,
                                [](auto reply) { return ByteIs(reply, efs2::kReplyHeader, 0); });
  if (probe != 0) return probe;
  bool staleClosed = false;
  for (int attempt = 0; attempt < kWriteSideTries; ++attempt) {
    std::span<const std::uint8_t> reply;
    const int opened = EfsExchange(
        efs2::OpenWriteRequest(path), efs2::kOpen, 1, true,
        [](auto r) { return ByteIs(r, efs2::kReplyHeader, 0); }, &reply);
    if (opened <= 0 || EfsPortLost()) return opened;
    EfsReclaimDescriptor(reply, staleClosed);
  }
  return Running() ? 1 : -1;
}

int TCommsThread::EfsWriteBlock(std::uint32_t offset, std::span<const std::uint8_t> data) {
  return EfsExchange(efs2::WriteRequest(offset, data), efs2::kWrite, kWriteSideTries, false,
                     [](auto reply) { return ByteIs(reply, efs2::kReplyHeader, 0); });
}

int TCommsThread::EfsCloseFile() {
  if (!Running()) {
    // The run has ended, but the device's descriptor must not stay open: send the close anyway.
    if (!EfsPortLost()) SendEfsRequest(efs2::CloseRequest());
    return -1;
  }
  return EfsExchange(efs2::CloseRequest(), efs2::kClose, kWriteSideTries, false,
                     [](auto reply) { return ByteIs(reply, efs2::kReplyHeader, 0); });
}

void TCommsThread::EfsUploadFile(const std::string& localPath, std::uint32_t size) {
  if (const std::string why = EfsUploadFileOrWhy(localPath, size); !why.empty()) SetError(why);
}

std::string TCommsThread::EfsUploadFileOrWhy(const std::string& localPath, std::uint32_t size) {
  SetStatusText(csProgress, "Downloading D030......", mtProgress);
  LocalFile file = LocalFile::OpenRead(localPath);
  if (!file.IsOpen()) return "Could not open BIN file: " + localPath;
  const std::uint32_t blocks = size / efs2::kWriteBlock + (size % efs2::kWriteBlock ? 1 : 0);
  platform::SleepMs(kFirstBlockPauseMs);
  SetStatusText(csProgress, "Downloading D031......", mtProgress);

  std::string why;
  std::uint32_t offset = 0;
  std::uint32_t counted = 0;
  while (Running()) {
    const std::uint32_t want = std::min(efs2::kWriteBlock, size - offset);
    const auto read = file.Read(std::span(FBlockBuffer.data(), want));
    // A local copy shorter than the size the backup recorded is as much a failure as an
    // unreadable one: the device would get a truncated file.
    if (!read || *read != want) {
      why = "Could not read from BIN file: " + localPath;
      break;
    }
    if (want > 0) {
      ++counted;
      FBytesSent += want;
      bool written = false;
      for (int attempt = 0; attempt < kUploadWriteTries; ++attempt) {
        const int result = EfsWriteBlock(offset, std::span(FBlockBuffer.data(), want));
        if (result == 0) {
          written = true;
          ShowSentBytes();
          break;
        }
        if (result < 0) break;
        SetStatusText(csProgress, "Re-Downloading D032......", mtProgress);
      }
      if (!written) {
        why = FileNameOf(localPath) + ", fail to write block " +
              std::to_string((counted + 63) / 64) + " of " + std::to_string((blocks + 63) / 64);
        break;
      }
      offset += want;
    }
    if (want < efs2::kWriteBlock || counted >= blocks) break;
  }
  file.Close();
  return why;
}

// ---- Folders ------------------------------------------------------------------------------------

int TCommsThread::EfsMakeDir(const std::string& path) {
  return EfsExchange(efs2::MkdirRequest(path), efs2::kMkdir, kWriteSideTries, false,
                     [](auto reply) {
                       return ByteIs(reply, efs2::kReplyHeader, 0) ||
                              ByteIs(reply, efs2::kReplyHeader, efs2::kErrExists);
                     });
}

int TCommsThread::EfsRemoveDir(int /*mode*/, const std::string& path) {
  // Both modes send the same bytes: the path text, or the raw name held in the same string.
  return EfsExchange(efs2::RmdirRequest(path), efs2::kRmdir, kWriteSideTries, false,
                     [](auto reply) { return ByteIs(reply, efs2::kReplyHeader, 0); });
}

int TCommsThread::EfsRemoveFile(int mode, const std::string& folder,
                                std::span<const std::uint8_t> rawName) {
  std::string path = folder;
  if (mode == 1) {
    path += '/';
    path.append(rawName.begin(), rawName.end());
  }
  return EfsExchange(efs2::UnlinkRequest(path), efs2::kUnlink, kWriteSideTries, false,
                     [](auto reply) { return ByteIs(reply, efs2::kReplyHeader, 0); });
}

int TCommsThread::EfsCloseDir() {
  if (!Running()) {
    if (!EfsPortLost()) SendEfsRequest(efs2::ClosedirRequest());
    return -1;
  }
  return EfsExchange(efs2::ClosedirRequest(), efs2::kClosedir, kWriteSideTries, false,
                     [](auto) { return true; });
}

int TCommsThread::EnumEfsDir(const std::string& path) {
  return EnumEfsDirAt(path, 0);
}

int TCommsThread::EnumEfsDirAt(const std::string& path, int depth) {
  SetStatusText(csProgress, "Enum dir:" + path, mtProgress);
  std::string folder = path;
  if (folder.size() > 1 && folder.front() == '/') folder.erase(0, 1);

  // Opendir, sent again until a reply comes or the resend window has passed. The reply goes
  // through the frame reader like every other read-side reply: a raw read would take an escaped
  // handle byte at face value and could leave half a reply in the port for the listing to trip on.
  const std::int64_t first_request = platform::NowMs();
  std::span<const std::uint8_t> opened;
  while (Running() && !EfsPortLost()) {
    SendEfsRequest(efs2::OpendirRequest(folder));
    opened = EfsFramePayload(ReadEfsFrame(FEfsReplyBuffer, efs2::kDiagSubsysCmd));
    if (efs2::IsReply(opened, efs2::kOpendir)) break;
    opened = {};
    if (platform::NowMs() - first_request >= kOpendirWindowMs) break;
  }
  if (!Running()) return -1;
  const auto handle = efs2::ByteAt(opened, efs2::kReplyHeader);
  if (!handle || *handle == 0) return 1;

  // Listing through handle 1. Any reply that is missing or not a listing entry fails the walk:
  // stopping quietly would leave files out of the backup.
  std::vector<std::string> appended;
  bool failed = false;
  for (std::uint32_t sequence = 1;; ++sequence) {
    if (sequence > kMaxListingEntries) {
      failed = true;
      break;
    }
    std::span<const std::uint8_t> payload;
    for (int attempt = 0; attempt < kReaddirTries && Running(); ++attempt) {
      SendEfsRequest(efs2::ReaddirRequest(sequence));
      payload = EfsFramePayload(ReadEfsFrame(FEfsReplyBuffer, efs2::kDiagSubsysCmd));
      if (efs2::IsReply(payload, efs2::kReaddir)) break;
      payload = {};
    }
    if (!Running()) break;
    const auto entry = efs2::ParseReaddirReply(payload);
    if (payload.empty() || !ByteIs(payload, efs2::kReplyHeader, efs2::kDirHandle) || !entry ||
        entry->name.size() > kMaxEntryName) {
      failed = true;
      break;
    }
    const auto kind = efs2::ClassifyEntry(*entry);
    if (kind == efs2::EntryKind::End) break;
    // An empty name would join to the listed folder itself (and, locally, to the mirror folder).
    if (entry->name.empty() || entry->name == "." || entry->name == "..") continue;
    if (kind == efs2::EntryKind::Folder) {
      appended.push_back(JoinDevicePath(folder, entry->name));
      FEfsDirList.push_back(appended.back());
    } else if (kind == efs2::EntryKind::File) {
      FEfsFileList.push_back(JoinDevicePath(folder, entry->name));
    }
  }
  EfsCloseDir();
  if (!Running()) return -1;
  if (failed) return 1;
  if (!appended.empty() && depth + 1 > kMaxWalkDepth) return 1;
  for (const auto& sub : appended) {
    const int result = EnumEfsDirAt(sub, depth + 1);
    if (result != 0) return result;
  }
  EfsCloseDir();
  return 0;
}

int TCommsThread::EfsRemoveDirTree(int mode, const std::string& path) {
  const auto any = [](auto) { return true; };
  const int opened =
      EfsExchange(efs2::OpendirRequest(path), efs2::kOpendir, kWriteSideTries, false, any);
  if (opened != 0) return opened;

  std::vector<std::string> names;
  int result = 0;
  for (std::uint32_t sequence = 1;; ++sequence) {
    std::span<const std::uint8_t> reply;
    const int listed = EfsExchange(efs2::ReaddirRequest(sequence), efs2::kReaddir, kWriteSideTries,
                                   false, any, &reply);
    if (listed != 0 || sequence > kMaxListingEntries) {
      result = listed < 0 ? -1 : 1;
      break;
    }
    const auto low = efs2::ByteAt(reply, efs2::kReaddirModeOffset);
    const auto high = efs2::ByteAt(reply, efs2::kReaddirModeOffset + 1);
    const auto entry = efs2::ParseReaddirReply(reply);
    if (!low || !high) {
      result = 1;
      break;
    }
    if (entry && (entry->name == "." || entry->name == "..")) continue;
    if (*low == 0xB6 && *high == 0x81) {
      // Names that do not fit the remover's slots would be left behind: refuse the folder.
      if (!entry || names.size() >= kRemoverNameSlots || entry->name.size() > kRemoverNameLength) {
        result = 3;
        break;
      }
      // An empty name would make the unlink name the folder itself.
      if (!entry->name.empty()) names.emplace_back(entry->name);
    } else if (*low == 0xFF && *high == 0x41) {
      result = 2;
      break;
    }
    if (*low == 0 || *high == 0) break;
  }
  const int closed = EfsCloseDir();
  if (result != 0) return result;
  if (closed != 0) return closed < 0 ? -1 : 1;

  for (const auto& name : names) {
    const auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(name.data()), name.size());
    const int removed = EfsRemoveFile(1, path, bytes);
    if (removed != 0) return removed < 0 ? -1 : 3;
  }
  const int removed = EfsRemoveDir(mode, path);
  if (removed != 0) return removed < 0 ? -1 : 4;
  return 0;
}

}  // namespace corvane
