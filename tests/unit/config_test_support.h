// Temporary folders, fixture files and a window that records its message boxes, for the tests of
// the configuration and file routines.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/flash_src_ui_form.h"

namespace corvane::testing {

class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "corvane-cfg-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  std::string File(const std::string& name) const { return (path_ / name).string(); }
  std::string Path() const { return path_.string(); }

 private:
  std::filesystem::path path_;
};

inline void WriteText(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

inline std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Reads `ini` as Config.ini into `form`.
inline void LoadConfigText(TFlashSrcUiForm& form, const std::string& ini) {
  TempDir dir;
  WriteText(dir.File("Config.ini"), ini);
  form.LoadConfig(dir.File("Config.ini"));
}

// The window's toolkit-free part with its message boxes recorded; every box answers OK.
class RecordingForm : public TFlashSrcUiForm {
 public:
  RecordingForm() {
    MessageBoxHandler = [this](const MessageBoxRequest& r) {
      boxes.push_back(r);
      return kIdOk;
    };
  }
  std::vector<MessageBoxRequest> boxes;
};

}  // namespace corvane::testing
