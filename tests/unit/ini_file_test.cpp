/*
 * Pins the reading and writing rules of IniFile and the integer parser behind its numeric reads.
 * Tests write their input into their own TempDir, so they share nothing on disk; the common part
 * is the constant kSample. Write tests compare the complete file text, because lines that were not
 * addressed must survive byte for byte. Several then read through a fresh IniFile to prove that
 * the result is on disk and not just in the object.
 */
#include "platform/ini_file.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "tests/unit/config_test_support.h"

namespace {

using corvane::testing::ReadText;
using corvane::testing::TempDir;
using corvane::testing::WriteText;
using platform::IniFile;

using namespace std::string_literals;

// The s suffix on two pieces applies to the whole joined literal and makes it a std::string that
// keeps its NUL bytes; as a plain char pointer the sample would end at the first one. Repeated
// keys and the second [PROJECT] are there to show that the first match counts.
const std::string kSample =
    "; leading comment\r\n"
    "orphan=never read\r\n"
    "[Project]\r\n"
    "  Caption =  My Tool  \r\n"
    "Version=\r\n"
    "Flag\r\n"
    "flag=later value\r\n"
    "caption=second\r\n"
    "Nul=abc\0def\r\n"s
    "QuotedNul=\"q\"\0 tail\r\n"s
    "\x1a Sub \x1a=\x1a value \x1a\r\n"
    "Ctrl=a\x1a\x1a b\r\n"
    "Quoted=\"MDM9x15\"\r\n"
    "Single=  '1'  \r\n"
    "Inner=\" padded \"\r\n"
    "Unmatched=\"half\r\n"
    "Mixed=\"a'\r\n"
    "Lone=\"\r\n"
    "Empty=\"\"\r\n"
    "Nested=\"\"x\"\"\r\n"
    "Mac=one\rMacNext=two\r\n"
    "[ General Option ]\r\n"
    "BlockSize=0x800\r\n"
    "Neg=-12\r\n"
    "Word=twelve\r\n"
    "Big=2147483648\r\n"
    "[PROJECT]\r\n"
    "Name=from the second section\r\n";

struct ReadCase {
  const char* section;
  const char* key;
  // nullopt means that no value was found, which is different from a key that is present with an
  // empty value.
  std::optional<std::string> expected;
};

// GoogleTest finds this by argument lookup and names the failing case by section and key instead
// of dumping the struct's bytes.
void PrintTo(const ReadCase& c, std::ostream* os) {
  *os << "[" << c.section << "]" << c.key;
}

class IniReadTest : public ::testing::TestWithParam<ReadCase> {};

TEST_P(IniReadTest, FindsValuesByTheProfileRules) {
  TempDir dir;
  WriteText(dir.File("a.ini"), kSample);
  const IniFile ini(dir.File("a.ini"));
  EXPECT_EQ(ini.Find(GetParam().section, GetParam().key), GetParam().expected);
}

// The expectations fix the order of clean-up: the value is cut at a NUL, blanks are trimmed, then
// one matching pair of quotes comes off. QuotedNul shows why: unquoting before the cut would find
// no closing quote at the end, as the text still ends in "tail". Blanks inside the quotes survive
// because trimming is not repeated afterwards.
INSTANTIATE_TEST_SUITE_P(
    Cases, IniReadTest,
    ::testing::Values(ReadCase{"Project", "Caption", "My Tool"},     // trimmed both sides
                      ReadCase{"project", "CAPTION", "My Tool"},     // names without case
                      ReadCase{"Project", "Version", ""},            // present but empty
                      ReadCase{"Project", "Missing", std::nullopt},  // absent
                      // no "=": the default, whatever a later line of the key holds
                      ReadCase{"Project", "Flag", std::nullopt},
                      ReadCase{"Project", "Nul", "abc"},           // a NUL ends the value
                      ReadCase{"Project", "QuotedNul", "q"},       // and the quotes before it
                      ReadCase{"Project", "Sub", "value"},         // 0x1A is a blank
                      ReadCase{"Project", "Ctrl", "a\x1a\x1a b"},  // inside a value it stays
                      ReadCase{"Project", "Quoted", "MDM9x15"},    // one pair of quotes off
                      ReadCase{"Project", "Single", "1"},          // single quotes too
                      ReadCase{"Project", "Inner", " padded "},    // blanks inside kept
                      ReadCase{"Project", "Unmatched", "\"half"},  // no pair: as written
                      ReadCase{"Project", "Mixed", "\"a'"},
                      ReadCase{"Project", "Lone", "\""},  // one quote is no pair
                      ReadCase{"Project", "Empty", ""},
                      ReadCase{"Project", "Nested", "\"x\""},  // only the outer pair
                      ReadCase{"Project", "Mac", "one"},       // a lone CR ends a line
                      ReadCase{"Project", "MacNext", "two"},
                      ReadCase{"Project", "Name", std::nullopt},      // first section wins
                      ReadCase{"General Option", "Neg", "-12"},       // blanks in the brackets
                      ReadCase{"Nowhere", "orphan", std::nullopt}));  // before any section

TEST(IniFileTest, DefaultsApplyOnlyToAbsentKeys) {
  TempDir dir;
  WriteText(dir.File("a.ini"), kSample);
  const IniFile ini(dir.File("a.ini"));
  // "Version=" counts as present, so its empty value wins over the default.
  EXPECT_EQ(ini.ReadString("Project", "Version", "dflt"), "");
  EXPECT_EQ(ini.ReadString("Project", "Nope", "dflt"), "dflt");
  EXPECT_EQ(ini.ReadString("Nope", "Nope", "dflt"), "dflt");
}

TEST(IniFileTest, MissingFileReadsAsEmpty) {
  TempDir dir;
  // Constructing from an absent path is no error; lookups simply find nothing.
  const IniFile ini(dir.File("absent.ini"));
  EXPECT_EQ(ini.ReadString("Project", "Caption", "x"), "x");
  EXPECT_EQ(ini.ReadInteger("Project", "Packet", 1), 1);
  EXPECT_FALSE(ini.SectionExists("Project"));
}

TEST(IniFileTest, ValuesAreCutTo2047Characters) {
  TempDir dir;
  // The stored line keeps all 3000 characters; the cut happens on reading.
  WriteText(dir.File("a.ini"), "[S]\nK=" + std::string(3000, 'v') + "\n");
  const IniFile ini(dir.File("a.ini"));
  EXPECT_EQ(ini.ReadString("S", "K", ""), std::string(2047, 'v'));
}

struct IntegerCase {
  const char* text;
  // nullopt marks a text that is not an integer as a whole, for which ReadInteger returns the
  // caller's default.
  std::optional<int> expected;
};

void PrintTo(const IntegerCase& c, std::ostream* os) {
  *os << '"' << c.text << '"';
}

class ProfileIntegerTest : public ::testing::TestWithParam<IntegerCase> {};

TEST_P(ProfileIntegerTest, ParsesDecimalAndHexOnly) {
  EXPECT_EQ(platform::ParseProfileInteger(GetParam().text), GetParam().expected);
}

// The entire text must be a number, so "12abc" fails instead of giving 12. The upper limit is
// 2147483647; 0x80000000 is one more and is refused, not wrapped to a negative number.
INSTANTIATE_TEST_SUITE_P(
    Cases, ProfileIntegerTest,
    ::testing::Values(IntegerCase{"0", 0}, IntegerCase{"1024", 1024}, IntegerCase{"0x800", 2048},
                      IntegerCase{"0X1f", 31}, IntegerCase{"-12", -12}, IntegerCase{"+7", 7},
                      IntegerCase{"2147483647", 2147483647},
                      IntegerCase{"2147483648", std::nullopt},
                      IntegerCase{"0x80000000", std::nullopt}, IntegerCase{"0x", std::nullopt},
                      IntegerCase{"12abc", std::nullopt}, IntegerCase{"twelve", std::nullopt},
                      IntegerCase{"1 2", std::nullopt}, IntegerCase{"+-1", std::nullopt},
                      IntegerCase{"", std::nullopt}));

TEST(IniFileTest, IntegerKeysFallBackOnWords) {
  TempDir dir;
  WriteText(dir.File("a.ini"), kSample);
  const IniFile ini(dir.File("a.ini"));
  EXPECT_EQ(ini.ReadInteger("General Option", "BlockSize", 1024), 2048);
  EXPECT_EQ(ini.ReadInteger("General Option", "Word", 5), 5);
  // 2147483648 does not fit an int, so the default 5 comes back rather than a clamped value.
  EXPECT_EQ(ini.ReadInteger("General Option", "Big", 5), 5);
}

TEST(IniFileTest, ListsSectionKeysOnceInFileOrder) {
  TempDir dir;
  WriteText(dir.File("a.ini"), kSample);
  const IniFile ini(dir.File("a.ini"));
  // "Flag" is listed although it has no "=" and Find reports no value for it. The repeats "flag"
  // and "caption" add nothing, the first spelling is kept, and "Name" is missing because it stands
  // in the second [PROJECT].
  EXPECT_EQ(ini.ReadSectionKeys("PROJECT"),
            (std::vector<std::string>{"Caption", "Version", "Flag", "Nul", "QuotedNul", "Sub",
                                      "Ctrl", "Quoted", "Single", "Inner", "Unmatched", "Mixed",
                                      "Lone", "Empty", "Nested", "Mac", "MacNext"}));
  EXPECT_TRUE(ini.ReadSectionKeys("Nope").empty());
}

TEST(IniFileTest, WriteReplacesTheKeyInPlaceAndKeepsEverythingElse) {
  TempDir dir;
  WriteText(dir.File("a.ini"), kSample);
  IniFile ini(dir.File("a.ini"));
  ASSERT_TRUE(ini.WriteString("project", "CAPTION", "New"));
  std::string expected = kSample;
  // The 22 characters are the old line without its CR LF, including the blanks at both ends. The
  // new line takes the key as the caller spelled it and has no blanks around "=", while the later
  // "caption=second" stays.
  expected.replace(expected.find("  Caption =  My Tool  "), 22, "CAPTION=New");
  EXPECT_EQ(ReadText(dir.File("a.ini")), expected);
  EXPECT_EQ(ini.ReadString("Project", "caption", ""), "New");
  EXPECT_EQ(IniFile(dir.File("a.ini")).ReadString("Project", "Caption", ""), "New");
}

TEST(IniFileTest, WriteAddsKeyAtTheEndOfItsSectionBeforeBlankLines) {
  TempDir dir;
  // The last line has no line end. Adding "w" must first close "y=2", or the two would run
  // together, and the added lines take the LF style of this file.
  WriteText(dir.File("a.ini"), "[A]\nx=1\n\n[B]\ny=2");
  IniFile ini(dir.File("a.ini"));
  ASSERT_TRUE(ini.WriteString("A", "z", "3"));
  ASSERT_TRUE(ini.WriteString("B", "w", "4"));
  EXPECT_EQ(ReadText(dir.File("a.ini")), "[A]\nx=1\nz=3\n\n[B]\ny=2\nw=4\n");
}

TEST(IniFileTest, WriteCreatesFileAndSection) {
  TempDir dir;
  IniFile ini(dir.File("at.bak"));
  ASSERT_TRUE(ini.WriteString("BACKUP", "IMEI", "1"));
  ASSERT_TRUE(ini.WriteString("Data", "IMEI", "356938035643809"));
  // A file created from nothing gets CR LF line ends, and a new section goes behind the existing
  // ones.
  EXPECT_EQ(ReadText(dir.File("at.bak")),
            "[BACKUP]\r\nIMEI=1\r\n[Data]\r\nIMEI=356938035643809\r\n");
}

TEST(IniFileTest, WriteSeesChangesMadeByOthersSinceLoading) {
  TempDir dir;
  WriteText(dir.File("a.ini"), "[Project]\nExecuteResetModem=1\n");
  IniFile ini(dir.File("a.ini"));
  // The file changes after ini has loaded it. Writing back the loaded copy would lose [Uninstall]
  // and set ExecuteResetModem back to 1, so the write has to start from what is on disk now. The
  // reads below show that the object then holds that newer content too.
  WriteText(dir.File("a.ini"), "[Project]\nExecuteResetModem=100\n[Uninstall]\nUninstallUDisk=1\n");
  ASSERT_TRUE(ini.WriteString("Project", "Caption", "c"));
  EXPECT_EQ(ini.ReadString("Uninstall", "UninstallUDisk", ""), "1");
  EXPECT_EQ(ini.ReadInteger("Project", "ExecuteResetModem", 0), 100);
}

TEST(IniFileTest, WriteRefusesTextsThatWouldChangeTheFileStructure) {
  TempDir dir;
  WriteText(dir.File("a.ini"), "[Data]\nSN=1\n");
  IniFile ini(dir.File("a.ini"));
  // Written as it is, this value would end its line and open a section of its own.
  EXPECT_FALSE(ini.WriteString("Data", "SN", "1\r\n[Other]\r\nx=y"));
  // A line "S=N=1" would no longer read back as the key "S=N".
  EXPECT_FALSE(ini.WriteString("Data", "S=N", "1"));
  EXPECT_FALSE(ini.WriteString("Da]ta", "SN", "1"));
  EXPECT_FALSE(ini.WriteString("Data", "", "1"));
  EXPECT_FALSE(ini.WriteString("Data", "SN", "1\0tail"s));  // a read would end at the NUL
  // A refused write leaves the file exactly as it was.
  EXPECT_EQ(ReadText(dir.File("a.ini")), "[Data]\nSN=1\n");
}

// The profile functions know no UTF-8 byte-order mark: it belongs to the first line, so a section
// header there is not one, while a later section reads as usual. The file says it holds one.
TEST(IniFileTest, Utf8ByteOrderMarkIsPartOfTheFirstLine) {
  TempDir dir;
  WriteText(dir.File("a.ini"), "\xEF\xBB\xBF[Project]\r\nProject=MDM9x15\r\n[Other]\r\nk=v\r\n");
  const IniFile marked(dir.File("a.ini"));
  EXPECT_TRUE(marked.StartsWithUtf8Bom());
  EXPECT_FALSE(marked.SectionExists("Project"));
  EXPECT_EQ(marked.Find("Other", "k"), "v");

  // Here the mark lands on a comment line, so the first header stays intact and its section is
  // found.
  WriteText(dir.File("b.ini"), "\xEF\xBB\xBF; comment\r\n[Project]\r\nProject=MDM9x15\r\n");
  const IniFile commented(dir.File("b.ini"));
  EXPECT_TRUE(commented.StartsWithUtf8Bom());
  EXPECT_EQ(commented.Find("Project", "Project"), "MDM9x15");

  // The same three bytes inside a value do not count as a mark at the start.
  WriteText(dir.File("c.ini"), "[Project]\r\nProject=\xEF\xBB\xBF\r\n");
  EXPECT_FALSE(IniFile(dir.File("c.ini")).StartsWithUtf8Bom());
}

TEST(IniFileTest, WriteIntoMissingFolderFails) {
  TempDir dir;
  IniFile ini(dir.File("no/such/dir/a.ini"));
  // WriteString creates a file but not its folders, and reports the failure by its return value.
  EXPECT_FALSE(ini.WriteString("A", "b", "c"));
}

TEST(IniFileTest, WrittenValuesReadBackUnchanged) {
  // Values a read would trim or unquote go inside double quotes; the rest as they are.
  const struct {
    const char* value;
    // Quotes are added when the value begins or ends with a blank (tab and 0x1A included) or
    // already wears a matching pair. "\"x\"" is stored with doubled quotes, and a read takes off
    // the outer pair. A single unmatched quote needs none, because a read leaves it alone.
    const char* line;
  } cases[] = {
      {"QB12", "K=QB12"},       {" QB12", "K=\" QB12\""}, {"QB12 ", "K=\"QB12 \""},
      {"\tx", "K=\"\tx\""},     {"\"x\"", "K=\"\"x\"\""}, {"'x'", "K=\"'x'\""},
      {"\"x", "K=\"x"},         {"a b", "K=a b"},         {"", "K="},
      {"\x1ax", "K=\"\x1ax\""},
  };
  for (const auto& c : cases) {
    TempDir dir;
    IniFile ini(dir.File("a.ini"));
    ASSERT_TRUE(ini.WriteString("S", "K", c.value)) << c.value;
    EXPECT_EQ(ReadText(dir.File("a.ini")), std::string("[S]\r\n") + c.line + "\r\n");
    // The default differs from all the values, so an empty value that got lost would show up as
    // "dflt".
    EXPECT_EQ(IniFile(dir.File("a.ini")).ReadString("S", "K", "dflt"), c.value);
  }
}

TEST(IniFileTest, AWriteKeepsLoneCrLineEnds) {
  TempDir dir;
  WriteText(dir.File("a.ini"), "[S]\rA=1\rB=2\r");
  IniFile ini(dir.File("a.ini"));
  ASSERT_TRUE(ini.WriteString("S", "A", "3"));
  // The replaced line keeps its own CR. If CR were not taken as a line end, the file would be one
  // long line and B could not be found.
  EXPECT_EQ(ReadText(dir.File("a.ini")), "[S]\rA=3\rB=2\r");
  EXPECT_EQ(IniFile(dir.File("a.ini")).ReadString("S", "B", ""), "2");
}

}  // namespace
