// The diagnostic and AT ports: opening, line settings, synchronous I/O of the diagnostic port and
// the one close pattern every step uses.
#include <array>
#include <string>

#include "core/comms_thread.h"
#include "platform/clock.h"
#include "platform/last_error.h"

namespace corvane {

namespace {

using platform::CommTimeouts;
using platform::MAXDWORD;

// Diagnostic port time-outs by project: the listed projects wait for the full count.
struct ProjectTimeoutRow {
  // DiagTimeoutsForProject compares the project number with each of these; one match selects the
  // whole set of time-outs.
  std::array<int, 4> projects;
  CommTimeouts timeouts;
};

constexpr ProjectTimeoutRow kLongTimeoutRow = {{6, 19, 20, 42}, {1000, 1000, 2000, 1000, 3000}};
// By the Windows COMMTIMEOUTS rules, MAXDWORD in the first two read values with a constant of 1000
// lets a read return as soon as some bytes are there, and end after 1000 ms when none come.
constexpr CommTimeouts kDefaultDiagTimeouts = {MAXDWORD, MAXDWORD, 1000, 1, 1000};
// The AT port: a read returns at once with what has arrived.
constexpr CommTimeouts kATTimeouts = {MAXDWORD, 0, 0, 100, 1000};

constexpr std::uint32_t kDiagQueueSize = 4096;
constexpr int kWriteAttempts = 6;
constexpr std::int64_t kWriteRetryPauseMs = 1000;
constexpr std::int64_t kReadFailurePauseMs = 500;
constexpr int kCloseAttempts = 10;
constexpr std::int64_t kCloseRetryPauseMs = 100;

// Starts from the port's current settings, so that a field not assigned here keeps the value the
// driver reported. Hardware and software flow control are all off and both DTR and RTS stay down,
// so the line state cannot hold back binary data.
platform::LineSettings DiagLineSettings(platform::LineSettings settings) {
  settings.BaudRate = 115200;
  settings.ByteSize = 8;
  settings.parity = platform::Parity::None;
  settings.ParityCheck = false;
  settings.stopBits = platform::StopBits::One;
  settings.Binary = true;
  settings.OutxCtsFlow = false;
  settings.OutxDsrFlow = false;
  settings.dtrControl = platform::DtrControl::Disable;
  settings.DsrSensitivity = false;
  settings.TxContinueOnXoff = false;
  settings.OutX = false;
  settings.InX = false;
  settings.ErrorChar = false;
  settings.Null = false;
  settings.rtsControl = platform::RtsControl::Disable;
  settings.AbortOnError = false;
  return settings;
}

// Differs from the diagnostic settings in raising DTR and in leaving the flow control fields as
// the port had them.
platform::LineSettings ATLineSettings(platform::LineSettings settings) {
  settings.BaudRate = 115200;
  settings.ByteSize = 8;
  settings.parity = platform::Parity::None;
  settings.ParityCheck = false;
  settings.stopBits = platform::StopBits::One;
  settings.Binary = true;
  settings.dtrControl = platform::DtrControl::Enable;
  return settings;
}

}  // namespace

// Windows finds ports from COM10 up only through the device namespace: 9 gives "COM9", while 10
// gives the name with "\\.\" in front.
std::string TCommsThread::ComPortName(int number) {
  const std::string name = "COM" + std::to_string(number);
  return number >= 10 ? "\\\\.\\" + name : name;
}

CommTimeouts TCommsThread::DiagTimeoutsForProject(int project) {
  for (const int listed : kLongTimeoutRow.projects)
    if (listed == project) return kLongTimeoutRow.timeouts;
  return kDefaultDiagTimeouts;
}

// A closed port gives 0, the same as an open one without errors, so the result does not tell
// whether the port is open.
std::uint32_t TCommsThread::ClearDiagPortErrors() {
  std::uint32_t errors = 0;
  if (FDiagHandle.IsOpen()) FDiagHandle.ClearErrors(&errors);
  return errors;
}

void TCommsThread::OpenDiagPort() {
  const std::string name = ComPortName(ComPort);
  if (!FDiagHandle.Open(name)) {
    SetError(name + "Could not open Diagnostic port");
    return;
  }
  SetStatusText(csMessage, name + " Diagnostic Ready......", mtNormal);
  SetupCommPort();
}

// A failed open gives 0 without SetError, unlike OpenDiagPort, so the caller decides whether that
// is an error. The result 1 stands for the open alone; trouble in SetupCommPort is reported
// through SetError there.
int TCommsThread::ReopenDiagPortAfterReset() {
  if (!FDiagHandle.Open(ComPortName(ComPort))) return 0;
  SetupCommPort();
  SetStatusText(csMessage, "Initial port successful after reset.", mtNormal);
  return 1;
}

// Needs an open port and configures it in order: queues, line settings, time-outs, then purge. A
// step that fails is reported and the following ones still run. The settings and time-outs used
// are kept in FDiagLineSettings and FDiagTimeouts.
void TCommsThread::SetupCommPort() {
  if (!FDiagHandle.IsOpen()) {
    SetError("Could not open COMM port");
    return;
  }
  SetStatusText(csPortSetup, "Opened......", mtProgress);

  // Fast download sizes both queues to one block of m_nBlockSize bytes instead of the fixed 4096.
  // A refusal is only a warning, since the port can work with the queues it has.
  if (bFastSpeedDownload) {
    const auto size = static_cast<std::uint32_t>(m_nBlockSize);
    if (!FDiagHandle.SetQueueSizes(size, size))
      SetStatusText(csPortSetup, "warning:SetupComm.", mtProgress);
  } else if (!FDiagHandle.SetQueueSizes(kDiagQueueSize, kDiagQueueSize)) {
    SetStatusText(csPortSetup, "warning:SetupComm!", mtProgress);
  }

  platform::LineSettings current;
  bool settings_ok = FDiagHandle.GetLineSettings(current);
  if (settings_ok) {
    FDiagLineSettings = DiagLineSettings(current);
    settings_ok = FDiagHandle.SetLineSettings(FDiagLineSettings);
  }
  if (!settings_ok) SetError("Could not setup COMM port");

  FDiagTimeouts = DiagTimeoutsForProject(ProjectNumber);
  if (!FDiagHandle.SetTimeouts(FDiagTimeouts)) SetError("Could not set COMM timeouts");

  // Purging comes last, so bytes that were received or queued under the earlier settings are
  // dropped before the first exchange.
  FDiagHandle.Purge(platform::kPurgeTxAbort | platform::kPurgeTxClear);
  FDiagHandle.Purge(platform::kPurgeRxAbort | platform::kPurgeRxClear);
}

// Returns the byte count of the first write that succeeds, or 0 when the attempts end. A short
// count is returned as it is and the rest is not sent again, so the caller must compare it with
// data.size(). With six failures the pauses alone take 6 seconds.
int TCommsThread::WriteComm(std::span<const std::uint8_t> data) {
  for (int attempt = 0; attempt < kWriteAttempts; ++attempt) {
    std::size_t written = 0;
    if (FDiagHandle.Write(data, &written)) return static_cast<int>(written);
    SetStatusText(csMessage,
                  "Write to commport have a warning: " + std::to_string(platform::GetLastError()),
                  mtNormal);
    platform::SleepMs(kWriteRetryPauseMs);
    // Fast download gives up after one failed attempt, but only after the pause above, so the
    // failure still costs a second.
    if (bFastSpeedDownload) return 0;
    // A stop ends the retries: nobody waits for this write any more.
    if (FResultCode.load() == kResultStopped) return 0;
  }
  return 0;
}

// Returns 0 both for a failed read and for a successful one that delivered nothing. Only the
// failure adds a status line and the 500 ms pause, which keeps a caller that polls in a loop from
// spinning on a broken port.
int TCommsThread::ReadComm(std::span<std::uint8_t> data) {
  std::size_t read = 0;
  if (FDiagHandle.Read(data, &read)) return static_cast<int>(read);
  SetStatusText(csMessage,
                "read from commmport have a warning: " + std::to_string(platform::GetLastError()),
                mtNormal);
  platform::SleepMs(kReadFailurePauseMs);
  return 0;
}

namespace {

// Opens and configures the AT port; `report` gives the status line and the failures.
int OpenATPort(TCommsThread& worker, bool report) {
  auto& port = worker.FATHandle;
  if (!port.Open(TCommsThread::ComPortName(worker.SerialComPort))) {
    if (report) worker.SetError("Fail to connect serial port");
    return 0;
  }
  // Purging first discards replies left from earlier use, so they cannot be taken for the answer
  // to the next command.
  port.Purge(platform::kPurgeAll);
  port.SetTimeouts(kATTimeouts);
  platform::LineSettings current;
  port.GetLineSettings(current);
  if (!port.SetLineSettings(ATLineSettings(current))) {
    // The port stays open: the caller's close pattern gives it up.
    if (report) worker.SetError("Fail to config serial port");
    return 0;
  }
  if (report) worker.SetStatusText(csMessage, "Ready 1......", mtNormal);
  return 1;
}

}  // namespace

int TCommsThread::OpenSerialPort() {
  return OpenATPort(*this, true);
}

int TCommsThread::OpenSerialPortSilent() {
  return OpenATPort(*this, false);
}

// A port that is already closed skips the loop and gives true. Otherwise up to ten closes are
// tried, each failure giving one warning with the caller's number and a 100 ms pause, so a port
// that refuses holds the caller for about a second.
bool TCommsThread::ClosePort(platform::SerialPort& port, int warningNumber) {
  for (int attempt = 0; attempt < kCloseAttempts && port.IsOpen(); ++attempt) {
    if (port.Close()) return true;
    SetStatusText(csMessage, "Warning-" + std::to_string(warningNumber), mtNormal);
    platform::SleepMs(kCloseRetryPauseMs);
  }
  // Asks the port itself, because it may have ended up closed although its last Close reported
  // failure.
  return !port.IsOpen();
}

}  // namespace corvane
