// The worker's local folders: creating a backup folder path and deleting a per-device folder.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "engine/comms_thread.h"
#include "engine/flash_src_ui_form.h"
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

}  // namespace
}  // namespace corvane
