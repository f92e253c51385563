/*
 * Reads numbered keys of the configuration file into the lists of tagProjectConfig and checks some
 * settings against each other. One loop walks the keys, and each list reader hands it a callable
 * that checks, converts and stores a value. The first error ends that reader and goes back to its
 * caller, with the entries stored before it left in place.
 */
#include "config/config_lists.h"

#include <algorithm>
#include <string>
#include <string_view>

namespace corvane::config_read {

namespace {

// Reads the values of prefix + first .. prefix + last until the first empty one. `take` returns an
// error to end the list without taking the value.
template <typename Take>
StepResult ReadListKeys(const platform::IniFile& ini, std::string_view section,
                        std::string_view prefix, int first, int last, Take take) {
  for (int index = first; index <= last; ++index) {
    const std::string value =
        ini.ReadString(section, std::string(prefix) + std::to_string(index), "");
    // A missing key reads as the default "", so a gap in the numbering ends the list: with NV1,
    // NV2 and NV4 present, NV4 is not read.
    if (value.empty()) break;
    if (auto error = take(value)) return error;
  }
  return std::nullopt;
}

StringList ReadPlainList(const platform::IniFile& ini, std::string_view section,
                         std::string_view prefix, int last) {
  StringList list;
  // Numbering starts at 0, so last = 99 admits 100 entries. The callable has no error to give,
  // hence the dropped result.
  ReadListKeys(ini, section, prefix, 0, last, [&](const std::string& value) -> StepResult {
    list.push_back(value);
    return std::nullopt;
  });
  return list;
}

// Blanks and control characters, which a partition or file name never ends with.
std::string_view TrimControls(std::string_view s) {
  // The cast matters where char is signed: bytes from 0x80 up, as in UTF-8 names, would be
  // negative, pass the <= 0x20 test and be cut off.
  auto unwanted = [](char c) { return static_cast<unsigned char>(c) <= 0x20 || c == 0x7F; };
  while (!s.empty() && unwanted(s.front())) s.remove_prefix(1);
  while (!s.empty() && unwanted(s.back())) s.remove_suffix(1);
  return s;
}

constexpr std::string_view kAtEnding = "\r\n\r\n";

}  // namespace

StepResult ReadFastbootList(tagProjectConfig& cfg, const platform::IniFile& ini) {
  cfg.FastbootFileCmdList.clear();
  cfg.FastbootFileNameList.clear();
  auto error = ReadListKeys(
      ini, "FastbootDownloadFiles", "DL", 0, 14, [&](const std::string& value) -> StepResult {
        // Only the first bar divides, so later ones stay in the file name: "boot | boot.img" gives
        // "boot" and "boot.img" after trimming. Both lists grow together, which keeps index i the
        // same pair in each.
        const auto bar = value.find('|');
        if (bar == std::string::npos) return tagConfigError::FastbootList;
        const std::string_view v = value;
        cfg.FastbootFileCmdList.emplace_back(TrimControls(v.substr(0, bar)));
        cfg.FastbootFileNameList.emplace_back(TrimControls(v.substr(bar + 1)));
        return std::nullopt;
      });
  if (error) return error;
  cfg.bFastbootConfiguration = 1;
  return std::nullopt;
}

void ReadPartOfEfsLists(tagProjectConfig& cfg, const platform::IniFile& ini) {
  cfg.RemoveFilesList = ReadPlainList(ini, "RemoveFiles", "RF", 99);
  cfg.RemoveDirList = ReadPlainList(ini, "RemoveDir", "RD", 99);
  cfg.CreateDirList = ReadPlainList(ini, "CreateDir", "CD", 99);
  cfg.AddFilesList = ReadPlainList(ini, "AddFiles", "AF", 99);
  cfg.bPartOfEFS = 1;
}

StepResult ReadUserDataLists(tagProjectConfig& cfg, const platform::IniFile& ini) {
  cfg.UserDataFilesList = ReadPlainList(ini, "UserDataFiles", "UF", 999);
  cfg.UserDataDirList = ReadPlainList(ini, "UserDataDir", "UD", 999);
  // One file or one folder is enough; only two empty lists are an error.
  if (cfg.UserDataFilesList.empty() && cfg.UserDataDirList.empty()) {
    return tagConfigError::UserDataMissing;
  }
  return std::nullopt;
}

StepResult CheckItemCombinations(const tagProjectConfig& cfg) {
  if (cfg.bPhoneProject && cfg.bPCSuite) return tagConfigError::PhonePcSuite;
  // Compared as truth values, since two different non-zero numbers still mean that both are
  // selected.
  if ((cfg.bBackup != 0) != (cfg.bRestore != 0)) return tagConfigError::BackupWithoutRestore;
  if (cfg.bEFS && cfg.bPartOfEFS) return tagConfigError::EfsWithPartOfEfs;
  return std::nullopt;
}

StepResult ReadSimLock(tagProjectConfig& cfg, const platform::IniFile& ini) {
  cfg.SimLockText = ini.ReadString("SIMLOCK", "bSimLock", "");
  if (cfg.SimLockText.empty()) {
    cfg.bSimLockOn = 0;
    return std::nullopt;
  }
  cfg.bSimLockOn = 1;
  switch (cfg.SimLockText.front()) {
    case '0':
      cfg.bSimLockList = 0;
      break;
    case '1':
      cfg.bSimLockList = 1;
      // Something must follow the first digit and one more character: "1" and "1," are refused,
      // "1,5" passes.
      if (cfg.SimLockText.size() <= 2) return tagConfigError::SimLockListEmpty;
      break;
    // Any other first character leaves bSimLockList at its earlier value.
    default:
      break;
  }
  return std::nullopt;
}

StepResult ReadNvLists(tagProjectConfig& cfg, const platform::IniFile& ini) {
  // Cleared once, because both sections append to this list: defaults come first, custom items
  // after them.
  cfg.NVItemList.clear();
  auto reader = [&](tagConfigError error) {
    return [&cfg, error](const std::string& value) -> StepResult {
      std::string upper = value;
      std::transform(upper.begin(), upper.end(), upper.begin(), [](char c) {
        return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
      });
      if (upper.find(':') == std::string::npos) return error;
      cfg.NVItemList.push_back(std::move(upper));
      return std::nullopt;
    };
  };
  if (auto error =
          ReadListKeys(ini, "NV_Default", "NV", 1, 1000, reader(tagConfigError::DefaultNvList))) {
    return error;
  }
  return ReadListKeys(ini, "NV_Custom", "NV", 1, 1000, reader(tagConfigError::CustomNvList));
}

StepResult ReadAtLists(tagProjectConfig& cfg, const platform::IniFile& ini) {
  auto reader = [](StringList& list, tagConfigError error) {
    return [&list, error](const std::string& value) -> StepResult {
      // The match is case-sensitive and may lie anywhere in the value.
      if (value.find("AT") == std::string::npos) return error;
      list.push_back(value + std::string(kAtEnding));
      return std::nullopt;
    };
  };
  cfg.StartATList.clear();
  if (auto error = ReadListKeys(ini, "Start_AT", "AT", 1, 1000,
                                reader(cfg.StartATList, tagConfigError::StartAtList))) {
    return error;
  }
  cfg.EndATList.clear();
  return ReadListKeys(ini, "End_AT", "AT", 1, 1000,
                      reader(cfg.EndATList, tagConfigError::EndAtList));
}

}  // namespace corvane::config_read
