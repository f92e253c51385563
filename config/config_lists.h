// The lists of Config.ini and the checks on them, as steps of the configuration read. Each step
// returns the configuration error it met, or nothing.
#pragma once

#include <optional>

#include "core/project_config.h"
#include "platform/ini_file.h"

namespace corvane::config_read {

using StepResult = std::optional<tagConfigError>;

// Partitions and files of the fastboot list (read while bFastbootConfiguration is set).
StepResult ReadFastbootList(tagProjectConfig& cfg, const platform::IniFile& ini);
// The four lists of EFS changes (read while bPartOfEFS is set).
void ReadPartOfEfsLists(tagProjectConfig& cfg, const platform::IniFile& ini);
// The user-data files and folders (read while bBackupUserData is set).
StepResult ReadUserDataLists(tagProjectConfig& cfg, const platform::IniFile& ini);
// Download items that cannot go together.
StepResult CheckItemCombinations(const tagProjectConfig& cfg);
StepResult ReadSimLock(tagProjectConfig& cfg, const platform::IniFile& ini);
StepResult ReadNvLists(tagProjectConfig& cfg, const platform::IniFile& ini);
StepResult ReadAtLists(tagProjectConfig& cfg, const platform::IniFile& ini);

}  // namespace corvane::config_read
