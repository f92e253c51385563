// Device control over the diagnostic port: platform query, offline and reset by the DIAG mode
// command, the download mode's power-off and reset, the reset that waits for both ports to come
// back, and the reset helper program.
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <initializer_list>
#include <string>
#include <thread>
#include <vector>

#include "core/comms_thread.h"
#include "core/flash_src_ui_form.h"
#include "link/discovery_wait.h"
#include "platform/helper_process.h"
#include "platform/ini_file.h"
#include "platform/last_error.h"
#include "platform/reply_wait.h"

namespace corvane {

namespace {

// ModeCommand pauses kModeRetryMs after each unconfirmed try, the last one included, so a device
// that never confirms costs at least 10 * 1000 ms = 10 s of pauses on top of its reads.
constexpr int kModeTries = 10;
constexpr std::int64_t kModeRetryMs = 1000;
constexpr int kPlatformTries = 3;
constexpr int kPowerOffReads = 5;
constexpr std::int64_t kPowerOffRetryMs = 100;

// Replaces whatever the worker's one PacketBuffer holds. The retry loops below build once and send
// the same bytes again, so nothing inside such a loop may build another frame.
void Build(TCommsThread& w, std::initializer_list<std::uint8_t> payload) {
  w.PacketBuffer.Clear();
  for (auto b : payload) TCommsThread::AddByte(w.PacketBuffer, b);
  TCommsThread::FinishFrame(w.PacketBuffer);
}

// Reads the raw reply of a mode command into the scratch area: what one read brings, and more
// while it has fewer bytes than the confirmation needs and more keeps coming. The area is zeroed
// first, so an earlier reply is never taken for this one.
std::size_t ReadModeReply(TCommsThread& w, std::size_t count) {
  // Only the first `count` bytes are zeroed, and `count` must fit the scratch area. ModeCommand's
  // hex line prints ten bytes, so its caller has to ask for ten.
  std::fill_n(w.FRxScratch.begin(), count, std::uint8_t{0});
  std::size_t got = 0;
  while (got < count) {
    const int n = w.ReadComm(std::span(w.FRxScratch).subspan(got, count - got));
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
    // ModeCommand compares indexes 0 to 2 only. Reads of 2 and then 4 bytes end here with 6, while
    // a single read of 2 goes round once more.
    if (got >= 3) break;
  }
  return got;
}

// Returns 0 once the device echoes the command, 29, the mode, 00, and -1 when the tries run out or
// the worker is stopped. The two failures look the same to the caller.
int ModeCommand(TCommsThread& w, std::uint8_t mode, std::size_t readCount, bool reportEach) {
  Build(w, {0x29, mode, 0x00});
  for (int attempt = 0; attempt < kModeTries; ++attempt) {
    // A late reply to an earlier try must not confirm this one.
    w.FDiagHandle.Purge(platform::kPurgeRxClear);
    w.SendPacket(w.PacketBuffer);
    const std::size_t got = ReadModeReply(w, readCount);
    if (got >= 3 && w.FRxScratch[0] == 0x29 && w.FRxScratch[1] == mode && w.FRxScratch[2] == 0x00) {
      return 0;
    }
    // Given for an unanswered try too; the line then shows ten zero bytes, because the area was
    // cleared before the read.
    if (reportEach) {
      std::string line = "Offline cmd rec:";
      char hex[4];
      for (std::size_t i = 0; i < 10; ++i) {
        std::snprintf(hex, sizeof hex, " %02X", w.FRxScratch[i]);
        line += hex;
      }
      w.SetStatusText(csMessage, line, mtNormal);
    }
    if (!w.PauseUnlessStopped(kModeRetryMs)) break;
  }
  return -1;
}

// A good reply frame whose payload begins with `first` and holds at least `payload_bytes` bytes.
bool GoodReply(const RxResult& received, std::span<const std::uint8_t> buffer,
               std::initializer_list<std::uint8_t> first, std::size_t payload_bytes) {
  // The frame's length must cover the payload and two bytes more: GetPlatformType asks for 9
  // payload bytes and so needs a length of 11. `payload_bytes` must be at least the size of
  // `first`, or the comparison would run past what was received.
  if (!received.Good() || received.length < payload_bytes + 2) return false;
  return std::equal(first.begin(), first.end(), buffer.begin());
}

bool ModemOnlyJob(const TCommsThread& w) {
  return w.bAMSSFile != 0 && w.bEFS == 0 && w.bRawAppsEFS == 0 && w.bPCSuite == 0;
}

bool EditionFlagSet(const TFlashSrcUiForm& form) {
  const auto& f = form.Config.EditionFlags;
  return f.bEdition1 != 0 || f.bEdition2 != 0 || f.bEdition3 != 0;
}

}  // namespace

// Gives byte 8 of the reply, or -1. The frame is built once and sent up to three times until a
// good reply beginning 7C 02 comes.
int TCommsThread::GetPlatformType() {
  // The platform byte is read only from a whole reply that holds it.
  constexpr std::size_t kPlatformByte = 8;
  Build(*this, {0x7C});
  bool answered = false;
  for (int attempt = 0; attempt < kPlatformTries && !answered; ++attempt) {
    SendPacket(PacketBuffer);
    const RxResult received = ReadDiagResponse(ResponseBuffer, 0x7C);
    answered = GoodReply(received, ResponseBuffer, {0x7C, 0x02}, kPlatformByte + 1);
    // A stopped run or a lost port would fail the next try as well, so the remaining tries are
    // dropped.
    if (received.end == RxEnd::kStopped || received.end == RxEnd::kPortLost) break;
  }
  // A run that already carries a result code gets -1 even when the device answered.
  if (FResultCode.load() != 0 || !answered) return -1;
  return ResponseBuffer[kPlatformByte];
}

// SendEndATList calls this right before ResetModeDiag in place of sending its "AT%RESET" entry,
// and uses neither result.
int TCommsThread::SetOfflineMode() {
  return ModeCommand(*this, 0x01, 10, true);
}

int TCommsThread::ResetModeDiag() {
  return ModeCommand(*this, 0x02, 6, false);
}

// The command is sent once; only the reading is repeated, five times at most. Returns 0 for a
// reply beginning with 12, and 1 otherwise, a stop included.
int TCommsThread::SendPowerOffCmd() {
  Build(*this, {0x11});
  SendFramedPacket(PacketBuffer);
  SetStatusText(csMessage, "Send poweroff command", mtNormal);
  for (int attempt = 0; attempt < kPowerOffReads; ++attempt) {
    if (GoodReply(ReadAckTimed(ResponseBuffer), ResponseBuffer, {0x12}, 1)) return 0;
    if (!PauseUnlessStopped(kPowerOffRetryMs)) break;
  }
  return 1;
}

int TCommsThread::SendResetCmd() {
  // Cleared before the command goes out: cleared afterwards, they could wipe a notice that the
  // reset itself had just caused.
  Form()->bDeviceChanged.store(0);
  Form()->bDeviceArrived.store(0);
  Build(*this, {0x0B});
  SendFramedPacket(PacketBuffer);
  SetStatusText(csMessage, "Send reset command", mtNormal);
  return GoodReply(ReadAck(ResponseBuffer), ResponseBuffer, {0x0C}, 1) ? 0 : 1;
}

// Returns 1 when both ports are open again, and 0 after a stop or when they stay closed. It waits
// for the device to leave, then to arrive, finds the ports anew if they moved, and reopens them.
int TCommsThread::ResetDeviceAndWait() {
  TFlashSrcUiForm& form = *Form();
  const auto stopped = [this] {
    SetStatusText(csClosed, "COMM Closed", mtFail);
    return 0;
  };
  form.bDeviceChanged.store(0);
  form.bDeviceArrived.store(0);
  Build(*this, {0x0B});
  SendFramedPacket(PacketBuffer);
  SetStatusText(csMessage, "Reset or power off command......", mtNormal);
  // The last loop reopens only a port whose IsOpen is false, so a handle left open here would pass
  // for a port that has come back.
  ClosePort(FDiagHandle, 39);
  ClosePort(FATHandle, 40);

  // Running out of rounds is no failure: after ten seconds without a change notice the wait for
  // the arrival begins all the same.
  for (int round = 0; round < 10; ++round) {
    if (!PauseUnlessStopped(1000)) return stopped();
    if (form.bDeviceChanged.load() != 0) {
      SetStatusText(csMessage, "Receive device change after reset", mtNormal);
      break;
    }
  }
  for (int round = 0; round < 60; ++round) {
    // Tested before the pause, so an arrival noted during the first wait costs no further second.
    // Sixty rounds without one also just go on.
    if (form.bDeviceArrived.load() != 0) {
      SetStatusText(csMessage, "Receive device Arrival after reset", mtNormal);
      break;
    }
    if (!PauseUnlessStopped(1000)) return stopped();
  }

  const std::string at_text = form.SerialPortCBox.Text();
  bool same = false;
  {
    DiscoveryStopScope stop([this] { return FResultCode.load() == kResultStopped; });
    same = form.IsSameDiaComPort(ComPort);
  }
  if (!same || at_text.empty()) {
    SetStatusText(csMessage, "Port has changed", mtNormal);
    // For this one kind of job the search below is content with the AT port; otherwise it goes on
    // until both boxes hold a port or ten rounds are over.
    const bool at_only = ProjectNumber == 3 && ModemOnlyJob(*this) && EditionFlagSet(form);
    for (int round = 0; round < 10; ++round) {
      if (FResultCode.load() == kResultStopped) return stopped();
      // No pause is needed here, since FindComPort settles for 2000 ms itself. It returns true
      // when either box gave a number, hence the separate look at both boxes.
      if (!FindComPort()) continue;
      const bool diag = !form.PortCBox.Text().empty();
      const bool at = !form.SerialPortCBox.Text().empty();
      if (at_only ? at : (diag && at)) break;
    }
  } else {
    SetStatusText(csMessage, "Port has not changed", mtNormal);
  }

  const std::string d = form.PortCBox.Text();
  const std::string a = form.SerialPortCBox.Text();
  SetStatusText(csMessage, d.empty() ? "Diagnostic commport0......empty" : d + " Diagnostic ready",
                mtNormal);
  SetStatusText(csMessage, a.empty() ? "Modem commport0......empty" : a + " Modem ready", mtNormal);

  for (int round = 1; round <= 5; ++round) {
    // The pause comes before the first attempt too, so five failed rounds last at least 15 s.
    if (!PauseUnlessStopped(3000)) return stopped();
    if (!FDiagHandle.IsOpen()) ReopenDiagPortAfterReset();
    if (!FATHandle.IsOpen()) OpenSerialPortSilent();
    if (FDiagHandle.IsOpen() && FATHandle.IsOpen()) {
      SetStatusText(csMessage, "Reset or poweroff successfully!", mtNormal);
      return 1;
    }
    SetStatusText(csProgress, "Reset or poweroff......wait", mtProgress);
  }
  SetError("Fail to initial port after rest");
  return 0;
}

// The helper answers through the key ExecuteResetModem of Config.ini in the same folder. "100"
// means success; other answers lead to one of the errors below.
bool TCommsThread::ExecuteResetModemHelper() {
  if (TempFiles.empty()) {
    SetError("Could not get temp dir path");
    return false;
  }
  std::string folder = TempFiles;
  if (folder.back() != '/') folder += '/';
  const std::string ini_path = folder + "Config.ini";
  const std::string helper = folder + "ResetModem.exe";

  // A helper still running when its round ends is kept here while the next one starts; EndAndReap
  // deals with those left on each way out of the loop.
  std::vector<pid_t> children;
  std::string answer = "0";
  bool stopped = !PauseUnlessStopped(3000);
  for (int round = 0; round < 3 && !stopped; ++round) {
    const pid_t pid = platform::StartHidden(helper);
    if (pid > 0) children.push_back(pid);
    // The pause is the helper's time to answer: under a scaled clock it also keeps the reply
    // floor's wall time, so that a busy machine cannot take it from the helper.
    const platform::ReplyDeadline answerDue(7000);
    stopped = !PauseUnlessStopped(7000);
    for (;;) {
      platform::ReapEnded(children);
      answer = platform::IniFile(ini_path).ReadString("Project", "ExecuteResetModem", "0");
      // Only "100" ends a round early. An answer such as "-1" is read again every 100 ms until the
      // time is up, and then the next helper starts.
      if (stopped || answer == "100" || answerDue.Passed()) break;
      stopped = !PauseUnlessStopped(100);
    }
    if (answer == "100") break;
  }
  platform::EndAndReap(children);
  // Looked at before the answer, so a stopped run returns false even if the helper has just
  // reported "100".
  if (stopped) {
    SetStatusText(csClosed, "COMM Closed", mtFail);
    return false;
  }
  if (answer == "100") return true;
  if (answer == "-1") {
    SetError("Could not find modem port.");
  } else if (answer == "0") {
    SetError("Could not Execute reset Modem.");
  } else if (answer == "-2") {
    SetError("Fail to execute reset modem.");
  } else {
    SetError("Unknown error[ExecuteResetModem].");
  }
  return false;
}

}  // namespace corvane
