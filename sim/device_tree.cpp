/*
 * Builds a directory tree of folders, small text files and symlinks that imitates what Linux shows
 * for one USB device, and notes each path it makes so that the tree can be taken down again.
 * BuildBase lays the shared folders and must run first, because creating a file or link does not
 * create its parent folder. BuildDevice then fills in the device's own folder and its interfaces
 * while collecting where the tty and SCSI generic entries lie, and turns those notes into class
 * and bus links at the end. A filesystem error throws halfway, and what was made so far is still
 * in the TreeRecord for Remove.
 */
#include "sim/device_tree.h"

#include <cstdio>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <system_error>

namespace sim {
namespace fs = std::filesystem;
namespace {

// The mask holds the value to four digits, so digits, newline and terminator take six of the eight
// bytes. 0x5C6 becomes "05c6" and a newline.
std::string Hex4(unsigned v) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%04x\n", v & 0xFFFF);
  return buf;
}

std::string Hex2(unsigned v) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%02x\n", v & 0xFF);
  return buf;
}

}  // namespace

// Walks up from dir to the first ancestor that exists, then creates downwards. With "sys" present,
// "sys/bus/usb" collects usb and bus, then makes bus before usb. Folders that were already there
// are not recorded, so Remove leaves them alone.
void TreeRecord::Dirs(const fs::path& dir) {
  std::vector<fs::path> missing;
  for (fs::path p = dir; !p.empty() && !fs::exists(fs::symlink_status(p)); p = p.parent_path()) {
    missing.push_back(p);
    // A filesystem root is its own parent, so without this stop the walk would not end.
    if (p == p.parent_path()) break;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    fs::create_directory(*it);
    made_.push_back(*it);
  }
}

void TreeRecord::File(const fs::path& file, std::string_view content) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  if (!out) throw std::runtime_error("cannot write " + file.string());
  made_.push_back(file);
}

void TreeRecord::Link(const fs::path& link, const fs::path& target) {
  // The target is stored as text and not looked up, so a relative one counts from the folder that
  // holds the link.
  fs::create_symlink(target, link);
  made_.push_back(link);
}

void TreeRecord::Remove() {
  // Going backwards empties a folder before its own turn comes. fs::remove does not delete a
  // folder that still has entries, and errors are dropped because the destructor runs this too.
  for (auto it = made_.rbegin(); it != made_.rend(); ++it) {
    std::error_code ec;
    fs::remove(*it, ec);
  }
  made_.clear();
}

fs::path UsbNodePath(int bus, int devnum) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "dev/bus/usb/%03d/%03d", bus, devnum);
  return buf;
}

fs::path ScsiGenericNodePath(int n) {
  return fs::path("dev") / ("sg" + std::to_string(n));
}

void BuildBase(const fs::path& root, TreeRecord& record) {
  record.Dirs(root);
  record.Dirs(root / "sys/bus/usb/devices");
  record.Dirs(root / "sys/class/tty");
  record.Dirs(root / "sys/class/scsi_generic");
  record.Dirs(root / "sys/devices/usb1");
  // Dropping the device number leaves dev/bus/usb/001. This call also creates "dev", which the tty
  // links of BuildDevice need.
  record.Dirs(root / UsbNodePath(1, 1).parent_path());
}

void BuildDevice(const fs::path& root, const Enumeration& e, TreeRecord& record) {
  const Composition& c = *e.composition;
  // The tty nodes first and the links that publish the device last: whoever finds the device can
  // open every node of it.
  for (const PortNode& p : e.ports) record.Link(root / "dev" / p.tty, p.slave_path);
  const std::string usb = "usb" + std::to_string(e.bus);
  const fs::path dev_dir = root / "sys/devices" / usb / e.busid;
  record.Dirs(dev_dir);
  record.File(dev_dir / "idVendor", Hex4(c.vendor));
  record.File(dev_dir / "idProduct", Hex4(c.product));
  record.File(dev_dir / "bcdDevice", Hex4(c.bcd));
  record.File(dev_dir / "busnum", std::to_string(e.bus) + "\n");
  record.File(dev_dir / "devnum", std::to_string(e.devnum) + "\n");
  char count[8];
  // The width of two pads with a space, as sysfs does: four interfaces give " 4".
  std::snprintf(count, sizeof count, "%2zu\n", c.interfaces.size());
  record.File(dev_dir / "bNumInterfaces", count);
  if (!c.manufacturer.empty())
    record.File(dev_dir / "manufacturer", std::string(c.manufacturer) + "\n");
  if (!c.product_text.empty()) record.File(dev_dir / "product", std::string(c.product_text) + "\n");

  std::vector<std::pair<std::string, fs::path>> ttys;  // name, tty dir relative to sys/devices
  std::optional<fs::path> sg_dir;                      // relative to sys/devices
  // Counted apart from n, since only interfaces with a role use up a port: with roles on
  // interfaces 0 and 2, interface 2 takes ports[1].
  std::size_t port_index = 0;
  for (std::size_t n = 0; n < c.interfaces.size(); ++n) {
    const UsbInterface& i = c.interfaces[n];
    const std::string name = e.busid + ":1." + std::to_string(n);
    const fs::path if_dir = dev_dir / name;
    record.Dirs(if_dir);
    record.File(if_dir / "bInterfaceNumber", Hex2(static_cast<unsigned>(n)));
    record.File(if_dir / "bInterfaceClass", Hex2(i.cls));
    record.File(if_dir / "bInterfaceSubClass", Hex2(i.subclass));
    record.File(if_dir / "bInterfaceProtocol", Hex2(i.protocol));
    if (!i.text.empty()) record.File(if_dir / "interface", std::string(i.text) + "\n");
    for (const std::uint8_t address : i.bulk_endpoints) {
      // Hex2 ends in a newline, which must not get into a folder name: 0x81 gives "ep_81".
      const fs::path ep = if_dir / ("ep_" + Hex2(address).substr(0, 2));
      record.Dirs(ep);
      record.File(ep / "bEndpointAddress", Hex2(address));
      record.File(ep / "bmAttributes", Hex2(2));
      record.File(ep / "wMaxPacketSize", Hex4(512));
      record.File(ep / "type", "Bulk\n");
      record.File(ep / "direction", (address & 0x80) != 0 ? "in\n" : "out\n");
    }
    // When there are more roles than ports, the interfaces left over get no tty folder.
    if (i.role && port_index < e.ports.size()) {
      const PortNode& p = e.ports[port_index++];
      const fs::path tty_dir = if_dir / "tty" / p.tty;
      record.Dirs(tty_dir);
      // Two levels up from tty/ttyUSB0 is the interface's own folder.
      record.Link(tty_dir / "device", "../..");
      ttys.emplace_back(p.tty, fs::path(usb) / e.busid / name / "tty" / p.tty);
    }
    // Enumeration carries a single SCSI number, so only the first interface with a SCSI type gets
    // a host.
    if (i.scsi_type && !sg_dir) {
      // The kernel's USB storage driver adds a SCSI host with one target and one unit.
      const std::string h = std::to_string(e.scsi);
      const fs::path unit = fs::path("host" + h) / ("target" + h + ":0:0") / (h + ":0:0:0");
      record.Dirs(if_dir / unit);
      record.File(if_dir / unit / "type", std::to_string(*i.scsi_type) + "\n");
      const std::string sg = "sg" + h;
      record.Dirs(if_dir / unit / "scsi_generic" / sg);
      record.File(if_dir / unit / "scsi_generic" / sg / "dev", "21:" + h + "\n");
      // Three levels up from the sg folder is the target folder, from which the link comes back
      // down to the unit.
      record.Link(if_dir / unit / "scsi_generic" / sg / "device", "../../../" + h + ":0:0:0");
      sg_dir = fs::path(usb) / e.busid / name / unit / "scsi_generic" / sg;
    }
  }
  // Links last: whoever follows one finds a complete device behind it. The device's own entry,
  // which a look for devices starts from, comes last of all.
  for (const auto& [tty, rel] : ttys) {
    record.Link(root / "sys/class/tty" / tty, fs::path("../../devices") / rel);
  }
  if (sg_dir) {
    record.Link(root / "sys/class/scsi_generic" / sg_dir->filename(),
                fs::path("../../devices") / *sg_dir);
  }
  for (std::size_t n = 0; n < c.interfaces.size(); ++n) {
    const std::string name = e.busid + ":1." + std::to_string(n);
    // This folder lies one level deeper than sys/class/tty, hence three steps up to reach sys
    // instead of two.
    record.Link(root / "sys/bus/usb/devices" / name,
                fs::path("../../../devices") / usb / e.busid / name);
  }
  record.Link(root / "sys/bus/usb/devices" / e.busid, fs::path("../../../devices") / usb / e.busid);
}

}  // namespace sim
