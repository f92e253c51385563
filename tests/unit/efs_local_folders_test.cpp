// The worker's local folders: creating a backup folder path and deleting a per-device folder.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "backup/backup_file.h"
#include "backup/local_paths.h"

#include "core/comms_thread.h"
#include "core/flash_src_ui_form.h"
#include "tests/support/worker_recorder.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;

class LocalFoldersTest : public ::testing::Test {
 protected:
  LocalFoldersTest() : worker(&form, nullptr), recorder(worker) {
    char name[] = "/tmp/corvane-efs-folders-XXXXXX";
    root = ::mkdtemp(name);
    worker.BackupFilePath = root + "/Backup";
    fs::create_directories(worker.BackupFilePath);
  }
  ~LocalFoldersTest() override { fs::remove_all(root); }

  TFlashSrcUiForm form;
  TCommsThread worker;
  testsupport::WorkerRecorder recorder;
  std::string root;
};

TEST_F(LocalFoldersTest, CreateFolderPathMakesEveryFolderAndReplacesBadCharacters) {
  worker.CreateFolderPath(root + "/a/b<c|d/e\\f");
  EXPECT_TRUE(fs::is_directory(root + "/a/b_c_d/e_f"));
  worker.CreateFolderPath(root + "/a/b_c_d");  // already there: nothing to do
  EXPECT_TRUE(recorder.Errors().empty());
}

TEST_F(LocalFoldersTest, AFolderThatCannotBeMadeEndsTheRun) {
  std::ofstream(root + "/file") << "x";
  EXPECT_THROW(
      {
        try {
          worker.CreateFolderPath(root + "/file/sub");
        } catch (const std::runtime_error& e) {
          EXPECT_STREQ(e.what(), "Could not create folder!");
          throw;
        }
      },
      std::runtime_error);
  ASSERT_EQ(recorder.Errors().size(), 1u);
  EXPECT_EQ(recorder.Errors()[0].rfind("ERROR, Could not create folder!, Error code: ", 0), 0u);
}

TEST_F(LocalFoldersTest, DeleteBackupFolderRemovesOnlyARealFolderInsideTheRoot) {
  const std::string device = worker.BackupFilePath + "/SN[1]";
  fs::create_directories(device + "/EFS/nv");
  std::ofstream(device + "/nv.bak") << "x";
  const std::string outside = root + "/outside";
  fs::create_directories(outside);
  std::ofstream(outside + "/keep") << "keep";
  fs::create_directory_symlink(outside, device + "/EFS/link");

  // Refused: empty, the root itself, outside it, climbing out of it, a link in its place.
  fs::create_directory_symlink(outside, worker.BackupFilePath + "/linked");
  for (const std::string& refused :
       {std::string(), worker.BackupFilePath, worker.BackupFilePath + "/", outside,
        worker.BackupFilePath + "/../outside", worker.BackupFilePath + "/linked",
        worker.BackupFilePath + "/linked/", worker.BackupFilePath + "/linked/.",
        worker.BackupFilePath + "/linked/x"}) {
    EXPECT_EQ(worker.DeleteBackupFolder(refused), 0) << refused;
  }
  EXPECT_TRUE(fs::exists(outside + "/keep"));
  EXPECT_TRUE(fs::is_directory(worker.BackupFilePath));

  EXPECT_EQ(worker.DeleteBackupFolder(device), 1);
  EXPECT_FALSE(fs::exists(device));
  EXPECT_TRUE(fs::exists(outside + "/keep"));
  // A folder that does not exist is not "deleted".
  EXPECT_EQ(worker.DeleteBackupFolder(device), 0);

  TCommsThread no_root(&form, nullptr);
  fs::create_directories(device);
  EXPECT_EQ(no_root.DeleteBackupFolder(device), 0);
  EXPECT_TRUE(fs::exists(device));
}

TEST_F(LocalFoldersTest, TheDatedFolderGoesWithItsLastDeviceFolderOnly) {
  const std::string first = worker.BackupFilePath + "/SN[1]";
  const std::string second = worker.BackupFilePath + "/SN[2]";
  fs::create_directories(first);
  fs::create_directories(second + "/EFS");
  EXPECT_EQ(worker.DeleteBackupFolder(first), 1);
  EXPECT_TRUE(fs::is_directory(second));
  EXPECT_EQ(worker.DeleteBackupFolder(second), 1);
  EXPECT_FALSE(fs::exists(worker.BackupFilePath));
  // Above the dated folder nothing goes.
  EXPECT_TRUE(fs::is_directory(fs::path(worker.BackupFilePath).parent_path()));
}

// ---- The device folder's name ------------------------------------------------------------------

// The identity values a folder is named after, as the device answered them.
struct Identity {
  std::string sn;
  std::string imei;  // empty: not read
  std::string meid;  // empty: not read
};

std::string FolderNameOf(const Identity& id) {
  TFlashSrcUiForm form;
  TCommsThread worker(&form, nullptr);
  worker.FReadSN = 1;
  worker.StringSN = id.sn;
  worker.FReadIMEI = id.imei.empty() ? 0 : 1;
  worker.StringIMEI = id.imei;
  worker.FReadMEID = id.meid.empty() ? 0 : 1;
  worker.FStringMEID = id.meid;
  return worker.DeviceFolderName();
}

TEST(DeviceFolderName, OrdinaryValuesKeepTheirFormat) {
  EXPECT_EQ(FolderNameOf({"QB7C2K0419\r\n\r\n", "861234567890128\r\n\r\n", ""}),
            "SN[QB7C2K0419]IMEI[861234567890128]");
  EXPECT_EQ(FolderNameOf({"QB1", "", "A0000012345678\r\n"}), "SN[QB1]MEID[A0000012345678]");
  // An IMEI or MEID of ten zeros in a row stays out of the name.
  EXPECT_EQ(FolderNameOf({"QB1", "000000000012345", "A00000000001"}), "SN[QB1]");
}

TEST(DeviceFolderName, DifferentValuesNeverShareAName) {
  const std::vector<std::pair<Identity, Identity>> pairs = {
      {{"QB\"12", "861234567890128", ""}, {"QB12", "861234567890128", ""}},
      {{"\"QB12\"", "861234567890128", ""}, {"QB12", "861234567890128", ""}},
      // A bracket in one value must not pass for the end of it and the start of the next.
      {{"A]IMEI[B", "000000000012345", ""}, {"A", "B", ""}},
      {{"A", "B]MEID[C", ""}, {"A", "B", "C"}},
      {{"A]", "B", ""}, {"A", "]B", ""}},
      {{"QB%22", "1", ""}, {"QB\"", "1", ""}},
      {{"QB%5B", "1", ""}, {"QB[", "1", ""}},
      {{"QB\r\n12", "1", ""}, {"QB12", "1", ""}},
      {{"QB 12", "1", ""}, {"QB12", "1", ""}},
      {{"a/b", "1", ""}, {"a%2Fb", "1", ""}},
      {{"a<b", "1", ""}, {"a_b", "1", ""}},
      {{"", "1", ""}, {"%", "1", ""}},
      {{"\xFF", "1", ""}, {"%FF", "1", ""}},
  };
  for (const auto& [a, b] : pairs) {
    const std::string nameA = FolderNameOf(a), nameB = FolderNameOf(b);
    EXPECT_NE(nameA, nameB) << a.sn << " / " << b.sn;
    for (const auto& name : {nameA, nameB}) {
      // One path component that the folder creator takes as it is.
      EXPECT_EQ(name.find('/'), std::string::npos) << name;
      EXPECT_EQ(ReplaceFolderNameChars(name), name) << name;
    }
  }
}

TEST(DeviceFolderName, EveryShortValueHasItsOwnName) {
  // All serial numbers of up to three bytes over the bytes that matter, behind which an IMEI
  // follows: two that give one name must be the same value (the line breaks that frame an
  // answer aside).
  const std::string alphabet = "\"[]%A\r/ ";
  std::vector<std::string> values = {""};
  for (int length = 1; length <= 3; ++length) {
    const std::size_t before = values.size();
    for (std::size_t i = 0; i < before; ++i) {
      if (values[i].size() != static_cast<std::size_t>(length - 1)) continue;
      for (char c : alphabet) values.push_back(values[i] + c);
    }
  }
  const auto framed = [](std::string v) {
    while (!v.empty() && v.front() == '\r') v.erase(v.begin());
    while (!v.empty() && v.back() == '\r') v.pop_back();
    return v;
  };
  std::map<std::string, std::string> seen;
  std::set<std::string> distinct;
  for (const auto& value : values) {
    distinct.insert(framed(value));
    const std::string name = FolderNameOf({value, "861234567890128", ""});
    const auto [it, fresh] = seen.emplace(name, framed(value));
    if (!fresh) {
      EXPECT_EQ(it->second, framed(value)) << name;
    }
  }
  EXPECT_EQ(seen.size(), distinct.size());
}

// ---- Links planted in the backup root, and an earlier mirror
// -------------------------------------

class PlantedLinkTest : public LocalFoldersTest {
 protected:
  PlantedLinkTest() {
    outside = root + "/outside";
    fs::create_directories(outside);
    std::ofstream(outside + "/victim") << "victim";
    worker.FDeviceBackupDir = worker.BackupFilePath + "/SN[QB1]IMEI[861234567890128]";
  }
  // The folder a link points at holds what it held before, and nothing else.
  void ExpectOutsideUntouched() {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(outside)) {
      names.push_back(entry.path().filename().string());
    }
    EXPECT_EQ(names, std::vector<std::string>{"victim"});
    std::ifstream in(outside + "/victim");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "victim");
  }
  std::string outside;
};

TEST_F(PlantedLinkTest, ALinkInTheDeviceFoldersPlaceIsRefused) {
  fs::create_directory_symlink(outside, worker.FDeviceBackupDir);
  EXPECT_THROW(worker.CreateDeviceBackupFolder(), std::runtime_error);
  ASSERT_EQ(recorder.Errors().size(), 1u);
  EXPECT_EQ(recorder.Errors()[0].rfind("ERROR, Could not create folder!, Error code: ", 0), 0u);
  // Nor is a backup file made through it.
  BackupFileWriter file;
  EXPECT_FALSE(worker.CreateBackupFile(file, worker.FDeviceBackupDir + "/nv.bak"));
  ExpectOutsideUntouched();
  EXPECT_TRUE(fs::is_symlink(worker.FDeviceBackupDir));
}

TEST_F(PlantedLinkTest, ALinkInsideTheDeviceFolderIsNeverWrittenThrough) {
  fs::create_directories(worker.FDeviceBackupDir);
  fs::create_directory_symlink(outside, worker.FDeviceBackupDir + "/EFS");
  fs::create_symlink(outside + "/victim", worker.FDeviceBackupDir + "/nv.bak");

  // Both links are kept aside as an earlier backup's entries would be, and real ones made.
  worker.CreateDeviceBackupFolder();
  EXPECT_TRUE(fs::is_directory(fs::symlink_status(worker.FDeviceBackupDir + "/EFS")));
  EXPECT_TRUE(fs::is_symlink(worker.FDeviceBackupDir + "/EFS.1"));
  BackupFileWriter file;
  ASSERT_TRUE(worker.CreateBackupFile(file, worker.FDeviceBackupDir + "/nv.bak"));
  const std::uint8_t record[] = {1, 2, 3};
  ASSERT_TRUE(file.Write(record));
  ASSERT_TRUE(file.Commit());
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(worker.FDeviceBackupDir + "/nv.bak")));
  EXPECT_TRUE(fs::is_symlink(worker.FDeviceBackupDir + "/nv.bak.1"));

  // A folder of the mirror is never entered through a link either.
  fs::create_directory_symlink(outside, worker.FDeviceBackupDir + "/EFS/data");
  EXPECT_THROW(worker.CreateFolderPath(worker.FDeviceBackupDir + "/EFS/data/sub"),
               std::runtime_error);
  ExpectOutsideUntouched();
  EXPECT_EQ(recorder.Errors().size(), 1u);
}

TEST_F(PlantedLinkTest, AnEarlierMirrorIsKeptAsItWas) {
  const std::string efs = worker.FDeviceBackupDir + "/EFS";
  fs::create_directories(efs + "/data/sub");
  std::ofstream(efs + "/data/sub/f", std::ios::binary) << std::string(
      "\x00\x01"
      "earlier",
      9);

  worker.CreateDeviceBackupFolder();
  EXPECT_TRUE(recorder.Errors().empty());
  EXPECT_TRUE(fs::is_empty(efs));
  std::ifstream kept(worker.FDeviceBackupDir + "/EFS.1/data/sub/f", std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), std::string("\x00\x01"
                                                                               "earlier",
                                                                               9));

  // An empty mirror holds nothing to keep: it is used again.
  worker.CreateDeviceBackupFolder();
  EXPECT_TRUE(fs::is_directory(efs));
  EXPECT_FALSE(fs::exists(worker.FDeviceBackupDir + "/EFS.2"));
}

}  // namespace
}  // namespace corvane
