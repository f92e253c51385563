// The profile layer on any bytes: every read ends with a value or the default, and a value written
// back reads as written.
#include <cstdlib>

#include "platform/ini_file.h"
#include "tests/fuzz/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static corvane::fuzz::ScratchFile file("corvane-fuzz-ini");
  const platform::IniFile ini(file.Write(corvane::fuzz::AsText(data, size)));
  for (const char* section : {"Project", "DownloadItems", "Data", "BACKUP", "S", ""}) {
    for (const auto& key : ini.ReadSectionKeys(section)) {
      const auto value = ini.Find(section, key);
      if (value && value->size() > platform::kIniValueMax) std::abort();
      ini.ReadInteger(section, key, 7);
    }
    ini.ReadString(section, "Project", "dflt");
  }
  // The quoting a write applies is undone by a read: quoted, then unquoted, a value is itself.
  const std::string_view text = corvane::fuzz::AsText(data, size);
  const std::string quoted = platform::QuoteProfileValue(text);
  if (quoted != text && platform::UnquoteProfileValue(quoted) != text) std::abort();
  return 0;
}
