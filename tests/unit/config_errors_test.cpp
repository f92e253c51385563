/*
 * Runs one faulty configuration per case through LoadConfig and checks what the user is shown and
 * what the record keeps. Each case supplies lines for a file whose frame is the same for all,
 * together with the expected error, message box and clearing. The form records its message boxes
 * instead of waiting for an answer. Values put in the record beforehand, and a valid section at
 * the end of the file, show whether reading went on after the error.
 */
#include <gtest/gtest.h>

#include <string>

#include "config/project_table.h"
#include "tests/unit/config_test_support.h"

namespace {

using corvane::MessageButtons;
using corvane::MessageIcon;
using corvane::StringList;
using corvane::tagConfigError;
using corvane::testing::RecordingForm;
using corvane::testing::TempDir;
using corvane::testing::WriteText;

struct ErrorCase {
  const char* name;
  std::string project;  // lines of [Project]
  std::string items;    // lines of [DownloadItems], behind the two image items every case sets
  std::string other;    // further sections
  tagConfigError error;
  const char* text;
  MessageButtons buttons;
  MessageIcon icon;
  // Whether the error switches the image items off; when false, they must keep the 1 they were
  // given.
  bool clears;
};

// GoogleTest finds this by argument type and prints the case's name in a failure, where it would
// otherwise dump the bytes of the struct.
void PrintTo(const ErrorCase& c, std::ostream* os) {
  *os << c.name;
}

class ConfigErrorTest : public ::testing::TestWithParam<ErrorCase> {};

// Every case starts from a record with image items on, an earlier end AT list and bAdbMode 1:
// the read's last step resets bAdbMode and the end AT list comes last but one, so both show
// whether the keys behind the error were read.
TEST_P(ConfigErrorTest, ShowsItsMessageClearsAsDocumentedAndStops) {
  const ErrorCase& c = GetParam();
  RecordingForm form;
  form.Config.bFastbootBootImage = 1;
  form.Config.bCfgdata = 1;
  form.Config.bAdbMode = 1;
  // Differs from the command in the file's last section, so a list that was overwritten can be
  // told from one that was left alone.
  form.Config.EndATList = {"earlier"};
  TempDir dir;
  // The case's items follow the two image items directly and so belong to [DownloadItems], while
  // its other text has to bring its own section headers. The closing [End_AT] section holds a
  // command that would replace the earlier list if the read got that far. C14 has an [End_AT]
  // section of its own before it.
  WriteText(dir.File("Config.ini"), "[Project]\n" + c.project +
                                        "[DownloadItems]\nbFastbootBootImage=1\nbCfgdata=1\n" +
                                        c.items + c.other + "[End_AT]\nAT1=AT+LATER\n");
  form.LoadConfig(dir.File("Config.ini"));

  // Exactly one box means that the read stopped at the first error and did not go on to report
  // another. Stopping the test here also keeps the index below in range.
  ASSERT_EQ(form.boxes.size(), 1u);
  EXPECT_EQ(form.boxes[0].text, c.text);
  EXPECT_EQ(form.boxes[0].caption, "Warning");
  EXPECT_EQ(form.boxes[0].buttons, c.buttons);
  EXPECT_EQ(form.boxes[0].icon, c.icon);
  EXPECT_EQ(form.ConfigError, c.error);
  EXPECT_TRUE(form.ConfigurationFailed());
  // Both the starting record and the file set these items to 1, so a 0 can only come from clearing
  // after the error.
  EXPECT_EQ(form.Config.bFastbootBootImage, c.clears ? 0 : 1);
  EXPECT_EQ(form.Config.bCfgdata, c.clears ? 0 : 1);
  // A read that ran to its end would have reset this to 0.
  EXPECT_EQ(form.Config.bAdbMode, 1);
  // In the end AT case the error arises while this very list is being read, so the earlier content
  // is not required to survive.
  if (c.error != tagConfigError::EndAtList) {
    EXPECT_EQ(form.Config.EndATList, StringList{"earlier"});
  }
}

// The case name becomes the last part of the test's name, so it must be unique and hold only
// letters, digits and underscores. The two missing-version cases are the ones that leave the image
// items on. C6 is the one whose box offers Cancel, and C10 the one with a warning icon. Several
// cases hinge on a small detail: C5 and C11 have an entry without its separator, C8 sets backup
// without restore, C10 has nothing behind the comma, C13 writes its command in lower case, and C14
// has a second line that does not begin with AT.
INSTANTIATE_TEST_SUITE_P(
    Cases, ConfigErrorTest,
    ::testing::Values(
        ErrorCase{"C1", "Platform=MSM1234\nName=Behind\n", "", "",
                  tagConfigError::UnsupportedPlatform,
                  "Config was wrong.Not support platform configuration.", MessageButtons::Ok,
                  MessageIcon::None, true},
        ErrorCase{"C2", "", "",
                  "[MemoryType]\nbCheckDataCardMemory=1\nbCheckRouterMemory=1\nRAMSize=64M\n",
                  tagConfigError::UnknownTerminalType, "Unknow the terminal type.",
                  MessageButtons::Ok, MessageIcon::None, true},
        ErrorCase{"C3", "", "", "[MemoryType]\nbCheckRouterMemory=1\nRAMSize=\nSupportFlashID=EC\n",
                  tagConfigError::MemoryType, "Memory type configuration was wrong.",
                  MessageButtons::Ok, MessageIcon::None, true},
        ErrorCase{"C4", "bCheckMainboardType=1\nPacket=2\n", "", "", tagConfigError::MissingVersion,
                  "Could not find software version", MessageButtons::Ok, MessageIcon::None, false},
        ErrorCase{"C4_project41", "Project=" + corvane::ProjectNameOf(41) + "\n", "", "",
                  tagConfigError::MissingVersion, "Could not find software version",
                  MessageButtons::Ok, MessageIcon::None, false},
        ErrorCase{"C5", "", "bFastbootConfiguration=1\nbBackup=1\nbRestore=1\n",
                  "[FastbootDownloadFiles]\nDL0=sbl|sbl1.mbn\nDL1=erase\nDL2=tz|tz.mbn\n",
                  tagConfigError::FastbootList, "Fastboot configration is incorrect!",
                  MessageButtons::Ok, MessageIcon::None, true},
        ErrorCase{"C6", "", "bBackupUserData=1\n", "", tagConfigError::UserDataMissing,
                  "User data file not found.", MessageButtons::OkCancel, MessageIcon::None, true},
        ErrorCase{"C7", "Project=" + corvane::ProjectNameOf(7) + "\n", "bCDROM=1\n", "",
                  tagConfigError::PhonePcSuite,
                  "Config was wrong.Phone type can't download PCSuite.", MessageButtons::Ok,
                  MessageIcon::None, true},
        ErrorCase{"C8", "", "bBackup=1\nbRestore=0\n", "", tagConfigError::BackupWithoutRestore,
                  "Config was wrong.\nBackup and restore must be selected at same time.",
                  MessageButtons::Ok, MessageIcon::None, true},
        ErrorCase{"C9", "", "bEFS=1\nbPartOfEFS=1\n", "[RemoveFiles]\nRF0=/a\n",
                  tagConfigError::EfsWithPartOfEfs,
                  "Config was wrong.\nEFS and part of EFS can't be selected at same time.",
                  MessageButtons::Ok, MessageIcon::None, true},
        ErrorCase{"C10", "", "", "[SIMLOCK]\nbSimLock=1,\n", tagConfigError::SimLockListEmpty,
                  "SIMLOCKList is empty!", MessageButtons::Ok, MessageIcon::Warning, true},
        ErrorCase{"C11", "", "", "[NV_Default]\nNV1=550:0a\nNV2=551\n",
                  tagConfigError::DefaultNvList, "Default NV configration is incorrect!",
                  MessageButtons::Ok, MessageIcon::None, true},
        ErrorCase{"C12", "", "", "[NV_Custom]\nNV1=x\n", tagConfigError::CustomNvList,
                  "Custom NV configration is incorrect!", MessageButtons::Ok, MessageIcon::None,
                  true},
        ErrorCase{"C13", "", "", "[Start_AT]\nAT1=at+cfun=1\n", tagConfigError::StartAtList,
                  "Start AT command configration is incorrect!", MessageButtons::Ok,
                  MessageIcon::None, true},
        ErrorCase{"C14", "", "", "[End_AT]\nAT1=AT!NETERROR=0\nAT2=cfun\n",
                  tagConfigError::EndAtList, "End AT command configration is incorrect!",
                  MessageButtons::Ok, MessageIcon::None, true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
