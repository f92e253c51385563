/*
 * Opens the file, takes type and size from that one descriptor, and turns each failure into
 * EFOpenError after recording the error code.
 */
#include "config/file_size.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/last_error.h"

namespace corvane {

std::uint64_t FileSizeOfPath(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    platform::CaptureErrno();
    throw EFOpenError("Cannot open file " + path);
  }
  struct stat st {};
  bool ok = ::fstat(fd, &st) == 0;
  if (!ok) {
    platform::CaptureErrno();
  } else if (!S_ISREG(st.st_mode)) {
    // fstat succeeded here, so there is no errno to capture; EISDIR stands for every non-regular
    // kind.
    platform::SetLastError(EISDIR);
    ok = false;
  }
  ::close(fd);
  if (!ok) throw EFOpenError("Cannot open file " + path);
  return static_cast<std::uint64_t>(st.st_size);
}

}  // namespace corvane
