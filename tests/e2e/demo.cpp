// corvane-demo: one whole update of the simulated modem with the embedded configuration, printing
// the worker's status lines as they come. Time runs at CORVANE_TIME_SCALE (0.05 when unset).
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>

#include "platform/clock.h"
#include "tests/e2e/update_harness.h"

int main() {
  try {
    const double scale =
        std::getenv("CORVANE_TIME_SCALE") ? platform::TimeScaleFromEnvironment() : 0.05;
    e2e::ScopedTimeScale clock(scale);
    e2e::UpdateHarness harness;
    const e2e::DeviceData before = harness.Data();
    std::cout << "Device: SN " << before.identity.at("sn") << ", IMEI "
              << before.identity.at("imei") << ", " << before.nv.size() << " NV items, "
              << before.rfNv.size() << " RF NV items; " << harness.images().size()
              << " images to write (time scale " << scale << ")\n";
    const auto report = harness.Run(false, [](corvane::TCommsThread&, const e2e::StatusLine& l) {
      std::cout << "  " << e2e::Describe(l) << "\n" << std::flush;
    });
    for (const auto& e : report.errors) std::cout << e << "\n";
    const bool kept = harness.Data() == before;
    std::size_t written = 0;
    const auto partitions = harness.Partitions();
    for (const auto& image : harness.images()) {
      const auto it = partitions.find(image.partition);
      if (it != partitions.end() && it->second.sha256 == image.sha256) ++written;
    }
    std::cout << (report.Passed() ? "Result: PASS" : "Result: failed") << "; " << written << " of "
              << harness.images().size() << " images on the device whole; device data "
              << (kept ? "identical to before" : "DIFFERENT from before") << "; ports "
              << (report.portsClosed ? "closed" : "OPEN") << "\n";
    // The user's first question after an update: where is the copy of my device's data?
    std::cout << e2e::DescribeBackup(report.deviceBackupDir) << "\n";
    return report.Passed() && kept && written == harness.images().size() ? 0 : 1;
  } catch (const std::exception& e) {
    std::cerr << "corvane-demo: " << e.what() << "\n";
    return 2;
  }
}
