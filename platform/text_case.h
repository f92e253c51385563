// Comparison of names that Windows treats without regard to case (file, process and resource
// names). ASCII only: the names the program compares are ASCII.
#pragma once

#include <algorithm>
#include <cctype>
#include <string_view>

namespace platform {

inline bool SameText(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) ==
           std::tolower(static_cast<unsigned char>(y));
  });
}

}  // namespace platform
