/*
 * Keeps the tables in which the modules' handlers are found, one per kind of command. Registration
 * into the maps goes through Insert, which refuses a key already taken; the single SCSI slot makes
 * that check itself. The Find methods return a pointer into the table, or null when nothing is
 * registered. Plain and subsystem DIAG commands share one map, kept apart by the top byte of their
 * keys.
 */
#include "sim/protocol.h"

#include <algorithm>
#include <stdexcept>

namespace sim {
namespace {

// Plain commands take keys 0xFF000000 to 0xFF0000FF, which no subsystem key, with its top byte
// 0x4B, can equal.
constexpr std::uint32_t kPlainKey = 0xFF000000u;

// Packs the pair into one key: subsystem 0x13 with sub-command 0x0002 gives 0x4B130002.
std::uint32_t SubsystemKey(std::uint8_t subsystem, std::uint16_t subcommand) {
  return 0x4B000000u | static_cast<std::uint32_t>(subsystem) << 16 | subcommand;
}

template <typename Map, typename Key, typename Value>
void Insert(Map& map, Key key, Value value, const std::string& what) {
  // emplace leaves an existing entry alone, so the first handler stays registered when this
  // throws.
  if (!map.emplace(std::move(key), std::move(value)).second) {
    throw std::logic_error("registered twice: " + what);
  }
}

}  // namespace

// Echoes the whole request behind the byte 0x13: 7c 02 is answered with 13 7c 02.
Bytes DiagBadCommand(std::span<const std::uint8_t> request) {
  Bytes reply(request.size() + 1);
  reply[0] = 0x13;
  std::copy(request.begin(), request.end(), reply.begin() + 1);
  return reply;
}

void Registry::At(std::string name, AtHandler h) {
  const std::string what = "AT " + name;
  Insert(at_, Upper(name), std::move(h), what);
}

void Registry::Diag(std::uint8_t command, DiagHandler h) {
  Insert(diag_, kPlainKey | command, std::move(h), "DIAG " + std::to_string(command));
}

void Registry::StreamingDiag(std::uint8_t command, DiagHandler h) {
  // Goes first, so that a duplicate throws before the command is marked as streaming.
  Diag(command, std::move(h));
  streaming_.insert(command);
}

bool Registry::RepliesWithLeadingFlag(std::span<const std::uint8_t> request) const {
  return !request.empty() && streaming_.contains(request[0]);
}

void Registry::DiagSubsystem(std::uint8_t subsystem, std::uint16_t subcommand, DiagHandler h) {
  Insert(diag_, SubsystemKey(subsystem, subcommand), std::move(h),
         "DIAG subsystem " + std::to_string(subsystem) + "/" + std::to_string(subcommand));
}

void Registry::Usb(Mode mode, UsbHandler h) {
  Insert(usb_, mode, std::move(h), "USB " + std::string(Name(mode)));
}

void Registry::Serial(Mode mode, SerialHandler h) {
  Insert(serial_, mode, std::move(h), "serial " + std::string(Name(mode)));
}

void Registry::Scsi(ScsiHandler h) {
  if (scsi_) throw std::logic_error("registered twice: SCSI");
  scsi_ = std::move(h);
}

void Registry::Control(std::string word, std::string help, ControlHandler h) {
  // Built before word is moved into the table below.
  const std::string what = "control " + word;
  Insert(control_, std::move(word), std::make_pair(std::move(help), std::move(h)), what);
}

// Keys are stored in upper case and the name is compared as given, so the caller must pass it in
// upper case.
const AtHandler* Registry::FindAt(const std::string& name) const {
  const auto it = at_.find(name);
  return it == at_.end() ? nullptr : &it->second;
}

const DiagHandler* Registry::FindDiag(std::span<const std::uint8_t> request) const {
  if (request.empty()) return nullptr;
  // The sub-command's low byte comes first: 4b 13 02 00 looks up 0x4B130002. A shorter request, or
  // a pair nobody registered, falls through to the plain handler of 0x4B, if there is one.
  if (request[0] == 0x4B && request.size() >= 4) {
    const auto sub = static_cast<std::uint16_t>(request[2] | request[3] << 8);
    if (const auto it = diag_.find(SubsystemKey(request[1], sub)); it != diag_.end()) {
      return &it->second;
    }
  }
  const auto it = diag_.find(kPlainKey | request[0]);
  return it == diag_.end() ? nullptr : &it->second;
}

const UsbHandler* Registry::FindUsb(Mode mode) const {
  const auto it = usb_.find(mode);
  return it == usb_.end() ? nullptr : &it->second;
}

const SerialHandler* Registry::FindSerial(Mode mode) const {
  const auto it = serial_.find(mode);
  return it == serial_.end() ? nullptr : &it->second;
}

const ControlHandler* Registry::FindControl(const std::string& word) const {
  const auto it = control_.find(word);
  return it == control_.end() ? nullptr : &it->second.second;
}

std::vector<std::string> Registry::ControlHelp() const {
  std::vector<std::string> out;
  for (const auto& [word, entry] : control_) out.push_back(entry.first);
  return out;
}

}  // namespace sim
