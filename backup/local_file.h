// A local file of the backup as one owned descriptor: closed on every path, created without
// following a link at its last component, read and written whole.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace corvane {

class LocalFile {
 public:
  // Creates (or truncates) a file for writing, mode 0600; a symbolic link in its place is refused.
  static LocalFile Create(const std::string& path);
  static LocalFile OpenRead(const std::string& path);

  LocalFile() = default;
  ~LocalFile();
  LocalFile(LocalFile&& other) noexcept;
  LocalFile& operator=(LocalFile&& other) noexcept;
  LocalFile(const LocalFile&) = delete;
  LocalFile& operator=(const LocalFile&) = delete;

  bool IsOpen() const { return fd_ >= 0; }
  // Writes every byte; false on any failure (the system's code is the thread's last error).
  bool Write(std::span<const std::uint8_t> data);
  // Reads until `data` is full or the file ends; the count read, nullopt on a failure.
  std::optional<std::size_t> Read(std::span<std::uint8_t> data);
  // Closes the file; false when the system reported a failure (a written file may be incomplete).
  bool Close();

 private:
  explicit LocalFile(int fd) : fd_(fd) {}
  int fd_ = -1;
};

}  // namespace corvane
