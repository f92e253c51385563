// The port texts of port discovery ("COM5") and the friendly-name rules that find them.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace corvane {

// The number of a port text: the decimal digits after its first three characters ("COM12" is
// 12). nullopt when those characters are not all digits, none are, or the number is not 1..998.
std::optional<int> PortTextNumber(std::string_view text);

// The name a port is opened under: "COM" and the number, with "\\.\" in front from 10 up.
std::string PortOpenName(int number);

// The text between the first "(" and the first ")" of a name, when that ")" is its last
// character: "HS-USB Diagnostics 9025 (COM5)" gives "COM5", "Modem (COM4) (x)" nothing.
std::optional<std::string> PortInParentheses(std::string_view name);

// Whether a friendly name marks a diagnostic port: "Diag" or "DIAG"; for the emergency
// programmer variant "QDLoader" or "QD" instead, and then never a "Diag" or "DIAG" one.
bool IsDiagnosticName(std::string_view friendly, bool enprg9x15);

// The diagnostic port named by a candidate's friendly name: the part from its first "(COM" on
// (the whole name without one) must end in a parenthesised port.
std::optional<std::string> DiagnosticPortOf(std::string_view friendly);

// Whether a friendly name marks a "Terminal" port (exact letter case).
bool IsTerminalName(std::string_view friendly);

// Whether a hardware id is one of the compositions that take the mode-switch command; letter case
// does not count.
bool IsModemCompositionId(std::string_view hardwareId);

// Case-insensitive equality of port texts.
bool SamePortText(std::string_view a, std::string_view b);

}  // namespace corvane
