// The chosen image files of a run: paths and 32-bit sizes under the worker's names, the backup file
// paths and the total the progress gauge is based on. The image scan fills the window's set; the
// worker holds the same set (it derives from it) and the job hand-over copies it whole.
//
// Sizes are taken as 64-bit values by the checks; each stored size lies below its check's bound
// (500 MiB at most) and a set of 4 GiB or more together is refused, so no 32-bit value here wraps.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace corvane {

struct tagImageSet {
  std::string ramFile, partitionFile, amssFile, amsshdFile, EFSFile, CEfsFile, AppEfsFile,
      RawAppsEfsFile, FTLFile, QchdFile, QcFile, OemhdFile, OemFile, PhoneImageFile, CfgDataFile,
      FsblFile, DblFile, OsblFile, DSP1File, DSP2File, AppsImageHeaderFile, AppsImageFile,
      AppsBootloaderHeaderFile, AppsBootloaderFile, sbl1File, sbl2dlFile, rpmmbnFile;
  std::string FastbootRecoveryImageFile, FastbootUserdataImageFile, FastbootBootImageFile,
      FastbootPrimary_gptFile, FastbootSecondary_gptFile, FastbootzImageFile, FastbootRamdiskFile,
      FastbootSystemImageFile, FastbootSplashImageFile;

  std::uint32_t ramFileSize = 0, partitionFileSize = 0, amssFileSize = 0, amsshdFileSize = 0,
                EFSFileSize = 0, CEfsFileSize = 0, AppEfsFileSize = 0, RawAppsEfsFileSize = 0,
                FTLFileSize = 0, QchdFileSize = 0, QcFileSize = 0, OemhdFileSize = 0,
                OemFileSize = 0, PhoneImageFileSize = 0, CfgDataFileSize = 0, FsblFileSize = 0,
                DblFileSize = 0, OsblFileSize = 0, DSP1FileSize = 0, DSP2FileSize = 0,
                AppsImageHeaderSize = 0, AppsImageSize = 0, AppsBootloaderHeaderSize = 0,
                AppsBootloaderSize = 0, sbl1Size = 0, sbl2dlSize = 0, rpmmbnSize = 0;
  std::uint32_t FastbootRecoveryImageFileSize = 0, FastbootUserdataImageFileSize = 0,
                FastbootBootImageFileSize = 0, FastbootPrimary_gptFileSize = 0,
                FastbootSecondary_gptFileSize = 0, FastbootzImageFileSize = 0,
                FastbootRamdiskFileSize = 0, FastbootSystemImageFileSize = 0,
                FastbootSplashImageFileSize = 0;
  std::uint32_t allTotalFileSize = 0;

  // Entry i belongs to fastboot list entry i.
  std::array<std::uint32_t, 15> FastbootFileSizes{};
  // The part-of-EFS files, one local path per AddFilesList entry, with one size each (as many
  // sizes as paths).
  std::vector<std::string> PartOfEFSFileNameList;
  std::vector<std::uint32_t> PartOfEFSFileSizes;

  std::string bakFile;
  std::string atbakFile;
};

}  // namespace corvane
