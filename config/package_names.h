// How the package names its files: the resource behind a file name, and which configured or
// device-given names may become a file of the work folder.
#pragma once

#include <string>
#include <string_view>

namespace corvane {

struct ResourceName {
  std::string name;
  std::string type;
  bool operator==(const ResourceName&) const = default;
};

// A fastboot list entry that names a bare file: the name up to its first "." followed by "File",
// of the type behind that "." in upper case; a name without "." gives the type "BIN".
ResourceName FastbootListResource(std::string_view fileName);

// A part-of-EFS file: the name up to its first "." followed by "File", of the upper-cased type
// behind that "."; a name without "." names the resource "File" with the whole name as type.
ResourceName AddFileResource(std::string_view fileName);

// A fastboot list entry holding "/" or "\" is a path on the PC; both separate.
bool IsPcPath(std::string_view entry);
// The text behind the last "/" or "\" (the whole text when it holds neither).
std::string_view FileNameOfPath(std::string_view path);
// The text behind the last "/" (the whole entry when it has none): the file name of a device path.
std::string_view FileNameOfDevicePath(std::string_view entry);

// Whether a configured or device-given name may be used as a file of a folder: not empty, not
// "." or "..", and free of separators and control characters, so that it can never lead outside
// that folder.
bool IsPlainFileName(std::string_view name);

std::string UpperAscii(std::string_view text);
std::string LowerAscii(std::string_view text);

}  // namespace corvane
