// AT answers on any bytes: the worker's result line and value, the probe's judgement and the
// values it cuts out, each ending with a verdict and a value no longer than the answer.
#include <cstdlib>
#include <string>

#include "link/at_answers.h"
#include "tests/fuzz/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = corvane::fuzz::AsText(data, size);
  const auto result = corvane::FindATResult(text);
  if (result.verdict != corvane::ATVerdict::Pending && result.line > text.size()) std::abort();
  if (result.verdict == corvane::ATVerdict::Ok) {
    const std::string value = corvane::ATResultValue(text, result);
    if (value.size() > result.line) std::abort();
    if (corvane::TrimATReply(value).find_first_of("\r\n\"") != std::string::npos) std::abort();
  }
  if (corvane::JudgeATAnswer(text) == corvane::ATVerdict::Ok) {
    if (corvane::ATAnswerValue(text).size() > text.size()) std::abort();
    for (const auto command : {corvane::kCmdCgmr, corvane::kCmdAtiVersion, corvane::kCmdFlashInfo,
                               corvane::kCmdPmu, corvane::kCmdAti}) {
      for (const char* flash_id : {"", "0xEC"}) {
        if (const auto parsed = corvane::ParseProbeAnswer(command, text, flash_id)) {
          if (parsed->value.size() > text.size()) std::abort();
        }
      }
    }
  }
  if (corvane::RevisionFromAti(text).size() > 6) std::abort();
  corvane::ModelFromPmu("ZR41", text);
  return 0;
}
