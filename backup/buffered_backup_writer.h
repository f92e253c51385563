// The records of a backup on their way to its file. A backup reads over a thousand small records;
// they are collected here and written in large writes. Whatever was handed over reaches the file
// however the backup ends: at Commit, and otherwise when the writer goes out of scope, so a backup
// that a failure or a stop ends early still holds every record it received.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace corvane {

class BackupFileWriter;

class BufferedBackupWriter {
 public:
  // Bytes collected before they are written out.
  static constexpr std::size_t kFlushSize = 64 * 1024;

  // `file` is created and outlives this writer.
  explicit BufferedBackupWriter(BackupFileWriter& file);
  ~BufferedBackupWriter();
  BufferedBackupWriter(const BufferedBackupWriter&) = delete;
  BufferedBackupWriter& operator=(const BufferedBackupWriter&) = delete;

  // Takes one record; false (last error set) when writing out the collected records failed.
  bool Write(std::span<const std::uint8_t> record);
  // Writes out everything collected; false when the file refused it.
  bool Flush();
  // Writes out everything collected and commits the file (BackupFileWriter::Commit).
  bool Commit();

 private:
  BackupFileWriter& file_;
  std::vector<std::uint8_t> pending_;
};

}  // namespace corvane
