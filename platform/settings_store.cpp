#include "platform/settings_store.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

#include "platform/last_error.h"

namespace platform {

namespace {

namespace fs = std::filesystem;

// One lock for every store of the process: the stores are small and rarely written, and a second
// store object on the same file must not interleave with the first.
std::mutex& ProcessLock() {
  static std::mutex m;
  return m;
}

// Holds the advisory lock of the store's file for one read-modify-write, so that two processes
// sharing the file (the program and a helper) do not lose each other's changes.
class FileLock {
 public:
  explicit FileLock(const std::string& path) {
    fd_ = ::open((path + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ >= 0) {
      while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
      }
    }
  }
  ~FileLock() {
    if (fd_ >= 0) ::close(fd_);  // closing releases the lock
  }
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

 private:
  int fd_ = -1;
};

// Names and texts may hold any byte; the few that the line format uses are written as %XX.
bool NeedsEscape(char c) {
  return c == '%' || c == '=' || c == '\n' || c == '\r' || c == '[' || c == ']' || c == '\0';
}

std::string Escape(const std::string& s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    if (NeedsEscape(c)) {
      const auto b = static_cast<unsigned char>(c);
      out += '%';
      out += kHex[b >> 4];
      out += kHex[b & 0xF];
    } else {
      out += c;
    }
  }
  return out;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

std::string Unescape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && HexDigit(s[i + 1]) >= 0 && HexDigit(s[i + 2]) >= 0) {
      out += static_cast<char>(HexDigit(s[i + 1]) * 16 + HexDigit(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// The store's folder is private to the user: it may hold the last milestone and port numbers.
// False, with the system's reason as the last error, when it is missing and cannot be made.
bool MakeParentFolder(const std::string& path) {
  const fs::path target(path);
  if (!target.has_parent_path() || fs::exists(target.parent_path())) return true;
  std::error_code ec;
  fs::create_directories(target.parent_path(), ec);
  if (ec) {
    SetLastError(ec.value());
    return false;
  }
  fs::permissions(target.parent_path(), fs::perms::owner_all, fs::perm_options::replace, ec);
  return true;
}

std::string EnvOrEmpty(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr ? std::string(v) : std::string();
}

}  // namespace

SettingsStore::SettingsStore(std::string path) : path_(std::move(path)) {}

std::string SettingsStore::DefaultPath() {
  if (auto over = EnvOrEmpty("CORVANE_SETTINGS_FILE"); !over.empty()) return over;
  if (auto xdg = EnvOrEmpty("XDG_CONFIG_HOME"); !xdg.empty()) return xdg + "/corvane/settings";
  if (auto home = EnvOrEmpty("HOME"); !home.empty()) return home + "/.config/corvane/settings";
  return "corvane-settings";
}

SettingsStore& SettingsStore::User() {
  static SettingsStore store(DefaultPath());
  return store;
}

// File format: "[key]" lines open a key; "t name=text" and "n name=number" lines are its values.
SettingsStore::Content SettingsStore::Load() const {
  Content content;
  std::ifstream in(path_, std::ios::binary);
  if (!in) return content;
  std::string line;
  Values* current = nullptr;
  while (std::getline(in, line)) {
    if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
      current = &content[Unescape(std::string_view(line).substr(1, line.size() - 2))];
      continue;
    }
    if (current == nullptr || line.size() < 3 || line[1] != ' ') continue;
    const auto eq = line.find('=', 2);
    if (eq == std::string::npos) continue;
    const std::string name = Unescape(std::string_view(line).substr(2, eq - 2));
    const std::string_view raw = std::string_view(line).substr(eq + 1);
    if (line[0] == 't') {
      (*current)[name] = SettingsValue::Text(Unescape(raw));
    } else if (line[0] == 'n') {
      std::uint32_t n = 0;
      const auto [ptr, ec] = std::from_chars(raw.data(), raw.data() + raw.size(), n);
      if (ec == std::errc() && ptr == raw.data() + raw.size()) {
        (*current)[name] = SettingsValue::Number(n);
      }
    }
  }
  return content;
}

bool SettingsStore::Save(const Content& content) const {
  std::ostringstream out;
  for (const auto& [key, values] : content) {
    if (values.empty()) continue;
    out << '[' << Escape(key) << "]\n";
    for (const auto& [name, value] : values) {
      if (value.type == SettingsValue::Type::Text) {
        out << "t " << Escape(name) << '=' << Escape(value.text) << '\n';
      } else {
        out << "n " << Escape(name) << '=' << value.number << '\n';
      }
    }
  }
  const std::string data = out.str();

  static std::atomic<unsigned> counter{0};
  const std::string temp =
      path_ + ".tmp." + std::to_string(::getpid()) + "." + std::to_string(counter++);
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) {
    CaptureErrno();
    return false;
  }
  std::size_t done = 0;
  bool ok = true;
  while (done < data.size()) {
    const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = false;
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  if (ok && ::fsync(fd) != 0) ok = false;
  if (!ok) CaptureErrno();
  ::close(fd);
  if (ok && ::rename(temp.c_str(), path_.c_str()) != 0) {
    CaptureErrno();
    ok = false;
  }
  if (!ok) ::unlink(temp.c_str());
  return ok;
}

std::optional<std::string> SettingsStore::GetText(const std::string& key,
                                                  const std::string& name) const {
  const Values values = ValuesOf(key);
  const auto it = values.find(name);
  if (it == values.end() || it->second.type != SettingsValue::Type::Text) return std::nullopt;
  return it->second.text;
}

std::optional<std::uint32_t> SettingsStore::GetNumber(const std::string& key,
                                                      const std::string& name) const {
  const Values values = ValuesOf(key);
  const auto it = values.find(name);
  if (it == values.end() || it->second.type != SettingsValue::Type::Number) return std::nullopt;
  return it->second.number;
}

bool SettingsStore::SetText(const std::string& key, const std::string& name,
                            const std::string& value) {
  return Update(key, [&](Values& v) {
    v[name] = SettingsValue::Text(value);
    return true;
  });
}

bool SettingsStore::SetNumber(const std::string& key, const std::string& name,
                              std::uint32_t value) {
  return Update(key, [&](Values& v) {
    v[name] = SettingsValue::Number(value);
    return true;
  });
}

bool SettingsStore::DeleteValue(const std::string& key, const std::string& name) {
  return Update(key, [&](Values& v) { return v.erase(name) > 0; });
}

SettingsStore::Values SettingsStore::ValuesOf(const std::string& key) const {
  std::lock_guard lock(ProcessLock());
  Content content = Load();
  const auto it = content.find(key);
  return it == content.end() ? Values{} : it->second;
}

bool SettingsStore::Update(const std::string& key, const std::function<bool(Values&)>& change) {
  std::lock_guard lock(ProcessLock());
  const bool folder = MakeParentFolder(path_);
  FileLock file_lock(path_);
  Content content = Load();
  if (!change(content[key])) return true;
  // Without its folder nothing can be written, and the write's own error would only say "no
  // such file" in place of the folder's reason.
  return folder && Save(content);
}

}  // namespace platform
