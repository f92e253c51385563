/*
 * Looks up COM numbers in a DeviceTree built anew each time, so the answer reflects the ports
 * present then.
 */
#include "platform/device_tree.h"
#include "platform/serial_port.h"

namespace platform {

void InstallDeviceTreeComPortResolver() {
  SetComPortResolver(
      [](int number) -> std::optional<std::string> { return DeviceTree().DevicePathOf(number); });
}

}  // namespace platform
