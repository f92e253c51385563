// DoShiftDevice.exe: switches a modem that shows itself as a storage device (its virtual CD-ROM)
// to its modem mode. It reads SCSICMD and SCSIDEVICE of section SHIFTDEVICE of the Config.ini in
// its own folder; the command "switch" sent to the device kind "cdrom" is the standard SCSI eject
// (START STOP UNIT with LoEj set), which such modems take as the switch. The command goes through
// the kernel's SCSI generic interface (/dev/sg*), so the user needs read and write access to the
// device's sg node. Devices are looked for below the device root (CORVANE_DEVICE_ROOT); in the
// simulator's tree the sg node is a SEQPACKET socket that takes a command's CDB as one message
// and answers with the one-byte SCSI status.
//
// Exit code: 0 when at least one CD-ROM took the eject (status GOOD), 1 when none did or none was
// found, 2 for a command or device kind it does not know.
#include <fcntl.h>
#include <poll.h>
#include <scsi/sg.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "helpers/common/own_folder.h"
#include "platform/device_tree.h"
#include "platform/ini_file.h"
#include "platform/unique_fd.h"

namespace fs = std::filesystem;

namespace {

constexpr int kScsiTypeCdrom = 5;
constexpr std::array<std::uint8_t, 6> kEject = {0x1B, 0x00, 0x00, 0x00, 0x02, 0x00};
constexpr std::uint8_t kStatusGood = 0x00;
// The command's time-out, as the kernel takes it: wall time on either transport.
constexpr unsigned kTimeoutMs = 5000;

std::string ReadLine(const fs::path& p) {
  std::ifstream in(p);
  std::string line;
  std::getline(in, line);
  return line;
}

// The sg nodes of the USB mass-storage interfaces' SCSI devices of the given SCSI type.
std::vector<std::string> SgNodes(const std::string& root, int scsiType) {
  std::vector<std::string> out;
  std::error_code ec;
  const fs::path usb = fs::path(root) / "sys/bus/usb/devices";
  for (const auto& iface : fs::directory_iterator(usb, ec)) {
    if (iface.path().filename().string().find(':') == std::string::npos) continue;
    if (ReadLine(iface.path() / "bInterfaceClass") != "08") continue;
    for (const auto& e : fs::recursive_directory_iterator(
             iface.path(), fs::directory_options::skip_permission_denied, ec)) {
      if (e.path().parent_path().filename() != "scsi_generic") continue;
      const fs::path scsiDevice = e.path().parent_path().parent_path();
      if (ReadLine(scsiDevice / "type") != std::to_string(scsiType)) continue;
      out.push_back((fs::path(root) / "dev" / e.path().filename()).string());
    }
  }
  return out;
}

void Complain(const std::string& node) {
  std::perror(("DoShiftDevice: " + node).c_str());
}

// The command's SCSI status, or nullopt when it could not be carried out.
std::optional<std::uint8_t> ThroughSgIo(const std::string& node,
                                        std::span<const std::uint8_t> command) {
  const platform::UniqueFd fd(::open(node.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC));
  if (!fd.ok()) {
    Complain(node);
    return std::nullopt;
  }
  std::array<std::uint8_t, 16> cdb{};
  std::memcpy(cdb.data(), command.data(), command.size());
  std::array<std::uint8_t, 32> sense{};
  sg_io_hdr_t io{};
  io.interface_id = 'S';
  io.dxfer_direction = SG_DXFER_NONE;
  io.cmd_len = static_cast<unsigned char>(command.size());
  io.cmdp = cdb.data();
  io.mx_sb_len = static_cast<unsigned char>(sense.size());
  io.sbp = sense.data();
  io.timeout = kTimeoutMs;
  if (::ioctl(fd.get(), SG_IO, &io) != 0) {
    Complain(node);
    return std::nullopt;
  }
  // A modem may drop off the bus as it switches and leave a transport error (host or driver
  // status) behind; only the device's own refusal (its SCSI status) counts against the eject.
  return static_cast<std::uint8_t>(io.status);
}

std::optional<std::uint8_t> ThroughSocket(const std::string& node,
                                          std::span<const std::uint8_t> command) {
  const platform::UniqueFd fd(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (!fd.ok() || node.size() >= sizeof addr.sun_path) return std::nullopt;
  std::memcpy(addr.sun_path, node.c_str(), node.size() + 1);
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 ||
      ::send(fd.get(), command.data(), command.size(), MSG_NOSIGNAL) !=
          static_cast<ssize_t>(command.size())) {
    Complain(node);
    return std::nullopt;
  }
  pollfd p{fd.get(), POLLIN, 0};
  std::uint8_t status = 0;
  if (::poll(&p, 1, static_cast<int>(kTimeoutMs)) <= 0 || ::recv(fd.get(), &status, 1, 0) != 1) {
    std::fprintf(stderr, "DoShiftDevice: %s gave no status\n", node.c_str());
    return std::nullopt;
  }
  return status;
}

bool SendEject(const std::string& node) {
  struct stat st {};
  if (::stat(node.c_str(), &st) != 0) {
    Complain(node);
    return false;
  }
  std::optional<std::uint8_t> status;
  if (S_ISCHR(st.st_mode)) {
    status = ThroughSgIo(node, kEject);
  } else if (S_ISSOCK(st.st_mode)) {
    status = ThroughSocket(node, kEject);
  } else {
    std::fprintf(stderr, "DoShiftDevice: %s is no SCSI generic node\n", node.c_str());
    return false;
  }
  if (status && *status != kStatusGood) {
    std::fprintf(stderr, "DoShiftDevice: %s answered status 0x%02x\n", node.c_str(), *status);
  }
  return status == kStatusGood;
}

}  // namespace

int main(int argc, char** argv) {
  const platform::IniFile ini(helpers::OwnFolder(argc > 0 ? argv[0] : nullptr) + "/Config.ini");
  const std::string command = ini.ReadString("SHIFTDEVICE", "SCSICMD", "switch");
  const std::string device = ini.ReadString("SHIFTDEVICE", "SCSIDEVICE", "cdrom");
  if (command != "switch" || device != "cdrom") {
    std::fprintf(stderr, "DoShiftDevice: unknown command %s for %s\n", command.c_str(),
                 device.c_str());
    return 2;
  }
  int sent = 0;
  for (const auto& node : SgNodes(platform::DeviceRoot(), kScsiTypeCdrom)) {
    if (SendEject(node)) ++sent;
  }
  return sent > 0 ? 0 : 1;
}
