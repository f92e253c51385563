#include "backup/identity_values.h"

#include <algorithm>
#include <cctype>

namespace corvane {

std::string WithoutCrLf(const std::string& text) {
  std::string out;
  std::copy_if(text.begin(), text.end(), std::back_inserter(out),
               [](char c) { return c != '\r' && c != '\n'; });
  return out;
}

std::string TrimBlanks(const std::string& text) {
  const auto blank = [](char c) { return static_cast<unsigned char>(c) <= ' '; };
  auto b = std::find_if_not(text.begin(), text.end(), blank);
  auto e = std::find_if_not(text.rbegin(), text.rend(), blank).base();
  return b < e ? std::string(b, e) : std::string();
}

std::string CleanTestInfo(const std::string& answer, bool uit_new_ways) {
  std::string text = answer;
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  text = WithoutCrLf(text);
  if (!uit_new_ways) {
    static constexpr const char* kVerdicts[] = {
        ",UIT89:PASS", ",UIT87:PASS", ",UIT89:FAIL", ",UIT87:FAIL",
        "UIT89:PASS",  "UIT87:PASS",  "UIT89:FAIL",  "UIT87:FAIL",
    };
    for (const std::string v : kVerdicts) {
      if (const auto at = text.find(v); at != std::string::npos) text.erase(at, v.size());
    }
  }
  return text;
}

bool IsSendableIdentityValue(const std::string& value, ValueForm form) {
  if (value.empty()) return false;
  return std::none_of(value.begin(), value.end(), [form](char ch) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == 0x7F) return true;
    if (form == ValueForm::Line) return false;
    return c == '"' || (form == ValueForm::Bare && c == ';');
  });
}

}  // namespace corvane
