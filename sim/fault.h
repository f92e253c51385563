// Faults a test asks the device to show on a command: each rule names a channel, the commands it
// matches (a prefix) and which occurrence it strikes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sim/types.h"

namespace sim {

enum class FaultKind {
  no_reply,     // the command is dropped unanswered
  slow,         // the answer comes `delay_ms` late
  split,        // the answer comes in two pieces, the second `delay_ms` after the first
  bad_crc,      // DIAG: the reply frame carries a wrong CRC
  nak,          // DIAG: "bad command" reply in place of the answer
  error,        // AT: "ERROR" in place of the answer
  fail,         // fastboot: "FAIL" + text in place of the answer
  info,         // fastboot: "INFO" + text before the answer
  unplug,       // the device leaves the bus instead of answering
  wrong_byte,   // DIAG, download: the reply's first byte is off by one
  short_reply,  // DIAG, download: the reply lacks its last bytes (`text`: how many, default 1)
};

struct Fault {
  Channel channel = Channel::at;
  FaultKind kind = FaultKind::no_reply;
  std::string match;  // AT/fastboot: command prefix (AT: letter case ignored); DIAG: hex prefix
  int nth = 0;        // 0: every matching command; n: only the n-th
  std::int64_t delay_ms = 1000;  // slow and split
  std::string text;              // fail and info
};

std::optional<FaultKind> ParseFaultKind(std::string_view text);
std::string_view Name(FaultKind k);
// "<channel> <kind>[:arg] <nth|*> [match...]" as the control socket takes it.
std::optional<Fault> ParseFault(std::string_view line, std::string* error);
std::string Describe(const Fault& f);
// How many bytes a short_reply fault cuts from a reply of `size` bytes (at least 1, at most all).
std::size_t ShortCut(const Fault& f, std::size_t size);

// Rules with their counts of matching commands seen so far.
class FaultSet {
 public:
  void Add(Fault f) { rules_.push_back({std::move(f), 0}); }
  void Clear() { rules_.clear(); }
  // Counts the command against every rule of its channel and returns the first rule that strikes.
  // `key` is the command text (AT, fastboot) or its hex text (DIAG).
  std::optional<Fault> Take(Channel channel, std::string_view key);
  std::vector<std::string> Describe() const;

 private:
  struct Rule {
    Fault fault;
    int seen;
  };
  std::vector<Rule> rules_;
};

}  // namespace sim
