// The device's identity values: read over the AT port before the rewrite, kept in "at.bak" and
// written back afterwards.
#include <cstdint>
#include <span>
#include <string>

#include "backup/backup_file.h"
#include "backup/identity_values.h"
#include "core/comms_thread.h"
#include "core/projects.h"
#include "platform/clock.h"
#include "platform/ini_file.h"
#include "platform/reply_wait.h"

namespace corvane {
namespace {

// How a failed write of an item is told. Either way the later items are still written.
enum class OnFailure {
  Reported,  // through SetError: the run fails and its backup stays
  NoteOnly,  // an ordinary line instead of a failure
};

struct IdentityItem {
  const char* flag_key;  // key in BACKUP; nullptr: the item has none
  const char* data_key;  // key in Data
  std::string TCommsThread::*value;
  int TCommsThread::*flag;
  const char* write_prefix;
  int selector;
  ValueForm form;
  const char* restored;  // status after a write
  const char* failure;   // failure text (an ordinary line for NoteOnly)
  OnFailure on_failure;
};

using T = TCommsThread;
constexpr auto Q = ValueForm::Quoted;
constexpr auto B = ValueForm::Bare;

// In "at.bak" order; the first twelve have a read flag in BACKUP. The restore writes in this
// order too (the SIM lock goes between UIT89 and CLLEN).
const IdentityItem kIdentityItems[] = {
    {"bSN", "SN", &T::StringSN, &T::FReadSN, "AT+QBRSN=1,5,", 0, Q, "Restore SN",
     "Fail to write SN", OnFailure::Reported},
    {"ESN", "ESN", &T::FStringESN, &T::FReadESN, "AT+QBRSN=1,8,", 11, Q, "Restore ESN",
     "Fail to write ESN", OnFailure::Reported},
    {"bIMEI", "IMEI", &T::StringIMEI, &T::FReadIMEI, "AT+QBRSN=1,7,", 1, Q, "Restore IMEI",
     "Fail to write IMEI", OnFailure::Reported},
    {"bIMEI_1", "IMEI_1", &T::FStringIMEI_1, &T::FReadIMEI_1, "AT+QBRSN=1,6,", 14, Q,
     "Restore IMEI_1", "Fail to write IMEI_1", OnFailure::Reported},
    {"bMEID", "MEID", &T::FStringMEID, &T::FReadMEID, "AT+QBRSN=1,9,", 111, Q, "Restore MEID",
     "Fail to write MEID", OnFailure::Reported},
    {"bBLUETOOTH", "BLUETOOTHADDR", &T::FStringBluetoothAddr, &T::FReadBluetooth, "AT+QBRSN=1,10,",
     6, Q, "Restore BlueTooth Addr", "Fail to Write BlueTooth Addr", OnFailure::Reported},
    {"bSalesCount", "SalesCount", &T::FStringSalesCount, &T::FReadSalesCount, "AT+QBRSN=1,11,", 15,
     Q, "Restore SalesCount/WIFIMAC", "Not support write SalesCount/WIFIMAC.", OnFailure::NoteOnly},
    {"bWifiCal", "WifiCal", &T::FStringWifiCal, &T::FReadWifiCal, "AT+WIFICAL=", 17, Q,
     "Restore wifi cal", "Fail to wifi cal", OnFailure::Reported},
    {"bSalesInfo", "SalesInfo", &T::FStringSalesInfo, &T::FReadSalesInfo, "AT+QBRSN=1,12,", 16, Q,
     "Restore sales information", "Fail to Write sales information", OnFailure::Reported},
    {"bTESTINF", "TESTINF", &T::StringTESTINFO, &T::FReadTESTINF, "AT+TESTINF2=", 2, Q,
     "Restore TESTINFO", "Fail to write TESTINFO", OnFailure::Reported},
    {"bUIT87", "UIT87", &T::FStringUIT87, &T::FReadUIT87, "AT+CUIT87=", 12, B, "Restore UIT87",
     "Fail to write UIT87", OnFailure::Reported},
    {"bUIT89", "UIT89", &T::FStringUIT89, &T::FReadUIT89, "AT+CUIT89=", 13, B, "Restore UIT89",
     "Fail to write UIT89", OnFailure::Reported},
    {nullptr, "CLLEN", &T::FStringCLLEN, &T::FReadCLLEN, "AT+CLLEN=", 7, B, "Restore CLLEN",
     "Fail to write CLLEN", OnFailure::Reported},
    {nullptr, "RVREQ", &T::FStringRVREQ, &T::FReadRVREQ, "AT+RVREQ=", 8, B, "Restore PLMN",
     "Fail to write PLMN", OnFailure::Reported},
    {nullptr, "GMI", &T::FStringGMI, &T::FReadGMI, "AT+GMI=", 9, Q, "Restore GMI",
     "Fail to write GMI", OnFailure::Reported},
};
constexpr std::size_t kFlaggedItems = 12;
constexpr std::size_t kCllen = 12, kRvreq = 13, kGmi = 14;

const IdentityItem* ItemBySelector(int selector) {
  for (const auto& item : kIdentityItems) {
    if (item.selector == selector) return &item;
  }
  return nullptr;
}

// The project-dependent items of "at.bak" and of the restore.
std::span<const std::size_t> ExtraItems(int project) {
  static constexpr std::size_t kAll[] = {kCllen, kRvreq, kGmi};
  static constexpr std::size_t kGmiOnly[] = {kGmi};
  if (project == 8 || project == 10) return kAll;
  if (project == 18) return kGmiOnly;
  return {};
}

}  // namespace

std::string TCommsThread::RemoveCrLf(const std::string& text) {
  return WithoutCrLf(text);
}

// ---- Reading
// -------------------------------------------------------------------------------------

int TCommsThread::ReadBackupInfo() {
  const auto status = [this](const std::string& text) { SetStatusText(csMessage, text, mtNormal); };
  // One read into `value`; `ok`/`fail` are the status lines of its outcome.
  const auto read = [&](const char* command, std::string& value, const char* ok, const char* fail) {
    const bool good = QueryATCommand(command, value) == 1;
    status(good ? ok : fail);
    return good;
  };
  // A read tried again up to two more times while it keeps failing.
  const auto read_with_retry = [&](const char* command, std::string& value) {
    for (int attempt = 0; attempt < 3; ++attempt) {
      if (QueryATCommand(command, value) == 1) return true;
    }
    return false;
  };

  if (!FATHandle.IsOpen()) {
    SetError("Serial handle is failed");
    return 0;
  }
  const int p = ProjectNumber;

  if (!read("AT+QBRSN=0,5\r\n\r\n", StringSN, "Read SN", "SN ERROR")) {
    FReadSN = 0;
    return 0;
  }
  FReadSN = 1;

  FReadIMEI = 0;
  if (!(PlatformType == 2 || p == 35 || IsCdmaProject(p))) {
    if (!read_with_retry("AT+QBRSN=0,7\r\n\r\n", StringIMEI)) {
      status("IMEI ERROR");
      return 0;
    }
    status("Read IMEI");
    // Blanks around the digits do not make fifteen zeros an IMEI.
    const std::string imei = TrimBlanks(TrimATReply(StringIMEI));
    if (imei.empty() || imei == "000000000000000") return 0;
    FReadIMEI = 1;
  }

  FReadIMEI_1 = 0;
  if (p == 47) {
    if (read_with_retry("AT+QBRSN=0,6\r\n\r\n", FStringIMEI_1)) {
      status("Read IMEI_1");
      FReadIMEI_1 = TrimATReply(FStringIMEI_1).empty() ? 0 : 1;
    } else {
      status("IMEI_1 ERROR");
    }
  }

  if (p == 35 || p == 36) read("AT+QBRSN=0,8\r\n", FStringESN, "Read ESN", "ESN ERROR");
  FReadESN = 0;
  if (ESN) {
    if (read("AT+QBRSN=0,8\r\n", FStringESN, "Read ESN", "ESN ERROR")) {
      FReadESN = FStringESN.empty() ? 0 : 1;
    }
  }

  FReadMEID = 0;
  if (PlatformType == 2 || IsCdmaProject(p)) {
    if (read("AT+QBRSN=0,9\r\n", FStringMEID, "Read MEID", "MEID ERROR")) {
      FReadMEID = TrimATReply(FStringMEID).empty() ? 0 : 1;
    }
  }

  FReadBluetooth = 0;
  if (read("AT+QBRSN=0,10\r\n\r\n", FStringBluetoothAddr, "Read BlueTooth Addr",
           "BlueTooth ERROR")) {
    FReadBluetooth = TrimATReply(FStringBluetoothAddr).empty() ? 0 : 1;
  }
  FReadWifiCal = read("AT+WIFICAL?\r\n", FStringWifiCal, "Read Wifi cal", "Wifi cal ERROR");
  FReadSalesCount = read("AT+QBRSN=0,11\r\n\r\n", FStringSalesCount, "Read SalesCount/WIFIMAC",
                         "SalesCount/WIFIMAC ERROR");
  FReadSalesInfo = read("AT+QBRSN=0,12\r\n\r\n", FStringSalesInfo, "Read sales information",
                        "Null sales information");

  if (QueryATCommand("AT+TESTINF2=?\r\n\r\n", StringTESTINFO) != 1) {
    status("TESTINFO ERROR");
    FReadTESTINF = 0;
    return 0;
  }
  StringTESTINFO = CleanTestInfo(StringTESTINFO, UIT_NewWays != 0);
  status("Read TESTINFO");
  FReadTESTINF = 1;

  const auto read_uit = [&](const char* command, std::string& value, const char* ok,
                            const char* fail) {
    if (!read(command, value, ok, fail)) return 0;
    value = TrimBlanks(WithoutCrLf(value));
    return 1;
  };
  FReadUIT87 = read_uit("AT+CUIT87?\r\n", FStringUIT87, "Read UIT87", "UIT87 ERROR");
  FReadUIT89 = read_uit("AT+CUIT89?\r\n", FStringUIT89, "Read UIT89", "UIT89 ERROR");

  if (p == 8 || p == 10) {
    FReadCLLEN =
        read("AT+CLLEN?\r\n\r\n", FStringCLLEN, "Read CLLEN", "Not support command:CLLEN......");
    FReadRVREQ =
        read("AT+RVREQ?\r\n\r\n", FStringRVREQ, "Read RVREQ", "Not support command:RVREQ......");
  }
  if (p == 8 || p == 10 || p == 18) {
    FReadGMI = read("AT+GMI\r\n\r\n", FStringGMI, "Read GMI", "Not support command:GMI......");
  }
  return 1;
}

// ---- at.bak
// --------------------------------------------------------------------------------------

void TCommsThread::WriteATBackup() {
  if (!Running()) return;
  // A fresh file: an earlier backup of this device is kept aside, and none of its keys can pass
  // for a value of this run. Every key is gathered first and the file written and flushed once.
  BackupFileWriter fresh;
  if (!CreateBackupFile(fresh, atbakFile)) return;
  platform::IniFile ini(atbakFile);
  bool ok = true;
  for (std::size_t i = 0; i < kFlaggedItems; ++i) {
    const auto& item = kIdentityItems[i];
    const bool read = this->*item.flag == 1;
    ok = ini.SetString("BACKUP", item.flag_key, read ? "1" : "0") && ok;
    if (read) ok = ini.SetString("Data", item.data_key, WithoutCrLf(this->*item.value)) && ok;
  }
  for (const auto i : ExtraItems(ProjectNumber)) {
    const auto& item = kIdentityItems[i];
    if (this->*item.flag == 1) {
      ok = ini.SetString("Data", item.data_key, WithoutCrLf(this->*item.value)) && ok;
    }
  }
  const std::string text = ini.Text();
  const auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  ok = fresh.Write(bytes) && ok;
  ok = fresh.Commit() && ok;
  if (!ok) {
    fresh.Discard();
    FailBackupWrite(atbakFile);
  }
}

// ---- Restore
// -------------------------------------------------------------------------------------

int TCommsThread::RestoreBackupInfo() {
  StringSN.clear();
  StringIMEI.clear();
  StringTESTINFO.clear();
  StringSIMLOCK.clear();
  {
    const platform::IniFile ini(atbakFile);
    for (const auto& item : kIdentityItems) {
      if (this->*item.flag == 1) this->*item.value = ini.ReadString("Data", item.data_key, "");
    }
  }
  if (!FATHandle.IsOpen()) {
    SetError("Serial handle is failed");
    return 0;
  }
  for (int n = 0; n < 10; ++n) {
    SetStatusText(csMessage, "Test Serial port (" + std::to_string(n) + ").", mtNormal);
    if (WriteATValue("AT\r\n", -1, "") == 1) {
      SetStatusText(csMessage, "Serial port ready", mtNormal);
      break;
    }
    platform::SleepMs(200);
  }

  // Writes one item; false when it stayed unwritten. A value that cannot be written is skipped:
  // the items behind it are still the device's own and still go back, and the failure already
  // reported fails the run, so the backup stays for a later attempt.
  const auto restore = [this](const IdentityItem& item) {
    if (this->*item.flag != 1) return true;
    if ((this->*item.value).empty()) {
      // Nothing was kept for it: an empty value is never written over the device's own.
      SetStatusText(csMessage, std::string(item.data_key) + " Empty.", mtNormal);
      return true;
    }
    if (WriteATValue(item.write_prefix, item.selector, item.failure) == 1) {
      SetStatusText(csMessage, item.restored, mtNormal);
      return true;
    }
    if (item.on_failure == OnFailure::NoteOnly) {
      SetStatusText(csMessage, item.failure, mtNormal);
      return true;
    }
    return false;
  };
  const auto stopped = [this] { return FResultCode.load() == kResultStopped; };

  bool allWritten = true;
  for (std::size_t i = 0; i < kFlaggedItems && !stopped(); ++i) {
    allWritten = restore(kIdentityItems[i]) && allWritten;
  }
  if (ProjectNumber != 35 && bSimLockOn && Running()) {
    if (WriteATValue("AT+NWLSET=", 4, "Fail to write SIMLOCK to phone") == 1) {
      SetStatusText(csMessage, "Write SIMLOCK successfully", mtNormal);
    } else {
      allWritten = false;
    }
  }
  for (const auto i : ExtraItems(ProjectNumber)) {
    if (stopped()) break;
    allWritten = restore(kIdentityItems[i]) && allWritten;
  }
  return allWritten && !stopped() ? 1 : 0;
}

std::string TCommsThread::UnsendableIdentityItem() const {
  // What the restore will send: the values this run read, as "at.bak" keeps them, and the values
  // "at.bak" gives back. An empty value is never sent and so never in the way.
  const platform::IniFile ini(atbakFile);
  const auto unsendable = [&](const IdentityItem& item) {
    if (this->*item.flag != 1) return false;
    const std::string kept = ini.ReadString("Data", item.data_key, "");
    const std::string read = bBackup ? WithoutCrLf(this->*item.value) : std::string();
    return (!kept.empty() && !IsSendableIdentityValue(kept, item.form)) ||
           (!read.empty() && !IsSendableIdentityValue(read, item.form));
  };
  for (std::size_t i = 0; i < kFlaggedItems; ++i) {
    if (unsendable(kIdentityItems[i])) return kIdentityItems[i].data_key;
  }
  for (const auto i : ExtraItems(ProjectNumber)) {
    if (unsendable(kIdentityItems[i])) return kIdentityItems[i].data_key;
  }
  return {};
}

int TCommsThread::WriteATValue(const std::string& prefix, int selector,
                               const std::string& failure_text) {
  const bool quiet = selector == 15 || selector == -1;
  const auto fail = [&] {
    if (!quiet) SetError(failure_text);
    return 0;
  };
  std::string command;
  if (selector == -1) {
    command = prefix;
  } else if (selector == 4) {
    if (!bSimLockList) {
      command = "AT+NWLSET=0\r\n";
    } else {
      if (!IsSendableIdentityValue(SimLockText, ValueForm::Line)) return fail();
      command = prefix + SimLockText + "\r\n";
    }
  } else {
    const IdentityItem* item = ItemBySelector(selector);
    if (!item) return fail();
    const std::string& value = this->*item->value;
    // A value from the backup file is outside input: it must not end or extend the command.
    if (!IsSendableIdentityValue(value, item->form)) return fail();
    command = prefix + (item->form == ValueForm::Quoted ? "\"" + value + "\"" : value) + "\r\n";
  }

  std::size_t written = 0;
  const auto bytes =
      std::span(reinterpret_cast<const std::uint8_t*>(command.data()), command.size());
  if (!FATHandle.Write(bytes, &written) || written != command.size()) {
    SetError("->Could not send command to serial port");
    return 0;
  }
  const std::int64_t start_s = platform::NowMs() / 1000;
  const platform::ReplyDeadline bound(8000);
  while (platform::NowMs() / 1000 - start_s < 8 || bound.FloorHolds()) {
    if (FResultCode.load() == kResultStopped) return 0;
    std::array<std::uint8_t, 129> area{};
    platform::SleepMs(bFastSpeedDownload ? 300 : 800);
    std::size_t got = 0;
    if (!FATHandle.Read(std::span(area).first(128), &got)) return 0;
    const std::string text(reinterpret_cast<const char*>(area.data()));
    if (text.find("OK") != std::string::npos) return 1;
    if (text.find("ERROR") != std::string::npos) {
      switch (selector) {
        case 7:
          SetStatusText(csMessage, "Could not support command:CLLEN", mtNormal);
          return 1;
        case 8:
          SetStatusText(csMessage, "Could not support command:RVREQ", mtNormal);
          return 1;
        case 9:
          SetStatusText(csMessage, "Could not support command:GMI", mtNormal);
          return 1;
        default:
          return fail();
      }
    }
  }
  return fail();
}

}  // namespace corvane
