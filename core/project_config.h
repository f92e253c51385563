// The configuration read from Config.ini: one record held by the main window and read by every
// subsystem. A read does not reset it: a field whose key a read does not reach keeps its value.
#pragma once

#include <string>
#include <vector>

namespace corvane {

using StringList = std::vector<std::string>;

// The three customer editions of project 3, told apart by the configured version text.
struct tagEditionFlags {
  int bEdition1 = 0;
  int bEdition2 = 0;
  int bEdition3 = 0;
};

struct tagProjectConfig {
  // Project texts and codes.
  std::string Caption;
  std::string Version;
  int ProjectNumber = 0;
  int bPhoneProject = 0;
  int PlatformName = 0;
  std::string Name;
  int Language = 0;  // 0 English, 1 Japanese
  std::string AboutDescription;
  std::string AboutCopyright;
  std::string AboutVersion;
  std::string LTEType;
  std::string GPIO;
  int PlatformType = 0;  // network type: 3 LTE, 2 EVDO, 1 CDMA2000, 0 other
  tagEditionFlags EditionFlags;
  int Packet = 0;  // 2: a second package is present
  int FlashType = 0;
  std::string FlashID;
  std::string ProjectFlashSize;

  // Device checks and general options.
  int bCheckMainboardType = 0;
  int bCheckProjectCode = 0;
  int bCheckDataCardMemory = 0;
  int bCheckRouterMemory = 0;
  std::string RAMSize;
  std::string FlashSize;
  std::string SupportFlashID;
  int ExecuteResetModem = 0;
  int IsPemrose = 0;
  int BlockSize = 0;
  int bFastSpeedDownload = 0;
  int UIT_NewWays = 0;
  int ESN = 0;
  int RTRECFG = 0;

  // Download items: images written by fastboot.
  int bFastbootConfiguration = 0;
  int bFastbootPrimary_gpt = 0;
  int bFastbootSecondary_gpt = 0;
  int bFastbootzImage = 0;
  int bFastbootRamdisk = 0;
  int bFastbootSystemImage = 0;
  int bFastbootSystemImageMutil = 0;
  int bFastbootBootImage = 0;
  int bFastbootRamdisk_recoveryImage = 0;
  int bFastbootUserdataImage = 0;
  int bFastbootzImage_recoveryImage = 0;
  std::string FastBootSystemImageFilePath;

  // Download items: images of the streaming download.
  int bEFS = 0;
  int bRawAppsEFS = 0;
  int bAMSSFile = 0;
  int bPhoneImage = 0;
  int bAppsBootloader = 0;
  int bAppsImageAndBootloader = 0;
  int bDSP = 0;
  int bCfgdata = 0;
  int bRpmBootloader = 0;
  int bBootloader = 0;
  int bdbl = 0;
  int bfsbl = 0;
  int bosbl = 0;
  int bDISK = 0;
  int bCDROM = 0;
  int bResImage = 0;
  int bPCSuite = 0;

  int bEnprg9x15 = 0;
  int bSwitchFastbootMode = 0;

  // Download items: device data.
  int bBackup = 0;
  int bRestore = 0;
  int bPartOfEFS = 0;
  int bBackupUserData = 0;
  int bBackupARM11Files = 0;
  std::string ARM11F0;

  // SIM lock.
  int bSimLockOn = 0;
  int bSimLockList = 0;
  std::string SimLockText;

  // Lists.
  StringList FastbootFileNameList;
  StringList FastbootFileCmdList;
  StringList RemoveFilesList;
  StringList RemoveDirList;
  StringList CreateDirList;
  StringList AddFilesList;
  StringList UserDataFilesList;
  StringList UserDataDirList;
  StringList NVItemList;
  StringList StartATList;
  StringList EndATList;

  int bAdbMode = 0;
};

// The configuration errors of a read, in the order a read can meet them. A read stops at the first.
enum class tagConfigError : int {
  None = 0,
  UnsupportedPlatform,    // C1
  UnknownTerminalType,    // C2
  MemoryType,             // C3
  MissingVersion,         // C4
  FastbootList,           // C5
  UserDataMissing,        // C6
  PhonePcSuite,           // C7
  BackupWithoutRestore,   // C8
  EfsWithPartOfEfs,       // C9
  SimLockListEmpty,       // C10
  DefaultNvList,          // C11
  CustomNvList,           // C12
  StartAtList,            // C13
  EndAtList,              // C14
  SecondPackageMismatch,  // the two packages cannot belong together
};

// Blocks that every consumer of BlockSize can take: the file CRC's 36864-byte buffer and the fast
// block transfer's 36858 raw bytes per packet.
inline constexpr int kBlockSizeMin = 1;
inline constexpr int kBlockSizeMax = 36858;
inline constexpr int kBlockSizeDefault = 1024;

}  // namespace corvane
