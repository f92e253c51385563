// The lists of Config.ini and the SIM-lock text.
#include <gtest/gtest.h>

#include <string>

#include "config/project_table.h"
#include "tests/unit/config_test_support.h"

namespace {

using corvane::tagConfigError;
using corvane::testing::LoadConfigText;
using corvane::testing::RecordingForm;

TEST(ConfigListsTest, FastbootListSplitsAtTheFirstBarAndTrims) {
  RecordingForm form;
  LoadConfigText(form,
                 "[DownloadItems]\nbFastbootConfiguration=1\n[FastbootDownloadFiles]\n"
                 "DL0=rpm| rpm.mbn \nDL1=sys|a|b\nDL2=|lead.mbn\nDL3=qdsp\t|\terase\n");
  // "|lead.mbn" keeps an empty command instead of being dropped, because the two lists belong
  // together by index. Only the first bar splits, so "sys|a|b" keeps "a|b" as its file name.
  EXPECT_EQ(form.Config.FastbootFileCmdList, (corvane::StringList{"rpm", "sys", "", "qdsp"}));
  EXPECT_EQ(form.Config.FastbootFileNameList,
            (corvane::StringList{"rpm.mbn", "a|b", "lead.mbn", "erase"}));
  EXPECT_TRUE(form.boxes.empty());
}

TEST(ConfigListsTest, ListsEndAtTheFirstEmptyIndexAndAtTheirLastIndex) {
  std::string dl = "[DownloadItems]\nbFastbootConfiguration=1\n[FastbootDownloadFiles]\n";
  // Writes DL0 to DL15, one more than is read: the list stops after DL14, which gives 15 entries.
  for (int i = 0; i <= 15; ++i) dl += "DL" + std::to_string(i) + "=p" + std::to_string(i) + "|f\n";
  RecordingForm form;
  LoadConfigText(form, dl);
  ASSERT_EQ(form.Config.FastbootFileCmdList.size(), 15u);
  EXPECT_EQ(form.Config.FastbootFileCmdList.back(), "p14");

  RecordingForm gap;
  // An old entry must vanish even when the new list turns out empty.
  gap.Config.FastbootFileCmdList = {"old"};
  LoadConfigText(
      gap,
      "[DownloadItems]\nbFastbootConfiguration=1\n[FastbootDownloadFiles]\nDL0=\nDL1=a|b\n"
      "[NV_Default]\nNV0=1:00\nNV2=2:00\n[Start_AT]\nAT1=AT\nAT2=\nAT3=AT+X\n");
  EXPECT_TRUE(gap.Config.FastbootFileCmdList.empty());
  EXPECT_EQ(gap.Config.bFastbootConfiguration, 1);
  // NV entries count from 1, so NV0 is ignored and the missing NV1 ends the list before NV2.
  EXPECT_TRUE(gap.Config.NVItemList.empty());
  // The empty AT2 ends the list, so AT3 is not reached. The line ends are added by the reader and
  // are not part of the INI text.
  EXPECT_EQ(gap.Config.StartATList, corvane::StringList{"AT\r\n\r\n"});
}

TEST(ConfigListsTest, UserDataListsGoUpTo999) {
  std::string ini = "[DownloadItems]\nbBackupUserData=1\n[UserDataFiles]\n";
  // UF0 to UF1000 are 1001 entries; the last one lies past the limit and must be left out without
  // a message.
  for (int i = 0; i <= 1000; ++i)
    ini += "UF" + std::to_string(i) + "=/f" + std::to_string(i) + "\n";
  RecordingForm form;
  LoadConfigText(form, ini);
  ASSERT_EQ(form.Config.UserDataFilesList.size(), 1000u);
  EXPECT_EQ(form.Config.UserDataFilesList.back(), "/f999");
  EXPECT_TRUE(form.boxes.empty());
}

TEST(ConfigListsTest, NvValuesAreUpperCasedAndBothSectionsAppend) {
  RecordingForm form;
  LoadConfigText(form, "[NV_Default]\nNV1=550:0a,ff\n[NV_Custom]\nNV1=10:ab\nNV2=11:cd\n");
  // The hex digits are raised to upper case, and the custom section adds to the defaults instead
  // of replacing them, even though its numbering starts again at NV1.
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
  // 7 is not a result of reading a mode, so finding it afterwards shows that the read did not
  // touch the field.
  form.Config.bSimLockList = 7;
  LoadConfigText(
      form, GetParam().text ? std::string("[SIMLOCK]\nbSimLock=") + GetParam().text + "\n" : "");
  EXPECT_EQ(form.Config.bSimLockOn, GetParam().on);
  EXPECT_EQ(form.Config.bSimLockList, GetParam().list);
  EXPECT_EQ(form.ConfigError == tagConfigError::SimLockListEmpty, GetParam().error);
}

// "0" and "1ab" store their first digit as the list mode, while "2xyz" turns the lock on and
// leaves the 7. "1a" is too short for mode 1: the mode is stored, but the read ends in an error.
INSTANTIATE_TEST_SUITE_P(Cases, SimLockTest,
                         ::testing::Values(SimLockCase{nullptr, 0, 7, false},
                                           SimLockCase{"0", 1, 0, false},
                                           SimLockCase{"1ab", 1, 1, false},
                                           // The error clears bSimLockOn with the download items.
                                           SimLockCase{"1a", 0, 1, true},
                                           SimLockCase{"2xyz", 1, 7, false}));

}  // namespace
