// The message that each configuration error shows, and whether it switches the image download
// items off.
#pragma once

#include "config/project_config.h"
#include "engine/window_hooks.h"

namespace corvane {

struct ConfigErrorMessage {
  MessageBoxRequest box;
  bool clearsDownloadItems = true;
};

ConfigErrorMessage ConfigErrorMessageOf(tagConfigError error);

}  // namespace corvane
