/*
 * Reads the device's AT answers by plain text search, in two ways. JudgeATAnswer, ATAnswerValue
 * and ParseProbeAnswer take the first "OK" found anywhere, while FindATResult accepts only a whole
 * result line and hands its position to ATResultValue, which cuts the value before it. The model
 * functions share one rule table. No state is kept between calls, so a growing answer is simply
 * judged again from its start.
 */
#include "link/at_answers.h"

#include <algorithm>
#include <array>

namespace corvane {

namespace {

constexpr auto npos = std::string_view::npos;

// `drop` is a set of single characters, not a substring.
std::string Without(std::string_view text, std::string_view drop) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (drop.find(c) == npos) out += c;
  }
  return out;
}

// The text between the end of `from` and the start of `to`; nullopt when either is missing or they
// are out of order.
std::optional<std::string_view> Between(std::string_view text, std::string_view from,
                                        std::string_view to) {
  const auto a = text.find(from);
  const auto b = text.find(to);
  // Both marks are looked up from the start of the text, so an early `to` fails the cut even when
  // another follows `from`.
  if (a == npos || b == npos || b < a + from.size()) return std::nullopt;
  return text.substr(a + from.size(), b - a - from.size());
}

// The model rules: a name, the mark looked for in the PMU value, the model with and without it.
struct ModelRule {
  std::string_view names[2];
  std::string_view mark;
  std::string_view with_mark;
  std::string_view without_mark;
};
constexpr std::array<ModelRule, 2> kModelRules = {{
    {{"ZR41", "ZR40"}, "GMT", "ZR41", "ZR40"},
    {{"ZR5503", "ZR5508"}, "TI", "ZR5508", "ZR5503"},
}};

// Names must match exactly, including case; the pointer leads into the constant table and stays
// valid.
const ModelRule* RuleFor(std::string_view name) {
  for (const auto& rule : kModelRules) {
    if (name == rule.names[0] || name == rule.names[1]) return &rule;
  }
  return nullptr;
}

}  // namespace

ATVerdict JudgeATAnswer(std::string_view text) {
  if (text.find("OK") != npos) return ATVerdict::Ok;
  if (text.find("ERROR") != npos) return ATVerdict::Error;
  return ATVerdict::Pending;
}

std::string ATAnswerValue(std::string_view text) {
  const auto ok = text.find("OK");
  const auto colon = text.find(':');
  const std::size_t start = colon == npos ? 0 : colon + 1;
  if (ok == npos || ok < start) return {};
  // Spaces and line ends stay in: "+PMU: GMT\r\nOK" gives " GMT\r\n", which callers strip as they
  // need.
  return std::string(text.substr(start, ok - start));
}

ATResult FindATResult(std::string_view text) {
  std::size_t start = 0;
  for (;;) {
    const auto end = text.find_first_of("\r\n", start);
    if (end == npos) return {};
    const std::string_view line = text.substr(start, end - start);
    if (line == "OK") return {ATVerdict::Ok, start};
    if (line == "ERROR" || line.starts_with("+CME ERROR") || line.starts_with("+CMS ERROR")) {
      return {ATVerdict::Error, start};
    }
    start = end + 1;
  }
}

std::string ATResultValue(std::string_view text, const ATResult& result) {
  const std::string_view before = text.substr(0, std::min(result.line, text.size()));
  const auto colon = before.find(':');
  return std::string(colon == npos ? before : before.substr(colon + 1));
}

std::string TrimATReply(std::string_view text) {
  return Without(text, "\r\n\"");
}

std::optional<ProbeAnswer> ParseProbeAnswer(std::string_view command, std::string_view text,
                                            std::string_view configuredFlashId) {
  const auto ok = text.find("OK");
  if (ok == npos) return std::nullopt;
  ProbeAnswer answer;
  if (command == kCmdCgmr) {
    auto start = text.find("VRX");
    if (start == npos) start = text.find("VRY");
    // The one character just before "OK" is dropped with it.
    if (start == npos || ok < start + 1) return std::nullopt;
    // The check above keeps ok - 1 - start from wrapping below zero. "VRX12\r\nOK" is cut to
    // "VRX12\r", and the CR goes in the last step.
    answer.value = std::string(text.substr(start, ok - 1 - start));
  } else if (command == kCmdAtiVersion) {
    const auto version = Between(text, "Ver.", "IMEI");
    if (!version) return std::nullopt;
    answer.value = std::string(*version);
  } else if (command == kCmdFlashInfo) {
    const auto echo = text.find("AT+FLASHINFO");
    const std::size_t from = echo == npos ? 0 : echo + std::string_view("AT+FLASHINFO").size();
    if (from > ok) return std::nullopt;
    answer.flashInfo = Without(text.substr(from, ok - from), "\" \r\n");
    const auto type = Between(text, "ID :", "PageSize");
    if (!type) return std::nullopt;
    answer.value = Without(*type, "\" \r\n");
    // Without a configured flash ID only the last two characters are kept, so "ABCD" becomes "CD";
    // with one, the whole ID is returned.
    if (configuredFlashId.empty() && answer.value.size() > 2) {
      answer.value = answer.value.substr(answer.value.size() - 2);
    }
  } else if (command == kCmdPmu) {
    answer.value = Without(ATAnswerValue(text), " ");
  }
  // A command with no branch above arrives here with an empty value, which still counts as an
  // answer.
  answer.value = Without(answer.value, "\r\n");
  return answer;
}

std::string RevisionFromAti(std::string_view text) {
  const auto label = text.find("Revision:");
  const std::size_t start = label == npos ? 9 : label + 10;
  // substr throws for a start beyond the end, so short answers leave here; one that ends early
  // gives fewer than six characters.
  if (start >= text.size()) return {};
  return std::string(text.substr(start, 6));
}

bool NameAsksModel(std::string_view name) {
  return RuleFor(name) != nullptr;
}

std::string ModelFromPmu(std::string_view name, std::string_view pmuValue) {
  const ModelRule* rule = RuleFor(name);
  if (rule == nullptr) return {};
  // The name only selects the rule; the mark decides the model. "ZR40" with "GMT" in the PMU value
  // becomes "ZR41", and "ZR41" without it becomes "ZR40".
  return std::string(pmuValue.find(rule->mark) != npos ? rule->with_mark : rule->without_mark);
}

}  // namespace corvane
