// Files of a device backup. A backup file is created only when no file of that name exists (an
// earlier backup of the same device is never replaced) and counts as written only when every byte
// reached the disk.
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

  // Creates `path`; false (last error set) when it exists already or cannot be created.
  bool Create(const std::string& path);
  // Writes all of `data`; false on a short or failed write.
  bool Write(std::span<const std::uint8_t> data);
  // Flushes to the disk and closes; false when either failed.
  bool Commit();

 private:
  int fd_ = -1;
};

// The whole content of a file; nullopt (last error set) when it cannot be opened or read.
std::optional<std::vector<std::uint8_t>> ReadWholeFile(const std::string& path);

}  // namespace corvane
