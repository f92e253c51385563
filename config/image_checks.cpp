// TFlashSrcUiForm::LoadImageFiles: one pass over the image folder: the scan, the backup file
// paths, the part-of-EFS paths, every check of the chosen images in order, the list of accepted
// images and the total.

#include <algorithm>
#include <array>
#include <cstdint>
#include <string_view>

#include "config/config_conditions.h"
#include "config/file_size.h"
#include "config/package_names.h"
#include "core/flash_src_ui_form.h"
#include "core/unrestored_backups.h"
#include "platform/file_kind.h"

namespace corvane {

namespace {

using Config = tagProjectConfig;
using conditions::Condition;
using conditions::If;
using conditions::Projects43To47;
using PathField = std::string tagImageSet::*;
using SizeField = std::uint32_t tagImageSet::*;

constexpr std::uint64_t kMiB = 1048576;
// The total is the worker's 32-bit progress base.
constexpr std::uint64_t kTotalLimit = 1ull << 32;

// Decides whether the two files of row 2 are required. DSP, RPM, part-of-EFS, restore and fastboot
// flags are not in the list, so a selection made of those alone passes without a ramFile or
// partitionFile.
bool AnyImageItem(const Config& c) {
  return (c.bBackup | c.bAMSSFile | c.bPhoneImage | c.bEFS | c.bRawAppsEFS | c.bBootloader |
          c.bCfgdata | c.bPCSuite | c.bAppsBootloader | c.bAppsImageAndBootloader) != 0;
}

// Selects how RunOne finds the files of an entry: through the entry's own member pointers for
// Image, from fixed members or a list of the image set or configuration for the others.
enum class Kind {
  Image,
  BackupFiles,   // row 1: at.bak then nv.bak, existence only
  FastbootList,  // row 11
  PartOfEfs,     // row 14
};

// One entry of the check table: when it applies, which file it looks at, and the limits and texts
// for it. Only Kind::Image dereferences path and size, so the other kinds may leave both null.
struct Check {
  // Entries that share a number belong together; the order of the checks comes from the table, not
  // from this value.
  int row;
  Condition when;
  PathField path = nullptr;
  SizeField size = nullptr;
  std::uint64_t bound = 0;  // sizes must lie below it
  // Two entries may name one slot if they cannot both apply or if they read the same file. Slot 15
  // serves CEfsFile for project 7 and EFSFile for projects other than 7 and 46; slot 12 is
  // AppsBootloaderFile in rows 8 and 9.
  int slot = -1;            // ImageCrcTable slot, -1 for none
  // The missing and sizeError texts are prefixes: the path and the reason are appended to them.
  // The crcError text is shown as it stands, without the path, and is empty where the slot is -1.
  std::string_view missing;
  std::string_view sizeError;
  std::string_view crcError;
  // False keeps an accepted file out of the visible list; it is still checked and still counted in
  // the total.
  bool listed = true;
  Kind kind = Kind::Image;
};

// Shortens the plain one-flag conditions of the table. The flag has to be an int member, since If
// takes a pointer to int member as its template argument.
#define IF(flag) If<&Config::flag>
using S = tagImageSet;

// Entries run from top to bottom and the first failure ends the pass, so their order decides which
// message the user sees and how the file list is sorted. The array takes its length from the
// entries, so adding one needs no count changed.
constexpr auto kChecks = std::to_array<Check>({
    {1, [](const Config& c) { return c.bRestore != 0 && c.bBackup == 0; }, nullptr, nullptr, 0, -1,
     "Error: File ", "", "", true, Kind::BackupFiles},
    {2, AnyImageItem, &S::ramFile, &S::ramFileSize, 10 * kMiB, -1, "Error: BIN file ",
     "Error:BIN file ", "", false},
    {2, [](const Config& c) { return AnyImageItem(c) && c.ProjectNumber != 35; }, &S::partitionFile,
     &S::partitionFileSize, 1024, -1, "Error:partition file ", "Error:partition file ", ""},
    {3, [](const Config& c) { return c.bBootloader != 0 && Projects43To47(c); }, &S::FsblFile,
     &S::FsblFileSize, 100 * kMiB, 0, "Error:Fsbl file ", "Error:Fsbl ile ",
     "Fsbl file crc error."},
    {3, [](const Config& c) { return c.bBootloader != 0 && Projects43To47(c); }, &S::DblFile,
     &S::DblFileSize, 100 * kMiB, 1, "Error:Dbl file ", "Error:Dbl file ", "Dbl file crc error."},
    {3, [](const Config& c) { return c.bBootloader != 0 && Projects43To47(c); }, &S::OsblFile,
     &S::OsblFileSize, 100 * kMiB, 2, "Error:Osbl file ", "Error:Osbl file ",
     "Osbl file crc error."},
    {3, [](const Config& c) { return c.bBootloader != 0 && c.ProjectNumber == 1013; }, &S::sbl1File,
     &S::sbl1Size, 100 * kMiB, -1, "Error: File ", "Error: File ", ""},
    {3, [](const Config& c) { return c.bBootloader != 0 && c.ProjectNumber == 1013; },
     &S::sbl2dlFile, &S::sbl2dlSize, 100 * kMiB, -1, "Error: File ", "Error: File ", ""},
    {3,
     [](const Config& c) {
       // Row 3 has three alternatives that exclude each other by project number: 45 takes Fsbl,
       // Dbl and Osbl, 1013 takes the two sbl files, and any other number, such as 35, takes the
       // four files from here on. A new project range has to be excluded here and in the three
       // conditions below as well.
       return c.bBootloader != 0 && !Projects43To47(c) && c.ProjectNumber != 1013;
     },
     &S::QcFile, &S::QcFileSize, 100 * kMiB, 3, "Error:QC file ", "Error:QC file ",
     "qcsbl file crc error."},
    {3,
     [](const Config& c) {
       return c.bBootloader != 0 && !Projects43To47(c) && c.ProjectNumber != 1013;
     },
     &S::QchdFile, &S::QchdFileSize, 100 * kMiB, 4, "Error:Qchd file ", "Error:Qchd file ",
     "Qchd file crc error."},
    {3,
     [](const Config& c) {
       return c.bBootloader != 0 && !Projects43To47(c) && c.ProjectNumber != 1013;
     },
     &S::OemhdFile, &S::OemhdFileSize, 512, -1, "Error:Oemh file ", "Error:Oemhd file ", ""},
    {3,
     [](const Config& c) {
       return c.bBootloader != 0 && !Projects43To47(c) && c.ProjectNumber != 1013;
     },
     &S::OemFile, &S::OemFileSize, 100 * kMiB, 5, "Error:Oem file ", "Error:Oem ile ",
     "Oem file crc error."},
    {4, IF(bCfgdata), &S::CfgDataFile, &S::CfgDataFileSize, 100 * kMiB, 6,
     "Error:Cofiguration file ", "Error:Configuration file ", "cfgdata file crc error."},
    {5, IF(bAMSSFile), &S::amssFile, &S::amssFileSize, 100 * kMiB, 7, "Error:AMss file ",
     "Error:Amss file ", "Amss file crc error."},
    {5, [](const Config& c) { return c.bAMSSFile != 0 && !Projects43To47(c); }, &S::amsshdFile,
     &S::amsshdFileSize, 512, -1, "Error:Amsshd file ", "Error:Amsshd file ", ""},
    {6, IF(bPhoneImage), &S::PhoneImageFile, &S::PhoneImageFileSize, 100 * kMiB, 8,
     "Error:Phone image file ", "Error:Phone image file ", "Phone image file crc error."},
    {7, IF(bDSP), &S::DSP1File, &S::DSP1FileSize, 100 * kMiB, 9, "Error: File ", "Error: File ",
     "DSP1 image file crc error."},
    {7, IF(bDSP), &S::DSP2File, &S::DSP2FileSize, 100 * kMiB, 10, "Error: File ", "Error: File ",
     "DSP2 image file crc error."},
    {8, IF(bAppsImageAndBootloader), &S::AppsImageHeaderFile, &S::AppsImageHeaderSize, 100 * kMiB,
     -1, "Error: File ", "Error: File ", ""},
    {8, IF(bAppsImageAndBootloader), &S::AppsImageFile, &S::AppsImageSize, 100 * kMiB, 11,
     "Error: File ", "Error: File ", "Apps image file crc error."},
    {8, IF(bAppsImageAndBootloader), &S::AppsBootloaderHeaderFile, &S::AppsBootloaderHeaderSize,
     512, -1, "Error: File ", "Error: File ", ""},
    {8, IF(bAppsImageAndBootloader), &S::AppsBootloaderFile, &S::AppsBootloaderSize, 100 * kMiB, 12,
     "Error: File ", "Error: File ", "appsboot file crc error."},
    {9, IF(bAppsBootloader), &S::AppsBootloaderFile, &S::AppsBootloaderSize, 100 * kMiB, 12,
     "Error: File ", "Error: File ", "appsboot file crc error."},
    {10, IF(bFastbootBootImage), &S::FastbootBootImageFile, &S::FastbootBootImageFileSize,
     100 * kMiB, -1, "Error: File ", "Error: File ", ""},
    {10, IF(bFastbootPrimary_gpt), &S::FastbootPrimary_gptFile, &S::FastbootPrimary_gptFileSize,
     200 * kMiB, -1, "Error:Primary File ", "Error: File ", ""},
    {10, IF(bFastbootSecondary_gpt), &S::FastbootSecondary_gptFile,
     &S::FastbootSecondary_gptFileSize, 200 * kMiB, -1, "Error:Secondary File ", "Error: File ",
     ""},
    {10, IF(bFastbootzImage), &S::FastbootzImageFile, &S::FastbootzImageFileSize, 200 * kMiB, -1,
     "Error:zImage File ", "Error: File ", ""},
    {10, IF(bFastbootRamdisk), &S::FastbootRamdiskFile, &S::FastbootRamdiskFileSize, 200 * kMiB, -1,
     "Error:ramdisk File ", "Error: File ", ""},
    {10, IF(bFastbootSystemImage), &S::FastbootSystemImageFile, &S::FastbootSystemImageFileSize,
     200 * kMiB, -1, "Error:system File ", "Error: File ", ""},
    {10, IF(bFastbootRamdisk_recoveryImage), &S::FastbootRecoveryImageFile,
     &S::FastbootRecoveryImageFileSize, 200 * kMiB, -1, "Error: File ", "Error: File ", ""},
    {10, IF(bFastbootUserdataImage), &S::FastbootUserdataImageFile,
     &S::FastbootUserdataImageFileSize, 200 * kMiB, -1, "Error: File ", "Error: File ", ""},
    {10, IF(bFastbootzImage_recoveryImage), &S::FastbootSplashImageFile,
     &S::FastbootSplashImageFileSize, 200 * kMiB, -1, "Error: File ", "Error: File ", ""},
    {11, IF(bFastbootConfiguration), nullptr, nullptr, 500 * kMiB, -1, "Error: File ",
     "Error: File ", "", true, Kind::FastbootList},
    {12, IF(bRawAppsEFS), &S::RawAppsEfsFile, &S::RawAppsEfsFileSize, 100 * kMiB, 14,
     "Error: File ", "Error: File ", "Nandimage file crc error."},
    {13, [](const Config& c) { return c.bEFS != 0 && c.ProjectNumber == 7; }, &S::CEfsFile,
     &S::CEfsFileSize, 100 * kMiB, 15, "Error: File ", "Error: File ", "EFS file crc error."},
    {13, [](const Config& c) { return c.bEFS != 0 && c.ProjectNumber == 7; }, &S::AppEfsFile,
     &S::AppEfsFileSize, 100 * kMiB, 13, "Error: File ", "Error: File ", "AppEFS file crc error."},
    {13, [](const Config& c) { return c.bEFS != 0 && c.ProjectNumber == 46; }, &S::AppEfsFile,
     &S::AppEfsFileSize, 100 * kMiB, 13, "Error: File ", "Error: File ", "EFS file crc error."},
    {13,
     [](const Config& c) { return c.bEFS != 0 && c.ProjectNumber != 7 && c.ProjectNumber != 46; },
     &S::EFSFile, &S::EFSFileSize, 100 * kMiB, 15, "Error:EFS file ", "Error:EFS file ",
     "EFS file crc error."},
    {14, IF(bPartOfEFS), nullptr, nullptr, 200 * kMiB, -1, "Error: File ", "Error: File ", "", true,
     Kind::PartOfEfs},
    {15, IF(bPCSuite), &S::FTLFile, &S::FTLFileSize, 240 * kMiB, 16, "Error:PCSuit file ",
     "Error:PCSuit file ", "PCSuit file crc error."},
    {16, IF(bRpmBootloader), &S::rpmmbnFile, &S::rpmmbnSize, 100 * kMiB, -1, "Error: File ",
     "Error: File ", ""},
});

#undef IF

// Every size of the set that the total adds up.
constexpr auto kSizes = std::to_array<SizeField>({
    &S::ramFileSize,
    &S::partitionFileSize,
    &S::amssFileSize,
    &S::amsshdFileSize,
    &S::EFSFileSize,
    &S::CEfsFileSize,
    &S::AppEfsFileSize,
    &S::RawAppsEfsFileSize,
    &S::FTLFileSize,
    &S::QchdFileSize,
    &S::QcFileSize,
    &S::OemhdFileSize,
    &S::OemFileSize,
    &S::PhoneImageFileSize,
    &S::CfgDataFileSize,
    &S::FsblFileSize,
    &S::DblFileSize,
    &S::OsblFileSize,
    &S::DSP1FileSize,
    &S::DSP2FileSize,
    &S::AppsImageHeaderSize,
    &S::AppsImageSize,
    &S::AppsBootloaderHeaderSize,
    &S::AppsBootloaderSize,
    &S::sbl1Size,
    &S::sbl2dlSize,
    &S::rpmmbnSize,
    &S::FastbootRecoveryImageFileSize,
    &S::FastbootUserdataImageFileSize,
    &S::FastbootBootImageFileSize,
    &S::FastbootPrimary_gptFileSize,
    &S::FastbootSecondary_gptFileSize,
    &S::FastbootzImageFileSize,
    &S::FastbootRamdiskFileSize,
    &S::FastbootSystemImageFileSize,
    &S::FastbootSplashImageFileSize,
});

// Returns the first remembered backup folder that can serve a restore, in the order Present()
// gives them, or an empty string when there is none.
std::string KeptBackupWithRestoreFiles(platform::SettingsStore& store) {
  for (const auto& [device, folder] : UnrestoredBackups(store).Present()) {
    // Both files are demanded because the BackupFiles check needs both; a folder with only one of
    // them would be chosen here and then refused there.
    if (platform::IsFile(folder + "/at.bak") && platform::IsFile(folder + "/nv.bak")) return folder;
  }
  return {};
}

// Narrows a size by holding it at the 32-bit maximum. For 5 GiB it gives 4294967295, where a bare
// cast would leave 1073741824, a believable but wrong size.
std::uint32_t Stored(std::uint64_t size) {
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(size, UINT32_MAX));
}

// One pass's checks; false after the first failure, whose message has been shown.
class ImageChecker {
 public:
  // Holds references, so sizes and CRCs go straight into the form's own ImageSet and
  // ImageCrcTable. The form has to outlive the checker.
  explicit ImageChecker(TFlashSrcUiForm& form) : form_(form), set_(form.ImageSet) {}

  bool Run() {
    for (const Check& c : kChecks) {
      // A skipped entry never writes its size field, so files that are not chosen add nothing to
      // the total from this pass.
      if (!c.when(form_.Config)) continue;
      if (!RunOne(c)) return false;
    }
    return true;
  }

  // Shows the message and empties the file list, so that no half-accepted selection stays on
  // screen. It returns false in every case, which lets the checks write "return Fail(...)".
  bool Fail(const std::string& text) {
    form_.ShowMessageBox(
        {text + "\n", form_.ApplicationTitle, MessageButtons::Ok, MessageIcon::None});
    form_.lvFileList.Clear();
    return false;
  }

 private:
  // Runs one table entry and returns false once a message has been shown. The list kinds reuse the
  // entry's bound and texts for each of their files.
  bool RunOne(const Check& c) {
    switch (c.kind) {
      case Kind::BackupFiles:
        // Both files are tested before either is listed. Neither has its size read, so an empty
        // backup file passes this check.
        for (const std::string* path : {&set_.atbakFile, &set_.bakFile}) {
          if (!platform::IsFile(*path))
            return Fail(std::string(c.missing) + *path + " does not exist!");
        }
        form_.lvFileList.Add(set_.atbakFile);
        form_.lvFileList.Add(set_.bakFile);
        return true;
      case Kind::FastbootList: {
        // Sizes pair with FastbootFileNameList by index. Zeroing them first matters for "erase"
        // entries, which are skipped below and must count as 0 in the total.
        set_.FastbootFileSizes.fill(0);
        const auto& list = form_.Config.FastbootFileNameList;
        // The size array does not grow with the list, so the second condition keeps the index
        // inside it.
        for (std::size_t i = 0; i < list.size() && i < set_.FastbootFileSizes.size(); ++i) {
          // The word "erase" in place of a file name means that there is no file to look for.
          if (list[i] == "erase") continue;
          if (!Image(c, list[i], set_.FastbootFileSizes[i])) return false;
        }
        return true;
      }
      case Kind::PartOfEfs: {
        // Sized before the loop, because Image writes through a reference to the element of the
        // same index as the name.
        set_.PartOfEFSFileSizes.assign(set_.PartOfEFSFileNameList.size(), 0);
        for (std::size_t i = 0; i < set_.PartOfEFSFileNameList.size(); ++i) {
          if (!Image(c, set_.PartOfEFSFileNameList[i], set_.PartOfEFSFileSizes[i])) return false;
        }
        return true;
      }
      case Kind::Image:
        return Image(c, set_.*c.path, set_.*c.size);
    }
    // Not reached for the four kinds above; it gives the function a result on every path and
    // counts an unknown kind as a failure.
    return false;
  }

  // Checks one file in the order existence, size, CRC, and lists it only after all of them. The
  // size goes to sizeField even when it is then refused, which is harmless to the total because a
  // failed pass never adds it up.
  bool Image(const Check& c, const std::string& path, std::uint32_t& sizeField) {
    // Tested ahead of FileSizeOfPath, which throws for a missing file instead of showing this
    // message. A file that exists but cannot be opened still leaves this function as EFOpenError.
    if (!platform::IsFile(path)) return Fail(std::string(c.missing) + path + " does not exist!");
    const std::uint64_t size = FileSizeOfPath(path);
    sizeField = Stored(size);
    // Compares the full 64-bit size, not the narrowed field. The bound itself is refused: with
    // 512, sizes from 1 to 511 pass. An empty file fails too.
    if (size < 1 || size >= c.bound) return Fail(std::string(c.sizeError) + path + " size error!");
    // The CRC is computed only for a fast download, and last, because it reads the whole file. It
    // is stored, not compared, so a failure means that the file could not be read. FileCrc16 has
    // by then shown its own message, and crcError follows as a second one.
    if (c.slot >= 0 && form_.Config.bFastSpeedDownload != 0 &&
        !form_.FileCrc16(path, form_.ImageCrcTable[static_cast<std::size_t>(c.slot)])) {
      return Fail(std::string(c.crcError));
    }
    if (c.listed) form_.lvFileList.Add(path);
    return true;
  }

  TFlashSrcUiForm& form_;
  tagImageSet& set_;
};

}  // namespace

// Leaves its result in members: ImageSet with paths, sizes and total, ImageCrcTable, lvFileList,
// and bImageCheckFailed as the verdict. It may be called again for another folder, since each pass
// starts from a fresh ImageSet.
void TFlashSrcUiForm::LoadImageFiles(const std::string& folder) {
  lvFileList.Clear();
  // With no folder, only the visible list is emptied; ImageSet and bImageCheckFailed keep the
  // state of the pass before.
  if (folder.empty()) return;
  // Until this pass has passed every check, Start refuses.
  bImageCheckFailed = true;
  // Taken before the scan, so a mode change during the scan does not alter which backup folder
  // this pass uses.
  const int reupdate = bReupdateMode.load();
  // Has to come before anything that fills the set: a size left from an earlier folder would
  // otherwise be added to the new total.
  ImageSet = tagImageSet{};

  ScanImageFolder(folder);

  // A re-update restores from a backup that is remembered as not wholly restored, and from no
  // other: the worker chooses among them by the identity the device reports, or the user does.
  // The dated backup folder itself holds no device's files.
  std::string backupFolder = folder;
  // Outside a re-update, the backup files are expected in the image folder itself. In a re-update
  // without a usable remembered backup, the paths point into BackupDir, and the check of row 1
  // reports them if they are missing.
  if (reupdate != 0) {
    const std::string kept = KeptBackupWithRestoreFiles(Settings());
    backupFolder = kept.empty() ? BackupDir : kept;
  }
  // Set whether or not a restore is chosen; only row 1 looks at whether the files exist.
  ImageSet.bakFile = backupFolder + "/nv.bak";
  ImageSet.atbakFile = backupFolder + "/at.bak";

  if (Config.bPartOfEFS != 0) {
    ImageSet.PartOfEFSFileNameList.clear();
    // Every entry is looked for directly in the image folder under its bare file name. The order
    // is kept, so index i here belongs to AddFilesList[i].
    for (const std::string& entry : Config.AddFilesList) {
      ImageSet.PartOfEFSFileNameList.push_back(folder + "/" +
                                               std::string(FileNameOfDevicePath(entry)));
    }
  }

  ImageChecker checker(*this);
  // The message has been shown and the list emptied by now; bImageCheckFailed stays true.
  if (!checker.Run()) return;

  // Summed in 64 bits so that the limit below can be tested at all. Nine fastboot list files of
  // 499 MiB make 4491 MiB, which a 32-bit sum would wrap to 395 MiB.
  std::uint64_t total = 0;
  for (const SizeField size : kSizes) total += ImageSet.*size;
  if (Config.bFastbootConfiguration != 0) {
    // The same limit as in the FastbootList check, so just the sizes that were checked are added.
    const std::size_t n =
        std::min(Config.FastbootFileNameList.size(), ImageSet.FastbootFileSizes.size());
    for (std::size_t i = 0; i < n; ++i) total += ImageSet.FastbootFileSizes[i];
  }
  if (Config.bPartOfEFS != 0) {
    for (const std::uint32_t size : ImageSet.PartOfEFSFileSizes) total += size;
  }
  // The worker's progress base is 32 bits wide; a set it cannot count is refused here, before
  // Start, rather than sent with a wrapped total.
  if (total >= kTotalLimit) {
    // Called for its message and for emptying the list; its result is not needed, because the
    // return below leaves bImageCheckFailed true.
    checker.Fail("The chosen images hold " + std::to_string(total) +
                 " bytes together, 4 GiB or more: they cannot be written in one run.");
    return;
  }
  // The cast loses nothing, since the total is below 4 GiB here.
  ImageSet.allTotalFileSize = static_cast<std::uint32_t>(total);
  // Stays the last step: each return or exception after the flag was raised leaves it raised.
  bImageCheckFailed = false;
}

}  // namespace corvane
