// INI profile files with the rules of the Windows profile functions that our files rely on:
// a line ends with CR LF, LF or a lone CR; blanks are space, tab, the line-end and form characters
// and 0x1A; section and key names compare without regard to ASCII case, the first matching section
// and the first line of the key in it win; a value is the text behind the first "=" with the
// blanks around it removed, ended by a NUL, then without one pair of matching quotes (double or
// single) around it, cut to 2047 characters; an absent key, and a key whose first line has no
// "=", give the caller's default while a key with nothing behind "=" gives the empty text;
// integers are decimal or hexadecimal after "0x". A UTF-8 byte-order mark is not skipped (the
// profile functions know only the UTF-16 one): it belongs to the first line, so a section header
// there is not one; StartsWithUtf8Bom lets a reader say so.
//
// Reads work on the text loaded when the object was made (a missing or unreadable file reads as
// empty). A write goes to disk at once: it reloads the file, changes the one line of the key (or
// adds the key, the section, the file), keeps every other byte, and replaces the file atomically.
// SetString makes the same change in memory only, so that many keys cost one write.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// The longest value a read returns, as the profile functions' 2048-byte buffers allow.
inline constexpr std::size_t kIniValueMax = 2047;

inline constexpr std::string_view kUtf8ByteOrderMark = "\xEF\xBB\xBF";

// Decimal with an optional sign, or "0x"/"0X" and hexadecimal digits; the whole text must be the
// number and it must fit a 32-bit signed integer.
std::optional<int> ParseProfileInteger(std::string_view text);

// A value as a read gives it: without one pair of matching quotes around it.
std::string_view UnquoteProfileValue(std::string_view value);
// The text to write for `value` so that a read gives it back unchanged: inside double quotes when
// it begins or ends with a blank or stands inside a pair of matching quotes, as it is otherwise.
std::string QuoteProfileValue(std::string_view value);

class IniFile {
 public:
  explicit IniFile(std::string path);
  // The rules over a text that is no file on disk (a configuration the executable carries); it
  // has no path, so a write to it fails.
  static IniFile FromText(std::string_view text);

  const std::string& Path() const { return path_; }

  // The value of a present key (possibly empty); nullopt when the section or key is absent.
  std::optional<std::string> Find(std::string_view section, std::string_view key) const;
  std::string ReadString(std::string_view section, std::string_view key,
                         std::string_view fallback) const;
  // A missing key, or a value that is no whole number, gives `fallback`.
  int ReadInteger(std::string_view section, std::string_view key, int fallback) const;
  // The key names of the first matching section in file order, each name once.
  std::vector<std::string> ReadSectionKeys(std::string_view section) const;
  bool SectionExists(std::string_view section) const;
  // Whether the file begins with a UTF-8 byte-order mark, which hides a section on its first line.
  bool StartsWithUtf8Bom() const { return starts_with_utf8_bom_; }

  // Sets `key` in `section` to `value` on disk and in this object, quoted where a read would
  // otherwise change it (QuoteProfileValue). Refuses (false, with the last
  // error set) names or values that would change the file's structure: a line break or NUL
  // anywhere, "=" in a key, "]" in a section name, an empty name. False also when the file cannot
  // be written.
  bool WriteString(std::string_view section, std::string_view key, std::string_view value);

  // WriteString's change in this object only, with its refusals; Text() then holds the file's
  // bytes as WriteString would have stored them. For a file made whole in one write.
  bool SetString(std::string_view section, std::string_view key, std::string_view value);
  // The file's bytes as this object holds them.
  std::string Text() const;

  // Loads the file's current content again.
  void Reload();

 private:
  struct Line {
    std::string text;  // without its line ending
    std::string eol;   // "\r\n", "\n" or "" (last line without ending)
  };
  struct Entry {
    std::string key;
    std::string value;
    std::size_t line;
    bool has_value = false;  // the line holds "="
  };
  struct Section {
    std::string name;
    std::size_t header;  // line index of "[name]"
    std::size_t end;     // one past the section's last line
    std::vector<Entry> entries;
  };

  void Parse(std::string_view content);
  const Section* FindSection(std::string_view name) const;
  std::string PreferredEol() const;
  bool Store(const std::string& content) const;

  std::string path_;
  std::vector<Line> lines_;
  std::vector<Section> sections_;
  bool starts_with_utf8_bom_ = false;
};

}  // namespace platform
