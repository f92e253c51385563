// A text of the window that one thread writes while others read it (the device texts of the AT
// probe, the version label): every access takes the text's own lock, and the window mirrors it
// into its widgets on the GUI thread.
#pragma once

#include <mutex>
#include <string>

namespace corvane {

class LockedText {
 public:
  LockedText() = default;
  LockedText(const LockedText&) = delete;
  LockedText& operator=(const LockedText&) = delete;

  LockedText& operator=(std::string text) {
    std::lock_guard lock(mutex_);
    text_ = std::move(text);
    return *this;
  }
  std::string Get() const {
    std::lock_guard lock(mutex_);
    return text_;
  }
  operator std::string() const { return Get(); }
  bool Contains(const std::string& part) const {
    std::lock_guard lock(mutex_);
    return text_.find(part) != std::string::npos;
  }

 private:
  mutable std::mutex mutex_;
  std::string text_;
};

}  // namespace corvane
