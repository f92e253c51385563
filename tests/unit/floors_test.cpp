// The program's folders stand on floors, and a folder includes only folders on the floors below
// it (platform/ at the bottom, the Qt window at the top). The build cannot see a wrong include:
// it compiles as long as the header is found. This test reads every include of the program's
// folders and lists those that run up a floor or sideways into a folder of the same floor.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Floor of each folder; a folder includes only folders of a lower floor (and itself).
const std::map<std::string, int>& FloorOfFolder() {
  static const std::map<std::string, int> floors = {
      {"platform", 0}, {"helpers", 0}, {"resources", 0},                // below the program
      {"core", 1},                                                      // the central classes
      {"link", 2},     {"backup", 2},  {"config", 2},    {"dload", 2},  // their members
      {"update", 3},                                                    // the update sequence
      {"window", 4},                                                    // the window's rules
      {"ui", 5},                                                        // the Qt window
  };
  return floors;
}

// The program's folders whose includes are checked.
const std::vector<std::string> kProgramFolders = {
    "platform", "core", "link", "backup", "config", "dload", "update", "window", "ui"};

std::string FirstFolder(const std::string& path) {
  const auto slash = path.find('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// The include of `target` from a file of `folder`, when it runs up a floor, sideways or out of
// the program; nullopt when it looks down (or at a header found beside the file).
std::optional<std::string> WrongInclude(const std::string& folder, const std::string& target) {
  const std::string to = FirstFolder(target);
  if (to.empty() || to == folder) return std::nullopt;
  const auto& floors = FloorOfFolder();
  const auto from = floors.find(folder);
  const auto below = floors.find(to);
  if (from == floors.end() || below == floors.end()) return "outside the floors";
  if (below->second < from->second) return std::nullopt;
  return below->second == from->second ? "sideways" : "up";
}

// Every wrong include of one file's text, as "<file>: <include> (<why>)" lines.
std::string WrongIncludes(const std::string& file, const std::string& text) {
  static const std::regex kInclude(R"re(^\s*#\s*include\s*"([^"]+)")re");
  const std::string folder = FirstFolder(file);
  std::string found;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    std::smatch m;
    if (!std::regex_search(line, m, kInclude)) continue;
    if (const auto why = WrongInclude(folder, m[1].str())) {
      found += file + ": " + m[1].str() + " (" + *why + ")\n";
    }
  }
  return found;
}

std::string ReadText(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(Floors, TheCheckListsIncludesThatRunUpOrSideways) {
  const std::string text = R"(#include "core/comms_thread.h"
#include "platform/clock.h"
#include "link/discovery_wait.h"
 # include "window/window_rules.h"
#include "backup/local_paths.h"
#include "update/update_projects.h"
#include "sim/device.h"
#include "ui_FlashSrcUiForm.h"
#include <vector>
// #include "ui/flash_src_ui_window.h" is only a comment
)";
  EXPECT_EQ(WrongIncludes("update/update_sequence.cpp", text),
            "update/update_sequence.cpp: window/window_rules.h (up)\n"
            "update/update_sequence.cpp: sim/device.h (outside the floors)\n");
  EXPECT_EQ(WrongIncludes("backup/nv_backup.cpp", text),
            "backup/nv_backup.cpp: link/discovery_wait.h (sideways)\n"
            "backup/nv_backup.cpp: window/window_rules.h (up)\n"
            "backup/nv_backup.cpp: update/update_projects.h (up)\n"
            "backup/nv_backup.cpp: sim/device.h (outside the floors)\n");
  EXPECT_EQ(WrongIncludes("ui/poll/device_poll.cpp", "#include \"window/window_rules.h\"\n"), "");
  EXPECT_EQ(WrongIncludes("platform/clock.cpp", "#include \"resources/x.h\"\n"),
            "platform/clock.cpp: resources/x.h (sideways)\n");
}

TEST(Floors, EveryIncludeOfTheProgramLooksDown) {
  const fs::path root = CORVANE_SOURCE_ROOT_DIR;
  std::string wrong;
  for (const std::string& folder : kProgramFolders) {
    int files = 0;
    ASSERT_TRUE(fs::is_directory(root / folder)) << folder;
    for (const auto& entry : fs::recursive_directory_iterator(root / folder)) {
      const auto ext = entry.path().extension();
      if (!entry.is_regular_file() || (ext != ".h" && ext != ".cpp")) continue;
      ++files;
      wrong += WrongIncludes(entry.path().lexically_relative(root).generic_string(),
                             ReadText(entry.path()));
    }
    EXPECT_GT(files, 0) << folder;
  }
  EXPECT_EQ(wrong, "") << "each of these includes a folder that is not below its own";
}

}  // namespace
