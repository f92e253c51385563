/*
 * Pins how names that come from a device become local paths below a mirror folder, and how folder
 * trees on disk are searched for links and removed. The first tests are pure string checks: text
 * must be well-formed UTF-8, path components are percent-escaped, and the joined path must stay
 * lexically under its root. LocalTreeTest works on real files in a fresh temporary folder per
 * test, since a lexical check cannot see a symbolic link.
 */
#include "backup/local_paths.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

namespace corvane {
namespace {

namespace fs = std::filesystem;

TEST(Utf8ToWide, KeepsWellFormedTextAndRefusesTheRest) {
  EXPECT_EQ(Utf8ToWide("nv/item_files/x.dat"), "nv/item_files/x.dat");
  EXPECT_EQ(Utf8ToWide("\xE6\x95\xB0\xE6\x8D\xAE/\xF0\x9F\x93\x81"),
            "\xE6\x95\xB0\xE6\x8D\xAE/\xF0\x9F\x93\x81");
  EXPECT_EQ(Utf8ToWide(""), "");
  // In order: a slash encoded in two bytes and again in three (overlong forms), the surrogate
  // U+D800, U+110000 just above the Unicode range, a byte UTF-8 never uses, a sequence cut after
  // two of three bytes, and a lone continuation byte.
  for (const char* bad : {"\xC0\xAF", "\xE0\x80\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xFF",
                          "abc\xE6\x95", "\x80"}) {
    EXPECT_FALSE(Utf8ToWide(bad)) << bad;
  }
}

TEST(DeviceNameCleanUp, ResultsAreSafeComponents) {
  // "%" is escaped too, or an escaped name could equal a literal one. Dots are escaped when the
  // whole name is "." or "..", so "..." stays. Well-formed multi-byte text passes, while stray
  // bytes are escaped one by one.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"x.dat", "x.dat"},
      {".", "%2E"},
      {"..", "%2E%2E"},
      {"...", "..."},
      {"a/b", "a%2Fb"},
      {"a\\b", "a%5Cb"},
      {"100%", "100%25"},
      {"a<b>|c?*\"", "a%3Cb%3E%7Cc%3F%2A%22"},
      {std::string("tab\there\x7F"), "tab%09here%7F"},
      {"\xE6\x95\xB0\xE6\x8D\xAE", "\xE6\x95\xB0\xE6\x8D\xAE"},
      {"bad\xFF\xE6", "bad%FF%E6"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(CleanDeviceNameComponent(in), out) << in;
}

TEST(DeviceNameCleanUp, DistinctNamesStayDistinct) {
  // Names that a lossy clean-up (replacing by "_", dropping bytes) would merge.
  const std::vector<std::string> names = {
      "a_b",  "a/b",          "a\\b",      "a%2Fb",  "a%b", "a?b",   "a*b",
      ".",    "..",           "%2E",       "%2E%2E", "_",   "a\xFF", "a\xFE",
      "a%FF", "\xE6\x95\xB0", "%E6%95%B0", "%",      "%25", "a\nb",  "a%0Ab"};
  std::set<std::string> cleaned;
  for (const auto& name : names) {
    const auto result = CleanDeviceNameComponent(name);
    // insert() reports false for a repeated result. For example "a/b" gives "a%2Fb", while the
    // literal name "a%2Fb" gives "a%252Fb".
    EXPECT_TRUE(cleaned.insert(result).second) << name << " -> " << result;
    EXPECT_EQ(result.find('/'), std::string::npos);
    EXPECT_NE(result, ".");
    EXPECT_NE(result, "..");
    EXPECT_TRUE(Utf8ToWide(result)) << name;
  }
}

TEST(MirrorPaths, DevicePathsMapBelowTheMirrorFolder) {
  EXPECT_EQ(MirrorPath("/b/SN[1]", "nv/item_files/x.dat"), "/b/SN[1]/EFS/nv/item_files/x.dat");
  EXPECT_EQ(MirrorPath("/b/SN[1]", "/nv/item_files/x.dat"), "/b/SN[1]/EFS/nv/item_files/x.dat");
  EXPECT_EQ(MirrorPath("/b/d", "a//b/"), "/b/d/EFS/a/b");
  EXPECT_EQ(MirrorPath("/b/d", "/"), "/b/d/EFS");
  // Parent steps are escaped, not resolved, so they become ordinary folder names below EFS.
  EXPECT_EQ(MirrorPath("/b/d", "../../etc/passwd"), "/b/d/EFS/%2E%2E/%2E%2E/etc/passwd");
  for (const char* hostile : {"../../x", "/..", "a/../../..", "./.", "..\\..\\x"}) {
    EXPECT_TRUE(IsLexicallyUnder("/b/d/EFS", MirrorPath("/b/d", hostile), false)) << hostile;
  }
  EXPECT_EQ(FolderPart("/b/d/EFS/nv/x.dat"), "/b/d/EFS/nv");
}

TEST(MirrorPaths, LexicalContainment) {
  EXPECT_TRUE(IsLexicallyUnder("/b", "/b/x", true));
  // Dot steps are resolved before comparing: "/b/x/../y" counts as "/b/y". The last argument, when
  // true, demands a path strictly below the root, so the root itself fails.
  EXPECT_TRUE(IsLexicallyUnder("/b/", "/b/x/../y", true));
  EXPECT_FALSE(IsLexicallyUnder("/b", "/b", true));
  EXPECT_TRUE(IsLexicallyUnder("/b", "/b/.", false));
  EXPECT_FALSE(IsLexicallyUnder("/b", "/b/../c", false));
  // Whole components are compared, not characters, so "/bc" does not match the prefix "/b".
  EXPECT_FALSE(IsLexicallyUnder("/b", "/bc/x", false));
  EXPECT_FALSE(IsLexicallyUnder("/b", "b/x", false));
  EXPECT_FALSE(IsLexicallyUnder("", "/x", false));
  EXPECT_FALSE(IsLexicallyUnder("/b", "", false));
}

TEST(FolderCreatorPieces, ReplacementAndPrefixes) {
  EXPECT_EQ(ReplaceFolderNameChars("/t/a<b|c>\"d?*e\\f"), "/t/a_b_c__d__e_f");
  // Shortest prefix first, the order in which missing parents have to be created.
  EXPECT_EQ(FolderPrefixes("/a/b/c"), (std::vector<std::string>{"/a", "/a/b", "/a/b/c"}));
  EXPECT_EQ(FolderPrefixes("/a//b/"), (std::vector<std::string>{"/a", "/a//b"}));
  EXPECT_EQ(FolderPrefixes("x/y"), (std::vector<std::string>{"x/y"}));
  EXPECT_TRUE(FolderPrefixes("x").empty());
}

class LocalTreeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the X's in place, so this must be a writable array and not a pointer to a
    // literal.
    char name[] = "/tmp/corvane-efs-tree-XXXXXX";
    ASSERT_NE(::mkdtemp(name), nullptr);
    root = name;
  }
  void TearDown() override { fs::remove_all(root); }
  std::string root;
};

TEST_F(LocalTreeTest, RemovingATreeNeverFollowsLinks) {
  const fs::path outside = fs::path(root) / "outside";
  const fs::path tree = fs::path(root) / "tree";
  fs::create_directories(outside);
  std::ofstream(outside / "keep.txt") << "keep";
  fs::create_directories(tree / "a" / "b");
  std::ofstream(tree / "a" / "b" / "f") << "x";
  fs::create_directory_symlink(outside, tree / "a" / "link");
  fs::create_symlink(outside / "keep.txt", tree / "filelink");

  EXPECT_TRUE(RemoveTreeNoFollow(tree.string()));
  // symlink_status looks at the entry itself, so even a dangling link left at this path would be
  // noticed.
  EXPECT_FALSE(fs::exists(fs::symlink_status(tree)));
  EXPECT_TRUE(fs::exists(outside / "keep.txt"));

  // A link in the folder's own place is not followed either.
  fs::create_directory_symlink(outside, tree);
  EXPECT_FALSE(RemoveTreeNoFollow(tree.string()));
  EXPECT_TRUE(fs::exists(outside / "keep.txt"));
  // A missing folder also gives false, so false alone does not tell a refusal from an absent tree.
  EXPECT_FALSE(RemoveTreeNoFollow((fs::path(root) / "missing").string()));
}

TEST_F(LocalTreeTest, LinksBelowTheRootAreFound) {
  fs::create_directories(fs::path(root) / "EFS" / "real");
  fs::create_directory_symlink("/tmp", fs::path(root) / "EFS" / "link");
  // "new/file" does not exist yet; missing components are no objection, so a path can be checked
  // before it is created.
  EXPECT_TRUE(HasNoLinksBelow(root + "/EFS", root + "/EFS/real/new/file"));
  EXPECT_FALSE(HasNoLinksBelow(root + "/EFS", root + "/EFS/link/file"));
  EXPECT_FALSE(HasNoLinksBelow(root + "/EFS", root + "/EFS/link"));
  // A path outside the given root is refused even though no link is involved.
  EXPECT_FALSE(HasNoLinksBelow(root + "/EFS", root + "/other"));
}

}  // namespace
}  // namespace corvane
