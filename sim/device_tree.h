// Writes the device's nodes below the simulator's root in the shape the host's sysfs and /dev
// have (docs/device-tree.md), and takes away exactly what it wrote.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "sim/composition.h"

namespace sim {

// Paths made, in the order they were made; Remove takes them away in reverse, so a reader of the
// tree never sees a link to something already gone.
class TreeRecord {
 public:
  TreeRecord() = default;
  TreeRecord(const TreeRecord&) = delete;
  TreeRecord& operator=(const TreeRecord&) = delete;
  TreeRecord(TreeRecord&&) = default;
  TreeRecord& operator=(TreeRecord&&) = default;
  ~TreeRecord() { Remove(); }

  // Creates each missing directory along the path and records the ones it made.
  void Dirs(const std::filesystem::path& dir);
  void File(const std::filesystem::path& file, std::string_view content);
  void Link(const std::filesystem::path& link, const std::filesystem::path& target);
  // A node someone else created (a bound socket).
  void Adopt(const std::filesystem::path& path) { made_.push_back(path); }
  void Remove();

 private:
  std::vector<std::filesystem::path> made_;
};

struct PortNode {
  Role role;
  std::string tty;         // "ttyUSB0"
  std::string slave_path;  // the pseudo-terminal the node leads to
};

struct Enumeration {
  const Composition* composition;
  std::string busid;  // "1-1"
  int bus = 1;
  int devnum = 1;
  std::vector<PortNode> ports;  // one per serial interface, in interface order
  // SCSI host number and sg number of the mass-storage interface's device, when the composition
  // has one; its node (ScsiGenericNodePath) is bound by the caller.
  int scsi = 0;
};

// The fixed folders every enumeration hangs from.
void BuildBase(const std::filesystem::path& root, TreeRecord& record);
// One device's tty nodes and sysfs entries, the entries last. Its USB node and SCSI generic node
// are bound by the caller, before.
void BuildDevice(const std::filesystem::path& root, const Enumeration& e, TreeRecord& record);
// Relative path of the USB device node: dev/bus/usb/001/002.
std::filesystem::path UsbNodePath(int bus, int devnum);
// Relative path of the SCSI generic node sg<n>: dev/sg0.
std::filesystem::path ScsiGenericNodePath(int n);

}  // namespace sim
