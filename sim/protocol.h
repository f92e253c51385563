// How a protocol joins the device. Every protocol is one module (one file): it owns its state, and
// in Register it adds its AT commands, DIAG commands, USB conversation and control commands to the
// device's tables. All module code runs on the device's own thread, one call at a time, so module
// state needs no lock; tests reach it through Device::Call (device.h).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "sim/fault.h"
#include "sim/types.h"

namespace sim {

// One AT command line as the device received it, without its line end.
struct AtCommand {
  std::string text;  // as sent: "AT+CFUN=5"
  std::string name;  // upper case, up to the first '=', '?', '"' or blank: "AT+CFUN"
  std::string args;  // what follows the name: "=5"
};

// The device's answer. info lines are framed "\r\n<info>\r\n" before the final result.
struct AtAnswer {
  enum class Final { ok, error, none };
  Final final = Final::ok;
  std::string info;

  static AtAnswer Ok(std::string info = {}) { return {Final::ok, std::move(info)}; }
  static AtAnswer Error() { return {Final::error, {}}; }
  // No answer at all (the device restarts, or ignores the command).
  static AtAnswer None() { return {Final::none, {}}; }
};

using AtHandler = std::function<AtAnswer(const AtCommand&)>;
// Takes the request payload (unescaped, CRC removed) and returns the reply payload; an empty reply
// sends nothing. DiagBadCommand builds the reply for a request the module refuses.
using DiagHandler = std::function<Bytes(std::span<const std::uint8_t> request)>;
// Takes the rest of a control line after its first word; returns the one-line answer.
using ControlHandler = std::function<std::string(std::string_view args)>;

// The diagnostic port's raw input in a mode whose module frames and answers by itself (download
// mode); the module answers through Host::SerialSend.
using SerialHandler = std::function<void(std::span<const std::uint8_t> bytes)>;

// The USB node's conversation in one mode: one message is one bulk transfer.
struct UsbHandler {
  std::function<void()> on_connect;
  std::function<void(std::span<const std::uint8_t> message)> on_message;
};

// One SCSI command (its CDB) as the host sent it to the SCSI generic node; returns the SCSI
// status byte the device answers with.
using ScsiHandler = std::function<std::uint8_t(std::span<const std::uint8_t> cdb)>;
inline constexpr std::uint8_t kScsiGood = 0x00;
inline constexpr std::uint8_t kScsiCheckCondition = 0x02;

Bytes DiagBadCommand(std::span<const std::uint8_t> request);

// The tables modules register into. Keys must be unique; a second registration of a key throws.
class Registry {
 public:
  void At(std::string name, AtHandler h);  // name in upper case: "AT+CGMR", "ATI"
  void Diag(std::uint8_t command, DiagHandler h);
  // A command of the streaming download that the normal firmware also takes: its reply opens
  // with a flag, as every streaming reply does.
  void StreamingDiag(std::uint8_t command, DiagHandler h);
  // Subsystem commands: 0x4B, subsystem id, 16-bit little-endian sub-command.
  void DiagSubsystem(std::uint8_t subsystem, std::uint16_t subcommand, DiagHandler h);
  void Usb(Mode mode, UsbHandler h);
  void Serial(Mode mode, SerialHandler h);
  // The mass-storage interface's SCSI device, in every mode whose composition has one.
  void Scsi(ScsiHandler h);
  void Control(std::string word, std::string help, ControlHandler h);

  const AtHandler* FindAt(const std::string& name) const;
  const DiagHandler* FindDiag(std::span<const std::uint8_t> request) const;
  bool RepliesWithLeadingFlag(std::span<const std::uint8_t> request) const;
  const UsbHandler* FindUsb(Mode mode) const;
  const SerialHandler* FindSerial(Mode mode) const;
  const ScsiHandler* FindScsi() const { return scsi_ ? &scsi_ : nullptr; }
  const ControlHandler* FindControl(const std::string& word) const;
  std::vector<std::string> ControlHelp() const;

 private:
  std::map<std::string, AtHandler> at_;
  std::map<std::uint32_t, DiagHandler> diag_;
  std::set<std::uint8_t> streaming_;
  std::map<Mode, UsbHandler> usb_;
  std::map<Mode, SerialHandler> serial_;
  ScsiHandler scsi_;
  std::map<std::string, std::pair<std::string, ControlHandler>> control_;
};

// Device time of the restarts modules ask for.
inline constexpr std::int64_t kLeaveMs = 500;        // from the command to leaving the bus
inline constexpr std::int64_t kBootNormalMs = 8000;  // firmware start to ports on the bus
inline constexpr std::int64_t kBootBootloaderMs = 5000;
inline constexpr std::int64_t kSwitchMs = 3000;  // storage composition to normal

// What a module may ask of the device.
class Host {
 public:
  virtual ~Host() = default;
  virtual Mode mode() const = 0;

  // Identity and properties of the device ("imei", "sn", "revision", "platform", ...).
  virtual std::string Identity(std::string_view key) const = 0;
  virtual void SetIdentity(std::string key, std::string value) = 0;

  // Leaves the bus after leave_ms and comes back in `next` boot_ms later (unless a test told the
  // device to come back elsewhere or never).
  virtual void Restart(Mode next, std::int64_t leave_ms, std::int64_t boot_ms) = 0;
  // Runs fn on the device thread after delay_ms of device time.
  virtual void After(std::int64_t delay_ms, std::function<void()> fn) = 0;

  // Sends one bulk transfer to the host over the USB node, delay_ms late.
  virtual void UsbSend(Bytes message, std::int64_t delay_ms = 0) = 0;
  // Sends bytes to the host over the diagnostic port, delay_ms late (after what is queued).
  virtual void SerialSend(Bytes bytes, std::int64_t delay_ms = 0) = 0;
  // For protocols whose commands the core cannot see (USB): logs the command and returns the fault
  // that strikes it, if any. AT and DIAG commands are logged and faulted by the core.
  virtual std::optional<Fault> Command(Channel channel, std::string_view text) = 0;
  // The device drops off the bus at once (after the current command) and stays away.
  virtual void Disconnect() = 0;

  // A partition was rewritten: every module hears of it (OnFirmwareWritten).
  virtual void FirmwareWritten(std::string_view partition) = 0;
};

// The storage composition leaves for the full device, whichever way the host asked for it (the
// AT switch, the CD-ROM's eject); the full firmware only takes note of the request.
inline void SwitchStorageToNormal(Host& host) {
  if (host.mode() == Mode::storage) host.Restart(Mode::normal, kLeaveMs, kSwitchMs);
}

class Protocol {
 public:
  virtual ~Protocol() = default;
  virtual std::string_view name() const = 0;
  // Adds the module's commands; the Host outlives the module.
  virtual void Register(Registry& registry, Host& host) = 0;
  // A partition was written over fastboot: drop what a real rewrite of it would wipe.
  virtual void OnFirmwareWritten(std::string_view /*partition*/) {}
  // The device has just come onto the bus in `mode` (also at start).
  virtual void OnArrive(Mode /*mode*/) {}
  // The device has just left the bus (unplugged, or restarting): its power is gone, and with it
  // whatever a module holds only while it runs.
  virtual void OnLeave() {}
};

// The one table of modules (protocols.cpp).
std::vector<std::unique_ptr<Protocol>> MakeProtocols();

}  // namespace sim
