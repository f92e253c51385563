/*
 * Builds a small copy of the sys and dev folders in a temporary place and checks what DeviceTree
 * reads from it and what DeviceMonitor posts when it changes. AddDevice and RemoveDevice play
 * plugging in and pulling out by making and deleting files and links. Each call of Tree() makes a
 * new reader over the same root and the same settings store, so a COM number that outlives an
 * unplugging is kept outside the reader. The monitor test puts the notices through a queue that
 * the test itself runs.
 */
#include "platform/device_tree.h"
#include "platform/device_monitor.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;

// A device tree of the documented shape, built in a temporary folder.
class TreeFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test's name keep tests that run side by side out of each other's
    // folders.
    root_ = fs::temp_directory_path() /
            ("corvane-tree-" + std::to_string(::getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Process ids come round again: links left by an aborted run would make the symlink calls
    // below throw.
    fs::remove_all(root_);
    fs::create_directories(root_ / "sys/class/tty");
    fs::create_directories(root_ / "sys/bus/usb/devices");
    fs::create_directories(root_ / "dev");
    // The store lies inside the fresh root, so numbering starts anew in each test and the first
    // port is COM3.
    store_ = std::make_unique<platform::SettingsStore>((root_ / "settings").string());
  }
  void TearDown() override { fs::remove_all(root_); }

  static void Write(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << text;
  }

  // One interface of a device. The number is written in two ways: 10 would give the folder
  // "1-1:1.10" but the text "0a" in bInterfaceNumber.
  struct Iface {
    int number;
    std::string string;  // empty: no interface string
    std::string tty;     // empty: not a serial port
  };

  // Lays out the device folder, its bus link and then its interfaces. The same busid must go
  // through RemoveDevice before it is added again, because creating a link that exists throws. An
  // empty product leaves the file out altogether.
  void AddDevice(const std::string& busid, const std::string& vid, const std::string& pid,
                 const std::string& product, const std::vector<Iface>& ifaces) {
    const fs::path dev = root_ / "sys/devices/usb1" / busid;
    Write(dev / "idVendor", vid + "\n");
    Write(dev / "idProduct", pid + "\n");
    Write(dev / "bcdDevice", "0100\n");
    char n[8];
    // The count is padded to two places, so three interfaces read " 3" and the reader must accept
    // the leading blank.
    std::snprintf(n, sizeof n, "%2zu\n", ifaces.size());
    Write(dev / "bNumInterfaces", n);
    if (!product.empty()) Write(dev / "product", product + "\n");
    // Link targets count from the folder that holds the link: three steps up from
    // sys/bus/usb/devices is sys.
    fs::create_directory_symlink("../../../devices/usb1/" + busid,
                                 root_ / "sys/bus/usb/devices" / busid);
    for (const auto& i : ifaces) {
      const std::string name = busid + ":1." + std::to_string(i.number);
      const fs::path dir = dev / name;
      char hex[8];
      std::snprintf(hex, sizeof hex, "%02x\n", i.number);
      Write(dir / "bInterfaceNumber", hex);
      if (!i.string.empty()) Write(dir / "interface", i.string + "\n");
      // An interface without a port still has its folder and counts in bNumInterfaces.
      if (i.tty.empty()) continue;
      fs::create_directories(dir / "tty" / i.tty);
      // Two steps up from tty/ttyACM0 is the interface folder, which ties the port to its USB
      // interface.
      fs::create_directory_symlink("../..", dir / "tty" / i.tty / "device");
      fs::create_directory_symlink("../../devices/usb1/" + busid + "/" + name + "/tty/" + i.tty,
                                   root_ / "sys/class/tty" / i.tty);
      // A plain empty file stands in for the device node, so tests can compare its path but not
      // talk to it.
      Write(root_ / "dev" / i.tty, "");
    }
  }

  // Takes away the port links and nodes first, then the device. The caller must name all its
  // ports: a tty left out would stay behind as a dangling class link.
  void RemoveDevice(const std::string& busid, const std::vector<std::string>& ttys) {
    for (const auto& t : ttys) {
      fs::remove(root_ / "sys/class/tty" / t);
      fs::remove(root_ / "dev" / t);
    }
    fs::remove(root_ / "sys/bus/usb/devices" / busid);
    fs::remove_all(root_ / "sys/devices/usb1" / busid);
  }

  void AddSimulatedModem(const std::string& busid, const std::string& tty_prefix) {
    AddDevice(busid, "2e7a", "a406", "Quillbrook Modem",
              {{0, "Quillbrook HS-USB Diagnostics 9025", tty_prefix + "0"},
               {1, "Quillbrook HS-USB Application Terminal 9025", tty_prefix + "1"},
               {2, "Quillbrook HS-USB Modem 9025", tty_prefix + "2"}});
  }

  platform::DeviceTree Tree() { return platform::DeviceTree(root_.string(), store_.get()); }

  fs::path root_;
  std::unique_ptr<platform::SettingsStore> store_;
};

// The expected values are derived from the files: "2e7a" becomes VID_2E7A in capitals, bcdDevice
// 0100 gives REV_0100, interface 2 gives MI_02, and the ports are numbered from COM3 in interface
// order.
TEST_F(TreeFixture, PortsOfTheModemCarryWindowsStyleProperties) {
  AddSimulatedModem("1-1", "ttyACM");
  // A virtual terminal has no device link and is no serial port.
  fs::create_directories(root_ / "sys/class/tty/tty7");

  const auto ports = Tree().SerialPorts();
  // Has to stop the test here, as the lines below dereference the optional.
  ASSERT_TRUE(ports.has_value());
  ASSERT_EQ(ports->size(), 3u);
  const struct {
    const char* friendly;
    const char* hwid;
    const char* tty;
  } want[] = {
      {"Quillbrook HS-USB Diagnostics 9025 (COM3)", "USB\\VID_2E7A&PID_A406&REV_0100&MI_00",
       "ttyACM0"},
      {"Quillbrook HS-USB Application Terminal 9025 (COM4)",
       "USB\\VID_2E7A&PID_A406&REV_0100&MI_01", "ttyACM1"},
      {"Quillbrook HS-USB Modem 9025 (COM5)", "USB\\VID_2E7A&PID_A406&REV_0100&MI_02", "ttyACM2"},
  };
  for (std::size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ((*ports)[i].friendlyName, want[i].friendly);
    EXPECT_EQ((*ports)[i].hardwareIds.front(), want[i].hwid);
    EXPECT_EQ((*ports)[i].ttyName, want[i].tty);
    EXPECT_EQ((*ports)[i].devicePath, (root_ / "dev" / want[i].tty).string());
  }
  EXPECT_EQ((*ports)[2].PortName(), "COM5");
}

TEST_F(TreeFixture, DescriptionFallsBackToProductThenGenericName) {
  AddDevice("1-3", "05c6", "9091", "Some Product", {{0, "", "ttyUSB0"}});
  AddDevice("1-4", "05c6", "9092", "", {{0, "", "ttyUSB1"}});
  const auto ports = Tree().SerialPorts();
  ASSERT_EQ(ports->size(), 2u);
  EXPECT_EQ((*ports)[0].friendlyName, "Some Product (COM3)");
  // A device with one interface has no "&MI_" part.
  EXPECT_EQ((*ports)[0].hardwareIds.front(), "USB\\VID_05C6&PID_9091&REV_0100");
  EXPECT_EQ((*ports)[1].friendlyName, "USB Serial Port (COM4)");
}

// The store ties numbers to the USB port: 1-1 holds COM3 to COM5 even while empty, so the modem on
// 1-2 gets COM6 to COM8.
TEST_F(TreeFixture, ComNumbersAreStablePerUsbPortAndNewOnAnother) {
  AddSimulatedModem("1-1", "ttyACM");
  EXPECT_EQ(Tree().SerialDeviceMap().front().second, "COM3");

  // Unplugged and back on the same USB port: the same numbers.
  RemoveDevice("1-1", {"ttyACM0", "ttyACM1", "ttyACM2"});
  EXPECT_TRUE(Tree().SerialDeviceMap().empty());
  AddSimulatedModem("1-1", "ttyACM");
  auto map = Tree().SerialDeviceMap();
  ASSERT_EQ(map.size(), 3u);
  EXPECT_EQ(map[0], std::make_pair(std::string("\\Device\\ttyACM0"), std::string("COM3")));

  // On another USB port the device gets numbers of its own, as on a PC.
  RemoveDevice("1-1", {"ttyACM0", "ttyACM1", "ttyACM2"});
  AddSimulatedModem("1-2", "ttyACM");
  map = Tree().SerialDeviceMap();
  ASSERT_EQ(map.size(), 3u);
  EXPECT_EQ(map[0].second, "COM6");
  EXPECT_EQ(map[2].second, "COM8");
  // COM7 is the second port on 1-2. COM4 still belongs to 1-1, where nothing is plugged in, so it
  // has no path.
  EXPECT_EQ(Tree().DevicePathOf(7), (root_ / "dev/ttyACM1").string());
  EXPECT_FALSE(Tree().DevicePathOf(4).has_value());
}

// SerialPorts tells "no ports" (an empty list) from "could not look" (no value). SerialDeviceMap
// gives an empty map in both cases.
TEST_F(TreeFixture, MissingTtyClassIsAFailureAndEmptyTreeIsNot) {
  EXPECT_TRUE(Tree().SerialPorts().has_value());
  fs::remove_all(root_ / "sys/class/tty");
  EXPECT_FALSE(Tree().SerialPorts().has_value());
  EXPECT_TRUE(Tree().SerialDeviceMap().empty());
}

TEST_F(TreeFixture, UsbDevicesListsDevicesNotInterfacesNorHubs) {
  AddSimulatedModem("1-10", "ttyACM");
  AddDevice("1-9", "1234", "5678", "", {{0, "", ""}});
  fs::create_directory_symlink("../../../devices/usb1", root_ / "sys/bus/usb/devices/usb1");
  fs::create_directory_symlink("../../../devices/usb1/1-9/1-9:1.0",
                               root_ / "sys/bus/usb/devices/1-9:1.0");
  // The order is by number, not by text: a plain string sort would put "1-10" before "1-9". Device
  // 1-9 is listed although it has no serial port.
  EXPECT_EQ(Tree().UsbDevices(), (std::vector<std::string>{"1-9", "1-10"}));
}

// The monitor reports what changed between its looks, devices before their ports on arrival and
// ports before their device on removal, and its stop returns at once.
TEST_F(TreeFixture, MonitorPostsArrivalsAndRemovals) {
  // Present before Start, so it must give no notice. Its port takes COM3, which is why the modem's
  // ports arrive as COM4 to COM6.
  AddDevice("2-1", "1234", "5678", "Other", {{0, "", "ttyUSB5"}});
  const auto tree = Tree();
  platform::QueueDispatcher queue;
  std::vector<std::string> seen;
  // Declared after the tree, the queue and the list, so it is destroyed before them; the callback
  // holds the list by reference.
  platform::DeviceMonitor monitor(
      tree, queue,
      [&](const platform::DeviceChange& c) {
        seen.push_back(std::string(c.kind == platform::DeviceChange::Kind::Arrival ? "+" : "-") +
                       c.name);
      },
      50);
  monitor.Start();

  AddSimulatedModem("1-1", "ttyACM");
  // Four notices are due, one device and three ports. If one is missing, RunOne's time limit ends
  // the loop and the comparison below fails instead of hanging.
  while (seen.size() < 4 && queue.RunOne(std::chrono::seconds(10))) {
  }
  // The test writes the tree piece by piece, so a scan may catch the ports before their device:
  // every arrival is posted once, in whatever order the scans met them.
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(seen, (std::vector<std::string>{"+1-1", "+COM4", "+COM5", "+COM6"}));

  seen.clear();
  RemoveDevice("1-1", {"ttyACM0", "ttyACM1", "ttyACM2"});
  while (seen.size() < 4 && queue.RunOne(std::chrono::seconds(10))) {
  }
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(seen, (std::vector<std::string>{"-1-1", "-COM4", "-COM5", "-COM6"}));

  const auto before = std::chrono::steady_clock::now();
  monitor.Stop();
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(2));
  // Delivers what was still queued at the stop, so a repeated or late notice would push the count
  // past the four removals.
  queue.RunPending();
  EXPECT_EQ(seen.size(), 4u);  // the device that was there at the start gave no notice
}

}  // namespace
