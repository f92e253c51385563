// InstallDriver.exe: on Linux the modem's serial ports need no driver; what they need is access
// for this user. The helper looks at the USB serial ports below the device root and answers 1 in
// the key UninstallUDisk of section Uninstall of the Config.ini in its own folder once there is
// at least one and this user may read and write every one of them. It installs nothing and needs
// no root; when a port is not usable it says on its error output what access is missing.
#include <unistd.h>

#include <cstdio>

#include "helpers/common/own_folder.h"
#include "platform/device_tree.h"
#include "platform/ini_file.h"

int main(int argc, char** argv) {
  const std::string ini = helpers::OwnFolder(argc > 0 ? argv[0] : nullptr) + "/Config.ini";
  const auto ports = platform::DeviceTree().SerialPorts();
  bool usable = ports && !ports->empty();
  if (ports) {
    for (const auto& port : *ports) {
      if (port.busid.empty()) continue;
      if (::access(port.devicePath.c_str(), R_OK | W_OK) != 0) {
        std::fprintf(stderr,
                     "InstallDriver: %s cannot be opened for reading and writing by this user; "
                     "add the user to the group that owns it (usually dialout) and log in again\n",
                     port.devicePath.c_str());
        usable = false;
      }
    }
  }
  if (!usable) return 1;
  return platform::IniFile(ini).WriteString("Uninstall", "UninstallUDisk", "1") ? 0 : 1;
}
