// The window's list of accepted images (columns "File Name" and "Location"), kept without any
// toolkit: the Qt window mirrors it. Start tests its item count.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace corvane {

struct FileListItem {
  std::string Caption;   // the file name without folder
  std::string Location;  // the folder, with its trailing separator
  bool Checked = true;
  bool operator==(const FileListItem&) const = default;
};

class FileListModel {
 public:
  void Clear() {
    items_.clear();
    Changed();
  }
  // One checked item for the file at `path`.
  void Add(const std::string& path) {
    const auto sep = path.rfind('/');
    const std::size_t cut = sep == std::string::npos ? 0 : sep + 1;
    items_.push_back({path.substr(cut), path.substr(0, cut), true});
    Changed();
  }
  std::size_t Count() const { return items_.size(); }
  const std::vector<FileListItem>& Items() const { return items_; }

  // Called after every change; the window refreshes its view from Items().
  std::function<void()> OnChange;

 private:
  void Changed() const {
    if (OnChange) OnChange();
  }
  std::vector<FileListItem> items_;
};

}  // namespace corvane
