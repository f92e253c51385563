#include "backup/local_paths.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>

#include "platform/last_error.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;

// Length of the well-formed UTF-8 sequence that starts at `pos`, 0 when none does.
std::size_t Utf8SequenceLength(std::string_view text, std::size_t pos) {
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
  const std::uint8_t lead = byte(pos);
  if (lead < 0x80) return 1;
  std::size_t length = 0;
  std::uint8_t low = 0x80, high = 0xBF;  // allowed range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (pos + length > text.size()) return 0;
  if (byte(pos + 1) < low || byte(pos + 1) > high) return 0;
  for (std::size_t i = 2; i < length; ++i) {
    if (byte(pos + i) < 0x80 || byte(pos + i) > 0xBF) return 0;
  }
  return length;
}

// `extra`: further bytes that must not stand as they are.
bool NeedsEscape(std::uint8_t c, std::string_view extra = {}) {
  if (extra.find(static_cast<char>(c)) != std::string_view::npos) return true;
  switch (c) {
    case '%':
    case '/':
    case '\\':
    case '*':
    case '?':
    case '"':
    case '<':
    case '>':
    case '|':
    case 0x7F:
      return true;
    default:
      return c < 0x20;
  }
}

void AppendEscaped(std::string& out, std::uint8_t c) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  out += '%';
  out += kHex[c >> 4];
  out += kHex[c & 0x0F];
}

// Appends `text` with every byte that needs it (and every byte of ill-formed UTF-8) escaped.
void AppendCleaned(std::string& out, std::string_view text, std::string_view extra) {
  for (std::size_t pos = 0; pos < text.size();) {
    const auto c = static_cast<std::uint8_t>(text[pos]);
    const std::size_t length = Utf8SequenceLength(text, pos);
    if (length == 0 || (length == 1 && NeedsEscape(c, extra))) {
      AppendEscaped(out, c);
      ++pos;
    } else {
      out.append(text.substr(pos, length));
      pos += length;
    }
  }
}

}  // namespace

std::optional<std::string> Utf8ToWide(std::string_view text) {
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t length = Utf8SequenceLength(text, pos);
    if (length == 0) return std::nullopt;
    pos += length;
  }
  return std::string(text);
}

std::string CleanDeviceNameComponent(std::string_view component) {
  std::string out;
  if (component.empty()) return "%";  // never produced by an escape, so still injective
  if (component == "." || component == "..") {
    for (char c : component) AppendEscaped(out, static_cast<std::uint8_t>(c));
    return out;
  }
  AppendCleaned(out, component, {});
  return out;
}

std::string DeviceFolderNameComponent(std::string_view value) {
  const auto framing = [](char c) { return c == '\r' || c == '\n'; };
  while (!value.empty() && framing(value.front())) value.remove_prefix(1);
  while (!value.empty() && framing(value.back())) value.remove_suffix(1);
  // Inside the brackets an empty value, "." or ".." cannot be a whole path component, so they
  // stand as they are; a bracket would let one value pass for the end of another.
  std::string out;
  AppendCleaned(out, value, "[]");
  return out;
}

std::string DevicePathToMirrorRelative(std::string_view device_path) {
  std::string out;
  std::size_t pos = 0;
  while (pos <= device_path.size()) {
    std::size_t end = device_path.find('/', pos);
    if (end == std::string_view::npos) end = device_path.size();
    const std::string_view component = device_path.substr(pos, end - pos);
    if (!component.empty()) {
      if (!out.empty()) out += '/';
      out += CleanDeviceNameComponent(component);
    }
    pos = end + 1;
  }
  return out;
}

std::string MirrorRoot(const std::string& device_backup_dir) {
  return device_backup_dir + "/EFS";
}

std::string MirrorPath(const std::string& device_backup_dir, std::string_view device_path) {
  const std::string relative = DevicePathToMirrorRelative(device_path);
  std::string out = MirrorRoot(device_backup_dir);
  if (!relative.empty()) out += "/" + relative;
  return out;
}

std::string FolderPart(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(0, slash);
}

std::string NamePart(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool IsLexicallyUnder(const std::string& root, const std::string& path, bool strict) {
  if (root.empty() || path.empty()) return false;
  const fs::path normal_root = fs::path(root).lexically_normal();
  const fs::path normal_path = fs::path(path).lexically_normal();
  if (normal_root.is_absolute() != normal_path.is_absolute()) return false;
  const fs::path relative = normal_path.lexically_relative(normal_root);
  if (relative.empty()) return false;
  if (relative == ".") return !strict;
  for (const auto& part : relative) {
    if (part == "..") return false;
  }
  return true;
}

bool HasNoLinksBelow(const std::string& root, const std::string& path) {
  if (!IsLexicallyUnder(root, path, false)) return false;
  const fs::path relative =
      fs::path(path).lexically_normal().lexically_relative(fs::path(root).lexically_normal());
  fs::path current = fs::path(root).lexically_normal();
  for (const auto& part : relative) {
    if (part.empty() || part == ".") continue;
    current /= part;
    struct stat st {};
    if (::lstat(current.c_str(), &st) != 0) return true;  // nothing further exists yet
    if (S_ISLNK(st.st_mode)) return false;
  }
  return true;
}

UniqueFd OpenFolderBelow(const std::string& anchor, const std::string& path, bool create) {
  if (!IsLexicallyUnder(anchor, path, false)) {
    platform::SetLastError(EINVAL);
    return {};
  }
  if (create) {
    std::error_code ec;
    fs::create_directories(anchor, ec);
  }
  UniqueFd folder(::open(anchor.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder) {
    platform::CaptureErrno();
    return {};
  }
  const fs::path relative =
      fs::path(path).lexically_normal().lexically_relative(fs::path(anchor).lexically_normal());
  for (const auto& part : relative) {
    const std::string name = part.string();
    if (name.empty() || name == ".") continue;
    if (create && ::mkdirat(folder.get(), name.c_str(), 0700) != 0 && errno != EEXIST) {
      platform::CaptureErrno();
      return {};
    }
    UniqueFd next(
        ::openat(folder.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!next) {
      platform::CaptureErrno();
      return {};
    }
    folder = std::move(next);
  }
  return folder;
}

std::string ReplaceFolderNameChars(std::string path) {
  for (char& c : path) {
    switch (c) {
      case '\\':
      case '*':
      case '?':
      case '"':
      case '<':
      case '>':
      case '|':
        c = '_';
        break;
      default:
        break;
    }
  }
  return path;
}

std::vector<std::string> FolderPrefixes(const std::string& path) {
  std::vector<std::string> prefixes;
  // The first piece (the root, or the first folder of a relative path) is where creation starts.
  std::size_t start = path.find('/');
  if (start == std::string::npos) return prefixes;
  std::size_t pos = start + 1;
  while (pos < path.size()) {
    std::size_t end = path.find('/', pos);
    if (end == std::string::npos) end = path.size();
    if (end > pos) prefixes.push_back(path.substr(0, end));
    pos = end + 1;
  }
  return prefixes;
}

namespace {

bool RemoveContents(int dir_fd) {
  DIR* dir = ::fdopendir(dir_fd);
  if (dir == nullptr) {
    ::close(dir_fd);
    return false;
  }
  bool ok = true;
  std::vector<std::string> names;
  while (dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  for (const auto& name : names) {
    struct stat st {};
    if (::fstatat(::dirfd(dir), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      ok = false;
      continue;
    }
    if (S_ISDIR(st.st_mode)) {
      const int child =
          ::openat(::dirfd(dir), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (child < 0 || !RemoveContents(child) ||
          ::unlinkat(::dirfd(dir), name.c_str(), AT_REMOVEDIR) != 0) {
        ok = false;
      }
    } else if (::unlinkat(::dirfd(dir), name.c_str(), 0) != 0) {
      ok = false;
    }
  }
  ::closedir(dir);  // closes dir_fd too
  return ok;
}

}  // namespace

bool RemoveTreeNoFollow(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  if (!RemoveContents(fd)) return false;
  return ::rmdir(path.c_str()) == 0;
}

}  // namespace corvane
