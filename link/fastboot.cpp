// The fastboot exchange: the only firmware writer of the update. Every command is one bulk write of
// its bare text; every image is announced with "download:" and its length, streamed from its file
// in 4096-byte writes and committed with a flash command. The first failure ends the exchange.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/comms_thread.h"
#include "core/flash_src_ui_form.h"
#include "platform/clock.h"
#include "platform/last_error.h"
#include "platform/usb_devices.h"

namespace corvane {

namespace {

constexpr std::uint32_t kBlockSize = 4096;
// The image file is read this much at a time and sent from memory block by block: a read per
// block costs as much CPU as the block's write when the device shares the core.
constexpr std::size_t kReadChunkSize = 64 * kBlockSize;
constexpr std::uint32_t kPacketPartSize = 10895360;  // "qdsp" and "cdrom" parts (2660 blocks)
// This is 64 bytes less than 64 MiB and no multiple of 4096: a full part goes out as 16383 blocks
// of 4096 bytes and a last one of 4032.
constexpr std::uint32_t kSystemPartSize = 67108800;  // parts of a split system image
// Both loop limits lie above the number of parts a digit can name, so PartsFit refuses an image
// before either limit could cut it short.
constexpr int kPacketPartLoopLimit = 50;
constexpr int kSystemPartLoopLimit = 10;
// A commit carries its part number as one digit: "mutilflash4k" numbers parts 0 to 9,
// "mutilflash" parts 0 to 4.
constexpr int kPacketPartDigits = 10;
constexpr int kSystemPartDigits = 5;
// Files are sent from 32-bit sizes; anything larger cannot be announced.
constexpr std::uint64_t kMaxImageFileSize = 0xFFFFFFFFull;

constexpr std::uint32_t kHandshakeWriteTimeoutMs = 500;
constexpr std::uint32_t kHandshakeReadTimeoutMs = 512;
constexpr std::uint32_t kHandshakeReplyBytes = 24;
constexpr std::uint32_t kDataWriteTimeoutMs = 120000;
constexpr std::uint32_t kReplyTimeoutMs = 300000;
constexpr std::size_t kReplyBytes = 16;

// One fastboot command: its bytes (the part digit is filled in for commits), time-out and the
// lines it gives.
struct FastbootCommand {
  std::string_view bytes;
  std::uint32_t timeout_ms;
  std::string_view progress;  // given before the write; empty: none
  std::string_view success;
  std::string_view failure;
};

// The values index FastbootCommandTable, so both must keep the same order. A row added to only one
// of them would make the later names send their neighbour's command.
enum CommandId {
  kBoot,
  kPrimary,
  kSecondary,
  kKernel,
  kRamdisk,
  kSystem,
  kRecovery,
  kUserdata,
  kSplash,
  kFlash,
  kQdspCommit,
  kCdromCommit,
  kSystemCommit,
  kErase,
  kReboot,
};

// The "flash:" and "erase:" rows are beginnings to which a partition name is added, and the "0" in
// the "mutilflash" rows is overwritten with the part number. The other rows are sent as they
// stand.
constexpr std::array<FastbootCommand, 15> FastbootCommandTable{{
    {"flash:boot", 60000, "BootImageWriteFinishedCmd.", "BootImageWriteFinishedCmd successfully",
     "BootImageWriteFinishedCmd failure"},
    {"flash:primary", 60000, "Primary_gptImageWriteFinishedCmd.",
     "Primary_gptImageWriteFinishedCmd successfully", "Primary_gptImageWriteFinishedCmd failure"},
    {"flash:secondary", 60000, "SecondaryImage_gptWriteFinishedCmd.",
     "SecondaryImage_gptWriteFinishedCmd successfully",
     "SecondaryImage_gptWriteFinishedCmd failure"},
    {"flash:kernel", 60000, "zImageImageWriteFinishedCmd.",
     "zImageImageWriteFinishedCmd successfully", "zImageImageWriteFinishedCmd failure"},
    {"flash:ramdisk", 60000, "RamdisImagekWriteFinishedCmd.",
     "RamdisImagekWriteFinishedCmd successfully", "RamdisImagekWriteFinishedCmd failure"},
    {"flash:system", 80000, "SystemImageWriteFinishedCmd.",
     "SystemImageWriteFinishedCmd successfully", "SystemImageWriteFinishedCmd failure"},
    {"flash:recovery", 60000, "RecoveryImageWriteFinishedCmd.",
     "RecoveryImageWriteFinishedCmd successfully", "RecoveryImageWriteFinishedCmd failure"},
    {"flash:userdata", 60000, "UserdataImageWriteFinishedCmd.",
     "UserdataImageWriteFinishedCmd successfully", "UserdataImageWriteFinishedCmd failure"},
    {"flash:reckernel", 60000, "SplashImageWriteFinishedCmd.",
     "SplashImageWriteFinishedCmd successfully", "SplashImageWriteFinishedCmd failure"},
    {"flash:", 80000, "WriteFinishedCmd.", "WriteFinishedCmd successfully",
     "WriteFinishedCmd failure"},
    {"mutilflash4k:0:qdsp", 80000, "WriteFinishedCmd.", "WriteFinishedCmd successfully",
     "WriteFinishedCmd failure"},
    {"mutilflash4k:0:cdrom", 80000, "WriteFinishedCmd.", "WriteFinishedCmd successfully",
     "WriteFinishedCmd failure"},
    {"mutilflash:0:system", 80000, "SystemImageWriteFinishedCmd.",
     "SystemImageWritePacketFinishedCmd successfully", "SystemImageWriteFinishedCmd failure"},
    {"erase:", 80000, "", "EraseCmd successfully", "EraseCmd failure"},
    {"reboot", 60000, "", "RebootDeviceCmd successfully", "reboot device failure"},
}};

// Where the part digit sits inside a commit text.
constexpr std::size_t kPacketDigitIndex = 13;
// Counted from zero: "mutilflash:" fills indexes 0 to 10, so its digit is at 11, and the "4k" of
// the other command moves it to 13. A changed command text needs its index changed too.
constexpr std::size_t kSystemDigitIndex = 11;

// The name of a file without its folder.
std::string BaseName(const std::string& path) {
  // Both kinds of slash separate, so "img\boot.bin" and "img/boot.bin" both give "boot.bin". A
  // path that ends in a slash gives an empty name.
  const auto slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool PartsFit(std::uint64_t size, std::uint32_t part_size, int digits) {
  // Rounds up in 64 bits, so the sum cannot wrap for a size near 4 GiB. With five system parts,
  // 335544000 bytes fit exactly and one byte more needs a sixth part and is refused. An empty
  // image needs none. `part_size` must not be 0.
  return (size + part_size - 1) / part_size <= static_cast<std::uint64_t>(digits);
}

// Owns the descriptor from construction to destruction; copying is disabled so that it is closed
// once. Reads name their offset, so there is no file position to keep in step.
class ImageFile {
 public:
  explicit ImageFile(const std::string& path) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
    if (fd_ < 0) {
      // The reason is stored at once, because later calls may change errno before the caller
      // reports the failure.
      platform::CaptureErrno();
      return;
    }
    ::posix_fadvise(fd_, 0, 0, POSIX_FADV_SEQUENTIAL);
  }
  ~ImageFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  ImageFile(const ImageFile&) = delete;
  ImageFile& operator=(const ImageFile&) = delete;

  bool IsOpen() const { return fd_ >= 0; }
  // A failed fstat also gives 0. StreamFile uses the size only as an upper limit, so such a file
  // gets past that test and has to prove its length through its reads.
  std::uint64_t Size() const {
    struct stat st {};
    return ::fstat(fd_, &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
  }
  // Reads up to `count` bytes at `offset`; fewer only at the end of the file. -1 on failure.
  long Read(std::uint8_t* buffer, std::size_t count, std::uint64_t offset) {
    std::size_t done = 0;
    // One pread may bring less than asked for without being at the end, so only a return of 0 is
    // taken as the end of the file.
    while (done < count) {
      const ssize_t n =
          ::pread(fd_, buffer + done, count - done, static_cast<off_t>(offset + done));
      if (n < 0) {
        // A signal that interrupts the read is no failure; the same range is asked for again.
        if (errno == EINTR) continue;
        platform::CaptureErrno();
        return -1;
      }
      if (n == 0) break;
      done += static_cast<std::size_t>(n);
    }
    return static_cast<long>(done);
  }

 private:
  int fd_;
};

// Hands out an image's bytes in order, read from its file a chunk at a time.
class ChunkedImageReader {
 public:
  // The `length` bytes of `file` from `offset` on.
  ChunkedImageReader(ImageFile& file, std::uint64_t offset, std::uint64_t length)
      : file_(file), next_offset_(offset), left_(length), chunk_(kReadChunkSize) {}

  // The next `count` bytes, fewer only where the file ends early; nullopt on a read failure.
  std::optional<std::span<const std::uint8_t>> Next(std::size_t count) {
    // The file is touched only when the bytes in memory don't cover the request. With 4096-byte
    // blocks the first call loads 262144 bytes, the next 63 are served from memory and the 65th
    // loads again. `count` must not exceed the chunk's size.
    if (tail_ - head_ < count && !at_end_) {
      // Unused bytes move to the front so that a block straddling two loads still comes out in one
      // piece. The target lies before the source, which std::copy allows for overlapping ranges.
      std::copy(chunk_.begin() + static_cast<std::ptrdiff_t>(head_),
                chunk_.begin() + static_cast<std::ptrdiff_t>(tail_), chunk_.begin());
      tail_ -= head_;
      head_ = 0;
      // Capped by left_, so the reader of one part never takes bytes belonging to the next.
      const std::size_t want =
          static_cast<std::size_t>(std::min<std::uint64_t>(chunk_.size() - tail_, left_));
      const long got = file_.Read(chunk_.data() + tail_, want, next_offset_);
      if (got < 0) return std::nullopt;
      const auto n = static_cast<std::size_t>(got);
      next_offset_ += n;
      left_ -= n;
      tail_ += n;
      // Fewer bytes than wanted means the file ends here; later calls hand out the rest without
      // asking the file again.
      at_end_ = n < want;
    }
    const std::size_t n = std::min(count, tail_ - head_);
    // The span points into chunk_, and a later call may overwrite it, so the caller must be done
    // with one block before asking for the next.
    const auto out = std::span<const std::uint8_t>(chunk_).subspan(head_, n);
    head_ += n;
    return out;
  }

 private:
  ImageFile& file_;
  // The next file position to load from, and below it how many bytes of the range have not been
  // loaded yet. They move together by what each load brought.
  std::uint64_t next_offset_;
  std::uint64_t left_;
  std::vector<std::uint8_t> chunk_;
  // The bytes loaded but not handed out lie from head_ up to tail_, with head_ <= tail_ <=
  // chunk_.size().
  std::size_t head_ = 0;
  std::size_t tail_ = 0;
  bool at_end_ = false;
};

void Progress(TCommsThread& w, const std::string& text) {
  w.SetStatusText(csProgress, text, mtProgress);
}

void Message(TCommsThread& w, const std::string& text) {
  // Silent once the run has failed or been stopped, so callers can give a success line without
  // testing the outcome first. Progress has no such test.
  if (w.Running()) w.SetStatusText(csMessage, text, mtNormal);
}

// True means only that the write went through. The device's own verdict has to be fetched with
// ReceiveOKEYReplay before anything else is sent.
bool SendCommand(TCommsThread& w, const FastbootCommand& command, std::string_view bytes) {
  if (!command.progress.empty()) Progress(w, std::string(command.progress));
  std::uint32_t written = 0;
  if (!w.adbapi.AdbWriteEndpointSync(w.adbapi.hWriteEndpoint, bytes.data(),
                                     static_cast<std::uint32_t>(bytes.size()), &written,
                                     command.timeout_ms)) {
    w.SetError(std::string(command.failure));
    return false;
  }
  Message(w, std::string(command.success));
  return true;
}

bool SendFixed(TCommsThread& w, CommandId id) {
  const auto& command = FastbootCommandTable[id];
  return SendCommand(w, command, command.bytes);
}

bool SendWithPartition(TCommsThread& w, CommandId id, const std::string& partition) {
  const auto& command = FastbootCommandTable[id];
  // For example, "flash:" and the partition "cdrom" become "flash:cdrom". Nothing is put between
  // the two, so the colon must be part of the table's text.
  return SendCommand(w, command, std::string(command.bytes) + partition);
}

bool SendCommit(TCommsThread& w, CommandId id, std::size_t digit_index, int part) {
  const auto& command = FastbootCommandTable[id];
  std::string bytes(command.bytes);
  // Works on a copy of the table's text: part 3 turns "mutilflash4k:0:qdsp" into
  // "mutilflash4k:3:qdsp". A part above 9 would give a character that is no digit, which the
  // PartsFit tests keep from happening.
  bytes[digit_index] = static_cast<char>('0' + part);
  return SendCommand(w, command, bytes);
}

// Streams `length` bytes of the file from `offset` on in 4096-byte writes (the last one shorter,
// an empty one for an empty image).
bool StreamFile(TCommsThread& w, const std::string& path, std::uint64_t length,
                std::uint64_t offset, std::string_view downloading_suffix, bool report_success) {
  // Returns true when the range went out, or when the run was stopped between two blocks. It reads
  // no reply; the caller does that as its next step.
  const std::string name = BaseName(path);
  Progress(w, "ImageBulkWrite.");
  Progress(w, name);
  ImageFile file(path);
  if (!file.IsOpen()) {
    w.SetError(path);
    return false;
  }
  if (file.Size() > kMaxImageFileSize) {
    platform::SetLastError(EFBIG);
    w.SetError(path);
    return false;
  }
  // A length of 10000 has 2 full blocks and a rest of 1808 bytes, so blocks is 3. A length of 8192
  // has 2 and no rest.
  const std::uint64_t full_blocks = length / kBlockSize;
  const std::uint64_t blocks = full_blocks + (length % kBlockSize != 0 ? 1 : 0);
  platform::SleepMs(2);
  Progress(w, name + std::string(downloading_suffix));

  ChunkedImageReader reader(file, offset, length);
  std::uint64_t sent = 0;
  // The exit test stands at the end so that the body runs at least once; that is how an empty
  // image still gets its one empty write.
  for (;;) {
    // For 10000 bytes the requests are 4096, 4096 and 1808. When the length is a multiple of 4096
    // the loop ends after its last full block, so a rest of 0 is asked for only by an empty image.
    const std::size_t ask = sent < full_blocks ? kBlockSize : length % kBlockSize;
    const auto block = reader.Next(ask);
    if (!block || block->size() < ask) {
      // A file shorter than announced would leave the device waiting for data it never gets.
      if (block) platform::SetLastError(EIO);
      w.SetError("Could not read from BIN file: " + name);
      return false;
    }
    const auto got = static_cast<long>(block->size());
    // The empty write of an empty image is not counted as a block.
    if (got > 0) {
      w.FBytesSent += static_cast<std::uint32_t>(got);
      ++sent;
    }
    std::uint32_t written = 0;
    const bool ok = w.adbapi.AdbWriteEndpointSync(w.adbapi.hWriteEndpoint, block->data(),
                                                  static_cast<std::uint32_t>(got), &written,
                                                  kDataWriteTimeoutMs);
    if (!ok) {
      Progress(w, "pAdbWriteEndpointSync F: " + std::to_string(blocks) + " " +
                      std::to_string(sent) + " " + std::to_string(w.FBytesSent) + " " +
                      std::to_string(got) + " " + std::to_string(written));
    }
    // A call that succeeds but moves fewer bytes is a failure too: going on would shift the rest
    // of the image against the announced length.
    if (!ok || written != static_cast<std::uint32_t>(got)) {
      w.SetError("ImageBulkWrite failure(retry): " + name + " " + std::to_string(sent));
      return false;
    }
    w.ShowSentBytes();
    // A stop leaves the loop as well, and the result is still true. RunSteps tests Running()
    // before its next step, so no flash command follows a half-sent image.
    if (static_cast<std::size_t>(got) != kBlockSize || sent >= blocks || !w.Running()) break;
  }
  w.ShowSentBytes();
  if (report_success) Message(w, "ImageBulkWrite successfully");
  return true;
}

// Runs the steps in order while the run goes on; false at the first that fails.
bool RunSteps(TCommsThread& w, std::initializer_list<std::function<bool()>> steps) {
  for (const auto& step : steps) {
    // Running() is tested before each step because a step may return true although the run was
    // stopped during it. The test after the loop does the same for the last step.
    if (!w.Running() || !step()) return false;
  }
  return w.Running();
}

// Both replies must be read in their places. If the one to the data were left unread, the second
// ReceiveOKEYReplay would take it for the result of the flash command.
bool ImageExchange(TCommsThread& w, const std::string& file, std::uint32_t size,
                   const std::function<bool()>& flash) {
  platform::SleepMs(100);
  return RunSteps(
      w,
      {[&] { return w.ImageHandshakeCmd(size); }, [&] { return w.ImageBulkWrite(file, size, 0); },
       [&] { return w.ReceiveOKEYReplay(); }, flash, [&] { return w.ReceiveOKEYReplay(); }});
}

// Returns false in every case, so a caller can return its result directly. The error code is set
// by hand because no system call failed.
bool RefuseTooManyParts(TCommsThread& w, const std::string& file) {
  platform::SetLastError(EFBIG);
  w.SetError("Too many parts for one commit digit: " + BaseName(file));
  return false;
}

// "qdsp" and "cdrom" images: parts of `part_size` bytes, each committed with its digit.
bool PacketParts(TCommsThread& w, const std::string& file, std::uint32_t size,
                 std::uint32_t part_size, bool (TCommsThread::*commit)(int)) {
  // The zero test must come first, as PartsFit divides by part_size. Ten parts of 10895360 bytes
  // allow an image of up to 108953600 bytes.
  if (part_size == 0 || !PartsFit(size, part_size, kPacketPartDigits)) {
    return RefuseTooManyParts(w, file);
  }
  for (int k = 0; static_cast<std::uint64_t>(k) * part_size < size && k < kPacketPartLoopLimit;
       ++k) {
    // Computed in 64 bits, so the product cannot wrap. An image of 25000000 bytes gives two parts
    // of 10895360 and a last one of 3209280.
    const std::uint64_t left = size - static_cast<std::uint64_t>(k) * part_size;
    const auto length = static_cast<std::uint32_t>(std::min<std::uint64_t>(left, part_size));
    // Each part is a full exchange of its own, with both replies read before the next begins. The
    // same k gives the file offset and the commit digit, so data and number cannot drift apart.
    if (!RunSteps(w, {[&] { return w.ImageHandshakeCmd(length); },
                      [&] { return w.ImageBulkWritePart(file, length, part_size, k); },
                      [&] { return w.ReceiveOKEYReplay(); }, [&] { return (w.*commit)(k); },
                      [&] { return w.ReceiveOKEYReplay(); }})) {
      return false;
    }
  }
  // An empty image sends no part at all, and then the state of the run alone decides the result.
  return w.Running();
}

bool PacketImage(TCommsThread& w, const std::string& file, std::uint32_t size,
                 bool (TCommsThread::*parts)(const std::string&, std::uint32_t, std::uint32_t)) {
  const std::string name = BaseName(file);
  Progress(w, name + " downloading");
  platform::SleepMs(100);
  (w.*parts)(file, size, kPacketPartSize);
  // The parts' own result is not looked at: a failure inside shows here through the run having
  // ended, and the success line is then left out.
  if (!w.Running()) return false;
  Progress(w, name + " download successfully.");
  return true;
}

// Whether the configured list names an image that a one-digit commit cannot number; such a run is
// refused before the device is touched.
bool ListedPartsFit(const TCommsThread& w, std::string* offender) {
  // A system image counts here only when it is sent in parts; sent whole, it is committed by
  // "flash:system", which has no digit.
  if (w.bFastbootSystemImage && w.bFastbootSystemImageMutil &&
      !PartsFit(w.FastbootSystemImageFileSize, kSystemPartSize, kSystemPartDigits)) {
    *offender = w.FastbootSystemImageFile;
    return false;
  }
  if (!w.bFastbootConfiguration) return true;
  for (std::size_t i = 0; i < w.FastbootFileNameList.size(); ++i) {
    const std::string& file = w.FastbootFileNameList[i];
    // The three lists run side by side. Where one is shorter than the file names, the missing
    // command counts as empty and the missing size as 0, here as in FastbootDownload.
    const std::string partition =
        i < w.FastbootFileCmdList.size() ? w.FastbootFileCmdList[i] : std::string();
    const std::uint32_t size = i < w.FastbootFileSizes.size() ? w.FastbootFileSizes[i] : 0;
    // These entries are never sent in parts, so their sizes don't matter. The tests follow the
    // order in which FastbootDownload tells the entries apart.
    if (file == "erase" || file.find("tzfastboot.mbn") != std::string::npos) continue;
    if ((partition == "cdrom" || partition == "qdsp") &&
        !PartsFit(size, kPacketPartSize, kPacketPartDigits)) {
      *offender = file;
      return false;
    }
  }
  return true;
}

// Ties the flag that switches an image on to the method that sends it. A null driver marks the
// system image, for which FastbootDownload chooses between the whole and the split form.
struct FixedImage {
  int TCommsThread::*enabled;
  bool (TCommsThread::*driver)();
  std::string_view done;
};

// FastbootDownload walks this from top to bottom, so the order of the rows is the order in which
// the images are written.
constexpr std::array<FixedImage, 9> kFixedImages{{
    {&TCommsThread::bFastbootRamdisk_recoveryImage, &TCommsThread::DownloadRecoveryImage,
     "Download recovery image successfully"},
    {&TCommsThread::bFastbootBootImage, &TCommsThread::DownloadBootImage,
     "Download boot image successfully"},
    {&TCommsThread::bFastbootPrimary_gpt, &TCommsThread::DownloadPrimaryGptImage,
     "Download primary image successfully"},
    {&TCommsThread::bFastbootSecondary_gpt, &TCommsThread::DownloadSecondaryGptImage,
     "Download secondary image successfully"},
    {&TCommsThread::bFastbootzImage, &TCommsThread::DownloadZImage,
     "Download zImage image successfully"},
    {&TCommsThread::bFastbootRamdisk, &TCommsThread::DownloadRamdiskImage,
     "Download ramdisk image successfully"},
    {&TCommsThread::bFastbootSystemImage, nullptr, "Download system image successfully"},
    {&TCommsThread::bFastbootUserdataImage, &TCommsThread::DownloadUserdataImage,
     "Download userdata image successfully"},
    {&TCommsThread::bFastbootzImage_recoveryImage, &TCommsThread::DownloadSplashImage,
     "Download splash image successfully"},
}};

}  // namespace

// There is no early return: each stage asks Running() first, so after a failure the later stages
// are passed over and control still reaches the closing of the handles at the end.
void TCommsThread::FastbootDownload() {
  // The exchange's long waits (a reply up to 300 s, a data write up to 120 s) end on a stop.
  const platform::usb::TransferStopScope stop(
      [this] { return FResultCode.load() == kResultStopped; });
  std::string path;
  if (Form() == nullptr || Form()->FindAdbInterface(0, path, FRebootBusPath) != 0) {
    SetError("ADB Interface Invalid");
  }
  if (Running() && !adbapi.CallsBound()) {
    platform::SetLastError(ENOENT);
    SetError("Android USB library not loaded");
  }
  if (std::string offender; Running() && !ListedPartsFit(*this, &offender)) {
    RefuseTooManyParts(*this, offender);
  }
  if (Running()) {
    if (!ConnectAdbInterface(path)) {
      if (platform::GetLastError() == EACCES && Form() != nullptr) {
        // The failure's box names the bootloader's node and what gives it to the user.
        const int code = platform::GetLastError();
        // Finding the device node may itself change the last error, so the code is saved above and
        // put back before SetError.
        if (const auto at = platform::usb::ParseInterfacePath(path)) {
          if (const auto node = platform::usb::DeviceNodeOf(at->busid))
            Form()->DeniedUsbNode = node->string();
        }
        platform::SetLastError(code);
      }
      SetError("Connect adb infterface failed.");
    } else {
      Message(*this, "Connect adb infterface successfully");
    }
  }
  platform::SleepMs(200);
  // A failure here has already been reported by InitAdbEndpoints; the image loops then see that
  // the run is over.
  if (Running() && InitAdbEndpoints()) {
    Message(*this, "initialization adb infterface successfully");
  }
  if (Form() != nullptr) Form()->Image_gif.Visible = true;

  for (const auto& image : kFixedImages) {
    // Tested anew for each image, so the first one that fails keeps the others from being sent.
    if (!Running() || this->*image.enabled == 0) continue;
    platform::SleepMs(200);
    if (image.driver != nullptr) {
      (this->*image.driver)();
    } else if (bFastbootSystemImageMutil) {
      DownloadSystemImageParts();
    } else {
      DownloadSystemImage();
    }
    // The driver's result is not needed, because Message says nothing once the run has ended.
    Message(*this, std::string(image.done));
  }

  if (bFastbootConfiguration) {
    for (std::size_t i = 0; i < FastbootFileNameList.size() && Running(); ++i) {
      if (Form() != nullptr) Form()->Image_gif.Visible = true;
      const std::string& file = FastbootFileNameList[i];
      const std::string partition =
          i < FastbootFileCmdList.size() ? FastbootFileCmdList[i] : std::string();
      const std::uint32_t size = i < FastbootFileSizes.size() ? FastbootFileSizes[i] : 0;
      // Here the file name is a keyword: the entry has no image, and its command text names the
      // partition to erase. It must be tested before the partition names, or an erase of "cdrom"
      // would be taken for an image to send.
      if (file == "erase") {
        ErasePartition(partition);
      } else if (file.find("tzfastboot.mbn") != std::string::npos) {
        // Such an entry may stand in the list but is passed over without an exchange.
        continue;
      } else if (partition == "cdrom") {
        DownloadCdromImage(file, size, partition);
      } else if (partition == "qdsp") {
        DownloadQdspImage(file, size, partition);
      } else {
        DownloadListedImage(file, size, partition);
      }
    }
  }

  // Reached with the run intact only if the images before it went through, so a device with a
  // half-finished update is not told to reboot.
  if (Running()) {
    platform::SleepMs(200);
    RebootDeviceCmd();
  }
  // The order matters: the reply to "reboot" comes over the read endpoint, which
  // CloseAdbConnection then closes.
  if (Running() && ReceiveOKEYReplay() && CloseAdbConnection()) {
    Message(*this, "Close adb connection successfully");
  }
  // A failed or stopped exchange leaves nothing open behind it.
  adbapi.CloseOpenHandles();
}

bool TCommsThread::ConnectAdbInterface(const std::string& path) {
  if (path.size() > 255) return false;
  // Each byte becomes one UTF-16 unit without any decoding, so the path has to be plain ASCII.
  std::u16string wide(path.begin(), path.end());
  adbapi.hInterface = adbapi.AdbCreateInterfaceByName(wide.c_str());
  return adbapi.hInterface != nullptr;
}

// Needs the interface handle that ConnectAdbInterface stored. The queries must succeed but their
// results are not used afterwards; what remains is the two endpoint handles, through which the
// exchange then reads and writes.
bool TCommsThread::InitAdbEndpoints() {
  std::array<char, 512> name{};
  std::uint32_t name_size = name.size();
  platform::usb::InterfaceDescriptor descriptor;
  platform::usb::EndpointInformation read_info, write_info;
  const std::array<std::pair<std::function<bool()>, std::string_view>, 6> steps{{
      {[&] { return adbapi.AdbGetInterfaceName(adbapi.hInterface, name.data(), &name_size, true); },
       "Get adb infterface name failed."},
      {[&] { return adbapi.AdbGetUsbInterfaceDescriptor(adbapi.hInterface, &descriptor); },
       "Get adb USB interface descriptor failed."},
      {[&] {
         return adbapi.AdbGetDefaultBulkReadEndpointInformation(adbapi.hInterface, &read_info);
       },
       "Get default bulk read endpoint information failed."},
      {[&] {
         return adbapi.AdbGetDefaultBulkWriteEndpointInformation(adbapi.hInterface, &write_info);
       },
       "Get default bulk write endpoint information failed."},
      {[&] {
         adbapi.hReadEndpoint = adbapi.AdbOpenDefaultBulkReadEndpoint(adbapi.hInterface, 0, 0);
         return adbapi.hReadEndpoint != nullptr;
       },
       "Open default bulk read endpoint failed."},
      {[&] {
         adbapi.hWriteEndpoint = adbapi.AdbOpenDefaultBulkWriteEndpoint(adbapi.hInterface, 0, 0);
         return adbapi.hWriteEndpoint != nullptr;
       },
       "Open default bulk write endpoint failed."},
  }};
  // The steps run in the order listed, and the first failure gives its own message. Handles opened
  // before it stay open until FastbootDownload closes them at its end.
  for (const auto& [step, failure] : steps) {
    if (!step()) {
      SetError(std::string(failure));
      return false;
    }
  }
  Message(*this, "Open and initialize adb connection successfully");
  return true;
}

// Writes exactly eight lower-case hexadecimal digits, padded with zeros and without a terminator:
// 4096 becomes "00001000" and 67108800 becomes "03ffffc0".
void TCommsThread::FormatDownloadLength(std::uint32_t length, std::span<char, 8> out) {
  static constexpr char kDigits[] = "0123456789abcdef";
  // Filled from the right, as the lowest four bits are taken first. The index is signed so that it
  // can fall below 0 and end the loop.
  for (int i = 7; i >= 0; --i) {
    out[static_cast<std::size_t>(i)] = kDigits[length & 0xF];
    length >>= 4;
  }
}

bool TCommsThread::ImageHandshakeCmd(std::uint32_t length) {
  // Set before anything is sent, so an announcement that fails halfway counts as begun too.
  FWriteBegun = true;
  Progress(*this, "ImageHandshakeCmd.");
  // Nine characters of text and eight digits make 17 bytes, leaving no room for a terminator; the
  // whole array is what goes out.
  std::array<char, 17> command{'d', 'o', 'w', 'n', 'l', 'o', 'a', 'd', ':'};
  FormatDownloadLength(length, std::span<char, 8>(command.data() + 9, 8));
  std::uint32_t written = 0;
  if (!adbapi.AdbWriteEndpointSync(adbapi.hWriteEndpoint, command.data(), command.size(), &written,
                                   kHandshakeWriteTimeoutMs)) {
    SetError("Send handshake command failed.");
    return false;
  }
  // A reply may be shorter than this buffer, so the test below looks at the `read` bytes only.
  std::array<char, kHandshakeReplyBytes> reply{};
  std::uint32_t read = 0;
  if (!adbapi.AdbReadEndpointSync(adbapi.hReadEndpoint, reply.data(), reply.size(), &read,
                                  kHandshakeReadTimeoutMs)) {
    SetError("Receive handshake command failed.");
    return false;
  }
  // A refused download must not be followed by its data and a flash of whatever the device has.
  if (std::string_view(reply.data(), read).substr(0, 4) == "FAIL") {
    // The transfer itself succeeded, so the error code is set by hand. A reply that doesn't begin
    // with "FAIL" counts as consent.
    platform::SetLastError(EPROTO);
    SetError("Receive handshake command failed.");
    return false;
  }
  Message(*this, "ImageHandshakeCmd successfully");
  return true;
}

// The offset is counted in system parts, so a part other than 0 suits only the split system image:
// part 2 starts at byte 134217600. Whole images pass 0.
bool TCommsThread::ImageBulkWrite(const std::string& file, std::uint32_t length, int part) {
  return StreamFile(*this, file, length, static_cast<std::uint64_t>(part) * kSystemPartSize,
                    " downloading------------", true);
}

bool TCommsThread::ImageBulkWritePart(const std::string& file, std::uint32_t length,
                                      std::uint32_t part_size, int part) {
  // `part_size` must be the size the image was split by, not this part's length: the last part is
  // usually shorter, and its length would give a wrong offset.
  return StreamFile(*this, file, length, static_cast<std::uint64_t>(part) * part_size,
                    " downloading.", false);
}

// Reads one reply and judges it, so it must be called once for each command or data stream that
// the device answers. The wait may last kReplyTimeoutMs unless a stop ends it.
bool TCommsThread::ReceiveOKEYReplay() {
  std::array<std::uint8_t, kReplyBytes> reply{};
  std::uint32_t read = 0;
  const bool ok = adbapi.AdbReadEndpointSync(adbapi.hReadEndpoint, reply.data(), reply.size(),
                                             &read, kReplyTimeoutMs);
  std::string line = ok ? "pAdbReadEndpointSync T: " : "pAdbReadEndpointSync F: ";
  // A NUL byte would cut the line short in the run log, so it shows as nothing.
  if (reply[0] != 0) line += static_cast<char>(reply[0]);
  line += ' ';
  if (reply[1] != 0) line += static_cast<char>(reply[1]);
  line += ' ' + std::to_string(read);
  Progress(*this, line);
  // The first two letters decide. Whatever else comes, "FAIL" or a single byte, is an error, and
  // so is a read that failed.
  if (ok && read >= 2 && reply[0] == 'O' && reply[1] == 'K') {
    if (Running()) Progress(*this, "ReceiveOKEYReplay.");
    return true;
  }
  std::string failure = "Could not read OKAY reply. Read value: ";
  // Shows all 16 bytes whatever the length of the reply; those that were not received appear as
  // 00.
  for (const std::uint8_t byte : reply) {
    char hex[4];
    std::snprintf(hex, sizeof hex, " %02X", byte);
    failure += hex;
  }
  SetError(failure);
  return false;
}

bool TCommsThread::BootImageWriteFinishedCmd() {
  return SendFixed(*this, kBoot);
}
bool TCommsThread::Primary_gptImageWriteFinishedCmd() {
  return SendFixed(*this, kPrimary);
}
bool TCommsThread::SecondaryImage_gptWriteFinishedCmd() {
  return SendFixed(*this, kSecondary);
}
bool TCommsThread::zImageImageWriteFinishedCmd() {
  return SendFixed(*this, kKernel);
}
bool TCommsThread::RamdisImagekWriteFinishedCmd() {
  return SendFixed(*this, kRamdisk);
}
bool TCommsThread::SystemImageWriteFinishedCmd() {
  return SendFixed(*this, kSystem);
}
bool TCommsThread::RecoveryImageWriteFinishedCmd() {
  return SendFixed(*this, kRecovery);
}
bool TCommsThread::UserdataImageWriteFinishedCmd() {
  return SendFixed(*this, kUserdata);
}
// The command sent is "flash:reckernel", so that is the partition this image goes to.
bool TCommsThread::SplashImageWriteFinishedCmd() {
  return SendFixed(*this, kSplash);
}
bool TCommsThread::RebootDeviceCmd() {
  return SendFixed(*this, kReboot);
}

bool TCommsThread::WriteFinishedCmd(const std::string& partition) {
  return SendWithPartition(*this, kFlash, partition);
}

bool TCommsThread::EraseCmd(const std::string& partition) {
  // An erase has no announcement before it, so it sets the mark that ImageHandshakeCmd sets for
  // images.
  FWriteBegun = true;
  return SendWithPartition(*this, kErase, partition);
}

// `part` must be from 0 to 9; PacketParts makes sure of it before its first part.
bool TCommsThread::QdspPacketWriteFinishedCmd(int part) {
  return SendCommit(*this, kQdspCommit, kPacketDigitIndex, part);
}

bool TCommsThread::CdromPacketWriteFinishedCmd(int part) {
  return SendCommit(*this, kCdromCommit, kPacketDigitIndex, part);
}

// `part` runs from 0 to 4, which DownloadSystemImageParts ensures with kSystemPartDigits.
bool TCommsThread::SystemImageWritePacketFinishedCmd(int part) {
  return SendCommit(*this, kSystemCommit, kSystemDigitIndex, part);
}

bool TCommsThread::CloseAdbConnection() {
  // The endpoints come before the interface they were opened on. Each pointer is cleared after its
  // handle is closed, and a failure leaves the rest to CloseOpenHandles in FastbootDownload.
  const std::array<std::pair<corvane::adbapi::Handle*, std::string_view>, 3> handles{{
      {&adbapi.hWriteEndpoint, "Close endpoint(write) handle failure"},
      {&adbapi.hReadEndpoint, "Close endpoint(read) handle failure"},
      {&adbapi.hInterface, "Close adb interface handle failure"},
  }};
  for (const auto& [handle, failure] : handles) {
    if (!adbapi.AdbCloseHandle(*handle)) {
      SetError(std::string(failure));
      return false;
    }
    *handle = nullptr;
  }
  Message(*this, "Close adb connection successfully");
  return true;
}

bool TCommsThread::DownloadRecoveryImage() {
  return ImageExchange(*this, FastbootRecoveryImageFile, FastbootRecoveryImageFileSize,
                       [this] { return RecoveryImageWriteFinishedCmd(); });
}

bool TCommsThread::DownloadBootImage() {
  return ImageExchange(*this, FastbootBootImageFile, FastbootBootImageFileSize,
                       [this] { return BootImageWriteFinishedCmd(); });
}

bool TCommsThread::DownloadPrimaryGptImage() {
  return ImageExchange(*this, FastbootPrimary_gptFile, FastbootPrimary_gptFileSize,
                       [this] { return Primary_gptImageWriteFinishedCmd(); });
}

bool TCommsThread::DownloadSecondaryGptImage() {
  return ImageExchange(*this, FastbootSecondary_gptFile, FastbootSecondary_gptFileSize,
                       [this] { return SecondaryImage_gptWriteFinishedCmd(); });
}

bool TCommsThread::DownloadZImage() {
  return ImageExchange(*this, FastbootzImageFile, FastbootzImageFileSize,
                       [this] { return zImageImageWriteFinishedCmd(); });
}

bool TCommsThread::DownloadRamdiskImage() {
  return ImageExchange(*this, FastbootRamdiskFile, FastbootRamdiskFileSize,
                       [this] { return RamdisImagekWriteFinishedCmd(); });
}

// Sends the image under a single announcement, so only the 32-bit length limits it; the split form
// below is limited to five parts.
bool TCommsThread::DownloadSystemImage() {
  return ImageExchange(*this, FastbootSystemImageFile, FastbootSystemImageFileSize,
                       [this] { return SystemImageWriteFinishedCmd(); });
}

bool TCommsThread::DownloadUserdataImage() {
  return ImageExchange(*this, FastbootUserdataImageFile, FastbootUserdataImageFileSize,
                       [this] { return UserdataImageWriteFinishedCmd(); });
}

bool TCommsThread::DownloadSplashImage() {
  return ImageExchange(*this, FastbootSplashImageFile, FastbootSplashImageFileSize,
                       [this] { return SplashImageWriteFinishedCmd(); });
}

bool TCommsThread::DownloadSystemImageParts() {
  const std::uint32_t size = FastbootSystemImageFileSize;
  // FastbootDownload has already made this test for the run. Repeated here, it keeps the commit
  // digit in range whoever calls.
  if (!PartsFit(size, kSystemPartSize, kSystemPartDigits)) {
    return RefuseTooManyParts(*this, FastbootSystemImageFile);
  }
  for (int k = 0;
       static_cast<std::uint64_t>(k) * kSystemPartSize < size && k < kSystemPartLoopLimit; ++k) {
    // An image of 150000000 bytes gives two parts of 67108800 and a last one of 15782400,
    // committed with the digits 0, 1 and 2.
    const std::uint64_t left = size - static_cast<std::uint64_t>(k) * kSystemPartSize;
    const auto length = static_cast<std::uint32_t>(std::min<std::uint64_t>(left, kSystemPartSize));
    Progress(*this, std::to_string(length));
    if (!RunSteps(*this, {[&] { return ImageHandshakeCmd(length); },
                          [&] { return ImageBulkWrite(FastbootSystemImageFile, length, k); },
                          [&] { return ReceiveOKEYReplay(); },
                          [&] { return SystemImageWritePacketFinishedCmd(k); },
                          [&] { return ReceiveOKEYReplay(); }})) {
      return false;
    }
  }
  return Running();
}

bool TCommsThread::DownloadListedImage(const std::string& file, std::uint32_t size,
                                       const std::string& partition) {
  const std::string name = BaseName(file);
  Progress(*this, name + " downloading");
  // The partition from the list completes the "flash:" command, so one method serves the listed
  // images that have no driver of their own.
  if (!ImageExchange(*this, file, size, [&] { return WriteFinishedCmd(partition); })) {
    return false;
  }
  Progress(*this, name + " download successfully.");
  return true;
}

// The partition is not needed, since the commit text in the table already contains "qdsp".
// DownloadCdromImage leaves it out for the same reason.
bool TCommsThread::DownloadQdspImage(const std::string& file, std::uint32_t size,
                                     const std::string&) {
  return PacketImage(*this, file, size, &TCommsThread::DownloadQdspParts);
}

bool TCommsThread::DownloadCdromImage(const std::string& file, std::uint32_t size,
                                      const std::string&) {
  return PacketImage(*this, file, size, &TCommsThread::DownloadCdromParts);
}

bool TCommsThread::DownloadQdspParts(const std::string& file, std::uint32_t size,
                                     std::uint32_t part_size) {
  return PacketParts(*this, file, size, part_size, &TCommsThread::QdspPacketWriteFinishedCmd);
}

bool TCommsThread::DownloadCdromParts(const std::string& file, std::uint32_t size,
                                      std::uint32_t part_size) {
  return PacketParts(*this, file, size, part_size, &TCommsThread::CdromPacketWriteFinishedCmd);
}

bool TCommsThread::ErasePartition(const std::string& partition) {
  Progress(*this, partition);
  // No image data belongs to an erase, so one command and one reply make up the whole exchange.
  if (!RunSteps(*this,
                {[&] { return EraseCmd(partition); }, [&] { return ReceiveOKEYReplay(); }})) {
    return false;
  }
  Progress(*this, "Erase partiton successfully.");
  return true;
}

}  // namespace corvane
