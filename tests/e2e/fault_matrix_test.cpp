// The fault matrix: for each step of the road and each way the device can fail there, one whole
// update. Whatever happens, the run ends with its error or "PASS", closes both ports, and nothing
// of the device's own data is lost: the device still holds it, or the backup holds it all and a
// re-update gives it back.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cctype>
#include <chrono>
#include <iostream>
#include <thread>

#include "tests/e2e/e2e_checks.h"
#include "tests/e2e/update_harness.h"

namespace e2e {
namespace {

using namespace std::chrono_literals;

// How much faster program time runs once a case's fault has struck.
constexpr double kFasterOnceStruck = 4;

enum class Kind { NoReply, Error, Unplug, Never };

const char* KindName(Kind k) {
  switch (k) {
    case Kind::NoReply:
      return "NoReply";
    case Kind::Error:
      return "Error";
    case Kind::Unplug:
      return "Unplug";
    case Kind::Never:
      return "NeverReturns";
  }
  return "";
}

// Where a fault strikes: a simulator fault rule, or the device leaving (or not returning) when
// the run reports a line.
struct FaultCase {
  std::string step;
  Kind kind;
  std::string rule;     // "fault ..." control line, or empty
  std::string channel;  // the rule's channel and command, to see when it has struck
  std::string match;
  std::string trigger;     // status line (or its end) on which the device leaves, or is told not
                           // to return
  bool notReturn = false;  // at the trigger: the next restart ends nowhere
  std::string expected;    // "PASS", or the run's error text
  double scale = 0.05;
};

std::string Name(const FaultCase& c) {
  std::string out;
  for (char ch : c.step) {
    if (std::isalnum(static_cast<unsigned char>(ch))) out.push_back(ch);
  }
  return out + "_" + KindName(c.kind);
}

// A rule of the given kind for a channel; unplug stands for both ways of leaving.
std::string Rule(const std::string& channel, Kind kind, const std::string& nth,
                 const std::string& match) {
  std::string k;
  switch (kind) {
    case Kind::NoReply:
      k = "noreply";
      break;
    case Kind::Error:
      k = channel == "at" ? "error" : channel == "diag" ? "nak" : "fail:injected";
      break;
    case Kind::Unplug:
    case Kind::Never:
      k = "unplug";
      break;
  }
  const std::string n = (kind == Kind::Unplug || kind == Kind::Never) ? "1" : nth;
  return "fault " + channel + " " + k + " " + n + " " + match;
}

// One step struck by each kind through a rule. `expected` per kind, in Kind order.
void AddRuleRows(std::vector<FaultCase>& rows, const std::string& step, const std::string& channel,
                 const std::string& nth, const std::string& match,
                 const std::array<std::string, 4>& expected) {
  for (Kind k : {Kind::NoReply, Kind::Error, Kind::Unplug, Kind::Never}) {
    FaultCase c;
    c.step = step;
    c.kind = k;
    c.rule = Rule(channel, k, nth, match);
    c.channel = channel;
    c.match = match;
    c.expected = expected[static_cast<std::size_t>(k)];
    rows.push_back(c);
  }
}

// The device leaves when the run reports `trigger`, or is told then not to return from its next
// restart.
FaultCase AtLine(const std::string& step, Kind kind, const std::string& trigger, bool notReturn,
                 const std::string& expected, double scale = 0.05) {
  FaultCase c;
  c.step = step;
  c.kind = kind;
  c.trigger = trigger;
  c.notReturn = notReturn;
  c.expected = expected;
  c.scale = scale;
  return c;
}

const char* kDiagFail = "ComPort0 timeout";
const char* kNoBootloader = "ADB Interface Invalid";
const char* kRebootRefused =
    "The device refused the reboot into its bootloader: nothing was written";
const char* kBootloaderArrival = "Receive device Arrival after Set AT Command";
const char* kDiagReopened = " Initial Diagnostic0......ok";

std::vector<FaultCase> Matrix() {
  std::vector<FaultCase> rows;
  const std::string startFail = "Fail to send command(start) :1";
  AddRuleRows(rows, "start list", "at", "1", "AT+CFUN=5", {startFail, startFail, "", ""});
  AddRuleRows(rows, "identity read", "at", "*", "AT+QBRSN=0,5",
              {"[Dload] Fail to Read IMEI", "[Dload] Fail to Read IMEI", "", ""});
  AddRuleRows(rows, "NV backup", "diag", "*", "26", {"", "", "", ""});
  AddRuleRows(rows, "RF NV backup", "diag", "*", "4b 0b 24 00 5c 02", {"", "", "", ""});
  // The reboot command unanswered or refused: the device never reaches its bootloader. A refusal
  // is the run's failure at once.
  AddRuleRows(rows, "reboot", "at", "1", "AT+SYSSHELL",
              {kNoBootloader, kRebootRefused, kNoBootloader, kNoBootloader});
  rows.back().rule = "return never";
  // Each of these waits out the two minutes for the bootloader.
  for (std::size_t i = rows.size() - 4; i < rows.size(); ++i) rows[i].scale = 0.02;

  // The bootloader: its first command unanswered or refused, or the device leaving on arrival.
  AddRuleRows(rows, "bootloader wait", "fastboot", "1", "download:", {"", "", "", ""});
  rows[rows.size() - 2] = AtLine("bootloader wait", Kind::Unplug, kBootloaderArrival, false, "");
  rows[rows.size() - 1] = AtLine("bootloader wait", Kind::Never, kBootloaderArrival, false, "");

  // Each image of the list, struck at its commit.
  const std::vector<std::pair<std::string, std::string>> images = {
      {"sbl", "flash:sbl"},
      {"sdi", "flash:sdi"},
      {"tz", "flash:tz"},
      {"rpm", "flash:rpm"},
      {"mba", "flash:mba"},
      {"efs2", "flash:efs2"},
      {"qdsp", "mutilflash4k:0:qdsp"},
      {"aboot", "flash:aboot"},
      {"adsp", "flash:adsp"},
      {"system", "flash:system"},
      {"userdata", "flash:userdata"},
      {"boot", "flash:boot"},
      {"cdrom", "mutilflash4k:0:cdrom"}};
  for (const auto& [partition, command] : images) {
    AddRuleRows(rows, "image " + partition, "fastboot", "1", command, {"", "", "", ""});
  }

  // The end of the exchange and the device's return.
  AddRuleRows(rows, "return", "fastboot", "1", "reboot", {"", "", "", ""});
  rows.back() = AtLine("return", Kind::Never, kBootloaderArrival, true, kDiagFail, 0.004);
  // Back on the bus, and gone again before its diagnostic port is reopened.
  rows.push_back(
      AtLine("diagnostic reopen", Kind::Unplug, "Receive device Arrival after reset", false, ""));
  rows.push_back(AtLine("diagnostic reopen", Kind::Never, "Receive device Arrival after reset",
                        false, kDiagFail, 0.004));
  AddRuleRows(rows, "NV restore", "diag", "*", "27", {"", "", "", ""});
  // The AT port gone before it is reopened; the first AT command after it unanswered or refused.
  AddRuleRows(rows, "AT reopen", "at", "2", "AT+CFUN=5",
              {"Fail to Send Command!", "Fail to Send Command!", "", ""});
  // The AT port is reopened right after the diagnostic port, before anything is restored.
  rows[rows.size() - 2] = AtLine("AT reopen", Kind::Unplug, kDiagReopened, false, "");
  rows[rows.size() - 1] =
      AtLine("AT reopen", Kind::Never, kDiagReopened, false, "SerialPort0 timeout", 0.02);
  AddRuleRows(rows, "RF NV restore", "diag", "*", "4b 0b 24 00 5d 02", {"", "", "", ""});
  AddRuleRows(rows, "identity write", "at", "*", "AT+QBRSN=1,5",
              {"Fail to write SN", "Fail to write SN", "", ""});
  // An end-list command unanswered or refused is not the run's failure; a port that goes away is.
  AddRuleRows(
      rows, "end list", "at", "1", "AT+QBRNETFEA",
      {"PASS", "PASS", "Could not read from serial port", "Could not read from serial port"});
  return rows;
}

// Whether the simulator has received a command that a rule matches.
bool Received(UpdateHarness& h, const std::string& channel, const std::string& match) {
  const sim::Channel ch = channel == "at"     ? sim::Channel::at
                          : channel == "diag" ? sim::Channel::diag
                                              : sim::Channel::fastboot;
  std::string wanted = match;
  for (auto& ch2 : wanted) ch2 = static_cast<char>(std::toupper(static_cast<unsigned char>(ch2)));
  for (auto line : h.device().Log(ch)) {
    for (auto& c2 : line) c2 = static_cast<char>(std::toupper(static_cast<unsigned char>(c2)));
    if (line.starts_with(wanted)) return true;
  }
  return false;
}

void PrintTo(const FaultCase& c, std::ostream* os) {
  *os << Name(c);
}

class FaultMatrix : public ::testing::TestWithParam<FaultCase> {};

TEST_P(FaultMatrix, TheRunEndsCleanlyAndNothingIsLost) {
  const FaultCase& c = GetParam();
  ScopedTimeScale scale(ScaleFor(c.scale));
  UpdateHarness h;
  const DeviceData original = h.Data();
  std::atomic<bool> struck{false};
  if (!c.rule.empty()) {
    ASSERT_TRUE(h.device().Control(c.rule).starts_with("OK")) << c.rule;
  }

  // Once the fault has struck, what is left is waiting out the time-outs it set off (and the
  // device's return): program time runs faster from then on.
  auto strike = [&] {
    if (!struck.exchange(true)) scale.Strike(kFasterOnceStruck);
  };
  // Pulled out for a moment: the device is put back in two seconds of device time, in the mode it
  // left in. A device that never returns stays away until the run has ended.
  std::atomic<bool> runEnded{false};
  std::thread watch([&] {
    // The simulator's log is copied for each look: a look every few milliseconds is enough.
    while (!runEnded && !struck) {
      if (!c.rule.empty() && Received(h, c.channel, c.match)) strike();
      std::this_thread::sleep_for(c.rule.empty() ? 1ms : 5ms);
    }
    if (c.kind != Kind::Unplug) return;
    while (!runEnded && h.device().State().present) std::this_thread::sleep_for(1ms);
    if (runEnded) return;
    platform::SleepMs(2000);
    h.device().Plug();
  });
  // Or the device leaves at a status line (or is told not to come back from its next restart).
  const RunReport run = h.Run(false, [&](corvane::TCommsThread&, const StatusLine& line) {
    if (c.trigger.empty() || struck || !line.text.ends_with(c.trigger)) return;
    if (c.notReturn) {
      h.device().SetReturn(sim::Return::never);
    } else {
      h.device().Unplug();
    }
    strike();
  });
  runEnded = true;
  watch.join();

  ASSERT_FALSE(run.lines.empty());
  EXPECT_TRUE(run.portsClosed);
  if (run.Passed()) {
    EXPECT_TRUE(run.errors.empty());
    EXPECT_EQ(run.resultCode, 0);
  } else {
    ASSERT_EQ(run.errors.size(), 1u);
    EXPECT_NE(run.resultCode, 0);
    EXPECT_FALSE(run.Has("PASS"));
  }
  if (c.expected == "PASS") {
    EXPECT_TRUE(run.Passed()) << (run.errors.empty() ? "" : run.errors.front());
  } else if (!c.expected.empty()) {
    ASSERT_FALSE(run.errors.empty());
    EXPECT_TRUE(run.errors[0].starts_with("ERROR, " + c.expected + ", Error code: "))
        << run.errors[0];
  }
  ExpectNothingLost(h, original, run);
  std::cout << "[outcome] " << Name(c) << ": "
            << (run.Passed()         ? "PASS"
                : run.errors.empty() ? "?"
                                     : run.errors[0])
            << "\n";
}

INSTANTIATE_TEST_SUITE_P(Road, FaultMatrix, ::testing::ValuesIn(Matrix()),
                         [](const auto& info) { return Name(info.param); });

}  // namespace
}  // namespace e2e
