/*
 * Hears closes of the simulator's terminal nodes through one inotify instance and, when asked,
 * tells which ports no outside process still has open. Watch enters a port under its watch
 * descriptor, TakeLetGo drains the queued events and compares each closed port with the node's
 * present holders, and Unwatch ends both entry and kernel watch. An event is only a hint to look;
 * the holders decide.
 */
#include "sim/port_close_watch.h"

#include <linux/kcmp.h>
#include <sys/inotify.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <set>

#include "platform/node_holders.h"

namespace sim {

namespace {

// Whether a holder's descriptor is the simulator's own open of the node: the same open file, which
// a child forked from the simulator's process shares too.
bool OwnOpen(const platform::NodeHolder& h, int held) {
  const pid_t self = ::getpid();
  // kcmp gives 0 for one shared open file and a positive number for different ones. When it fails,
  // only the simulator's exact descriptor counts as its own.
  const long same = ::syscall(SYS_kcmp, self, h.pid, KCMP_FILE, held, h.fd);
  if (same >= 0) return same == 0;
  return h.pid == self && h.fd == held;
}

}  // namespace

PortCloseWatch::PortCloseWatch() : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {}

PortCloseWatch::~PortCloseWatch() {
  if (fd_ >= 0) ::close(fd_);
}

int PortCloseWatch::Watch(const std::string& path, int held) {
  if (fd_ < 0) return -1;
  const int wd = ::inotify_add_watch(fd_, path.c_str(), IN_CLOSE_WRITE | IN_CLOSE_NOWRITE);
  if (wd >= 0) ports_[wd] = {path, held};
  return wd;
}

void PortCloseWatch::Unwatch(int watch) {
  // A watch of -1, or one already removed, has no entry and never reaches the kernel.
  if (ports_.erase(watch) > 0) ::inotify_rm_watch(fd_, watch);
}

std::vector<int> PortCloseWatch::TakeLetGo(const std::function<bool(int held)>& worth_a_look) {
  // Every close heard so far first: one look per port, whatever the number of closes.
  std::set<int> closed;
  alignas(inotify_event) std::array<char, 4096> buffer{};
  while (fd_ >= 0) {
    const ssize_t n = ::read(fd_, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    for (ssize_t at = 0; at < n;) {
      inotify_event event{};
      std::memcpy(&event, buffer.data() + at, sizeof event);
      // Events vary in length: len counts the name bytes after the header, so the step must
      // include them.
      at += static_cast<ssize_t>(sizeof(inotify_event) + event.len);
      if ((event.mask & IN_Q_OVERFLOW) != 0) {
        // An overflow means that closes were lost and names no watch, so every port becomes a
        // candidate.
        for (const auto& [wd, port] : ports_) closed.insert(wd);
      } else if ((event.mask & (IN_CLOSE_WRITE | IN_CLOSE_NOWRITE)) != 0) {
        closed.insert(event.wd);
      }
    }
  }
  std::vector<int> let_go;
  for (const int wd : closed) {
    const auto it = ports_.find(wd);
    // A queued event can outlive its port's Unwatch, hence the lookup.
    if (it == ports_.end() || !worth_a_look(it->second.held)) continue;
    const Port& port = it->second;
    const auto holders = platform::NodeHolders(port.path);
    if (std::ranges::none_of(
            holders, [&](const platform::NodeHolder& h) { return !OwnOpen(h, port.held); })) {
      let_go.push_back(port.held);
    }
  }
  return let_go;
}

}  // namespace sim
