// The folder a helper program lies in: the package's work folder, whose Config.ini it reads and
// answers in.
#pragma once

#include <filesystem>
#include <string>

namespace helpers {

inline std::string OwnFolder(const char* argv0) {
  std::error_code ec;
  auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) self = std::filesystem::absolute(argv0 != nullptr ? argv0 : ".", ec);
  return self.parent_path().string();
}

}  // namespace helpers
