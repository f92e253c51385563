// The per-user folders that stand in for the places the program keeps its files on a PC: the
// private temporary folder (work folders, named locks), the persistent data folder (backups) and
// the state folder (run logs).
#pragma once

#include <optional>
#include <string>

namespace platform {

// A folder only this user can enter (mode 0700), ending with "/": $XDG_RUNTIME_DIR/corvane/, else
// /tmp/corvane-<uid>/. nullopt when it cannot be made, or when what is there is not a folder of
// this user's with mode 0700 (someone else could read or replace the work files).
std::optional<std::string> PrivateTempFolder();

// $XDG_DATA_HOME/corvane/, else ~/.local/share/corvane/ (ends with "/"; not created here).
std::string UserDataFolder();

// $XDG_STATE_HOME/corvane/, else ~/.local/state/corvane/ (ends with "/"; not created here).
std::string UserStateFolder();

}  // namespace platform
