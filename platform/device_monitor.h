// Watches the device tree and posts a notice for every device and serial port that arrives or goes
// away, in place of the system's device-change broadcasts. It looks at the tree at a fixed interval
// of program time (so it follows CORVANE_TIME_SCALE) and posts through a dispatcher, so the handler
// runs on the dispatcher's thread (the GUI thread in the program).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "platform/device_tree.h"
#include "platform/dispatcher.h"

namespace platform {

struct DeviceChange {
  enum class Kind { Arrival, Removal };
  enum class Type { Device, Port };
  Kind kind = Kind::Arrival;
  Type type = Type::Device;
  std::string name;  // a USB bus id ("1-1") or a port name ("COM5")
};

class DeviceMonitor {
 public:
  using Handler = std::function<void(const DeviceChange&)>;

  // `tree` must outlive the monitor. The handler runs through `dispatcher`.
  DeviceMonitor(const DeviceTree& tree, Dispatcher& dispatcher, Handler handler,
                std::int64_t intervalMs = 500);
  ~DeviceMonitor();  // stops and joins
  DeviceMonitor(const DeviceMonitor&) = delete;
  DeviceMonitor& operator=(const DeviceMonitor&) = delete;

  // Takes the present devices as the starting point (no notices for them) and starts watching.
  void Start();
  // Ends the watch and joins its thread; returns within one look at the tree.
  void Stop();

 private:
  struct Snapshot {
    std::set<std::string> devices;
    std::set<std::string> ports;
  };
  Snapshot Look() const;
  void Run();
  void PostDifferences(const Snapshot& before, const Snapshot& now);

  const DeviceTree& tree_;
  Dispatcher& dispatcher_;
  Handler handler_;
  std::int64_t interval_ms_;
  Snapshot last_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace platform
