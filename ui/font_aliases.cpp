#include "ui/font_aliases.h"

#include <fontconfig/fontconfig.h>

#include <string>

namespace corvane::ui {

extern const char kFontAliasesXml[];  // font_aliases_data.cpp, generated from the alias file

namespace {

// The rules go into the current configuration rather than a replacement one named by
// FONTCONFIG_FILE: whatever configuration the user runs with stays in force, and no file has to
// be written or found at run time. Qt reads fontconfig's current configuration and never reloads
// it while its application lives, so rules added before the application hold for its life.
FcConfig* CurrentConfig() {
  if (FcInit() != FcTrue) return nullptr;
  return FcConfigGetCurrent();
}

}  // namespace

bool LoadFontAliases() {
  FcConfig* config = CurrentConfig();
  if (config == nullptr) return false;
  return FcConfigParseAndLoadFromMemory(config, reinterpret_cast<const FcChar8*>(kFontAliasesXml),
                                        FcTrue) == FcTrue;
}

bool LoadFontAliasesFromFile(const std::filesystem::path& file) {
  FcConfig* config = CurrentConfig();
  if (config == nullptr) return false;
  const std::string name = file.string();
  return FcConfigParseAndLoad(config, reinterpret_cast<const FcChar8*>(name.c_str()), FcTrue) ==
         FcTrue;
}

}  // namespace corvane::ui
