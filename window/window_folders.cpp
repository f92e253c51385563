// The window's two folder operations: the work folders and the run log's folders are made with
// CreateFolderPath, the work folders are deleted at shutdown with DeleteFolderTree.
#include <filesystem>
#include <stdexcept>
#include <system_error>

#include "core/flash_src_ui_form.h"

namespace corvane {

namespace fs = std::filesystem;

void TFlashSrcUiForm::CreateFolderPath(const std::string& path) {
  // Parts end after every separator; the first one (the root or the first name) is not created.
  std::size_t end = path.find_first_of("/\\");
  if (end == std::string::npos) return;
  std::string built = path.substr(0, end) + "/";
  while (end + 1 < path.size()) {
    const std::size_t next = path.find_first_of("/\\", end + 1);
    const std::size_t stop = next == std::string::npos ? path.size() : next + 1;
    built += path.substr(end + 1, (next == std::string::npos ? stop : next) - end - 1);
    if (next != std::string::npos) built += '/';
    end = stop - 1;
    std::error_code ec;
    if (fs::is_directory(built, ec)) continue;
    // Another process may make the folder meanwhile; the look that says so must not replace the
    // reason the creation failed with (a folder that may not be written says "no such file").
    std::error_code made;
    if (!fs::create_directory(built, made) && !fs::is_directory(built, ec)) {
      // What stands there is no folder.
      if (made == std::errc::file_exists) made = std::make_error_code(std::errc::not_a_directory);
      // The system's reason goes behind the folder: the user can do something about it.
      throw std::runtime_error("Could not create folder!" + built + " (" + made.message() + ")");
    }
    if (next == std::string::npos) break;
  }
}

bool TFlashSrcUiForm::DeleteFolderTree(const std::string& path) {
  std::string folder = path;
  if (!folder.empty() && (folder.back() == '/' || folder.back() == '\\')) folder.pop_back();
  // An empty path would name the current folder, and "" after the cut is the root.
  if (folder.empty()) return false;
  std::error_code ec;
  fs::remove_all(folder, ec);
  if (ec) return false;
  return !fs::is_directory(folder, ec);
}

}  // namespace corvane
