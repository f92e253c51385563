// DoShiftNetFile.exe: sends the modem-mode switch as an AT command over the device's network
// interface, for a device whose AT port shows but whose diagnostic port does not. The address is
// the key IP of section DeviceIP of the Config.ini in its own folder, the TCP port the key Port
// (default 5000); the command is "AT+DISK=8,"D1"" with CR LF, as the serial switch sends it.
//
// Below a device root other than "/" (CORVANE_DEVICE_ROOT: the simulator's tree) the configured
// address is never used: the helper sends only to the loopback endpoint that the tree names in
// "net/device-ip" ("127.0.0.1:<port>"), and to nothing when there is none.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <optional>
#include <string>

#include "helpers/common/own_folder.h"
#include "platform/device_tree.h"
#include "platform/ini_file.h"

namespace {

constexpr const char* kCommand = "AT+DISK=8,\"D1\"\r\n";
constexpr int kDefaultPort = 5000;
constexpr int kWaitMs = 3000;

struct Endpoint {
  in_addr address{};
  int port = 0;
};

std::optional<Endpoint> Parse(const std::string& host, int port) {
  Endpoint e;
  if (::inet_pton(AF_INET, host.c_str(), &e.address) != 1 || port <= 0 || port > 65535) {
    return std::nullopt;
  }
  e.port = port;
  return e;
}

std::optional<Endpoint> SimulatedEndpoint(const std::string& root) {
  std::ifstream in(root + "net/device-ip");
  std::string text;
  std::getline(in, text);
  const auto colon = text.rfind(':');
  if (colon == std::string::npos) return std::nullopt;
  auto e = Parse(text.substr(0, colon), std::atoi(text.c_str() + colon + 1));
  // Nothing from a test tree ever leaves this machine.
  if (!e || (ntohl(e->address.s_addr) >> 24) != 127) return std::nullopt;
  return e;
}

bool Send(const Endpoint& e) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(e.port));
  addr.sin_addr = e.address;
  bool ok = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
  const std::string command = kCommand;
  ok = ok && ::send(fd, command.data(), command.size(), MSG_NOSIGNAL) ==
                 static_cast<ssize_t>(command.size());
  if (ok) {
    // The answer is not judged; the device's return shows whether the switch worked.
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, kWaitMs) > 0) {
      char answer[256];
      (void)::recv(fd, answer, sizeof answer, 0);
    }
  }
  ::close(fd);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string root = platform::DeviceRoot();
  std::optional<Endpoint> endpoint;
  if (root != "/") {
    endpoint = SimulatedEndpoint(root);
  } else {
    const platform::IniFile ini(helpers::OwnFolder(argc > 0 ? argv[0] : nullptr) + "/Config.ini");
    endpoint = Parse(ini.ReadString("DeviceIP", "IP", ""),
                     ini.ReadInteger("DeviceIP", "Port", kDefaultPort));
  }
  if (!endpoint) {
    std::fprintf(stderr, "DoShiftNetFile: no device address\n");
    return 1;
  }
  return Send(*endpoint) ? 0 : 1;
}
