// Work folders and a window for the package tests: the embedded configuration read as start-up
// reads it, and the files of a folder listed.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "platform/resources.h"
#include "tests/unit/config_test_support.h"

namespace corvane::testing {

inline std::set<std::string> FilesIn(const std::string& folder) {
  std::set<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(folder)) {
    names.insert(e.path().filename().string());
  }
  return names;
}

inline std::vector<std::uint8_t> ReadBytes(const std::string& path) {
  const std::string text = ReadText(path);
  return {text.begin(), text.end()};
}

inline std::vector<std::uint8_t> Resource(const char* name, const char* type) {
  const auto bytes = platform::FindResource(name, type);
  if (!bytes) return {};
  return {bytes->begin(), bytes->end()};
}

// A window whose work folder is a fresh private folder holding the embedded Config.ini, read.
class EmbeddedPackageForm : public RecordingForm {
 public:
  explicit EmbeddedPackageForm(const TempDir& work) {
    TempFilesDir = work.Path();
    platform::WriteResource("ConfigFile", "INI", work.File("Config.ini"));
    LoadConfig(work.File("Config.ini"));
  }
};

}  // namespace corvane::testing
