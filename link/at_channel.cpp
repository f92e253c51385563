// The worker's AT channel: one command and its answer, the start and end lists, the port numbers
// after a restart and the closing version query.
#include <algorithm>
#include <charconv>
#include <iterator>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/comms_thread.h"
#include "core/flash_src_ui_form.h"
#include "link/at_answers.h"
#include "link/discovery_wait.h"
#include "link/port_text.h"
#include "platform/clock.h"
#include "platform/last_error.h"
#include "platform/reply_wait.h"

namespace corvane {

namespace {

constexpr std::size_t kReceiveAreaSize = 512;
constexpr std::int64_t kAnswerBoundSeconds = 8;
constexpr std::int64_t kPauseSlowMs = 800;
constexpr std::int64_t kPauseFastMs = 100;
constexpr std::int64_t kPauseRecoverMs = 2000;
constexpr std::int64_t kFindComPortSettleMs = 2000;
constexpr std::int64_t kStopCheckStepMs = 50;

bool Has(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

// The pause of an "AT%SLEEP=<ms>" entry; nullopt when the value is no decimal number.
// An entry without "=" pauses 0 ms.
std::optional<std::int64_t> SleepEntryMs(std::string_view entry) {
  const auto eq = entry.find('=');
  if (eq == std::string_view::npos) return 0;
  std::string_view value = entry.substr(eq + 1);
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!value.empty() && blank(value.front())) value.remove_prefix(1);
  while (!value.empty() && blank(value.back())) value.remove_suffix(1);
  std::int64_t ms = 0;
  const auto [ptr, ec] = std::from_chars(value.data(), value.data() + value.size(), ms);
  if (value.empty() || ec != std::errc() || ptr != value.data() + value.size() || ms < 0) {
    return std::nullopt;
  }
  return ms;
}

// What the exchange does before each read, by command.
struct ExchangeTiming {
  std::int64_t pause_ms;
  bool answer_without_reading;  // the device restarts at once and answers nothing
  // No pause: each read waits for the answer's next bytes, so the exchange ends with its result
  // line.
  bool read_as_it_comes = false;
};

// While it lives, a read of the AT port returns with the bytes that have come, waiting at most a
// short step for the first, so a stop is seen; the port's own time-outs come back at its end.
class AnswerWaitTimeouts {
 public:
  explicit AnswerWaitTimeouts(platform::SerialPort& port) : port_(port) {
    saved_ = port_.GetTimeouts(own_);
    if (!saved_) return;
    platform::CommTimeouts t = own_;
    t.ReadIntervalTimeout = platform::MAXDWORD;
    t.ReadTotalTimeoutMultiplier = platform::MAXDWORD;
    t.ReadTotalTimeoutConstant = static_cast<std::uint32_t>(kStopCheckStepMs);
    port_.SetTimeouts(t);
  }
  ~AnswerWaitTimeouts() {
    if (saved_) port_.SetTimeouts(own_);
  }
  AnswerWaitTimeouts(const AnswerWaitTimeouts&) = delete;
  AnswerWaitTimeouts& operator=(const AnswerWaitTimeouts&) = delete;

 private:
  platform::SerialPort& port_;
  platform::CommTimeouts own_{};
  bool saved_ = false;
};

}  // namespace

bool TCommsThread::PauseUnlessStopped(std::int64_t ms) {
  const std::int64_t deadline = platform::NowMs() + ms;
  for (;;) {
    if (FResultCode.load() == kResultStopped) return false;
    const std::int64_t left = platform::RemainingMs(deadline);
    if (left <= 0) return true;
    platform::SleepMs(std::min(left, kStopCheckStepMs));
  }
}

namespace {

int Exchange(TCommsThread& worker, const std::string& command, std::string& answer,
             const ExchangeTiming& timing) {
  // A late answer to an earlier command must not be taken for this one's.
  worker.FATHandle.Purge(platform::kPurgeRxClear);
  std::size_t written = 0;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(command.data());
  if (!worker.FATHandle.Write(std::span<const std::uint8_t>(bytes, command.size()), &written) ||
      written != command.size()) {
    worker.SetError("Could not send command to serial port");
  }

  // The answer gathers across reads in one bounded area, so an answer that arrives in pieces is
  // judged whole and nothing past the area is ever read.
  std::string area;
  const std::int64_t start_s = platform::NowMs() / 1000;
  const platform::ReplyDeadline bound(kAnswerBoundSeconds * 1000);
  bool first = true;
  std::optional<AnswerWaitTimeouts> as_it_comes;
  if (timing.read_as_it_comes) as_it_comes.emplace(worker.FATHandle);
  while (platform::NowMs() / 1000 - start_s < kAnswerBoundSeconds || bound.FloorHolds()) {
    if (!worker.PauseUnlessStopped(timing.pause_ms)) return 0;
    if (first && timing.answer_without_reading) return 1;
    first = false;
    if (area.size() >= kReceiveAreaSize) return 0;  // full and still no verdict
    std::uint8_t buffer[kReceiveAreaSize];
    std::size_t got = 0;
    if (!worker.FATHandle.Read(std::span<std::uint8_t>(buffer, kReceiveAreaSize - area.size()),
                               &got)) {
      worker.SetError("Could not read from serial port");
      return 0;
    }
    // A NUL byte is never part of an answer; kept, it would hide everything behind it.
    std::copy_if(buffer, buffer + got, std::back_inserter(area), [](std::uint8_t b) { return b; });
    const ATResult result = FindATResult(area);
    switch (result.verdict) {
      case ATVerdict::Ok:
        answer = ATResultValue(area, result);
        worker.SetStatusText(csMessage, "Read......", mtNormal);
        return 1;
      case ATVerdict::Error:
        return 0;
      case ATVerdict::Pending:
        break;
    }
  }
  return 0;
}

// After a command that restarts the device at once: whether the device refused it. One that
// restarts answers nothing (or "OK") and leaves, which hangs its port up; one that will not says
// "ERROR" at once. Read as it comes, within the answer's bound; a port that goes away is the
// device on its way, not a failure of the run.
bool RefusedBeforeLeaving(TCommsThread& worker) {
  const int lastError = platform::GetLastError();
  const AnswerWaitTimeouts as_it_comes(worker.FATHandle);
  const platform::ReplyDeadline bound(kAnswerBoundSeconds * 1000);
  std::string area;
  while (!bound.Passed() && worker.Running() && area.size() < kReceiveAreaSize) {
    std::uint8_t buffer[kReceiveAreaSize];
    std::size_t got = 0;
    if (!worker.FATHandle.Read(std::span<std::uint8_t>(buffer, kReceiveAreaSize - area.size()),
                               &got)) {
      break;
    }
    std::copy_if(buffer, buffer + got, std::back_inserter(area), [](std::uint8_t b) { return b; });
    const ATVerdict verdict = FindATResult(area).verdict;
    if (verdict != ATVerdict::Pending) return verdict == ATVerdict::Error;
  }
  platform::SetLastError(lastError);
  return false;
}

}  // namespace

int TCommsThread::QueryATCommand(const std::string& command, std::string& answer) {
  const bool fast = Has(command, "bootloader") || bFastSpeedDownload != 0;
  return Exchange(*this, command, answer, {fast ? kPauseFastMs : kPauseSlowMs, false});
}

int TCommsThread::QueryATCommandToResult(const std::string& command, std::string& answer) {
  return Exchange(*this, command, answer, {0, false, true});
}

int TCommsThread::QueryATCommandReboot(const std::string& command, std::string& answer) {
  std::int64_t pause = kPauseSlowMs;
  if (Has(command, "AT!RECOVER")) {
    pause = kPauseRecoverMs;
  } else if (Has(command, "bootloader") || bFastSpeedDownload != 0) {
    pause = kPauseFastMs;
  }
  const bool restarts_at_once = Has(command, "bootloader") || Has(command, "AT!Reboot");
  const int sent = Exchange(*this, command, answer, {pause, restarts_at_once});
  if (sent == 1 && restarts_at_once && RefusedBeforeLeaving(*this)) return 0;
  return sent;
}

void TCommsThread::SendStartATList() {
  static const std::string kDiskSwitch = "AT+DISK=8,\"D1\"\r\n\r\n";
  static const std::string kDiag = "AT+DIAG=1\r\n\r\n";
  for (std::size_t i = 0; i < StartATList.size(); ++i) {
    if (FResultCode.load() != 0) continue;
    const std::string& entry = StartATList[i];
    const std::string position = std::to_string(i + 1);
    if (Form() != nullptr && Form()->bModeSwitchSent.load() != 0 && entry == kDiskSwitch) continue;
    if (Has(entry, "AT%SLEEP")) {
      const auto ms = SleepEntryMs(entry);
      if (!ms) {
        SetError("Fail to send command(start) :" + position);
        return;
      }
      PauseUnlessStopped(*ms);
      continue;
    }
    std::string answer;
    if (QueryATCommand(entry, answer) == 0 && entry != kDiag) {
      SetError("Fail to send command(start) :" + position);
      return;
    }
  }
}

void TCommsThread::SendEndATList() {
  static const std::string kReset = "AT%RESET\r\n\r\n";
  static const std::string kCdrom = "AT+CDROM=1\r\n\r\n";
  static const std::string kQbrReset = "AT+QBRRESET\r\n\r\n";
  for (std::size_t i = 0; i < EndATList.size(); ++i) {
    if (FResultCode.load() != 0) continue;
    const std::string& entry = EndATList[i];
    const std::string failure =
        "Fail to send command(end) :" + std::to_string(i + 1) + "[" + entry + "]";
    if (entry == kReset) {
      SetOfflineMode();
      ResetModeDiag();
      continue;
    }
    if (Has(entry, "AT%SLEEP")) {
      const auto ms = SleepEntryMs(entry);
      if (!ms) {
        SetError(failure);
        return;
      }
      PauseUnlessStopped(*ms);
      continue;
    }
    std::string answer;
    if (QueryATCommand(entry, answer) == 0 && (entry == kCdrom || entry == kQbrReset)) {
      SetError(failure);
      return;
    }
  }
}

bool TCommsThread::FindComPort() {
  SetStatusText(csMessage, "FindComPort", mtNormal);
  {
    DiscoveryStopScope stop([this] { return FResultCode.load() == kResultStopped; });
    Form()->CheckForComPorts();
  }
  PauseUnlessStopped(kFindComPortSettleMs);

  bool any = false;
  const auto take = [&](const std::string& text, int& number) {
    if (text.empty()) return;
    if (const auto n = PortTextNumber(text)) {
      number = *n;
      any = true;
    } else {
      SetStatusText(csMessage, "Not a port: " + text, mtNormal);
    }
  };
  take(Form()->PortCBox.Text(), ComPort);
  take(Form()->SerialPortCBox.Text(), SerialComPort);
  return any;
}

void TCommsThread::ShowVersion() {
  DiscoveryStopScope stop([this] { return FResultCode.load() == kResultStopped; });
  std::string version;
  if (!Form()->SendATCommand(FATHandle, std::string(kCmdCgmr), version)) version.clear();
  Form()->Label_version = "Version:" + version;
}

std::string TCommsThread::TrimATReply(const std::string& text) {
  return corvane::TrimATReply(text);
}

}  // namespace corvane
