// The DMSS programmer download: the switch into download mode, the loader handshake, the
// programmer file written block by block to its load address, and GO.
#include <string>
#include <vector>

#include "core/flash_src_ui_form.h"
#include "dload/dload_steps.h"
#include "platform/clock.h"

namespace corvane {

using dload::Build;
using dload::Ordinary;
using dload::Progress;

namespace {

constexpr std::uint8_t kDownloadSwitch = 0x3A;
// The switch reply is read as four raw bytes: the command byte, two bytes that are not compared,
// and the closing frame flag.
constexpr std::size_t kSwitchReplySize = 4;
constexpr std::int64_t kSwitchPollMs = 2000;
constexpr std::int64_t kSwitchPollFastMs = 3000;
// Counts from the first send. With the 2000 ms poll this allows about 90 sends, with the fast 3000
// ms poll about 60, and fewer when the raw reads take time of their own.
constexpr std::int64_t kSwitchGiveUpMs = 180000;
constexpr std::int64_t kSwitchSettleMs = 7000;
constexpr std::int64_t kSwitchSettleFastMs = 5000;
constexpr int kPortSearches = 10;
constexpr int kCloseWarning = 16;

constexpr std::int64_t kProject44PauseMs = 200;
// Every block but the last carries exactly this many bytes, and DownloadRamFile takes any other
// count as the end of the file.
constexpr std::uint32_t kRamBlock = 1017;
constexpr int kRamBlockTries = 3;
constexpr std::int64_t kRamFirstWaitMs = 2;

// One call of the loader handshake: how often it runs, its failure text (none: it never fails)
// and the line after each success.
struct HandshakeStep {
  int (TCommsThread::*call)();
  int times;
  const char* failure;
  const char* success;
};

// Builds the calls in the order they must run. Project 44 makes 1 + 2 + 3 + 1 = 7 calls; the
// others make three, with a parameter request between two nops.
std::vector<HandshakeStep> HandshakeOf(int project) {
  if (project == 44) {
    // The version request has no failure text, so a nonzero result from it is ignored and the
    // success line is still written.
    return {{&TCommsThread::SendNopCmd, 1, "Nop command failed", "Nop command successfully"},
            {&TCommsThread::SendVersionReq, 2, nullptr, "Nop command successfully"},
            {&TCommsThread::SendNopCmd, 3, "Nop command failed", "Nop command successfully"},
            {&TCommsThread::SendPreqCmd4K, 1, "Request Parameter failed",
             "Request Parameter successfully"}};
  }
  HandshakeStep request{&TCommsThread::SendPreqCmd4K, 1, "[Bootloader] Request Parameter failed",
                        "Request Parameter successfully"};
  // Project 46 changes only the call and keeps the texts, while 1013 changes the call and the
  // failure text. Both must be set before request is copied into the returned list.
  if (project == 46) request.call = &TCommsThread::SendPreqCmd16K;
  if (project == 1013) {
    request.call = &TCommsThread::SendPreqCmd;
    request.failure = "Request Parameter failed";
  }
  return {
      {&TCommsThread::SendNopCmd, 1, "[Bootloader] Nop command failed", "Nop command successfully"},
      request,
      {&TCommsThread::SendNopCmd, 1, "[Bootloader] Nop command failed",
       "Nop command 1 successfully"}};
}

}  // namespace

// Runs only the parts the result code allows. A failed switch or handshake returns at once, so
// neither the programmer file nor GO is sent after it.
void TCommsThread::DownloadProgrammer() {
  if (FResultCode.load() == 0) {
    if (ProjectNumber == 44) {
      SendDiagVersionCmd();
      Ordinary(*this, "nop_cmd_6200_pre1 successfully");
      PauseUnlessStopped(kProject44PauseMs);
      SendSpcCmd();
      Ordinary(*this, "nop_cmd_6200_pre2 successfully");
      PauseUnlessStopped(kProject44PauseMs);
    }
    // A value of 1 skips only the switch; the handshake and the file still follow.
    if (bEnprg9x15 != 1) {
      // Both 1 (no answer) and -1 (stopped or failed) end here with the same error text.
      if (SwitchToDownloadMode() != 0) {
        SetError("[Bootloader] Switch to Download Mode failed");
        return;
      }
      Ordinary(*this, "Switch to Download Mode successfully");
    }
    for (const HandshakeStep& step : HandshakeOf(ProjectNumber)) {
      for (int i = 0; i < step.times; ++i) {
        if ((this->*step.call)() != 0 && step.failure != nullptr) {
          SetError(step.failure);
          return;
        }
        Ordinary(*this, step.success);
      }
    }
    DownloadRamFile();
  }
  // Cleared on each path that gets this far, also when the result code was already set on entry
  // and nothing was sent.
  Form()->bDeviceChanged.store(0);
  Form()->bDeviceArrived.store(0);
  // DownloadRamFile returns nothing, so its outcome is read from the result code. GO must not
  // start a programmer that was written only in part.
  if (FResultCode.load() == 0) {
    if (SendGoCmd(ProgrammerLoadAddress) != 0) {
      SetError("[Bootloader] Run DLOAD program failed");
    } else {
      Ordinary(*this, "Run DLOAD program successfully");
    }
  }
}

// Returns 0 when the switch was accepted, 1 when no valid answer came and -1 when the result code
// was set meanwhile.
int TCommsThread::SwitchToDownloadMode() {
  TFlashSrcUiForm& form = *Form();
  // Both flags are cleared before the first send, so a value found in them later was set after the
  // switch began.
  form.bDeviceChanged.store(0);
  form.bDeviceArrived.store(0);
  // The frame is built once, and the loop resends the same PacketBuffer; nothing in the loop may
  // build another frame there.
  Build(*this, {kDownloadSwitch});
  const std::int64_t start = platform::NowMs();
  const std::int64_t poll = bFastSpeedDownload ? kSwitchPollFastMs : kSwitchPollMs;
  bool accepted = false;
  for (;;) {
    SendPacket(PacketBuffer);
    FRxScratch[0] = 0xFD;
    PauseUnlessStopped(poll);
    const std::size_t got = ReadRawReply(kSwitchReplySize);
    // A short reply never counts, because all four bytes must have been stored before positions 0
    // and 3 are compared.
    accepted =
        got == kSwitchReplySize && FRxScratch[0] == kDownloadSwitch && FRxScratch[3] == kFrameFlag;
    // Acceptance is tested before the port, so a device that answers and then drops off the line
    // still counts as switched.
    if (accepted || FResultCode.load() != 0) break;
    // A device that went away without answering will not answer the next poll either.
    if (DiagPortLost()) break;
    // Tested after a full poll, so at least one request is sent, and the total can run past the
    // limit by one round.
    if (platform::NowMs() - start >= kSwitchGiveUpMs) break;
  }
  // The settling time is taken after every way out of the loop. The result code is read again
  // afterwards because it may change during the pause.
  PauseUnlessStopped(bFastSpeedDownload ? kSwitchSettleFastMs : kSwitchSettleMs);
  if (FResultCode.load() != 0) return -1;
  if (!accepted) return 1;

  if (form.IsSameDiaComPort(ComPort)) {
    // The device re-enumerated under the same number: the handle taken before the switch
    // belongs to the device that left.
    if (DiagPortLost()) {
      ClosePort(FDiagHandle, kCloseWarning);
      ReopenDiagPortAfterReset();
    }
    return 0;
  }
  Ordinary(*this, "Port has changed");
  for (int search = 0; search < kPortSearches; ++search) {
    if (FResultCode.load() != 0) return -1;
    if (!FindComPort()) continue;
    ClosePort(FDiagHandle, kCloseWarning);
    ReopenDiagPortAfterReset();
  }
  return FResultCode.load() != 0 ? -1 : 0;
}

// Cuts the file into 1017-byte blocks and writes each at the load address plus the bytes before
// it. A size of 2500 gives two full blocks and a rest of 466, written at offsets 0, 1017 and 2034.
void TCommsThread::DownloadRamFile() {
  Progress(*this, "Sending 001......");
  dload::ImageFileScope file_scope(*this);
  if (!OpenImageFile(ramFile)) {
    SetError("Could not open BIN file: " + ramFile);
    return;
  }
  const std::uint32_t full = ramFileSize / kRamBlock;
  const std::uint32_t rest = ramFileSize % kRamBlock;
  // The rest adds a block only when it is not zero: 2034 bytes make two blocks, not three.
  const std::uint32_t total = full + (rest != 0 ? 1 : 0);
  platform::SleepMs(kRamFirstWaitMs);
  Progress(*this, "downloading D001......");

  std::uint32_t address = ProgrammerLoadAddress;
  std::size_t count = 0;
  std::uint32_t blocks = 0;
  for (;;) {
    if (FResultCode.load() == 0) {
      // Here count still holds the length of the previous block. It is 0 on the first pass, so the
      // first block lands on the load address itself.
      address += static_cast<std::uint32_t>(count);
      const std::size_t want = blocks < full ? kRamBlock : rest;
      const auto read = ReadImageFile(std::span(FBlockBuffer).first(want));
      // A file shorter than the job's size would start a programmer cut short.
      if (!read || *read != want) {
        SetError("Could not read from BIN file: " + ramFile);
        break;
      }
      count = *read;
      if (count > 0) {
        // Counted before the write, so the failure text names the current block starting from 1,
        // and retries add nothing to the byte total.
        ++blocks;
        FBytesSent += static_cast<std::uint32_t>(count);
      }
    }
    // Each try repeats the same address and buffer. A result code set between tries ends the loop
    // without another write.
    for (int attempt = 1; attempt <= kRamBlockTries && FResultCode.load() == 0; ++attempt) {
      if (WriteMemory32(address, FBlockBuffer, static_cast<std::uint16_t>(count)) == 0) {
        dload::ShowSentBytes(*this);
        break;
      }
      Progress(*this, "re-downloading D002......");
      if (attempt == kRamBlockTries) {
        SetError(dload::FileNameOf(ramFile) + ", fail to write block " +
                 dload::BlockGroups(blocks) + " of " + dload::BlockGroups(total));
      }
    }
    // With 2500 bytes the 466-byte block ends the loop by its length. With 2034 bytes the last
    // block is full, and only the block count stops a further read.
    if (count != kRamBlock || blocks >= total || FResultCode.load() != 0) break;
  }
}

}  // namespace corvane
