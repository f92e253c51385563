// The open multi-image command of every image type of the streaming download.
#include <string>
#include <string_view>

#include "dload/dload_steps.h"

namespace corvane {

namespace dload {

namespace {
// Each public method passes one row to SendOpenMultiImage, which frames the image type, an
// optional header file and optional fixed bytes, then repeats that frame until a reply accepts it.
// The header travels through FBlockBuffer, the command through PacketBuffer and the reply through
// ResponseBuffer, so a call overwrites what those held. The result is 0 when accepted, 1 when the
// attempts run out or the port is lost, and -1 when the header cannot be read or the run has
// stopped.
constexpr std::uint32_t kLargestSmallFile = 511;
}  // namespace

// The open comes before the size check, so a missing file is reported as such even when its size
// is 0. A file longer than the given size is no error: only its first bytes are read.
int ReadSmallFile(TCommsThread& w, const std::string& path, std::uint32_t size,
                  const char* open_text, const char* read_text) {
  ImageFileScope file_scope(w);
  if (!w.OpenImageFile(path)) {
    w.SetError(open_text + path);
    return -1;
  }
  // Must stay ahead of first(size), which does not check its own bound; 511 passes, 0 and 512 are
  // refused.
  if (size == 0 || size > kLargestSmallFile) {
    w.SetError("BIN file length error: " + path);
    return -1;
  }
  const auto read = w.ReadImageFile(std::span(w.FBlockBuffer).first(size));
  // A file shorter than the job says would send a table or header cut short.
  if (!read || *read != size) {
    w.SetError(read_text + path);
    return -1;
  }
  return static_cast<int>(size);
}

}  // namespace dload

namespace {

constexpr std::uint8_t kOpenMulti = 0x1B;
constexpr std::uint8_t kOpenedReplyCode = 0x1C;
constexpr int kOpenMultiAttempts = 10;
constexpr std::int64_t kOpenRetryMs = 500;

// The header file an open command carries, as job members.
struct HeaderFile {
  // Member pointers let the rows be constants: the path and size are taken from the worker when
  // the command is sent.
  std::string TCommsThread::*path;
  std::uint32_t TCommsThread::*size;
};

// One open multi-image operation: the image type, what follows it (a header file or fixed
// bytes) and its progress line (none when empty).
struct OpenRow {
  std::uint8_t type;
  std::optional<HeaderFile> header;
  std::string_view extra;
  std::string_view progress;
};

using namespace std::string_view_literals;

constexpr HeaderFile kAmssHeader{&TCommsThread::amsshdFile, &TCommsThread::amsshdFileSize};
constexpr HeaderFile kOemHeader{&TCommsThread::OemhdFile, &TCommsThread::OemhdFileSize};
constexpr HeaderFile kAppsImageHeader{&TCommsThread::AppsImageHeaderFile,
                                      &TCommsThread::AppsImageHeaderSize};
constexpr HeaderFile kAppsBootloaderHeader{&TCommsThread::AppsBootloaderHeaderFile,
                                           &TCommsThread::AppsBootloaderHeaderSize};

// "0:FTL", its zero, the CRC of the open command up to it (low byte first) and a flag: ordinary
// payload bytes inside the frame.
constexpr std::string_view kFtlName = "0:FTL\x00\x86\xF4\x7E"sv;
// The sv suffix takes the length from the literal, so the closing zero is sent too: 13 characters
// and the zero make 14 bytes.
constexpr std::string_view kUseDownloadName = "0:USEDOWNLOAD\x00"sv;
constexpr std::string_view kNewImageRequest = "Sending image file download new request...";

int SendOpenMultiImage(TCommsThread& w, const OpenRow& row) {
  if (!row.progress.empty()) dload::Progress(w, std::string(row.progress));
  // Stays 0 for a row without a header, so the loop that copies FBlockBuffer adds nothing left
  // there by an earlier step.
  int header_size = 0;
  if (row.header) {
    header_size =
        dload::ReadSmallFile(w, w.*(row.header->path), w.*(row.header->size),
                             "Could not open BIN file: ", "Could not read from BIN file: ");
    // ReadSmallFile has already set the error text, and nothing has been sent yet.
    if (header_size < 0) return -1;
  }
  w.PacketBuffer.Clear();
  TCommsThread::AddByte(w.PacketBuffer, kOpenMulti);
  TCommsThread::AddByte(w.PacketBuffer, row.type);
  for (int i = 0; i < header_size; ++i) TCommsThread::AddByte(w.PacketBuffer, w.FBlockBuffer[i]);
  for (const char c : row.extra)
    TCommsThread::AddByte(w.PacketBuffer, static_cast<std::uint8_t>(c));
  TCommsThread::FinishFrame(w.PacketBuffer);
  // The frame is built once and resent unchanged. Each failed attempt is followed by the pause,
  // the last one too, so ten failures add 5 seconds to the reply waits.
  for (int attempt = 0; attempt < kOpenMultiAttempts; ++attempt) {
    w.SendFramedPacket(w.PacketBuffer);
    if (w.FResultCode.load() != 0) return -1;
    // A reply that never came must not be judged by what an earlier one left.
    w.ResponseBuffer[0] = 0;
    // Neither preset can pass the test below: 0 is not the opened code 0x1C, and 0xFF is not 0x00.
    w.ResponseBuffer[1] = 0xFF;
    const RxResult received = w.ReadAckTimed(w.ResponseBuffer);
    // Either byte is enough once the frame is good: 0x1C in the first place, or 0x00 in the
    // second.
    if (dload::GoodFrame(received) &&
        (w.ResponseBuffer[0] == kOpenedReplyCode || w.ResponseBuffer[1] == 0x00)) {
      return 0;
    }
    // A lost port counts as a failed command (1), while a stop during the pause gives -1 like the
    // other early ends.
    if (w.DiagPortLost()) return 1;
    if (!w.PauseUnlessStopped(kOpenRetryMs)) return -1;
  }
  return 1;
}

}  // namespace

int TCommsThread::SendQcsblHeaderOpenCmd() {
  return SendOpenMultiImage(*this, {0x02, {}, {}, "Sending 005......"});
}
int TCommsThread::SendQcsblOpenCmd() {
  return SendOpenMultiImage(*this, {0x03, {}, {}, "Sending 006......"});
}
int TCommsThread::SendOemsblOpenCmd() {
  return SendOpenMultiImage(*this, {0x04, kOemHeader, {}, "Sending 008......"});
}
// Same type as SendAmssHeaderOpenCmd, but without header bytes and without a progress line.
int TCommsThread::SendAmssOpenCmd() {
  return SendOpenMultiImage(*this, {0x05, {}, {}, {}});
}
int TCommsThread::SendAmssHeaderOpenCmd() {
  return SendOpenMultiImage(*this, {0x05, kAmssHeader, {}, "Sending 002......"});
}
int TCommsThread::SendAppsImageHeaderOpenCmd() {
  return SendOpenMultiImage(*this, {0x06, kAppsImageHeader, {}, "Sending Apps image Header..."});
}
int TCommsThread::SendEfsOpenCmd() {
  return SendOpenMultiImage(*this, {0x09, {}, {}, "Sending 003......"});
}
// Sends the same bytes as SendEfsOpenCmd; only the progress line differs.
int TCommsThread::SendModemEfsOpenCmd() {
  return SendOpenMultiImage(*this, {0x09, {}, {}, "Sending Modem EFS file download request..."});
}
int TCommsThread::SendAppsBootloaderHeaderOpenCmd() {
  return SendOpenMultiImage(*this,
                            {0x0A, kAppsBootloaderHeader, {}, "Sending Apps bootloader Header..."});
}
int TCommsThread::SendAppEfsOpenCmd() {
  return SendOpenMultiImage(*this,
                            {0x0B, {}, {}, "Sending Application EFS file download request..."});
}
int TCommsThread::SendDsp1OpenCmd() {
  return SendOpenMultiImage(*this, {0x0D, {}, {}, "Sending dsp1 header download request..."});
}
// Shares type 0x0E with SendUseDownloadOpenCmd, so the name behind the type is what tells the two
// commands apart.
int TCommsThread::SendFtlOpenCmd() {
  return SendOpenMultiImage(*this, {0x0E, {}, kFtlName, kNewImageRequest});
}
int TCommsThread::SendUseDownloadOpenCmd() {
  return SendOpenMultiImage(*this, {0x0E, {}, kUseDownloadName, kNewImageRequest});
}
int TCommsThread::SendDblOpenCmd() {
  return SendOpenMultiImage(*this, {0x0F, {}, {}, "Sending Dbl header download request..."});
}
int TCommsThread::SendOsblOpenCmd() {
  return SendOpenMultiImage(*this, {0x10, {}, {}, "Sending Osbl header download request..."});
}
// The frame equals that of SendOsblOpenCmd, type 0x10 with nothing behind it.
int TCommsThread::SendPcSuiteOpenCmd() {
  return SendOpenMultiImage(*this, {0x10, {}, {}, "Sending 004......"});
}
int TCommsThread::SendFsblOpenCmd() {
  return SendOpenMultiImage(*this, {0x11, {}, {}, "Sending Fsbl header download request..."});
}
int TCommsThread::SendDsp2OpenCmd() {
  return SendOpenMultiImage(*this, {0x12, {}, {}, "Sending dsp2 header download request..."});
}
int TCommsThread::SendRawAppsEfsOpenCmd() {
  return SendOpenMultiImage(*this, {0x13, {}, {}, "Sending RawApps EFS file download request..."});
}
int TCommsThread::SendNewImageOpenCmd() {
  return SendOpenMultiImage(*this, {0x20, {}, {}, kNewImageRequest});
}
int TCommsThread::SendCfgDataOpenCmd() {
  return SendOpenMultiImage(*this, {0x80, {}, {}, "Sending download cfgdata ....."});
}
// Shows the same progress line as SendPcSuiteOpenCmd but sends type 0x81 instead of 0x10, so the
// status text does not reveal which one ran.
int TCommsThread::SendPcSuiteNewOpenCmd() {
  return SendOpenMultiImage(*this, {0x81, {}, {}, "Sending 004......"});
}

}  // namespace corvane
