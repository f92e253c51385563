/*
 * Keeps the text as lines with their exact endings and, beside them, an index of sections and keys
 * that refers to those lines by number. Parse builds both in two passes, and lookups use the index
 * alone. An edit changes the lines, then joins and parses them again, because an insertion shifts
 * the stored numbers. A write to disk runs reload, edit and store in that order, so it starts from
 * what the file holds at that moment.
 */
#include "platform/ini_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <fstream>
#include <limits>
#include <sstream>

#include "platform/last_error.h"

namespace platform {

namespace {

// The profile functions take the end-of-file mark 0x1A for a blank as well.
constexpr std::string_view kBlanks = " \t\r\n\v\f\x1a";

std::string_view Trim(std::string_view s) {
  const auto first = s.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return {};
  const auto last = s.find_last_not_of(kBlanks);
  return s.substr(first, last - first + 1);
}

char AsciiLower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Names compare by ASCII case only; bytes above 0x7F (code-page text) compare exactly.
bool SameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return AsciiLower(x) == AsciiLower(y);
         });
}

// A line break splits the line; a NUL would end a read of it early.
bool HasLineBreakOrNul(std::string_view s) {
  // The explicit length keeps the NUL in the set; built from the bare literal, the view would stop
  // before it.
  return s.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

bool IsQuote(char c) {
  return c == '"' || c == '\'';
}

}  // namespace

std::string_view UnquoteProfileValue(std::string_view value) {
  // The size check keeps a lone quote, which is both front and back, from counting as a pair. Only
  // the outer pair goes: ""a"" gives "a".
  if (value.size() >= 2 && IsQuote(value.front()) && value.back() == value.front()) {
    return value.substr(1, value.size() - 2);
  }
  return value;
}

std::string QuoteProfileValue(std::string_view value) {
  // A value such as 'a' would lose its own quotes when read, so it is written as "'a'" and the
  // read removes just the outer pair. An empty value needs none.
  const bool read_would_change =
      !value.empty() && (kBlanks.find(value.front()) != std::string_view::npos ||
                         kBlanks.find(value.back()) != std::string_view::npos ||
                         UnquoteProfileValue(value).size() != value.size());
  if (!read_would_change) return std::string(value);
  return "\"" + std::string(value) + "\"";
}

std::optional<int> ParseProfileInteger(std::string_view text) {
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    std::uint32_t value = 0;
    const auto digits = text.substr(2);
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value, 16);
    if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    // Hexadecimal does not wrap to a negative number: 0x7FFFFFFF is accepted, 0x80000000 is
    // refused.
    if (value > static_cast<std::uint32_t>(std::numeric_limits<int>::max())) return std::nullopt;
    return static_cast<int>(value);
  }
  std::string_view digits = text;
  // from_chars takes a minus but no plus, so the plus is removed here; the check after it refuses
  // "+" and "+-5".
  if (!digits.empty() && digits[0] == '+') {
    digits.remove_prefix(1);
    if (digits.empty() || digits[0] == '-') return std::nullopt;
  }
  int value = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value, 10);
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

IniFile::IniFile(std::string path) : path_(std::move(path)) {
  Reload();
}

IniFile IniFile::FromText(std::string_view text) {
  IniFile ini{std::string()};
  ini.Parse(text);
  return ini;
}

void IniFile::Reload() {
  std::ifstream in(path_, std::ios::binary);
  std::string content;
  if (in) {
    std::ostringstream buffer;
    buffer << in.rdbuf();
    content = buffer.str();
  }
  Parse(content);
}

void IniFile::Parse(std::string_view content) {
  lines_.clear();
  sections_.clear();
  // The mark is only noted; its bytes stay in the first line and go back out with Text.
  starts_with_utf8_bom_ = content.starts_with(kUtf8ByteOrderMark);
  // A line ends with CR LF, LF or a lone CR.
  std::size_t pos = 0;
  while (pos < content.size()) {
    const auto brk = content.find_first_of("\r\n", pos);
    Line line;
    if (brk == std::string_view::npos) {
      line.text = std::string(content.substr(pos));
      pos = content.size();
    } else {
      line.text = std::string(content.substr(pos, brk - pos));
      // The bounds check lets a CR as the very last byte count as a lone CR. "a\r\nb\rc" gives the
      // endings CR LF, CR and none.
      const bool crlf =
          content[brk] == '\r' && brk + 1 < content.size() && content[brk + 1] == '\n';
      line.eol = crlf ? "\r\n" : std::string(1, content[brk]);
      pos = brk + line.eol.size();
    }
    lines_.push_back(std::move(line));
  }

  for (std::size_t i = 0; i < lines_.size(); ++i) {
    const std::string_view text = Trim(lines_[i].text);
    if (text.empty() || text[0] == ';') continue;
    if (text[0] == '[') {
      const auto close = text.find(']');
      if (close != std::string_view::npos) {
        // A new header closes the section before it; the last one keeps the end of the file as its
        // end.
        if (!sections_.empty()) sections_.back().end = i;
        sections_.push_back(
            Section{std::string(Trim(text.substr(1, close - 1))), i, lines_.size(), {}});
        continue;
      }
    }
    // Lines before the first section belong to no section and are never read.
    if (sections_.empty()) continue;
    const auto eq = text.find('=');
    Entry entry;
    entry.line = i;
    if (eq == std::string_view::npos) {
      // A name without "=" is listed among the section's keys but holds no value.
      entry.key = std::string(text);
    } else {
      entry.key = std::string(Trim(text.substr(0, eq)));
      // The profile functions hand values over as zero-terminated text: a NUL ends the value.
      std::string_view value = Trim(text.substr(eq + 1));
      value = value.substr(0, value.find('\0'));
      entry.value = std::string(UnquoteProfileValue(value));
      entry.has_value = true;
      // Only the indexed value is cut; the line keeps its full text, so edits to other keys do not
      // shorten it.
      if (entry.value.size() > kIniValueMax) entry.value.resize(kIniValueMax);
    }
    sections_.back().entries.push_back(std::move(entry));
  }
}

const IniFile::Section* IniFile::FindSection(std::string_view name) const {
  for (const auto& section : sections_) {
    if (SameName(section.name, name)) return &section;
  }
  return nullptr;
}

std::optional<std::string> IniFile::Find(std::string_view section, std::string_view key) const {
  const Section* s = FindSection(section);
  if (s == nullptr) return std::nullopt;
  // The first line of the key decides, also a line without "=" (which gives the default).
  for (const auto& entry : s->entries) {
    if (!SameName(entry.key, key)) continue;
    if (!entry.has_value) return std::nullopt;
    return entry.value;
  }
  return std::nullopt;
}

std::string IniFile::ReadString(std::string_view section, std::string_view key,
                                std::string_view fallback) const {
  auto value = Find(section, key);
  if (!value) return std::string(fallback.substr(0, kIniValueMax));
  return std::move(*value);
}

int IniFile::ReadInteger(std::string_view section, std::string_view key, int fallback) const {
  const auto value = Find(section, key);
  if (!value) return fallback;
  return ParseProfileInteger(*value).value_or(fallback);
}

std::vector<std::string> IniFile::ReadSectionKeys(std::string_view section) const {
  std::vector<std::string> keys;
  const Section* s = FindSection(section);
  if (s == nullptr) return keys;
  for (const auto& entry : s->entries) {
    const bool seen = std::any_of(keys.begin(), keys.end(),
                                  [&](const std::string& k) { return SameName(k, entry.key); });
    if (!seen) keys.push_back(entry.key);
  }
  return keys;
}

bool IniFile::SectionExists(std::string_view section) const {
  return FindSection(section) != nullptr;
}

std::string IniFile::PreferredEol() const {
  for (const auto& line : lines_) {
    if (!line.eol.empty()) return line.eol;
  }
  return "\r\n";
}

// Changes made earlier by SetString alone are lost here, since the reload replaces them with the
// file's content.
bool IniFile::WriteString(std::string_view section, std::string_view key, std::string_view value) {
  // Another writer (a helper program) may have changed the file since it was loaded.
  Reload();
  if (!SetString(section, key, value)) return false;
  if (!Store(Text())) {
    // Takes back the change in memory, so that reads do not give a value the file lacks.
    Reload();
    return false;
  }
  return true;
}

bool IniFile::SetString(std::string_view section, std::string_view key, std::string_view value) {
  const std::string_view sectionName = Trim(section);
  const std::string_view keyName = Trim(key);
  // A key beginning with "[" or ";" would be read back as a header or a comment. The untrimmed
  // names are searched, so a line break at their edge is refused rather than trimmed away.
  if (sectionName.empty() || keyName.empty() || HasLineBreakOrNul(section) ||
      HasLineBreakOrNul(key) || HasLineBreakOrNul(value) ||
      section.find(']') != std::string_view::npos || key.find('=') != std::string_view::npos ||
      keyName.front() == '[' || keyName.front() == ';') {
    SetLastError(EINVAL);
    return false;
  }

  const std::string eol = PreferredEol();
  const std::string newLine = std::string(keyName) + "=" + QuoteProfileValue(value);

  if (const Section* s = FindSection(sectionName)) {
    const auto hit = std::find_if(s->entries.begin(), s->entries.end(),
                                  [&](const Entry& e) { return SameName(e.key, keyName); });
    if (hit != s->entries.end()) {
      // The first matching line is the one Find reads, so changing a later duplicate would have no
      // effect. Its line ending stays.
      lines_[hit->line].text = newLine;
    } else {
      // Behind the section's last non-blank line, so blank separator lines stay in place.
      std::size_t at = s->end;
      while (at > s->header + 1 && Trim(lines_[at - 1].text).empty()) --at;
      // With the header at 0, a=1 at 1, a blank line at 2 and end 3, at becomes 2 and the key goes
      // before the blank line. The line in front needs an ending, or both would run together.
      if (lines_[at - 1].eol.empty()) lines_[at - 1].eol = eol;
      lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(at), Line{newLine, eol});
    }
  } else {
    if (!lines_.empty() && lines_.back().eol.empty()) lines_.back().eol = eol;
    lines_.push_back(Line{"[" + std::string(sectionName) + "]", eol});
    lines_.push_back(Line{newLine, eol});
  }
  // The sections' line numbers moved with the change.
  Parse(Text());
  return true;
}

std::string IniFile::Text() const {
  std::string content;
  for (const auto& line : lines_) content += line.text + line.eol;
  return content;
}

bool IniFile::Store(const std::string& content) const {
  // A text without a file (FromText) has nowhere to go.
  if (path_.empty()) {
    SetLastError(ENOENT);
    return false;
  }
  // Written beside the file and renamed over it, so a reader never sees half a file.
  std::string temp = path_ + ".XXXXXX";
  // mkstemp puts the chosen name into temp itself, which the rename and unlink below use.
  const int fd = ::mkstemp(temp.data());
  if (fd < 0) {
    CaptureErrno();
    return false;
  }
  struct stat st {};
  // mkstemp gives access to the owner only, so the old file's mode is carried over; a new file
  // keeps the narrow one.
  if (::stat(path_.c_str(), &st) == 0) ::fchmod(fd, st.st_mode & 07777);

  const char* data = content.data();
  std::size_t left = content.size();
  bool ok = true;
  while (left > 0) {
    const ssize_t n = ::write(fd, data, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      ok = false;
      break;
    }
    // write may take fewer bytes than asked, so the loop goes on behind those taken.
    data += n;
    left -= static_cast<std::size_t>(n);
  }
  // Flushed before the rename, so a crash does not leave the name on a file whose data never
  // reached the disk.
  if (ok && ::fsync(fd) != 0) ok = false;
  if (!ok) CaptureErrno();
  // The descriptor is closed in either case, but a close error does not replace the cause already
  // captured.
  if (::close(fd) != 0 && ok) {
    CaptureErrno();
    ok = false;
  }
  if (ok && ::rename(temp.c_str(), path_.c_str()) != 0) {
    CaptureErrno();
    ok = false;
  }
  if (!ok) ::unlink(temp.c_str());
  return ok;
}

}  // namespace platform
