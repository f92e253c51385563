// "at.bak" on any bytes: each identity value reads as a text that is either sendable or refused,
// and the cleaning rules end.
#include <cstdlib>

#include "backup/identity_values.h"
#include "platform/ini_file.h"
#include "tests/fuzz/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static corvane::fuzz::ScratchFile file("corvane-fuzz-atbak");
  const platform::IniFile ini(file.Write(corvane::fuzz::AsText(data, size)));
  using corvane::ValueForm;
  for (const char* key :
       {"SN", "IMEI", "IMEI_1", "ESN", "MEID", "BLUETOOTHADDR", "SalesCount", "WifiCal",
        "SalesInfo", "TESTINF", "UIT87", "UIT89", "CLLEN", "RVREQ", "GMI"}) {
    const std::string value = ini.ReadString("Data", key, "");
    for (const auto form : {ValueForm::Quoted, ValueForm::Bare, ValueForm::Line}) {
      if (corvane::IsSendableIdentityValue(value, form) &&
          value.find_first_of("\r\n") != std::string::npos) {
        std::abort();  // a line end would start another command
      }
    }
    if (corvane::CleanTestInfo(value, false).size() > value.size()) std::abort();
    corvane::TrimBlanks(corvane::WithoutCrLf(value));
  }
  return 0;
}
