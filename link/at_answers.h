// How the device's AT answers are read: the verdict of an answer, the value the worker cuts out of
// it, and the per-command values of the window's probe exchange.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace corvane {

// Commands whose answers the probe exchange cuts its own way.
inline constexpr std::string_view kCmdAti = "ati\r\n";
inline constexpr std::string_view kCmdCgmr = "AT+CGMR\r\n\r\n";
inline constexpr std::string_view kCmdAtiVersion = "ATI\r\n\r\n";
inline constexpr std::string_view kCmdFlashInfo = "AT+FLASHINFO\r\n\r\n";
inline constexpr std::string_view kCmdPmu = "AT+PMU\r\n\r\n";
// "AT+DISK=8," then "D1" in double quotes, then CR LF: 16 bytes.
inline constexpr std::string_view kCmdDiskSwitch = "AT+DISK=8,\"D1\"\r\n";

enum class ATVerdict { Pending, Ok, Error };

// The probe exchange's judgement: "OK" anywhere wins over "ERROR"; neither means the answer is not
// complete yet.
ATVerdict JudgeATAnswer(std::string_view text);

// The probe's answer value: after the first ':' (from the start without one) and before the first
// "OK"; empty when the ':' comes after the "OK".
std::string ATAnswerValue(std::string_view text);

// The worker's AT exchange judges an answer by its final result line, as modems end every answer:
// the first whole line (ended by CR or LF) that is "OK" alone gives success, one that is "ERROR"
// or a "+CME ERROR"/"+CMS ERROR" report gives failure. "OK" or "ERROR" inside a value line is data;
// a result line whose end has not arrived yet leaves the answer pending.
struct ATResult {
  ATVerdict verdict = ATVerdict::Pending;
  std::size_t line = 0;  // where the result line starts (Ok, Error)
};
ATResult FindATResult(std::string_view text);

// The value of an answer whose result line is "OK": the text before that line, from behind the
// first ':' before it (from the start without one).
std::string ATResultValue(std::string_view text, const ATResult& result);

// Every CR, LF and double quote removed.
std::string TrimATReply(std::string_view text);

// What the probe exchange takes from an answer holding "OK".
struct ProbeAnswer {
  std::string value;
  // The whole flash information, for the flash-information command only.
  std::optional<std::string> flashInfo;
};
// nullopt when the answer lacks the parts its command's value is cut from.
std::optional<ProbeAnswer> ParseProbeAnswer(std::string_view command, std::string_view text,
                                            std::string_view configuredFlashId);

// Six characters of the "ati" answer: ten after the start of "Revision:", or from its tenth
// character when it has none.
std::string RevisionFromAti(std::string_view text);

// The model variant for a configured name, from the "AT+PMU" value; nullopt for a name that asks
// no model.
bool NameAsksModel(std::string_view name);
std::string ModelFromPmu(std::string_view name, std::string_view pmuValue);

}  // namespace corvane
