// Which processes hold a device node open, or its lock: a read-only look at /proc. The open files
// are seen of the processes this user may look into (every process for root) only.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace platform {

struct NodeHolder {
  pid_t pid = 0;
  int fd = -1;       // the process's descriptor that holds the node
  std::string name;  // the program's file name ("ModemManager")
  bool operator==(const NodeHolder&) const = default;
};

// Every descriptor of a seen process that holds the device behind `path` open, under whatever name
// below /dev it was opened; empty when `path` is no device node.
std::vector<NodeHolder> NodeHolders(const std::string& path);

// The processes that hold a lock on the node `path` (the lock that makes a serial port's open
// exclusive): those of every user, since the kernel's list of locks is open to all.
std::vector<pid_t> NodeLockHolders(const std::string& path);

}  // namespace platform
