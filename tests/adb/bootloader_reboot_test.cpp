// The reboot's steps in order, with recorded surroundings.
#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "platform/clock.h"
#include "window/bootloader_reboot.h"

namespace {

using corvane::RebootSteps;

// Stands in for the surroundings of a reboot and turns each recorded step into one line of text,
// so a whole run can be compared as a list. The mutex is there because the runner works through
// the steps while the test thread reads the events.
struct Recorder {
  std::mutex mutex;
  std::vector<std::string> events;
  // How many adb starts report failure before one succeeds. With 2, the first two calls return
  // false and the third returns true.
  int failStarts = 0;
  std::string missingFolder = "/none/";
  void Add(std::string e) {
    std::lock_guard lock(mutex);
    events.push_back(std::move(e));
  }
  // Without the sleep hook, pauses leave no events and the code under test has to wait by its own
  // means, which the closing test relies on.
  RebootSteps Steps(bool withSleep = true) {
    RebootSteps s;
    if (withSleep) {
      s.sleep = [this](std::int64_t ms) {
        Add("sleep " + std::to_string(ms));
        return true;
      };
    }
    s.startAdb = [this](const std::vector<std::string>& args, const std::string& cwd) {
      std::string e = "adb";
      for (const auto& a : args) e += " " + a;
      Add(e + " in [" + cwd + "]");
      // Add takes the same non-recursive mutex, so it must have returned before this lock is
      // taken; locking earlier would deadlock.
      std::lock_guard lock(mutex);
      return failStarts-- <= 0;
    };
    s.killProcessByName = [this](const std::string& name) { Add("kill " + name); };
    s.setStatusLabel = [this](const std::string& text) { Add("label " + text); };
    // Every folder except missingFolder counts as present, including the empty one that a path
    // without a separator yields.
    s.folderExists = [this](const std::string& folder) { return folder != missingFolder; };
    return s;
  }
};

// The pauses add up to 2 + 5 + 5 + 5 = 17 seconds of program time. The folder keeps its trailing
// separator, and the label follows the last pause.
const std::vector<std::string> kOneRun = {
    "sleep 2000",         "sleep 5000",   "adb shell sys_reboot bootloader in [/img/set/]",
    "sleep 5000",         "kill adb.exe", "sleep 5000",
    "label Upgrading...",
};

TEST(BootloaderReboot, RunsItsStepsInOrderWithTheLabelLast) {
  Recorder r;
  corvane::RunBootloaderReboot("/img/set/partition.mbn", r.Steps());
  EXPECT_EQ(r.events, kOneRun);
}

TEST(BootloaderReboot, AStartThatFailsIsTriedOnceMoreAfterThirtySeconds) {
  Recorder r;
  r.failStarts = 2;  // the second failure is not looked at
  corvane::RunBootloaderReboot("/img/set/partition.mbn", r.Steps());
  std::vector<std::string> expected = kOneRun;
  // Position 3 is right after the first adb start, so the retry comes before the usual 5 second
  // pause. From there the run continues to the label even though the second start failed as well.
  expected.insert(expected.begin() + 3,
                  {"sleep 30000", "adb shell sys_reboot bootloader in [/img/set/]"});
  EXPECT_EQ(r.events, expected);
}

TEST(BootloaderReboot, AFolderThatDoesNotExistEndsTheRebootAtOnceWithAClearText) {
  Recorder r;
  r.missingFolder = "/img/gone/";
  corvane::RunBootloaderReboot("/img/gone/partition.mbn", r.Steps());
  // No adb, no pause, no retry: the text on the status label is all.
  EXPECT_EQ(r.events, (std::vector<std::string>{
                          "label Cannot reboot into the bootloader: no image folder /img/gone/"}));
}

TEST(BootloaderReboot, TheFolderIsThePathUpToItsLastSeparator) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/img/set/partition.mbn", "/img/set/"},
      {"C:\\img\\partition.mbn", "C:\\img\\"},
      {"partition.mbn", ""},
      {"", ""},
      {"/partition.mbn", "/"},
  };
  // The separator stays part of the folder, both slash kinds count, and a path without one gives
  // an empty folder.
  for (const auto& [path, folder] : cases) EXPECT_EQ(corvane::FolderOfPath(path), folder) << path;
}

TEST(BootloaderRebootRunner, RequestsRunOneAfterTheOther) {
  Recorder r;
  {
    // The runner lives in an inner scope so that it is gone before the events are read without the
    // lock. The recorder is declared outside because the runner's hooks point into it.
    corvane::BootloaderRebootRunner runner(r.Steps());
    runner.Request("/img/set/partition.mbn");
    runner.Request("/img/set/partition.mbn");
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < end) {
      {
        std::lock_guard lock(r.mutex);
        // One run leaves 7 events, so the loop waits for 14 and gives up after 20 seconds of real
        // time.
        if (r.events.size() >= 2 * kOneRun.size()) break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  std::vector<std::string> twice = kOneRun;
  twice.insert(twice.end(), kOneRun.begin(), kOneRun.end());
  EXPECT_EQ(r.events, twice);
}

TEST(BootloaderRebootRunner, ClosingEndsARunInItsPause) {
  // A program second lasts far longer than the test's time-out: only a pause that ends on the
  // runner's end lets this test end.
  platform::ScaledClock slow(1000.0);
  platform::SetClock(&slow);
  Recorder r;
  {
    corvane::BootloaderRebootRunner runner(r.Steps(/*withSleep=*/false));
    runner.Request("/img/set/partition.mbn");
    // Gives the requested run time to get into its first pause before the runner is destroyed.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // The clock is put back after the runner has ended and before the local clock object goes out of
  // scope.
  platform::SetClock(nullptr);
  // Pauses are not recorded here, so an empty list means that neither an adb start nor the label
  // was reached.
  EXPECT_TRUE(r.events.empty());
}

}  // namespace
