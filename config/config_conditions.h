// The conditions under which a row of a table of the image checks or of the package unpacking
// applies, asked of the configuration.
#pragma once

#include "core/project_config.h"

namespace corvane::conditions {

using Condition = bool (*)(const tagProjectConfig&);

// The row applies when the configuration's flag is set.
template <int tagProjectConfig::*Flag>
bool If(const tagProjectConfig& c) {
  return c.*Flag != 0;
}

inline bool Projects43To47(const tagProjectConfig& c) {
  return c.ProjectNumber >= 43 && c.ProjectNumber <= 47;
}

}  // namespace corvane::conditions
