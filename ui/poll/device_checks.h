// What a readiness pass and Start decide about an attached device, without threads or controls:
// the project code, mainboard and memory checks, the outcome of a pass by project, the model and
// software match, the version comparison and the device time-out's box.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/project_config.h"
#include "core/window_hooks.h"
#include "window/window_rules.h"

namespace corvane {

// A refusal's text; nullopt when the device passes.
using Refusal = std::optional<std::string>;

// The size name of a memory size code.
std::string SizeName(int code);

// The configured version's project code (its text before the first ".") against the device's
// version. Upper-cases `configVersion` in place.
Refusal ProjectCodeRefusal(std::string& configVersion, const std::string& deviceVersion);

// The mainboard codes (last four characters) of the configured and the device's version, with the
// second package's code as the alternative of the ZR40 and ZR41 packages. Upper-cases the three
// texts in place.
Refusal MainboardRefusal(std::string& configVersion, std::string& deviceVersion,
                         const std::string& name, std::string& secondPackageVersion);

enum class MemoryKind { DataCard, Router };
// The flash information answer against the configured sizes and flash IDs. Upper-cases
// `flashInfo` and `supportFlashId` in place.
Refusal MemoryRefusal(MemoryKind kind, std::string& flashInfo, const std::string& flashSize,
                      const std::string& ramSize, std::string& supportFlashId);

// The driver helper serves these projects.
bool UsesDriverHelper(int project);

// Project refusals of a pass whose ports are present and whose checks passed.
Refusal ProjectRefusal(int project, const std::string& deviceVersion,
                       const std::string& configVersion, int diagPortCount);

// What a ready pass shows and does.
struct ReadyOutcome {
  std::string status = "Ready";
  bool japaneseStatus = false;
  std::string version;           // Label_version
  bool refreshPictures = false;  // RefreshButtonImages
  bool endsPoll = false;
  bool stopsDeviceTimer = false;  // Timer1
  bool deviceReady = false;       // bDeviceReady
};
ReadyOutcome ReadyOutcomeFor(int project, bool modeSwitchSent, const std::string& deviceVersion);

// What a pass shows while a port box is empty.
struct NotReadyOutcome {
  std::string status = "Not Ready";
  bool japaneseStatus = false;
  std::optional<std::string> version;  // nullopt: Label_version keeps its text
  bool disablesNext = true;            // Label21
  bool clearsDriverAnswer = false;     // ClearUninstallUDisk first
};
NotReadyOutcome NotReadyOutcomeFor(int project);

// The device revision against the configured version: equal, or each of its three numbers at
// least the configured one. A text that lacks a part, or a part that is no number, gives false.
bool IsDeviceVersionCurrent(const std::string& deviceRevision, const std::string& configVersion);

// The model variant against the packages.
struct ModelMatch {
  enum class Verdict { Pass, SwitchPackage, Refuse };
  Verdict verdict = Verdict::Refuse;
  std::string text;  // the refusal's text
};
ModelMatch MatchModel(const std::string& model, const std::string& name,
                      const std::string& secondPackageName, int packet);

// The box of the device time-out, for the editions that have it; nullopt elsewhere.
std::optional<MessageBoxRequest> DeviceTimeoutBox(const tagProjectConfig& config);

// The box that names the device's ports this user may not open and what to do about it, in the
// language of the edition's own texts.
MessageBoxRequest PortAccessBox(const tagProjectConfig& config,
                                const std::vector<PortAccessDenial>& denials);

}  // namespace corvane
