// The fast block transfer: an image goes to the flash programmer in parts of 20 MiB, each
// announced by a request, streamed as raw blocks answered one by one, written to flash on order
// and polled until the write ends.
#include <unistd.h>

#include <algorithm>
#include <array>
#include <string>
#include <string_view>

#include "core/frame_layer.h"
#include "dload/dload_steps.h"
#include "platform/clock.h"
#include "platform/reply_wait.h"

namespace corvane {

using dload::Ordinary;

namespace {

constexpr std::uint32_t kPartLength = 0x1400000;
constexpr int kAttempts = 20;
constexpr int kHandshakeSends = 20;
constexpr int kResetReads = 3;
constexpr std::int64_t kFastRetryMs = 500;
constexpr std::size_t kReplyRead = 512;
constexpr std::uint32_t kGaugeBytesPerBlock = 0x8000;
// How often a reply that is still coming in looks for a stop.
constexpr std::int64_t kStopCheckMs = 50;
// The raw frame builder's limit bounds the block.
constexpr int kLargestFastBlock = 0x8FFA;

constexpr std::uint8_t kTransferReset = 0x24;
constexpr std::uint8_t kTransferRequest = 0x20;
constexpr std::uint8_t kWriteFlash = 0x21;
constexpr std::uint8_t kAccepted = 0x23;
constexpr std::uint8_t kFlashWritten = 0x22;

// How the end of a part's flash write is awaited, by the part's length.
struct PollRow {
  std::uint32_t below;  // the row serves lengths below this
  std::int64_t first_wait_ms;
  std::int64_t interval_ms;
  int polls;
};
constexpr std::array<PollRow, 6> kPolling{{
    {0x100000, 0, 50, 200},
    {0x500000, 0, 300, 50},
    {0xA00000, 5000, 300, 50},
    {0x1400000, 8000, 300, 80},
    {0x1E00000, 10000, 500, 80},
    {0xFFFFFFFF, 10000, 1000, 60},
}};

const PollRow& PollingFor(std::uint32_t length) {
  for (const PollRow& row : kPolling)
    if (length < row.below) return row;
  return kPolling.back();
}

// Whether the bytes hold a whole frame: a flag behind at least one byte that is not a flag.
bool WholeFrame(std::span<const std::uint8_t> bytes) {
  const auto body =
      std::find_if(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b != kFrameFlag; });
  return std::find(body, bytes.end(), kFrameFlag) != bytes.end();
}

// The time-outs of the reads that complete a reply: each returns with the first byte or after at
// most the given wait. The port's own time-outs come back however the reply ends.
class ContinuationTimeouts {
 public:
  explicit ContinuationTimeouts(TCommsThread& w) : w_(w) { w_.FDiagHandle.GetTimeouts(own_); }
  ~ContinuationTimeouts() {
    if (changed_) w_.FDiagHandle.SetTimeouts(own_);
  }
  ContinuationTimeouts(const ContinuationTimeouts&) = delete;
  ContinuationTimeouts& operator=(const ContinuationTimeouts&) = delete;

  // What the port's own read waits at most for its first byte.
  std::int64_t FirstByteWaitMs() const { return own_.ReadTotalTimeoutConstant; }

  void WaitAtMost(std::int64_t ms) {
    platform::CommTimeouts t = own_;
    t.ReadIntervalTimeout = platform::MAXDWORD;
    t.ReadTotalTimeoutMultiplier = platform::MAXDWORD;
    t.ReadTotalTimeoutConstant = static_cast<std::uint32_t>(std::max<std::int64_t>(1, ms));
    w_.FDiagHandle.SetTimeouts(t);
    changed_ = true;
  }

 private:
  TCommsThread& w_;
  platform::CommTimeouts own_{};
  bool changed_ = false;
};

// Reads a reply into the zeroed scratch. The first read is the port's own; a reply that came only
// in part is completed by further reads until its closing flag is there, within the time the first
// read could have waited, so a reply split on the line is judged whole and its tail is never taken
// for the head of the next reply. A stop or a lost device ends the wait.
std::size_t ReadFastReply(TCommsThread& w) {
  std::fill_n(w.FRxScratch.begin(), kReplyRead, std::uint8_t{0});
  const auto area = std::span(w.FRxScratch).first(kReplyRead);
  ContinuationTimeouts timeouts(w);
  const platform::ReplyDeadline deadline(timeouts.FirstByteWaitMs());
  auto got = static_cast<std::size_t>(std::max(0, w.ReadComm(area)));
  while (got > 0 && got < kReplyRead && !WholeFrame(area.first(got))) {
    if (deadline.Passed() || w.FResultCode.load() != 0 || w.FDiagHandle.HungUp()) break;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(
        platform::clock().FromReal(deadline.RealLeft()));
    timeouts.WaitAtMost(std::clamp<std::int64_t>(left.count(), 1, kStopCheckMs));
    got += static_cast<std::size_t>(std::max(0, w.ReadComm(area.subspan(got))));
  }
  return got;
}

bool Accepted(const TCommsThread& w, std::size_t got, std::uint8_t code) {
  return got >= 1 && w.FRxScratch[1] == code;
}

void BuildTransfer(TCommsThread& w, std::uint8_t command, std::uint32_t offset,
                   std::uint32_t length, std::uint16_t crc) {
  w.PacketBuffer.Clear();
  TCommsThread::AddByte(w.PacketBuffer, command);
  for (int i = 0; i < 4; ++i)
    TCommsThread::AddByte(w.PacketBuffer, static_cast<std::uint8_t>(offset >> (8 * i)));
  for (int i = 0; i < 4; ++i)
    TCommsThread::AddByte(w.PacketBuffer, static_cast<std::uint8_t>(length >> (8 * i)));
  TCommsThread::AddByte(w.PacketBuffer, static_cast<std::uint8_t>(crc));
  TCommsThread::AddByte(w.PacketBuffer, static_cast<std::uint8_t>(crc >> 8));
  TCommsThread::FinishFrame(w.PacketBuffer);
}

enum class Handshake { Accepted, Refused, Stopped };

// The two handshakes that open a part: the reset of a repeated attempt (plain sends, each with up
// to 3 reads, answered with 0xFFFF) and the request (framed sends, one read each).
struct HandshakeKind {
  std::uint8_t command;
  std::string_view announce;
  std::string_view accepted;
  int (TCommsThread::*send)(const TPacketBuffer&);
  int reads;
  bool answer_ffff;
};
constexpr HandshakeKind kResetHandshake{kTransferReset,
                                        "Transmit data reset.",
                                        "Transmit data reset OK",
                                        &TCommsThread::SendPacket,
                                        kResetReads,
                                        true};
constexpr HandshakeKind kRequestHandshake{kTransferRequest,
                                          "Transmit data request.",
                                          "Transmit data request OK",
                                          &TCommsThread::SendFramedPacket,
                                          1,
                                          false};

// Up to 20 sends, half a second apart.
Handshake RunHandshake(TCommsThread& w, const HandshakeKind& kind, std::uint32_t offset,
                       std::uint32_t length, std::uint16_t crc) {
  for (int send = 0; send < kHandshakeSends; ++send) {
    Ordinary(w, std::string(kind.announce));
    BuildTransfer(w, kind.command, offset, length, crc);
    (w.*kind.send)(w.PacketBuffer);
    for (int read = 0; read < kind.reads; ++read) {
      const std::size_t got = ReadFastReply(w);
      if (Accepted(w, got, kAccepted) &&
          (!kind.answer_ffff || (w.FRxScratch[2] == 0xFF && w.FRxScratch[3] == 0xFF))) {
        Ordinary(w, std::string(kind.accepted));
        return Handshake::Accepted;
      }
    }
    if (w.DiagPortLost()) return Handshake::Refused;
    if (!w.PauseUnlessStopped(kFastRetryMs)) return Handshake::Stopped;
  }
  return Handshake::Refused;
}

}  // namespace

int TCommsThread::dload_stream_write_fastspeed(const std::string& path, std::uint32_t size,
                                               std::uint16_t crc) {
  const std::uint32_t full = size / kPartLength;
  const std::uint32_t count = full + (size % kPartLength != 0 ? 1 : 0);
  DebugLog("Total File size:" + std::to_string(size));
  DebugLog("All part count:" + std::to_string(count));
  for (std::uint32_t part = 0;; ++part) {
    const std::uint32_t offset = part * kPartLength;
    if (part < full) {
      Ordinary(*this, "Transmit data reset----");
      TransmitPartFastSpeed(offset, path, crc, kPartLength);
    } else {
      TransmitPartFastSpeed(offset, path, crc, size % kPartLength);
    }
    if (part + 1 >= count || FResultCode.load() != 0) break;
  }
  return FResultCode.load() == 0 ? 1 : 0;
}

int TCommsThread::TransmitPartFastSpeed(std::uint32_t offset, const std::string& path,
                                        std::uint16_t crc, std::uint32_t length) {
  const std::string name = dload::FileNameOf(path);
  if (m_nBlockSize < 1 || m_nBlockSize > kLargestFastBlock) {
    SetError("Block size error: " + std::to_string(m_nBlockSize));
    return 0;
  }
  const auto block = static_cast<std::uint32_t>(m_nBlockSize);
  FFastReadBuffer.resize(block);
  const std::uint32_t full = length / block;
  const std::uint32_t blocks = full + (length % block != 0 ? 1 : 0);
  DebugLog("Part of File size:" + std::to_string(length));
  DebugLog("All block count:" + std::to_string(blocks));

  bool ok = false;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    if (attempt > 0) {
      Ordinary(*this, "===Try transmit data again===");
      if (!PauseUnlessStopped(kFastRetryMs)) break;
    }
    ok = true;
    dload::ImageFileScope file_scope(*this);
    if (!OpenImageFile(path)) {
      DebugLog("Could not open file.");
      // The worker asks the window to show the box and waits for the answer.
      Form()->ShowMessageBox(
          {"Could not open file", "Warning", MessageButtons::Ok, MessageIcon::None});
      // The image is not written (or, after an earlier part, only in part): the run must not go
      // on to the close and the reset as if it were.
      SetError("Could not open file: " + path);
      return 0;
    }
    ::lseek(FImageFileHandle, static_cast<off_t>(offset), SEEK_SET);
    if (attempt > 0) {
      const Handshake reset = RunHandshake(*this, kResetHandshake, offset, length, crc);
      if (reset == Handshake::Stopped) return 0;
      if (reset == Handshake::Refused) {
        SetError(name + " Rec request value error.");
        return 0;
      }
    }
    const Handshake request = RunHandshake(*this, kRequestHandshake, offset, length, crc);
    if (request == Handshake::Stopped) return 0;
    if (request == Handshake::Refused) {
      SetError(name + " Rec request value error.");
      return 0;
    }

    Ordinary(*this, "Transmit data start.");
    std::uint32_t sent = 0;
    auto want_next = [&] { return sent < full ? block : length % block; };
    // Reads a block of the part into FFastReadBuffer; the last block of a part is filled up with
    // zeros.
    auto read_block = [&](std::uint32_t want) {
      const auto read = ReadImageFile(std::span(FFastReadBuffer).first(want));
      if (!read || *read != want) return false;
      std::fill(FFastReadBuffer.begin() + static_cast<std::ptrdiff_t>(want), FFastReadBuffer.end(),
                std::uint8_t{0});
      return true;
    };
    // Each block after the first is read from the file while the target takes the block before
    // it, which keeps the file read off the path from one answer to the next block. Its outcome
    // counts only where the loop comes to the block.
    bool block_read = read_block(want_next());
    for (;;) {
      if (FResultCode.load() != 0) {
        ok = false;
        break;
      }
      PacketBuffer.Clear();
      const std::uint32_t want = want_next();
      if (!block_read) {
        DebugLog("Read file failure.");
        ok = false;
        break;
      }
      AddRawBytes(PacketBuffer, FFastReadBuffer);
      if (want > 0) ++sent;
      if (!WriteToComPortNum(PacketBuffer)) {
        DebugLog("Transmit block failure:" + std::to_string(sent));
        ok = false;
        break;
      }
      const bool last = want != block || sent >= blocks;
      if (!last) block_read = read_block(want_next());
      if (!Accepted(*this, ReadFastReply(*this), kAccepted)) {
        DebugLog("Recv block failure:" + std::to_string(sent));
        ok = false;
        break;
      }
      FBytesSent += kGaugeBytesPerBlock;
      dload::ShowSentBytes(*this);
      if (last) break;
    }
    if (ok || FResultCode.load() != 0 || DiagPortLost()) break;
  }
  if (!ok) {
    SetError(name + " Transmit data failure.");
    return 0;
  }

  Ordinary(*this, "Transmit data OK");
  if (FResultCode.load() == 0) {
    PacketBuffer.Clear();
    for (const std::uint8_t b :
         {kWriteFlash, std::uint8_t{0}, std::uint8_t{0}, std::uint8_t{0}, std::uint8_t{0}})
      AddRawByte(PacketBuffer, b);
    FinishFrameRaw(PacketBuffer);
    WriteToComPortNum(PacketBuffer);
    Ordinary(*this, "Write flash now ...");
    const PollRow& polling = PollingFor(length);
    bool written = false;
    if (PauseUnlessStopped(polling.first_wait_ms)) {
      for (int poll = 0; poll < polling.polls; ++poll) {
        if (!PauseUnlessStopped(polling.interval_ms)) break;
        if (Accepted(*this, ReadFastReply(*this), kFlashWritten)) {
          written = true;
          break;
        }
        if (DiagPortLost()) break;
      }
    }
    if (!written) SetError(name + " Write flash timeout.");
  }
  if (FResultCode.load() != 0) return 0;
  Ordinary(*this, "Write Flash OK.");
  return 1;
}

namespace {

struct FastRow {
  std::string_view progress;
  std::string TCommsThread::*file;
  std::uint32_t TCommsThread::*size;
  std::size_t slot;
};

void RunFast(TCommsThread& w, const FastRow& row) {
  dload::Progress(w, std::string(row.progress));
  w.dload_stream_write_fastspeed(w.*(row.file), w.*(row.size), w.ImageCrcTable[row.slot]);
}

using T = TCommsThread;

}  // namespace

void TCommsThread::FastDownloadAmss() {
  RunFast(*this, {"Downloading AMSS Modem...", &T::amssFile, &T::amssFileSize, 7});
}
void TCommsThread::FastDownloadPhoneImage() {
  RunFast(*this, {"Downloading phone image...", &T::PhoneImageFile, &T::PhoneImageFileSize, 8});
}
void TCommsThread::FastDownloadAppsImage() {
  RunFast(*this, {"Downloading Apps Image...", &T::AppsImageFile, &T::AppsImageSize, 11});
}
void TCommsThread::FastDownloadAppsBootloader() {
  RunFast(*this,
          {"Downloading Apps bootloader...", &T::AppsBootloaderFile, &T::AppsBootloaderSize, 12});
}
void TCommsThread::FastDownloadEfs() {
  RunFast(*this, {"Downloading EFS...", &T::EFSFile, &T::EFSFileSize, 15});
}
void TCommsThread::FastDownloadAppEfs() {
  RunFast(*this, {"Downloading Application EFS...", &T::AppEfsFile, &T::AppEfsFileSize, 13});
}
void TCommsThread::FastDownloadRawAppsEfs() {
  RunFast(*this, {"Downloading RawApps EFS...", &T::RawAppsEfsFile, &T::RawAppsEfsFileSize, 14});
}
void TCommsThread::FastDownloadCEfs() {
  RunFast(*this, {"Downloading Application Modem EFS...", &T::CEfsFile, &T::CEfsFileSize, 15});
}
void TCommsThread::FastDownloadFtl() {
  RunFast(*this, {"Downloading FTL image...", &T::FTLFile, &T::FTLFileSize, 16});
}
void TCommsThread::FastDownloadCfgData() {
  RunFast(*this, {"Downloading cfgdata file", &T::CfgDataFile, &T::CfgDataFileSize, 6});
}
void TCommsThread::FastDownloadFsbl() {
  RunFast(*this, {"Downloading Fsbl header...", &T::FsblFile, &T::FsblFileSize, 0});
}
void TCommsThread::FastDownloadOsbl() {
  RunFast(*this, {"Downloading Osbl command...", &T::OsblFile, &T::OsblFileSize, 2});
}
void TCommsThread::FastDownloadDbl() {
  RunFast(*this, {"Downloading Dbl header...", &T::DblFile, &T::DblFileSize, 1});
}
void TCommsThread::FastDownloadQchd() {
  RunFast(*this, {"Downloading Qc header...", &T::QchdFile, &T::QchdFileSize, 4});
}
void TCommsThread::FastDownloadQc() {
  RunFast(*this, {"Downloading Qc file...", &T::QcFile, &T::QcFileSize, 3});
}
void TCommsThread::FastDownloadOem() {
  RunFast(*this, {"Downloading Oem file...", &T::OemFile, &T::OemFileSize, 5});
}
void TCommsThread::FastDownloadDsp1() {
  RunFast(*this, {"Downloading DSP1 file...", &T::DSP1File, &T::DSP1FileSize, 9});
}
void TCommsThread::FastDownloadDsp2() {
  RunFast(*this, {"Downloading DSP2 file...", &T::DSP2File, &T::DSP2FileSize, 10});
}

}  // namespace corvane
