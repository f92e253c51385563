// The package unpacking: the embedded package into a private work folder, the rows of both
// packages in order, and the refusals of names and folders that would write elsewhere.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "config/package_plan.h"
#include "platform/file_write.h"
#include "tests/package/package_test_support.h"

namespace corvane {
namespace {

using testing::EmbeddedPackageForm;
using testing::FilesIn;
using testing::ReadBytes;
using testing::RecordingForm;
using testing::TempDir;
using testing::WriteText;

// Checks the unpacking at two levels. `PlanPackage` and `PlanSecondPackage` turn a configuration
// into ordered steps, which are compared as sequences without touching the disk; `ExtractPackage`
// and `ExtractSecondPackage` then carry such steps out in temporary folders, where files, modes,
// boxes and exceptions are examined. The embedded tests take their configuration from the
// program's own Config.ini, while the later ones fill in a bare form, mostly with bad names or
// folders. This list is the fastboot list of the embedded configuration, and its order is the
// order expected in the plan, in the rewritten configuration and in the file list.
const std::vector<std::string> kListFiles = {"sbl1.mbn",
                                             "sdi.mbn",
                                             "tz.mbn",
                                             "rpm.mbn",
                                             "mba.mbn",
                                             "efs.mbn",
                                             "qdsp6sw.mbn",
                                             "appsboot.mbn",
                                             "dsp2.mbn",
                                             "msmcdprootfs.yaffs2",
                                             "9625imageusrfs.yaffs2",
                                             "boot9625.img",
                                             "cdrom.img"};

// Keeps the file names of the two kinds of step that write a file, in plan order and with repeats;
// steps that end adb, wait or are skipped on Linux fall away.
std::vector<std::string> WrittenFiles(const std::vector<PackageStep>& plan) {
  std::vector<std::string> files;
  for (const auto& s : plan) {
    if (s.action == PackageAction::Resource || s.action == PackageAction::CopyFromPc) {
      files.push_back(s.file);
    }
  }
  return files;
}

TEST(EmbeddedPackageTest, UnpacksInOrderIntoThePrivateWorkFolder) {
  TempDir work;
  struct stat st {};
  ASSERT_EQ(::stat(work.Path().c_str(), &st), 0);
  ASSERT_EQ(st.st_mode & 0777, 0700u);
  // The constructor already writes Config.ini into the work folder and reads it, so the
  // configuration is complete before anything is planned.
  EmbeddedPackageForm form(work);
  ASSERT_FALSE(form.ConfigurationFailed());
  ASSERT_EQ(form.ProjectNumber, 1013);

  // The list files come first, followed by the programmer, the partition table and the helpers;
  // the comparison is of order as well as content.
  std::vector<std::string> expected = kListFiles;
  for (const char* f : {"nprg9x15.hex", "partition.mbn", "DoShiftDevice.exe", "DoShiftNetFile.exe",
                        "HexToBin.dll", "adbdev.bat"}) {
    expected.push_back(f);
  }
  // Planned before the extraction, which replaces the names in `FastbootFileNameList` with paths
  // in the work folder; a plan made afterwards would start from those paths.
  const auto plan = PlanPackage(form.Config);
  EXPECT_EQ(WrittenFiles(plan), expected);
  EXPECT_EQ(plan.front().action, PackageAction::EndAdb);
  EXPECT_EQ(plan.back().action, PackageAction::Wait);

  form.ExtractPackage();
  EXPECT_TRUE(form.boxes.empty());
  EXPECT_FALSE(form.bTerminateRequested);

  std::set<std::string> present(expected.begin(), expected.end());
  // Written by the form's constructor, not by a step of the plan, so it is added by hand.
  present.insert("Config.ini");
  EXPECT_EQ(FilesIn(work.Path()), present);  // no Windows parts, no temporary files
  for (const auto& step : plan) {
    if (step.action != PackageAction::Resource) continue;
    EXPECT_EQ(ReadBytes(work.File(step.file)),
              testing::Resource(step.resource.c_str(), step.type.c_str()))
        << step.file;
  }
  ASSERT_EQ(form.Config.FastbootFileNameList.size(), kListFiles.size());
  // The entries now name the unpacked copies, at the same index as before, so anything paired with
  // them by index still fits.
  for (std::size_t i = 0; i < kListFiles.size(); ++i) {
    EXPECT_EQ(form.Config.FastbootFileNameList[i], work.File(kListFiles[i]));
  }
  EXPECT_EQ(::stat(work.File("DoShiftDevice.exe").c_str(), &st), 0);
  // Helpers get the execute bit and images do not, and neither is open to group or others.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(::stat(work.File("sbl1.mbn").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(EmbeddedPackageTest, TheUnpackedFolderPassesTheImageChecks) {
  TempDir work;
  EmbeddedPackageForm form(work);
  form.ExtractPackage();
  // The work folder doubles as the image folder here: the conversion library the scan needs was
  // unpacked into it one call earlier.
  form.LoadImageFiles(work.Path());
  ASSERT_TRUE(form.boxes.empty()) << form.boxes[0].text;
  EXPECT_FALSE(form.ImageChecksFailed());
  EXPECT_EQ(form.ProgrammerLoadAddress, 0x00800000u);
  EXPECT_EQ(form.ImageSet.ramFile, work.File("nprg9x15.BIN"));

  // The BIN made from the hex file counts in the total although it has no row in the list.
  std::uint64_t total = std::filesystem::file_size(work.File("nprg9x15.BIN")) +
                        std::filesystem::file_size(work.File("partition.mbn"));
  for (const auto& f : kListFiles) total += std::filesystem::file_size(work.File(f));
  EXPECT_EQ(form.ImageSet.allTotalFileSize, total);
  // partition.mbn and the 13 list files; the BIN file is not listed.
  ASSERT_EQ(form.lvFileList.Count(), 14u);
  EXPECT_EQ(form.lvFileList.Items()[0], (FileListItem{"partition.mbn", work.Path() + "/", true}));
  EXPECT_EQ(form.lvFileList.Items()[13].Caption, "cdrom.img");
}

// ---- Rows and names -------------------------------------------------------------------------

struct PlanCase {
  const char* what;
  void (*set)(tagProjectConfig&);
  std::vector<std::string> resources;  // "name:type" of the resource rows, in order
};

// Reduces a plan to comparable text. Rows with another action are left out, so these tests say
// nothing about where such rows stand.
std::vector<std::string> ResourceRows(const std::vector<PackageStep>& plan) {
  std::vector<std::string> out;
  for (const auto& s : plan) {
    if (s.action == PackageAction::Resource) out.push_back(s.resource + ":" + s.type);
  }
  return out;
}

// Appends the rows shared by most cases to the given head. With the programmer alone as head, the
// partition file lands at index 1, which is why the cases insert their own rows at `begin() + 2`.
std::vector<std::string> Always(std::vector<std::string> head) {
  for (const char* r : {"PartitionFile:MBN", "DoShiftDeviceFile:EXE", "DoShiftNetFile:EXE",
                        "HexToBinFile:DLL", "BATFiles:BAT"}) {
    head.push_back(r);
  }
  return head;
}

TEST(PackagePlanTest, ResourceNamesOfTheRows) {
  const std::vector<PlanCase> cases = {
      {"erase stays, Erase is a resource",
       [](tagProjectConfig& c) {
         c.bFastbootConfiguration = 1;
         // Only the exact lower-case "erase" is no file. The name is cut at its first dot, so
         // "a.b.mbn" asks for "aFile" of type "B.MBN"; a name without a dot gets type BIN.
         c.FastbootFileNameList = {"erase", "Erase", "a.b.mbn", "zimage"};
       },
       Always({"EraseFile:BIN", "aFile:B.MBN", "zimageFile:BIN", "NPRG6260File:HEX"})},
      {"add files with and without a dot",
       [](tagProjectConfig& c) {
         c.bPartOfEFS = 1;
         // Only the part after the last slash is used. Without a dot the whole of it becomes the
         // type: "data/plain" asks for "File" of type "PLAIN", unlike the fastboot list, where it
         // would be the name.
         c.AddFilesList = {"/efs/x.bin", "data/plain", "top.cfg"};
       },
       [] {
         auto r = Always({"NPRG6260File:HEX"});
         r.insert(r.begin() + 2, {"xFile:BIN", "File:PLAIN", "topFile:CFG"});
         return r;
       }()},
      {"project 35 has no partition file",
       [](tagProjectConfig& c) { c.ProjectNumber = 35; },
       {"NPRG6260File:HEX", "DoShiftDeviceFile:EXE", "DoShiftNetFile:EXE", "HexToBinFile:DLL",
        "BATFiles:BAT"}},
      {"projects 43 to 47: no amss header, their own boot loaders",
       [](tagProjectConfig& c) {
         c.ProjectNumber = 45;
         c.bAMSSFile = 1;
         c.bBootloader = 1;
       },
       [] {
         auto r = Always({"NPRG6260File:HEX"});
         r.insert(r.begin() + 2, {"AmssFile:MBN", "DblFile:MBN", "FsblFile:MBN", "OsblFile:MBN"});
         return r;
       }()},
      {"other boot loaders and the EFS images of project 7",
       [](tagProjectConfig& c) {
         c.ProjectNumber = 7;
         c.bBootloader = 1;
         // The EFS rows come before the boot loader rows in the plan, whatever the order in which
         // the flags are set.
         c.bEFS = 1;
       },
       [] {
         auto r = Always({"NPRG6260File:HEX"});
         r.insert(r.begin() + 2,
                  {"CEfsFile:MBN", "AppEfsFile:MBN", "Oemsbl1File:MBN", "Oemsbl2dlFile:MBN"});
         return r;
       }()},
      {"both apps items write appsboot twice",
       [](tagProjectConfig& c) {
         c.bAppsBootloader = 1;
         c.bAppsImageAndBootloader = 1;
       },
       [] {
         auto r = Always({"NPRG6260File:HEX"});
         // AppsBootloaderFile appears once for each item, so the second row writes the same file
         // again.
         r.insert(r.begin() + 2,
                  {"AppsBootloaderFile:MBN", "AppsImageHeaderFile:MBN", "AppsImageFile:MBN",
                   "AppsBootloaderHeaderFile:MBN", "AppsBootloaderFile:MBN"});
         return r;
       }()},
  };
  for (const auto& c : cases) {
    tagProjectConfig config;
    // Set before the case runs, so that a case can put its own project number in place of it.
    config.ProjectNumber = 1013;
    c.set(config);
    EXPECT_EQ(ResourceRows(PlanPackage(config)), c.resources) << c.what;
  }
}

TEST(PackagePlanTest, ProgrammerNameFollowsEnprgAndDriverProjectsGetTheirHelper) {
  tagProjectConfig config;
  config.ProjectNumber = 19;
  // The flag swaps one programmer file for the other; both must not be written.
  config.bEnprg9x15 = 1;
  const auto files = WrittenFiles(PlanPackage(config));
  EXPECT_NE(std::ranges::find(files, "ENPRG9x15.hex"), files.end());
  EXPECT_EQ(std::ranges::find(files, "nprg9x15.hex"), files.end());
  EXPECT_NE(std::ranges::find(files, "InstallDriver.exe"), files.end());
}

TEST(PackagePlanTest, WindowsPartsWriteNothing) {
  tagProjectConfig config;
  config.ProjectNumber = 6;
  config.bBootloader = 1;
  // A set, because this test is about which parts are skipped, not about their order or number.
  std::set<std::string> skipped;
  for (const auto& s : PlanPackage(config)) {
    if (s.action == PackageAction::SkipOnLinux) skipped.insert(s.resource);
  }
  EXPECT_EQ(skipped,
            (std::set<std::string>{"AdbWinApiFile", "AdbWinUsbApiFile", "fastbootFile", "adbFile",
                                   "CleanSystemEnv32File", "CleanSystemEnv64File"}));
}

TEST(PackagePlanTest, SecondPackageCarriesItsNumber) {
  tagProjectConfig config;
  config.ProjectNumber = 1013;
  config.bAppsImageAndBootloader = 1;
  config.bFastbootBootImage = 1;
  // The number goes at the end of the resource name, before the type. AppsImageHeaderFile and
  // BootimageFile are expected without it.
  const auto rows = ResourceRows(PlanSecondPackage(config, 2));
  EXPECT_EQ(rows, (std::vector<std::string>{
                      "NPRG6260File2:HEX", "PartitionFile2:MBN", "AppsImageHeaderFile:MBN",
                      "AppsImageFile2:MBN", "AppsBootloaderHeaderFile2:MBN",
                      "AppsBootloaderFile2:MBN", "BootimageFile:IMG", "DoShiftDeviceFile2:EXE",
                      "HexToBinFile2:DLL", "ConfigFile2:INI"}));
  // The number belongs to the resource only; the file written carries none.
  EXPECT_EQ(WrittenFiles(PlanSecondPackage(config, 2)).front(), "NPRG6260.hex");
}

// ---- Unpacking with bad input ---------------------------------------------------------------

class UnpackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    form.TempFilesDir = work.Path();
    form.Config.ProjectNumber = 1013;
    form.Config.bFastbootConfiguration = 1;
  }
  TempDir work;
  TempDir pc;
  RecordingForm form;
};

TEST_F(UnpackTest, PcPathsAreCopiedAndAMissingOneIsAnnounced) {
  WriteText(pc.File("boot.img"), "BOOT");
  // The last entry with a path uses backslashes, and its file name is still found: boot2.img. Its
  // entry is rewritten to the work folder even though the copy fails, and both "erase" entries
  // keep their place.
  form.Config.FastbootFileNameList = {"erase", pc.File("boot.img"),
                                      "C:\\images\\missing\\boot2.img", "erase"};
  form.ExtractPackage();
  EXPECT_EQ(testing::ReadText(work.File("boot.img")), "BOOT");
  EXPECT_EQ(
      form.Config.FastbootFileNameList,
      (std::vector<std::string>{"erase", work.File("boot.img"), work.File("boot2.img"), "erase"}));
  ASSERT_EQ(form.boxes.size(), 1u);
  EXPECT_EQ(form.boxes[0].text, "Copy file failed!");
  EXPECT_EQ(form.boxes[0].caption, "Warning");
  // A missing PC file raises nothing; it is announced in a box and asks the program to end, unlike
  // a missing resource, which throws.
  EXPECT_TRUE(form.bTerminateRequested);
}

TEST_F(UnpackTest, SystemImageFolderCopy) {
  form.Config.bFastbootConfiguration = 0;
  form.Config.bFastbootSystemImage = 1;
  form.Config.FastBootSystemImageFilePath = pc.Path();
  WriteText(pc.File("system.img"), "SYSTEM");
  form.ExtractPackage();
  EXPECT_EQ(testing::ReadText(work.File("system.img")), "SYSTEM");
  EXPECT_TRUE(form.boxes.empty());

  // The folder does not exist, so the second copy fails; the system.img from the first run must
  // survive it unchanged.
  form.Config.FastBootSystemImageFilePath = pc.File("none");
  form.ExtractPackage();
  ASSERT_EQ(form.boxes.size(), 1u);
  EXPECT_EQ(form.boxes[0].text, "Copy file failed [system.img]!");
  EXPECT_EQ(testing::ReadText(work.File("system.img")), "SYSTEM");
}

TEST_F(UnpackTest, AResourceTheProgramLacksRaises) {
  // Capitalised, so it is taken for a file and asks for EraseFile of type BIN, which the program
  // does not carry.
  form.Config.FastbootFileNameList = {"Erase"};
  try {
    form.ExtractPackage();
    FAIL() << "no error";
  } catch (const platform::EResourceNotFound& e) {
    EXPECT_NE(std::string(e.what()).find("EraseFile of type BIN"), std::string::npos);
  }
  // The list rows come before the programmer and the partition table, so an error in the first of
  // them means nothing has been written yet.
  EXPECT_TRUE(FilesIn(work.Path()).empty());
}

TEST_F(UnpackTest, NamesThatWouldLeaveTheWorkFolderAreRefused) {
  // In order: a last part that is "..", one that is empty after the final backslash, and two names
  // with control characters.
  const std::vector<std::vector<std::string>> lists = {
      {pc.Path() + "/.."}, {"..\\..\\"}, {std::string("a\x01.mbn")}, {"\x1b[2J.img"}};
  for (const auto& list : lists) {
    form.Config.FastbootFileNameList = list;
    EXPECT_THROW(form.ExtractPackage(), EPackageNameError) << list[0];
  }
  form.Config.bFastbootConfiguration = 0;
  form.Config.bPartOfEFS = 1;
  // The third entry would end in a plain x.bin if backslashes separated folders here; a backslash
  // in the name is refused instead.
  for (const char* entry : {"/efs/..", "/efs/", "/efs/a\\..\\x.bin"}) {
    form.Config.AddFilesList = {entry};
    EXPECT_THROW(form.ExtractPackage(), EPackageNameError) << entry;
  }
  EXPECT_TRUE(FilesIn(work.Path()).empty());
  EXPECT_EQ(FilesIn(pc.Path()), std::set<std::string>{});
}

TEST_F(UnpackTest, AWorkFolderThatCannotBeWrittenRaises) {
  form.Config.bFastbootConfiguration = 0;
  WriteText(work.File("plain"), "");
  // A file in place of a folder, a folder whose parent is missing too, and no folder name at all.
  // In each case the first write must fail, without the folder being created.
  for (const std::string& folder : {work.File("plain"), work.File("gone/deeper"), std::string()}) {
    form.TempFilesDir = folder;
    EXPECT_THROW(form.ExtractPackage(), platform::EFCreateError) << folder;
  }
  EXPECT_EQ(FilesIn(work.Path()), std::set<std::string>{"plain"});
}

TEST_F(UnpackTest, ASecondPackageTheProgramDoesNotCarryRaises) {
  TempDir second;
  form.TempFiles2Dir = second.Path();
  try {
    form.ExtractSecondPackage(2);
    FAIL() << "no error";
  } catch (const platform::EResourceNotFound& e) {
    // The message shows that the number 2 was added to the resource name, and that the programmer
    // is the first row tried.
    EXPECT_NE(std::string(e.what()).find("NPRG6260File2 of type HEX"), std::string::npos);
  }
  EXPECT_TRUE(FilesIn(second.Path()).empty());
}

}  // namespace
}  // namespace corvane
