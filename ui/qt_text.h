// The program keeps its texts as UTF-8 std::string; Qt's widgets take QString.
#pragma once

#include <QString>
#include <string>

namespace corvane::ui {

inline QString Q(const std::string& s) {
  return QString::fromStdString(s);
}

}  // namespace corvane::ui
