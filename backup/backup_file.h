// Files of a device backup. An earlier backup file of the same name is never replaced: it is kept
// beside the new one under the next free numbered name ("nv.bak.1", "nv.bak.2", ...). A backup
// file counts as written only when every byte reached the disk.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace corvane {

class BackupFileWriter {
 public:
  BackupFileWriter() = default;
  ~BackupFileWriter();
  BackupFileWriter(const BackupFileWriter&) = delete;
  BackupFileWriter& operator=(const BackupFileWriter&) = delete;

  // Creates `path`, keeping an earlier file of that name (KeepEarlierFile); false (last error set)
  // when that fails or the file cannot be created.
  bool Create(const std::string& path);
  // Writes all of `data`; false on a short or failed write.
  bool Write(std::span<const std::uint8_t> data);
  // Flushes to the disk and closes; false when either failed.
  bool Commit();

 private:
  int fd_ = -1;
};

// Moves an existing file at `path` to the first free name "<path>.<n>" (n from 1), never over
// another file. True when nothing is left at `path`.
bool KeepEarlierFile(const std::string& path);

// The whole content of a file; nullopt (last error set) when it cannot be opened or read.
std::optional<std::vector<std::uint8_t>> ReadWholeFile(const std::string& path);

}  // namespace corvane
