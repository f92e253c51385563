// The per-user folders that stand in for the places the program keeps its files on a PC: the
// private temporary folder (work folders, named locks), the persistent data folder (backups) and
// the state folder (run logs).
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

namespace platform {

// A folder only this user can enter (mode 0700), ending with "/": $XDG_RUNTIME_DIR/corvane/, else
// /tmp/corvane-<uid>/. nullopt when it cannot be made, or when what is there is not a folder of
// this user's with mode 0700 (someone else could read or replace the work files).
std::optional<std::string> PrivateTempFolder();

// Why PrivateTempFolder gives none.
struct PrivateFolderRefusal {
  enum class Kind {
    CannotMake,    // mkdir failed: `error`
    NotAFolder,    // something else stands there
    OtherOwner,    // a folder of `owner`'s
    OpenToOthers,  // this user's folder, but with `mode` other than 0700
  };
  Kind kind = Kind::CannotMake;
  std::string path;  // without the trailing "/"
  int error = 0;
  uid_t owner = 0;
  mode_t mode = 0;
};
// nullopt when PrivateTempFolder gives the folder.
std::optional<PrivateFolderRefusal> PrivateTempFolderRefusal();

// Removes the private temporary folder when nothing is left in it; for the end of the process.
void RemoveEmptyPrivateTempFolder();

// The login name of a user ("uid <n>" when the system knows none).
std::string UserNameOf(uid_t uid);

// $XDG_DATA_HOME/corvane/, else ~/.local/share/corvane/ (ends with "/"; not created here).
std::string UserDataFolder();

// $XDG_STATE_HOME/corvane/, else ~/.local/state/corvane/ (ends with "/"; not created here).
std::string UserStateFolder();

}  // namespace platform
