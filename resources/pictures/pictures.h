#pragma once

#include <QString>
#include <string_view>

namespace corvane::pictures {

// Registers the embedded pictures; call once before the first picture is loaded.
void InitPictures();

// ":/pictures/<alias>", the resource path of a picture of picture_table.h.
QString PicturePath(std::string_view alias);

}  // namespace corvane::pictures
