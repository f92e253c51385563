// The helper programs of the package: started by absolute path with no arguments (no shell, so no
// text of a path can become a command), never waited for by the caller, and collected once they
// end so that none lingers as a zombie.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace platform {

// Starts the program hidden (no window exists on this side anyway) and returns its process id, or
// -1 when it could not be started.
pid_t StartHidden(const std::string& path);

// Collects the helpers that have ended; the ones still running stay in the list.
void ReapEnded(std::vector<pid_t>& children);

// Helpers still running once their answer has been read are ours to end: asked first, then
// killed after a short grace, and reaped either way.
void EndAndReap(std::vector<pid_t>& children);

}  // namespace platform
