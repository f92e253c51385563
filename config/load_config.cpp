// TFlashSrcUiForm::LoadConfig and TFlashSrcUiForm::ClearDownloadItems: Config.ini into the
// window's configuration, in a fixed read order that stops at the first configuration error.
#include <array>
#include <string>
#include <string_view>

#include "config/config_errors.h"
#include "config/config_lists.h"
#include "config/project_table.h"
#include "core/flash_src_ui_form.h"
#include "core/projects.h"
#include "platform/ini_file.h"

namespace corvane {

namespace {

using config_read::StepResult;
using platform::IniFile;

constexpr std::string_view kProject = "Project";
constexpr std::string_view kMemoryType = "MemoryType";
constexpr std::string_view kGeneralOption = "General Option";
constexpr std::string_view kBackupRestoreAt = "BackupRestore_AT";
constexpr std::string_view kDownloadItems = "DownloadItems";

constexpr int kPlatformUntested = 255;

// The match is by substring, so "MDM9200" gives code 0. Code 0 is therefore a real platform and
// must not be read as "none found".
struct PlatformRow {
  std::string_view contained;
  int code;
};

// The first row whose text the configured platform contains gives the code.
constexpr std::array<PlatformRow, 8> kPlatforms{{
    {"9200", 0},
    {"6260", 186},
    {"6246", 33},
    {"6290", 29},
    {"6270", 19},
    {"6085", 119},
    {"7225", 13},
    {"8200", 8},
}};

// Matched against the whole text, unlike the platform rows: "LTE" gives 3, while "LTE-A" gives 0.
struct NetworkTypeRow {
  std::string_view text;
  int type;
};
constexpr std::array<NetworkTypeRow, 3> kNetworkTypes{{{"LTE", 3}, {"EVDO", 2}, {"CDMA2000", 1}}};

struct EditionRow {
  std::string_view contained;
  int tagEditionFlags::*flag;
};
constexpr std::array<EditionRow, 3> kEditions{{
    {"VRX3303", &tagEditionFlags::bEdition1},
    {"VRX3304", &tagEditionFlags::bEdition2},
    {"VRX3305", &tagEditionFlags::bEdition3},
}};

// Case counts: "english" does not contain "English".
bool Contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

// Download items and general options are on for any integer but 0.
int FlagNotZero(const IniFile& ini, std::string_view section, std::string_view key,
                int fallback = 0) {
  // The fallback applies when the key is absent. The result is brought to 0 or 1, so a configured
  // -1 or 5 is stored as 1.
  return ini.ReadInteger(section, key, fallback) != 0 ? 1 : 0;
}

// Device-check switches are on only for exactly 1.
int FlagIsOne(const IniFile& ini, std::string_view section, std::string_view key) {
  // A configured 2 gives 0 here, where FlagNotZero would give 1, so the two helpers cannot be
  // swapped.
  return ini.ReadInteger(section, key, 0) == 1 ? 1 : 0;
}

// Holds references only and lives as long as the LoadConfig call that builds it. Steps pass
// results to one another through cfg, which is the window's own Config.
struct ReadContext {
  TFlashSrcUiForm& form;
  tagProjectConfig& cfg;
  const IniFile& ini;
};

using Step = StepResult (*)(ReadContext&);

// Has to come first: TestVersion needs Version and ProjectNumber, and ReadPemrose needs
// ProjectNumber.
StepResult ReadProjectTexts(ReadContext& c) {
  c.cfg.Caption = c.ini.ReadString(kProject, "Caption", "Corvane_***");
  c.cfg.Version = c.ini.ReadString(kProject, "Version", "");
  c.cfg.ProjectNumber = ProjectNumberOf(c.ini.ReadString(kProject, "Project", ""));
  c.cfg.bPhoneProject = IsPhoneProject(c.cfg.ProjectNumber) ? 1 : 0;
  return std::nullopt;
}

StepResult ReadPlatform(ReadContext& c) {
  const std::string platform = c.ini.ReadString(kProject, "Platform", "UNKNOWN");
  // A missing key and a written "UNKNOWN" are treated alike: the load goes on with the separate
  // code 255.
  if (platform == "UNKNOWN") {
    c.cfg.PlatformName = kPlatformUntested;
    return std::nullopt;
  }
  for (const auto& row : kPlatforms) {
    if (Contains(platform, row.contained)) {
      c.cfg.PlatformName = row.code;
      return std::nullopt;
    }
  }
  // Reached only for a text that is not "UNKNOWN" and holds none of the listed numbers;
  // PlatformName is not written in that case.
  return tagConfigError::UnsupportedPlatform;
}

StepResult ReadNameAndLanguage(ReadContext& c) {
  c.cfg.Name = c.ini.ReadString(kProject, "Name", "UNKNOWN");
  const std::string language = c.ini.ReadString(kProject, "Language", "English");
  // English is tested first, so a text that names both languages gives 0.
  if (Contains(language, "English")) {
    c.cfg.Language = 0;
  } else if (Contains(language, "Japanese")) {
    c.cfg.Language = 1;
  }
  return std::nullopt;
}

StepResult ReadAboutTexts(ReadContext& c) {
  c.cfg.AboutDescription = c.ini.ReadString("Custom_About_Interface", "Description", "");
  c.cfg.AboutCopyright = c.ini.ReadString("Custom_About_Interface", "Copyright", "");
  c.cfg.AboutVersion = c.ini.ReadString("Custom_About_Interface", "Version", "");
  return std::nullopt;
}

StepResult ReadNetworkType(ReadContext& c) {
  c.cfg.LTEType = c.ini.ReadString(kProject, "LTEType", "");
  c.cfg.GPIO = c.ini.ReadString(kProject, "GPIO", "");
  const std::string type = c.ini.ReadString(kProject, "Type", "");
  // Set before the search so that an unlisted or empty Type ends as 0 and not as the value of an
  // earlier load.
  c.cfg.PlatformType = 0;
  for (const auto& row : kNetworkTypes) {
    if (type == row.text) c.cfg.PlatformType = row.type;
  }
  return std::nullopt;
}

// Must run before TestVersion, which decides from these two switches whether a version is
// required.
StepResult ReadDeviceCheckSwitches(ReadContext& c) {
  c.cfg.bCheckMainboardType = FlagIsOne(c.ini, kProject, "bCheckMainboardType");
  c.cfg.bCheckProjectCode = FlagIsOne(c.ini, kProject, "bCheckProjectCode");
  return std::nullopt;
}

// The two memory checks exclude each other. With both off, the sizes are neither read nor
// required; with exactly one on, at least one size must be given.
StepResult ReadMemoryChecks(ReadContext& c) {
  c.cfg.bCheckDataCardMemory = FlagIsOne(c.ini, kMemoryType, "bCheckDataCardMemory");
  c.cfg.bCheckRouterMemory = FlagIsOne(c.ini, kMemoryType, "bCheckRouterMemory");
  if (c.cfg.bCheckDataCardMemory && c.cfg.bCheckRouterMemory) {
    return tagConfigError::UnknownTerminalType;
  }
  if (!c.cfg.bCheckDataCardMemory && !c.cfg.bCheckRouterMemory) return std::nullopt;
  c.cfg.RAMSize = c.ini.ReadString(kMemoryType, "RAMSize", "");
  c.cfg.FlashSize = c.ini.ReadString(kMemoryType, "FlashSize", "");
  // One size is enough: a RAMSize with an empty FlashSize passes, and only two empty texts stop
  // the load.
  if (c.cfg.RAMSize.empty() && c.cfg.FlashSize.empty()) return tagConfigError::MemoryType;
  c.cfg.SupportFlashID = c.ini.ReadString(kMemoryType, "SupportFlashID", "");
  return std::nullopt;
}

StepResult ReadExecuteResetModem(ReadContext& c) {
  c.cfg.ExecuteResetModem = FlagIsOne(c.ini, kProject, "ExecuteResetModem");
  return std::nullopt;
}

// Uses what earlier steps stored and reads nothing from the file. It decides whether an empty
// Version is an error, then derives the edition flags for project 3.
StepResult TestVersion(ReadContext& c) {
  const int project = c.cfg.ProjectNumber;
  // Leaves early only when both device checks are off and the project is not listed. Project 7
  // without checks may thus have no Version, and its EditionFlags are not touched.
  if (!c.cfg.bCheckProjectCode && !c.cfg.bCheckMainboardType &&
      !OneOf(project, {2, 3, 6, 25, 26, 41, 42})) {
    return std::nullopt;
  }
  // This list is shorter than the one above: project 25 gets this far, but may have an empty
  // Version unless bCheckMainboardType is on. Project 41 always needs one.
  if ((c.cfg.bCheckMainboardType || OneOf(project, {2, 3, 6, 41})) && c.cfg.Version.empty()) {
    return tagConfigError::MissingVersion;
  }
  // Cleared first so that a flag from an earlier load cannot remain beside the new one.
  c.cfg.EditionFlags = {};
  if (project == 3) {
    for (const auto& row : kEditions) {
      if (Contains(c.cfg.Version, row.contained)) {
        c.cfg.EditionFlags.*row.flag = 1;
        // At most one edition is set. For project 3 a Version holding "VRX3304" sets bEdition2
        // alone; a Version with none of the texts leaves all three at 0 and is no error.
        break;
      }
    }
  }
  return std::nullopt;
}

StepResult ReadPemrose(ReadContext& c) {
  // Any project other than 12 gets 0, even if the file sets the key to 1.
  c.cfg.IsPemrose = c.cfg.ProjectNumber == 12 ? FlagIsOne(c.ini, kProject, "IsPemrose") : 0;
  return std::nullopt;
}

StepResult ReadPackageFields(ReadContext& c) {
  c.cfg.Packet = c.ini.ReadInteger(kProject, "Packet", 1);
  c.cfg.FlashType = c.ini.ReadInteger(kProject, "FlashType", 0);
  c.cfg.FlashID = c.ini.ReadString(kProject, "FlashID", "");
  c.cfg.ProjectFlashSize = c.ini.ReadString(kProject, "FlashSize", "");
  return std::nullopt;
}

StepResult ReadGeneralOptions(ReadContext& c) {
  const int blockSize = c.ini.ReadInteger(kGeneralOption, "BlockSize", kBlockSizeDefault);
  // Both limits are themselves allowed. A value outside them only warns, unlike the configuration
  // errors, which end the load.
  if (blockSize < kBlockSizeMin || blockSize > kBlockSizeMax) {
    // Larger blocks overrun the CRC and transfer buffers; the read goes on with the default.
    c.form.ShowMessageBox({"BlockSize " + std::to_string(blockSize) + " is out of range (" +
                               std::to_string(kBlockSizeMin) + " to " +
                               std::to_string(kBlockSizeMax) + "). " +
                               std::to_string(kBlockSizeDefault) + " is used.",
                           "Warning", MessageButtons::Ok, MessageIcon::None});
    c.cfg.BlockSize = kBlockSizeDefault;
  } else {
    c.cfg.BlockSize = blockSize;
  }
  c.cfg.bFastSpeedDownload = FlagNotZero(c.ini, kGeneralOption, "bFastSpeedDownload");
  return std::nullopt;
}

StepResult ReadAtOptions(ReadContext& c) {
  c.cfg.UIT_NewWays = FlagNotZero(c.ini, kBackupRestoreAt, "UIT_NewWays");
  // This key comes from the "Project" section, although the one read beside it is in
  // "BackupRestore_AT".
  c.cfg.RTRECFG = FlagNotZero(c.ini, kProject, "RTRECFG");
  return std::nullopt;
}

// Reads the switches first and a list or path only when its switch is on, so a faulty list behind
// a switched-off item cannot stop the load.
StepResult ReadImageItems(ReadContext& c) {
  auto& cfg = c.cfg;
  auto item = [&](std::string_view key) { return FlagNotZero(c.ini, kDownloadItems, key); };
  cfg.bEFS = item("bEFS");
  cfg.bRawAppsEFS = item("bRawAppsEFS");
  cfg.bFastbootRamdisk_recoveryImage = item("bFastbootRamdisk_recoveryImage");
  cfg.bFastbootUserdataImage = item("bFastbootUserdataImage");
  cfg.bFastbootPrimary_gpt = item("bFastbootPrimary_gpt");
  cfg.bFastbootSecondary_gpt = item("bFastbootSecondary_gpt");
  cfg.bFastbootzImage = item("bFastbootzImage");
  cfg.bFastbootRamdisk = item("bFastbootRamdisk");
  cfg.bFastbootSystemImage = item("bFastbootSystemImage");
  if (cfg.bFastbootSystemImage) {
    cfg.FastBootSystemImageFilePath =
        c.ini.ReadString(kDownloadItems, "FastBootSystemImageFilePath", "");
  }
  cfg.bFastbootSystemImageMutil = item("bFastbootSystemImageMutil");
  cfg.bFastbootBootImage = item("bFastbootBootImage");
  cfg.bFastbootzImage_recoveryImage = item("bFastbootzImage_recoveryImage");
  cfg.bSwitchFastbootMode = item("bSwitchFastbootMode");
  cfg.bFastbootConfiguration = item("bFastbootConfiguration");
  if (cfg.bFastbootConfiguration) {
    // An error leaves the step at once, so the part-of-EFS and user data items below keep their
    // former values.
    if (auto error = config_read::ReadFastbootList(cfg, c.ini)) return error;
  }
  cfg.bPartOfEFS = item("bPartOfEFS");
  if (cfg.bPartOfEFS) config_read::ReadPartOfEfsLists(cfg, c.ini);
  cfg.bBackupUserData = item("bBackupUserData");
  if (cfg.bBackupUserData) return config_read::ReadUserDataLists(cfg, c.ini);
  return std::nullopt;
}

StepResult ReadArm11Files(ReadContext& c) {
  c.cfg.bBackupARM11Files = FlagNotZero(c.ini, kDownloadItems, "bBackupARM11Files");
  c.cfg.ARM11F0 = c.ini.ReadString("ARM11Files", "ARM11F0", "");
  // Without a file name there is nothing to back up, so the switch is turned off instead of
  // raising an error.
  if (c.cfg.ARM11F0.empty()) c.cfg.bBackupARM11Files = 0;
  return std::nullopt;
}

StepResult ReadEsn(ReadContext& c) {
  c.cfg.ESN = FlagNotZero(c.ini, kBackupRestoreAt, "ESN");
  return std::nullopt;
}

// Reads the plain switches, then settles the three PC Suite switches against each other.
// ScanImageDir relies on the outcome: its three PC Suite patterns all write FTLFile, and with one
// switch on only one of them can.
StepResult ReadDataAndStreamingItems(ReadContext& c) {
  auto& cfg = c.cfg;
  auto item = [&](std::string_view key) { return FlagNotZero(c.ini, kDownloadItems, key); };
  cfg.bBackup = item("bBackup");
  cfg.bRestore = item("bRestore");
  cfg.bAMSSFile = item("bAMSSFile");
  cfg.bPhoneImage = item("bPhoneImage");
  cfg.bAppsBootloader = item("bAppsBootloader");
  cfg.bAppsImageAndBootloader = item("bAppsImageAndBootloader");
  cfg.bDSP = item("bDSP");
  cfg.bCDROM = item("bCDROM");
  cfg.bDISK = item("bDISK");
  cfg.bResImage = item("bResImage");

  // One PC Suite image at most; the first set in this order wins.
  struct PcSuiteRow {
    int tagProjectConfig::*chosen;
    int tagProjectConfig::*other1;
    int tagProjectConfig::*other2;
  };
  constexpr std::array<PcSuiteRow, 3> kPcSuite{{
      {&tagProjectConfig::bDISK, &tagProjectConfig::bCDROM, &tagProjectConfig::bResImage},
      {&tagProjectConfig::bCDROM, &tagProjectConfig::bDISK, &tagProjectConfig::bResImage},
      {&tagProjectConfig::bResImage, &tagProjectConfig::bDISK, &tagProjectConfig::bCDROM},
  }};
  cfg.bPCSuite = 0;
  for (const auto& row : kPcSuite) {
    // With bDISK and bCDROM both configured as 1, the first row matches: bPCSuite becomes 1, bDISK
    // stays 1, and bCDROM and bResImage become 0.
    if (cfg.*row.chosen) {
      cfg.bPCSuite = 1;
      cfg.*row.other1 = 0;
      cfg.*row.other2 = 0;
      return std::nullopt;
    }
  }
  cfg.bDISK = cfg.bCDROM = cfg.bResImage = 0;
  return std::nullopt;
}

StepResult ReadBootloaderItems(ReadContext& c) {
  auto& cfg = c.cfg;
  auto item = [&](std::string_view key, int fallback = 0) {
    return FlagNotZero(c.ini, kDownloadItems, key, fallback);
  };
  cfg.bBootloader = item("bBootloader");
  if (cfg.bBootloader) {
    // These three default to 1, so bBootloader alone selects them all and the file has to write 0
    // to leave one out. They are read only when bBootloader is on.
    cfg.bdbl = item("bdbl", 1);
    cfg.bfsbl = item("bfsbl", 1);
    cfg.bosbl = item("bosbl", 1);
  }
  cfg.bCfgdata = item("bCfgdata");
  cfg.bRpmBootloader = item("bRpmBootloader");
  cfg.bEnprg9x15 = item("bEnprg9x15");
  return std::nullopt;
}

// Has to follow the steps that read the download items, because it judges the flags as they
// finally stand, after the PC Suite choice.
StepResult CheckCombinations(ReadContext& c) {
  return config_read::CheckItemCombinations(c.cfg);
}
StepResult ReadSimLock(ReadContext& c) {
  return config_read::ReadSimLock(c.cfg, c.ini);
}

StepResult ReadCommandLists(ReadContext& c) {
  // An error in the NV lists ends the step before the AT lists are read.
  if (auto error = config_read::ReadNvLists(c.cfg, c.ini)) return error;
  return config_read::ReadAtLists(c.cfg, c.ini);
}

// Runs only when no earlier step reported an error, so a failed load leaves bAdbMode as it was.
StepResult FinishRead(ReadContext& c) {
  c.cfg.bAdbMode = 0;
  return std::nullopt;
}

// The order is part of the behaviour: later steps use fields set by earlier ones, and the first
// error decides which message appears. Keep the size equal to the number of steps: a larger one
// would still compile, but would leave null pointers for LoadConfig to call.
constexpr std::array<Step, 22> kReadOrder{
    ReadProjectTexts,
    ReadPlatform,
    ReadNameAndLanguage,
    ReadAboutTexts,
    ReadNetworkType,
    ReadDeviceCheckSwitches,
    ReadMemoryChecks,
    ReadExecuteResetModem,
    TestVersion,
    ReadPemrose,
    ReadPackageFields,
    ReadGeneralOptions,
    ReadAtOptions,
    ReadImageItems,
    ReadArm11Files,
    ReadEsn,
    ReadDataAndStreamingItems,
    ReadBootloaderItems,
    CheckCombinations,
    ReadSimLock,
    ReadCommandLists,
    FinishRead,
};

}  // namespace

// Runs the steps of kReadOrder on Config until one returns an error. Config is not reset
// beforehand and nothing is rolled back, so after an error it holds new values from the steps that
// ran and old ones from the rest. Callers can tell the outcome from ConfigError, which stays None
// on success.
void TFlashSrcUiForm::LoadConfig(const std::string& path) {
  ConfigError = tagConfigError::None;
  const IniFile ini(path);
  // This is a warning only: the load goes on, and ConfigError is not set for it.
  if (ini.StartsWithUtf8Bom()) {
    // Read as the profile functions read it, the mark hides a section on the first line and its
    // keys give their defaults: the user must hear why.
    ShowMessageBox({path + " begins with a UTF-8 byte-order mark, which INI files must not hold: "
                           "a section on its first line is not read. Save the file without it.",
                    "Warning", MessageButtons::Ok, MessageIcon::None});
  }
  ReadContext context{*this, Config, ini};
  for (Step step : kReadOrder) {
    const StepResult error = step(context);
    if (!error) continue;
    const ConfigErrorMessage message = ConfigErrorMessageOf(*error);
    // The message entry decides whether the error also switches off the download items. This
    // happens before the box is shown, so the flags and ConfigError are already settled while the
    // user reads it.
    if (message.clearsDownloadItems) ClearDownloadItems();
    ConfigError = *error;
    ShowMessageBox(message.box);
    return;
  }
}

// Sets the listed switches to 0 and leaves the lists and paths read so far in place. The loop
// writes through int pointers, so a switch added here must be an int member of tagProjectConfig.
void TFlashSrcUiForm::ClearDownloadItems() {
  tagProjectConfig& c = Config;
  for (int* flag : {&c.bEFS, &c.bRawAppsEFS, &c.bPartOfEFS, &c.bAMSSFile, &c.bAppsBootloader,
                    &c.bAppsImageAndBootloader, &c.bPCSuite, &c.bCfgdata, &c.bSimLockOn,
                    &c.bFastbootPrimary_gpt, &c.bFastbootSecondary_gpt, &c.bFastbootzImage,
                    &c.bFastbootRamdisk, &c.bFastbootSystemImage, &c.bFastbootBootImage,
                    &c.bFastbootRamdisk_recoveryImage, &c.bFastbootUserdataImage,
                    &c.bFastbootzImage_recoveryImage, &c.bFastbootSystemImageMutil}) {
    *flag = 0;
  }
}

}  // namespace corvane
