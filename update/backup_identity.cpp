// Whether a backup belongs to the device that is present: the identity values the device reports
// now against those its backup holds. A device whose values were wiped by the rewrite (none, empty
// or zeros) cannot say: the run that made the backup takes it for the backup's own, and any other
// run asks the user; one that reports a value the backup holds otherwise is another device, and
// must never receive this backup.
#include <algorithm>
#include <string>

#include "backup/identity_values.h"
#include "core/comms_thread.h"
#include "core/flash_src_ui_form.h"
#include "core/unrestored_backups.h"
#include "platform/ini_file.h"

namespace corvane {

namespace {

struct IdentityKey {
  const char* read;      // the read command
  const char* flag_key;  // BACKUP flag in "at.bak"
  const char* data_key;  // Data value in "at.bak"
};
// The values a device folder is named after.
constexpr IdentityKey kIdentityKeys[] = {
    {"AT+QBRSN=0,5\r\n\r\n", "bSN", "SN"},
    {"AT+QBRSN=0,7\r\n\r\n", "bIMEI", "IMEI"},
    {"AT+QBRSN=0,9\r\n", "bMEID", "MEID"},
};
static_assert(std::size(kIdentityKeys) == std::tuple_size_v<TCommsThread::IdentityValues>);

// The value as compared: without line ends, quotes and surrounding blanks; nullopt when it says
// nothing (empty or only zeros, as a rewritten device answers).
std::optional<std::string> Meaningful(const std::string& value) {
  std::string v = TrimBlanks(TCommsThread::TrimATReply(value));
  if (v.find_first_not_of('0') == std::string::npos) return std::nullopt;
  return v;
}

}  // namespace

TCommsThread::IdentityValues TCommsThread::ReadReportedIdentity(const IdentityWanted& wanted) {
  IdentityValues values;
  for (std::size_t i = 0; i < values.size() && Running(); ++i) {
    if (!wanted[i]) continue;
    // The check is the program's own: it waits for the answer, not for a fixed pause.
    std::string answer;
    if (QueryATCommandToResult(kIdentityKeys[i].read, answer) == 1) values[i] = Meaningful(answer);
  }
  return values;
}

TCommsThread::IdentityValues TCommsThread::BackupIdentityOf(const std::string& folder) {
  IdentityValues values;
  const platform::IniFile saved(folder + "/at.bak");
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (saved.ReadString("BACKUP", kIdentityKeys[i].flag_key, "0") != "1") continue;
    values[i] = Meaningful(saved.ReadString("Data", kIdentityKeys[i].data_key, ""));
  }
  return values;
}

TCommsThread::IdentityValues TCommsThread::IdentityOfThisRun() const {
  IdentityValues values;
  if (FReadSN) values[0] = Meaningful(StringSN);
  if (FReadIMEI) values[1] = Meaningful(StringIMEI);
  if (FReadMEID) values[2] = Meaningful(FStringMEID);
  return values;
}

bool TCommsThread::CouldBeSameDevice(const IdentityValues& reported, const IdentityValues& backup) {
  for (std::size_t i = 0; i < reported.size(); ++i) {
    if (reported[i] && backup[i] && *reported[i] != *backup[i]) return false;
  }
  return true;
}

bool TCommsThread::SameDevice(const IdentityValues& reported, const IdentityValues& backup) {
  bool shared = false;
  for (std::size_t i = 0; i < reported.size(); ++i) {
    if (reported[i] && backup[i]) shared = true;
  }
  return shared && CouldBeSameDevice(reported, backup);
}

UnrestoredBackups TCommsThread::Unrestored() const {
  return UnrestoredBackups(Form() != nullptr ? Form()->Settings()
                                             : platform::SettingsStore::User());
}

namespace {
constexpr const char* kUseReupdate =
    "This device has a backup that was not restored: use Re_update";
}  // namespace

bool TCommsThread::CheckKeptBackupBeforeReading() {
  const auto kept = Unrestored().Present();
  if (kept.empty()) return true;
  const IdentityValues device = ReadReportedIdentity();
  if (!Running()) return false;
  // A device that says nothing cannot show that it is not the one whose backup is kept.
  const bool saysNothing =
      std::none_of(device.begin(), device.end(), [](const auto& v) { return v; });
  // A rewritten device reads zeros: one that reads its own serial number and IMEI holds its data.
  const bool holdsItsData = device[0] && device[1];
  bool keptDevice = false;
  std::optional<std::string> incomplete;
  for (const auto& [name, folder] : kept) {
    if (!saysNothing && !SameDevice(device, BackupIdentityOf(folder))) continue;
    const auto missing = MissingFromBackup(folder);
    if (missing.empty()) {
      keptDevice = true;
      continue;
    }
    // No restore can be made from it: kept, it would only hold back a device that needs none.
    const std::string text = IncompleteBackupText(folder, missing);
    if (holdsItsData && Unrestored().ForgetFolder(folder)) {
      SetStatusText(csMessage,
                    text +
                        "; the device reads its own serial number and IMEI, so the backup is "
                        "no longer kept",
                    mtNormal);
    } else if (!incomplete) {
      incomplete = text;
    }
  }
  if (keptDevice) {
    if (Form() != nullptr) Form()->OfferReupdateOfKeptBackup();
    SetError(kUseReupdate);
    return false;
  }
  if (incomplete) {
    SetError(*incomplete);
    return false;
  }
  return true;
}

bool TCommsThread::CheckNoUnrestoredBackup() {
  // A device that was rewritten and then only partly given its data back reads as a whole device
  // again; backing it up now would take the gaps for its data and the kept backup for rubbish.
  const IdentityValues device = IdentityOfThisRun();
  for (const auto& [name, folder] : Unrestored().Present()) {
    if (SameDevice(device, BackupIdentityOf(folder))) {
      if (Form() != nullptr) Form()->OfferReupdateOfKeptBackup();
      SetError(kUseReupdate);
      return false;
    }
  }
  return true;
}

bool TCommsThread::CheckReturnedDevice() {
  if (FDeviceBackupDir.empty() || !FATHandle.IsOpen() || !Running()) return true;
  // Only a value the backup holds can tell another device: the others are not asked for.
  const IdentityValues backup = BackupIdentityOf(FDeviceBackupDir);
  IdentityWanted wanted{};
  for (std::size_t i = 0; i < backup.size(); ++i) wanted[i] = backup[i].has_value();
  const IdentityValues reported = ReadReportedIdentity(wanted);
  if (!Running()) return false;
  if (CouldBeSameDevice(reported, backup)) return true;
  SetError(kBackupOfAnotherDevice);
  return false;
}

}  // namespace corvane
