// The streaming download's commands to the started programmer: hello, security mode, partition
// table, stream write, close and the stored open commands.
#include <array>
#include <cstdio>
#include <string>
#include <string_view>

#include "dload/dload_steps.h"

namespace corvane {

using dload::Build;
using dload::GoodFrame;
using dload::Ordinary;
using dload::Progress;

namespace {

constexpr std::uint8_t kHello = 0x01;
constexpr std::uint8_t kHelloReply = 0x02;
constexpr std::string_view kHelloMagic = "QCOM fast download protocol host";
constexpr std::uint8_t kProtocolVersion = 0x03;
constexpr std::uint8_t kCompatibleVersion = 0x02;
constexpr std::uint8_t kFeatureBits = 0x01;
constexpr std::uint8_t kSecurityMode = 0x17;
constexpr std::uint8_t kSecurityTrusted = 0x01;
constexpr std::uint8_t kSecurityModeReply = 0x18;
constexpr std::uint8_t kPartitionTable = 0x19;
constexpr std::uint8_t kPartitionTableReply = 0x1A;
constexpr std::uint8_t kTableDiffers = 0x01;
constexpr std::uint8_t kStreamWrite = 0x07;
constexpr std::uint8_t kClose = 0x15;
constexpr std::uint8_t kClosed = 0x16;

// The attempt limits bound how often a frame is resent; the pauses between attempts come on top of
// the time spent waiting for each reply.
constexpr int kHelloAttempts = 50;
constexpr int kSecurityAttempts = 50;
constexpr int kStreamWriteAttempts = 25;
constexpr int kStreamCloseAttempts = 10;
constexpr int kOpenAttempts = 10;
constexpr std::int64_t kCommandRetryMs = 500;
constexpr std::int64_t kStreamWriteRetryMs = 100;
// Taken before each hello and not just the first. For a slow project that gets no valid reply, the
// pauses alone reach 50 * (5000 + 500) = 275000 ms.
constexpr std::int64_t kSlowHelloMs = 5000;

// Projects whose programmer needs time before it hears the hello.
bool SlowHelloProject(int p) {
  // The ranges include both ends, so 34 and 36 wait while 35 does not, and 40 is left out between
  // 39 and 41.
  return p == 3 || p == 7 || p == 12 || p == 13 || (p >= 16 && p <= 18) || p == 21 ||
         (p >= 23 && p <= 34) || (p >= 36 && p <= 39) || p == 41 || p == 48;
}

// The stored open commands: frame bodies of "open multi-image" (type 0x0E) with the partition
// name, a zero, the CRC of the bytes before it (low byte first) and a flag.
constexpr std::array<std::uint8_t, 12> kSbl1Cmd = {0x1B, 0x0E, '0',  ':',  'S',  'B',
                                                   'L',  '1',  0x00, 0xE7, 0xA4, 0x7E};
// The CRC bytes are literals, so changing a character of a name means working out its pair again:
// the first two tables differ in one digit of the name and in both CRC bytes.
constexpr std::array<std::uint8_t, 12> kSbl2Cmd = {0x1B, 0x0E, '0',  ':',  'S',  'B',
                                                   'L',  '2',  0x00, 0x8F, 0x8E, 0x7E};
constexpr std::array<std::uint8_t, 11> kRpmCmd = {0x1B, 0x0E, '0',  ':',  'R', 'P',
                                                  'M',  0x00, 0x72, 0x3F, 0x7E};
constexpr std::array<std::uint8_t, 14> kAppsblCmd = {0x1B, 0x0E, '0', ':',  'A',  'P',  'P',
                                                     'S',  'B',  'L', 0x00, 0x86, 0xBF, 0x7E};
// Only these two leading bytes are compared; a 0x1C reply with another second byte leads to a
// retry.
constexpr std::array<std::uint8_t, 2> kOpenedReply = {0x1C, 0x00};

// Puts a space before each byte, so 1B 0E becomes " 1B 0E" and can follow a label directly. The
// four-character buffer exactly holds the space, two digits and the terminator.
std::string HexBytes(std::span<const std::uint8_t> bytes) {
  std::string out;
  char hex[4];
  for (const std::uint8_t b : bytes) {
    std::snprintf(hex, sizeof hex, " %02X", b);
    out += hex;
  }
  return out;
}

}  // namespace

// Returns 0 on the hello reply, 1 when the attempts run out or the port is lost, and -1 when
// stopped. The frame is built once and the same bytes are sent on each attempt.
int TCommsThread::SendHelloCmd() {
  PacketBuffer.Clear();
  AddByte(PacketBuffer, kHello);
  // The view's length leaves out the terminating zero, so the version byte follows the text
  // directly.
  for (const char c : kHelloMagic) AddByte(PacketBuffer, static_cast<std::uint8_t>(c));
  AddByte(PacketBuffer, kProtocolVersion);
  AddByte(PacketBuffer, kCompatibleVersion);
  AddByte(PacketBuffer, kFeatureBits);
  FinishFrame(PacketBuffer);
  for (int attempt = 0; attempt < kHelloAttempts; ++attempt) {
    if (SlowHelloProject(ProjectNumber) && !PauseUnlessStopped(kSlowHelloMs)) return -1;
    SendFramedPacket(PacketBuffer);
    if (FResultCode.load() != 0) return -1;
    // Clears the byte that is compared, so the reply to an earlier command cannot pass for this
    // one.
    ResponseBuffer[0] = 0;
    const RxResult received = ReadAckTimed(ResponseBuffer);
    if (GoodFrame(received) && ResponseBuffer[0] == kHelloReply) return 0;
    // A lost port ends the attempts at once instead of using up the remaining ones.
    if (DiagPortLost()) return 1;
    if (!PauseUnlessStopped(kCommandRetryMs)) return -1;
  }
  return 1;
}

// Follows the same retry scheme as the hello and gives the same results, but without the slow
// projects' wait. Its 50 pauses add up to at most 25 seconds.
int TCommsThread::SendSecurityModeCmd() {
  Progress(*this, "Security mode cmd");
  Build(*this, {kSecurityMode, kSecurityTrusted});
  for (int attempt = 0; attempt < kSecurityAttempts; ++attempt) {
    SendFramedPacket(PacketBuffer);
    if (FResultCode.load() != 0) return -1;
    ResponseBuffer[0] = 0;
    const RxResult received = ReadAckTimed(ResponseBuffer);
    if (GoodFrame(received) && ResponseBuffer[0] == kSecurityModeReply) {
      Progress(*this, "Security mode successfully");
      return 0;
    }
    if (DiagPortLost()) return 1;
    if (!PauseUnlessStopped(kCommandRetryMs)) return -1;
  }
  return 1;
}

namespace {

// Sends the partition table with the given override flag: 0, 1 (not a table reply), 2 (the
// override was refused), -1 (stopped, or the file step failed and reported).
int PartitionTableStep(TCommsThread& w, std::uint8_t override_flag) {
  Progress(w, override_flag ? "Sending override existing table command..." : "Sending 009......");
  // The table is taken from FBlockBuffer below, so nothing may use that buffer between this read
  // and the loop that copies it into the frame.
  const int size =
      dload::ReadSmallFile(w, w.partitionFile, w.partitionFileSize,
                           "Could not open BIN file: ", "Could not read from BIN file: ");
  if (size < 0) return -1;
  w.PacketBuffer.Clear();
  TCommsThread::AddByte(w.PacketBuffer, kPartitionTable);
  TCommsThread::AddByte(w.PacketBuffer, override_flag);
  for (int i = 0; i < size; ++i) TCommsThread::AddByte(w.PacketBuffer, w.FBlockBuffer[i]);
  TCommsThread::FinishFrame(w.PacketBuffer);
  // Sent once only: a bad frame or another reply returns 1 without a retry.
  w.SendFramedPacket(w.PacketBuffer);
  w.ResponseBuffer[0] = 0;
  const RxResult received = w.ReadAck(w.ResponseBuffer);
  if (w.FResultCode.load() != 0) return -1;
  if (!GoodFrame(received) || w.ResponseBuffer[0] != kPartitionTableReply) {
    return 1;
  }
  // A differing table sends the file again with the flag set, and that result becomes this one's.
  // The second pass has a nonzero flag and cannot enter this branch, so the nesting ends there.
  if (override_flag == 0) {
    return w.ResponseBuffer[1] == kTableDiffers ? w.SendPartitionTableOverride() : 0;
  }
  return w.ResponseBuffer[1] == 0x00 ? 0 : 2;
}

}  // namespace

int TCommsThread::SendPartitionTable() {
  return PartitionTableStep(*this, 0x00);
}

// Reached either from the reply to the plain request or directly from StreamingDownload, which
// then overrides without asking first.
int TCommsThread::SendPartitionTableOverride() {
  return PartitionTableStep(*this, 0x01);
}

// Sends one block with its offset and repeats the identical frame until the written reply comes,
// so a retry targets the same offset. Returns 0, 1 or -1 as the other commands do.
int TCommsThread::StreamWrite(std::uint32_t offset, std::span<const std::uint8_t> data,
                              std::uint16_t count) {
  PacketBuffer.Clear();
  AddByte(PacketBuffer, kStreamWrite);
  // The offset goes low byte first: 0x00012345 is sent as 45 23 01 00.
  for (int i = 0; i < 4; ++i) AddByte(PacketBuffer, static_cast<std::uint8_t>(offset >> (8 * i)));
  // The count is capped at the span's size, so a count that is too large cannot read past the
  // data.
  for (const std::uint8_t b : data.first(std::min<std::size_t>(count, data.size())))
    AddByte(PacketBuffer, b);
  FinishFrame(PacketBuffer);
  for (int attempt = 0; attempt < kStreamWriteAttempts; ++attempt) {
    SendFramedPacket(PacketBuffer);
    if (attempt > 0) Ordinary(*this, "Re_transmit data");
    if (FResultCode.load() != 0) return -1;
    // This reply is read as nine raw bytes and not through ReadAck. The bytes at positions 1 and 2
    // decide, and on success all nine are copied into ResponseBuffer.
    if (ReadBlockWritten(std::span(ResponseBuffer).first<9>()) == 0) return 0;
    if (DiagPortLost()) return 1;
    if (!PauseUnlessStopped(kStreamWriteRetryMs)) return -1;
  }
  return 1;
}

int TCommsThread::SendCloseCmd() {
  Build(*this, {kClose});
  for (int attempt = 0; attempt < kStreamCloseAttempts; ++attempt) {
    SendFramedPacket(PacketBuffer);
    if (FResultCode.load() != 0) return -1;
    ResponseBuffer[0] = 0;
    const RxResult received = ReadAck(ResponseBuffer);
    if (GoodFrame(received) && ResponseBuffer[0] == kClosed) return 0;
    // Read after the reply test, so a valid close reply still gives 0 even if the result code was
    // set while waiting.
    if (FResultCode.load() != 0) return -1;
    if (DiagPortLost()) return 1;
    if (!PauseUnlessStopped(kCommandRetryMs)) return -1;
  }
  return 1;
}

// The shared sender behind the stored open commands: the table supplies the bytes to send, the
// name for the log and the reply to expect.
int TCommsThread::SendImageOpenRequest(tagImgCmdPara& command) {
  Progress(*this, "Sending image file download new request " + command.Name + "...");
  Build(*this, command.Command);
  // Covers one byte more than Length. The span views PacketBuffer directly, so the log shows what
  // the buffer holds at each attempt.
  const auto sent = std::span(PacketBuffer.Data).first(PacketBuffer.Length + 1u);
  for (int attempt = 0; attempt < kOpenAttempts; ++attempt) {
    SendFramedPacket(PacketBuffer);
    DebugLog("dload " + command.Name + " Send: 7E" + HexBytes(sent));
    if (FResultCode.load() != 0) return -1;
    // Zeroes as many bytes as will be compared, so an earlier reply cannot match the expected one.
    std::fill_n(ResponseBuffer.begin(), command.Expected.size(), std::uint8_t{0});
    const RxResult received = ReadAckTimed(ResponseBuffer);
    // Logs a fixed 32 bytes whatever the reply's length, so those behind a short reply may be left
    // from earlier traffic.
    DebugLog("dload " + command.Name + " Rec:" + HexBytes(std::span(ResponseBuffer).first(32)));
    if (GoodFrame(received) &&
        std::equal(command.Expected.begin(), command.Expected.end(), ResponseBuffer.begin())) {
      return 0;
    }
    if (DiagPortLost()) return 1;
    if (!PauseUnlessStopped(kCommandRetryMs)) return -1;
  }
  return 1;
}

// This sender and the three after it differ only in their table and log name, and they expect the
// same opened reply.
int TCommsThread::SendSbl1Cmd() {
  tagImgCmdPara command{kSbl1Cmd, "sbl1_cmd", kOpenedReply};
  return SendImageOpenRequest(command);
}

int TCommsThread::SendSbl2Cmd() {
  tagImgCmdPara command{kSbl2Cmd, "sbl2_cmd", kOpenedReply};
  return SendImageOpenRequest(command);
}

int TCommsThread::SendRpmCmd() {
  tagImgCmdPara command{kRpmCmd, "rpm_cmd", kOpenedReply};
  return SendImageOpenRequest(command);
}

int TCommsThread::SendAppsblCmd() {
  tagImgCmdPara command{kAppsblCmd, "appsbl_cmd", kOpenedReply};
  return SendImageOpenRequest(command);
}

}  // namespace corvane
