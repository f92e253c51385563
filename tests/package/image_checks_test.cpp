// The image folder scan and the image checks: names, conversions, bounds, CRC slots, the list and
// the total, and the refusals.
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "config/file_size.h"
#include "core/crc16.h"
#include "tests/package/package_test_support.h"

namespace corvane {
namespace {

using testing::RecordingForm;
using testing::TempDir;
using testing::WriteText;

// Builds folders of images in temporary directories, runs `LoadImageFiles` over them and reads
// back what the form holds: the paths and sizes in `ImageSet`, the rows of `lvFileList`, the
// total, the CRC slots and the recorded boxes. The `Config` flags must be set before the call,
// because they decide which images are looked for and checked. Most images are made by size alone;
// contents matter only for the hex conversion and the CRC. A refusal shows as a box, an emptied
// list and total, and `ImageChecksFailed`, whereas a file that cannot be opened comes out as an
// exception.
void WriteSize(const std::string& path, std::uint64_t size) {
  // Names such as "sub/Amss.MBN" need their folder first; neither the stream nor `resize_file`
  // creates one.
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  // `resize_file` needs an existing file, and truncating first drops any earlier contents, so a
  // rewritten image holds zeros only.
  std::ofstream(path, std::ios::binary | std::ios::trunc).close();
  std::filesystem::resize_file(path, size);
}

// GoogleTest builds a new fixture for each test, so folders, flags and boxes start fresh. The work
// folder is kept apart from the scanned one, so the scan does not meet the conversion library.
class ImageChecksTest : public ::testing::Test {
 protected:
  void SetUp() override {
    form.TempFilesDir = work.Path();
    // Forms that convert a hex file point `TempFilesDir` at this folder, so the library has to be
    // in place before the first scan.
    std::filesystem::copy_file(CORVANE_HEXTOBIN_LIBRARY, work.File("HexToBin.dll"));
    // A number outside 35 and 43 to 47, for which the tests below expect some checks to be
    // skipped.
    form.Config.ProjectNumber = 1013;
    form.Config.BlockSize = 1024;
  }
  std::string Img(const std::string& name) const { return images.File(name); }
  // A folder that passes row 2: the programmer and a partition table.
  void Programmer() {
    // The first record sets the upper address half to 0x0080, which gives load address 0x00800000.
    // The second carries the bytes 01 02 03 04, so the BIN is 4 bytes long, and these count in the
    // totals.
    WriteText(Img("nprg9x15.hex"), ":0200000400807A\r\n:0400000001020304F2\r\n:00000001FF\r\n");
    WriteSize(Img("partition.mbn"), 100);
  }
  // Gives the number of boxes when there is not exactly one, so a failed comparison prints the
  // count instead of indexing an empty vector.
  std::string OnlyBox() const {
    if (form.boxes.size() != 1) return "boxes: " + std::to_string(form.boxes.size());
    return form.boxes[0].text;
  }
  TempDir work;
  TempDir images;
  RecordingForm form;
};

TEST_F(ImageChecksTest, AnEmptyFolderTextOnlyEmptiesTheList) {
  form.lvFileList.Add("/x/a.mbn");
  // The kept path shows that an empty folder text empties the list but does not reset the image
  // set, as a real scan does.
  form.ImageSet.amssFile = "/keep";
  form.LoadImageFiles("");
  EXPECT_EQ(form.lvFileList.Count(), 0u);
  EXPECT_EQ(form.ImageSet.amssFile, "/keep");
  EXPECT_TRUE(form.boxes.empty());
}

TEST_F(ImageChecksTest, NamesMatchInAnyCaseAndPcSuitePatternsFollowTheirItems) {
  WriteSize(Img("BOOT.IMG"), 10);
  WriteSize(Img("sub/Amss.MBN"), 10);
  // This name ends in .iso too, yet the CD-ROM item must not take it; pc/suite.iso is the one
  // expected.
  WriteSize(Img("imageempty.iso"), 10);
  WriteSize(Img("FatEmpty.ima"), 10);
  WriteSize(Img("pc/suite.iso"), 10);
  form.Config.bCDROM = 1;
  form.LoadImageFiles(images.Path());
  EXPECT_EQ(form.ImageSet.FastbootBootImageFile, Img("BOOT.IMG"));
  EXPECT_EQ(form.ImageSet.amssFile, Img("sub/Amss.MBN"));
  EXPECT_EQ(form.ImageSet.FTLFile, Img("pc/suite.iso"));

  // The same folder is scanned again with the item off: the path found before must be gone, not
  // carried over from the previous scan.
  form.Config.bCDROM = 0;
  form.LoadImageFiles(images.Path());
  EXPECT_EQ(form.ImageSet.FTLFile, "");
  form.Config.bDISK = 1;
  form.LoadImageFiles(images.Path());
  EXPECT_EQ(form.ImageSet.FTLFile, "");  // fatempty.ima never counts
}

TEST_F(ImageChecksTest, EveryHexFileIsConvertedBesideItself) {
  // The name only contains ".hex" and does not end in it, but is converted all the same, and
  // everything from ".hex" on gives way to ".BIN". The address record holds 0x00A0, hence
  // 0x00A00000, and the one data byte 0x42 is "B".
  WriteText(Img("a.hex.bak"), ":0200000400A05A\r\n:0100000042BD\r\n:00000001FF\r\n");
  form.LoadImageFiles(images.Path());
  EXPECT_EQ(form.ImageSet.ramFile, Img("a.BIN"));
  EXPECT_EQ(testing::ReadText(Img("a.BIN")), "B");
  EXPECT_EQ(form.ProgrammerLoadAddress, 0x00A00000u);
}

TEST_F(ImageChecksTest, AHexFileThatFailsToConvertLeavesNoProgrammer) {
  WriteText(Img("nprg9x15.hex"), "not a hex file");
  WriteSize(Img("partition.mbn"), 100);
  form.Config.bBackup = 1;
  form.LoadImageFiles(images.Path());
  // One box comes from the conversion and one from the check that follows it, so a failed
  // conversion does not end the scan.
  ASSERT_EQ(form.boxes.size(), 2u);
  EXPECT_EQ(form.boxes[0].text, "switch hex to bin failed!");
  // The two spaces surround an empty path: with no BIN made, `ramFile` has nothing to name.
  EXPECT_EQ(form.boxes[1].text, "Error: BIN file  does not exist!\n");
  EXPECT_TRUE(form.ImageChecksFailed());
}

// A single data byte at address 0, so the converted programmer is 1 byte long.
const std::string kSmallHex = ":0100000042BD\r\n:00000001FF\r\n";
// One byte at 0 and one at 0x9FFFFF: a BIN of exactly 10 MiB.
const std::string kTenMiBHex =
    ":0100000042BD\r\n:02000004009F5B\r\n:01FFFF0042BF\r\n:00000001FF\r\n";

struct BoundCase {
  const char* what;
  // A plain function pointer, so the lambdas in the table may not capture anything.
  void (*set)(tagProjectConfig&);
  const char* file;  // nullptr: the programmer's BIN, sized by `hex`
  std::uint64_t size;
  std::string message;  // empty: passes; "@" stands for the folder
  // Only the last row replaces this. Its final byte lies at 0x9F0000 + 0xFFFF = 0x9FFFFF, so the
  // BIN is 0xA00000 bytes long, 10485760, and is refused.
  std::string hex = kSmallHex;
};

TEST_F(ImageChecksTest, SizeBoundsAndTheProjectsThatSkipAFile) {
  const auto none = [](tagProjectConfig&) {};
  const auto amss = [](tagProjectConfig& c) { c.bAMSSFile = 1; };
  const std::vector<BoundCase> cases = {
      {"partition 1023", none, "partition.mbn", 1023, ""},
      {"partition 1024", none, "partition.mbn", 1024,
       "Error:partition file @partition.mbn size error!\n"},
      {"empty partition", none, "partition.mbn", 0,
       "Error:partition file @partition.mbn size error!\n"},
      {"project 35 checks no partition", [](tagProjectConfig& c) { c.ProjectNumber = 35; },
       "partition.mbn", 5000, ""},
      {"header 511", amss, "amsshd.mbn", 511, ""},
      {"header 512", amss, "amsshd.mbn", 512, "Error:Amsshd file @amsshd.mbn size error!\n"},
      {"projects 43 to 47 check no header",
       [](tagProjectConfig& c) {
         c.bAMSSFile = 1;
         // With this number a header of 4096 bytes passes, although 512 is already refused for
         // project 1013.
         c.ProjectNumber = 44;
       },
       "amsshd.mbn", 4096, ""},
      {"missing amss", amss, "amss.mbn", 0, "Error:AMss file  does not exist!\n"},
      {"BIN of 10 MiB", none, nullptr, 0, "Error:BIN file @nprg9x15.BIN size error!\n", kTenMiBHex},
  };
  // Each row gets its own folder and form, so no box, list entry or total of one row can reach the
  // next. Only the work folder with the library is shared.
  for (const auto& c : cases) {
    TempDir folder;
    RecordingForm f;
    f.TempFilesDir = work.Path();
    f.Config.ProjectNumber = 1013;
    f.Config.bBackup = 1;
    // Runs after the defaults so that a row can override them, as the project 35 row does.
    c.set(f.Config);
    WriteText(folder.File("nprg9x15.hex"), c.hex);
    // All three files start at a size within bounds, so the file a row changes is the only
    // possible cause of a refusal.
    for (const char* name : {"partition.mbn", "amss.mbn", "amsshd.mbn"}) {
      WriteSize(folder.File(name), 100);
    }
    if (c.file != nullptr) {
      // A size of 0 would create an empty file, which is a different case with a different
      // message, so the missing file is told apart by the row's name.
      if (std::string(c.what) == "missing amss") {
        std::filesystem::remove(folder.File(c.file));
      } else {
        WriteSize(folder.File(c.file), c.size);
      }
    }
    f.LoadImageFiles(folder.Path());
    std::string expected = c.message;
    // "@partition.mbn" becomes the folder, a slash and "partition.mbn". The message for a missing
    // file has no "@", since its path is empty.
    if (const auto at = expected.find('@'); at != std::string::npos) {
      expected.replace(at, 1, folder.Path() + "/");
    }
    if (expected.empty()) {
      // The streamed text is evaluated only when the expectation fails, that is when there is a
      // box, so `boxes[0]` is not read from an empty vector.
      EXPECT_TRUE(f.boxes.empty()) << c.what << ": " << f.boxes[0].text;
      EXPECT_FALSE(f.ImageChecksFailed()) << c.what;
      EXPECT_GT(f.ImageSet.allTotalFileSize, 0u) << c.what;
    } else {
      ASSERT_EQ(f.boxes.size(), 1u) << c.what;
      EXPECT_EQ(f.boxes[0].text, expected) << c.what;
      EXPECT_EQ(f.boxes[0].caption, f.ApplicationTitle);
      // Files that passed before the refused one must not stay listed or counted.
      EXPECT_EQ(f.lvFileList.Count(), 0u) << c.what;
      EXPECT_EQ(f.ImageSet.allTotalFileSize, 0u) << c.what;
      EXPECT_TRUE(f.ImageChecksFailed()) << c.what;
    }
  }
}

// The check table's own prefixes, misspellings included, for an image that is missing (its path
// is then empty) and for one of 0 bytes: a change in any of them is a change of the system's text.
struct PrefixCase {
  const char* what;
  void (*set)(tagProjectConfig&);
  std::vector<const char*> family;  // files the checks before the one tested need
  const char* file;
  // Followed directly by " does not exist!", while the prefix below is followed by the file's path
  // and " size error!".
  const char* missing;
  const char* sizeError;
};

TEST_F(ImageChecksTest, MessagePrefixesOfTheCheckTable) {
  const auto classic = [](tagProjectConfig& c) {
    c.bBootloader = 1;
    c.ProjectNumber = 12;
  };
  // All four are created for both rows that use this list, because a gap in an earlier file would
  // be reported in place of the one under test.
  const std::vector<const char*> classicFiles = {"qcsbl.mbn", "qcsblhd_cfgdata.mbn", "oemsblhd.mbn",
                                                 "oemsbl.mbn"};
  const std::vector<PrefixCase> cases = {
      {"fsbl",
       [](tagProjectConfig& c) {
         c.bBootloader = 1;
         c.ProjectNumber = 44;
       },
       {"fsbl.mbn", "dbl.mbn", "osbl.mbn"},
       "fsbl.mbn",
       "Error:Fsbl file ",
       "Error:Fsbl ile "},
      {"oem header", classic, classicFiles, "oemsblhd.mbn", "Error:Oemh file ",
       "Error:Oemhd file "},
      {"oem", classic, classicFiles, "oemsbl.mbn", "Error:Oem file ", "Error:Oem ile "},
      {"configuration data",
       [](tagProjectConfig& c) { c.bCfgdata = 1; },
       {"cfgdata.mbn"},
       "cfgdata.mbn",
       "Error:Cofiguration file ",
       "Error:Configuration file "},
      {"amss",
       [](tagProjectConfig& c) {
         c.bAMSSFile = 1;
         // Project 45 has no header check, so amss.mbn alone is enough to reach the row tested.
         c.ProjectNumber = 45;
       },
       {"amss.mbn"},
       "amss.mbn",
       "Error:AMss file ",
       "Error:Amss file "},
      {"pc suite",
       [](tagProjectConfig& c) {
         c.bPCSuite = 1;
         c.bCDROM = 1;
       },
       {"cdrom.iso"},
       "cdrom.iso",
       "Error:PCSuit file ",
       "Error:PCSuit file "},
  };
  for (const auto& c : cases) {
    for (const bool missing : {true, false}) {
      // The expectations below do not name the row, so the trace is what tells which of the twelve
      // runs failed.
      SCOPED_TRACE(std::string(c.what) + (missing ? ", missing" : ", empty"));
      TempDir folder;
      RecordingForm f;
      f.TempFilesDir = work.Path();
      f.Config.ProjectNumber = 1013;
      c.set(f.Config);
      WriteText(folder.File("nprg9x15.hex"), kSmallHex);
      WriteSize(folder.File("partition.mbn"), 100);
      // The whole family is made valid first, then exactly one file is removed or emptied.
      for (const char* name : c.family) WriteSize(folder.File(name), 100);
      if (missing) {
        std::filesystem::remove(folder.File(c.file));
      } else {
        WriteSize(folder.File(c.file), 0);
      }
      f.LoadImageFiles(folder.Path());
      ASSERT_EQ(f.boxes.size(), 1u);
      // For "fsbl" this gives "Error:Fsbl file  does not exist!" with two spaces, or "Error:Fsbl
      // ile ", the path and " size error!".
      EXPECT_EQ(f.boxes[0].text, missing ? std::string(c.missing) + " does not exist!\n"
                                         : c.sizeError + folder.File(c.file) + " size error!\n");
    }
  }
}

TEST_F(ImageChecksTest, ReupdateLooksForTheBackupInTheBackupFolder) {
  TempDir backup;
  form.BackupDir = backup.Path();
  form.Config.bRestore = 1;
  form.bReupdateMode = 1;
  WriteSize(backup.File("nv.bak"), 130);
  WriteSize(Img("at.bak"), 10);  // the image folder's copy is not the one
  form.LoadImageFiles(images.Path());
  EXPECT_EQ(form.ImageSet.bakFile, backup.File("nv.bak"));
  EXPECT_EQ(OnlyBox(), "Error: File " + backup.File("at.bak") + " does not exist!\n");

  // The form keeps collecting boxes from scan to scan, so they are cleared before the next count.
  form.boxes.clear();
  WriteSize(backup.File("at.bak"), 10);
  form.LoadImageFiles(images.Path());
  EXPECT_TRUE(form.boxes.empty());
  ASSERT_EQ(form.lvFileList.Count(), 2u);
  EXPECT_EQ(form.lvFileList.Items()[0].Caption, "at.bak");
  EXPECT_EQ(form.lvFileList.Items()[1].Caption, "nv.bak");

  // The files stay where they are and only the mode changes: the image folder's at.bak is now
  // taken, and nv.bak, which exists only in the backup folder, is missing.
  form.bReupdateMode = 0;
  form.LoadImageFiles(images.Path());
  EXPECT_EQ(form.ImageSet.atbakFile, Img("at.bak"));
  EXPECT_EQ(OnlyBox(), "Error: File " + Img("nv.bak") + " does not exist!\n");
}

TEST_F(ImageChecksTest, FastbootListSizesAndEraseEntries) {
  form.Config.bFastbootConfiguration = 1;
  // "erase" is an entry without a file, so it is neither checked, listed nor counted.
  form.Config.FastbootFileNameList = {"erase", "erase"};
  form.LoadImageFiles(images.Path());
  EXPECT_TRUE(form.boxes.empty());
  EXPECT_EQ(form.lvFileList.Count(), 0u);
  EXPECT_EQ(form.ImageSet.allTotalFileSize, 0u);
  EXPECT_FALSE(form.ImageChecksFailed());

  WriteSize(Img("a.img"), 300);
  // 524288000 bytes is the first size refused; one byte less passes further down.
  WriteSize(Img("b.img"), 500ull * 1048576);
  form.Config.FastbootFileNameList = {Img("a.img"), "erase", Img("b.img")};
  form.LoadImageFiles(images.Path());
  EXPECT_EQ(OnlyBox(), "Error: File " + Img("b.img") + " size error!\n");
  // Sizes keep the position of their list entry. The "erase" at index 1 still takes a slot, so
  // b.img is at index 2, and the sizes remain readable after the refusal.
  EXPECT_EQ(form.ImageSet.FastbootFileSizes[0], 300u);
  EXPECT_EQ(form.ImageSet.FastbootFileSizes[2], 500u * 1048576);

  form.boxes.clear();
  std::filesystem::resize_file(Img("b.img"), 500ull * 1048576 - 1);
  form.LoadImageFiles(images.Path());
  EXPECT_TRUE(form.boxes.empty());
  EXPECT_EQ(form.ImageSet.allTotalFileSize, 300u + 500u * 1048576 - 1);
  EXPECT_EQ(form.lvFileList.Count(), 2u);
}

TEST_F(ImageChecksTest, ASetOf4GiBOrMoreIsRefusedBeforeStart) {
  form.Config.bFastbootConfiguration = 1;
  // Each file passes its own bound; only the sum is too large. Eight would give 4194303992 bytes,
  // below 4294967296, but nine give 4718591991, which a 32-bit sum would wrap to 423624695.
  for (int i = 0; i < 9; ++i) {
    const std::string path = Img("part" + std::to_string(i) + ".img");
    WriteSize(path, 500ull * 1048576 - 1);  // sparse: nothing is read without the CRC
    form.Config.FastbootFileNameList.push_back(path);
  }
  form.LoadImageFiles(images.Path());
  ASSERT_EQ(form.boxes.size(), 1u);
  EXPECT_NE(form.boxes[0].text.find("4 GiB or more"), std::string::npos) << form.boxes[0].text;
  EXPECT_EQ(form.lvFileList.Count(), 0u);
  EXPECT_EQ(form.ImageSet.allTotalFileSize, 0u);
  EXPECT_TRUE(form.ImageChecksFailed());
}

// Directory order is unspecified, so either dsp1.mbn may win. What counts is that path, size and
// listed location all belong to the same file.
TEST_F(ImageChecksTest, TheImageTheScanMeetsLastIsTheOneTested) {
  WriteSize(Img("one/dsp1.mbn"), 11);
  WriteSize(Img("two/dsp1.mbn"), 22);
  WriteSize(Img("dsp2.mbn"), 5);
  form.Config.bDSP = 1;
  form.LoadImageFiles(images.Path());
  ASSERT_TRUE(form.boxes.empty());
  const std::string chosen = form.ImageSet.DSP1File;
  ASSERT_TRUE(chosen == Img("one/dsp1.mbn") || chosen == Img("two/dsp1.mbn")) << chosen;
  EXPECT_EQ(form.ImageSet.DSP1FileSize, std::filesystem::file_size(chosen));
  EXPECT_EQ(form.lvFileList.Items()[0].Location, chosen.substr(0, chosen.rfind('/') + 1));
}

TEST_F(ImageChecksTest, BothAppsItemsListAppsbootTwiceAndCountItOnce) {
  Programmer();
  form.Config.bAppsBootloader = 1;
  form.Config.bAppsImageAndBootloader = 1;
  WriteSize(Img("appshd.mbn"), 40);
  WriteSize(Img("apps.mbn"), 1000);
  WriteSize(Img("appsboothd.mbn"), 40);
  WriteSize(Img("appsboot.mbn"), 2000);
  form.LoadImageFiles(images.Path());
  ASSERT_TRUE(form.boxes.empty()) << form.boxes[0].text;
  std::vector<std::string> captions;
  for (const auto& item : form.lvFileList.Items()) captions.push_back(item.Caption);
  EXPECT_EQ(captions, (std::vector<std::string>{"partition.mbn", "appshd.mbn", "apps.mbn",
                                                "appsboothd.mbn", "appsboot.mbn", "appsboot.mbn"}));
  // The 4 is the converted BIN, which counts without being listed. The sum is 3184; counting
  // appsboot.mbn for both of its rows would give 5184.
  EXPECT_EQ(form.ImageSet.allTotalFileSize, 4u + 100 + 40 + 1000 + 40 + 2000);
}

TEST_F(ImageChecksTest, CrcSlotsAreWrittenOnlyWithFastSpeedDownload) {
  Programmer();
  form.Config.bAMSSFile = 1;
  form.Config.ProjectNumber = 45;  // no header
  WriteText(Img("amss.mbn"), "123456789");
  // A marker value: the first scan must leave the slot untouched, which a slot starting at zero
  // would not show as clearly.
  form.ImageCrcTable[7] = 0x1111;
  form.LoadImageFiles(images.Path());
  EXPECT_EQ(form.ImageCrcTable[7], 0x1111);

  form.Config.bFastSpeedDownload = 1;
  form.LoadImageFiles(images.Path());
  EXPECT_TRUE(form.boxes.empty());
  EXPECT_EQ(form.ImageCrcTable[7], 0x906E);  // CRC-16/X.25 check value
}

TEST_F(ImageChecksTest, PartOfEfsFilesAreSizedToTheirList) {
  Programmer();
  form.Config.bPartOfEFS = 1;
  std::vector<std::uint64_t> sizes;
  for (int i = 0; i < 60; ++i) {
    const std::string name = "f" + std::to_string(i) + ".bin";
    // Only the last part of the entry is looked up in the image folder: "/efs/dir/f59.bin" is
    // found as f59.bin.
    form.Config.AddFilesList.push_back("/efs/dir/" + name);
    // Every size differs, so a size stored under the wrong index shows: entry 59 must be 10 + 59 =
    // 69.
    WriteSize(Img(name), 10 + static_cast<std::uint64_t>(i));
  }
  form.LoadImageFiles(images.Path());
  ASSERT_TRUE(form.boxes.empty()) << form.boxes[0].text;
  ASSERT_EQ(form.ImageSet.PartOfEFSFileNameList.size(), 60u);
  ASSERT_EQ(form.ImageSet.PartOfEFSFileSizes.size(), 60u);
  EXPECT_EQ(form.ImageSet.PartOfEFSFileNameList[59], Img("f59.bin"));
  EXPECT_EQ(form.ImageSet.PartOfEFSFileSizes[59], 69u);
}

TEST_F(ImageChecksTest, AFileThatCannotBeReadRaisesToTheCaller) {
  Programmer();
  form.Config.bAMSSFile = 1;
  form.Config.ProjectNumber = 45;
  WriteSize(Img("amss.mbn"), 10);
  // The file can still be found and its size read, since that depends on the folder's permissions;
  // only opening it fails.
  std::filesystem::permissions(Img("amss.mbn"), std::filesystem::perms::none);
  // Root reads any file; the pass then runs as another user, in a child.
  const bool root = ::geteuid() == 0;
  // Without root no process is forked: `child` is 0 and the test process runs the block itself. As
  // root the forked child runs it and leaves through `_exit`, so the fixture's destructors run
  // only in the parent.
  const pid_t child = root ? ::fork() : 0;
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (root) {
      // These were made by root, and a temporary folder is closed to other users, so they are
      // opened up while still root. Only amss.mbn stays closed.
      std::filesystem::permissions(images.Path(), std::filesystem::perms::all);
      std::filesystem::permissions(work.Path(), std::filesystem::perms::all);
      std::filesystem::permissions(work.File("HexToBin.dll"), std::filesystem::perms::all);
      std::filesystem::permissions(Img("nprg9x15.hex"), std::filesystem::perms::all);
      std::filesystem::permissions(Img("partition.mbn"), std::filesystem::perms::all);
      // The group goes first, because after giving up root the process may no longer change it.
      if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(10);
    }
    // The exit code tells the outcomes apart: 0 as expected, 1 no exception, 2 wrong message or
    // state, 10 the change of user failed.
    int code = 1;
    try {
      form.LoadImageFiles(images.Path());
    } catch (const EFOpenError& e) {
      // One listed file is partition.mbn, passed before amss.mbn. Unlike a refusal, the exception
      // leaves the list as it was, but the checks still count as failed.
      code = std::string(e.what()) == "Cannot open file " + Img("amss.mbn") &&
                     form.lvFileList.Count() == 1 && form.ImageChecksFailed()
                 ? 0
                 : 2;
    }
    if (!root) {
      EXPECT_EQ(code, 0);
      return;
    }
    ::_exit(code);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace corvane
