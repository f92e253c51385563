/*
 * Looks up the message box for a configuration error, along with the flag that tells whether the
 * download items go off. All of it comes from one constant table, scanned from the top until the
 * error matches. The caption is the same for the whole table, so the lookup adds it instead of
 * each row.
 */
#include "config/config_errors.h"

#include <algorithm>
#include <array>

namespace corvane {

namespace {

struct ErrorRow {
  tagConfigError error;
  const char* text;
  MessageButtons buttons;
  MessageIcon icon;
  bool clears;
};

constexpr auto kOk = MessageButtons::Ok;
constexpr auto kNoIcon = MessageIcon::None;

// The size is written by hand and has to grow with the rows: a fifteenth row does not compile at
// 14, and a removed one leaves a zeroed row whose text is null. Only MissingVersion keeps the
// download items.
constexpr std::array<ErrorRow, 14> kErrors{{
    {tagConfigError::UnsupportedPlatform, "Config was wrong.Not support platform configuration.",
     kOk, kNoIcon, true},
    {tagConfigError::UnknownTerminalType, "Unknow the terminal type.", kOk, kNoIcon, true},
    {tagConfigError::MemoryType, "Memory type configuration was wrong.", kOk, kNoIcon, true},
    {tagConfigError::MissingVersion, "Could not find software version", kOk, kNoIcon, false},
    {tagConfigError::FastbootList, "Fastboot configration is incorrect!", kOk, kNoIcon, true},
    // The answer of this one's Cancel button changes nothing.
    {tagConfigError::UserDataMissing, "User data file not found.", MessageButtons::OkCancel,
     kNoIcon, true},
    {tagConfigError::PhonePcSuite, "Config was wrong.Phone type can't download PCSuite.", kOk,
     kNoIcon, true},
    {tagConfigError::BackupWithoutRestore,
     "Config was wrong.\nBackup and restore must be selected at same time.", kOk, kNoIcon, true},
    {tagConfigError::EfsWithPartOfEfs,
     "Config was wrong.\nEFS and part of EFS can't be selected at same time.", kOk, kNoIcon, true},
    {tagConfigError::SimLockListEmpty, "SIMLOCKList is empty!", kOk, MessageIcon::Warning, true},
    {tagConfigError::DefaultNvList, "Default NV configration is incorrect!", kOk, kNoIcon, true},
    {tagConfigError::CustomNvList, "Custom NV configration is incorrect!", kOk, kNoIcon, true},
    {tagConfigError::StartAtList, "Start AT command configration is incorrect!", kOk, kNoIcon,
     true},
    {tagConfigError::EndAtList, "End AT command configration is incorrect!", kOk, kNoIcon, true},
}};

}  // namespace

ConfigErrorMessage ConfigErrorMessageOf(tagConfigError error) {
  const auto row = std::find_if(kErrors.begin(), kErrors.end(),
                                [&](const ErrorRow& r) { return r.error == error; });
  // An error without a row gets a default-built message, and there clearsDownloadItems is true by
  // its initializer in the header.
  if (row == kErrors.end()) return {};
  return ConfigErrorMessage{{row->text, "Warning", row->buttons, row->icon}, row->clears};
}

}  // namespace corvane
