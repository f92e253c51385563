// A device in its processor's boot-ROM mode: USB identity 0451:D00E (unless told otherwise), one
// vendor-class interface whose USB node takes bulk writes, and nothing else. It records every
// push record it receives: a 4-byte little-endian byte count, then that many loader bytes, each
// one bulk transfer on one connection. A device with other ids stands for the other devices of
// the loader driver's class.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "sim/device_tree.h"
#include "sim/listener.h"
#include "sim/types.h"

namespace sim {

struct PushRecord {
  std::uint32_t length = 0;  // the count the host announced
  Bytes loader;              // the bytes of the transfer that followed
};

class BootRomDevice {
 public:
  struct Options {
    std::filesystem::path root;
    std::string busid = "1-5";
    int devnum = 50;
    std::uint16_t vendor = 0x0451;
    std::uint16_t product = 0xd00e;
  };

  // Appears on the bus at once; throws std::runtime_error when its nodes cannot be made.
  explicit BootRomDevice(Options options);
  // Leaves the bus and takes away what it made.
  ~BootRomDevice();
  BootRomDevice(const BootRomDevice&) = delete;
  BootRomDevice& operator=(const BootRomDevice&) = delete;

  std::vector<PushRecord> Records();
  // How many times the host connected to the USB node (opened the device or its pipe).
  int Opens();

 private:
  void Serve(int fd);

  Composition composition_;
  TreeRecord tree_;
  std::mutex mutex_;
  std::vector<PushRecord> records_;  // guarded by mutex_
  int opens_ = 0;                    // guarded by mutex_
  std::unique_ptr<Listener> listener_;
};

}  // namespace sim
