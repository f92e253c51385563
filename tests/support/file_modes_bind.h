// File modes bind root too while this lives: as root it takes away, from the effective set of the
// calling thread, the capabilities that let root open any file, and gives them back at the end.
// Threads started meanwhile inherit the reduced set, so a port that a test's file mode closes is
// refused with EACCES to the program's own threads, as it is to an ordinary user. An ordinary user
// is bound by file modes already; then this does nothing.
#pragma once

#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <string>

#include "platform/device_tree.h"
#include "platform/usb_devices.h"

namespace testsupport {

class FileModesBind {
 public:
  FileModesBind() {
    if (::geteuid() != 0) return;
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    if (::syscall(SYS_capget, &header, saved_) != 0) return;
    __user_cap_data_struct reduced[2] = {saved_[0], saved_[1]};
    for (const int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH}) {
      reduced[CAP_TO_INDEX(cap)].effective &= ~CAP_TO_MASK(cap);
    }
    dropped_ = ::syscall(SYS_capset, &header, reduced) == 0;
  }
  ~FileModesBind() {
    if (!dropped_) return;
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    ::syscall(SYS_capset, &header, saved_);
  }
  FileModesBind(const FileModesBind&) = delete;
  FileModesBind& operator=(const FileModesBind&) = delete;

  // False for root when the capabilities could not be taken away: file modes do not bind then.
  bool Binds() const { return dropped_ || ::geteuid() != 0; }

 private:
  bool dropped_ = false;
  __user_cap_data_struct saved_[2]{};
};

// The USB device node of the first serial port's device in the device tree, closed to every user
// (file mode 0) while this lives; with FileModesBind, root is refused it too. Its mode comes back
// at the end, whatever the test did meanwhile.
class ClosedUsbNode {
 public:
  ClosedUsbNode() {
    const auto ports = platform::DeviceTree().SerialPorts();
    if (!ports || ports->empty()) return;
    const auto node = platform::usb::DeviceNodeOf(ports->front().busid);
    struct stat st {};
    if (!node || ::stat(node->c_str(), &st) != 0 || ::chmod(node->c_str(), 0) != 0) return;
    path_ = node->string();
    mode_ = st.st_mode & 07777;
  }
  ~ClosedUsbNode() {
    if (!path_.empty()) ::chmod(path_.c_str(), mode_);
  }
  ClosedUsbNode(const ClosedUsbNode&) = delete;
  ClosedUsbNode& operator=(const ClosedUsbNode&) = delete;

  // Empty when there was no such node to close.
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
  mode_t mode_ = 0;
};

}  // namespace testsupport
