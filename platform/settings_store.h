// The per-user settings store that stands in for the registry: keys hold named values, each a text
// or a 32-bit number. The whole store is one small file; every change rewrites it through a
// temporary file and a rename, so a reader never sees half a file and a crash never leaves one.
//
// The file is $CORVANE_SETTINGS_FILE when set (tests), else $XDG_CONFIG_HOME/corvane/settings,
// else ~/.config/corvane/settings. All operations may be called from any thread; a
// read-modify-write (Update) is atomic against every other operation of the process and, through
// an advisory lock, of other processes sharing the file.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace platform {

struct SettingsValue {
  enum class Type { Text, Number };
  Type type = Type::Text;
  std::string text;
  std::uint32_t number = 0;

  static SettingsValue Text(std::string t) { return {Type::Text, std::move(t), 0}; }
  static SettingsValue Number(std::uint32_t n) { return {Type::Number, {}, n}; }
  bool operator==(const SettingsValue&) const = default;
};

class SettingsStore {
 public:
  using Values = std::map<std::string, SettingsValue>;

  explicit SettingsStore(std::string path);

  // The store of the current user (path as above), created on first use.
  static SettingsStore& User();
  // The path the user store uses.
  static std::string DefaultPath();

  const std::string& path() const { return path_; }

  std::optional<std::string> GetText(const std::string& key, const std::string& name) const;
  std::optional<std::uint32_t> GetNumber(const std::string& key, const std::string& name) const;
  // False when the file could not be written; the store then keeps its earlier content.
  bool SetText(const std::string& key, const std::string& name, const std::string& value);
  bool SetNumber(const std::string& key, const std::string& name, std::uint32_t value);
  bool DeleteValue(const std::string& key, const std::string& name);
  // Every value of a key, by name; empty when the key does not exist.
  Values ValuesOf(const std::string& key) const;

  // Runs `change` on the values of `key` and writes the result, as one step that no other
  // operation on the store can interleave with. Nothing is written when `change` returns false.
  bool Update(const std::string& key, const std::function<bool(Values&)>& change);

 private:
  using Content = std::map<std::string, Values>;
  Content Load() const;
  bool Save(const Content& content) const;

  std::string path_;
};

}  // namespace platform
