// The main of every test suite. The program ends every adb process of its user when it unpacks its
// package or reboots the device; a test run ends only the processes its tests started, so a
// developer's own adb server lives on while the tests run.
#include <gtest/gtest.h>

#include "platform/process_kill.h"

int main(int argc, char** argv) {
  platform::EndOnlyDescendants();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
