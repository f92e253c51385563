// The rows of the package unpacking as tables: each entry is one file of one row, under the row's
// condition. Rows whose work depends on the lists (the system image copy, the fastboot list, the
// part-of-EFS files) are marked and expanded when a plan is made.
#include "config/package_plan.h"

#include <array>
#include <string_view>

#include "config/config_conditions.h"
#include "config/package_names.h"

namespace corvane {

namespace {

using Config = tagProjectConfig;
using conditions::Condition;
using conditions::If;
using conditions::Projects43To47;

// Stands in for a row without a condition, so that Plan can call when on every row without testing
// for an empty one.
bool Always(const Config&) {
  return true;
}
bool AnyFastbootItem(const Config& c) {
  // The flags are joined bit by bit, so one nonzero flag is enough: 0 | 0 | 1 gives true, all
  // zeros give false. In the second package this decides both entries of row 18.
  return (c.bFastbootConfiguration | c.bFastbootUserdataImage | c.bFastbootRamdisk_recoveryImage |
          c.bFastbootPrimary_gpt | c.bFastbootSecondary_gpt | c.bFastbootzImage |
          c.bFastbootRamdisk | c.bFastbootBootImage | c.bFastbootSystemImage |
          c.bFastbootzImage_recoveryImage) != 0;
}
// Picks the projects that get the driver installer, in row 32 of the first package and row 20 of
// the second. An unknown project's -1 gives false.
bool DriverProject(const Config& c) {
  const int p = c.ProjectNumber;
  return p == 6 || p == 19 || p == 20 || p == 42;
}

// Tells Plan how to turn a table row into steps. List and AddFiles give as many steps as their
// configured lists call for, possibly none; the other kinds give exactly one. PackageAction is the
// other side: what RunPackagePlan does with a finished step.
enum class Entry {
  File,        // the resource, written as `file`
  Windows,     // stands for a part of Windows: written nowhere on Linux
  SystemCopy,  // row 9 with a system image folder configured
  List,        // row 12: every fastboot list entry
  AddFiles,    // row 19: every AddFilesList entry
  // Row 1 of the first package, so running adb.exe processes are ended before the first file is
  // written. The second package has no such row.
  EndAdb,
  Wait,
};

// One line of a table, filled by position, so the order of the fields matters. The last two can be
// left out, but a row that sets suffix must spell out entry as well, which is why the second table
// repeats Entry::File.
struct Row {
  // Not unique: the files of one row share its number, as dsp1.mbn and dsp2.mbn do in row 22.
  int row;
  Condition when;
  std::string_view resource;
  std::string_view type;
  std::string_view file;
  Entry entry = Entry::File;
  bool suffix = false;  // second package: the resource name carries the package number
};

#define ROW_IF(flag) If<&Config::flag>

// Plan walks the entries from top to bottom, so their order here is the order of the work.
// Conditions within a row may exclude each other: with bEFS set, row 17 gives cefs.mbn and
// cefs_apps.mbn for project 7, only cefs_apps.mbn for project 46 and efs.mbn for the rest.
constexpr auto kFirstPackage = std::to_array<Row>({
    {1, Always, "", "", "", Entry::EndAdb},
    {2, ROW_IF(bFastbootRamdisk_recoveryImage), "Ramdisk_RecoveryimageFile", "IMG",
     "ramdisk_recovery.img"},
    {3, ROW_IF(bFastbootUserdataImage), "UserdataimageFile", "IMG", "userdata.img"},
    {4, ROW_IF(bFastbootBootImage), "BootimageFile", "IMG", "boot.img"},
    {5, ROW_IF(bFastbootPrimary_gpt), "Primary_gptFile", "BIN", "primary_gpt"},
    {6, ROW_IF(bFastbootSecondary_gpt), "Secondary_gptFile", "BIN", "secondary_gpt"},
    {7, ROW_IF(bFastbootzImage), "ZimageFile", "BIN", "zImage"},
    {8, ROW_IF(bFastbootRamdisk), "RamdiskFile", "IMG", "ramdisk.img"},
    {9,
     [](const Config& c) {
       // The two entries of row 9 exclude each other: with the flag set, an empty folder path
       // takes system.img from the resources, and a configured one has it copied. Change both
       // conditions together, or the file is planned twice or not at all.
       return c.bFastbootSystemImage != 0 && c.FastBootSystemImageFilePath.empty();
     },
     "SystemimageFile", "IMG", "system.img"},
    {9,
     [](const Config& c) {
       return c.bFastbootSystemImage != 0 && !c.FastBootSystemImageFilePath.empty();
     },
     "", "", "system.img", Entry::SystemCopy},
    {10, ROW_IF(bFastbootzImage_recoveryImage), "zImage_recoveryFile", "BIN", "zImage_recovery"},
    {11, ROW_IF(bSwitchFastbootMode), "xloadFile", "BIN", "xload.bin"},
    {12, ROW_IF(bFastbootConfiguration), "", "", "", Entry::List},
    {13, [](const Config& c) { return c.bEnprg9x15 == 0; }, "NPRG6260File", "HEX", "nprg9x15.hex"},
    {13, ROW_IF(bEnprg9x15), "NPRG6260File", "HEX", "ENPRG9x15.hex"},
    {14, [](const Config& c) { return c.ProjectNumber != 35; }, "PartitionFile", "MBN",
     "partition.mbn"},
    {15, ROW_IF(bAMSSFile), "AmssFile", "MBN", "amss.mbn"},
    {15, [](const Config& c) { return c.bAMSSFile != 0 && !Projects43To47(c); }, "AmsshdFile",
     "MBN", "amsshd.mbn"},
    {16, ROW_IF(bPhoneImage), "AllFile", "MBN", "all.mbn"},
    {17, [](const Config& c) { return c.bEFS != 0 && c.ProjectNumber == 7; }, "CEfsFile", "MBN",
     "cefs.mbn"},
    {17, [](const Config& c) { return c.bEFS != 0 && c.ProjectNumber == 7; }, "AppEfsFile", "MBN",
     "cefs_apps.mbn"},
    {17, [](const Config& c) { return c.bEFS != 0 && c.ProjectNumber == 46; }, "AppEfsFile", "MBN",
     "cefs_apps.mbn"},
    {17,
     [](const Config& c) { return c.bEFS != 0 && c.ProjectNumber != 7 && c.ProjectNumber != 46; },
     "EfsFile", "MBN", "efs.mbn"},
    {18, ROW_IF(bRawAppsEFS), "NandimageFile", "MBN", "nandimage"},
    {19, ROW_IF(bPartOfEFS), "", "", "", Entry::AddFiles},
    {20, [](const Config& c) { return c.bBootloader != 0 && Projects43To47(c); }, "DblFile", "MBN",
     "dbl.mbn"},
    {20, [](const Config& c) { return c.bBootloader != 0 && Projects43To47(c); }, "FsblFile", "MBN",
     "fsbl.mbn"},
    {20, [](const Config& c) { return c.bBootloader != 0 && Projects43To47(c); }, "OsblFile", "MBN",
     "osbl.mbn"},
    {21, [](const Config& c) { return c.bBootloader != 0 && !Projects43To47(c); }, "Oemsbl1File",
     "MBN", "sbl1.mbn"},
    {21, [](const Config& c) { return c.bBootloader != 0 && !Projects43To47(c); }, "Oemsbl2dlFile",
     "MBN", "sbl2_dl.mbn"},
    {21, [](const Config& c) { return c.bBootloader != 0 && !Projects43To47(c); }, "AdbWinApiFile",
     "DLL", "AdbWinApi.dll", Entry::Windows},
    {21, [](const Config& c) { return c.bBootloader != 0 && !Projects43To47(c); },
     "AdbWinUsbApiFile", "DLL", "AdbWinUsbApi.dll", Entry::Windows},
    {21, [](const Config& c) { return c.bBootloader != 0 && !Projects43To47(c); }, "fastbootFile",
     "EXE", "fastboot.exe", Entry::Windows},
    {21, [](const Config& c) { return c.bBootloader != 0 && !Projects43To47(c); }, "adbFile", "EXE",
     "adb.exe", Entry::Windows},
    {22, ROW_IF(bDSP), "DSP1File", "MBN", "dsp1.mbn"},
    {22, ROW_IF(bDSP), "DSP2File", "MBN", "dsp2.mbn"},
    {23, ROW_IF(bCDROM), "CDROMFile", "ISO", "CDROM.iso"},
    {24, ROW_IF(bDISK), "FAT16File", "IMA", "FAT16.IMA"},
    {25, ROW_IF(bResImage), "ResimageFile", "MBN", "resimage"},
    {26, ROW_IF(bCfgdata), "CfgdataFile", "MBN", "cfgdata.mbn"},
    {27, ROW_IF(bRpmBootloader), "OemRPMFile", "MBN", "rpm.mbn"},
    {28, ROW_IF(bAppsBootloader), "AppsBootloaderFile", "MBN", "appsboot.mbn"},
    {29, ROW_IF(bAppsImageAndBootloader), "AppsImageHeaderFile", "MBN", "appshd.mbn"},
    {29, ROW_IF(bAppsImageAndBootloader), "AppsImageFile", "MBN", "apps.mbn"},
    {29, ROW_IF(bAppsImageAndBootloader), "AppsBootloaderHeaderFile", "MBN", "appsboothd.mbn"},
    {29, ROW_IF(bAppsImageAndBootloader), "AppsBootloaderFile", "MBN", "appsboot.mbn"},
    {30, ROW_IF(ExecuteResetModem), "ResetModemFile", "EXE", "ResetModem.exe"},
    {31, Always, "DoShiftDeviceFile", "EXE", "DoShiftDevice.exe"},
    {31, Always, "DoShiftNetFile", "EXE", "DoShiftNetFile.exe"},
    {31, Always, "HexToBinFile", "DLL", "HexToBin.dll"},
    {32, DriverProject, "InstallDriverFile", "EXE", "InstallDriver.exe"},
    {32, DriverProject, "CleanSystemEnv32File", "EXE", "CleanSystemEnv32.exe", Entry::Windows},
    {32, DriverProject, "CleanSystemEnv64File", "EXE", "CleanSystemEnv64.exe", Entry::Windows},
    {33, Always, "CleanSystemEnv32File", "EXE", "CleanSystemEnv32.exe", Entry::Windows},
    {33, Always, "CleanSystemEnv64File", "EXE", "CleanSystemEnv64.exe", Entry::Windows},
    {33, Always, "BATFiles", "BAT", "adbdev.bat"},
    {34, Always, "AdbWinApiFile", "DLL", "AdbWinApi.dll", Entry::Windows},
    {34, Always, "AdbWinUsbApiFile", "DLL", "AdbWinUsbApi.dll", Entry::Windows},
    {34, Always, "AdbWinUsbApiFile", "DLL", "AdbWinUsbApi.dll beside the program", Entry::Windows},
    {34, Always, "fastbootFile", "EXE", "fastboot.exe", Entry::Windows},
    {35, Always, "adbFile", "EXE", "adb.exe", Entry::Windows},
    {36, Always, "", "", "", Entry::Wait},
});

// Nothing here is expanded from the configured lists, and row 16 takes system.img from the
// resources even when a system image folder is configured. Entries ending in true ask for a
// resource name with the package number; the others use the name as it stands, as row 15 does with
// BootimageFile.
constexpr auto kSecondPackage = std::to_array<Row>({
    {1, Always, "NPRG6260File", "HEX", "NPRG6260.hex", Entry::File, true},
    {2, [](const Config& c) { return c.ProjectNumber != 35; }, "PartitionFile", "MBN",
     "partition.mbn", Entry::File, true},
    {3, ROW_IF(bAMSSFile), "AmssFile", "MBN", "amss.mbn", Entry::File, true},
    {3, [](const Config& c) { return c.bAMSSFile != 0 && !Projects43To47(c); }, "AmsshdFile", "MBN",
     "amsshd.mbn", Entry::File, true},
    {4, ROW_IF(bPhoneImage), "AllFile", "MBN", "all.mbn", Entry::File, true},
    {5, [](const Config& c) { return c.bEFS != 0 && c.ProjectNumber == 7; }, "CEfsFile", "MBN",
     "cefs.mbn", Entry::File, true},
    {5, [](const Config& c) { return c.bEFS != 0 && c.ProjectNumber == 7; }, "AppEfsFile", "MBN",
     "cefs_apps.mbn", Entry::File, true},
    {5, [](const Config& c) { return c.bEFS != 0 && c.ProjectNumber != 7; }, "EfsFile", "MBN",
     "efs.mbn", Entry::File, true},
    {6, ROW_IF(bDSP), "DSP1File", "MBN", "dsp1.mbn", Entry::File, true},
    {6, ROW_IF(bDSP), "DSP2File", "MBN", "dsp2.mbn", Entry::File, true},
    {7, ROW_IF(bCDROM), "CDROMFile", "ISO", "CDROM.iso", Entry::File, true},
    {8, ROW_IF(bDISK), "FAT16File", "IMA", "FAT16.IMA", Entry::File, true},
    {9, ROW_IF(bResImage), "ResimageFile", "MBN", "resimage", Entry::File, true},
    {10, ROW_IF(bCfgdata), "CfgdataFile", "MBN", "cfgdata.mbn", Entry::File, true},
    {11, ROW_IF(bAppsBootloader), "AppsBootloaderHeaderFile", "MBN", "appsboothd.mbn", Entry::File,
     true},
    {11, ROW_IF(bAppsBootloader), "AppsBootloaderFile", "MBN", "appsboot.mbn", Entry::File, true},
    {12, ROW_IF(bAppsImageAndBootloader), "AppsImageHeaderFile", "MBN", "appshd.mbn"},
    {12, ROW_IF(bAppsImageAndBootloader), "AppsImageFile", "MBN", "apps.mbn", Entry::File, true},
    {12, ROW_IF(bAppsImageAndBootloader), "AppsBootloaderHeaderFile", "MBN", "appsboothd.mbn",
     Entry::File, true},
    {12, ROW_IF(bAppsImageAndBootloader), "AppsBootloaderFile", "MBN", "appsboot.mbn", Entry::File,
     true},
    {13, ROW_IF(bFastbootRamdisk_recoveryImage), "RecoveryimageFile", "IMG", "recovery.img"},
    {14, ROW_IF(bFastbootUserdataImage), "UserdataimageFile", "IMG", "userdata.img"},
    {15, ROW_IF(bFastbootBootImage), "BootimageFile", "IMG", "boot.img"},
    {16, ROW_IF(bFastbootSystemImage), "SystemimageFile", "IMG", "system.img"},
    {17, ROW_IF(bFastbootzImage_recoveryImage), "SplashimageFile", "BIN", "splash.bin"},
    {18, AnyFastbootItem, "AdbWinApiFile", "DLL", "AdbWinApi.dll", Entry::Windows},
    {18, AnyFastbootItem, "AdbWinUsbApiFile", "DLL", "AdbWinUsbApi.dll in the system folder",
     Entry::Windows},
    {19, Always, "DoShiftDeviceFile", "EXE", "DoShiftDevice.exe", Entry::File, true},
    {19, Always, "HexToBinFile", "DLL", "HexToBin.dll", Entry::File, true},
    {20, DriverProject, "InstallDriverFile", "EXE", "InstallDriver.exe"},
    {20, DriverProject, "CleanSystemEnv32File", "EXE", "CleanSystemEnv32.exe", Entry::Windows},
    {20, DriverProject, "CleanSystemEnv64File", "EXE", "CleanSystemEnv64.exe", Entry::Windows},
    {21, Always, "ConfigFile", "INI", "Config.ini", Entry::File, true},
    {22, Always, "", "", "", Entry::Wait},
});

#undef ROW_IF

// Copies the texts out of the table, so the step owns its strings. The list expansions start from
// empty texts and fill them in afterwards.
PackageStep StepOf(const Row& r, PackageAction action, const std::string& suffix = {}) {
  PackageStep s;
  s.row = r.row;
  s.action = action;
  // Only the resource name takes the number, not the type or the file: AmssFile with suffix "2"
  // becomes AmssFile2 but is still written as amss.mbn. The second package has its own work
  // folder, so equal file names do not collide.
  s.resource = std::string(r.resource) + (r.suffix ? suffix : "");
  s.type = r.type;
  s.file = r.file;
  return s;
}

void AddFastbootList(const Row& r, const Config& c, std::vector<PackageStep>& plan) {
  for (std::size_t i = 0; i < c.FastbootFileNameList.size(); ++i) {
    const std::string& entry = c.FastbootFileNameList[i];
    // An erase entry names no file and gets no step, but it still counts in i: for "boot.img",
    // "erase", "system.img" the steps carry listIndex 0 and 2.
    if (entry == "erase") continue;
    PackageStep s = StepOf(r, PackageAction::Resource);
    // The position in the configured list, not in the plan. RunPackagePlan writes the finished
    // work path back to Config.FastbootFileNameList at this index, so a shifted one would
    // overwrite another entry.
    s.listIndex = i;
    if (IsPcPath(entry)) {
      s.action = PackageAction::CopyFromPc;
      s.file = FileNameOfPath(entry);
      s.source = entry;
      // Linux takes a backslash as an ordinary character of a name, so D:\img\a.bin has to become
      // D:/img/a.bin before the copy can find the file.
      for (char& ch : s.source) {
        if (ch == '\\') ch = '/';
      }
      s.failText = "Copy file failed!";
    } else {
      const ResourceName name = FastbootListResource(entry);
      s.resource = name.name;
      s.type = name.type;
      // The entry itself becomes the file name. RunPackagePlan checks it with IsPlainFileName
      // before the first write and throws if it fails, so one bad entry stops the whole package.
      s.file = entry;
    }
    plan.push_back(std::move(s));
  }
}

// Gives each AddFilesList entry one resource step. listIndex stays unset, so unlike the fastboot
// list this one is not rewritten with work paths.
void AddPartOfEfsFiles(const Row& r, const Config& c, std::vector<PackageStep>& plan) {
  for (const std::string& entry : c.AddFilesList) {
    PackageStep s = StepOf(r, PackageAction::Resource);
    s.file = FileNameOfDevicePath(entry);
    // The resource follows from the bare file name, not the device path, so two device paths
    // ending in the same name lead to the same resource and work file.
    const ResourceName name = AddFileResource(s.file);
    s.resource = name.name;
    s.type = name.type;
    plan.push_back(std::move(s));
  }
}

// Collects the steps without touching a file, so the whole plan exists before RunPackagePlan
// starts. The steps hold copies, which lets RunPackagePlan rewrite Config.FastbootFileNameList
// while it works through them. N lets tables of different lengths share this code.
template <std::size_t N>
std::vector<PackageStep> Plan(const std::array<Row, N>& rows, const Config& c,
                              const std::string& suffix) {
  std::vector<PackageStep> plan;
  for (const Row& r : rows) {
    if (!r.when(c)) continue;
    switch (r.entry) {
      case Entry::File:
        plan.push_back(StepOf(r, PackageAction::Resource, suffix));
        break;
      case Entry::Windows:
        // RunPackagePlan neither checks nor writes the file of such a step, so the text may be a
        // description, such as "AdbWinUsbApi.dll beside the program".
        plan.push_back(StepOf(r, PackageAction::SkipOnLinux, suffix));
        break;
      case Entry::SystemCopy: {
        PackageStep s = StepOf(r, PackageAction::CopyFromPc);
        s.source = c.FastBootSystemImageFilePath + "/system.img";
        s.failText = "Copy file failed [system.img]!";
        plan.push_back(std::move(s));
        break;
      }
      case Entry::List:
        AddFastbootList(r, c, plan);
        break;
      case Entry::AddFiles:
        AddPartOfEfsFiles(r, c, plan);
        break;
      case Entry::EndAdb:
        plan.push_back(StepOf(r, PackageAction::EndAdb));
        break;
      case Entry::Wait:
        plan.push_back(StepOf(r, PackageAction::Wait));
        break;
    }
  }
  return plan;
}

}  // namespace

std::vector<PackageStep> PlanPackage(const tagProjectConfig& config) {
  return Plan(kFirstPackage, config, "");
}

// The number goes into resource names as decimal text: with n = 2 the first row asks for
// NPRG6260File2 and writes NPRG6260.hex.
std::vector<PackageStep> PlanSecondPackage(const tagProjectConfig& config, int n) {
  return Plan(kSecondPackage, config, std::to_string(n));
}

}  // namespace corvane
