// Which of the simulator's serial ports the host has let go of. The simulator holds each of its
// terminals open on both sides, so the kernel's own last close never comes; this watch hears
// every close of a port's node (inotify) and tells which ports no host process holds open any
// more, so that the simulator can do what a real port's last close does. It only looks: it never
// opens, locks or touches a port that a host process holds.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace sim {

class PortCloseWatch {
 public:
  // Without an inotify instance (the user's are limited in number, 128 by default) the watch hears
  // nothing, and the simulator serves its ports as before.
  PortCloseWatch();
  ~PortCloseWatch();
  PortCloseWatch(const PortCloseWatch&) = delete;
  PortCloseWatch& operator=(const PortCloseWatch&) = delete;

  // The descriptor to poll for input; -1 when the watch hears nothing.
  int fd() const { return fd_; }
  // Watches the port whose terminal node is `path`; `held` is the simulator's own descriptor of
  // it, which counts as no host's. Returns the watch, for Unwatch (-1: not watched).
  int Watch(const std::string& path, int held);
  // Before the simulator closes the port's descriptors.
  void Unwatch(int watch);
  // The ports (by their `held` descriptor) whose node was closed since the last call, that
  // `worth_a_look` picks, and that no host process holds open any more.
  std::vector<int> TakeLetGo(const std::function<bool(int held)>& worth_a_look);

 private:
  struct Port {
    std::string path;
    int held;
  };
  int fd_ = -1;
  std::map<int, Port> ports_;  // by watch descriptor
};

}  // namespace sim
