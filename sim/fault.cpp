/*
 * Turns text lines into fault rules, writes them back as text, and decides which rule strikes a
 * command. A line holds a channel, a kind with an optional ":argument", an occurrence number or
 * "*", and the start of the commands it applies to. ParseFault takes these from the left with
 * NextWord, Describe writes them in the same order, and FaultSet::Take counts the matches of each
 * rule.
 */
#include "sim/fault.h"

#include <algorithm>
#include <array>
#include <charconv>

namespace sim {
namespace {

// Indexed by the value of FaultKind, so the order here must follow the enumeration.
constexpr std::array<std::string_view, 11> kKindNames = {"noreply", "slow",      "split", "badcrc",
                                                         "nak",     "error",     "fail",  "info",
                                                         "unplug",  "wrongbyte", "short"};

// Spaces after the word are removed too, so what remains after the occurrence is the match text
// itself, inner spaces included.
std::string_view NextWord(std::string_view& rest) {
  while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
  const auto end = rest.find(' ');
  std::string_view word = rest.substr(0, end);
  rest.remove_prefix(end == std::string_view::npos ? rest.size() : end);
  while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
  return word;
}

// The match is a prefix, so an empty one fits each command of its channel.
bool Matches(const Fault& f, std::string_view key) {
  if (f.channel == Channel::at) return Upper(key).starts_with(Upper(f.match));
  return key.starts_with(f.match);
}

}  // namespace

std::optional<FaultKind> ParseFaultKind(std::string_view text) {
  for (std::size_t i = 0; i < kKindNames.size(); ++i) {
    if (kKindNames[i] == text) return static_cast<FaultKind>(i);
  }
  return std::nullopt;
}

std::string_view Name(FaultKind k) {
  return kKindNames[static_cast<std::size_t>(k)];
}

std::optional<Fault> ParseFault(std::string_view line, std::string* error) {
  Fault f;
  std::string_view rest = line;
  const auto channel = ParseChannel(NextWord(rest));
  if (!channel) {
    *error = "unknown channel";
    return std::nullopt;
  }
  f.channel = *channel;
  std::string_view kind_word = NextWord(rest);
  std::string_view arg;
  if (const auto colon = kind_word.find(':'); colon != std::string_view::npos) {
    arg = kind_word.substr(colon + 1);
    kind_word = kind_word.substr(0, colon);
  }
  const auto kind = ParseFaultKind(kind_word);
  if (!kind) {
    *error = "unknown fault kind";
    return std::nullopt;
  }
  f.kind = *kind;
  if (f.kind == FaultKind::slow || f.kind == FaultKind::split) {
    if (!arg.empty()) {
      const auto [p, ec] = std::from_chars(arg.data(), arg.data() + arg.size(), f.delay_ms);
      // Comparing p with the end refuses trailing characters, as in "12x".
      if (ec != std::errc() || p != arg.data() + arg.size() || f.delay_ms < 0) {
        *error = "bad delay";
        return std::nullopt;
      }
    }
  } else {
    f.text = std::string(arg);
  }
  const std::string_view nth = NextWord(rest);
  if (nth != "*") {
    // A line without this word fails here, as from_chars finds no digit in an empty word.
    const auto [p, ec] = std::from_chars(nth.data(), nth.data() + nth.size(), f.nth);
    if (ec != std::errc() || p != nth.data() + nth.size() || f.nth < 1) {
      *error = "occurrence must be * or a number from 1";
      return std::nullopt;
    }
  }
  if (f.channel == Channel::diag || f.channel == Channel::dload) {
    const auto bytes = ParseHex(rest);
    if (!bytes) {
      *error = "DIAG match must be hex bytes";
      return std::nullopt;
    }
    // Writing the parsed bytes back gives the match one spelling, which Matches then compares as
    // text.
    f.match = HexText(*bytes);
  } else {
    f.match = std::string(rest);
  }
  return f;
}

std::string Describe(const Fault& f) {
  std::string out = std::string(Name(f.channel)) + " " + std::string(Name(f.kind));
  if (f.kind == FaultKind::slow || f.kind == FaultKind::split) {
    out += ":" + std::to_string(f.delay_ms);
  } else if (!f.text.empty()) {
    out += ":" + f.text;
  }
  out += f.nth == 0 ? " *" : " " + std::to_string(f.nth);
  if (!f.match.empty()) out += " " + f.match;
  return out;
}

// The result lies between 1 and size, or is 0 when size is 0. For size 5, text "8" gives 5, "0"
// gives 1, and text that is no number leaves the default of 1.
std::size_t ShortCut(const Fault& f, std::size_t size) {
  std::size_t cut = 1;
  if (!f.text.empty()) std::from_chars(f.text.data(), f.text.data() + f.text.size(), cut);
  return std::min(std::max<std::size_t>(cut, 1), size);
}

// Each matching rule counts the command, even when an earlier rule has already struck. With two
// rules for the same command, nth 1 and nth 2, the first command takes the first rule and the
// second command the second.
std::optional<Fault> FaultSet::Take(Channel channel, std::string_view key) {
  std::optional<Fault> struck;
  for (Rule& r : rules_) {
    if (r.fault.channel != channel || !Matches(r.fault, key)) continue;
    ++r.seen;
    if (!struck && (r.fault.nth == 0 || r.fault.nth == r.seen)) struck = r.fault;
  }
  return struck;
}

std::vector<std::string> FaultSet::Describe() const {
  std::vector<std::string> out;
  for (const Rule& r : rules_) out.push_back(sim::Describe(r.fault));
  return out;
}

}  // namespace sim
