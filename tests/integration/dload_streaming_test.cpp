// The streaming download against the simulated flash programmer: every image type opened,
// written and closed lands byte for byte under its type; the partition table's override rule;
// faults and retries with their texts.
#include <gtest/gtest.h>

#include <functional>

#include "tests/integration/dload_sim_fixture.h"

namespace dloadtest {
namespace {

using corvane::TCommsThread;

// The simulated device in download mode with its programmer already started.
class Streaming : public DloadSimTest {
 protected:
  // The base constructor stores the mode in initial_ before SetUp runs, so the device comes up in
  // download mode and no test has to switch it first.
  Streaming() : DloadSimTest(0.1, sim::Mode::download) {}
  // The base goes first because it prepares the fixture that the next two calls use. OpenDiagPort
  // also sets the block size to 1024 and clears the recorder, so a test starts with no recorded
  // lines. An ASSERT that fails inside it ends only that helper, but gtest then skips the test
  // body.
  void SetUp() override {
    DloadSimTest::SetUp();
    ProgrammerRuns();
    OpenDiagPort(45);
  }
  // One image as the simulated programmer holds it: open_data is what came with the open command,
  // data is what the stream writes built up, and closed tells whether the close arrived.
  struct Landed {
    Bytes open_data;
    Bytes data;
    bool closed = false;
  };
  // Hides the base fixture's ImageAt, which returns the data alone. A key that was never opened
  // gives a default Landed, whose data is empty like that of an empty image and whose closed is
  // false.
  Landed ImageAt(const std::string& key) {
    return Sim([&](sim::DloadModule& m) {
      const auto it = m.images.find(key);
      if (it == m.images.end()) return Landed{};
      return Landed{it->second.open_data, it->second.data.Contents(), it->second.closed};
    });
  }
  // Takes pointers to members so that one helper serves every path and size pair of the worker.
  // The size is set to the real length of the file; a test that needs the two to differ changes
  // the size afterwards. Using a name again overwrites the earlier file.
  void Use(std::string TCommsThread::*file, std::uint32_t TCommsThread::*size,
           const std::string& name, const Bytes& bytes) {
    worker.*file = WriteFile(name, bytes);
    worker.*size = static_cast<std::uint32_t>(bytes.size());
  }
};

// One image type: the command that opens it, the writer that streams it, and the worker fields
// both read. The fields must be filled through Use before open is called.
struct ImageRow {
  const char* key;  // the simulator's key of the image
  int (TCommsThread::*open)();
  // A std::function because the writers differ in shape: some are worker methods without
  // arguments, others go through StreamWriteFile with a path and a size.
  std::function<void(TCommsThread&)> write;
  std::string TCommsThread::*file;
  std::uint32_t TCommsThread::*size;
  // Null means that the image is opened without a header file, and then open_data is not compared.
  std::string TCommsThread::*header = nullptr;
  std::uint32_t TCommsThread::*header_size = nullptr;
  std::size_t length = 2049;  // writes of 1024, 1024 and 1 bytes
};

void Write(void (TCommsThread::*writer)(), TCommsThread& w) {
  (w.*writer)();
}
// The member pointer is captured by value, so the returned function stays valid in a table that
// outlives this call.
std::function<void(TCommsThread&)> By(void (TCommsThread::*writer)()) {
  return [writer](TCommsThread& w) { Write(writer, w); };
}
// The path and size are read from the worker when the function runs, not when it is made: the
// table is built before any worker exists, and Use fills the fields only inside the test.
std::function<void(TCommsThread&)> ByPath(std::string TCommsThread::*file,
                                          std::uint32_t TCommsThread::*size) {
  return [file, size](TCommsThread& w) { w.StreamWriteFile(w.*file, w.*size); };
}

using T = TCommsThread;
// Some keys come twice, such as 05, 09 and 10, and the later row then replaces the earlier image
// in the simulator. Each row must therefore be checked before the next one is opened. Several rows
// also share FTLFile, which Use points at a new file each time.
const ImageRow kImages[] = {
    {"02", &T::SendQcsblHeaderOpenCmd, By(&T::StreamQcsblHeaderFile), &T::QchdFile,
     &T::QchdFileSize},
    {"03", &T::SendQcsblOpenCmd, By(&T::StreamQcsblFile), &T::QcFile, &T::QcFileSize},
    {"04", &T::SendOemsblOpenCmd, By(&T::StreamOemsblFile), &T::OemFile, &T::OemFileSize,
     &T::OemhdFile, &T::OemhdFileSize},
    {"05", &T::SendAmssOpenCmd, By(&T::StreamAmssFile), &T::amssFile, &T::amssFileSize},
    {"05", &T::SendAmssHeaderOpenCmd, By(&T::StreamAmssFile), &T::amssFile, &T::amssFileSize,
     &T::amsshdFile, &T::amsshdFileSize},
    // 177 blocks: the reply to the block at 176 x 1024 carries an escaped CRC byte.
    {"06", &T::SendAppsImageHeaderOpenCmd, By(&T::StreamAppsImageFile), &T::AppsImageFile,
     &T::AppsImageSize, &T::AppsImageHeaderFile, &T::AppsImageHeaderSize, 177 * 1024},
    {"09", &T::SendEfsOpenCmd, By(&T::StreamEfsFile), &T::EFSFile, &T::EFSFileSize},
    {"09", &T::SendModemEfsOpenCmd, By(&T::StreamModemEfsFile), &T::CEfsFile, &T::CEfsFileSize},
    {"0a", &T::SendAppsBootloaderHeaderOpenCmd, By(&T::StreamAppsBootloaderFile),
     &T::AppsBootloaderFile, &T::AppsBootloaderSize, &T::AppsBootloaderHeaderFile,
     &T::AppsBootloaderHeaderSize},
    {"0b", &T::SendAppEfsOpenCmd, By(&T::StreamAppEfsFile), &T::AppEfsFile, &T::AppEfsFileSize},
    {"0d", &T::SendDsp1OpenCmd, By(&T::StreamDsp1File), &T::DSP1File, &T::DSP1FileSize},
    {"0e:0:FTL", &T::SendFtlOpenCmd, By(&T::StreamCdromImageFile), &T::FTLFile, &T::FTLFileSize},
    {"0e:0:USEDOWNLOAD", &T::SendUseDownloadOpenCmd, By(&T::StreamCdromImageFile), &T::FTLFile,
     &T::FTLFileSize},
    {"0f", &T::SendDblOpenCmd, By(&T::StreamDblFile), &T::DblFile, &T::DblFileSize},
    {"10", &T::SendOsblOpenCmd, By(&T::StreamOsblFile), &T::OsblFile, &T::OsblFileSize},
    {"10", &T::SendPcSuiteOpenCmd, By(&T::StreamCdromImageFile), &T::FTLFile, &T::FTLFileSize},
    {"11", &T::SendFsblOpenCmd, By(&T::StreamFsblFile), &T::FsblFile, &T::FsblFileSize},
    {"12", &T::SendDsp2OpenCmd, By(&T::StreamDsp2File), &T::DSP2File, &T::DSP2FileSize},
    {"13", &T::SendRawAppsEfsOpenCmd, By(&T::StreamRawAppsEfsFile), &T::RawAppsEfsFile,
     &T::RawAppsEfsFileSize},
    {"20", &T::SendNewImageOpenCmd, By(&T::StreamCdromImageFile), &T::FTLFile, &T::FTLFileSize},
    {"80", &T::SendCfgDataOpenCmd, By(&T::StreamCfgDataFile), &T::CfgDataFile, &T::CfgDataFileSize},
    {"81", &T::SendPcSuiteNewOpenCmd, By(&T::StreamCdromImageFile), &T::FTLFile, &T::FTLFileSize},
    {"0e:0:SBL1", &T::SendSbl1Cmd, ByPath(&T::sbl1File, &T::sbl1Size), &T::sbl1File, &T::sbl1Size},
    {"0e:0:SBL2", &T::SendSbl2Cmd, ByPath(&T::sbl2dlFile, &T::sbl2dlSize), &T::sbl2dlFile,
     &T::sbl2dlSize},
    {"0e:0:RPM", &T::SendRpmCmd, ByPath(&T::rpmmbnFile, &T::rpmmbnSize), &T::rpmmbnFile,
     &T::rpmmbnSize},
    {"0e:0:APPSBL", &T::SendAppsblCmd, ByPath(&T::AppsBootloaderFile, &T::AppsBootloaderSize),
     &T::AppsBootloaderFile, &T::AppsBootloaderSize},
};

TEST_F(Streaming, EveryImageTypeLandsUnderItsType) {
  ASSERT_EQ(worker.SendHelloCmd(), 0);
  ASSERT_EQ(worker.SendSecurityModeCmd(), 0);
  // The table is compared through partition_table rather than ImageAt, because the simulator keeps
  // it apart from the images.
  const Bytes table = Pattern(300, 99);
  Use(&T::partitionFile, &T::partitionFileSize, "partition.mbn", table);
  ASSERT_EQ(worker.SendPartitionTable(), 0);
  EXPECT_EQ(Sim([](sim::DloadModule& m) { return m.partition_table; }), table);

  unsigned seed = 1;
  for (const ImageRow& row : kImages) {
    SCOPED_TRACE(row.key);
    // The seed rises for each image and each header, so no two of them share contents or a file
    // name. The first row gets seed 2, the second 3, the third 4 with its header 5. Data left over
    // from an earlier row with the same key would therefore fail the comparison.
    const Bytes image = Pattern(row.length, ++seed);
    Use(row.file, row.size, std::string("image") + std::to_string(seed) + ".bin", image);
    Bytes header;
    if (row.header != nullptr) {
      header = Pattern(80, ++seed);
      Use(row.header, row.header_size, "header" + std::to_string(seed) + ".bin", header);
    }
    // Cleared per row so that the count of retransmissions below belongs to this row alone.
    recorder.Clear();
    ASSERT_EQ((worker.*row.open)(), 0);
    row.write(worker);
    // The writers return nothing, so a failed stream shows only in the result code.
    ASSERT_EQ(worker.ResultCode(), 0) << worker.FStatusText;
    ASSERT_EQ(worker.SendCloseCmd(), 0);
    const auto landed = ImageAt(row.key);
    EXPECT_TRUE(landed.closed);
    EXPECT_EQ(landed.data, image);
    if (row.header != nullptr) {
      EXPECT_EQ(landed.open_data, header);
    }
    // A reply misread and then repaired by a second send would still leave the right bytes behind.
    // Only this count shows that each block was accepted the first time, including the one whose
    // reply has an escaped CRC byte.
    EXPECT_EQ(Count("Re_transmit data"), 0);
  }
  EXPECT_EQ(worker.FImageFileHandle, corvane::kInvalidHandle);
}

TEST_F(Streaming, BlockTextsAndBlockSizes) {
  // The modem image takes 512-byte blocks in project 38 whatever the configured size says.
  worker.ProjectNumber = 38;
  worker.m_nBlockSize = 1024;
  // 1025 bytes separate the two block sizes: blocks of 512 give three writes, blocks of 1024 would
  // give two.
  Use(&T::amssFile, &T::amssFileSize, "amss.mbn", Pattern(1025, 3));
  ASSERT_EQ(worker.SendAmssOpenCmd(), 0);
  device_->ClearLog();
  worker.StreamAmssFile();
  EXPECT_EQ(Logged("07 "), 3);  // 512, 512 and 1
  // The offset is little-endian, so 00 04 00 00 is 1024, where the last block of one byte begins.
  // Blocks of 1024 would also write there, so it is the count of three above that proves the
  // smaller size.
  EXPECT_EQ(Logged("07 00 04 00 00"), 1);
  ASSERT_EQ(worker.SendCloseCmd(), 0);

  worker.ProjectNumber = 45;
  // One byte past 64 KiB. The text below speaks of 2 blocks, whereas blocks of the configured 1024
  // bytes would make 65.
  Use(&T::AppEfsFile, &T::AppEfsFileSize, "appefs.mbn", Pattern(1024 * 64 + 1, 4));
  ASSERT_EQ(worker.SendAppEfsOpenCmd(), 0);
  recorder.Clear();
  worker.StreamAppEfsFile();
  // The whole list is compared, so an additional line, such as a retry text, fails the test too.
  EXPECT_EQ(recorder.Texts(), (std::vector<std::string>{"Downloading Application EFS...",
                                                        "appefs.mbn downloading, 2 blocks"}));
  ASSERT_EQ(worker.SendCloseCmd(), 0);
}

TEST_F(Streaming, EmptyImages) {
  // Most writers send one write of no data; the apps image and its boot loader refuse.
  Use(&T::CfgDataFile, &T::CfgDataFileSize, "cfg.bin", {});
  ASSERT_EQ(worker.SendCfgDataOpenCmd(), 0);
  device_->ClearLog();
  worker.StreamCfgDataFile();
  EXPECT_EQ(worker.ResultCode(), 0);
  // Command 07 with offset 0 and no data behind it. Comparing the full log shows that it is sent
  // exactly once.
  EXPECT_EQ(device_->Log(sim::Channel::dload), std::vector<std::string>{"07 00 00 00 00"});
  ASSERT_EQ(worker.SendCloseCmd(), 0);

  struct Refusal {
    std::string T::*file;
    std::uint32_t T::*size;
    void (T::*write)();
    const char* text;
  };
  const Refusal refusals[] = {
      {&T::AppsImageFile, &T::AppsImageSize, &T::StreamAppsImageFile,
       "Could not read from Apps Image file: "},
      {&T::AppsBootloaderFile, &T::AppsBootloaderSize, &T::StreamAppsBootloaderFile,
       "Could not read from Apps bootloader file: "},
  };
  // No open command is sent here, since the refusal has to come before any traffic.
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.text);
    // Reset so that the result left by the previous refusal has no part in this one.
    worker.FResultCode = 0;
    recorder.Clear();
    device_->ClearLog();
    Use(r.file, r.size, "apps.bin", {});
    (worker.*r.write)();
    EXPECT_EQ(recorder.Errors(), std::vector<std::string>{"ERROR, " + std::string(r.text) +
                                                          worker.*r.file + ", Error code: 0"});
    EXPECT_EQ(Logged("07"), 0);
    EXPECT_EQ(worker.FImageFileHandle, corvane::kInvalidHandle);
  }
}

// A configured block size that no stream write or fast block can carry is refused before anything
// is sent.
struct BlockSizeCase {
  // Becomes part of the test's name, so it must be unique and hold only letters, digits and
  // underscores.
  const char* name;
  void (TCommsThread::*write)();
  int block_size;
};
// gtest finds this by argument-dependent lookup and prints the case name in its messages instead
// of the raw bytes of the struct.
void PrintTo(const BlockSizeCase& c, std::ostream* os) {
  *os << c.name;
}
const BlockSizeCase kBlockSizes[] = {
    {"writer_none", &T::StreamAmssFile, 0},
    {"writer_beyond_a_frame", &T::StreamAmssFile, 2041},
    {"fast_none", &T::FastDownloadAmss, 0},
    {"fast_beyond_a_raw_frame", &T::FastDownloadAmss, 0x8FFB},
};

// Streaming already derives from the gtest base class, so only the parameter interface is added;
// TestWithParam would bring in that base a second time.
class BlockSizes : public Streaming, public ::testing::WithParamInterface<BlockSizeCase> {};

TEST_P(BlockSizes, AreRefusedBeforeAnyBlock) {
  const BlockSizeCase& c = GetParam();
  Use(&T::amssFile, &T::amssFileSize, "amss.mbn", Pattern(3000, 2));
  // The open goes out while the block size is still the valid 1024. The log is cleared after it,
  // so the check for an empty log covers the writer alone.
  ASSERT_EQ(worker.SendAmssOpenCmd(), 0);
  device_->ClearLog();
  worker.m_nBlockSize = c.block_size;
  (worker.*c.write)();
  // The size appears in decimal: 0x8FFB is reported as 36859.
  EXPECT_EQ(recorder.Errors(),
            std::vector<std::string>{"ERROR, Block size error: " + std::to_string(c.block_size) +
                                     ", Error code: 0"});
  EXPECT_TRUE(device_->Log(sim::Channel::dload).empty());
  EXPECT_EQ(worker.FImageFileHandle, corvane::kInvalidHandle);
}

INSTANTIATE_TEST_SUITE_P(Configured, BlockSizes, ::testing::ValuesIn(kBlockSizes),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Streaming, PartitionTableOverrideRule) {
  // A table already in the device makes it answer the first send, 19 00, with a request to
  // override, which the worker meets with 19 01.
  Sim([](sim::DloadModule& m) {
    m.partition_table = Bytes(100, 0x11);
    return 0;
  });
  // 511 bytes is the longest table this test sees accepted; the 512 bytes used further down are
  // refused.
  const Bytes table = Pattern(511, 5);
  Use(&T::partitionFile, &T::partitionFileSize, "partition.mbn", table);
  EXPECT_EQ(worker.SendPartitionTable(), 0);
  EXPECT_EQ(Sim([](sim::DloadModule& m) { return m.partition_table; }), table);
  EXPECT_EQ(Logged("19 00"), 1);
  EXPECT_EQ(Logged("19 01"), 1);
  EXPECT_EQ(Count("Sending 009......"), 1);
  EXPECT_EQ(Count("Sending override existing table command..."), 1);

  Use(&T::partitionFile, &T::partitionFileSize, "big.mbn", Pattern(512, 6));
  EXPECT_EQ(worker.SendPartitionTable(), -1);
  // The recorder was not cleared after the first table, so this single entry also shows that the
  // override produced no error.
  EXPECT_EQ(recorder.Errors(), std::vector<std::string>{"ERROR, BIN file length error: " +
                                                        worker.partitionFile + ", Error code: 0"});
}

TEST_F(Streaming, WriteRetriesAndTheirTexts) {
  worker.ProjectNumber = 45;
  // Two blocks of 1024. The fault below names 07 00 04, the write at offset 0x0400, so it hits the
  // second block and the first one passes.
  Use(&T::QcFile, &T::QcFileSize, "qcsbl.mbn", Pattern(2048, 8));
  ASSERT_EQ(worker.SendQcsblOpenCmd(), 0);
  // One wrong reply: the write goes again and the image is whole.
  device_->Control("fault dload wrongbyte 1 07 00 04");
  worker.StreamQcsblFile();
  ASSERT_EQ(worker.ResultCode(), 0);
  EXPECT_EQ(Count("Re_transmit data"), 1);
  // The reply carries 09 where a block-written reply has 08; the offset behind it, 00 04 00 00, is
  // that of the refused block.
  EXPECT_EQ(Count("Return value has a mistake: 7E 09 00 04 00 00 72 FD 7E"), 1);
  ASSERT_EQ(worker.SendCloseCmd(), 0);
  EXPECT_EQ(ImageAt("03").data, Pattern(2048, 8));

  // Every write refused: 25 sends three times, the retry text after each, then the block text.
  device_->Control("fault dload nak * 07");
  // The refusal covers only commands beginning with 07, so the open still succeeds.
  ASSERT_EQ(worker.SendQcsblOpenCmd(), 0);
  recorder.Clear();
  device_->ClearLog();
  worker.StreamQcsblFile();
  // 25 times 3 sends, all for the first block: the writer gives up there and never tries the
  // second.
  EXPECT_EQ(Logged("07 "), 75);
  EXPECT_EQ(Count("Re-Sending 007......"), 3);
  EXPECT_EQ(recorder.Errors(), std::vector<std::string>{
                                   "ERROR, qcsbl.mbn, fail to write block 1 of 1, Error code: 0"});
}

// A file shorter than the job's size (1500 of 4096 bytes) fails at its short block, which is not
// sent, in every kind of writer: the image is never left cut short behind a success.
TEST_F(Streaming, ShortFilesFailAtTheShortBlock) {
  struct Short {
    const char* name;
    int (T::*open)();
    std::function<void(T&)> write;
    std::string T::*file;
    std::uint32_t T::*size;
  };
  const Short cases[] = {
      {"configured block", &T::SendAmssOpenCmd, By(&T::StreamAmssFile), &T::amssFile,
       &T::amssFileSize},
      {"fixed block", &T::SendCfgDataOpenCmd, By(&T::StreamCfgDataFile), &T::CfgDataFile,
       &T::CfgDataFileSize},
      {"by path", &T::SendRpmCmd, ByPath(&T::rpmmbnFile, &T::rpmmbnSize), &T::rpmmbnFile,
       &T::rpmmbnSize},
  };
  for (const Short& c : cases) {
    SCOPED_TRACE(c.name);
    worker.FResultCode = 0;
    Use(c.file, c.size, "short.bin", Pattern(1500, 5));
    // Use has just set the true length of 1500; the larger size makes the writer expect four
    // blocks of 1024. The file fills the first, and the second finds only 476 bytes.
    worker.*c.size = 4096;
    ASSERT_EQ((worker.*c.open)(), 0);
    // The open is behind us, so the errors and the log from here on belong to the writer.
    recorder.Clear();
    device_->ClearLog();
    c.write(worker);
    EXPECT_EQ(recorder.Errors(), std::vector<std::string>{"ERROR, Could not read from BIN file: " +
                                                          worker.*c.file + ", Error code: 0"});
    EXPECT_EQ(Logged("07 "), 1);  // the first whole block only
    EXPECT_EQ(worker.FImageFileHandle, corvane::kInvalidHandle);
  }
}

// The gauge follows the shared rule within an int, and a worker whose slot index lies outside the
// window's slots touches no gauge and nothing beside them.
TEST_F(Streaming, GaugeStaysWithinItsSlotAndAnInt) {
  Use(&T::CfgDataFile, &T::CfgDataFileSize, "cfg.bin", Pattern(2000, 6));
  worker.FProgressFactor = 99.0f;  // no total to divide by
  worker.FBytesSent = 100'000'000;
  worker.Index = 1;
  ASSERT_EQ(worker.SendCfgDataOpenCmd(), 0);
  worker.StreamCfgDataFile();
  ASSERT_EQ(worker.ResultCode(), 0) << worker.FStatusText;
  // 100,000,000 bytes times 99 is about 9.9 billion, far beyond an int. The value expected is 2^31
  // - 128, the largest float below 2^31; the next float, 2^31 itself, would overflow the
  // conversion.
  EXPECT_EQ(form_.SlotGauges[1].Position.load(), 2147483520);
  ASSERT_EQ(worker.SendCloseCmd(), 0);

  // 7 is a marker: a write to any slot would replace it. The flag bDeviceReady is set to 0 and
  // watched for the same reason.
  for (auto& gauge : form_.SlotGauges) gauge.Position = 7;
  form_.bDeviceReady = 0;
  // Valid indexes run from 0 to kSlotCount - 1, so this is the first one outside.
  worker.Index = corvane::kSlotCount;
  worker.FProgressFactor = 0.5f;
  worker.FBytesSent = 0;
  Use(&T::rpmmbnFile, &T::rpmmbnSize, "rpm.bin", Pattern(3000, 7));
  ASSERT_EQ(worker.SendRpmCmd(), 0);
  worker.StreamWriteFile(worker.rpmmbnFile, worker.rpmmbnSize);
  ASSERT_EQ(worker.ResultCode(), 0) << worker.FStatusText;
  for (const auto& gauge : form_.SlotGauges) EXPECT_EQ(gauge.Position.load(), 7);
  EXPECT_EQ(form_.bDeviceReady.load(), 0);
  ASSERT_EQ(worker.SendCloseCmd(), 0);
}

TEST_F(Streaming, RepliesSplitOrDamagedOnce) {
  // The hello's first reply has a bad CRC and the open's first reply is cut short, so both
  // commands go out twice. The replies to 17 arrive in two pieces, which the worker must join
  // without sending again.
  device_->Control("fault dload badcrc 1 01");
  device_->Control("fault dload split:300 * 17");
  device_->Control("fault dload short 1 1b");
  EXPECT_EQ(worker.SendHelloCmd(), 0);
  EXPECT_EQ(Logged("01 "), 2);
  EXPECT_EQ(worker.SendSecurityModeCmd(), 0);
  EXPECT_EQ(Logged("17 "), 1);
  EXPECT_EQ(worker.SendDblOpenCmd(), 0);
  EXPECT_EQ(Logged("1b "), 2);
}

TEST_F(Streaming, DeviceGoneEndsTheCommandAtOnce) {
  device_->Control("fault dload unplug 1 01");
  EXPECT_EQ(worker.SendHelloCmd(), 1);
  // The port stays lost after the first command, so a later command reports 1 as well.
  EXPECT_EQ(worker.SendCloseCmd(), 1);
}

}  // namespace
}  // namespace dloadtest
