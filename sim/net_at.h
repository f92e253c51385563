// The device's network interface as far as the host's network mode switch needs it: AT command
// lines over TCP, on a loopback address only. The device tree names the endpoint in
// "net/device-ip" ("127.0.0.1:<port>"), so the host never sends to a configured address.
#pragma once

#include <functional>
#include <string>
#include <thread>

namespace sim {

class NetAtEndpoint {
 public:
  // `answer` runs one AT command line and returns what the device sends back.
  explicit NetAtEndpoint(std::function<std::string(std::string)> answer);
  ~NetAtEndpoint();
  NetAtEndpoint(const NetAtEndpoint&) = delete;
  NetAtEndpoint& operator=(const NetAtEndpoint&) = delete;

  // "127.0.0.1:<port>"
  std::string Address() const;

 private:
  void Serve();
  void ServeClient(int fd);

  std::function<std::string(std::string)> answer_;
  int listen_fd_ = -1;
  int stop_fd_ = -1;
  int port_ = 0;
  std::thread thread_;
};

}  // namespace sim
