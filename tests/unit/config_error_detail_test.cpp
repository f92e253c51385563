// What a configuration error leaves of the record beyond its message.
#include <gtest/gtest.h>

#include <string>

#include "config/project_table.h"
#include "tests/unit/config_test_support.h"

namespace {

using corvane::StringList;
using corvane::testing::LoadConfigText;
using corvane::testing::RecordingForm;
using corvane::testing::TempDir;
using corvane::testing::WriteText;

// What each error leaves behind beyond the shared checks.
TEST(ConfigErrorDetailTest, KeysBeforeTheErrorStayReadAndKeysBehindItUnread) {
  {
    // The unsupported platform stops the read after Caption has been stored and before Name is
    // reached.
    RecordingForm form;
    LoadConfigText(form, "[Project]\nCaption=Read\nPlatform=x\nName=Behind\n");
    EXPECT_EQ(form.Config.Caption, "Read");
    EXPECT_EQ(form.Config.Name, "");  // never read: the record's initial empty text
  }
  {
    RecordingForm form;
    LoadConfigText(form, "[MemoryType]\nbCheckRouterMemory=1\nSupportFlashID=EC\n");
    EXPECT_EQ(form.Config.SupportFlashID, "");
  }
  {
    RecordingForm form;
    LoadConfigText(form,
                   "[Project]\nbCheckMainboardType=1\nPacket=2\n[DownloadItems]\nbBackup=1\n");
    // The missing software version ends the read, so neither Packet in the same section nor
    // bBackup in a later one gets its value from the file.
    EXPECT_EQ(form.Config.Packet, 0);
    EXPECT_EQ(form.Config.bBackup, 0);
  }
  {
    RecordingForm form;
    LoadConfigText(form,
                   "[DownloadItems]\nbFastbootConfiguration=1\nbBackup=1\nbRestore=1\n"
                   "[FastbootDownloadFiles]\nDL0=sbl|sbl1.mbn\nDL1=erase\nDL2=tz|tz.mbn\n");
    // DL1 has no bar between partition and file name, which ends the list there: the file from DL0
    // stays and DL2 is not reached.
    EXPECT_EQ(form.Config.FastbootFileNameList, StringList{"sbl1.mbn"});
    EXPECT_EQ(form.Config.bFastbootConfiguration, 1);  // not an image item: stays on
    EXPECT_EQ(form.Config.bBackup, 0);                 // read later, at step 18
  }
  {
    RecordingForm form;
    LoadConfigText(form, "[DownloadItems]\nbBackup=1\nbDISK=1\n");
    EXPECT_EQ(form.Config.bBackup, 1);
    EXPECT_EQ(form.Config.bDISK, 1);
    EXPECT_EQ(form.Config.bPCSuite, 0);
  }
  {
    RecordingForm form;
    LoadConfigText(form, "[DownloadItems]\nbEFS=1\nbPartOfEFS=1\n[RemoveFiles]\nRF0=/a\n");
    // The list is filled although the two EFS items conflict, so the [RemoveFiles] section is read
    // before that conflict stops the read.
    EXPECT_EQ(form.Config.RemoveFilesList, StringList{"/a"});
    // Adding the flags checks in one step that both were cleared.
    EXPECT_EQ(form.Config.bEFS + form.Config.bPartOfEFS, 0);
  }
  {
    RecordingForm form;
    LoadConfigText(form, "[NV_Default]\nNV1=550:0a\nNV2=551\n[Start_AT]\nAT1=AT\n");
    // The good first entry is kept, with its hex data in upper case. NV2 has no colon and data, so
    // the read stops before the [Start_AT] section.
    EXPECT_EQ(form.Config.NVItemList, StringList{"550:0A"});
    EXPECT_TRUE(form.Config.StartATList.empty());
  }
}

// Uses one form for both loads, because the state left by the first is what the second must clear.
// A missing file is no configuration error.
TEST(ConfigErrorDetailTest, CleanReadClearsTheErrorState) {
  RecordingForm form;
  TempDir dir;
  WriteText(dir.File("bad.ini"), "[Project]\nPlatform=x\n");
  form.LoadConfig(dir.File("bad.ini"));
  // Without a real failure first, the last check would prove nothing.
  ASSERT_TRUE(form.ConfigurationFailed());
  form.LoadConfig(dir.File("missing.ini"));
  EXPECT_FALSE(form.ConfigurationFailed());
}

}  // namespace
