// A unity build compiles several files of a target as one, so a function that one file keeps to
// itself can be seen by the files after it. Were another file to define a function of the same
// name for other arguments, its calls could silently reach the first file's function (a trim of
// other characters, say). This test finds such names in every unity-built target of the build.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace {

namespace fs = std::filesystem;

bool StartsWith(std::string_view s, std::string_view p) {
  return s.substr(0, p.size()) == p;
}

bool IsIdentifierChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
}

// The functions that `text` defines at file scope and keeps to itself (in an unnamed namespace, or
// static), by the project's layout: such definitions start in the first column.
std::set<std::string> LocalFunctions(const std::string& text) {
  static constexpr std::string_view kNotFunctions[] = {
      "namespace", "using", "struct", "class", "enum", "union", "template", "typedef", "extern"};
  std::set<std::string> names;
  bool unnamed = false;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (StartsWith(line, "namespace {")) {
      unnamed = true;
      continue;
    }
    if (unnamed && StartsWith(line, "}  // namespace")) {
      unnamed = false;
      continue;
    }
    if (line.empty() || !IsIdentifierChar(line[0])) continue;
    if (!unnamed && !StartsWith(line, "static ")) continue;
    bool skip = false;
    for (std::string_view word : kNotFunctions) skip = skip || StartsWith(line, word);
    if (skip) continue;
    const std::string head = line.substr(0, line.find_first_of("={"));
    const auto paren = head.find('(');
    if (paren == std::string::npos) continue;
    auto begin = paren;
    while (begin > 0 && IsIdentifierChar(head[begin - 1])) --begin;
    const std::string name = head.substr(begin, paren - begin);
    // Macros (TEST, INSTANTIATE_TEST_SUITE_P) are no functions of the file.
    const bool macro = std::none_of(name.begin(), name.end(), [](char c) {
      return std::islower(static_cast<unsigned char>(c));
    });
    if (!name.empty() && !macro) names.insert(name);
  }
  return names;
}

std::string ReadAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(UnityNames, TheScanFindsFunctionsLocalToAFileAndNothingElse) {
  const std::string source = R"(#include "x.h"
namespace corvane {

namespace {

constexpr int kTries = 3;
const Row kRow{&T::File, "text"};
struct Helper {
  int Member(int x) { return x; }
};
std::string Trim(std::string s) {
  return s;
}
template <int N>
bool If(const Config& c) {
  return c.v == N;
}
TEST_LIKE_MACRO(Suite, Case) {}

}  // namespace

int Exported(int a) {
  return Trim(a);
}
static bool Quiet(std::string_view text,
                  int more) {
  return true;
}

}  // namespace corvane
)";
  EXPECT_EQ(LocalFunctions(source), (std::set<std::string>{"Trim", "If", "Quiet"}));
}

TEST(UnityNames, NoTwoFilesOfATargetDefineALocalFunctionOfTheSameName) {
  const fs::path list = CORVANE_UNITY_TARGETS;
  if (!fs::exists(list)) GTEST_SKIP() << "no unity build (CORVANE_UNITY=OFF)";
  std::istringstream targets(ReadAll(list));
  std::string clashes;
  int files = 0;
  for (std::string line; std::getline(targets, line);) {
    const auto tab = line.find('\t');
    ASSERT_NE(tab, std::string::npos) << line;
    const fs::path folder = line.substr(0, tab);
    std::map<std::string, std::vector<std::string>> where;
    std::istringstream sources(line.substr(tab + 1));
    for (std::string source; std::getline(sources, source, ';');) {
      const fs::path path = fs::path(source).is_absolute() ? fs::path(source) : folder / source;
      ASSERT_TRUE(fs::exists(path)) << path;
      ++files;
      for (const std::string& name : LocalFunctions(ReadAll(path))) {
        where[name].push_back(path.lexically_relative(CORVANE_SOURCE_ROOT_DIR).string());
      }
    }
    for (const auto& [name, paths] : where) {
      // GoogleTest's printer of a test parameter: one overload per parameter type, by design.
      if (paths.size() < 2 || name == "PrintTo") continue;
      clashes += name + ":";
      for (const std::string& p : paths) clashes += " " + p;
      clashes += "\n";
    }
  }
  EXPECT_GT(files, 0);
  EXPECT_EQ(clashes, "") << "rename one of each pair";
}

}  // namespace
