/*
 * Keeps device-to-folder pairs as text values under one settings key; ForgetFolder and Present
 * edit them in a callback that returns whether it removed anything.
 */
#include "core/unrestored_backups.h"

#include "platform/file_kind.h"

namespace corvane {

bool UnrestoredBackups::Remember(const std::string& deviceName, const std::string& folder) {
  return store_.SetText(kUnrestoredBackupsKey, deviceName, folder);
}

bool UnrestoredBackups::ForgetFolder(const std::string& folder) {
  return store_.Update(kUnrestoredBackupsKey, [&](platform::SettingsStore::Values& values) {
    return std::erase_if(values, [&](const auto& v) { return v.second.text == folder; }) > 0;
  });
}

std::map<std::string, std::string> UnrestoredBackups::Present() {
  std::map<std::string, std::string> present;
  store_.Update(kUnrestoredBackupsKey, [&](platform::SettingsStore::Values& values) {
    // The type is tested first, so a value that is not text is dropped without a folder check, and
    // the loop below copies only text.
    const auto gone = std::erase_if(values, [](const auto& v) {
      return v.second.type != platform::SettingsValue::Type::Text ||
             !platform::IsFolder(v.second.text);
    });
    for (const auto& [name, value] : values) present[name] = value.text;
    return gone > 0;
  });
  return present;
}

}  // namespace corvane
