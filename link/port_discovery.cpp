// Port discovery: which serial ports of the device are its diagnostic, terminal and AT ports.
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "core/flash_src_ui_form.h"
#include "link/discovery_wait.h"
#include "link/port_text.h"
#include "platform/device_tree.h"
#include "platform/file_kind.h"
#include "platform/node_holders.h"
#include "platform/proc_files.h"

namespace corvane {

namespace {

// The properties were read into 256-byte buffers; a device whose texts do not fit is passed over.
constexpr std::size_t kPropertyBufferSize = 256;

bool FitsPropertyBuffers(const platform::SerialPortInfo& port) {
  std::size_t ids = 1;  // the list ends with an empty string
  for (const auto& id : port.hardwareIds) ids += id.size() + 1;
  return port.friendlyName.size() + 1 <= kPropertyBufferSize &&
         port.description.size() + 1 <= kPropertyBufferSize && ids <= kPropertyBufferSize &&
         !port.hardwareIds.empty();
}

// The mode switch takes a while to make the device come back in its modem composition.
constexpr std::int64_t kModeSwitchSettleMs = 5000;
constexpr std::int64_t kSameDiagRetryMs = 500;
constexpr int kSameDiagPasses = 4;

// The programs that hold a device node, as "ModemManager PID 812, ...": those that hold its lock,
// which any user may see, or else those seen holding it open. This program is none of them.
std::string HoldersOf(const std::string& node) {
  std::vector<pid_t> pids = platform::NodeLockHolders(node);
  if (pids.empty()) {
    for (const platform::NodeHolder& h : platform::NodeHolders(node)) pids.push_back(h.pid);
  }
  std::string text;
  std::vector<pid_t> named;
  for (const pid_t pid : pids) {
    if (pid == ::getpid() || std::ranges::find(named, pid) != named.end()) continue;
    named.push_back(pid);
    if (!text.empty()) text += ", ";
    text +=
        platform::ProcessExeName("/proc/" + std::to_string(pid)) + " PID " + std::to_string(pid);
  }
  return text;
}

}  // namespace

bool TFlashSrcUiForm::EnumComPorts(std::vector<std::string>& diagList,
                                   std::vector<std::string>& terminalList) {
  const auto ports = platform::DeviceTree().SerialPorts();
  if (!ports) {
    // Every pass meets it again: told once, and again only after the ports could be read.
    if (!classDevsFailureTold_.exchange(true)) {
      ShowMessageBox({"SetupDiGetClassDevs failed", "", MessageButtons::Ok, MessageIcon::None});
    }
    return false;
  }
  classDevsFailureTold_ = false;
  bool found = false;
  for (const auto& port : *ports) {
    if (DiscoveryStopRequested()) break;
    if (!FitsPropertyBuffers(port)) continue;
    const std::string& friendly = port.friendlyName;

    if (bModeSwitchSent.load() == 0 && IsModemCompositionId(port.hardwareIds.front())) {
      if (const auto text = PortInParentheses(friendly)) {
        if (SendDiskSwitch(*text)) bModeSwitchSent.store(1);
        DiscoveryWait(kModeSwitchSettleMs);
      }
    }
    if (IsTerminalName(friendly)) {
      if (const auto text = PortInParentheses(friendly)) terminalList.push_back(*text);
    }
    if (IsDiagnosticName(friendly, Config.bEnprg9x15 == 1)) {
      if (const auto text = DiagnosticPortOf(friendly)) {
        diagList.push_back(*text);
        found = true;
      }
    }
  }
  return found;
}

void TFlashSrcUiForm::EnumATPorts(std::vector<std::string>& atList,
                                  const std::vector<std::string>& diagList,
                                  const std::vector<std::string>& terminalList) {
  atList.clear();
  const auto listed = [](const std::vector<std::string>& list, const std::string& text) {
    for (const auto& entry : list) {
      if (SamePortText(entry, text)) return true;
    }
    return false;
  };
  for (const auto& [name, text] : platform::DeviceTree().SerialDeviceMap()) {
    if (DiscoveryStopRequested()) break;
    if (text == "COM1" || text == "COM2" || text.find("COM") == std::string::npos) continue;
    if (listed(diagList, text) || listed(terminalList, text)) continue;
    if (!text.empty() && ProbeATPort(text)) atList.push_back(text);
  }
}

bool TFlashSrcUiForm::CheckForComPorts() {
  {
    std::lock_guard lock(portAccessMutex_);
    deniedInPass_.clear();
    inUseInPass_.clear();
  }
  PortCBox.Clear();
  AppPortCBox.Clear();
  SerialPortCBox.Clear();
  ShowStatus("CheckForComPorts start", kLevelInfo);

  std::vector<std::string> diag, terminal, at;
  bool found = EnumComPorts(diag, terminal);
  if (!found) {
    PortCBox.Clear();
    terminal.clear();  // the second pass would list the first one's terminal ports again
    found = EnumComPorts(diag, terminal);
  }
  PortCBox.AddAll(diag);
  PortCBox.Select(0);
  ShowStatus("CheckForComPorts end", kLevelInfo);
  ShowStatus("Enum AT port start", kLevelInfo);

  EnumATPorts(at, diag, terminal);
  ShowStatus("Enum AT port end", kLevelInfo);

  SerialPortCBox.AddAll(at);
  SerialPortCBox.Select(0);
  AppPortCBox.AddAll(terminal);
  AppPortCBox.Select(0);
  SettlePortAccessDenials(diag);
  return found;
}

void TFlashSrcUiForm::NotePortAccessDenied(const std::string& portText) {
  std::lock_guard lock(portAccessMutex_);
  deniedInPass_.push_back(portText);
}

void TFlashSrcUiForm::NotePortInUse(const std::string& portText) {
  std::lock_guard lock(portAccessMutex_);
  inUseInPass_.push_back(portText);
}

void TFlashSrcUiForm::SettlePortAccessDenials(const std::vector<std::string>& diagList) {
  std::vector<std::string> denied;
  std::vector<std::string> inUse;
  {
    std::lock_guard lock(portAccessMutex_);
    denied.swap(deniedInPass_);
    inUse.swap(inUseInPass_);
  }
  // Every port of the device that the user may not open, not only those a probe tried: the
  // diagnostic and terminal ports are listed by name and would be refused at the run. Which ports
  // another program holds only an open shows: those the probe or the switch met.
  std::vector<PortAccessDenial> settled;
  const auto ports =
      platform::DeviceTree().SerialPorts().value_or(std::vector<platform::SerialPortInfo>{});
  const auto listed = [](const std::vector<std::string>& texts, const platform::SerialPortInfo& p) {
    return std::ranges::any_of(
        texts, [&](const std::string& text) { return SamePortText(text, p.PortName()); });
  };
  std::vector<std::string> deviceBuses;
  for (const auto& p : ports) {
    if (!p.busid.empty() && listed(diagList, p)) deviceBuses.push_back(p.busid);
  }
  for (const auto& p : ports) {
    if (p.busid.empty()) continue;
    const bool ofTheDevice =
        std::ranges::find(deviceBuses, p.busid) != deviceBuses.end() ||
        (!p.hardwareIds.empty() && IsModemCompositionId(p.hardwareIds.front()));
    if (!ofTheDevice) continue;
    if (listed(denied, p) || !platform::UserMayOpen(p.devicePath)) {
      settled.push_back({p.PortName(), p.devicePath});
    } else if (listed(inUse, p)) {
      settled.push_back({p.PortName(), p.devicePath, HoldersOf(p.devicePath)});
    }
  }
  std::lock_guard lock(portAccessMutex_);
  portAccessDenials_ = std::move(settled);
}

std::vector<PortAccessDenial> TFlashSrcUiForm::PortAccessDenials() const {
  std::lock_guard lock(portAccessMutex_);
  return portAccessDenials_;
}

bool TFlashSrcUiForm::IsDiagPortPresent() {
  PortCBox.Clear();
  AppPortCBox.Clear();
  std::vector<std::string> diag, terminal;
  return EnumComPorts(diag, terminal);
}

bool TFlashSrcUiForm::IsSameDiaComPort(int comPort) {
  std::vector<std::string> diag;
  for (int pass = 0; pass < kSameDiagPasses; ++pass) {
    if (pass > 0 && !DiscoveryWait(kSameDiagRetryMs)) break;
    diag.clear();
    std::vector<std::string> terminal;
    if (EnumComPorts(diag, terminal)) break;
  }
  if (diag.empty()) {
    ShowStatus("Port list <= 0", kLevelInfo);
    return false;
  }
  const std::string& first = diag.front();
  if (first.empty()) {
    ShowStatus("DiaComPort empty", kLevelInfo);
    return false;
  }
  const std::string number = first.size() > 3 ? first.substr(3) : std::string();
  const auto n = PortTextNumber(first);
  if (!n) {
    // Not a port text we could have made; treat it as another port, and say so.
    ShowStatus("DiaComPort not a number: " + first, kLevelInfo);
    return false;
  }
  if (*n == comPort) {
    ShowStatus("Same DiaComPort COM" + number, kLevelInfo);
    return true;
  }
  ShowStatus("Different DiaComPort COM" + number, kLevelInfo);
  return false;
}

}  // namespace corvane
