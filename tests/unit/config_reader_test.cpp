// Reading Config.ini whole: defaults, the embedded configuration, the project table, what a
// second read keeps.
#include <gtest/gtest.h>

#include <string>

#include "config/project_table.h"
#include "tests/unit/config_test_support.h"

namespace {

using corvane::tagProjectConfig;
using corvane::testing::LoadConfigText;
using corvane::testing::RecordingForm;
using corvane::testing::TempDir;
using corvane::testing::WriteText;

TEST(LoadConfigTest, MissingFileGivesTheDefaultsWithoutMessage) {
  RecordingForm form;
  TempDir dir;
  // The file is never created in the folder, so what follows are the values that the reader sets
  // by itself.
  form.LoadConfig(dir.File("Config.ini"));
  const tagProjectConfig& c = form.Config;
  EXPECT_EQ(c.ProjectNumber, -1);
  // The form holds a copy of the number beside the one in Config, and the two must agree.
  EXPECT_EQ(form.ProjectNumber, -1);
  EXPECT_EQ(c.PlatformName, 255);
  EXPECT_EQ(c.Caption, "Corvane_***");
  EXPECT_EQ(c.Name, "UNKNOWN");
  EXPECT_EQ(c.Packet, 1);
  EXPECT_EQ(c.BlockSize, 1024);
  EXPECT_EQ(c.Language, 0);
  EXPECT_EQ(c.PlatformType, 0);
  // Adding the flags checks them together: with values of 0 or 1, the sum is 0 only if none is
  // set.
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
  // The sizes are asserted before the indexed checks, which would otherwise read past the end.
  // Equal sizes also matter because a command and its file name share an index.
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
  // Quotes inside a command must survive the read, unlike a pair of quotes round a whole value,
  // which is taken off.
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
    // Comparing with the lower numbers only is enough, because over the outer loop this still
    // covers each pair once.
    for (int other = 0; other < number; ++other) EXPECT_NE(corvane::ProjectNameOf(other), name);
  }
  // 1013 lies outside the range 0 to 48 of the loop, so it is checked by itself.
  EXPECT_EQ(corvane::ProjectNumberOf("MDM9x15"), 1013);
  EXPECT_EQ(corvane::ProjectNumberOf("mdm9x15"), -1);
  EXPECT_EQ(corvane::ProjectNumberOf(""), -1);
}

TEST(LoadConfigTest, VersionTestByProjectAndEditionFlags) {
  {
    RecordingForm form;
    LoadConfigText(form, "[Project]\nProject=" + corvane::ProjectNameOf(25) + "\n");
    EXPECT_TRUE(form.boxes.empty());
  }
  {
    RecordingForm form;
    // The flag is set in Config, but the checks read the form's own EditionFlags, so the read has
    // to carry the result over.
    form.Config.EditionFlags.bEdition2 = 1;
    LoadConfigText(
        form, "[Project]\nProject=" + corvane::ProjectNameOf(3) + "\nVersion=VRX3305-VRX3304\n");
    EXPECT_EQ(form.EditionFlags.bEdition1, 0);
    EXPECT_EQ(form.EditionFlags.bEdition2, 1);
    EXPECT_EQ(form.EditionFlags.bEdition3, 0);
  }
  {
    // The flags of another project are cleared by the test, and kept where it does not run.
    RecordingForm form;
    form.Config.EditionFlags.bEdition3 = 1;
    LoadConfigText(form,
                   "[Project]\nProject=" + corvane::ProjectNameOf(42) + "\nVersion=VRX3303\n");
    EXPECT_EQ(form.EditionFlags.bEdition1 + form.EditionFlags.bEdition3, 0);
    // Set again because the read before ended with this flag cleared. Project 4 with the same
    // version text must now keep it, so the project alone makes the difference.
    form.Config.EditionFlags.bEdition3 = 1;
    LoadConfigText(form, "[Project]\nProject=" + corvane::ProjectNameOf(4) + "\nVersion=VRX3303\n");
    EXPECT_EQ(form.EditionFlags.bEdition3, 1);
  }
}

// A byte-order mark hides the first section from the profile rules; the read says so instead of
// running silently as an unknown project.
TEST(LoadConfigTest, ByteOrderMarkIsNamedInAMessage) {
  RecordingForm form;
  TempDir dir;
  // The three mark bytes stand before the bracket, so the first line is not taken as a section
  // head and the project stays at -1.
  WriteText(dir.File("Config.ini"), "\xEF\xBB\xBF[Project]\r\nProject=MDM9x15\r\n");
  form.LoadConfig(dir.File("Config.ini"));
  EXPECT_EQ(form.Config.ProjectNumber, -1);
  ASSERT_EQ(form.boxes.size(), 1u);
  EXPECT_EQ(form.boxes[0].text,
            dir.File("Config.ini") +
                " begins with a UTF-8 byte-order mark, which INI files must not hold: a section on "
                "its first line is not read. Save the file without it.");
  EXPECT_EQ(form.boxes[0].caption, "Warning");

  // The same text without the mark is read into the same form, which shows that the mark alone
  // caused both the message and the lost project.
  form.boxes.clear();
  LoadConfigText(form, "[Project]\r\nProject=MDM9x15\r\n");
  EXPECT_EQ(form.Config.ProjectNumber, 1013);
  EXPECT_TRUE(form.boxes.empty());
}

TEST(LoadConfigTest, Arm11FileSwitchNeedsItsFileName) {
  RecordingForm form;
  // The switch is set but no file is named, so it is turned off instead of leaving a backup with
  // nothing to fetch.
  LoadConfigText(form, "[DownloadItems]\nbBackupARM11Files=1\n");
  EXPECT_EQ(form.Config.bBackupARM11Files, 0);
  LoadConfigText(form, "[DownloadItems]\nbBackupARM11Files=1\n[ARM11Files]\nARM11F0=/data/x.bin\n");
  EXPECT_EQ(form.Config.bBackupARM11Files, 1);
  EXPECT_EQ(form.Config.ARM11F0, "/data/x.bin");
}

TEST(LoadConfigTest, SecondReadKeepsWhatItDoesNotReach) {
  RecordingForm form;
  // The first read fills fields of two kinds: switches that a later read sets afresh, and values
  // that are read only while their switch is on.
  LoadConfigText(
      form,
      "[Project]\nCaption=First\n[MemoryType]\nbCheckRouterMemory=1\nRAMSize=64M\nFlashSize=128M\n"
      "SupportFlashID=EC\n[DownloadItems]\nbBootloader=1\nbdbl=0\nbFastbootSystemImage=1\n"
      "FastBootSystemImageFilePath=/img\nbPartOfEFS=1\n[RemoveFiles]\nRF0=/a\n");
  EXPECT_EQ(form.Config.bdbl, 0);
  EXPECT_EQ(form.Config.bfsbl, 1);
  // Here the switches are missing and fall back to 0, so the values behind them are not reached.
  // RAMSize therefore stays "64M" while bCheckRouterMemory becomes 0. Code that uses such a value
  // must look at its switch first.
  LoadConfigText(form, "[Project]\nCaption=Second\n");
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
  // The list also outlives its switch: bPartOfEFS is 0 now, yet "/a" from the first read remains.
  EXPECT_EQ(c.RemoveFilesList, corvane::StringList{"/a"});
}

TEST(LoadConfigTest, BootloaderPartsStayUnreadWithoutTheBootloader) {
  RecordingForm form;
  LoadConfigText(form, "[DownloadItems]\nbBootloader=0\nbdbl=1\n");
  // bdbl=1 stands in the file but is ignored while bBootloader is 0, so the parts keep the 0 of a
  // new form.
  EXPECT_EQ(form.Config.bdbl + form.Config.bfsbl + form.Config.bosbl, 0);
  LoadConfigText(form, "[DownloadItems]\nbBootloader=1\n");
  // With the bootloader on, a part whose key is missing counts as 1, so the three parts add up to
  // 3.
  EXPECT_EQ(form.Config.bdbl + form.Config.bfsbl + form.Config.bosbl, 3);
}

}  // namespace
