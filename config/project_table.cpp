/*
 * Maps product names to project numbers and back by searching one constant table from its start,
 * and singles out the phone projects by number.
 */
#include "config/project_table.h"

#include <algorithm>
#include <array>

namespace corvane {

namespace {

struct ProjectRow {
  std::string_view name;
  int number;
};

// Numbers follow the rows except that the fortieth product took number 48 when it was added, and
// the products behind it were renumbered 39 to 47.
constexpr std::array<ProjectRow, 50> kProjects{{
    {"ALDER", 0},      {"BIRCH", 1},
    {"CEDAR", 2},      {"DOGWOOD", 3},
    {"ELM", 4},        {"FIR", 5},
    {"GINKGO", 6},     {"HAZEL", 7},
    {"HOLLY", 8},      {"JUNIPER", 9},
    {"LARCH", 10},     {"LINDEN", 11},
    {"MAPLE", 12},     {"MYRTLE", 13},
    {"OAK", 14},       {"OLIVE", 15},
    {"PINE", 16},      {"POPLAR", 17},
    {"REDWOOD", 18},   {"ROWAN", 19},
    {"SPRUCE", 20},    {"SUMAC", 21},
    {"TAMARACK", 22},  {"WALNUT", 23},
    {"WILLOW", 24},    {"YEW", 25},
    {"ACACIA", 26},    {"BALSA", 27},
    {"CYPRESS", 28},   {"EBONY", 29},
    {"HEMLOCK", 30},   {"HICKORY", 31},
    {"LAUREL", 32},    {"MAHOGANY", 33},
    {"MULBERRY", 34},  {"PALM", 35},
    {"SEQUOIA", 36},   {"TEAK", 37},
    {"ASPEN", 38},     {"BANYAN", 48},
    {"CATALPA", 39},   {"ALMOND", 40},
    {"HAWTHORN", 41},  {"IRONWOOD", 42},
    {"KAPOK", 43},     {"MAGNOLIA", 44},
    {"PERSIMMON", 45}, {"SASSAFRAS", 46},
    {"TUPELO", 47},    {"MDM9x15", kProjectMdm9x15},
}};

}  // namespace

int ProjectNumberOf(std::string_view name) {
  // Searched by value, because the position is not the number: the fortieth row holds 48 and the
  // one after it 39.
  const auto row = std::find_if(kProjects.begin(), kProjects.end(),
                                [&](const ProjectRow& r) { return r.name == name; });
  return row == kProjects.end() ? kProjectUnknown : row->number;
}

// The first row with the number wins, so a number used twice would hide the later name.
std::string ProjectNameOf(int number) {
  const auto row = std::find_if(kProjects.begin(), kProjects.end(),
                                [&](const ProjectRow& r) { return r.number == number; });
  return row == kProjects.end() ? std::string() : std::string(row->name);
}

// These numbers are kept apart from the table, so renumbering a product means changing this test
// too. kProjectUnknown and kProjectMdm9x15 give false.
bool IsPhoneProject(int number) {
  return number == 5 || number == 7 || number == 11;
}

}  // namespace corvane
