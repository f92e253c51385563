/*
 * Turns file names into resource names and checks or cuts names and paths by plain text search,
 * without touching the file system. The functions keep no state; those returning string_view point
 * into the caller's text, which must outlive the result.
 */
#include "config/package_names.h"

#include <algorithm>
#include <cctype>

namespace corvane {

std::string UpperAscii(std::string_view text) {
  std::string out(text);
  // The cast is needed because toupper is undefined for negative char values other than EOF.
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

std::string LowerAscii(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

ResourceName FastbootListResource(std::string_view fileName) {
  const auto dot = fileName.find('.');
  if (dot == std::string_view::npos) return {std::string(fileName) + "File", "BIN"};
  // Only the first dot splits: "system.img.ext4" gives "systemFile" of type "IMG.EXT4".
  return {std::string(fileName.substr(0, dot)) + "File", UpperAscii(fileName.substr(dot + 1))};
}

ResourceName AddFileResource(std::string_view fileName) {
  const auto dot = fileName.find('.');
  if (dot == std::string_view::npos) return {"File", UpperAscii(fileName)};
  return {std::string(fileName.substr(0, dot)) + "File", UpperAscii(fileName.substr(dot + 1))};
}

bool IsPcPath(std::string_view entry) {
  return entry.find_first_of("/\\") != std::string_view::npos;
}

std::string_view FileNameOfPath(std::string_view path) {
  const auto sep = path.find_last_of("/\\");
  return sep == std::string_view::npos ? path : path.substr(sep + 1);
}

std::string_view FileNameOfDevicePath(std::string_view entry) {
  const auto sep = entry.rfind('/');
  return sep == std::string_view::npos ? entry : entry.substr(sep + 1);
}

bool IsPlainFileName(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  return std::ranges::none_of(name, [](char c) {
    // Where char is signed, UTF-8 bytes would be negative and count as control characters without
    // this cast.
    const auto u = static_cast<unsigned char>(c);
    return c == '/' || c == '\\' || u < 0x20 || u == 0x7F;
  });
}

}  // namespace corvane
