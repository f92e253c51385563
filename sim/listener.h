// Serves a listening socket: accepts on a thread of its own and serves each connection on a thread
// of its own with plain blocking reads and writes. Ending the listener shuts every connection
// down, so each serving thread's next read or write fails and it returns.
#pragma once

#include <functional>
#include <list>
#include <mutex>
#include <thread>

namespace sim {

class Listener {
 public:
  // Takes the listening descriptor. `serve` runs once per connection and returns when it is done
  // with it; the descriptor is closed afterwards.
  Listener(int listen_fd, std::function<void(int fd)> serve);
  ~Listener();
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

 private:
  struct Connection {
    int fd;
    std::thread thread;
  };
  void AcceptLoop();

  int listen_fd_;
  int wake_fd_;
  std::function<void(int)> serve_;
  std::mutex mutex_;
  std::list<Connection> connections_;  // guarded by mutex_
  bool stopping_ = false;              // guarded by mutex_
  std::thread thread_;
};

// Reads or writes exactly `size` bytes; false when the peer is gone first.
bool ReadAll(int fd, void* data, std::size_t size);
bool WriteAll(int fd, const void* data, std::size_t size);

}  // namespace sim
