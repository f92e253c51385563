// Files written whole or not at all: the bytes go to a temporary file beside the target, which is
// renamed over the target only once every byte is on disk. A reader never sees half a file, and a
// failed write leaves an earlier file of that name as it was.
#pragma once

#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>

namespace platform {

// A file that could not be created or written ("Cannot create file <path>: <reason>").
class EFCreateError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Creates or replaces `path` with `bytes`; `mode` is the new file's permission bits. Throws
// EFCreateError.
void WriteFileWhole(const std::string& path, std::span<const std::uint8_t> bytes,
                    unsigned mode = 0600);

// Copies the regular file `from` to `to`, creating or replacing it the same way; false when the
// source cannot be read or the target cannot be written (the last error says why).
bool CopyFileWhole(const std::string& from, const std::string& to);

}  // namespace platform
