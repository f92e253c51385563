// The download options dialog without any widget: which control mirrors which download item, and
// what Apply writes.
#pragma once

#include <array>
#include <optional>

#include "core/project_config.h"
#include "core/window_hooks.h"

namespace corvane::dialogs {

struct OptionControl {
  const char* name;     // the control of the window description
  const char* caption;  // its caption
  int tagProjectConfig::*item;
  bool radio;  // one of the two radio buttons under "PC Suite"
};

// In the order the dialog lists them.
inline constexpr std::array kOptionControls{
    OptionControl{"EFSChBox", "EFS File", &tagProjectConfig::bEFS, false},
    OptionControl{"BackupChBox", "Backup", &tagProjectConfig::bBackup, false},
    OptionControl{"RestoreChBox", "Restore", &tagProjectConfig::bRestore, false},
    OptionControl{"AMSSChBox", "Multi---Image", &tagProjectConfig::bAMSSFile, false},
    OptionControl{"PCSuiteChBox", "PC Suite", &tagProjectConfig::bPCSuite, false},
    OptionControl{"RadioButton_CDROM", "CDROM", &tagProjectConfig::bCDROM, true},
    OptionControl{"RadioButton_DISK", "DISK", &tagProjectConfig::bDISK, true},
    OptionControl{"BootloaderChBox", "Bootloader", &tagProjectConfig::bBootloader, false},
};

// Ticks of the controls, in kOptionControls' order.
using OptionTicks = std::array<bool, kOptionControls.size()>;

OptionTicks ReadOptions(const tagProjectConfig& config);

// Apply: refuses (with the box to show) when none of the six check boxes is ticked and writes
// nothing; otherwise writes every item and returns nullopt.
std::optional<MessageBoxRequest> ApplyOptions(const OptionTicks& ticks, tagProjectConfig& config);

}  // namespace corvane::dialogs
