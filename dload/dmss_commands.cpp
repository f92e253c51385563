// The DMSS loader's commands (NOP, parameter request, version, WRITE32, GO) and the two DIAG
// commands sent before the switch in one project (version, service programming code).
#include <algorithm>
#include <array>
#include <optional>
#include <string>

#include "dload/dload_steps.h"
#include "platform/clock.h"
#include "platform/reply_wait.h"
#include "platform/settings_store.h"

namespace corvane {

using dload::Build;
using dload::IsAck;
using dload::Progress;

namespace {

constexpr std::uint8_t kGo = 0x05;
constexpr std::uint8_t kNop = 0x06;
constexpr std::uint8_t kParamRequest = 0x07;
constexpr std::uint8_t kVersionRequest = 0x0C;
constexpr std::uint8_t kWrite32 = 0x0F;
constexpr std::uint8_t kDiagVersion = 0x00;
constexpr std::uint8_t kDiagSpc = 0x41;
constexpr std::uint8_t kAck = 0x02;
constexpr std::uint8_t kParamReply = 0x08;

constexpr int kNopAttempts = 10;
constexpr std::size_t kNopReplySize = 5;
constexpr std::int64_t kNopRetryMs = 1000;
constexpr int kParamReads = 5;
constexpr int kDmssWriteAttempts = 10;
constexpr std::int64_t kDmssWriteRetryMs = 500;

// The parameter reply of each loader: its size, where its frame bytes and its maximum write size
// lie, and the maximum write size it must name.
struct ParamReplyForm {
  std::size_t size;
  std::size_t first_at;  // position of the first byte judged
  std::uint8_t first;    // its value
  std::size_t size_at;   // position of the maximum write size (big-endian)
  std::uint16_t max_write;
};
constexpr ParamReplyForm k4KReply{11, 0, kParamReply, 3, 0x1000};
constexpr ParamReplyForm k16KReply{11, 0, kParamReply, 3, 0x4000};
constexpr ParamReplyForm k9x15Reply{12, 0, kFrameFlag, 4, 0x2000};

// The service programming code: a setting of six decimal digits, never written to any log.
constexpr const char* kSettingsKey = "Download";
constexpr const char* kServiceCodeName = "ServiceProgrammingCode";
constexpr const char* kDefaultServiceCode = "000000";

std::optional<std::string> ServiceCode() {
  const std::string code = platform::SettingsStore::User()
                               .GetText(kSettingsKey, kServiceCodeName)
                               .value_or(kDefaultServiceCode);
  const bool digits = code.size() == 6 && std::all_of(code.begin(), code.end(),
                                                      [](char c) { return c >= '0' && c <= '9'; });
  if (!digits) return std::nullopt;
  return code;
}

// 0 accepted, 1 not a parameter reply, 2 another maximum write size (unless any is taken).
int JudgeParamReply(const TCommsThread& w, const ParamReplyForm& form, std::size_t got,
                    bool any_size) {
  const auto& r = w.FRxScratch;
  if (got < form.size || r[form.first_at] != form.first || r[form.size - 1] != kFrameFlag) return 1;
  const auto size = static_cast<std::uint16_t>(r[form.size_at] << 8 | r[form.size_at + 1]);
  if (!any_size && size != form.max_write) return 2;
  return 0;
}

}  // namespace

int TCommsThread::SendNopCmd() {
  Build(*this, {kNop});
  for (int attempt = 0; attempt < kNopAttempts; ++attempt) {
    SendFramedPacket(PacketBuffer);
    Progress(*this, "Sending nop_cmd..." + std::to_string(attempt));
    const std::size_t got = ReadRawReply(kNopReplySize);
    if (got == kNopReplySize && FRxScratch[1] == kAck && FResultCode.load() == 0) return 0;
    // A stop or a lost port ends the attempts: nothing will answer them.
    if (DiagPortLost() || !PauseUnlessStopped(kNopRetryMs)) break;
  }
  return 1;
}

int TCommsThread::SendPreqCmd4K() {
  Build(*this, {kParamRequest});
  SendFramedPacket(PacketBuffer);
  // The loader answers in its own time; a stop, a lost port or a long silence ends the wait.
  const platform::ReplyDeadline silence(dload::kUnansweredBoundMs);
  std::size_t got = 0;
  while (FResultCode.load() == 0) {
    got = ReadRawReply(k4KReply.size);
    if (got == k4KReply.size || DiagPortLost()) break;
    if (silence.Passed()) break;
  }
  if (FResultCode.load() != 0) return -1;
  return JudgeParamReply(*this, k4KReply, got, false);
}

int TCommsThread::SendPreqCmd16K() {
  Build(*this, {kParamRequest});
  SendFramedPacket(PacketBuffer);
  Progress(*this, "Sending preq_cmd...");
  std::size_t got = 0;
  for (int read = 0; read < kParamReads; ++read) {
    got = ReadRawReply(k16KReply.size);
    if ((got == k16KReply.size && FResultCode.load() == 0) || DiagPortLost()) break;
  }
  if (FResultCode.load() != 0) return -1;
  return JudgeParamReply(*this, k16KReply, got, false);
}

int TCommsThread::SendPreqCmd() {
  Build(*this, {kParamRequest});
  SendFramedPacket(PacketBuffer);
  Progress(*this, "Sending preq_cmd...");
  std::size_t got = 0;
  for (int read = 0; read < kParamReads; ++read) {
    std::fill_n(FRxScratch.begin(), k9x15Reply.size, std::uint8_t{0});
    got = ReadRawReply(k9x15Reply.size);
    if ((got == k9x15Reply.size && FResultCode.load() == 0) || DiagPortLost()) break;
  }
  if (FResultCode.load() != 0) return -1;
  return JudgeParamReply(*this, k9x15Reply, got, bEnprg9x15 == 1);
}

int TCommsThread::SendVersionReq() {
  Build(*this, {kVersionRequest});
  SendPacket(PacketBuffer);
  return 0;
}

int TCommsThread::SendDiagVersionCmd() {
  Build(*this, {kDiagVersion});
  SendPacket(PacketBuffer);
  return 0;
}

int TCommsThread::SendSpcCmd() {
  const auto code = ServiceCode();
  // A code that is not six digits is never sent: the device would count it as a wrong code.
  if (!code) {
    DebugLog("SendSpcCmd: the service programming code setting is not six digits; not sent");
    return 0;
  }
  std::array<std::uint8_t, 7> payload{kDiagSpc};
  std::copy(code->begin(), code->end(), payload.begin() + 1);
  Build(*this, payload);
  SendPacket(PacketBuffer);
  // The frame holds the code: it leaves no trace in the buffer after it was sent.
  PacketBuffer.Data.fill(0);
  PacketBuffer.Clear();
  return 0;
}

int TCommsThread::WriteMemory32(std::uint32_t address, std::span<const std::uint8_t> data,
                                std::uint16_t count) {
  PacketBuffer.Clear();
  const std::array<std::uint8_t, 7> head{kWrite32,
                                         static_cast<std::uint8_t>(address >> 24),
                                         static_cast<std::uint8_t>(address >> 16),
                                         static_cast<std::uint8_t>(address >> 8),
                                         static_cast<std::uint8_t>(address),
                                         static_cast<std::uint8_t>(count >> 8),
                                         static_cast<std::uint8_t>(count)};
  for (const std::uint8_t b : head) AddByte(PacketBuffer, b);
  for (const std::uint8_t b : data.first(std::min<std::size_t>(count, data.size())))
    AddByte(PacketBuffer, b);
  FinishFrame(PacketBuffer);
  for (int attempt = 0; attempt < kDmssWriteAttempts; ++attempt) {
    SendFramedPacket(PacketBuffer);
    if (FResultCode.load() != 0) return -1;
    if (IsAck(ReadAckTimed(ResponseBuffer))) return 0;
    if (DiagPortLost()) return 1;
    if (!PauseUnlessStopped(kDmssWriteRetryMs)) return -1;
  }
  return 1;
}

int TCommsThread::SendGoCmd(std::uint32_t address) {
  Build(*this,
        {kGo, static_cast<std::uint8_t>(address >> 24), static_cast<std::uint8_t>(address >> 16),
         static_cast<std::uint8_t>(address >> 8), static_cast<std::uint8_t>(address)});
  SendFramedPacket(PacketBuffer);
  // ReadAck ends on a stop, a lost port and its own long bound.
  return IsAck(ReadAck(ResponseBuffer)) ? 0 : 1;
}

}  // namespace corvane
