/*
 * Writes and copies files by filling a temporary file and renaming it over the target. Both public
 * functions go through TempBeside, whose Commit sets the mode, closes and renames, and whose
 * destructor removes the file if that did not succeed. WriteFileWhole reports failure by throwing,
 * CopyFileWhole by returning false with the last error set.
 */
#include "platform/file_write.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/last_error.h"

namespace platform {

namespace {

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() { Close(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  bool Close() {
    if (fd_ < 0) return true;
    const bool ok = ::close(fd_) == 0;
    // The number is forgotten even when close fails, since the system may already have given it to
    // another file and the destructor would close that one.
    fd_ = -1;
    return ok;
  }

 private:
  int fd_;
};

bool WriteAll(int fd, const std::uint8_t* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    // An interrupted write has written nothing and is simply repeated. A short write moves data
    // forward and goes round again for the rest.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// A temporary file beside the target, removed again unless it was renamed into place.
class TempBeside {
 public:
  // The name extends the target's own path because rename works only within one file system.
  // mkostemp replaces the X characters in path_ itself, so path_ then names the real file.
  explicit TempBeside(const std::string& target) : path_(target + ".part-XXXXXX") {
    fd_ = ::mkostemp(path_.data(), O_CLOEXEC);
  }
  ~TempBeside() {
    if (fd_ >= 0) ::close(fd_);
    if (!committed_) ::unlink(path_.c_str());
  }
  TempBeside(const TempBeside&) = delete;
  TempBeside& operator=(const TempBeside&) = delete;
  int fd() const { return fd_; }
  bool Commit(const std::string& target, unsigned mode) {
    // The result of close counts, because some file systems report a failed write only there.
    const bool closed = ::fchmod(fd_, mode) == 0 && ::close(fd_) == 0;
    fd_ = -1;
    if (!closed || ::rename(path_.c_str(), target.c_str()) != 0) return false;
    committed_ = true;
    return true;
  }

 private:
  std::string path_;
  int fd_ = -1;
  bool committed_ = false;
};

[[noreturn]] void ThrowCreate(const std::string& path) {
  // errno is captured before anything else, as building the message or the clean-up during
  // unwinding could change it.
  const int code = CaptureErrno();
  throw EFCreateError("Cannot create file " + path + ": " + std::strerror(code));
}

}  // namespace

void WriteFileWhole(const std::string& path, std::span<const std::uint8_t> bytes, unsigned mode) {
  TempBeside temp(path);
  if (temp.fd() < 0) ThrowCreate(path);
  if (!WriteAll(temp.fd(), bytes.data(), bytes.size())) ThrowCreate(path);
  if (!temp.Commit(path, mode)) ThrowCreate(path);
}

bool CopyFileWhole(const std::string& from, const std::string& to) {
  Fd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat st {};
  if (in.get() < 0 || ::fstat(in.get(), &st) != 0) {
    CaptureErrno();
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    SetLastError(EISDIR);
    return false;
  }
  TempBeside temp(to);
  if (temp.fd() < 0) {
    CaptureErrno();
    return false;
  }
  std::vector<std::uint8_t> buffer(1 << 16);
  for (;;) {
    const ssize_t n = ::read(in.get(), buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 || (n > 0 && !WriteAll(temp.fd(), buffer.data(), static_cast<std::size_t>(n)))) {
      CaptureErrno();
      return false;
    }
    if (n == 0) break;
  }
  // The mask keeps the read, write and execute bits and drops set-user-id, set-group-id and
  // sticky.
  if (!temp.Commit(to, st.st_mode & 0777)) {
    CaptureErrno();
    return false;
  }
  return true;
}

}  // namespace platform
