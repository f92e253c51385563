// Text rules of the identity values: how a read answer is cleaned and which stored values may be
// put into a write command.
#pragma once

#include <string>

namespace corvane {

// The text without any CR and LF.
std::string WithoutCrLf(const std::string& text);
// Blanks (and other characters up to the space) trimmed at both ends.
std::string TrimBlanks(const std::string& text);
// The test information as stored: upper case, no CR and LF, and (unless the new UIT handling is
// on) without the first occurrence of each UIT verdict.
std::string CleanTestInfo(const std::string& answer, bool uit_new_ways);

// Whether a stored value can stand in a write command. It must not be empty and must hold no
// control character (a line end would start another command); a quoted value no double quote and
// a bare one no double quote or ";", either of which would end the value early.
enum class ValueForm {
  Quoted,  // sent between double quotes
  Bare,    // sent as it is, as a parameter of the command
  Line,    // the rest of the command line (configured texts)
};
bool IsSendableIdentityValue(const std::string& value, ValueForm form);

}  // namespace corvane
