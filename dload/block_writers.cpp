// The block writers of the streaming download: one loop sends any image file in stream writes;
// the writers differ in file, block size, first wait and texts.
#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <thread>

#include "dload/dload_steps.h"

namespace corvane {

using dload::BlockGroups;
using dload::FileNameOf;
using dload::Progress;

namespace {

constexpr std::uint32_t kFixedBlock = 1024;
constexpr std::uint32_t kSmallBlock = 512;
// The largest block whose stream write always fits the framed sender's 4094 bytes: command,
// offset and data escaped at worst to twice their size, and the escaped CRC.
constexpr std::uint32_t kLargestBlock = 2040;
constexpr int kBlockTries = 3;

enum class BlockKind {
  Fixed,       // 1024 bytes
  Configured,  // m_nBlockSize; 512 in projects 38, 39 and 48, which also yield between blocks
};

// A text of the writer: fixed, counted (built from the file name and the block counts), or none.
struct Text {
  enum class Kind { None, Fixed, Counted } kind = Kind::None;
  std::string_view fixed;
};
constexpr Text Fixed(std::string_view t) {
  return {Text::Kind::Fixed, t};
}
constexpr Text kCounted{Text::Kind::Counted, {}};
constexpr Text kNone{};

// One kind of image as data. The member pointers name fields of the worker and are resolved by
// RunWriter; a row handed straight to BlockWriter may leave them null. The text fields are views
// and own nothing.
struct WriterRow {
  std::string TCommsThread::*file;
  std::uint32_t TCommsThread::*size;
  BlockKind block;
  std::int64_t first_wait_ms;
  std::string_view start;
  Text second;
  Text retry;
  std::string_view open_text = "Could not open BIN file: ";
  std::string_view read_text = "Could not read from BIN file: ";
  // The failure of a read that gives no byte; empty: a write of no data ends the image.
  std::string_view empty_read_text = {};
};

bool SmallBlockProject(int p) {
  return p == 38 || p == 39 || p == 48;
}

// Sends one image and is good for one Run, since blocks_ is not reset. Row and path are held by
// reference and must outlive the call.
class BlockWriter {
 public:
  BlockWriter(TCommsThread& w, const WriterRow& row, const std::string& path, std::uint32_t size)
      : w_(w), row_(row), path_(path), size_(size) {}

  // Failures go to SetError, and a non-zero FResultCode ends the loop. With set_gauge_scale false
  // the slot gauge keeps the scale it has.
  void Run(bool set_gauge_scale) {
    Progress(w_, std::string(row_.start));
    // Declared before the open, so its scope covers every way out of Run, including a failed open.
    dload::ImageFileScope file_scope(w_);
    if (!w_.OpenImageFile(path_)) {
      w_.SetError(std::string(row_.open_text) + path_);
      return;
    }
    block_ = BlockSize();
    // BlockSize has already reported the error; going on would divide by zero.
    if (block_ == 0) return;
    // A partial block at the end counts as one more: 2500 bytes in blocks of 1024 give full 2 and
    // total_ 3, while 2048 bytes give 2 and 2.
    const std::uint32_t full = size_ / block_;
    total_ = full + (size_ % block_ != 0 ? 1 : 0);
    // A stop ends the wait; the loop below then sends nothing.
    w_.PauseUnlessStopped(row_.first_wait_ms);
    if (SlotGauge* gauge = w_.OwnGauge(); set_gauge_scale && gauge != nullptr) {
      gauge->MaxValue.store(static_cast<int>(std::min<std::uint32_t>(total_, INT32_MAX)));
      gauge->Position.store(0);
    }
    // TextOf builds a counted text for every kind but Fixed, so None has to be sorted out here.
    if (row_.second.kind != Text::Kind::None) Progress(w_, TextOf(row_.second, true));

    const bool yield = row_.block == BlockKind::Configured && SmallBlockProject(w_.ProjectNumber);
    std::uint32_t offset = 0;
    std::size_t count = 0;
    for (;;) {
      if (yield) std::this_thread::yield();
      // A non-zero result skips both the read and the write and leaves by the test at the end of
      // the loop.
      if (w_.FResultCode.load() == 0) {
        // count still holds the previous block's length, 0 on the first pass, so 2500 bytes in
        // blocks of 1024 go out at offsets 0, 1024 and 2048. The offset then stays fixed while a
        // block is re-sent.
        offset += static_cast<std::uint32_t>(count);
        // After the full blocks the rest is asked for: 2500 % 1024 = 452 bytes. For an image of
        // size 0 this is 0, which leads to a write of no data unless the row has an
        // empty_read_text.
        const std::size_t want = blocks_ < full ? block_ : size_ % block_;
        const auto read = w_.ReadImageFile(std::span(w_.FBlockBuffer).first(want));
        if (!read) {
          w_.SetError(std::string(row_.read_text) + path_);
          break;
        }
        count = *read;
        // Has to come before the length check, which would report the same empty read with
        // read_text. It also catches an image of size 0, where count equals want and the length
        // check passes.
        if (count == 0 && !row_.empty_read_text.empty()) {
          w_.SetError(std::string(row_.empty_read_text) + path_);
          break;
        }
        // A file shorter than the job's size would leave the image cut short behind a success.
        if (count != want) {
          w_.SetError(std::string(row_.read_text) + path_);
          break;
        }
        if (count > 0) {
          // Counted before the write, so the retry and failure texts number the first block 1. The
          // bytes are added here too, once per block, so a re-send does not add them again.
          ++blocks_;
          w_.FBytesSent += static_cast<std::uint32_t>(count);
        }
      }
      // Three tries in all, so at most two re-sends of the same buffer at the same offset. The
      // result is tested before each try, so a failure set meanwhile ends the re-sending.
      for (int attempt = 1; attempt <= kBlockTries && w_.FResultCode.load() == 0; ++attempt) {
        if (w_.StreamWrite(offset, w_.FBlockBuffer, static_cast<std::uint16_t>(count)) == 0) {
          dload::ShowSentBytes(w_);
          break;
        }
        Progress(w_, TextOf(row_.retry, false));
        if (attempt == kBlockTries) {
          w_.SetError(FileNameOf(path_) + ", fail to write block " + BlockGroups(blocks_) + " of " +
                      BlockGroups(total_));
        }
      }
      // Ends after a short or empty block, after the last counted block, or on a non-zero result.
      // The count is what ends an image of whole blocks: 2048 bytes in blocks of 1024 stop after
      // the second one, without an extra empty write.
      if (count != block_ || blocks_ >= total_ || w_.FResultCode.load() != 0) break;
    }
  }

 private:
  // Gives 0 after reporting a bad setting. m_nBlockSize is looked at only for a Configured row
  // outside the 512-byte projects, so a bad value does not stop the other writers.
  std::uint32_t BlockSize() {
    if (row_.block == BlockKind::Fixed) return kFixedBlock;
    if (SmallBlockProject(w_.ProjectNumber)) return kSmallBlock;
    const int configured = w_.m_nBlockSize;
    // Narrower than the configuration's own range, whose upper limit kBlockSizeMax is 36858: 2040
    // passes here and 4096 is refused.
    if (configured < 1 || static_cast<std::uint32_t>(configured) > kLargestBlock) {
      w_.SetError("Block size error: " + std::to_string(configured));
      return 0;
    }
    return static_cast<std::uint32_t>(configured);
  }

  // The flag picks between the two counted texts and has no effect on a fixed one. Both use
  // total_, so they are valid only once Run has computed it.
  std::string TextOf(const Text& text, bool second) const {
    if (text.kind == Text::Kind::Fixed) return std::string(text.fixed);
    if (second) return FileNameOf(path_) + " downloading, " + BlockGroups(total_) + " blocks";
    return FileNameOf(path_) + ", re-sending block " + BlockGroups(blocks_) + " of " +
           BlockGroups(total_);
  }

  TCommsThread& w_;
  const WriterRow& row_;
  const std::string& path_;
  std::uint32_t size_;
  std::uint32_t block_ = kFixedBlock;
  std::uint32_t total_ = 0;
  std::uint32_t blocks_ = 0;
};

using T = TCommsThread;

// Shares the configured block length with kEfs and kCdrom; the other rows stay at 1024 bytes
// whatever m_nBlockSize says.
const WriterRow kAmss{&T::amssFile,
                      &T::amssFileSize,
                      BlockKind::Configured,
                      500,
                      "Downloading D003...",
                      Fixed("Downloading D004......"),
                      Fixed("Downloading D005......")};
const WriterRow kPhoneImage{&T::PhoneImageFile,
                            &T::PhoneImageFileSize,
                            BlockKind::Fixed,
                            500,
                            "Downloading D010...",
                            Fixed("Downloading D011......"),
                            Fixed("Downloading D012......")};
// The two default texts are repeated because the initializer is positional and empty_read_text
// comes after them. With it an image of 0 bytes fails, where kAmss would send one empty write.
const WriterRow kAppsImage{&T::AppsImageFile,
                           &T::AppsImageSize,
                           BlockKind::Fixed,
                           500,
                           "Downloading Apps Image...",
                           Fixed("Downloading D020......"),
                           Fixed("Downloading D021......"),
                           "Could not open BIN file: ",
                           "Could not read from BIN file: ",
                           "Could not read from Apps Image file: "};
const WriterRow kAppsBootloader{&T::AppsBootloaderFile,
                                &T::AppsBootloaderSize,
                                BlockKind::Fixed,
                                500,
                                "Downloading Apps bootloader...",
                                Fixed("Downloading D022......"),
                                Fixed("Downloading D023......"),
                                "Could not open BIN file: ",
                                "Could not read from BIN file: ",
                                "Could not read from Apps bootloader file: "};
const WriterRow kEfs{&T::EFSFile,
                     &T::EFSFileSize,
                     BlockKind::Configured,
                     500,
                     "Downloading D006......",
                     Fixed("Downloading D007......"),
                     Fixed("Re-Downloading D008......")};
const WriterRow kAppEfs{&T::AppEfsFile,
                        &T::AppEfsFileSize,
                        BlockKind::Fixed,
                        500,
                        "Downloading Application EFS...",
                        kCounted,
                        kCounted};
const WriterRow kModemEfs{
    &T::CEfsFile, &T::CEfsFileSize, BlockKind::Fixed, 500, "Downloading Application Modem EFS...",
    kCounted,     kCounted};
const WriterRow kRawAppsEfs{&T::RawAppsEfsFile,
                            &T::RawAppsEfsFileSize,
                            BlockKind::Fixed,
                            500,
                            "Downloading RawApps EFS...",
                            kCounted,
                            kCounted};
const WriterRow kCdrom{&T::FTLFile,
                       &T::FTLFileSize,
                       BlockKind::Configured,
                       2,
                       "Downloading D009......",
                       Fixed("Downloading D010......"),
                       Fixed("Downloading D011......")};
const WriterRow kCfgData{&T::CfgDataFile,
                         &T::CfgDataFileSize,
                         BlockKind::Fixed,
                         2,
                         "Downloading cfgdata file",
                         Fixed("Downloading cfgdata file ..."),
                         Fixed("Downloading cfgdata file ......")};
const WriterRow kFsbl{&T::FsblFile,
                      &T::FsblFileSize,
                      BlockKind::Fixed,
                      2,
                      "Downloading fsbl file",
                      Fixed("Downloading fsbl file ..."),
                      Fixed("Downloading fsbl file ......")};
const WriterRow kOsbl{&T::OsblFile,
                      &T::OsblFileSize,
                      BlockKind::Fixed,
                      2,
                      "Downloading osbl file",
                      Fixed("Downloading osbl file ..."),
                      Fixed("Downloading osbl file ......")};
const WriterRow kDbl{&T::DblFile,
                     &T::DblFileSize,
                     BlockKind::Fixed,
                     2,
                     "Downloading dbl file",
                     Fixed("Downloading dbl file ..."),
                     Fixed("Downloading dbl file ......")};
const WriterRow kQcsblHeader{&T::QchdFile,
                             &T::QchdFileSize,
                             BlockKind::Fixed,
                             2,
                             "Downloading D012......",
                             Fixed("Downloading D013......"),
                             Fixed("Downloading D014......")};
const WriterRow kQcsbl{&T::QcFile,
                       &T::QcFileSize,
                       BlockKind::Fixed,
                       2,
                       "Downloading D015......",
                       Fixed("Downloading D016......"),
                       Fixed("Re-Sending 007......")};
const WriterRow kOemsbl{&T::OemFile,
                        &T::OemFileSize,
                        BlockKind::Fixed,
                        2,
                        "Downloading D017......",
                        Fixed("Downloading D018......"),
                        Fixed("Re-Sending 010......")};
// No text follows the first wait. The retry text is the same as in kDsp2, so a re-send line alone
// does not tell the two files apart.
const WriterRow kDsp1{&T::DSP1File,
                      &T::DSP1FileSize,
                      BlockKind::Fixed,
                      2,
                      "Downloading DSP1 header...",
                      kNone,
                      Fixed("Re-Downloading D005......"),
                      "Could not open DSP1 file: ",
                      "Could not read from DSP1 file: "};
const WriterRow kDsp2{&T::DSP2File,
                      &T::DSP2FileSize,
                      BlockKind::Fixed,
                      2,
                      "Downloading DSP2 header...",
                      kNone,
                      Fixed("Re-Downloading D005......"),
                      "Could not open DSP2 file: ",
                      "Could not read from DSP2 file: "};

// Resolves the row's member pointers on this worker, so path refers to the worker's own string,
// and leaves the gauge scale alone.
void RunWriter(TCommsThread& w, const WriterRow& row) {
  BlockWriter(w, row, w.*(row.file), w.*(row.size)).Run(false);
}

}  // namespace

void TCommsThread::StreamAmssFile() {
  RunWriter(*this, kAmss);
}
void TCommsThread::StreamPhoneImageFile() {
  RunWriter(*this, kPhoneImage);
}
void TCommsThread::StreamAppsImageFile() {
  RunWriter(*this, kAppsImage);
}
void TCommsThread::StreamAppsBootloaderFile() {
  RunWriter(*this, kAppsBootloader);
}
void TCommsThread::StreamEfsFile() {
  RunWriter(*this, kEfs);
}
void TCommsThread::StreamAppEfsFile() {
  RunWriter(*this, kAppEfs);
}
void TCommsThread::StreamModemEfsFile() {
  RunWriter(*this, kModemEfs);
}
void TCommsThread::StreamRawAppsEfsFile() {
  RunWriter(*this, kRawAppsEfs);
}
void TCommsThread::StreamCdromImageFile() {
  RunWriter(*this, kCdrom);
}
void TCommsThread::StreamCfgDataFile() {
  RunWriter(*this, kCfgData);
}
void TCommsThread::StreamFsblFile() {
  RunWriter(*this, kFsbl);
}
void TCommsThread::StreamOsblFile() {
  RunWriter(*this, kOsbl);
}
void TCommsThread::StreamDblFile() {
  RunWriter(*this, kDbl);
}
void TCommsThread::StreamQcsblHeaderFile() {
  RunWriter(*this, kQcsblHeader);
}
void TCommsThread::StreamQcsblFile() {
  RunWriter(*this, kQcsbl);
}
void TCommsThread::StreamOemsblFile() {
  RunWriter(*this, kOemsbl);
}
void TCommsThread::StreamDsp1File() {
  RunWriter(*this, kDsp1);
}
void TCommsThread::StreamDsp2File() {
  RunWriter(*this, kDsp2);
}

// Sends a file given by path instead of by a field of the image set. The row holds views of start
// and second, so both strings have to live until Run returns. The null member pointers are not
// followed, because RunWriter is bypassed.
void TCommsThread::StreamWriteFile(const std::string& path, std::uint32_t size) {
  const std::string start = "Downloading " + path + "...";
  const std::string second = FileNameOf(path) + " downloading, ";
  const WriterRow row{nullptr, nullptr, BlockKind::Fixed, 2, start, Fixed(second), kCounted};
  // Unlike RunWriter this rescales the slot gauge, if there is one: a 2500-byte file sets its
  // maximum to 3 blocks and its position to 0.
  BlockWriter(*this, row, path, size).Run(true);
}

}  // namespace corvane
