// Named locks in place of the system's named mutexes: a lock file in the user's private temporary
// folder, locked for the rest of the process's life. "Already existed" means a live process (this
// one included, as with a second mutex of the same name) holds it; the kernel drops the lock of a
// process that ended, however it ended, so a crashed run never blocks a start.
#pragma once

#include <string>

namespace platform {

enum class NamedLockResult {
  Created,         // this process holds it now, until it ends
  AlreadyExisted,  // another holder has it
  Failed,          // no lock could be made (no private folder); nothing is held
};

NamedLockResult CreateNamedLock(const std::string& name);

// Gives up every lock this process holds and removes their files, and the locks' folder and the
// private temporary folder when nothing else is left in them; for the end of the process.
void ReleaseNamedLocks();

// The file that stands for a lock name (separators and control characters made "_").
std::string NamedLockPath(const std::string& name);

}  // namespace platform
