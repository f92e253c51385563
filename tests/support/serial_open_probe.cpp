// Opens a serial port path from a separate process: exit 0 when it opened, 3 when it was busy
// (held by another process), 1 on any other failure.
#include <cerrno>

#include "platform/last_error.h"
#include "platform/serial_port.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  platform::SerialPort port;
  if (port.OpenPath(argv[1])) return 0;
  return platform::GetLastError() == EBUSY ? 3 : 1;
}
