// A whole Config.ini on any bytes: the read and its lists end, with the record filled or a
// configuration error shown, and every configured NV line parses to an item or an error text.
#include <cstdlib>

#include "backup/nv_protocol.h"
#include "core/flash_src_ui_form.h"
#include "tests/fuzz/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static corvane::fuzz::ScratchFile file("corvane-fuzz-config");
  corvane::TFlashSrcUiForm form;
  form.MessageBoxHandler = [](const corvane::MessageBoxRequest&) { return corvane::kIdOk; };
  form.LoadConfig(file.Write(corvane::fuzz::AsText(data, size)));
  for (const auto& line : form.Config.NVItemList) {
    const auto parsed = corvane::ParseConfiguredNvLine(line);
    if (!parsed.item && parsed.error.empty()) std::abort();
  }
  return 0;
}
