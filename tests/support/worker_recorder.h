// Records what a worker reports: every status line with its pair, and every error text.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "core/comms_thread.h"

namespace testsupport {

// The defaulted comparison covers all three fields, so a test can compare whole lists of lines.
struct StatusLine {
  corvane::CommStatus status;
  std::string text;
  corvane::MESSAGE_TYPE type;
  bool operator==(const StatusLine&) const = default;
};

// Takes over the worker's two report handlers, replacing any set before. They capture this object,
// so it must live for as long as the worker can report.
class WorkerRecorder {
 public:
  explicit WorkerRecorder(corvane::TCommsThread& worker) {
    worker.OnStatusText = [this](void*, corvane::CommStatus status, std::string& text, int,
                                 corvane::MESSAGE_TYPE type) {
      // The lock lets a test read the lists while the worker reports from another thread.
      std::lock_guard lock(mutex_);
      lines_.push_back({status, text, type});
    };
    worker.OnError = [this](void*, std::string& text, int) {
      std::lock_guard lock(mutex_);
      errors_.push_back(text);
    };
  }

  // Returns a copy, which later reports do not change.
  std::vector<StatusLine> Lines() {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  std::vector<std::string> Texts() {
    std::lock_guard lock(mutex_);
    std::vector<std::string> texts;
    for (const auto& line : lines_) texts.push_back(line.text);
    return texts;
  }
  std::vector<std::string> Errors() {
    std::lock_guard lock(mutex_);
    return errors_;
  }
  // One lock covers both lists, so no report can fall between the two clears.
  void Clear() {
    std::lock_guard lock(mutex_);
    lines_.clear();
    errors_.clear();
  }

 private:
  std::mutex mutex_;
  std::vector<StatusLine> lines_;
  std::vector<std::string> errors_;
};

}  // namespace testsupport
