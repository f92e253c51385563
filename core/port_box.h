// The window's port lists (diagnostic, AT, "Terminal") as a locked model. Port discovery refills
// them from whichever thread runs it, the worker reads the selected entry, and the window mirrors
// them into its combo boxes on the GUI thread.
#pragma once

#include <mutex>
#include <string>
#include <vector>

namespace corvane {

class PortBox {
 public:
  void Clear();
  void Add(const std::string& text);
  void AddAll(const std::vector<std::string>& texts);
  // Selects an entry by index; -1 selects none. Out of range selects none.
  void Select(int index);
  // Text of the selected entry, empty when none is selected.
  std::string Text() const;
  int ItemIndex() const;
  std::vector<std::string> Items() const;
  int Count() const;
  // Grows by one on every change, so a mirror can tell whether it is current.
  unsigned long Revision() const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> items_;
  int selected_ = -1;
  unsigned long revision_ = 0;
};

}  // namespace corvane
