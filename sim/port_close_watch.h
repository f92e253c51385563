// The end of a serial port's exclusive mode at its last close. On a real port the kernel's
// terminal goes away with the last close, and with it the exclusive mode (TIOCEXCL) that a
// program set, even a program that was killed before it could clear it. The simulator's terminals
// live on between the host's opens (the simulator holds the far side and one descriptor of the
// near side), so the mode would outlive every host process and refuse every later open but root's.
// This watch hears each close of a port's node (inotify) and, once no host process holds the node
// any more, ends the mode as the last close of a real port does. It only looks: it never opens,
// locks or touches a port that a host process holds.
#pragma once

#include <map>
#include <string>

namespace sim {

class PortCloseWatch {
 public:
  PortCloseWatch();  // throws std::runtime_error
  ~PortCloseWatch();
  PortCloseWatch(const PortCloseWatch&) = delete;
  PortCloseWatch& operator=(const PortCloseWatch&) = delete;

  // The descriptor to poll for input.
  int fd() const { return fd_; }
  // Watches the port whose terminal node is `path`; `held` is the simulator's own descriptor of it,
  // which counts as no host's.
  void Watch(const std::string& path, int held);
  // Takes the closes heard since the last call and ends the exclusive mode of each closed port
  // that no host process holds open any more.
  void TakeCloses();

 private:
  struct Port {
    std::string path;
    int held;
  };
  int fd_ = -1;
  std::map<int, Port> ports_;  // by watch descriptor
};

}  // namespace sim
