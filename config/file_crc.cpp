// TFlashSrcUiForm::FileCrc16: the CRC-16/X.25 of a whole image file, read in blocks of the
// configured block size.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <span>
#include <vector>

#include "config/file_size.h"
#include "core/crc16.h"
#include "core/flash_src_ui_form.h"
#include "platform/last_error.h"
#include "platform/unique_fd.h"

namespace corvane {

namespace {

constexpr std::uint64_t kCrcBufferSize = 0x9000;
// How much one read takes at most.
constexpr std::uint64_t kReadChunk = 1 << 20;

// Reads up to `count` bytes, as many as the file still holds.
std::size_t ReadFully(int fd, std::uint8_t* buffer, std::size_t count) {
  std::size_t got = 0;
  while (got < count) {
    const ssize_t n = ::read(fd, buffer + got, count - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) platform::CaptureErrno();
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  return got;
}

void Warn(TFlashSrcUiForm& form, const char* text) {
  form.ShowMessageBox({text, "Warning", MessageButtons::Ok, MessageIcon::None});
}

}  // namespace

bool TFlashSrcUiForm::FileCrc16(const std::string& path, std::uint16_t& slot) {
  const std::uint64_t size = FileSizeOfPath(path);
  // A file too large for the job's 32-bit sizes is refused like an empty one.
  if (size == 0 || size > kMaxFileSize32) {
    Warn(*this, "file size error.");
    return false;
  }
  platform::UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.get() < 0) {
    platform::CaptureErrno();
    Warn(*this, "Could not open file");
    return false;
  }

  // The reader refuses block sizes the buffer cannot take; the CRC does not depend on the block
  // size, so a value set around the reader falls back to the default.
  std::uint64_t block = static_cast<std::uint64_t>(Config.BlockSize);
  if (Config.BlockSize < 1 || block > kCrcBufferSize) block = kBlockSizeDefault;

  // Whole blocks are read many at a time; the result, the CRC and the messages are those of
  // reading one block per read, and the buffer stays the same size whatever the file's size.
  const std::uint64_t chunk = std::max<std::uint64_t>(1, kReadChunk / block) * block;
  std::vector<std::uint8_t> buffer(static_cast<std::size_t>(std::max(chunk, kCrcBufferSize)));
  std::uint64_t wholeLeft = (size / block) * block;
  const std::uint64_t rest = size % block;
  std::uint16_t crc = kCrc16Init;
  bool result = true;
  while (wholeLeft > 0) {
    const auto want = static_cast<std::size_t>(std::min(chunk, wholeLeft));
    const std::size_t got = ReadFully(file.get(), buffer.data(), want);
    crc = Crc16Update(crc, std::span<const std::uint8_t>(buffer.data(), got));
    if (got < want) {
      Warn(*this, "Read file error.");
      result = false;
      break;
    }
    wholeLeft -= got;
  }
  if (result && rest > 0) {
    const std::size_t got = ReadFully(file.get(), buffer.data(), static_cast<std::size_t>(rest));
    crc = Crc16Update(crc, std::span<const std::uint8_t>(buffer.data(), got));
    if (got < rest) {
      Warn(*this, "Read file error!");
      result = false;
    }
  }
  slot = static_cast<std::uint16_t>(crc ^ 0xFFFF);
  return result;
}

}  // namespace corvane
