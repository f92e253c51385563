// The resources layer: lookups by name and type in any letter case, and files written whole.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "platform/file_write.h"
#include "tests/package/package_test_support.h"

namespace corvane {
namespace {

using testing::FilesIn;
using testing::ReadText;
using testing::TempDir;
using testing::WriteText;

// Both spellings must give the same data pointer, so a lookup that copied the bytes or found
// another entry would fail. The type takes part in the match: "ConfigFile" with "BIN" finds
// nothing although the name exists.
TEST(ResourcesTest, FoundByNameAndTypeInAnyCase) {
  const auto exact = platform::FindResource("ConfigFile", "INI");
  ASSERT_TRUE(exact);
  const auto other = platform::FindResource("CONFIGFILE", "ini");
  ASSERT_TRUE(other);
  EXPECT_EQ(exact->data(), other->data());
  EXPECT_NE(std::string(reinterpret_cast<const char*>(exact->data()), exact->size())
                .find("[FastbootDownloadFiles]"),
            std::string::npos);
  EXPECT_FALSE(platform::FindResource("ConfigFile", "BIN"));
  EXPECT_FALSE(platform::FindResource("NoSuchFile", "INI"));
}

TEST(ResourcesTest, WritingReplacesTheFileWholeOrNotAtAll) {
  TempDir dir;
  // An existing target makes the write replace something; leftover old text would break the exact
  // comparison below.
  WriteText(dir.File("Config.ini"), "old text that is longer than nothing");
  platform::WriteResource("configfile", "INI", dir.File("Config.ini"));
  const auto bytes = *platform::FindResource("ConfigFile", "INI");
  EXPECT_EQ(ReadText(dir.File("Config.ini")),
            std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size()));

  // For an unknown resource the exception must leave the target as it was, here still "earlier".
  WriteText(dir.File("keep.bin"), "earlier");
  EXPECT_THROW(platform::WriteResource("NoSuchFile", "BIN", dir.File("keep.bin")),
               platform::EResourceNotFound);
  EXPECT_EQ(ReadText(dir.File("keep.bin")), "earlier");
  // Listing the whole folder also catches a temporary file left behind by either write.
  EXPECT_EQ(FilesIn(dir.Path()), (std::set<std::string>{"Config.ini", "keep.bin"}));
}

TEST(ResourcesTest, AFolderThatCannotTakeTheFileRaisesAndLeavesNothing) {
  TempDir dir;
  WriteText(dir.File("file"), "x");
  // "file" is a regular file, so no path can lie below it; "none" does not exist, and the write
  // must not create it.
  EXPECT_THROW(platform::WriteResource("ConfigFile", "INI", dir.File("file/Config.ini")),
               platform::EFCreateError);
  EXPECT_THROW(platform::WriteResource("ConfigFile", "INI", dir.File("none/Config.ini")),
               platform::EFCreateError);
  EXPECT_EQ(FilesIn(dir.Path()), std::set<std::string>{"file"});
}

TEST(ResourcesTest, CopiesAreWholeAndKeepTheTargetOnFailure) {
  TempDir dir;
  WriteText(dir.File("a"), "content");
  ASSERT_TRUE(platform::CopyFileWhole(dir.File("a"), dir.File("b")));
  EXPECT_EQ(ReadText(dir.File("b")), "content");
  // A missing source and a folder as source both report false, and "b" keeps the content of the
  // earlier good copy.
  EXPECT_FALSE(platform::CopyFileWhole(dir.File("missing"), dir.File("b")));
  EXPECT_FALSE(platform::CopyFileWhole(dir.Path(), dir.File("b")));
  EXPECT_EQ(ReadText(dir.File("b")), "content");
  EXPECT_EQ(FilesIn(dir.Path()), (std::set<std::string>{"a", "b"}));
}

}  // namespace
}  // namespace corvane
