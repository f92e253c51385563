// The table of the device's protocol modules. A new module is one file defining its factory; add
// the declaration and one line in the table (and the file in CMakeLists.txt).
#include "sim/protocol.h"

namespace sim {

std::unique_ptr<Protocol> MakeAtBasic();
std::unique_ptr<Protocol> MakeDiagBasic();
std::unique_ptr<Protocol> MakeNvItems();
std::unique_ptr<Protocol> MakeIdentity();
std::unique_ptr<Protocol> MakeFastboot();
std::unique_ptr<Protocol> MakeEfs2();
std::unique_ptr<Protocol> MakePortsModule();
std::unique_ptr<Protocol> MakeDload();
std::unique_ptr<Protocol> MakeScsiCdrom();

std::vector<std::unique_ptr<Protocol>> MakeProtocols() {
  std::vector<std::unique_ptr<Protocol>> modules;
  modules.push_back(MakeAtBasic());
  modules.push_back(MakeDiagBasic());
  modules.push_back(MakeNvItems());
  modules.push_back(MakeIdentity());
  modules.push_back(MakeFastboot());
  modules.push_back(MakeEfs2());
  modules.push_back(MakePortsModule());
  modules.push_back(MakeDload());
  modules.push_back(MakeScsiCdrom());
  return modules;
}

}  // namespace sim
