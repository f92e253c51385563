// Size of a named file.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace corvane {

// The file-open error of a size query ("Cannot open file <path>").
class EFOpenError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Image and backup sizes travel as 32-bit values; a file above this size is refused by its user,
// never taken as the low 32 bits of its size.
inline constexpr std::uint64_t kMaxFileSize32 = 0xFFFFFFFFull;

// The full size of a regular file opened for reading (other openers are not excluded). Throws
// EFOpenError when the file cannot be opened or is no regular file.
std::uint64_t FileSizeOfPath(const std::string& path);

}  // namespace corvane
