/*
 * Pins how a device's test answer is normalised for storage and which identity values may be
 * placed in an AT command. The value checks depend on the form in which the value will stand
 * there.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "backup/identity_values.h"

namespace corvane {
namespace {

TEST(IdentityValues, TestInformationIsStoredInUpperCaseWithoutUitVerdicts) {
  const std::string answer = "sn:123,uit87:pass,rf:ok\r\n";
  EXPECT_EQ(CleanTestInfo(answer, false), "SN:123,RF:OK");
  EXPECT_EQ(CleanTestInfo(answer, true), "SN:123,UIT87:PASS,RF:OK");
  // Only the first occurrence of each verdict goes, the comma-led ones before the bare ones.
  EXPECT_EQ(CleanTestInfo("UIT89:FAIL,A,UIT89:FAIL,UIT87:PASS", false), ",A");
  // A verdict without a leading comma goes as well, which here leaves an empty text.
  EXPECT_EQ(CleanTestInfo("uit87:pass", false), "");
}

TEST(IdentityValues, OnlyWholeValuesGoIntoACommand) {
  struct Case {
    std::string value;
    ValueForm form;
    bool sendable;
  };
  // Quoted text may hold ";" and "," but no quote that would close it early; a bare value may not
  // hold ";", which would start another command. Line accepts quotes but no line break.
  const std::vector<Case> cases = {
      {"860000000000001", ValueForm::Quoted, true},
      {"A B;C,D", ValueForm::Quoted, true},
      {"", ValueForm::Quoted, false},
      {"12\r\nAT+CFUN=0", ValueForm::Quoted, false},
      {"12\"", ValueForm::Quoted, false},
      {"a\tb", ValueForm::Quoted, false},
      {"PASS", ValueForm::Bare, true},
      {"PASS;+CFUN=0", ValueForm::Bare, false},
      {"1,\"46001\"", ValueForm::Line, true},
      {"1\r\nAT", ValueForm::Line, false},
      {"", ValueForm::Line, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsSendableIdentityValue(c.value, c.form), c.sendable) << c.value;
  }
}

TEST(IdentityValues, TextHelpers) {
  EXPECT_EQ(WithoutCrLf("\r\n a\rb\n"), " ab");
  EXPECT_EQ(TrimBlanks("  x y \t"), "x y");
  EXPECT_EQ(TrimBlanks("   "), "");
}

}  // namespace
}  // namespace corvane
