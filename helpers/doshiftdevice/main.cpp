// DoShiftDevice.exe: switches a modem that shows itself as a storage device (its virtual CD-ROM)
// to its modem mode. It reads SCSICMD and SCSIDEVICE of section SHIFTDEVICE of the Config.ini in
// its own folder; the command "switch" sent to the device kind "cdrom" is the standard SCSI eject
// (START STOP UNIT with LoEj set), which such modems take as the switch. The command goes through
// the kernel's SCSI generic interface (/dev/sg*), so the user needs read and write access to the
// device's sg node. Devices are looked for below the device root (CORVANE_DEVICE_ROOT).
#include <fcntl.h>
#include <scsi/sg.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "helpers/common/own_folder.h"
#include "platform/device_tree.h"
#include "platform/ini_file.h"

namespace fs = std::filesystem;

namespace {

constexpr int kScsiTypeCdrom = 5;
constexpr std::array<unsigned char, 6> kEject = {0x1B, 0x00, 0x00, 0x00, 0x02, 0x00};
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

bool SendEject(const std::string& node) {
  const int fd = ::open(node.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    std::perror(("DoShiftDevice: " + node).c_str());
    return false;
  }
  std::array<unsigned char, 6> cdb = kEject;
  std::array<unsigned char, 32> sense{};
  sg_io_hdr_t io{};
  io.interface_id = 'S';
  io.dxfer_direction = SG_DXFER_NONE;
  io.cmd_len = static_cast<unsigned char>(cdb.size());
  io.cmdp = cdb.data();
  io.mx_sb_len = static_cast<unsigned char>(sense.size());
  io.sbp = sense.data();
  io.timeout = kTimeoutMs;
  const bool ok = ::ioctl(fd, SG_IO, &io) == 0;
  ::close(fd);
  return ok;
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
