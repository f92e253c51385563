/*
 * Checks that named texts and numbers, grouped under keys, reach a file and can be read by another
 * store object. The fixture gives each test an empty folder and removes it afterwards. One test
 * writes, reopens and deletes; the other lets several threads update one counter through two
 * stores sharing the file.
 */
#include "platform/settings_store.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

class SettingsStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes running at the same time out of each other's folder.
    dir_ = fs::temp_directory_path() / ("corvane-settings-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    // The "sub" folder does not exist yet, so the store has to create it on writing.
    path_ = (dir_ / "sub" / "settings").string();
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
  std::string path_;
};

TEST_F(SettingsStoreTest, ValuesSurviveAReopenWithAnyBytesInNamesAndTexts) {
  const std::string key = "\\Software\\Pelinor\\Corvane_RAVOD";
  // Holds separators, an escape sign, a line break and UTF-8 bytes, which would break a plain
  // line-based format if stored unescaped.
  const std::string awkward = "a=b%c\r\n[d]\xE6\x96\x87";
  {
    platform::SettingsStore store(path_);
    ASSERT_TRUE(store.SetText(key, "DownloadStatus", "Backup succssfully"));
    ASSERT_TRUE(store.SetNumber(key, "COMM Port", 12));
    ASSERT_TRUE(store.SetText(key, awkward, awkward));
    ASSERT_TRUE(store.SetText("other", "", "x"));
  }
  platform::SettingsStore store(path_);
  EXPECT_EQ(store.GetText(key, "DownloadStatus"), "Backup succssfully");
  EXPECT_EQ(store.GetNumber(key, "COMM Port"), 12u);
  EXPECT_EQ(store.GetText(key, awkward), awkward);
  EXPECT_EQ(store.GetText("other", ""), "x");
  // A value is read only as the type it was written with.
  EXPECT_FALSE(store.GetText(key, "COMM Port").has_value());
  EXPECT_FALSE(store.GetNumber(key, "missing").has_value());
  EXPECT_TRUE(store.DeleteValue(key, "COMM Port"));
  // A new store object does the reading, which shows that the deletion reached the file.
  EXPECT_FALSE(platform::SettingsStore(path_).GetNumber(key, "COMM Port").has_value());
  // The folder is private and no temporary file is left behind.
  EXPECT_EQ(fs::status(dir_ / "sub").permissions() & fs::perms::all, fs::perms::owner_all);
  for (const auto& e : fs::directory_iterator(dir_ / "sub")) {
    EXPECT_EQ(e.path().string().find(".tmp."), std::string::npos) << e.path();
  }
}

// Read-modify-writes from many threads, through two store objects on one file, lose nothing.
TEST_F(SettingsStoreTest, ConcurrentUpdatesAreNotLost) {
  platform::SettingsStore a(path_), b(path_);
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&, t] {
      // Three threads use each store, so both sharing one object and sharing only the file are
      // exercised.
      auto& store = t % 2 ? a : b;
      for (int i = 0; i < 40; ++i) {
        store.Update("k", [](platform::SettingsStore::Values& v) {
          // Reading and writing the count inside one Update call is what keeps an increment from
          // being lost; the first call finds no value and stores 1.
          v["count"] =
              platform::SettingsValue::Number(v.count("count") ? v["count"].number + 1 : 1);
          return true;
        });
        (void)store.GetNumber("k", "count");
      }
    });
  }
  for (auto& t : threads) t.join();
  // 6 threads times 40 updates make 240; a single lost increment would give less.
  EXPECT_EQ(a.GetNumber("k", "count"), 240u);
}

}  // namespace
