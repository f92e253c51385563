// The text rules of port discovery and of the AT answers, each as a table of cases.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "link/at_answers.h"
#include "link/port_text.h"

namespace {

using corvane::DiagnosticPortOf;
using corvane::IsDiagnosticName;
using corvane::IsModemCompositionId;
using corvane::IsTerminalName;
using corvane::PortInParentheses;
using corvane::PortTextNumber;

// No result at all, which the tables keep distinct from an empty text.
const std::optional<std::string> kNone;

// The port is the text between the first "(" and the first ")", and that ")" must be the last
// character. Thus "()" succeeds with an empty text, while one trailing blank makes the whole name
// fail.
TEST(PortTextTest, PortInParentheses) {
  const struct {
    const char* name;
    std::optional<std::string> port;
  } cases[] = {
      {"HS-USB Diagnostics 9025 (COM5)", "COM5"},
      {"Application Terminal (COM7)", "COM7"},
      {"Modem (COM4) (x)", kNone},  // the first ")" is not the last character
      {"Modem (COM4) ", kNone},
      {"Modem COM4", kNone},
      {"Modem (COM4", kNone},
      {"()", ""},
      {"A (b (COM9)", "b (COM9"},  // from the first "(" on
  };
  for (const auto& c : cases) {
    EXPECT_EQ(PortInParentheses(c.name), c.port) << c.name;
  }
}

// Each name is judged twice, once per mode. The modes exclude each other in these cases: no name
// counts both as a plain diagnostic port and as a programmer port.
TEST(PortTextTest, DiagnosticNamesWithAndWithoutTheEmergencyProgrammer) {
  const struct {
    const char* name;
    bool plain;
    bool enprg;
  } cases[] = {
      {"Quillbrook HS-USB Diagnostics 9025 (COM5)", true, false},
      {"QB DIAG port (COM5)", true, false},
      {"diagnostics (COM5)", false, false},  // letter case counts
      {"Quillbrook HS-USB QDLoader 9008 (COM6)", false, true},
      {"QD port (COM6)", false, true},
      {"QDLoader Diag (COM6)", true, false},  // with the programmer a "Diag" name never counts
      {"Modem (COM4)", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsDiagnosticName(c.name, false), c.plain) << c.name;
    EXPECT_EQ(IsDiagnosticName(c.name, true), c.enprg) << c.name;
  }
}

TEST(PortTextTest, DiagnosticPortIsCutFromTheFirstComParenthesis) {
  EXPECT_EQ(DiagnosticPortOf("HS-USB Diagnostics 9025 (COM5)"), "COM5");
  // The first ")" closes "(rev 2)" and is not the last character, so the plain rule gives nothing.
  // Cutting at "(COM" first leaves "(COM12)", which passes it.
  EXPECT_EQ(DiagnosticPortOf("Diag (rev 2) (COM12)"), "COM12");  // PortInParentheses alone fails
  // The cut leaves "(COM3) (x)", whose first ")" is again not the last character.
  EXPECT_EQ(DiagnosticPortOf("Diag (COM3) (x)"), kNone);
  EXPECT_EQ(DiagnosticPortOf("Diag (x)"), "x");  // without "(COM" the whole name is looked at
  EXPECT_TRUE(IsTerminalName("Quillbrook HS-USB Application Terminal 9025 (COM4)"));
  EXPECT_FALSE(IsTerminalName("application terminal (COM4)"));
}

// The number must fill the rest of the text after the prefix, whose letter case is ignored. Zero,
// a sign, a trailing blank, 999 and a value too large for an int all give no number.
TEST(PortTextTest, PortNumbersAndOpenNames) {
  const struct {
    const char* text;
    std::optional<int> number;
  } cases[] = {
      {"COM5", 5},
      {"COM12", 12},
      {"com7", 7},
      {"COM", std::nullopt},
      {"COMx", std::nullopt},
      {"COM5 ", std::nullopt},
      {"COM-3", std::nullopt},
      {"COM0", std::nullopt},
      {"COM999", std::nullopt},
      {"COM99999999999", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(PortTextNumber(c.text), c.number) << c.text;
  EXPECT_EQ(corvane::PortOpenName(9), "COM9");
  // Windows opens ports from COM10 on only through the device prefix, so the one-digit and
  // two-digit forms differ. The literal stands for \\.\COM10.
  EXPECT_EQ(corvane::PortOpenName(10), "\\\\.\\COM10");
}

TEST(PortTextTest, ModemCompositionIdsIgnoreLetterCase) {
  EXPECT_TRUE(IsModemCompositionId("USB\\VID_2E7A&PID_A401&REV_0100&MI_00"));
  // This product id goes with interface 02; the same id with interface 00 is refused below, so the
  // parts are matched as a combination and not one by one.
  EXPECT_TRUE(IsModemCompositionId("usb\\vid_2e7a&pid_a408&rev_0100&mi_02"));
  EXPECT_TRUE(IsModemCompositionId("USB\\VID_3B94&PID_0D2C&REV_0100&MI_00"));
  EXPECT_FALSE(IsModemCompositionId("USB\\VID_2E7A&PID_A408&REV_0100&MI_00"));
  EXPECT_FALSE(IsModemCompositionId("USB\\VID_2E7A&PID_A401&REV_0101&MI_00"));
  EXPECT_FALSE(IsModemCompositionId("USB\\VID_2E7A&PID_9025&REV_0100&MI_00"));
}

// This judgement accepts "OK" anywhere in the text. The value runs from behind the first ':' up to
// "OK", or from the start of the text when there is no ':' before it.
TEST(AtAnswerTest, VerdictAndWorkerValue) {
  const struct {
    const char* text;
    corvane::ATVerdict verdict;
    const char* value;
  } cases[] = {
      {"\r\n+CGSN: 123456\r\n\r\nOK\r\n", corvane::ATVerdict::Ok, " 123456\r\n\r\n"},
      {"\r\nOK\r\n", corvane::ATVerdict::Ok, "\r\n"},
      {"OK then ERROR", corvane::ATVerdict::Ok, ""},  // "OK" wins
      {"\r\nERROR\r\n", corvane::ATVerdict::Error, ""},
      {"\r\n+CGSN: 12", corvane::ATVerdict::Pending, ""},
      {"OK: late colon", corvane::ATVerdict::Ok, ""},  // the ':' behind "OK" gives nothing
  };
  for (const auto& c : cases) {
    EXPECT_EQ(corvane::JudgeATAnswer(c.text), c.verdict) << c.text;
    // The value is compared only for an Ok verdict; the empty strings in the other rows are never
    // looked at.
    if (c.verdict == corvane::ATVerdict::Ok) {
      EXPECT_EQ(corvane::ATAnswerValue(c.text), c.value);
    }
  }
  // Quotes and line ends are removed, but the leading blank stays.
  EXPECT_EQ(corvane::TrimATReply(" \"value\"\r\n\r\n"), " value");
}

// Here the verdict needs a complete line that is a result by itself. "QBOK7788" and "CAL:OK,FT:OK"
// contain "OK" without ending the exchange, and a final "OK" without its line end stays pending
// because more bytes may follow.
TEST(AtAnswerTest, TheWorkersExchangeEndsOnItsResultLine) {
  using corvane::ATVerdict;
  const struct {
    const char* text;
    ATVerdict verdict;
    const char* value;
  } cases[] = {
      {"\r\n+CGSN: 123456\r\n\r\nOK\r\n", ATVerdict::Ok, " 123456\r\n\r\n"},
      {"AT+CGSN\r\r\n+CGSN: 1\r\n\r\nOK\r\n", ATVerdict::Ok, " 1\r\n\r\n"},
      {"\r\nOK\r\n", ATVerdict::Ok, "\r\n"},
      {"\r\n+QBRSN: QBOK7788\r\n\r\nOK\r\n", ATVerdict::Ok, " QBOK7788\r\n\r\n"},
      {"\r\n+TESTINF2: CAL:OK,FT:OK\r\n\r\nOK\r\n", ATVerdict::Ok, " CAL:OK,FT:OK\r\n\r\n"},
      {"\r\nQBOK7788\r\nOK\r\n", ATVerdict::Ok, "\r\nQBOK7788\r\n"},  // no ':' at all
      {"\r\n+QBRSN: QBOK7788\r\n", ATVerdict::Pending, ""},           // a value line is no result
      {"\r\n+QBRSN: OK\r\n", ATVerdict::Pending, ""},
      {"\r\nOK", ATVerdict::Pending, ""},  // its line end is still to come
      {"\r\n+X: ERROR_LOG\r\n\r\nOK\r\n", ATVerdict::Ok, " ERROR_LOG\r\n\r\n"},
      {"\r\nERROR\r\n", ATVerdict::Error, ""},
      {"\r\n+CME ERROR: 10\r\n", ATVerdict::Error, ""},
      {"\r\nOK\r\n\r\n+CREG: 1\r\n", ATVerdict::Ok, "\r\n"},  // a later line changes nothing
  };
  for (const auto& c : cases) {
    const auto result = corvane::FindATResult(c.text);
    EXPECT_EQ(result.verdict, c.verdict) << c.text;
    if (c.verdict == ATVerdict::Ok) {
      // The value is cut with the result already found, so it stops at the result line: "
      // QBOK7788" stays whole instead of ending at the "OK" inside it.
      EXPECT_EQ(corvane::ATResultValue(c.text, result), c.value) << c.text;
    }
  }
}

// At most six characters are taken: "M9025A-B2.1" gives "M9025A", and "AB" is returned as it is.
// Without the label, a text of fewer than ten characters gives an empty revision.
TEST(AtAnswerTest, RevisionFromAti) {
  const struct {
    const char* text;
    const char* revision;
  } cases[] = {
      {"Manufacturer: Q\r\nRevision: M9025A-B2.1\r\nOK", "M9025A"},
      {"0123456789ABCDEFOK", "9ABCDE"},  // no label: from the tenth character
      {"shortOK", ""},
      {"Revision: AB", "AB"},
  };
  for (const auto& c : cases) EXPECT_EQ(corvane::RevisionFromAti(c.text), c.revision) << c.text;
}

// The command selects the parsing rule, so the same kind of text can succeed for one command and
// fail for another. No value means the query failed; an empty value is a success with nothing to
// report.
TEST(AtAnswerTest, ProbeAnswersByCommand) {
  const std::string cgmr(corvane::kCmdCgmr), ati(corvane::kCmdAtiVersion),
      flash(corvane::kCmdFlashInfo), pmu(corvane::kCmdPmu);
  const struct {
    std::string command;
    const char* text;
    // With an empty id the value is cut from the answer, "0xEC" becoming "EC". With "0xEC" passed
    // in, it comes back with its prefix.
    const char* flash_id;
    std::optional<std::string> value;
  } cases[] = {
      {cgmr, "AT+CGMR\r\r\nVRX_1.0.3_EFS1.2\r\n\r\nOK\r\n", "", "VRX_1.0.3_EFS1.2"},
      {cgmr, "VRY_2.0\nOK", "", "VRY_2.0"},
      {cgmr, "VRY_A VRX_B\nOK", "", "VRX_B"},  // "VRX" is looked for first
      {cgmr, "1.0.3\r\nOK", "", kNone},        // neither prefix: the query fails
      {ati, "Model: X\r\nVer.ABC.123 IMEI: 1\r\nOK", "", "ABC.123 "},
      {ati, "no version here OK", "", kNone},
      {flash, "AT+FLASHINFO\r\n\"MCP: 1\" ID : 0xEC PageSize: 2048\r\nOK", "", "EC"},
      {flash, "AT+FLASHINFO\r\nID : 0xEC PageSize\r\nOK", "0xEC", "0xEC"},
      {flash, "AT+FLASHINFO\r\nsomething else\r\nOK", "", kNone},
      {pmu, "\r\n+PMU: TI 65 GMT\r\n\r\nOK", "", "TI65GMT"},
      {"AT+CFUN=1\r\n\r\n", "+CFUN: 1\r\nOK", "", ""},  // any other command: empty
  };
  for (const auto& c : cases) {
    const auto parsed = corvane::ParseProbeAnswer(c.command, c.text, c.flash_id);
    // Both sides must agree before the comparison below, which dereferences the expected value
    // whenever parsing succeeded.
    ASSERT_EQ(parsed.has_value(), c.value.has_value()) << c.text;
    if (parsed) {
      EXPECT_EQ(parsed->value, *c.value) << c.text;
    }
  }
  const auto info = corvane::ParseProbeAnswer(
      flash, "AT+FLASHINFO\r\n\"MCP: 1\" ID : 0xEC PageSize: 2048\r\nOK", "");
  // The echoed command, quotes, blanks and the closing "OK" are gone, which joins the fields
  // without separators.
  EXPECT_EQ(info->flashInfo, "MCP:1ID:0xECPageSize:2048");
}

// The PMU text decides between the two models of a pair, whichever of them the name gives: "ZR41"
// with "X" becomes "ZR40", and "ZR40" with "GMT123" becomes "ZR41". An empty PMU text leaves
// "ZR5503" unchanged.
TEST(AtAnswerTest, ModelRules) {
  const struct {
    const char* name;
    const char* pmu;
    const char* model;
  } cases[] = {
      {"ZR40", "GMT123", "ZR41"},   {"ZR41", "X", "ZR40"},      {"ZR41", "GMT", "ZR41"},
      {"ZR5503", "TI65", "ZR5508"}, {"ZR5508", "AB", "ZR5503"}, {"ZR5503", "", "ZR5503"},
  };
  for (const auto& c : cases) {
    EXPECT_TRUE(corvane::NameAsksModel(c.name));
    EXPECT_EQ(corvane::ModelFromPmu(c.name, c.pmu), c.model) << c.name << " " << c.pmu;
  }
  EXPECT_FALSE(corvane::NameAsksModel("zr40"));  // exact comparison
  EXPECT_FALSE(corvane::NameAsksModel("K48SB"));
}

}  // namespace
