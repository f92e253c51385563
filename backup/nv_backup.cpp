// Backup and restore of the NV items (DIAG, "nv.bak") and RF NV items (factory test, "nv1.bak").
#include <algorithm>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "backup/backup_file.h"
#include "backup/buffered_backup_writer.h"
#include "backup/nv_protocol.h"
#include "core/comms_thread.h"
#include "platform/last_error.h"

namespace corvane {
namespace {

// Limit of sends for one request. ExchangeNvPacket counts attempts from 1 and returns Exhausted
// when the count reaches this number, which the callers report as an error for that item.
constexpr int kNvAttempts = 99;
constexpr int kConfiguredNvAttempts = 50;
// First attempt number after which ExchangeNvPacket sleeps 500 ms before it looks at what came
// back. With 2 the first read of an item runs without a pause, so a healthy device is walked at
// full speed; restores use 3 and get two attempts without a pause.
constexpr int kBackupSleepFrom = 2;
constexpr int kRestoreSleepFrom = 3;

// A null name gives the number alone, so Prefix(6503, nullptr) is "[6503]". Status texts start
// with their own ":" and are appended directly.
std::string Prefix(std::int32_t item, const char* name) {
  return "[" + std::to_string(item) + "]" + (name ? name : "");
}

// "[item]name" of list entry `index`; out of range, the item alone.
std::string ListPrefix(const NvItemList& list, std::size_t index, std::int32_t fallback_item) {
  // The tables are indexed with values that were cast from int, so a negative index becomes a huge
  // one and also ends up here.
  if (index >= list.size()) return Prefix(fallback_item, nullptr);
  return Prefix(list[index].item, list[index].name);
}

// A restore names the record it writes: the record's own item, with the list entry's name only
// when that entry is the same item.
std::string RecordPrefix(std::span<const tagNvItem> list, std::size_t index, std::uint16_t item) {
  // The position alone proves nothing: entries that were skipped or passed over during the backup
  // shift the records against the list. Comparing the item keeps a message from naming the wrong
  // one.
  const char* name = index < list.size() && list[index].item == item ? list[index].name : nullptr;
  return Prefix(item, name);
}

// The span may view a temporary NvRecord, so its bytes are copied into a vector that owns them
// before the calling expression ends.
std::vector<std::uint8_t> NvRecordBytes(std::span<const std::uint8_t> record) {
  return {record.begin(), record.end()};
}

// The item number is stored low byte first: 0x67 0x19 gives 0x1967, which is 6503. The record must
// hold at least two bytes; callers check that or pass whole records.
std::uint16_t RecordItem(std::span<const std::uint8_t> record) {
  return static_cast<std::uint16_t>(record[0] | (record[1] << 8));
}

}  // namespace

// ---- Status checkers -----------------------------------------------------------------------

int TCommsThread::ReportNvJudgement(const NvJudgement& j, const std::string& prefix) {
  // Only the message depends on the verdict. The result goes back unchanged, so a Tolerated status
  // shows a line yet returns 0, and the caller carries on as after a success.
  switch (j.verdict) {
    case NvVerdict::Success:
    case NvVerdict::Silent:
      break;
    case NvVerdict::Failure:
      SetError(prefix + j.text);
      break;
    case NvVerdict::StatusLine:
    case NvVerdict::Tolerated:
      SetStatusText(csMessage, prefix + j.text, mtNormal);
      break;
  }
  return j.result;
}

int TCommsThread::CheckNVStatus(int mode, int index, std::span<const std::uint8_t> reply) {
  // Byte 0 of a reply is the command, so the item starts at byte 1. A reply too short to hold it
  // gives -1, which only affects the text of the message.
  const std::int32_t item = reply.size() >= 3 ? RecordItem(reply.subspan(1)) : -1;
  const auto i = static_cast<std::size_t>(index);
  // In mode 0 the index is a position in the table being read. In the other mode it is the number
  // of a record in the backup file, which matches the list of entries that were kept, not the full
  // table.
  const std::string prefix =
      mode == 0 ? ListPrefix(NvBackupItems, i, item)
                : RecordPrefix(FBackedUpNvItems, i, static_cast<std::uint16_t>(item));
  return ReportNvJudgement(JudgeNvStatus(NvChecker::Read, NvReplyStatus(reply)), prefix);
}

// One table position serves both directions: BackupPemroseNV drops no entry because of statuses 5
// and 6, so record i of the file belongs to entry i of the table.
int TCommsThread::CheckPemroseNVStatus(int index, std::span<const std::uint8_t> reply) {
  const auto table = NvItemsPemrose();
  const std::int32_t item = reply.size() >= 3 ? RecordItem(reply.subspan(1)) : -1;
  const auto i = static_cast<std::size_t>(index);
  const std::string prefix =
      i < table.size() ? Prefix(table[i].item, table[i].name) : Prefix(item, nullptr);
  return ReportNvJudgement(JudgeNvStatus(NvChecker::Pemrose, NvReplyStatus(reply)), prefix);
}

// Uses the strictest rules: 5 and 6 are failures here as well. Value 4, for example, is reported
// as "Custom NV:Command failed". The first argument has no influence.
int TCommsThread::CheckNVWriteStatus(int, std::span<const std::uint8_t> reply) {
  return ReportNvJudgement(JudgeNvStatus(NvChecker::Write, NvReplyStatus(reply)), "Custom NV");
}

int TCommsThread::CheckRfNVStatus(int, int index, std::span<const std::uint8_t> reply) {
  // The status is byte 10 of the reply, not the pair before the CRC that NvReplyStatus reads. A
  // shorter reply gives -1, which JudgeNvStatus turns into an error with result 100.
  const int value = reply.size() > 10 ? reply[10] : -1;
  const std::int32_t item = reply.size() >= 14 ? RecordItem(reply.subspan(kFtmRfNvItemOffset)) : -1;
  return ReportNvJudgement(JudgeNvStatus(NvChecker::RfNv, value),
                           ListPrefix(RfNvBackupItems, static_cast<std::size_t>(index), item));
}

// ---- Backups ---------------------------------------------------------------------------------

bool TCommsThread::CreateBackupFile(BackupFileWriter& file, const std::string& path) {
  // The backups return at once on false, so no item is read when there is no file to take it.
  if (file.Create(path, BackupAnchorFor(path))) return true;
  SetStatusText(csClosed, "Fail to create......", mtFail);
  // The device must not be rewritten without its backup.
  SetError("Could not create backup file: " + path + " (" + platform::LastErrorText() + ")");
  return false;
}

void TCommsThread::FailBackupWrite(const std::string& path) {
  SetError("Could not write backup file: " + path + " (" + platform::LastErrorText() + ")");
}

// The walk every NV backup makes over its table: each entry read, checked, and its record
// written; the first failure ends the backup with its own status line.
struct NvTableWalk {
  // The walk reads every entry given here, so the caller must first cut the table at its end
  // marker.
  std::span<const tagNvItem> items;
  // Entries the backup leaves out without reading them.
  std::function<bool(const tagNvItem&)> skip = [](const tagNvItem&) { return false; };
  std::function<std::vector<std::uint8_t>(std::uint16_t item)> request;
  // First byte of the awaited reply, handed to ReadDiagResponse.
  std::uint8_t expected = 0;
  // Decides whether a reply belongs to the request. It runs before check and record, and those two
  // rely on the layout it has verified.
  std::function<bool(std::span<const std::uint8_t> reply, std::uint16_t item)> accept;
  // The status checker's verdict on a reply (0 keeps the record).
  std::function<int(int index, std::span<const std::uint8_t> reply)> check;
  // Verdicts that leave the entry out and go on with the next.
  std::initializer_list<int> passOver;
  // Where the entries read are listed in FBackedUpNvItems; none listed when empty.
  std::optional<std::size_t> listFrom;
  // Must return bytes of its own: the reply views ResponseBuffer, which the next exchange clears.
  std::function<std::vector<std::uint8_t>(std::span<const std::uint8_t> reply, std::uint16_t item)>
      record;
};

// Only a walk that reaches the end of the table calls Commit. Every early return, whether from a
// stop, a lost port, a bad status or a failed write, leaves the records uncommitted.
void TCommsThread::BackupNvTable(const NvTableWalk& walk, const std::string& path,
                                 BufferedBackupWriter& records) {
  const auto failWrite = [&] {
    SetStatusText(csClosed, "Fail to write NV......", mtFail);
    FailBackupWrite(path);
  };
  // Next free slot of FBackedUpNvItems. It advances separately from index, because skipped and
  // passed-over entries take no slot.
  std::size_t listed = walk.listFrom.value_or(0);
  for (std::size_t index = 0; index < walk.items.size(); ++index) {
    const tagNvItem entry = walk.items[index];
    if (walk.skip(entry)) continue;
    // Requests carry the item in two bytes, so the number is narrowed once here and the same value
    // is used to match the reply.
    const auto item = static_cast<std::uint16_t>(entry.item);
    std::span<const std::uint8_t> reply;
    const auto end = ExchangeNvPacket(
        walk.request(item), walk.expected, kNvAttempts, kBackupSleepFrom,
        [&walk, item](auto r) { return walk.accept(r, item); }, &reply);
    // A stop is reported as a closing status line, not as an error of the item, since the item
    // itself did not fail.
    if (end == NvExchangeEnd::Ended) {
      SetStatusText(csClosed, "Fail to backup NV......", mtFail);
      return;
    }
    // What remains is a lost port or used-up attempts; both end the backup, because an item left
    // out silently would be missing from a later restore.
    if (end != NvExchangeEnd::Accepted) {
      SetError(Prefix(entry.item, entry.name) + ":Fail to backup NV");
      return;
    }
    const int status = walk.check(static_cast<int>(index), reply);
    // This test must come before the one for zero. For BackupNV a status 5 leaves out the entry
    // and the walk goes on; in the reverse order the first inactive item would end the whole
    // backup.
    if (std::find(walk.passOver.begin(), walk.passOver.end(), status) != walk.passOver.end()) {
      continue;
    }
    // No message is needed here, because ReportNvJudgement has already shown the reason.
    if (status != 0) return;
    // An entry is listed only once its record is about to be written, which keeps the list in file
    // order. When the list is full the record is still written, and later messages show its number
    // without a name.
    if (walk.listFrom && listed < FBackedUpNvItems.size()) FBackedUpNvItems[listed++] = entry;
    if (!records.Write(walk.record(reply, item))) {
      failWrite();
      return;
    }
    // Tested after the last entry too, so a stop at that moment still prevents the Commit.
    if (!Running()) {
      SetStatusText(csClosed, "Fail to backup NV......", mtFail);
      return;
    }
  }
  // Commit can fail just as Write can, so the OK line has to wait for its result.
  if (!records.Commit()) {
    failWrite();
    return;
  }
  SetStatusText(csMessage, "Backup NV......OK", mtNormal);
}

void TCommsThread::BackupNV() {
  SetStatusText(csMessage, "Backup NV Start.", mtNormal);
  BackupFileWriter file;
  if (!CreateBackupFile(file, bakFile)) return;
  BufferedBackupWriter records(file);
  // An item of -1 marks a free slot. Counting up to it makes this backup append to entries listed
  // earlier instead of overwriting them.
  std::size_t stored = 0;
  while (stored < FBackedUpNvItems.size() && FBackedUpNvItems[stored].item != -1) ++stored;
  const bool uit_project = ProjectNumber == 38 || ProjectNumber == 39 || ProjectNumber == 48;
  // Items 6503 and 6504 are read only for projects 38, 39 and 48, and only while UIT_NewWays is
  // false. Project 39 with it false gives skip_uit false and both are read; project 40 gives true
  // and both are left out.
  const bool skip_uit = UIT_NewWays || !uit_project;
  std::size_t count = 0;
  while (count < NvBackupItems.size() && NvBackupItems[count].item != -1) ++count;
  // The Read checker returns 5 and 6 with a plain status line, and passOver drops just these two.
  // Any other nonzero status is an error that ends the walk.
  BackupNvTable(
      {.items = std::span<const tagNvItem>(NvBackupItems).first(count),
       .skip = [skip_uit](
                   const tagNvItem& e) { return (e.item == 6503 || e.item == 6504) && skip_uit; },
       .request = [](std::uint16_t item) { return NvReadRequest(item); },
       .expected = kNvReadCommand,
       .accept = [](auto r, std::uint16_t item) { return IsNvReply(r, kNvReadCommand, item); },
       .check = [this](int index, auto reply) { return CheckNVStatus(0, index, reply); },
       .passOver = {5, 6},
       .listFrom = stored,
       .record = [](auto reply, std::uint16_t) { return NvRecordBytes(NvRecordOfReply(reply)); }},
      bakFile, records);
}

void TCommsThread::BackupPemroseNV() {
  SetStatusText(csMessage, "Backup NV Start.", mtNormal);
  BackupFileWriter file;
  if (!CreateBackupFile(file, bakFile)) return;
  BufferedBackupWriter records(file);
  const auto table = NvItemsPemrose();
  // This table ends at the first entry with a null or empty name, not at an item of -1.
  std::size_t count = 0;
  while (count < table.size() && table[count].name && *table[count].name) ++count;
  // passOver stays empty because the Pemrose checker already turns 5 and 6 into 0. The record of
  // such an item is therefore written as received, which keeps file records and table entries at
  // equal positions.
  BackupNvTable(
      {.items = table.first(count),
       .request = [](std::uint16_t item) { return NvReadRequest(item); },
       .expected = kNvReadCommand,
       .accept = [](auto r, std::uint16_t item) { return IsNvReply(r, kNvReadCommand, item); },
       .check = [this](int index, auto reply) { return CheckPemroseNVStatus(index, reply); },
       .passOver = {},
       .listFrom = std::nullopt,
       .record = [](auto reply, std::uint16_t) { return NvRecordBytes(NvRecordOfReply(reply)); }},
      bakFile, records);
}

void TCommsThread::BackupRfNV() {
  // Tested before the file is created, so a thread that has been stopped does not touch an
  // existing backup.
  if (!Running()) return;
  BackupFileWriter file;
  if (!CreateBackupFile(file, Fnv1bakFile)) return;
  FRfNvBackupMade = 1;
  BufferedBackupWriter records(file);
  // An RF list that was never filled holds no item: nothing is read from it.
  std::size_t count = 0;
  // The list ends at item 0 or -1. If the first entry is one of them the count is 0, and the walk
  // goes straight to Commit without sending a request.
  while (count < RfNvBackupItems.size() && RfNvBackupItems[count].item != 0 &&
         RfNvBackupItems[count].item != -1) {
    ++count;
  }
  BackupNvTable(
      {.items = std::span<const tagNvItem>(RfNvBackupItems).first(count),
       .request = [](std::uint16_t item) { return FtmRfNvReadRequest(item); },
       .expected = kFtmCommand,
       .accept = [](auto r, std::uint16_t item) { return FtmRfNvReadData(r, item).has_value(); },
       .check = [this](int index, auto reply) { return CheckRfNVStatus(0, index, reply); },
       // An item the device does not hold (or refuses to read) has nothing to keep; the items
       // behind it still must be kept.
       .passOver = {1, 4, 5, 6},
       .listFrom = 0,
       .record =
           [](auto reply, std::uint16_t item) {
             // The optional holds a value here, because accept ran the same test on the same reply
             // and item before the walk came this far.
             return RfNvRecord(item, *FtmRfNvReadData(reply, item));
           }},
      Fnv1bakFile, records);
}

// ---- Restores --------------------------------------------------------------------------------

std::optional<std::vector<std::uint8_t>> TCommsThread::ReadBackupFileForRestore(
    const std::string& path) {
  // A file that cannot be read is an error, while an empty one only gets a normal status line.
  // Callers see nullopt in both cases and return without writing to the device.
  auto content = ReadWholeFile(path);
  if (!content) {
    SetError("Could not open backup file: " + path);
    return std::nullopt;
  }
  if (content->empty()) {
    SetStatusText(csMessage, "Backup file length <= 0", mtNormal);
    return std::nullopt;
  }
  return content;
}

void TCommsThread::RestoreNvRecords(bool pemrose) {
  SetStatusText(csMessage, "Restore NV Start.", mtNormal);
  const auto content = ReadBackupFileForRestore(bakFile);
  if (!content) return;
  // Records have a fixed size and no header, so a remainder means that the file was cut or
  // damaged. The test comes before the first write, so such a file changes nothing on the device.
  if (content->size() % kNvRecordSize != 0) {
    SetError("backup file size error: " + bakFile);
    return;
  }
  const std::size_t records = content->size() / kNvRecordSize;
  for (std::size_t i = 0; i < records; ++i) {
    const auto record = std::span(*content).subspan(i * kNvRecordSize, kNvRecordSize);
    std::copy(record.begin(), record.end(), FBlockBuffer.begin());
    NvRecord r{};
    std::copy(record.begin(), record.end(), r.begin());
    const std::uint16_t item = RecordItem(record);
    std::span<const std::uint8_t> reply;
    // The reply must repeat the item just written, so an answer about another item is not taken as
    // the confirmation of this one.
    const auto end = ExchangeNvPacket(
        NvWriteRequest(r), kNvWriteCommand, kNvAttempts, kRestoreSleepFrom,
        [item](auto rep) { return IsNvReply(rep, kNvWriteCommand, item); }, &reply);
    if (end == NvExchangeEnd::Ended) {
      SetStatusText(csClosed, "Fail to restore......", mtFail);
      return;
    }
    if (end != NvExchangeEnd::Accepted) {
      const auto prefix =
          pemrose ? RecordPrefix(NvItemsPemrose(), i, item) : RecordPrefix(NvBackupItems, i, item);
      SetError(prefix + ":Fail to restore NV");
      return;
    }
    const int status = pemrose ? CheckPemroseNVStatus(static_cast<int>(i), reply)
                               : CheckNVStatus(1, static_cast<int>(i), reply);
    if (status == 5 || status == 6) {
      // The item is inactive or refused in the new firmware: it stays unwritten, the records
      // behind it are still written, and the backup is known to hold more than the device.
      FRestoreIncomplete = 1;
    } else if (status != 0) {
      // The checker has already reported the error. Records before this one are on the device by
      // now, and those behind it are not written.
      return;
    }
    // Also tested after the last record, so a stopped restore never shows the OK line.
    if (!Running()) {
      SetStatusText(csClosed, "Fail to restore......", mtFail);
      return;
    }
  }
  SetStatusText(csMessage, "Restore NV......OK", mtNormal);
}

void TCommsThread::RestoreNV() {
  RestoreNvRecords(false);
}

void TCommsThread::RestorePemroseNV() {
  RestoreNvRecords(true);
}

void TCommsThread::RestoreRfNV() {
  SetStatusText(csMessage, "Restore NV Start.", mtNormal);
  const auto content = ReadBackupFileForRestore(Fnv1bakFile);
  if (!content) return;
  // Every record is checked before the first is written: a damaged file writes nothing.
  const auto records = ParseRfNvBackup(*content);
  if (!records) {
    SetError("Could not read from BIN file: " + Fnv1bakFile);
    return;
  }
  for (std::size_t i = 0; i < records->size(); ++i) {
    const auto& rec = (*records)[i];
    // This copy has no bound of its own. It relies on ParseRfNvBackup having refused every record
    // with more than kRfNvMaxData bytes.
    std::copy(rec.data.begin(), rec.data.end(), FBlockBuffer.begin());
    const auto data = std::span<const std::uint8_t>(FBlockBuffer).first(rec.data.size());
    std::span<const std::uint8_t> reply;
    // The write reply is recognised by its command alone, since IsFtmRfNvWriteReply takes no item.
    // Records are therefore sent strictly one at a time.
    const auto end = ExchangeNvPacket(FtmRfNvWriteRequest(rec.item, data), kFtmCommand, kNvAttempts,
                                      kRestoreSleepFrom, IsFtmRfNvWriteReply, &reply);
    if (end == NvExchangeEnd::Ended) {
      SetStatusText(csClosed, "Fail to restore......", mtFail);
      return;
    }
    if (end != NvExchangeEnd::Accepted) {
      SetError(RecordPrefix(RfNvBackupItems, i, rec.item) + ":Fail to restore NV");
      return;
    }
    if (!Running()) {
      SetStatusText(csClosed, "Fail to restore......", mtFail);
      return;
    }
  }
  SetStatusText(csMessage, "Restore NV......OK", mtNormal);
}

// ---- Configured NV items ------------------------------------------------------------------------

void TCommsThread::WriteConfiguredNVItems() {
  // Every line is checked before the first write, so a malformed list writes nothing.
  for (const auto& line : NVItemList) {
    const auto parsed = ParseConfiguredNvLine(line);
    if (!parsed.item) {
      SetError(parsed.error);
      return;
    }
  }
  for (const auto& line : NVItemList) {
    // WriteNVItem returns nothing, so Running() is the only condition that ends this loop early.
    if (!Running()) return;
    // The first pass has made sure of a colon. Without one, npos + 1 would wrap to 0 and the whole
    // line would become the value. "10:01,02" splits into "10" and "01,02".
    const auto colon = line.find(':');
    WriteNVItem(line.substr(0, colon), line.substr(colon + 1));
  }
}

void TCommsThread::WriteNVItem(const std::string& item_text, const std::string& value_text) {
  // The parts are joined and parsed again, so a direct call passes the same checks as a line from
  // the list.
  const auto parsed = ParseConfiguredNvLine(item_text + ":" + value_text);
  if (!parsed.item) {
    SetError(parsed.error);
    return;
  }
  const auto item = parsed.item->item;
  std::span<const std::uint8_t> reply;
  const auto end = ExchangeNvPacket(
      ConfiguredNvWriteRequest(item, parsed.item->values), kNvWriteCommand, kConfiguredNvAttempts,
      kRestoreSleepFrom, [item](auto r) { return IsNvReply(r, kNvWriteCommand, item); }, &reply);
  if (end == NvExchangeEnd::Ended) {
    SetStatusText(csClosed, "Fail to write NV......", mtFail);
    return;
  }
  if (end != NvExchangeEnd::Accepted) {
    SetError("[" + item_text + "]:Fail to write NV");
    return;
  }
  // The number passed first is ignored by the checker; only the reply decides.
  if (CheckNVWriteStatus(8888, reply) != 0) return;
  // The device has already accepted the write at this point; a stop only replaces the OK line with
  // the closing one.
  if (!Running()) {
    SetStatusText(csClosed, "Fail to write NV......", mtFail);
    return;
  }
  SetStatusText(csMessage, "[" + item_text + "]Write NV......OK", mtNormal);
}

// Zero is both a valid byte and the result of a failure, so only the error that was set tells them
// apart.
int TCommsThread::HexTextToByte(const std::string& text) {
  if (const auto b = HexTextValue(text)) return *b;
  SetError("String to hex failed!");
  return 0;
}

}  // namespace corvane
