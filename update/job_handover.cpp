// The job hand-over: everything a worker needs, copied from the window before the worker is
// resumed. Texts and numbers are copied; the worker's lists are its own copies, so the window may
// change its lists (a re-update does) while a worker still runs.
#include <algorithm>

#include "core/comms_thread.h"
#include "core/flash_src_ui_form.h"

namespace corvane {

void TFlashSrcUiForm::FillJob(TCommsThread& w, int slot) const {
  const tagProjectConfig& c = Config;
  const tagImageSet& i = ImageSet;

  // The image set goes whole: the worker holds the same struct.
  static_cast<tagImageSet&>(w) = i;
  // Sizes only for the entries the list has, and none without the list.
  const std::size_t listed = c.bFastbootConfiguration ? c.FastbootFileNameList.size() : 0;
  std::fill(w.FastbootFileSizes.begin() +
                static_cast<std::ptrdiff_t>(std::min(listed, w.FastbootFileSizes.size())),
            w.FastbootFileSizes.end(), 0);
  if (!c.bPartOfEFS) w.PartOfEFSFileSizes.clear();

  w.Index = slot;
  w.PlatformType = c.PlatformType;
  w.strLTEType = c.LTEType;
  w.BackupFilePath = BackupDir;
  w.PlatformName = c.PlatformName;

  w.bRpmBootloader = c.bRpmBootloader;
  w.bEnprg9x15 = c.bEnprg9x15;

  w.TempFiles = TempFilesDir;

  w.strGPIO = c.GPIO;

  w.RemoveFilesList = c.RemoveFilesList;
  w.RemoveDirList = c.RemoveDirList;
  w.CreateDirList = c.CreateDirList;
  w.AddFilesList = c.AddFilesList;
  w.UserDataFilesList = c.UserDataFilesList;
  w.UserDataDirList = c.UserDataDirList;
  w.NVItemList = c.NVItemList;
  w.StartATList = c.StartATList;
  w.EndATList = c.EndATList;

  w.UIT_NewWays = c.UIT_NewWays;
  w.RTRECFG = c.RTRECFG;

  w.bFastbootConfiguration = c.bFastbootConfiguration;
  if (c.bFastbootConfiguration) {
    w.FastbootFileNameList = c.FastbootFileNameList;
    w.FastbootFileCmdList = c.FastbootFileCmdList;
  }
  w.m_nBlockSize = c.BlockSize;

  w.ESN = c.ESN;
  w.bPhoneProject = c.bPhoneProject;
  w.bAMSSFile = c.bAMSSFile;
  w.bBackup = c.bBackup;
  w.bBootloader = c.bBootloader;
  w.bdbl = c.bdbl;
  w.bfsbl = c.bfsbl;
  w.bosbl = c.bosbl;
  w.bAppsBootloader = c.bAppsBootloader;
  w.bAppsImageAndBootloader = c.bAppsImageAndBootloader;
  w.bEFS = c.bEFS;
  w.bRawAppsEFS = c.bRawAppsEFS;
  w.bPartOfEFS = c.bPartOfEFS;
  w.bBackupUserData = c.bBackupUserData;
  w.bBackupARM11Files = c.bBackupARM11Files;
  w.ARM11F0 = c.ARM11F0;
  w.bDSP = c.bDSP;
  w.bPCSuite = c.bPCSuite;
  w.bRestore = c.bRestore;
  w.bCDROM = c.bCDROM;
  w.bResImage = c.bResImage;
  w.bFastbootRamdisk_recoveryImage = c.bFastbootRamdisk_recoveryImage;
  w.bFastbootUserdataImage = c.bFastbootUserdataImage;
  w.bFastbootBootImage = c.bFastbootBootImage;
  w.bFastbootPrimary_gpt = c.bFastbootPrimary_gpt;
  w.bFastbootSecondary_gpt = c.bFastbootSecondary_gpt;
  w.bFastbootzImage = c.bFastbootzImage;
  w.bFastbootRamdisk = c.bFastbootRamdisk;
  w.bFastbootSystemImage = c.bFastbootSystemImage;
  w.bFastbootzImage_recoveryImage = c.bFastbootzImage_recoveryImage;
  w.bFastbootSystemImageMutil = c.bFastbootSystemImageMutil;
  w.bAdbMode = c.bAdbMode;
  w.bDISK = c.bDISK;
  w.bPhoneImage = c.bPhoneImage;
  w.ProjectNumber = c.ProjectNumber;
  w.bReupdateMode = bReupdateMode.load();
  w.bCfgdata = c.bCfgdata;
  w.ExecuteResetModem = c.ExecuteResetModem;
  w.bSimLockOn = c.bSimLockOn;
  w.bSimLockList = c.bSimLockList;
  w.SimLockText = c.SimLockText;
  w.IsPemrose = c.IsPemrose;

  const auto s = static_cast<std::size_t>(slot);
  if (s < kSlotCount) {
    w.ComPort = SlotDiagPort[s];
    w.AppComPort = SlotAppPort[s];
    w.SerialComPort = SlotSerialPort[s];
  }

  w.ProgrammerLoadAddress = ProgrammerLoadAddress;
  w.bFastSpeedDownload = c.bFastSpeedDownload;
  w.ImageCrcTable = ImageCrcTable;
}

}  // namespace corvane
