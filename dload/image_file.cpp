// The one file handle of the download-mode steps: the image or programmer file being sent.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "core/comms_thread.h"
#include "platform/last_error.h"

namespace corvane {

// Keeps one descriptor in FImageFileHandle: opening replaces it, reading advances it and closing
// resets it to kInvalidHandle, so a second open drops the first file and a repeated close does
// nothing.
bool TCommsThread::OpenImageFile(const std::string& path) {
  CloseImageFile();
  FImageFileHandle = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (FImageFileHandle < 0) {
    platform::CaptureErrno();
    FImageFileHandle = kInvalidHandle;
    return false;
  }
  ::posix_fadvise(FImageFileHandle, 0, 0, POSIX_FADV_SEQUENTIAL);
  return true;
}

std::optional<std::size_t> TCommsThread::ReadImageFile(std::span<std::uint8_t> buffer) {
  if (FImageFileHandle < 0) return std::nullopt;
  std::size_t got = 0;
  // One read may return fewer bytes than asked, so the loop goes on until the buffer is full; a
  // count below the buffer size means the file ended.
  while (got < buffer.size()) {
    const ssize_t n = ::read(FImageFileHandle, buffer.data() + got, buffer.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      platform::CaptureErrno();
      return std::nullopt;
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  return got;
}

void TCommsThread::CloseImageFile() {
  if (FImageFileHandle >= 0) ::close(FImageFileHandle);
  FImageFileHandle = kInvalidHandle;
}

}  // namespace corvane
