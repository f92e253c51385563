// The rules of single Config.ini keys: project, platform, texts, flags, block size, PC suite.
#include <gtest/gtest.h>

#include <string>

#include "config/project_table.h"
#include "tests/unit/config_test_support.h"

namespace {

using corvane::tagConfigError;
using corvane::tagProjectConfig;
using corvane::testing::LoadConfigText;
using corvane::testing::RecordingForm;

struct ProjectCase {
  // The whole line and not just the value, so that a case can leave out the "=" or change the
  // spelling of the key.
  std::string projectLine;
  int number;
  int phone;
};

void PrintTo(const ProjectCase& c, std::ostream* os) {
  *os << c.projectLine;
}

class ProjectKeyTest : public ::testing::TestWithParam<ProjectCase> {};

TEST_P(ProjectKeyTest, SelectsNumberAndPhoneFlag) {
  RecordingForm form;
  LoadConfigText(form, "[Project]\n" + GetParam().projectLine + "\n");
  EXPECT_EQ(form.Config.ProjectNumber, GetParam().number);
  EXPECT_EQ(form.Config.bPhoneProject, GetParam().phone);
}

// The value must match a table name exactly: "mdm9x15" gives -1 although its key is found in lower
// case and with spaces. Of the numbers tried here, 5, 7 and 11 set the phone flag, while 12, 48
// and 1013 do not.
INSTANTIATE_TEST_SUITE_P(
    Cases, ProjectKeyTest,
    ::testing::Values(ProjectCase{"Project=MDM9x15", 1013, 0},
                      ProjectCase{"Project=\"MDM9x15\"", 1013, 0},  // quotes come off
                      ProjectCase{"Project", -1, 0},                // no "=": the default
                      ProjectCase{"project = mdm9x15", -1, 0}, ProjectCase{"Project=", -1, 0},
                      ProjectCase{"Project=" + corvane::ProjectNameOf(5), 5, 1},
                      ProjectCase{"Project=" + corvane::ProjectNameOf(7), 7, 1},
                      ProjectCase{"Project=" + corvane::ProjectNameOf(11), 11, 1},
                      ProjectCase{"Project=" + corvane::ProjectNameOf(12), 12, 0},
                      ProjectCase{"Project=" + corvane::ProjectNameOf(48), 48, 0}));

struct PlatformCase {
  const char* ini;
  // 0 is a real code, given by "9200", so only a negative number can mark the error.
  int code;  // -1: the platform error
};

void PrintTo(const PlatformCase& c, std::ostream* os) {
  *os << c.ini;
}

class PlatformTest : public ::testing::TestWithParam<PlatformCase> {};

TEST_P(PlatformTest, FirstContainedRowGivesTheCode) {
  RecordingForm form;
  LoadConfigText(form, GetParam().ini);
  if (GetParam().code < 0) {
    // Stops here when no message was recorded, because the next line reads the first one.
    ASSERT_EQ(form.boxes.size(), 1u);
    EXPECT_EQ(form.boxes[0].text, "Config was wrong.Not support platform configuration.");
    EXPECT_EQ(form.ConfigError, tagConfigError::UnsupportedPlatform);
  } else {
    EXPECT_TRUE(form.boxes.empty());
    EXPECT_EQ(form.Config.PlatformName, GetParam().code);
  }
}

// A missing key counts as UNKNOWN and gives 255, while a key with an empty value is an error.
// Matching is case-sensitive, so "unknown" fails. The row order matters: "6085/6270" must reach
// its own row with code 19 before the plain "6085" row with code 119 can claim it.
INSTANTIATE_TEST_SUITE_P(Cases, PlatformTest,
                         ::testing::Values(PlatformCase{"[Project]\n", 255},
                                           PlatformCase{"[Project]\nPlatform=UNKNOWN\n", 255},
                                           PlatformCase{"[Project]\nPlatform=9200\n", 0},
                                           PlatformCase{"[Project]\nPlatform=MSM6260A\n", 186},
                                           PlatformCase{"[Project]\nPlatform=6085/6270\n", 19},
                                           PlatformCase{"[Project]\nPlatform=6246\n", 33},
                                           PlatformCase{"[Project]\nPlatform=QSC6290\n", 29},
                                           PlatformCase{"[Project]\nPlatform=6085\n", 119},
                                           PlatformCase{"[Project]\nPlatform=7225\n", 13},
                                           PlatformCase{"[Project]\nPlatform=QSD8200\n", 8},
                                           PlatformCase{"[Project]\nPlatform=unknown\n", -1},
                                           PlatformCase{"[Project]\nPlatform=\n", -1}));

struct TextRuleCase {
  const char* line;
  int language;  // with 1 beforehand
  int type;
};

void PrintTo(const TextRuleCase& c, std::ostream* os) {
  *os << c.line;
}

class TextRuleTest : public ::testing::TestWithParam<TextRuleCase> {};

TEST_P(TextRuleTest, LanguageAndNetworkType) {
  RecordingForm form;
  // Both fields start away from 0, so a result of 0 proves that the read reset them. With an empty
  // line the language goes from 1 to 0 and the network type from 2 to 0.
  form.Config.Language = 1;
  form.Config.PlatformType = 2;
  LoadConfigText(form, std::string("[Project]\n") + GetParam().line + "\n");
  EXPECT_EQ(form.Config.Language, GetParam().language);
  EXPECT_EQ(form.Config.PlatformType, GetParam().type);
}

// A text that names both Japanese and English gives 0, while German ends at the 1 set beforehand.
// The network type does not keep its earlier value in the same way: "lte" in lower case gives 0
// and not 2. The blank after "LTE " is trimmed before the comparison.
INSTANTIATE_TEST_SUITE_P(
    Cases, TextRuleTest,
    ::testing::Values(TextRuleCase{"", 0, 0}, TextRuleCase{"Language=Japanese", 1, 0},
                      TextRuleCase{"Language=Japanese English", 0, 0},
                      TextRuleCase{"Language=japanese", 1, 0},
                      TextRuleCase{"Language=German", 1, 0}, TextRuleCase{"Type=LTE", 0, 3},
                      TextRuleCase{"Type=lte", 0, 0}, TextRuleCase{"Type=EVDO", 0, 2},
                      TextRuleCase{"Type=CDMA2000", 0, 1}, TextRuleCase{"Type=LTE ", 0, 3}));

struct FlagCase {
  const char* ini;
  // A pointer to member lets one test body check whichever int field the case names.
  int tagProjectConfig::*field;
  int expected;
};

void PrintTo(const FlagCase& c, std::ostream* os) {
  *os << c.ini;
}

class FlagRuleTest : public ::testing::TestWithParam<FlagCase> {};

TEST_P(FlagRuleTest, SetWhenOneOrSetWhenNotZero) {
  RecordingForm form;
  LoadConfigText(form, GetParam().ini);
  // The member access on the right binds tighter than ".*", so GetParam().field is evaluated first
  // and then applied to Config.
  EXPECT_EQ(form.Config.*GetParam().field, GetParam().expected);
}

// Two rules are told apart by values other than 0 and 1. bCheckMainboardType counts only when it
// is exactly 1, so 2 gives 0; bEFS counts when it is not zero, so 2 and -1 give 1. Packet follows
// neither and keeps its number. "0x1" is read as hex, and "yes" is no number and gives 0.
// IsPemrose needs both the value 1 and the project MAPLE.
INSTANTIATE_TEST_SUITE_P(
    Cases, FlagRuleTest,
    ::testing::Values(
        FlagCase{"[Project]\nbCheckMainboardType=2\nVersion=v\n",
                 &tagProjectConfig::bCheckMainboardType, 0},
        FlagCase{"[Project]\nbCheckMainboardType=1\nVersion=v\n",
                 &tagProjectConfig::bCheckMainboardType, 1},
        FlagCase{"[Project]\nbCheckProjectCode=0x1\n", &tagProjectConfig::bCheckProjectCode, 1},
        FlagCase{"[Project]\nExecuteResetModem=100\n", &tagProjectConfig::ExecuteResetModem, 0},
        FlagCase{"[DownloadItems]\nbEFS=2\n", &tagProjectConfig::bEFS, 1},
        FlagCase{"[DownloadItems]\nbEFS=-1\n", &tagProjectConfig::bEFS, 1},
        FlagCase{"[DownloadItems]\nbEFS=yes\n", &tagProjectConfig::bEFS, 0},
        FlagCase{"[downloaditems]\nBEFS = 1 \n", &tagProjectConfig::bEFS, 1},
        FlagCase{"[DownloadItems]\nbEFS=\"1\"\n", &tagProjectConfig::bEFS, 1},
        FlagCase{"[DownloadItems]\rbEFS=1\r", &tagProjectConfig::bEFS, 1},  // lone CR line ends
        FlagCase{"[General Option]\nbFastSpeedDownload=5\n", &tagProjectConfig::bFastSpeedDownload,
                 1},
        FlagCase{"[BackupRestore_AT]\nESN=3\nUIT_NewWays=1\n", &tagProjectConfig::ESN, 1},
        FlagCase{"[Project]\nRTRECFG=7\n", &tagProjectConfig::RTRECFG, 1},
        FlagCase{"[Project]\nPacket=2\n", &tagProjectConfig::Packet, 2},
        FlagCase{"[Project]\nIsPemrose=1\n", &tagProjectConfig::IsPemrose, 0},
        FlagCase{"[Project]\nProject=MAPLE\nIsPemrose=1\n", &tagProjectConfig::IsPemrose, 1},
        FlagCase{"[Project]\nProject=MAPLE\nIsPemrose=2\n", &tagProjectConfig::IsPemrose, 0}));

struct BlockSizeCase {
  const char* value;
  int expected;
  // True when a Warning box must appear. The value alone cannot show this, since a refused size
  // and an unreadable one both end at 1024.
  bool refused;
};

void PrintTo(const BlockSizeCase& c, std::ostream* os) {
  *os << c.value;
}

class BlockSizeTest : public ::testing::TestWithParam<BlockSizeCase> {};

TEST_P(BlockSizeTest, OutOfRangeIsRefusedAndTheDefaultKept) {
  RecordingForm form;
  // bEFS stands in a section after the block size, so it can show whether a refused size stopped
  // the read.
  LoadConfigText(form, std::string("[General Option]\nBlockSize=") + GetParam().value +
                           "\n[DownloadItems]\nbEFS=1\n");
  EXPECT_EQ(form.Config.BlockSize, GetParam().expected);
  ASSERT_EQ(form.boxes.size(), GetParam().refused ? 1u : 0u);
  if (GetParam().refused) {
    EXPECT_EQ(form.boxes[0].caption, "Warning");
  }
  // Not a configuration error: the read goes on.
  EXPECT_EQ(form.Config.bEFS, 1);
  EXPECT_FALSE(form.ConfigurationFailed());
}

// The accepted range is 1 to 36858, with both ends tested, and hex is allowed: 0x800 gives 2048.
// Numbers outside it, such as 0 or -4096, bring the default and a warning. "big" is no number at
// all and takes the default silently.
INSTANTIATE_TEST_SUITE_P(
    Cases, BlockSizeTest,
    ::testing::Values(BlockSizeCase{"0x800", 2048, false}, BlockSizeCase{"1", 1, false},
                      BlockSizeCase{"36858", 36858, false}, BlockSizeCase{"36859", 1024, true},
                      BlockSizeCase{"0", 1024, true}, BlockSizeCase{"-4096", 1024, true},
                      BlockSizeCase{"big", 1024, false}));

struct PcSuiteCase {
  const char* items;
  int pcSuite, disk, cdrom, resImage;
};

void PrintTo(const PcSuiteCase& c, std::ostream* os) {
  *os << c.items;
}

class PcSuiteTest : public ::testing::TestWithParam<PcSuiteCase> {};

// The order of preference is bDISK, bCDROM, bResImage. A later switch is dropped once an earlier
// one is on, so at most one of the three results is 1, and bPCSuite is 1 when one was chosen.
// bResImage=3 shows that a non-zero value is stored as 1.
TEST_P(PcSuiteTest, FirstChosenImageWins) {
  RecordingForm form;
  LoadConfigText(form, std::string("[DownloadItems]\n") + GetParam().items);
  const auto& c = form.Config;
  EXPECT_EQ(c.bPCSuite, GetParam().pcSuite);
  EXPECT_EQ(c.bDISK, GetParam().disk);
  EXPECT_EQ(c.bCDROM, GetParam().cdrom);
  EXPECT_EQ(c.bResImage, GetParam().resImage);
}

INSTANTIATE_TEST_SUITE_P(Cases, PcSuiteTest,
                         ::testing::Values(PcSuiteCase{"", 0, 0, 0, 0},
                                           PcSuiteCase{"bDISK=1\nbCDROM=1\nbResImage=1\n", 1, 1, 0,
                                                       0},
                                           PcSuiteCase{"bCDROM=1\nbResImage=1\n", 1, 0, 1, 0},
                                           PcSuiteCase{"bResImage=3\n", 1, 0, 0, 1}));

}  // namespace
