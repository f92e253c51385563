// The message that each configuration error shows, and whether it switches the image download
// items off.
#pragma once

#include "core/project_config.h"
#include "core/window_hooks.h"

namespace corvane {

struct ConfigErrorMessage {
  MessageBoxRequest box;
  bool clearsDownloadItems = true;
};

ConfigErrorMessage ConfigErrorMessageOf(tagConfigError error);

}  // namespace corvane
