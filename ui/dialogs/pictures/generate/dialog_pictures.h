#pragma once

#include <QImage>
#include <span>
#include <string_view>

namespace corvane::dialogs::pictures {

// One picture of the dialogs: its path under the resource prefix ":/dialogs" and how it is drawn.
struct DialogPicture {
  std::string_view path;
  int width;
  int height;
  QImage (*draw)();
};

std::span<const DialogPicture> DialogPictures();

}  // namespace corvane::dialogs::pictures
