// The window's own AT talk outside the worker: the probe of a candidate AT port, the mode switch,
// and the one-exchange helper both of them and the worker's version query use.
#include <cerrno>
#include <cstdint>
#include <span>
#include <string>

#include "core/flash_src_ui_form.h"
#include "link/at_answers.h"
#include "link/discovery_wait.h"
#include "link/port_text.h"
#include "platform/clock.h"
#include "platform/last_error.h"
#include "platform/reply_wait.h"

namespace corvane {

namespace {

constexpr int kProbeCloseAttempts = 10;
constexpr std::int64_t kCloseRetryMs = 100;

// Warning numbers of the probe port's close, by the point at which it is closed.
constexpr int kWarnCloseLeftOpen = 27;
constexpr int kWarnLineSettings = 29;
constexpr int kWarnWrite = 30;
constexpr int kWarnVersion = 31;
constexpr int kWarnDone = 34;
constexpr int kWarnNoAnswer = 35;

// How an answer is waited for: buffer size, pause before each read, and the bound.
struct AnswerLimits {
  std::size_t capacity;
  std::int64_t pause_ms;
  int max_reads;          // 0: bounded by time only
  std::int64_t bound_ms;  // 0: bounded by reads only
};
constexpr AnswerLimits kProbeLimits{256, 100, 10, 0};
constexpr AnswerLimits kSwitchLimits{128, 800, 0, 8000};

constexpr std::size_t kExchangeBufferSize = 1024;
constexpr std::size_t kExchangeReadSize = 128;
constexpr int kExchangeReads = 10;
constexpr std::int64_t kExchangePauseMs = 100;

bool WriteAll(platform::SerialPort& port, std::string_view text) {
  std::size_t written = 0;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  return port.Write(std::span<const std::uint8_t>(bytes, text.size()), &written) &&
         written == text.size();
}

// Appends what the port has now, up to the room left; false when the read failed.
bool ReadMore(platform::SerialPort& port, std::string& answer, std::size_t capacity,
              std::size_t chunk) {
  // One byte of the buffer stays for the end of the text, as a zero-terminated buffer keeps it.
  const std::size_t room = capacity - 1 - std::min(answer.size(), capacity - 1);
  if (room == 0) return true;
  std::uint8_t buffer[kExchangeBufferSize];
  std::size_t got = 0;
  if (!port.Read(std::span<std::uint8_t>(buffer, std::min({room, chunk, sizeof buffer})), &got)) {
    return false;
  }
  answer.append(reinterpret_cast<const char*>(buffer), got);
  return true;
}

// The answer's text ends at its first zero byte.
std::string_view AnswerText(const std::string& answer) {
  return std::string_view(
      answer.data(), answer.find('\0') == std::string::npos ? answer.size() : answer.find('\0'));
}

// Collects an answer until it holds "OK" or "ERROR", the port fails, the limits run out or the
// caller's stop comes. What arrives in several pieces is kept together.
std::string ReadAnswer(platform::SerialPort& port, const AnswerLimits& limits) {
  std::string answer;
  if (!ReadMore(port, answer, limits.capacity, limits.capacity)) return answer;
  const platform::ReplyDeadline bound(limits.bound_ms);
  // A count of reads bounds the wait in program time; the reply floor gives it its wall time too.
  const platform::ReplyDeadline counted(limits.max_reads * limits.pause_ms);
  for (int reads = 0; JudgeATAnswer(AnswerText(answer)) == ATVerdict::Pending; ++reads) {
    if (limits.max_reads > 0 && reads >= limits.max_reads && !counted.FloorHolds()) break;
    if (limits.bound_ms > 0 && bound.Passed()) break;
    if (answer.size() + 1 >= limits.capacity) break;
    if (!DiscoveryWait(limits.pause_ms)) break;
    if (!ReadMore(port, answer, limits.capacity, kExchangeReadSize)) break;
  }
  return std::string(AnswerText(answer));
}

}  // namespace

namespace {

// Closes the probe port with bounded attempts; each failed one is reported with its number.
void CloseProbePort(TFlashSrcUiForm& form, int warning) {
  for (int attempt = 0; attempt < kProbeCloseAttempts && form.hProbePort.IsOpen(); ++attempt) {
    if (form.hProbePort.Close()) return;
    form.ShowStatus("Warning-" + std::to_string(warning), kLevelInfo);
    platform::SleepMs(kCloseRetryMs);
  }
}

bool OpenProbePort(TFlashSrcUiForm& form, const std::string& portText) {
  const auto number = PortTextNumber(portText);
  if (!number) return false;
  CloseProbePort(form, kWarnCloseLeftOpen);
  if (!form.hProbePort.Open(PortOpenName(*number))) {
    // Refused for a reason the user can mend: the box of the readiness poll and of Start says so.
    const int error = platform::GetLastError();
    if (error == EACCES) form.NotePortAccessDenied(portText);
    if (error == EBUSY) form.NotePortInUse(portText);
    return false;
  }

  form.hProbePort.Purge(platform::kPurgeTxAbort | platform::kPurgeRxAbort |
                        platform::kPurgeTxClear | platform::kPurgeRxClear);
  // A read returns at once with what has arrived.
  form.hProbePort.SetTimeouts({platform::MAXDWORD, 0, 0, 100, 1000});
  platform::LineSettings line;
  form.hProbePort.GetLineSettings(line);
  line.BaudRate = 115200;
  line.ByteSize = 8;
  line.parity = platform::Parity::None;
  line.stopBits = platform::StopBits::One;
  line.Binary = true;
  line.ParityCheck = false;
  line.dtrControl = platform::DtrControl::Enable;
  if (!form.hProbePort.SetLineSettings(line)) {
    CloseProbePort(form, kWarnLineSettings);
    return false;
  }
  return true;
}

bool VersionWanted(const tagProjectConfig& c) {
  switch (c.ProjectNumber) {
    case 2:
    case 3:
    case 6:
    case 25:
    case 26:
    case 28:
    case 42:
      return true;
    default:
      return c.bCheckProjectCode != 0 || c.bCheckMainboardType != 0;
  }
}

bool FlashInfoWanted(const tagProjectConfig& c) {
  return c.bCheckDataCardMemory != 0 || c.bCheckRouterMemory != 0 || c.ProjectNumber == 25 ||
         c.ProjectNumber == 28;
}

}  // namespace

bool TFlashSrcUiForm::ProbeATPort(const std::string& portText) {
  if (!OpenProbePort(*this, portText)) return false;
  if (!WriteAll(hProbePort, kCmdAti)) {
    CloseProbePort(*this, kWarnWrite);
    return false;
  }
  DiscoveryWait(100);
  const std::string answer = ReadAnswer(hProbePort, kProbeLimits);
  if (answer.find("OK") == std::string::npos) {
    CloseProbePort(*this, kWarnNoAnswer);
    return false;
  }
  strDeviceRevision = RevisionFromAti(answer);

  if (VersionWanted(Config)) {
    const std::string command(Config.ProjectNumber == 28 ? kCmdAtiVersion : kCmdCgmr);
    std::string version;
    if (!SendATCommand(hProbePort, command, version)) {
      CloseProbePort(*this, kWarnVersion);
      strDeviceVersion = "";
      return false;
    }
    strDeviceVersion = version;
  }

  if (FlashInfoWanted(Config)) {
    strFlashInfo = "";
    std::string flashType;
    if (SendATCommand(hProbePort, std::string(kCmdFlashInfo), flashType)) {
      strDeviceFlashType = flashType;
    } else if (Config.bCheckDataCardMemory != 0 || Config.bCheckRouterMemory != 0) {
      strFlashInfo = "ERROR";
    } else {
      strDeviceFlashType = "ERROR";
    }
  }

  if (NameAsksModel(Config.Name)) {
    std::string pmu = strDeviceModel;  // a failed exchange decides on the earlier text
    SendATCommand(hProbePort, std::string(kCmdPmu), pmu);
    strDeviceModel = ModelFromPmu(Config.Name, pmu);
  }

  CloseProbePort(*this, kWarnDone);
  return true;
}

bool TFlashSrcUiForm::SendDiskSwitch(const std::string& portText) {
  if (!OpenProbePort(*this, portText)) return false;
  if (!WriteAll(hProbePort, kCmdDiskSwitch)) {
    CloseProbePort(*this, kWarnWrite);
    return false;
  }
  DiscoveryWait(500);
  const std::string answer = ReadAnswer(hProbePort, kSwitchLimits);
  const std::string echo(kCmdDiskSwitch.substr(0, 14));
  const bool answered =
      answer.find(echo) != std::string::npos || answer.find("OK") != std::string::npos;
  CloseProbePort(*this, answered ? kWarnDone : kWarnNoAnswer);
  return true;
}

bool TFlashSrcUiForm::SendATCommand(platform::SerialPort& port, const std::string& command,
                                    std::string& result) {
  // A late answer to an earlier command must not be taken for this one's.
  port.Purge(platform::kPurgeRxClear);
  WriteAll(port, command);  // a failed write shows as a missing answer
  std::string answer;
  const platform::ReplyDeadline counted(kExchangeReads * kExchangePauseMs);
  for (int read = 0; read < kExchangeReads || counted.FloorHolds(); ++read) {
    if (!DiscoveryWait(kExchangePauseMs)) return false;
    if (!ReadMore(port, answer, kExchangeBufferSize, kExchangeReadSize)) return false;
    const std::string_view text = AnswerText(answer);
    switch (JudgeATAnswer(text)) {
      case ATVerdict::Ok: {
        const auto parsed = ParseProbeAnswer(command, text, Config.FlashID);
        if (!parsed) return false;
        if (parsed->flashInfo) strFlashInfo = *parsed->flashInfo;
        result = parsed->value;
        return true;
      }
      case ATVerdict::Error:
        return false;
      case ATVerdict::Pending:
        break;
    }
  }
  return false;
}

}  // namespace corvane
