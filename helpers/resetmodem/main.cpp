// ResetModem.exe: restarts the modem and leaves its answer in the key ExecuteResetModem of section
// Project of the Config.ini in its own folder, where the program reads it: "100" when the modem
// took the reset, "-1" when no modem was found, "-2" when the reset failed.
//
// The modem is reached through the control socket of the device simulator, named by
// "--control <path>" or the environment variable CORVANE_SIM_CONTROL.
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "helpers/common/own_folder.h"
#include "platform/clock.h"
#include "platform/ini_file.h"
#include "platform/reply_wait.h"

namespace {

constexpr const char* kAnswerSuccess = "100";
constexpr const char* kAnswerNoModem = "-1";
constexpr const char* kAnswerFailed = "-2";
// How long the modem may take to answer the reset, in program time.
constexpr std::int64_t kAnswerWaitMs = 5000;

std::optional<std::string> ControlPath(int argc, char** argv) {
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::string_view(argv[i]) == "--control") return std::string(argv[i + 1]);
  }
  const char* env = std::getenv("CORVANE_SIM_CONTROL");
  if (env != nullptr && *env != '\0') return std::string(env);
  return std::nullopt;
}

// Closes the socket when the exchange ends, whichever way.
struct Socket {
  int fd = -1;
  ~Socket() {
    if (fd >= 0) ::close(fd);
  }
};

// Sends one control line and returns the one-line answer; nullopt when the socket cannot be
// reached or does not answer in time.
std::optional<std::string> ControlExchange(const std::string& path, const std::string& line) {
  sockaddr_un addr{};
  if (path.size() >= sizeof addr.sun_path) return std::nullopt;
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  Socket s{::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)};
  if (s.fd < 0 || ::connect(s.fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    return std::nullopt;
  }
  const std::string out = line + "\n";
  if (::send(s.fd, out.data(), out.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(out.size())) {
    return std::nullopt;
  }
  std::string in;
  const platform::ReplyDeadline deadline(kAnswerWaitMs);
  while (in.find('\n') == std::string::npos && in.size() < 4096) {
    if (deadline.Passed()) return std::nullopt;
    const auto real = std::chrono::ceil<std::chrono::milliseconds>(deadline.RealLeft());
    pollfd p{s.fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(std::max<std::int64_t>(1, real.count()))) <= 0) continue;
    char buf[256];
    const ssize_t n = ::recv(s.fd, buf, sizeof buf, 0);
    if (n <= 0) return std::nullopt;
    in.append(buf, static_cast<std::size_t>(n));
  }
  return in.substr(0, in.find('\n'));
}

}  // namespace

int main(int argc, char** argv) {
  const std::string ini = helpers::OwnFolder(argc > 0 ? argv[0] : "ResetModem.exe") + "/Config.ini";
  std::string answer = kAnswerNoModem;
  if (const auto control = ControlPath(argc, argv)) {
    if (const auto reply = ControlExchange(*control, "reset")) {
      answer = reply->rfind("OK", 0) == 0 ? kAnswerSuccess : kAnswerFailed;
    }
  }
  return platform::IniFile(ini).WriteString("Project", "ExecuteResetModem", answer) ? 0 : 1;
}
