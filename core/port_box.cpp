/*
 * Keeps a list, its selected index and a revision under one mutex taken once per call, so a call
 * sees a consistent state. Two calls in a row may straddle a refill by another thread; Items
 * returns a copy for that reason or any longer use.
 */
#include "core/port_box.h"

namespace corvane {

void PortBox::Clear() {
  std::lock_guard lock(mutex_);
  items_.clear();
  // Text indexes the list without a range check, so no old index may outlive the entries.
  selected_ = -1;
  ++revision_;
}

void PortBox::Add(const std::string& text) {
  std::lock_guard lock(mutex_);
  items_.push_back(text);
  ++revision_;
}

void PortBox::AddAll(const std::vector<std::string>& texts) {
  std::lock_guard lock(mutex_);
  items_.insert(items_.end(), texts.begin(), texts.end());
  ++revision_;
}

void PortBox::Select(int index) {
  std::lock_guard lock(mutex_);
  selected_ = (index >= 0 && index < static_cast<int>(items_.size())) ? index : -1;
  ++revision_;
}

std::string PortBox::Text() const {
  std::lock_guard lock(mutex_);
  return selected_ >= 0 ? items_[static_cast<std::size_t>(selected_)] : std::string();
}

int PortBox::ItemIndex() const {
  std::lock_guard lock(mutex_);
  return selected_;
}

std::vector<std::string> PortBox::Items() const {
  std::lock_guard lock(mutex_);
  return items_;
}

int PortBox::Count() const {
  std::lock_guard lock(mutex_);
  return static_cast<int>(items_.size());
}

unsigned long PortBox::Revision() const {
  std::lock_guard lock(mutex_);
  return revision_;
}

}  // namespace corvane
