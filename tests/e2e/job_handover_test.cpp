// The job hand-over: which window value lands in which worker field.
#include <gtest/gtest.h>

#include "core/comms_thread.h"
#include "core/flash_src_ui_form.h"

namespace corvane {
namespace {

// Sets distinct values in a window form, hands them to a worker with FillJob and compares the
// worker's fields; the worker is not resumed. SetUp runs after both members are built, so its
// values can reach the worker only through FillJob, which each test calls for slot 0 after setting
// the switch it is about. The worker holds a pointer to the form, so the form is declared first
// and outlives it.
class JobHandoverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    form.Config.ProjectNumber = 1013;
    form.Config.BlockSize = 1024;
    form.Config.GPIO = "9615";
    form.Config.LTEType = "LTE";
    form.Config.bBackup = 1;
    form.Config.bRestore = 1;
    form.Config.StartATList = {"AT+CFUN=5\r\n\r\n"};
    form.Config.FastbootFileNameList = {"/img/sbl1.mbn", "/img/boot.img"};
    form.Config.FastbootFileCmdList = {"sbl", "boot"};
    // One size more than there are file names: a hand-over that ignored the list's length would
    // leave 300 in the worker's third entry. The total below counts just the two listed files, 100
    // + 200.
    form.ImageSet.FastbootFileSizes = {100, 200, 300};
    form.ImageSet.allTotalFileSize = 300;
    form.ImageSet.bakFile = "/work/nv.bak";
    form.BackupDir = "/backup/17_12_2026";
    form.TempFilesDir = "/work";
    // Three different numbers, so that two swapped ports fail the comparison.
    form.SlotDiagPort[0] = 5;
    form.SlotAppPort[0] = 6;
    form.SlotSerialPort[0] = 7;
    form.ImageCrcTable[16] = 0xBEEF;
  }

  TFlashSrcUiForm form;
  TCommsThread worker{&form, nullptr};
};

TEST_F(JobHandoverTest, TheConfigurationImagesAndSlotReachTheWorker) {
  form.Config.bFastbootConfiguration = 1;
  form.FillJob(worker, 0);
  EXPECT_EQ(worker.Index, 0);
  EXPECT_EQ(worker.ProjectNumber, 1013);
  EXPECT_EQ(worker.m_nBlockSize, 1024);
  EXPECT_EQ(worker.strGPIO, "9615");
  EXPECT_EQ(worker.strLTEType, "LTE");
  EXPECT_EQ(worker.bBackup, 1);
  EXPECT_EQ(worker.bRestore, 1);
  EXPECT_EQ(worker.StartATList, form.Config.StartATList);
  EXPECT_EQ(worker.BackupFilePath, "/backup/17_12_2026");
  EXPECT_EQ(worker.TempFiles, "/work");
  EXPECT_EQ(worker.bakFile, "/work/nv.bak");
  EXPECT_EQ(worker.allTotalFileSize, 300u);
  EXPECT_EQ((std::array{worker.ComPort, worker.AppComPort, worker.SerialComPort}),
            (std::array{5, 6, 7}));
  EXPECT_EQ(worker.ImageCrcTable[16], 0xBEEF);
  EXPECT_EQ(worker.FastbootFileNameList, form.Config.FastbootFileNameList);
  EXPECT_EQ(worker.FastbootFileCmdList, form.Config.FastbootFileCmdList);
  // Only as many sizes as the list has entries.
  EXPECT_EQ(worker.FastbootFileSizes[0], 100u);
  EXPECT_EQ(worker.FastbootFileSizes[1], 200u);
  EXPECT_EQ(worker.FastbootFileSizes[2], 0u);
  EXPECT_TRUE(worker.FDeviceBackupDir.empty());
}

TEST_F(JobHandoverTest, TheFastbootListGoesOnlyWithItsSwitch) {
  // SetUp still fills the names, commands and sizes, so their absence in the worker comes from
  // this switch alone.
  form.Config.bFastbootConfiguration = 0;
  form.FillJob(worker, 0);
  EXPECT_EQ(worker.bFastbootConfiguration, 0);
  EXPECT_TRUE(worker.FastbootFileNameList.empty());
  EXPECT_EQ(worker.FastbootFileSizes[0], 0u);
}

TEST_F(JobHandoverTest, AReupdateGetsNoFolderFromTheWindow) {
  // The worker takes its backup from the remembered ones, by the device's identity or the user's
  // choice; the window hands over no folder an earlier run may have left.
  form.bReupdateMode = 1;
  form.FillJob(worker, 0);
  EXPECT_EQ(worker.bReupdateMode, 1);
  EXPECT_TRUE(worker.FDeviceBackupDir.empty());
}

}  // namespace
}  // namespace corvane
