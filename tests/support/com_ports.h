// Maps COM numbers to device nodes for the life of a test, in place of port discovery.
#pragma once

#include <map>
#include <mutex>
#include <string>

#include "platform/serial_port.h"

namespace testsupport {

class ScopedComPorts {
 public:
  ScopedComPorts() {
    platform::SetComPortResolver([this](int number) -> std::optional<std::string> {
      std::lock_guard lock(mutex_);
      const auto it = paths_.find(number);
      if (it == paths_.end()) return std::nullopt;
      return it->second;
    });
  }
  ~ScopedComPorts() { platform::SetComPortResolver(nullptr); }
  ScopedComPorts(const ScopedComPorts&) = delete;
  ScopedComPorts& operator=(const ScopedComPorts&) = delete;

  void Add(int number, const std::string& path) {
    std::lock_guard lock(mutex_);
    paths_[number] = path;
  }

 private:
  std::mutex mutex_;
  std::map<int, std::string> paths_;
};

}  // namespace testsupport
