#include "backup/buffered_backup_writer.h"

#include "backup/backup_file.h"

namespace corvane {

BufferedBackupWriter::BufferedBackupWriter(BackupFileWriter& file) : file_(file) {
  pending_.reserve(kFlushSize);
}

BufferedBackupWriter::~BufferedBackupWriter() {
  // The backup ended without Commit (a failure or a stop): the records received so far are
  // still written, as they would have been one by one. The run has already ended, so a failure
  // here has nobody left to tell.
  Flush();
}

bool BufferedBackupWriter::Write(std::span<const std::uint8_t> record) {
  pending_.insert(pending_.end(), record.begin(), record.end());
  return pending_.size() < kFlushSize || Flush();
}

bool BufferedBackupWriter::Flush() {
  if (pending_.empty()) return true;
  const bool ok = file_.Write(pending_);
  // Dropped either way: a failed write is reported by its caller and not repeated.
  pending_.clear();
  return ok;
}

bool BufferedBackupWriter::Commit() {
  return Flush() && file_.Commit();
}

}  // namespace corvane
