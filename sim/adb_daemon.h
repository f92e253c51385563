// The modem's adb daemon on a loopback TCP port, as a device that adb reaches over the network:
// the adb wire protocol (CNXN, OPEN, OKAY, WRTE, CLSE) with the "shell:" service and the file
// sync service ("sync:": STAT, RECV with DATA and DONE, QUIT) for `adb pull`. "sys_reboot
// bootloader" makes the device restart into its bootloader; the daemon is gone from then on.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "sim/listener.h"
#include "sim/types.h"

namespace sim {

class Device;

class AdbDaemon {
 public:
  // Listens on 127.0.0.1 on a free port. `device` (may be null) is the modem the daemon runs on.
  explicit AdbDaemon(Device* device);
  ~AdbDaemon();
  AdbDaemon(const AdbDaemon&) = delete;
  AdbDaemon& operator=(const AdbDaemon&) = delete;

  std::uint16_t port() const { return port_; }
  // "127.0.0.1:<port>", the serial adb gives the device.
  std::string Serial() const;

  // A file of the device's file system that `pull` can fetch.
  void PutFile(const std::string& path, Bytes content);
  // Drops every connection and answers no handshake any more: adb keeps the device, offline.
  void GoOffline();
  // Shell commands received, in order.
  std::vector<std::string> ShellLog();

 private:
  struct Message;
  class Session;
  void Serve(int fd);
  std::string Shell(const std::string& command, bool& reboot);
  void RebootToBootloader();
  std::optional<Bytes> File(const std::string& path);

  Device* device_;
  std::uint16_t port_ = 0;
  std::mutex mutex_;
  std::map<std::string, Bytes> files_;  // guarded by mutex_
  std::vector<std::string> shell_log_;  // guarded by mutex_
  bool online_ = true;                  // guarded by mutex_
  std::vector<int> sessions_;           // guarded by mutex_: descriptors of live connections
  std::unique_ptr<Listener> listener_;
};

}  // namespace sim
