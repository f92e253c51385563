// The fastboot exchange on the wire, against a fastboot peer that records every message: the
// announcement digits, 4096-byte writes and a shorter last one, the command texts and their order,
// the lines the worker gives, and the refusals that keep a wrong image off the device. The device
// simulator's side of the same exchange is in fastboot_sim_test.cpp.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/comms_thread.h"
#include "core/flash_src_ui_form.h"
#include "platform/last_error.h"
#include "platform/usb_bulk.h"
#include "tests/integration/usb_peer.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using testing::FastbootPeer;
using testing::MakeImage;
using testing::Sha256OfFile;
using testing::UsbTree;

// The qdsp refusal test lists ten of these plus one byte, 108953601 bytes, which makes an eleventh
// part and still fits the 32-bit size field.
constexpr std::uint32_t kPacketPart = 10895360;
constexpr std::uint32_t kSystemPart = 67108800;

struct Line {
  CommStatus status;
  MESSAGE_TYPE type;
  std::string text;
};

// The size becomes at least eight lower-case hex digits padded with zeros, so 4097 gives
// "download:00001001". Below 4 GiB the text is 17 bytes long, the count the time-out test expects
// for the announcement.
std::string Download(std::uint64_t size) {
  char text[32];
  std::snprintf(text, sizeof text, "download:%08llx", static_cast<unsigned long long>(size));
  return text;
}

// The wire as a list: commands as their text, each run of data messages as "[size*count]".
std::vector<std::string> Shape(const std::vector<testing::WireMessage>& messages) {
  std::vector<std::string> out;
  std::size_t run_size = 0, run_count = 0;
  // Closes the pending run of data messages. The count check keeps two commands in a row from
  // putting an empty "[0*0]" between them.
  auto flush = [&] {
    if (run_count > 0)
      out.push_back("[" + std::to_string(run_size) + "*" + std::to_string(run_count) + "]");
    run_count = 0;
  };
  for (const auto& m : messages) {
    if (!m.data) {
      flush();
      out.push_back(m.text);
    } else {
      // A change of size ends the run before the new size is stored: messages of 4096, 4096 and 17
      // bytes become "[4096*2]" and "[17*1]".
      if (run_count > 0 && m.size != run_size) flush();
      run_size = m.size;
      ++run_count;
    }
  }
  // A run still open at the end has no command after it to close it, and would be lost without
  // this call.
  flush();
  return out;
}

// The data messages an image of `size` bytes must arrive in.
std::vector<std::string> Data(std::uint64_t size) {
  std::vector<std::string> out;
  if (size / 4096 > 0) out.push_back("[4096*" + std::to_string(size / 4096) + "]");
  // The rest goes in one shorter message: 4097 gives "[4096*1]" and "[1*1]", while 4096 gives only
  // the first. An empty image still counts as one message of zero bytes, "[0*1]".
  if (size % 4096 != 0 || size == 0) out.push_back("[" + std::to_string(size % 4096) + "*1]");
  return out;
}

// One image exchange on the wire: announcement, data, flash command.
std::vector<std::string> Exchange(std::uint64_t size, const std::string& flash) {
  std::vector<std::string> out{Download(size)};
  for (auto& d : Data(size)) out.push_back(d);
  out.push_back(flash);
  return out;
}

void Append(std::vector<std::string>& to, const std::vector<std::string>& more) {
  to.insert(to.end(), more.begin(), more.end());
}

// Each test sets the worker's switches and file fields, calls Run, and then compares what the peer
// saw with the lines and errors the worker gave through its handlers. The fixture owns the whole
// setting: clock, device tree, peer, form and worker.
class FastbootTest : public ::testing::Test {
 protected:
  FastbootTest() : worker_(&form_, nullptr) {
    worker_.OnStatusText = [this](void*, CommStatus status, std::string& text, int index,
                                  MESSAGE_TYPE type) {
      // Every status line in these tests must name slot 0, the slot whose gauge and picture on the
      // form are checked.
      EXPECT_EQ(index, 0);
      lines_.push_back({status, type, text});
    };
    worker_.OnError = [this](void*, std::string& text, int) { errors_.push_back(text); };
  }
  void SetUp() override {
    platform::SetClock(&clock_);
    // The error texts end in a code, so one left over from an earlier test must not be there when
    // the exchange starts.
    platform::SetLastError(0);
    node_ = tree_.AddBootloader();
    peer_ = std::make_unique<FastbootPeer>(node_);
    images_ = tree_.root() / "images";
    fs::create_directories(images_);
  }
  void TearDown() override {
    peer_.reset();
    // The global pointer is cleared here because clock_ dies with the fixture.
    platform::SetClock(nullptr);
  }

  std::string Image(const std::string& name, std::uint64_t size, std::uint64_t stamp_every = 0) {
    const fs::path path = images_ / name;
    MakeImage(path, size, stamp_every);
    return path.string();
  }
  // Adds one entry to the lists that run in parallel. The size is given apart from the file so
  // that a test can announce something other than the file's real length.
  void List(const std::string& file, const std::string& partition, std::uint32_t size) {
    worker_.bFastbootConfiguration = 1;
    // The size is stored before the name is added, because the current number of names is the
    // index of the new entry. On the second call one name is there, so slot 1 is written; after
    // the push it would be slot 2.
    worker_.FastbootFileSizes.at(worker_.FastbootFileNameList.size()) = size;
    worker_.FastbootFileNameList.push_back(file);
    worker_.FastbootFileCmdList.push_back(partition);
  }
  void ExpectWhole(const std::string& partition, const std::string& file) {
    const auto partitions = peer_->Partitions();
    // This stops the helper before at() could throw for a partition that was never flashed. It
    // does not end the calling test, which goes on with its next check.
    ASSERT_TRUE(partitions.count(partition)) << partition;
    const auto size = fs::file_size(file);
    EXPECT_EQ(partitions.at(partition).size, size) << partition;
    EXPECT_EQ(partitions.at(partition).sha256, Sha256OfFile(file, 0, size)) << partition;
  }
  bool HasLine(const std::string& text) const {
    for (const auto& l : lines_) {
      if (l.text == text) return true;
    }
    return false;
  }
  std::vector<std::string> Texts() const {
    std::vector<std::string> out;
    for (const auto& l : lines_) out.push_back(l.text);
    return out;
  }
  // Runs the exchange and checks that it leaves nothing open behind it.
  void Run() {
    // The exchange is called directly on the test's own thread, not by starting the worker. The
    // two checks after it hold for failed, refused and stopped exchanges too, since those tests
    // also go through Run.
    worker_.FastbootDownload();
    EXPECT_EQ(platform::usb::OpenHandleCount(), 0);
    EXPECT_EQ(worker_.adbapi.hInterface, nullptr);
  }
  // Gives the first error, or an empty text if there was none. Comparing it with "" makes a
  // failing test print the error itself.
  std::string Error() const { return errors_.empty() ? "" : errors_.front(); }

  testing::CappedClock clock_{0.1, std::chrono::milliseconds(2000)};
  UsbTree tree_;
  fs::path node_, images_;
  std::unique_ptr<FastbootPeer> peer_;
  // Declared before worker_, which keeps a pointer to it, so the form is built first and destroyed
  // last.
  TFlashSrcUiForm form_;
  TCommsThread worker_;
  std::vector<Line> lines_;
  std::vector<std::string> errors_;
};

TEST_F(FastbootTest, ImagesOfEveryEdgeSizeArriveWholeInBlocksOf4096) {
  // The sizes lie on both sides of the block limit: nothing, one byte short, exactly one block,
  // one byte over, and 20497 bytes, which is five blocks and 17 bytes.
  const std::vector<std::pair<std::string, std::uint32_t>> images{
      {"p0", 0}, {"p4095", 4095}, {"p4096", 4096}, {"p4097", 4097}, {"pmany", 5 * 4096 + 17}};
  std::vector<std::string> expected;
  std::uint32_t total = 0;
  for (const auto& [partition, size] : images) {
    List(Image(partition + ".img", size), partition, size);
    Append(expected, Exchange(size, "flash:" + partition));
    total += size;
  }
  expected.push_back("reboot");
  // The factor turns bytes sent into a gauge position. The five sizes add up to 32785, so the
  // gauge ends at about 99 when all of them are through.
  worker_.FProgressFactor = 99.0f / static_cast<float>(total);
  std::vector<int> gauge;
  // Samples the gauge while data arrives, so the checks below see how it moved and not only where
  // it stopped.
  peer_->OnData = [&] { gauge.push_back(form_.SlotGauges[0].Position); };

  Run();

  EXPECT_EQ(Error(), "");
  EXPECT_EQ(Shape(peer_->Messages()), expected);
  for (const auto& [partition, size] : images)
    ExpectWhole(partition, (images_ / (partition + ".img")).string());
  EXPECT_EQ(worker_.FBytesSent, total);
  // The expected position repeats the same float product and cut to int. A literal 99 could be off
  // by one if the product came out just below it.
  EXPECT_EQ(form_.SlotGauges[0].Position,
            static_cast<int>(static_cast<float>(total) * worker_.FProgressFactor));
  ASSERT_FALSE(gauge.empty());
  // Neighbouring samples may be equal, because one block need not move a whole step. The next
  // check therefore asks that the gauge moved at all.
  EXPECT_TRUE(std::is_sorted(gauge.begin(), gauge.end()));
  EXPECT_LT(gauge.front(), gauge.back());
  EXPECT_TRUE(form_.Image_gif.Visible);
  EXPECT_TRUE(HasLine("p4097.img downloading"));
  EXPECT_TRUE(HasLine("p4097.img download successfully."));
}

TEST_F(FastbootTest, FixedImagesGoInTheirOrderWithTheirCommandsAndLines) {
  struct Fixed {
    int TCommsThread::*enabled;
    std::string TCommsThread::*file;
    std::uint32_t TCommsThread::*size;
    std::string flash;
    std::string done;
  };
  // The rows stand in the order expected on the wire. All switches are set before Run, so that
  // order has to come from the worker and not from the order in which this test fills the fields.
  const std::vector<Fixed> fixed{
      {&TCommsThread::bFastbootRamdisk_recoveryImage, &TCommsThread::FastbootRecoveryImageFile,
       &TCommsThread::FastbootRecoveryImageFileSize, "flash:recovery",
       "Download recovery image successfully"},
      {&TCommsThread::bFastbootBootImage, &TCommsThread::FastbootBootImageFile,
       &TCommsThread::FastbootBootImageFileSize, "flash:boot", "Download boot image successfully"},
      {&TCommsThread::bFastbootPrimary_gpt, &TCommsThread::FastbootPrimary_gptFile,
       &TCommsThread::FastbootPrimary_gptFileSize, "flash:primary",
       "Download primary image successfully"},
      {&TCommsThread::bFastbootSecondary_gpt, &TCommsThread::FastbootSecondary_gptFile,
       &TCommsThread::FastbootSecondary_gptFileSize, "flash:secondary",
       "Download secondary image successfully"},
      {&TCommsThread::bFastbootzImage, &TCommsThread::FastbootzImageFile,
       &TCommsThread::FastbootzImageFileSize, "flash:kernel", "Download zImage image successfully"},
      {&TCommsThread::bFastbootRamdisk, &TCommsThread::FastbootRamdiskFile,
       &TCommsThread::FastbootRamdiskFileSize, "flash:ramdisk",
       "Download ramdisk image successfully"},
      {&TCommsThread::bFastbootSystemImage, &TCommsThread::FastbootSystemImageFile,
       &TCommsThread::FastbootSystemImageFileSize, "flash:system",
       "Download system image successfully"},
      {&TCommsThread::bFastbootUserdataImage, &TCommsThread::FastbootUserdataImageFile,
       &TCommsThread::FastbootUserdataImageFileSize, "flash:userdata",
       "Download userdata image successfully"},
      {&TCommsThread::bFastbootzImage_recoveryImage, &TCommsThread::FastbootSplashImageFile,
       &TCommsThread::FastbootSplashImageFileSize, "flash:reckernel",
       "Download splash image successfully"},
  };
  std::vector<std::string> expected;
  // The nine images take 1000 to 9000 bytes, each a different size, so a size taken from another
  // image's field shows in the announcement. From 5000 on they also need more than one message:
  // 5000 is 4096 and 904.
  std::uint32_t size = 1000;
  for (const auto& f : fixed) {
    worker_.*f.enabled = 1;
    // Dropping the six characters of "flash:" leaves the partition name, which also names the
    // file.
    worker_.*f.file = Image(f.flash.substr(6) + ".img", size);
    worker_.*f.size = size;
    Append(expected, Exchange(size, f.flash));
    size += 1000;
  }
  expected.push_back("reboot");

  Run();

  EXPECT_EQ(Error(), "");
  EXPECT_EQ(Shape(peer_->Messages()), expected);
  for (const auto& f : fixed) ExpectWhole(f.flash.substr(6), worker_.*f.file);
  // The done lines follow one another in the table's order.
  std::vector<std::string> done;
  for (const auto& l : lines_) {
    // Only lines that begin with "Download " count. The progress lines have the word in lower case
    // after the file name and do not match.
    if (l.text.rfind("Download ", 0) == 0) done.push_back(l.text);
  }
  std::vector<std::string> expected_done;
  for (const auto& f : fixed) expected_done.push_back(f.done);
  EXPECT_EQ(done, expected_done);
}

TEST_F(FastbootTest, OneImageExchangeGivesTheLinesOfEachStep) {
  worker_.bFastbootBootImage = 1;
  // One byte over a block makes two writes, yet the bulk write lines are expected once: they
  // belong to the image, not to the block.
  worker_.FastbootBootImageFile = Image("boot.img", 4097);
  worker_.FastbootBootImageFileSize = 4097;
  Run();
  ASSERT_EQ(Error(), "");
  const std::vector<std::string> expected{
      "Connect adb infterface successfully",
      "Open and initialize adb connection successfully",
      "initialization adb infterface successfully",
      "ImageHandshakeCmd.",
      "ImageHandshakeCmd successfully",
      "ImageBulkWrite.",
      "boot.img",
      "boot.img downloading------------",
      "ImageBulkWrite successfully",
      "pAdbReadEndpointSync T: O K 4",
      "ReceiveOKEYReplay.",
      "BootImageWriteFinishedCmd.",
      "BootImageWriteFinishedCmd successfully",
      "pAdbReadEndpointSync T: O K 4",
      "ReceiveOKEYReplay.",
      "Download boot image successfully",
      "RebootDeviceCmd successfully",
      "pAdbReadEndpointSync T: O K 4",
      "ReceiveOKEYReplay.",
      "Close adb connection successfully",
      "Close adb connection successfully",
  };
  EXPECT_EQ(Texts(), expected);
  // Index 3 is "ImageHandshakeCmd." and index 4 its success line, so the start of a step is
  // reported as progress and its end as a normal message.
  EXPECT_EQ(lines_[3].status, csProgress);
  EXPECT_EQ(lines_[3].type, mtProgress);
  EXPECT_EQ(lines_[4].status, csMessage);
  EXPECT_EQ(lines_[4].type, mtNormal);
}

TEST_F(FastbootTest, ListEntriesAreErasedSkippedOrFlashedAndEachTakesItsOwnSize) {
  // The 999 must not show anywhere: an erase sends its command alone, without announcement or
  // data.
  List("erase", "cache", 999);
  List((images_ / "tzfastboot.mbn").string(), "tz", 123456);  // skipped: its size is never used
  const std::string modem = Image("modem.img", 5000);
  // This entry is at index 2, after an erase and a skipped file. If the worker counted only the
  // images it sends, it would announce 999 here instead of 5000.
  List(modem, "QDSP", 5000);  // not "qdsp": one piece
  List("erase", "cdrom", 0);  // erased, not written in parts
  Run();
  EXPECT_EQ(Error(), "");
  std::vector<std::string> expected{"erase:cache"};
  Append(expected, Exchange(5000, "flash:QDSP"));
  expected.push_back("erase:cdrom");
  expected.push_back("reboot");
  EXPECT_EQ(Shape(peer_->Messages()), expected);
  EXPECT_EQ(peer_->Erased(), (std::vector<std::string>{"cache", "cdrom"}));
  ExpectWhole("QDSP", modem);
  // The skipped entry must leave no trace in the status lines either, not even its name.
  for (const auto& l : lines_) EXPECT_EQ(l.text.find("tzfastboot"), std::string::npos) << l.text;
  EXPECT_TRUE(HasLine("cache"));
  EXPECT_TRUE(HasLine("Erase partiton successfully."));
  EXPECT_TRUE(HasLine("EraseCmd successfully"));
}

TEST_F(FastbootTest, WithNothingSelectedOnlyRebootIsSent) {
  Run();
  EXPECT_EQ(Error(), "");
  EXPECT_EQ(peer_->Commands(), (std::vector<std::string>{"reboot"}));
  const auto texts = Texts();
  // The indexes below count back from the end, and size() is unsigned, so a shorter list would
  // wrap to a huge index.
  ASSERT_GE(texts.size(), 2u);
  EXPECT_EQ(texts[texts.size() - 1], "Close adb connection successfully");
  EXPECT_EQ(texts[texts.size() - 2], "Close adb connection successfully");
}

// A library that records the count and time-out of every transfer the exchange asks for and
// answers every read with "OKAY"; opening and closing go to the real library.
struct Transfer {
  char direction;  // 'W' or 'R'
  std::uint32_t count;
  std::uint32_t timeout_ms;
  // Lets the two vectors of transfers be compared in one check, covering order, direction, count
  // and time-out together.
  bool operator==(const Transfer&) const = default;
};
// Global because the entry points are plain function pointers, which cannot carry a reference to
// the fixture. A test has to clear it before its exchange.
std::vector<Transfer> g_transfers;

adbapi::EntryPoint RecordingLibrary(std::string_view name) {
  using platform::usb::AdbHandle;
  if (name == "AdbWriteEndpointSync") {
    // The plus sign turns the lambda into a function pointer, which the cast needs. This works
    // only while the lambda captures nothing.
    return reinterpret_cast<adbapi::EntryPoint>(+[](AdbHandle, const void*, std::uint32_t count,
                                                    std::uint32_t* written, std::uint32_t timeout) {
      g_transfers.push_back({'W', count, timeout});
      *written = count;
      return true;
    });
  }
  if (name == "AdbReadEndpointSync") {
    return reinterpret_cast<adbapi::EntryPoint>(+[](AdbHandle, void* buffer, std::uint32_t count,
                                                    std::uint32_t* read, std::uint32_t timeout) {
      g_transfers.push_back({'R', count, timeout});
      std::memcpy(buffer, "OKAY", 4);
      *read = 4;
      return true;
    });
  }
  // Since only reads and writes are replaced, the device is still found and opened, but none of
  // the recorded transfers reaches the peer.
  return platform::usb::FindEntryPoint(name);
}

TEST_F(FastbootTest, EveryTransferCarriesTheTimeOutOfItsStep) {
  worker_.adbapi.Bind(&RecordingLibrary);
  g_transfers.clear();
  worker_.bFastbootBootImage = 1;
  worker_.FastbootBootImageFile = Image("boot.img", 4097);
  worker_.FastbootBootImageFileSize = 4097;
  worker_.bFastbootSystemImage = 1;
  worker_.FastbootSystemImageFile = Image("system.img", 10);
  worker_.FastbootSystemImageFileSize = 10;
  List(Image("m.img", 5), "modem", 5);
  List("erase", "cache", 0);
  Run();
  EXPECT_EQ(Error(), "");
  // The announcement is 17 bytes, "download:" and eight digits. Its reply is read with a larger
  // buffer and a much shorter time-out than the later replies.
  const std::vector<Transfer> handshake{{'W', 17, 500}, {'R', 24, 512}};
  const Transfer reply{'R', 16, 300000};
  std::vector<Transfer> expected;
  // Builds the transfers of one image: handshake, its blocks, a reply, the flash command and
  // another reply. The flash time-out is a parameter because the boot image differs from the rest.
  auto image = [&](std::vector<std::uint32_t> blocks, std::uint32_t flash_bytes,
                   std::uint32_t flash_timeout) {
    expected.insert(expected.end(), handshake.begin(), handshake.end());
    for (auto b : blocks) expected.push_back({'W', b, 120000});
    expected.push_back(reply);
    expected.push_back({'W', flash_bytes, flash_timeout});
    expected.push_back(reply);
  };
  // The 4097-byte file gives blocks of 4096 and 1, and "flash:boot" is 10 bytes. Boot waits 60000
  // ms for its flash command to be written, while system and the listed image use 80000.
  image({4096, 1}, 10, 60000);           // flash:boot
  image({10}, 12, 80000);                // flash:system
  image({5}, 11, 80000);                 // flash:modem
  // An erase has no handshake and no blocks, only its command with the listed images' time-out and
  // one reply.
  expected.push_back({'W', 11, 80000});  // erase:cache
  expected.push_back(reply);
  expected.push_back({'W', 6, 60000});  // reboot
  expected.push_back(reply);
  EXPECT_EQ(g_transfers, expected);
}

// ---- Failures and refusals -------------------------------------------------------------------

TEST_F(FastbootTest, CompositeDeviceIsNotTheBootloader) {
  UsbTree other;
  other.AddDevice("1-1", 0x05c6, 0x9025, 1, 2, {{0, 0xff, 0xff, 0xff}, {1, 0xff, 0x42, 0x01}});
  Run();
  ASSERT_EQ(errors_.size(), 1u);
  // Only the beginning of the text is compared, which leaves the code at its end open.
  EXPECT_EQ(errors_[0].rfind("ERROR, ADB Interface Invalid, Error code: ", 0), 0u);
  EXPECT_EQ(peer_->Connections(), 0);
}

TEST_F(FastbootTest, MissingEntryPointFailsBeforeTheFirstCall) {
  // The one missing function is needed only at the end of an exchange. It must still fail at the
  // start, or a handle could be opened with no way to close it.
  worker_.adbapi.Bind([](std::string_view name) -> adbapi::EntryPoint {
    return name == "AdbCloseHandle" ? nullptr : platform::usb::FindEntryPoint(name);
  });
  Run();
  ASSERT_EQ(errors_.size(), 1u);
  EXPECT_EQ(errors_[0].rfind("ERROR, Android USB library not loaded, Error code: ", 0), 0u);
  EXPECT_EQ(peer_->Connections(), 0);
}

TEST_F(FastbootTest, QdspOfElevenPartsIsRefusedBeforeTheDeviceIsTouched) {
  // A good image stands first in the list. With no connection made at all, the test shows that the
  // later entry is checked before the first one is sent.
  List(Image("b.img", 10), "b", 10);
  List(Image("q.img", 10ull * kPacketPart + 1, 1 << 24), "qdsp", 10 * kPacketPart + 1);
  Run();
  ASSERT_EQ(errors_.size(), 1u);
  EXPECT_EQ(errors_[0].rfind("ERROR, Too many parts for one commit digit: q.img, Error code: ", 0),
            0u)
      << errors_[0];
  EXPECT_EQ(peer_->Connections(), 0);
}

TEST_F(FastbootTest, SystemImageOfSixPartsIsRefusedBeforeTheDeviceIsTouched) {
  worker_.bFastbootSystemImage = 1;
  // This switch asks for the system image in parts. Without it the other tests see the image go
  // whole under "flash:system".
  worker_.bFastbootSystemImageMutil = 1;
  // Five whole parts and one byte, 335544001 in all, make a sixth part of a single byte.
  worker_.FastbootSystemImageFileSize = 5 * kSystemPart + 1;
  worker_.FastbootSystemImageFile = Image("s.img", 5ull * kSystemPart + 1, 1 << 26);
  Run();
  ASSERT_EQ(errors_.size(), 1u);
  EXPECT_EQ(errors_[0].rfind("ERROR, Too many parts for one commit digit: s.img, Error code: ", 0),
            0u)
      << errors_[0];
  EXPECT_EQ(peer_->Connections(), 0);
}

TEST_F(FastbootTest, AStopEndsADataWriteToAStalledDevice) {
  // Time at its real pace: the stalled 4096-byte write would wait its full 120 seconds.
  platform::ScaledClock real_pace(1.0);
  platform::SetClock(&real_pace);
  // The device stops taking data after its first block, so the link fills and the writes wait.
  // The state outlives the test body: the peer's thread may still look at it until TearDown.
  struct Stall {
    std::atomic<bool> release{false};
    std::atomic<int> blocks{0};
  };
  const auto stall = std::make_shared<Stall>();
  peer_->OnData = [stall] {
    // fetch_add returns the count before the addition, so only the first block sees 0 and holds
    // the peer in the loop. Blocks after the release pass straight through.
    if (stall->blocks.fetch_add(1) == 0) {
      while (!stall->release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  };
  // At 64 MiB the image is far larger than what the link is expected to hold, so the worker must
  // end up waiting in a write.
  const std::string file = Image("big.img", 64 << 20, 1 << 20);
  List(file, "big", 64 << 20);
  std::thread stopper([&] {
    while (stall->blocks.load() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // The pause after the first block gives the link time to fill, so that the stop meets a write
    // already waiting and not one about to start.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    worker_.Stop();
  });
  const auto start = std::chrono::steady_clock::now();
  Run();
  const auto took = std::chrono::steady_clock::now() - start;
  // Released only after Run has returned, so the device taking data again cannot be what ended the
  // write. The peer's thread needs it to leave its loop.
  stall->release.store(true);
  stopper.join();
  // Measured in real time. The bound is half the write's own 120 seconds, so staying under it
  // means the stop ended the wait and not the time-out.
  EXPECT_LT(took, std::chrono::seconds(60));
  EXPECT_EQ(worker_.ResultCode(), kResultStopped);
  // A stop is told by the result code and not as an error. The front() call runs only if the check
  // fails, so it never reads an empty list.
  EXPECT_TRUE(errors_.empty()) << errors_.front();
  EXPECT_FALSE(HasLine("ImageBulkWrite successfully"));
}

TEST_F(FastbootTest, FileShorterThanAnnouncedFailsAtOnce) {
  // With 4000 bytes on disk even the first block of 4096 cannot be filled, so the failure comes
  // before any data is written.
  const std::string file = Image("short.img", 4000);
  List(file, "short", 8192);
  Run();
  ASSERT_EQ(errors_.size(), 1u);
  EXPECT_EQ(errors_[0].rfind("ERROR, Could not read from BIN file: short.img, Error code: ", 0), 0u)
      << errors_[0];
  // Only the announcement went out: no data, no reply awaited after it, no flash.
  EXPECT_EQ(Shape(peer_->Messages()), (std::vector<std::string>{Download(8192)}));
}

TEST_F(FastbootTest, FileOf4GiBOrMoreIsRefused) {
  const fs::path file = images_ / "huge.img";
  { std::ofstream(file).put('x'); }
  fs::resize_file(file, 0x100000000ull);
  List(file.string(), "huge", 0);  // the 32-bit size wrapped to 0
  Run();
  ASSERT_EQ(errors_.size(), 1u);
  // The whole text is fixed here: the full path, where a short read gives only the file name, and
  // the code EFBIG.
  EXPECT_EQ(errors_[0], "ERROR, " + file.string() + ", Error code: " + std::to_string(EFBIG));
  // The announced size 0 is also what a truly empty image gives, so only a look at the real file
  // length can tell them apart. No data message may follow.
  EXPECT_EQ(Shape(peer_->Messages()), (std::vector<std::string>{Download(0)}));
}

TEST_F(FastbootTest, MissingImageFailsWithItsPath) {
  const std::string file = (images_ / "absent.img").string();
  List(file, "absent", 10);
  Run();
  ASSERT_EQ(errors_.size(), 1u);
  // A file that cannot be opened is named by its full path with the system's own code, here
  // ENOENT.
  EXPECT_EQ(errors_[0], "ERROR, " + file + ", Error code: " + std::to_string(ENOENT));
}

}  // namespace
}  // namespace corvane
