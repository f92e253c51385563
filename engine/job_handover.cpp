// The job hand-over: everything a worker needs, copied from the window before the worker is
// resumed. Texts and numbers are copied; the worker's lists are its own copies, so the window may
// change its lists (a re-update does) while a worker still runs.
#include <algorithm>

#include "engine/comms_thread.h"
#include "engine/flash_src_ui_form.h"

namespace corvane {

namespace {

// Copies the first `count` entries of a size table (never more than either table holds).
template <std::size_t N, std::size_t M>
void CopyFirst(std::array<std::uint32_t, N>& to, const std::array<std::uint32_t, M>& from,
               std::size_t count) {
  // Clearing the whole target first makes the entries behind the copied ones read 0 instead of
  // sizes left from an earlier job.
  to.fill(0);
  // The smallest of the three wins: a count of 40 with a target of 32 and a source of 64 entries
  // copies 32.
  const std::size_t n = std::min({count, N, M});
  std::copy_n(from.begin(), n, to.begin());
}

}  // namespace

// Fills the worker by plain assignment: settings come from Config, file paths and sizes from
// ImageSet, and folders, ports and a few other values from the window itself. It checks no file
// and reports no failure. The assignments take no lock, so call it while the worker is not yet
// running; a running worker could see a half-filled job.
void TFlashSrcUiForm::FillJob(TCommsThread& w, int slot) const {
  // Both names are only references, so Config and ImageSet must stay unchanged until the function
  // returns.
  const tagProjectConfig& c = Config;
  const tagImageSet& i = ImageSet;

  w.Index = slot;
  w.PlatformType = c.PlatformType;
  w.strLTEType = c.LTEType;
  // These two paths are provisional in a run that only restores: PrepareRestoreOnly replaces them
  // with nv.bak and at.bak from the device's own backup folder.
  w.bakFile = i.bakFile;
  w.atbakFile = i.atbakFile;
  w.BackupFilePath = BackupDir;
  w.PlatformName = c.PlatformName;

  w.ramFile = i.ramFile;
  w.partitionFile = i.partitionFile;
  w.amssFile = i.amssFile;
  w.amsshdFile = i.amsshdFile;
  w.EFSFile = i.EFSFile;
  w.CEfsFile = i.CEfsFile;
  w.AppEfsFile = i.AppEfsFile;
  w.RawAppsEfsFile = i.RawAppsEfsFile;
  w.FTLFile = i.FTLFile;
  w.QcFile = i.QcFile;
  w.QchdFile = i.QchdFile;
  w.OemFile = i.OemFile;
  w.OemhdFile = i.OemhdFile;
  w.AppsImageHeaderFile = i.AppsImageHeaderFile;
  w.AppsImageFile = i.AppsImageFile;
  w.AppsBootloaderHeaderFile = i.AppsBootloaderHeaderFile;
  w.AppsBootloaderFile = i.AppsBootloaderFile;
  w.PhoneImageFile = i.PhoneImageFile;
  w.CfgDataFile = i.CfgDataFile;
  w.FsblFile = i.FsblFile;
  w.DblFile = i.DblFile;
  w.OsblFile = i.OsblFile;
  w.sbl1File = i.sbl1File;
  w.sbl2dlFile = i.sbl2dlFile;
  w.rpmmbnFile = i.rpmmbnFile;

  w.rpmmbnSize = i.rpmmbnSize;
  w.ramFileSize = i.ramFileSize;
  w.sbl1Size = i.sbl1Size;
  w.sbl2dlSize = i.sbl2dlSize;

  w.bRpmBootloader = c.bRpmBootloader;
  w.bEnprg9x15 = c.bEnprg9x15;

  w.DSP1File = i.DSP1File;
  w.DSP2File = i.DSP2File;
  w.TempFiles = TempFilesDir;

  w.FastbootRecoveryImageFile = i.FastbootRecoveryImageFile;
  w.FastbootUserdataImageFile = i.FastbootUserdataImageFile;
  w.FastbootBootImageFile = i.FastbootBootImageFile;
  w.strGPIO = c.GPIO;
  w.FastbootPrimary_gptFile = i.FastbootPrimary_gptFile;
  w.FastbootSecondary_gptFile = i.FastbootSecondary_gptFile;
  w.FastbootzImageFile = i.FastbootzImageFile;
  w.FastbootRamdiskFile = i.FastbootRamdiskFile;
  w.FastbootSystemImageFile = i.FastbootSystemImageFile;
  w.FastbootSplashImageFile = i.FastbootSplashImageFile;

  // This list comes from the image set, unlike the lists after it, which come from the
  // configuration. It is copied even when bPartOfEFS is off; only its sizes depend on that flag.
  w.PartOfEFSFileNameList = i.PartOfEFSFileNameList;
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

  // The sizes belong to the paths copied above and come from the same image set. Path and size are
  // separate assignments, so a new file needs a line in both blocks.
  w.allTotalFileSize = i.allTotalFileSize;
  w.ramFileSize = i.ramFileSize;
  w.partitionFileSize = i.partitionFileSize;
  w.amssFileSize = i.amssFileSize;
  w.amsshdFileSize = i.amsshdFileSize;
  w.EFSFileSize = i.EFSFileSize;
  w.CEfsFileSize = i.CEfsFileSize;
  w.AppEfsFileSize = i.AppEfsFileSize;
  w.RawAppsEfsFileSize = i.RawAppsEfsFileSize;
  w.FTLFileSize = i.FTLFileSize;
  w.QcFileSize = i.QcFileSize;
  w.QchdFileSize = i.QchdFileSize;
  w.OemFileSize = i.OemFileSize;
  w.OemhdFileSize = i.OemhdFileSize;
  w.AppsImageHeaderSize = i.AppsImageHeaderSize;
  w.AppsImageSize = i.AppsImageSize;
  w.AppsBootloaderHeaderSize = i.AppsBootloaderHeaderSize;
  w.AppsBootloaderSize = i.AppsBootloaderSize;
  w.PhoneImageFileSize = i.PhoneImageFileSize;
  w.CfgDataFileSize = i.CfgDataFileSize;
  w.FsblFileSize = i.FsblFileSize;
  w.DblFileSize = i.DblFileSize;
  w.OsblFileSize = i.OsblFileSize;
  w.DSP1FileSize = i.DSP1FileSize;
  w.DSP2FileSize = i.DSP2FileSize;
  w.FastbootRecoveryImageFileSize = i.FastbootRecoveryImageFileSize;
  w.FastbootUserdataImageFileSize = i.FastbootUserdataImageFileSize;
  w.FastbootBootImageFileSize = i.FastbootBootImageFileSize;
  w.FastbootPrimary_gptFileSize = i.FastbootPrimary_gptFileSize;
  w.FastbootSecondary_gptFileSize = i.FastbootSecondary_gptFileSize;
  w.FastbootzImageFileSize = i.FastbootzImageFileSize;
  w.FastbootRamdiskFileSize = i.FastbootRamdiskFileSize;
  w.FastbootSystemImageFileSize = i.FastbootSystemImageFileSize;
  w.FastbootSplashImageFileSize = i.FastbootSplashImageFileSize;

  w.bFastbootConfiguration = c.bFastbootConfiguration;
  // With the flag off, the name list, command list and size table are not touched, so the worker's
  // copy of the flag tells whether they were filled here.
  if (c.bFastbootConfiguration) {
    w.FastbootFileNameList = c.FastbootFileNameList;
    w.FastbootFileCmdList = c.FastbootFileCmdList;
    // The names come from the configuration but the sizes from the image set, and the number of
    // names sets how many sizes are taken. With three names, entries 0 to 2 are copied and the
    // rest are 0.
    CopyFirst(w.FastbootFileSizes, i.FastbootFileSizes, c.FastbootFileNameList.size());
  }
  w.m_nBlockSize = c.BlockSize;
  // Here the count and the sizes both come from the image set. With the flag off, the worker's
  // size table keeps its former content.
  if (c.bPartOfEFS) {
    CopyFirst(w.FPartOfEFSFileSizes, i.PartOfEFSFileSizes, i.PartOfEFSFileNameList.size());
  }

  w.ESN = c.ESN;
  w.bPhoneProject = c.bPhoneProject;
  w.bAMSSFile = c.bAMSSFile;
  // PrepareRestoreOnly acts only when bRestore is set and both bBackup and bBackupUserData are
  // clear, so these three flags together select a run that only restores.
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
  // Together with PlatformType and IsPemrose, this number decides in PrepareRestoreOnly whether
  // nv1.bak must exist beside at.bak and nv.bak.
  w.ProjectNumber = c.ProjectNumber;
  // Taken from the window's shared atomic flag and not from the configuration. The same flag
  // decides at the end whether the worker is given a device backup folder; when it is 0,
  // FDeviceBackupDir is left alone.
  w.bReupdateMode = bReupdateMode.load();
  w.bCfgdata = c.bCfgdata;
  w.ExecuteResetModem = c.ExecuteResetModem;
  w.bSimLockOn = c.bSimLockOn;
  w.bSimLockList = c.bSimLockList;
  w.SimLockText = c.SimLockText;
  w.IsPemrose = c.IsPemrose;

  // The cast turns a negative slot into a huge value, so the single comparison below rejects both
  // ends of the range. For slot -1 the port fields keep what they held, although Index has already
  // taken the -1.
  const auto s = static_cast<std::size_t>(slot);
  if (s < kSlotCount) {
    w.ComPort = SlotDiagPort[s];
    w.AppComPort = SlotAppPort[s];
    w.SerialComPort = SlotSerialPort[s];
  }

  w.ProgrammerLoadAddress = ProgrammerLoadAddress;
  w.bFastSpeedDownload = c.bFastSpeedDownload;
  w.ImageCrcTable = ImageCrcTable;

  // A re-update restores what the device's own earlier run saved, never what the image folder or
  // another device's folder holds.
  if (bReupdateMode.load() != 0) w.FDeviceBackupDir = LastDeviceBackupDir();
}

// Records the folder that FillJob gives to the worker of a later re-update. With an empty string,
// a run that only restores ends in PrepareRestoreOnly with an error.
void TFlashSrcUiForm::SetLastDeviceBackupDir(const std::string& dir) {
  std::lock_guard lock(lastDeviceBackupDirMutex_);
  lastDeviceBackupDir_ = dir;
}

// Returns a copy made while the lock is held, so the caller's string stays valid when
// SetLastDeviceBackupDir replaces the stored one. A reference would escape the lock.
std::string TFlashSrcUiForm::LastDeviceBackupDir() const {
  std::lock_guard lock(lastDeviceBackupDirMutex_);
  return lastDeviceBackupDir_;
}

}  // namespace corvane
