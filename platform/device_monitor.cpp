/*
 * Finds device changes by comparing two looks at the tree. Start takes the first look and launches
 * the thread; Run then waits, looks again, posts the differences and keeps the new look as the
 * next baseline. Stop sets a flag under the mutex and wakes the wait. Once the thread runs, last_
 * is used by that thread alone.
 */
#include "platform/device_monitor.h"

#include <algorithm>
#include <iterator>
#include <vector>

#include "platform/clock.h"

namespace platform {

DeviceMonitor::DeviceMonitor(const DeviceTree& tree, Dispatcher& dispatcher, Handler handler,
                             std::int64_t intervalMs)
    : tree_(tree),
      dispatcher_(dispatcher),
      handler_(std::move(handler)),
      interval_ms_(intervalMs > 0 ? intervalMs : 1) {}

DeviceMonitor::~DeviceMonitor() {
  Stop();
}

DeviceMonitor::Snapshot DeviceMonitor::Look() const {
  Snapshot s;
  for (auto& busid : tree_.UsbDevices()) s.devices.insert(std::move(busid));
  for (auto& [name, port] : tree_.SerialDeviceMap()) s.ports.insert(port);
  return s;
}

void DeviceMonitor::Start() {
  std::lock_guard lock(mutex_);
  if (thread_.joinable()) return;
  stop_ = false;
  // The baseline is complete before the thread exists, so Run needs no lock to read it.
  last_ = Look();
  thread_ = std::thread([this] { Run(); });
}

void DeviceMonitor::Stop() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  // A thread cannot join itself, so a call made on the watch thread only sets the flag.
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

void DeviceMonitor::Run() {
  for (;;) {
    {
      std::unique_lock lock(mutex_);
      const auto wait = clock().ToReal(std::chrono::milliseconds(interval_ms_));
      // The predicate catches a stop that was set before the wait began and ignores spurious
      // wake-ups.
      wake_.wait_for(lock, wait, [this] { return stop_; });
      if (stop_) return;
    }
    // The look happens outside the lock, so Stop can set its flag while the tree is being read.
    Snapshot now = Look();
    PostDifferences(last_, now);
    last_ = std::move(now);
  }
}

// Arrivals list the device before its ports and removals the ports before their device, the order
// in which the system announces them.
void DeviceMonitor::PostDifferences(const Snapshot& before, const Snapshot& now) {
  // A device that leaves and returns under the same names between two looks produces no change
  // here.
  std::vector<DeviceChange> changes;
  const auto add = [&](const std::set<std::string>& from, const std::set<std::string>& minus,
                       DeviceChange::Kind kind, DeviceChange::Type type) {
    std::vector<std::string> names;
    std::set_difference(from.begin(), from.end(), minus.begin(), minus.end(),
                        std::back_inserter(names));
    for (auto& name : names) changes.push_back({kind, type, std::move(name)});
  };
  add(before.ports, now.ports, DeviceChange::Kind::Removal, DeviceChange::Type::Port);
  add(before.devices, now.devices, DeviceChange::Kind::Removal, DeviceChange::Type::Device);
  add(now.devices, before.devices, DeviceChange::Kind::Arrival, DeviceChange::Type::Device);
  add(now.ports, before.ports, DeviceChange::Kind::Arrival, DeviceChange::Type::Port);
  for (auto& change : changes) {
    // Each closure holds its own copy of the handler, so a queued notice does not refer back to
    // the monitor.
    dispatcher_.Post([handler = handler_, change = std::move(change)] { handler(change); });
  }
}

}  // namespace platform
