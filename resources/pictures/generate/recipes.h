#pragma once

#include <QImage>
#include <span>
#include <string_view>

namespace corvane::pictures {

// How one picture file is drawn.
struct Recipe {
  std::string_view file;
  QImage (*draw)();
};

std::span<const Recipe> MainWindowRecipes();
std::span<const Recipe> GuideRecipes();

}  // namespace corvane::pictures
