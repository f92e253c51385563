// Per-project choices of the update sequence, as tables.
#pragma once

#include <initializer_list>
#include <optional>
#include <string_view>

#include "core/projects.h"

namespace corvane::update {

// The disk-mode command of PC-suite and modem-only jobs.
struct DiskModeCommand {
  std::initializer_list<int> projects;
  std::string_view command;
};
inline constexpr std::string_view kDiskModeD1 = "AT+DISK=8,\"D1\"\r\n\r\n";
inline constexpr std::string_view kDiskModeD2 = "AT+DISK=8,\"D2\"\r\n\r\n";

inline std::optional<std::string_view> DiskModeCommandFor(int project) {
  static const DiskModeCommand table[] = {
      {{3, 12, 15, 16, 17, 18, 21, 22, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 38, 39, 48},
       kDiskModeD1},
      {{13, 23, 34}, kDiskModeD2},
  };
  for (const auto& row : table) {
    if (OneOf(project, row.projects)) return row.command;
  }
  return std::nullopt;
}

// Which NV backup a device gets, and so which backup files its folder holds.
enum class NvBackupKind { Pemrose, NvOnly, NvAndRfNv };

inline NvBackupKind NvBackupKindFor(int project, int platformType, bool pemrose) {
  if (project == 12 && pemrose) return NvBackupKind::Pemrose;
  if (platformType == 1 || project == 35) return NvBackupKind::NvOnly;
  if (platformType == 2 || IsCdmaProject(project)) return NvBackupKind::NvOnly;
  return NvBackupKind::NvAndRfNv;
}

// The identity value a backup must have read besides the serial number and the test
// information. The editions that never read the IMEI demand the value they read in its place.
enum class DemandedIdentity { Imei, Meid, Esn };

inline DemandedIdentity DemandedIdentityFor(int project, int platformType) {
  if (platformType == 2 || IsCdmaProject(project)) return DemandedIdentity::Meid;
  if (project == 35) return DemandedIdentity::Esn;
  return DemandedIdentity::Imei;
}

// How a device is sent into its restart after the write.
enum class RestartCommand { None, Reset, PowerOff };

inline RestartCommand RestartCommandFor(int project, bool phoneProject) {
  if (phoneProject) return RestartCommand::Reset;
  if (OneOf(project, {0, 1, 2, 4, 5, 6, 7, 8, 9, 10, 11, 14, 19, 20, 42})) {
    return RestartCommand::PowerOff;
  }
  return RestartCommand::None;
}

// Pause before each attempt to reopen the diagnostic port after the restart.
inline int DiagReopenPauseMs(int project) {
  const bool quick = OneOf(project, {3,  6,  12, 13, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27,
                                     28, 29, 30, 31, 32, 33, 34, 36, 37, 38, 39, 40, 41, 42, 48});
  return quick ? 3000 : 10000;
}

// Projects whose device gets a second reset before the end list.
inline bool WantsSecondReset(int project) {
  return OneOf(project, {6, 19, 20});
}

// Projects that show the device's version before the AT port is closed at the end.
inline bool ShowsVersionAtEnd(int project) {
  return OneOf(project, {2, 6});
}

}  // namespace corvane::update
