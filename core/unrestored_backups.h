// The backups that were not wholly written back, kept in the settings store so that a restart or a
// crash of the program does not leave a complete backup that nothing can restore. One value per
// device: its name is the device's folder name (made of its identity values), its text the
// folder. An entry is made for a complete backup right before the device is sent into its
// bootloader, never for one that stopped part-way, and dropped by the "PASS" that wrote back
// everything its run backed up.
#pragma once

#include <map>
#include <string>

#include "platform/settings_store.h"

namespace corvane {

inline constexpr const char* kUnrestoredBackupsKey =
    "Software\\Pelinor\\Corvane_RAVOD\\UnrestoredBackups";

class UnrestoredBackups {
 public:
  explicit UnrestoredBackups(platform::SettingsStore& store) : store_(store) {}

  // False when the store could not be written.
  bool Remember(const std::string& deviceName, const std::string& folder);
  // Drops every entry that names this folder; false when the store could not be written (the
  // entries stay).
  bool ForgetFolder(const std::string& folder);
  // Device name -> folder, for every entry whose folder still exists; entries whose folder is gone
  // are dropped on the way (nothing is left to restore from them).
  std::map<std::string, std::string> Present();

 private:
  platform::SettingsStore& store_;
};

}  // namespace corvane
