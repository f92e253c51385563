// The sets of projects that several parts of the program decide by, each named once.
#pragma once

#include <algorithm>
#include <initializer_list>

namespace corvane {

inline bool OneOf(int project, std::initializer_list<int> projects) {
  return std::find(projects.begin(), projects.end(), project) != projects.end();
}

// The two Japanese editions: their own captions, guides, log folder and confirmation box.
inline bool IsProject27Or28(int project) {
  return project == 27 || project == 28;
}

// The CDMA projects: the MEID in place of the IMEI, the CDMA NV table and no RF NV backup.
inline bool IsCdmaProject(int project) {
  return OneOf(project, {36, 37, 38, 39, 41, 48});
}

}  // namespace corvane
