// TFlashSrcUiForm::LoadSecondPackageConfig: the second package's names, and the refusal of a pair
// of packages that cannot belong together.
#include <algorithm>
#include <array>
#include <string>
#include <string_view>

#include "core/flash_src_ui_form.h"
#include "platform/ini_file.h"

namespace corvane {

namespace {

// Searched by first only, so each pairing needs two rows, one for either order of the packages.
struct ModelPair {
  std::string_view first;
  std::string_view second;
};

// The after-sales models whose two packages pair with each other.
constexpr std::array<ModelPair, 4> kModelPairs{{
    {"ZR41", "ZR40"},
    {"ZR40", "ZR41"},
    {"ZR5503", "ZR5508"},
    {"ZR5508", "ZR5503"},
}};

constexpr const char* kSameFlashSizeText = "两个版本包中不能是相同Flash大小的版本[FlashType]";
constexpr const char* kPairingText = "ZR41或ZR55售后方案的配置不正确";
constexpr const char* kWarningCaption = "警告";

}  // namespace

void TFlashSrcUiForm::LoadSecondPackageConfig(const std::string& path) {
  const platform::IniFile ini(path);
  const int secondFlashType = ini.ReadInteger("Project", "FlashType", 0);
  // A missing name becomes UNKNOWN, which is no model's partner, so a first package listed in
  // kModelPairs is then refused.
  SecondPackageName = ini.ReadString("Project", "Name", "UNKNOWN");

  const auto pair = std::find_if(kModelPairs.begin(), kModelPairs.end(),
                                 [&](const ModelPair& p) { return p.first == Config.Name; });
  const char* refusal = nullptr;
  if (pair == kModelPairs.end()) {
    // Flash types are compared only for a first package outside kModelPairs; a paired model needs
    // the right partner name and may share the type.
    if (Config.FlashType == secondFlashType) refusal = kSameFlashSizeText;
  } else if (SecondPackageName != pair->second) {
    refusal = kPairingText;
  }
  if (refusal != nullptr) {
    // The download items are cleared and the error is set before the box is shown, so both already
    // hold while it is open.
    ClearDownloadItems();
    ConfigError = tagConfigError::SecondPackageMismatch;
    ShowMessageBox({refusal, kWarningCaption, MessageButtons::Ok, MessageIcon::None});
    ApplicationTerminate();
  }

  if (Config.bCheckMainboardType) {
    SecondPackageVersion = ini.ReadString("Project", "Version", "");
  }
}

}  // namespace corvane
