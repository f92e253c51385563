// corvane-modemsim --root DIR [--mode normal|bootloader|storage|phone|download|qdloader]
// Serves a virtual modem below DIR until SIGTERM or SIGINT, then removes what it made.
#include <csignal>
#include <cstdio>
#include <exception>
#include <string_view>

#include "sim/device.h"

int main(int argc, char** argv) {
  sim::Device::Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--root" && i + 1 < argc) {
      options.root = argv[++i];
    } else if (arg == "--mode" && i + 1 < argc) {
      const auto mode = sim::ParseMode(argv[++i]);
      if (!mode) {
        std::fprintf(stderr, "corvane-modemsim: unknown mode %s\n", argv[i]);
        return 2;
      }
      options.mode = *mode;
    } else {
      std::fprintf(stderr,
                   "usage: corvane-modemsim --root DIR [--mode "
                   "normal|bootloader|storage|phone|download|qdloader]\n");
      return 2;
    }
  }
  if (options.root.empty()) {
    std::fprintf(stderr,
                 "usage: corvane-modemsim --root DIR [--mode "
                 "normal|bootloader|storage|phone|download|qdloader]\n");
    return 2;
  }
  // Blocked before any thread starts, so only sigwait below receives them.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  try {
    sim::Device device(options);
    device.Start();
    int received = 0;
    sigwait(&signals, &received);
    device.Stop();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "corvane-modemsim: %s\n", e.what());
    return 1;
  }
  return 0;
}
