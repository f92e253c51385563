#include <gtest/gtest.h>

#include <string>

#include "config/project_table.h"
#include "tests/unit/config_test_support.h"

namespace {

using corvane::tagConfigError;
using corvane::tagProjectConfig;
using corvane::testing::RecordingForm;
using corvane::testing::TempDir;
using corvane::testing::WriteText;

// Reads `ini` as Config.ini into `form`.
void Load(RecordingForm& form, const std::string& ini) {
  TempDir dir;
  WriteText(dir.File("Config.ini"), ini);
  form.LoadConfig(dir.File("Config.ini"));
}

TEST(LoadConfigTest, MissingFileGivesTheDefaultsWithoutMessage) {
  RecordingForm form;
  TempDir dir;
  form.LoadConfig(dir.File("Config.ini"));
  const tagProjectConfig& c = form.Config;
  EXPECT_EQ(c.ProjectNumber, -1);
  EXPECT_EQ(form.ProjectNumber, -1);
  EXPECT_EQ(c.PlatformName, 255);
  EXPECT_EQ(c.Caption, "Corvane_***");
  EXPECT_EQ(c.Name, "UNKNOWN");
  EXPECT_EQ(c.Packet, 1);
  EXPECT_EQ(c.BlockSize, 1024);
  EXPECT_EQ(c.Language, 0);
  EXPECT_EQ(c.PlatformType, 0);
  EXPECT_EQ(c.bFastbootConfiguration + c.bBackup + c.bRestore + c.bEFS + c.bPCSuite +
                c.bBootloader + c.bdbl + c.bAMSSFile + c.bFastbootBootImage,
            0);
  EXPECT_TRUE(c.StartATList.empty());
  EXPECT_TRUE(form.boxes.empty());
  EXPECT_FALSE(form.ConfigurationFailed());
}

TEST(LoadConfigTest, EmbeddedConfigurationReadsAsProject1013WithItsLists) {
  RecordingForm form;
  form.LoadConfig(CORVANE_CONFIG_INI);
  const tagProjectConfig& c = form.Config;
  EXPECT_TRUE(form.boxes.empty());
  EXPECT_FALSE(form.ConfigurationFailed());
  EXPECT_EQ(c.ProjectNumber, 1013);
  EXPECT_EQ(c.PlatformName, 255);
  EXPECT_EQ(c.PlatformType, 0);
  EXPECT_EQ(c.Packet, 1);
  EXPECT_EQ(c.Version, "***");
  EXPECT_EQ(c.LTEType, "LTE");
  EXPECT_EQ(c.bFastbootConfiguration, 1);
  EXPECT_EQ(c.bBackup, 1);
  EXPECT_EQ(c.bRestore, 1);
  EXPECT_EQ(c.bBackupARM11Files + c.bEFS + c.bBootloader + c.bEnprg9x15 + c.bSwitchFastbootMode, 0);
  ASSERT_EQ(c.FastbootFileCmdList.size(), 13u);
  ASSERT_EQ(c.FastbootFileNameList.size(), 13u);
  EXPECT_EQ(c.FastbootFileCmdList[0], "sbl");
  EXPECT_EQ(c.FastbootFileNameList[0], "sbl1.mbn");
  EXPECT_EQ(c.FastbootFileCmdList[6], "qdsp");
  EXPECT_EQ(c.FastbootFileNameList[9], "msmcdprootfs.yaffs2");
  EXPECT_EQ(c.FastbootFileCmdList[12], "cdrom");
  EXPECT_EQ(c.FastbootFileNameList[12], "cdrom.img");
  EXPECT_EQ(c.StartATList, corvane::StringList{"AT+CFUN=5\r\n\r\n"});
  ASSERT_EQ(c.EndATList.size(), 12u);
  EXPECT_EQ(c.EndATList[0], "AT+CFUN=1\r\n\r\n");
  EXPECT_EQ(c.EndATList[1], "AT+QBRINF=1,7,\"v1.0.7\"\r\n\r\n");
  EXPECT_EQ(c.EndATList[9], "AT+QBRINF=1,6,\"Brask Inc.\"\r\n\r\n");
  EXPECT_EQ(c.EndATList[10], "AT+SYSSHELL\"sys_mode_set D1\"\r\n\r\n");
  EXPECT_EQ(c.EndATList[11], "AT+SFIRSTTIME=1\r\n\r\n");
}

TEST(ProjectTableTest, EveryNumberHasExactlyOneCaseSensitiveName) {
  for (int number = 0; number <= 48; ++number) {
    const std::string name = corvane::ProjectNameOf(number);
    ASSERT_FALSE(name.empty()) << number;
    EXPECT_EQ(corvane::ProjectNumberOf(name), number) << name;
    for (int other = 0; other < number; ++other) EXPECT_NE(corvane::ProjectNameOf(other), name);
  }
  EXPECT_EQ(corvane::ProjectNumberOf("MDM9x15"), 1013);
  EXPECT_EQ(corvane::ProjectNumberOf("mdm9x15"), -1);
  EXPECT_EQ(corvane::ProjectNumberOf(""), -1);
}

struct ProjectCase {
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
  Load(form, "[Project]\n" + GetParam().projectLine + "\n");
  EXPECT_EQ(form.Config.ProjectNumber, GetParam().number);
  EXPECT_EQ(form.Config.bPhoneProject, GetParam().phone);
}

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
  int code;  // -1: the platform error
};

void PrintTo(const PlatformCase& c, std::ostream* os) {
  *os << c.ini;
}

class PlatformTest : public ::testing::TestWithParam<PlatformCase> {};

TEST_P(PlatformTest, FirstContainedRowGivesTheCode) {
  RecordingForm form;
  Load(form, GetParam().ini);
  if (GetParam().code < 0) {
    ASSERT_EQ(form.boxes.size(), 1u);
    EXPECT_EQ(form.boxes[0].text, "Config was wrong.Not support platform configuration.");
    EXPECT_EQ(form.ConfigError, tagConfigError::UnsupportedPlatform);
  } else {
    EXPECT_TRUE(form.boxes.empty());
    EXPECT_EQ(form.Config.PlatformName, GetParam().code);
  }
}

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
  form.Config.Language = 1;
  form.Config.PlatformType = 2;
  Load(form, std::string("[Project]\n") + GetParam().line + "\n");
  EXPECT_EQ(form.Config.Language, GetParam().language);
  EXPECT_EQ(form.Config.PlatformType, GetParam().type);
}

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
  int tagProjectConfig::*field;
  int expected;
};

void PrintTo(const FlagCase& c, std::ostream* os) {
  *os << c.ini;
}

class FlagRuleTest : public ::testing::TestWithParam<FlagCase> {};

TEST_P(FlagRuleTest, SetWhenOneOrSetWhenNotZero) {
  RecordingForm form;
  Load(form, GetParam().ini);
  EXPECT_EQ(form.Config.*GetParam().field, GetParam().expected);
}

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
  bool refused;
};

void PrintTo(const BlockSizeCase& c, std::ostream* os) {
  *os << c.value;
}

class BlockSizeTest : public ::testing::TestWithParam<BlockSizeCase> {};

TEST_P(BlockSizeTest, OutOfRangeIsRefusedAndTheDefaultKept) {
  RecordingForm form;
  Load(form, std::string("[General Option]\nBlockSize=") + GetParam().value +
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

TEST_P(PcSuiteTest, FirstChosenImageWins) {
  RecordingForm form;
  Load(form, std::string("[DownloadItems]\n") + GetParam().items);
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

TEST(LoadConfigTest, VersionTestByProjectAndEditionFlags) {
  {
    RecordingForm form;
    Load(form, "[Project]\nProject=" + corvane::ProjectNameOf(25) + "\n");
    EXPECT_TRUE(form.boxes.empty());
  }
  {
    RecordingForm form;
    form.Config.EditionFlags.bEdition2 = 1;
    Load(form, "[Project]\nProject=" + corvane::ProjectNameOf(3) + "\nVersion=VRX3305-VRX3304\n");
    EXPECT_EQ(form.EditionFlags.bEdition1, 0);
    EXPECT_EQ(form.EditionFlags.bEdition2, 1);
    EXPECT_EQ(form.EditionFlags.bEdition3, 0);
  }
  {
    // The flags of another project are cleared by the test, and kept where it does not run.
    RecordingForm form;
    form.Config.EditionFlags.bEdition3 = 1;
    Load(form, "[Project]\nProject=" + corvane::ProjectNameOf(42) + "\nVersion=VRX3303\n");
    EXPECT_EQ(form.EditionFlags.bEdition1 + form.EditionFlags.bEdition3, 0);
    form.Config.EditionFlags.bEdition3 = 1;
    Load(form, "[Project]\nProject=" + corvane::ProjectNameOf(4) + "\nVersion=VRX3303\n");
    EXPECT_EQ(form.EditionFlags.bEdition3, 1);
  }
}

TEST(LoadConfigTest, Arm11FileSwitchNeedsItsFileName) {
  RecordingForm form;
  Load(form, "[DownloadItems]\nbBackupARM11Files=1\n");
  EXPECT_EQ(form.Config.bBackupARM11Files, 0);
  Load(form, "[DownloadItems]\nbBackupARM11Files=1\n[ARM11Files]\nARM11F0=/data/x.bin\n");
  EXPECT_EQ(form.Config.bBackupARM11Files, 1);
  EXPECT_EQ(form.Config.ARM11F0, "/data/x.bin");
}

TEST(LoadConfigTest, SecondReadKeepsWhatItDoesNotReach) {
  RecordingForm form;
  Load(form,
       "[Project]\nCaption=First\n[MemoryType]\nbCheckRouterMemory=1\nRAMSize=64M\nFlashSize=128M\n"
       "SupportFlashID=EC\n[DownloadItems]\nbBootloader=1\nbdbl=0\nbFastbootSystemImage=1\n"
       "FastBootSystemImageFilePath=/img\nbPartOfEFS=1\n[RemoveFiles]\nRF0=/a\n");
  EXPECT_EQ(form.Config.bdbl, 0);
  EXPECT_EQ(form.Config.bfsbl, 1);
  Load(form, "[Project]\nCaption=Second\n");
  const auto& c = form.Config;
  EXPECT_EQ(c.Caption, "Second");
  EXPECT_EQ(c.bCheckRouterMemory, 0);
  EXPECT_EQ(c.RAMSize, "64M");
  EXPECT_EQ(c.FlashSize, "128M");
  EXPECT_EQ(c.SupportFlashID, "EC");
  EXPECT_EQ(c.bBootloader, 0);
  EXPECT_EQ(c.bfsbl, 1);  // bBootloader off: not read
  EXPECT_EQ(c.bosbl, 1);
  EXPECT_EQ(c.bFastbootSystemImage, 0);
  EXPECT_EQ(c.FastBootSystemImageFilePath, "/img");
  EXPECT_EQ(c.bPartOfEFS, 0);
  EXPECT_EQ(c.RemoveFilesList, corvane::StringList{"/a"});
}

TEST(LoadConfigTest, BootloaderPartsStayUnreadWithoutTheBootloader) {
  RecordingForm form;
  Load(form, "[DownloadItems]\nbBootloader=0\nbdbl=1\n");
  EXPECT_EQ(form.Config.bdbl + form.Config.bfsbl + form.Config.bosbl, 0);
  Load(form, "[DownloadItems]\nbBootloader=1\n");
  EXPECT_EQ(form.Config.bdbl + form.Config.bfsbl + form.Config.bosbl, 3);
}

TEST(ConfigListsTest, FastbootListSplitsAtTheFirstBarAndTrims) {
  RecordingForm form;
  Load(form,
       "[DownloadItems]\nbFastbootConfiguration=1\n[FastbootDownloadFiles]\n"
       "DL0=rpm| rpm.mbn \nDL1=sys|a|b\nDL2=|lead.mbn\nDL3=qdsp\t|\terase\n");
  EXPECT_EQ(form.Config.FastbootFileCmdList, (corvane::StringList{"rpm", "sys", "", "qdsp"}));
  EXPECT_EQ(form.Config.FastbootFileNameList,
            (corvane::StringList{"rpm.mbn", "a|b", "lead.mbn", "erase"}));
  EXPECT_TRUE(form.boxes.empty());
}

TEST(ConfigListsTest, ListsEndAtTheFirstEmptyIndexAndAtTheirLastIndex) {
  std::string dl = "[DownloadItems]\nbFastbootConfiguration=1\n[FastbootDownloadFiles]\n";
  for (int i = 0; i <= 15; ++i) dl += "DL" + std::to_string(i) + "=p" + std::to_string(i) + "|f\n";
  RecordingForm form;
  Load(form, dl);
  ASSERT_EQ(form.Config.FastbootFileCmdList.size(), 15u);
  EXPECT_EQ(form.Config.FastbootFileCmdList.back(), "p14");

  RecordingForm gap;
  gap.Config.FastbootFileCmdList = {"old"};
  Load(gap,
       "[DownloadItems]\nbFastbootConfiguration=1\n[FastbootDownloadFiles]\nDL0=\nDL1=a|b\n"
       "[NV_Default]\nNV0=1:00\nNV2=2:00\n[Start_AT]\nAT1=AT\nAT2=\nAT3=AT+X\n");
  EXPECT_TRUE(gap.Config.FastbootFileCmdList.empty());
  EXPECT_EQ(gap.Config.bFastbootConfiguration, 1);
  EXPECT_TRUE(gap.Config.NVItemList.empty());
  EXPECT_EQ(gap.Config.StartATList, corvane::StringList{"AT\r\n\r\n"});
}

TEST(ConfigListsTest, UserDataListsGoUpTo999) {
  std::string ini = "[DownloadItems]\nbBackupUserData=1\n[UserDataFiles]\n";
  for (int i = 0; i <= 1000; ++i)
    ini += "UF" + std::to_string(i) + "=/f" + std::to_string(i) + "\n";
  RecordingForm form;
  Load(form, ini);
  ASSERT_EQ(form.Config.UserDataFilesList.size(), 1000u);
  EXPECT_EQ(form.Config.UserDataFilesList.back(), "/f999");
  EXPECT_TRUE(form.boxes.empty());
}

TEST(ConfigListsTest, NvValuesAreUpperCasedAndBothSectionsAppend) {
  RecordingForm form;
  Load(form, "[NV_Default]\nNV1=550:0a,ff\n[NV_Custom]\nNV1=10:ab\nNV2=11:cd\n");
  EXPECT_EQ(form.Config.NVItemList, (corvane::StringList{"550:0A,FF", "10:AB", "11:CD"}));
}

struct SimLockCase {
  const char* text;  // nullptr: no key
  int on, list;      // with bSimLockList 7 beforehand
  bool error;
};

void PrintTo(const SimLockCase& c, std::ostream* os) {
  *os << (c.text ? c.text : "(none)");
}

class SimLockTest : public ::testing::TestWithParam<SimLockCase> {};

TEST_P(SimLockTest, ModeByFirstCharacter) {
  RecordingForm form;
  form.Config.bSimLockList = 7;
  Load(form, GetParam().text ? std::string("[SIMLOCK]\nbSimLock=") + GetParam().text + "\n" : "");
  EXPECT_EQ(form.Config.bSimLockOn, GetParam().on);
  EXPECT_EQ(form.Config.bSimLockList, GetParam().list);
  EXPECT_EQ(form.ConfigError == tagConfigError::SimLockListEmpty, GetParam().error);
}

INSTANTIATE_TEST_SUITE_P(Cases, SimLockTest,
                         ::testing::Values(SimLockCase{nullptr, 0, 7, false},
                                           SimLockCase{"0", 1, 0, false},
                                           SimLockCase{"1ab", 1, 1, false},
                                           // The error clears bSimLockOn with the download items.
                                           SimLockCase{"1a", 0, 1, true},
                                           SimLockCase{"2xyz", 1, 7, false}));

}  // namespace
