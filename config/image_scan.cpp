// TFlashSrcUiForm::ScanImageFolder and ScanImageDir: the image folder and its subfolders searched
// for the known image file names.
#include <dirent.h>
#include <sys/stat.h>

#include <array>
#include <memory>
#include <string_view>

#include "config/package_names.h"
#include "core/flash_src_ui_form.h"

namespace corvane {

namespace {

// Ties a file name to the tagImageSet member that receives its path, so a new image needs one
// table row and no new branch.
struct ImageName {
  std::string_view name;  // lower case
  std::string tagImageSet::*path;
};

// Compared before the PC Suite patterns.
constexpr auto kFirstNames = std::to_array<ImageName>({
    {"partition.mbn", &tagImageSet::partitionFile},
    {"amss.mbn", &tagImageSet::amssFile},
    {"efs.mbn", &tagImageSet::EFSFile},
    {"cefs.mbn", &tagImageSet::CEfsFile},
    {"cefs_apps.mbn", &tagImageSet::AppEfsFile},
    {"nandimage", &tagImageSet::RawAppsEfsFile},
    {"amsshd.mbn", &tagImageSet::amsshdFile},
    {"dsp1.mbn", &tagImageSet::DSP1File},
    {"dsp2.mbn", &tagImageSet::DSP2File},
});

// Compared after the PC Suite patterns.
constexpr auto kLaterNames = std::to_array<ImageName>({
    {"qcsbl.mbn", &tagImageSet::QcFile},
    {"qcsblhd_cfgdata.mbn", &tagImageSet::QchdFile},
    {"oemsbl.mbn", &tagImageSet::OemFile},
    {"oemsblhd.mbn", &tagImageSet::OemhdFile},
    {"fsbl.mbn", &tagImageSet::FsblFile},
    {"dbl.mbn", &tagImageSet::DblFile},
    {"osbl.mbn", &tagImageSet::OsblFile},
    {"appshd.mbn", &tagImageSet::AppsImageHeaderFile},
    {"apps.mbn", &tagImageSet::AppsImageFile},
    {"appsboothd.mbn", &tagImageSet::AppsBootloaderHeaderFile},
    {"appsboot.mbn", &tagImageSet::AppsBootloaderFile},
    {"boot.img", &tagImageSet::FastbootBootImageFile},
    {"primary_gpt", &tagImageSet::FastbootPrimary_gptFile},
    {"secondary_gpt", &tagImageSet::FastbootSecondary_gptFile},
    {"zimage", &tagImageSet::FastbootzImageFile},
    {"ramdisk.img", &tagImageSet::FastbootRamdiskFile},
    {"system.img", &tagImageSet::FastbootSystemImageFile},
    {"ramdisk_recovery.img", &tagImageSet::FastbootRecoveryImageFile},
    {"userdata.img", &tagImageSet::FastbootUserdataImageFile},
    {"zimage_recovery", &tagImageSet::FastbootSplashImageFile},
    {"cfgdata.mbn", &tagImageSet::CfgDataFile},
    {"all.mbn", &tagImageSet::PhoneImageFile},
    {"rpm.mbn", &tagImageSet::rpmmbnFile},
    {"sbl1.mbn", &tagImageSet::sbl1File},
    {"sbl2_dl.mbn", &tagImageSet::sbl2dlFile},
});

// Compares the whole name, so "my_amss.mbn" does not match "amss.mbn". True tells the caller that
// the entry is used up; a second file of the same name overwrites the stored path.
template <std::size_t N>
bool TakeByName(const std::array<ImageName, N>& names, std::string_view lower,
                const std::string& path, tagImageSet& set) {
  for (const ImageName& n : names) {
    if (n.name == lower) {
      set.*n.path = path;
      return true;
    }
  }
  return false;
}

// Closes the folder on every way out of ScanImageDir. unique_ptr does not call its deleter for a
// null pointer, so a failed opendir never reaches closedir.
struct DirCloser {
  void operator()(DIR* d) const { ::closedir(d); }
};

// Only a plain folder is entered; a link to a folder is an entry like any file, so the scan
// cannot loop.
bool IsFolder(const std::string& path, const dirent& e) {
  // Some file systems report no entry type; only then is lstat asked, which looks at a link itself
  // and not at its target. If lstat fails, the entry counts as a file.
  if (e.d_type != DT_UNKNOWN) return e.d_type == DT_DIR;
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

// Adds the "/" that ScanImageDir relies on, since that method joins folder and name by plain
// concatenation. ImageSet is not cleared here, so a slot without a matching file keeps its old
// path.
void TFlashSrcUiForm::ScanImageFolder(const std::string& folder) {
  ScanImageDir(folder + "/");
}

// Walks depth first, with one folder handle open per level. The readdir order is unspecified, so
// among equal names in different folders the last one visited wins.
void TFlashSrcUiForm::ScanImageDir(const std::string& dir) {
  const std::unique_ptr<DIR, DirCloser> search(::opendir(dir.c_str()));
  // A folder that cannot be opened is skipped without a message, and the scan of its siblings goes
  // on.
  if (!search) return;
  tagImageSet& set = ImageSet;
  while (const dirent* e = ::readdir(search.get())) {
    const std::string_view name = e->d_name;
    // Both entries are folders, so entering them would recurse into the same tree again and again.
    if (name == "." || name == "..") continue;
    const std::string path = dir + e->d_name;
    if (IsFolder(path, *e)) {
      ScanImageDir(path + "/");
      continue;
    }
    const std::string lower = LowerAscii(name);
    if (lower.find(".hex") != std::string::npos) {
      // Cuts at the first dot and keeps the original case: "Ram.v2.hex" gives "Ram.BIN" in the
      // same folder.
      const std::string binPath = dir + std::string(name.substr(0, name.find('.') + 1)) + "BIN";
      // A nonzero result counts as success here; on 0 ramFile keeps its earlier value.
      if (ConvertHexToBin(path, binPath) != 0) set.ramFile = binPath;
      continue;
    }
    if (TakeByName(kFirstNames, lower, path, set)) continue;
    // The text may stand anywhere in the name. A match ends the tests for this file even when
    // bCDROM is off, so it never reaches kLaterNames.
    if (lower.find("iso") != std::string::npos && lower != "imageempty.iso") {
      if (Config.bCDROM != 0) set.FTLFile = path;
      continue;
    }
    if (lower.find(".ima") != std::string::npos && lower != "fatempty.ima") {
      if (Config.bDISK != 0) set.FTLFile = path;
      continue;
    }
    if (lower == "resimage") {
      if (Config.bResImage != 0) set.FTLFile = path;
      continue;
    }
    TakeByName(kLaterNames, lower, path, set);
  }
}

}  // namespace corvane
