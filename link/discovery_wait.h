// Port discovery runs on whichever thread calls it (start-up, the device poll, the worker) and
// waits several seconds on the way (the mode switch, the probe reads). Each caller says what ends
// those waits early for it: the worker its stop, the poll its own stop. The test is bound to the
// calling thread, so two callers never see each other's.
#pragma once

#include <cstdint>
#include <functional>

namespace corvane {

class DiscoveryStopScope {
 public:
  explicit DiscoveryStopScope(std::function<bool()> stopRequested);
  ~DiscoveryStopScope();
  DiscoveryStopScope(const DiscoveryStopScope&) = delete;
  DiscoveryStopScope& operator=(const DiscoveryStopScope&) = delete;

 private:
  std::function<bool()> test_;
  DiscoveryStopScope* outer_;
};

// True when the calling thread's caller asked discovery to end.
bool DiscoveryStopRequested();
// Sleeps `ms` of program time in short steps; false (early) when a stop was asked for.
bool DiscoveryWait(std::int64_t ms);

}  // namespace corvane
