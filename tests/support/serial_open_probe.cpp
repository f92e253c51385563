// Opens a serial port path from a separate process, as the program opens it (exclusively): exit 0
// when it opened, 3 when it was busy (held by another process), 1 on any other failure.
//   serial_open_probe PATH          opens and closes again
//   serial_open_probe --hold PATH   opens, writes "held" and a line end to its output and keeps the
//                                   port until it is killed
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string_view>

#include "platform/last_error.h"
#include "platform/serial_port.h"

int main(int argc, char** argv) {
  const bool hold = argc == 3 && std::string_view(argv[1]) == "--hold";
  if (argc != 2 && !hold) return 2;
  platform::SerialPort port;
  if (!port.OpenPath(argv[argc - 1])) return platform::GetLastError() == EBUSY ? 3 : 1;
  if (hold) {
    std::puts("held");
    std::fflush(stdout);
    for (;;) ::pause();
  }
  return 0;
}
