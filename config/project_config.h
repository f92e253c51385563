// The configuration read from Config.ini.
#pragma once

namespace corvane {

struct tagProjectConfig {
  int bEnprg9x15 = 0;
};

}  // namespace corvane
