/*
 * Turns friendly names, port texts and hardware ids into answers for port discovery, keeping no
 * state of its own. A name is first classed as diagnostic or terminal, then its port is cut out of
 * the parentheses, and that text can later be compared or turned into a number. Input that does
 * not fit gives nullopt or false, so a caller can pass it over.
 */
#include "link/port_text.h"

#include <array>
#include <cctype>
#include <charconv>

#include "platform/text_case.h"

namespace corvane {

namespace {

bool TextHas(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

// The compositions in which a device offers its storage mode and takes the switch command on its
// first serial port.
constexpr std::array<std::string_view, 3> kModemCompositionIds = {
    "USB\\Vid_2E7A&Pid_a401&Rev_0100&MI_00",
    "USB\\Vid_2E7A&Pid_a408&Rev_0100&MI_02",
    "USB\\Vid_3B94&Pid_0d2c&Rev_0100&MI_00",
};

}  // namespace

std::optional<int> PortTextNumber(std::string_view text) {
  if (text.size() <= 3) return std::nullopt;
  const std::string_view digits = text.substr(3);
  // This check must come before from_chars, which would accept a leading minus sign. Digits too
  // many for an int then fail through ec, and leading zeros do no harm: "COM007" gives 7.
  for (char c : digits) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
  }
  int n = 0;
  const auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
  if (ec != std::errc() || ptr != digits.data() + digits.size() || n < 1 || n > 998) {
    return std::nullopt;
  }
  return n;
}

std::string PortOpenName(int number) {
  const std::string name = "COM" + std::to_string(number);
  return number >= 10 ? "\\\\.\\" + name : name;
}

std::optional<std::string> PortInParentheses(std::string_view name) {
  const auto open = name.find('(');
  const auto close = name.find(')');
  if (open == std::string_view::npos || close == std::string_view::npos ||
      close != name.size() - 1 || close < open) {
    return std::nullopt;
  }
  return std::string(name.substr(open + 1, close - open - 1));
}

bool IsDiagnosticName(std::string_view friendly, bool enprg9x15) {
  const bool diag = TextHas(friendly, "Diag") || TextHas(friendly, "DIAG");
  if (!enprg9x15) return diag;
  return !diag && (TextHas(friendly, "QDLoader") || TextHas(friendly, "QD"));
}

std::optional<std::string> DiagnosticPortOf(std::string_view friendly) {
  // Cutting at "(COM" lets a name carry other parentheses before the port. "Diag (x) (COM5)" is
  // cut to "(COM5)" and gives "COM5"; uncut, its first ")" would not be the last character and the
  // result would be nullopt.
  const auto com = friendly.find("(COM");
  return PortInParentheses(com == std::string_view::npos ? friendly : friendly.substr(com));
}

bool IsTerminalName(std::string_view friendly) {
  return TextHas(friendly, "Terminal");
}

bool IsModemCompositionId(std::string_view hardwareId) {
  for (const auto id : kModemCompositionIds) {
    if (SamePortText(id, hardwareId)) return true;
  }
  return false;
}

bool SamePortText(std::string_view a, std::string_view b) {
  return platform::SameText(a, b);
}

}  // namespace corvane
