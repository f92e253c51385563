// The streaming download sequence and the fast block transfer against the simulated programmer:
// each family of jobs writes every image byte for byte and ends with the reset; parts, retries,
// faults and stops of the fast transfer.
#include <gtest/gtest.h>

#include "core/crc16.h"
#include "tests/integration/dload_sim_fixture.h"
#include "tests/support/time_scale.h"

namespace dloadtest {
namespace {

using corvane::TCommsThread;
using T = TCommsThread;
using namespace std::chrono_literals;

class Sequence : public DloadSimTest {
 protected:
  explicit Sequence(double scale = 0.1) : DloadSimTest(scale, sim::Mode::download) {}
  void SetUp() override {
    DloadSimTest::SetUp();
    ProgrammerRuns();
  }
  // An image file of the job with its size and its CRC slot.
  Bytes Use(std::string T::*file, std::uint32_t T::*size, std::size_t length, int slot = -1) {
    const Bytes bytes = Pattern(length, ++seed_);
    worker.*file = WriteFile("image" + std::to_string(seed_) + ".bin", bytes);
    worker.*size = static_cast<std::uint32_t>(bytes.size());
    if (slot >= 0) worker.ImageCrcTable[static_cast<std::size_t>(slot)] = corvane::Crc16(bytes);
    return bytes;
  }
  unsigned seed_ = 100;
};

TEST_F(Sequence, ClassicBootLoadersModemEfsAndFastbootTable) {
  OpenDiagPort(12);
  worker.bBootloader = worker.bAMSSFile = worker.bEFS = worker.bAppsImageAndBootloader = 1;
  worker.bFastbootBootImage = 1;
  const Bytes table = Use(&T::partitionFile, &T::partitionFileSize, 200);
  const Bytes qchd = Use(&T::QchdFile, &T::QchdFileSize, 300);
  const Bytes qc = Use(&T::QcFile, &T::QcFileSize, 5000);
  Use(&T::OemhdFile, &T::OemhdFileSize, 40);
  const Bytes oem = Use(&T::OemFile, &T::OemFileSize, 3000);
  Use(&T::amsshdFile, &T::amsshdFileSize, 80);
  const Bytes amss = Use(&T::amssFile, &T::amssFileSize, 9000);
  Use(&T::AppsImageHeaderFile, &T::AppsImageHeaderSize, 80);
  const Bytes apps = Use(&T::AppsImageFile, &T::AppsImageSize, 4000);
  Use(&T::AppsBootloaderHeaderFile, &T::AppsBootloaderHeaderSize, 80);
  const Bytes appsbl = Use(&T::AppsBootloaderFile, &T::AppsBootloaderSize, 2500);
  const Bytes efs = Use(&T::EFSFile, &T::EFSFileSize, 7000);

  worker.StreamingDownload();

  ASSERT_EQ(worker.ResultCode(), 0) << worker.FStatusText;
  EXPECT_EQ(Sim([](sim::DloadModule& m) { return m.partition_table; }), table);
  EXPECT_EQ(Logged("19 01"), 1);  // once, with the override flag
  EXPECT_EQ(Logged("19 00"), 0);
  EXPECT_EQ(Count("Partition table ok"), 1);
  EXPECT_EQ(ImageAt("02"), qchd);
  EXPECT_EQ(ImageAt("03"), qc);
  EXPECT_EQ(ImageAt("04"), oem);
  EXPECT_EQ(ImageAt("05"), amss);
  EXPECT_EQ(ImageAt("06"), apps);
  EXPECT_EQ(ImageAt("0a"), appsbl);
  EXPECT_EQ(ImageAt("09"), efs);
  EXPECT_EQ(Milestones(),
            (std::vector<std::string>{"Bootloader succssfully", "AMSSFile succssfully",
                                      "AppsImageAndBootloader succssfully", "EFSFile succssfully",
                                      "Reset Comm succssfully"}));
  EXPECT_TRUE(Sim([](sim::DloadModule& m) { return m.reset_requested; }));
  // Each close's progress line, misspellings included, in the order of the images.
  const std::vector<std::string> closes = {"Downdoad file......",
                                           "Download file P001.......",
                                           "Download file P002......",
                                           "Download file P003......",
                                           "[Dload] Apps image file download over",
                                           "[Dload] Apps bootloader file download over",
                                           "Download file P005......"};
  std::vector<std::string> progress;
  for (const auto& l : recorder.Lines()) {
    if (l.status == corvane::csProgress && l.type == corvane::mtProgress)
      progress.push_back(l.text);
  }
  auto at = progress.begin();
  for (const auto& close : closes) {
    at = std::find(at, progress.end(), close);
    ASSERT_NE(at, progress.end()) << close;
  }
}

struct FamilyCase {
  const char* name;
  int project;
  bool fast;
};
void PrintTo(const FamilyCase& c, std::ostream* os) {
  *os << c.name;
}

class Families : public Sequence, public ::testing::WithParamInterface<FamilyCase> {};

// Projects 43 to 47: the three boot loaders, the plain modem open, the PC Suite image, DSP and the
// application EFS of project 46, configuration data; by the block writer or the fast transfer.
TEST_P(Families, Project46WritesEveryImage) {
  const FamilyCase& c = GetParam();
  OpenDiagPort(c.project);
  worker.bFastSpeedDownload = c.fast;
  worker.m_nBlockSize = 1024;
  worker.bBootloader = worker.bdbl = worker.bfsbl = worker.bosbl = 1;
  worker.bAMSSFile = worker.bDSP = worker.bPCSuite = worker.bEFS = worker.bCfgdata = 1;
  Use(&T::partitionFile, &T::partitionFileSize, 100);
  const Bytes dbl = Use(&T::DblFile, &T::DblFileSize, 1500, 1);
  const Bytes fsbl = Use(&T::FsblFile, &T::FsblFileSize, 1024, 0);
  const Bytes osbl = Use(&T::OsblFile, &T::OsblFileSize, 2049, 2);
  const Bytes amss = Use(&T::amssFile, &T::amssFileSize, 10000, 7);
  const Bytes dsp1 = Use(&T::DSP1File, &T::DSP1FileSize, 700, 9);
  const Bytes dsp2 = Use(&T::DSP2File, &T::DSP2FileSize, 800, 10);
  const Bytes ftl = Use(&T::FTLFile, &T::FTLFileSize, 3000, 16);
  const Bytes appefs = Use(&T::AppEfsFile, &T::AppEfsFileSize, 2000, 13);
  const Bytes cfg = Use(&T::CfgDataFile, &T::CfgDataFileSize, 0, 6);

  worker.StreamingDownload();

  ASSERT_EQ(worker.ResultCode(), 0) << worker.FStatusText;
  EXPECT_EQ(ImageAt("0f"), dbl);
  EXPECT_EQ(ImageAt("11"), fsbl);
  EXPECT_EQ(ImageAt("10"), osbl);
  EXPECT_EQ(ImageAt("05"), amss);
  EXPECT_EQ(ImageAt("0d"), dsp1);
  EXPECT_EQ(ImageAt("12"), dsp2);
  EXPECT_EQ(ImageAt("0e:0:FTL"), ftl);
  EXPECT_EQ(ImageAt("0b"), appefs);
  EXPECT_EQ(ImageAt("80"), cfg);
  EXPECT_EQ(Milestones(), (std::vector<std::string>{"AMSSFile succssfully", "PCSuite succssfully",
                                                    "EFSFile succssfully", "Cfgdata succssfully",
                                                    "Reset Comm succssfully"}));
  // Stream writes or fast blocks, never both.
  EXPECT_EQ(Logged("07 ") > 0, !c.fast);
  EXPECT_EQ(Logged("fb ") > 0, c.fast);
}

const FamilyCase kFamilies[] = {{"blocks", 46, false}, {"fast", 46, true}};
INSTANTIATE_TEST_SUITE_P(Writers, Families, ::testing::ValuesIn(kFamilies),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Sequence, Project1013KeepsItsBootLoadersOnTheBlockWriter) {
  OpenDiagPort(1013);
  worker.bFastSpeedDownload = 1;
  worker.m_nBlockSize = 4096;
  worker.bBootloader = worker.bRpmBootloader = worker.bAppsBootloader = worker.bAMSSFile = 1;
  Use(&T::partitionFile, &T::partitionFileSize, 100);
  const Bytes sbl1 = Use(&T::sbl1File, &T::sbl1Size, 3000);
  const Bytes sbl2 = Use(&T::sbl2dlFile, &T::sbl2dlSize, 2000);
  const Bytes rpm = Use(&T::rpmmbnFile, &T::rpmmbnSize, 1500);
  const Bytes appsbl = Use(&T::AppsBootloaderFile, &T::AppsBootloaderSize, 2500);
  Use(&T::amsshdFile, &T::amsshdFileSize, 80);
  const Bytes amss = Use(&T::amssFile, &T::amssFileSize, 20000, 7);
  Sim([](sim::DloadModule& m) {
    m.fast_block = 4096;
    return 0;
  });

  worker.StreamingDownload();

  ASSERT_EQ(worker.ResultCode(), 0) << worker.FStatusText;
  EXPECT_EQ(ImageAt("0e:0:SBL1"), sbl1);
  EXPECT_EQ(ImageAt("0e:0:SBL2"), sbl2);
  EXPECT_EQ(ImageAt("0e:0:RPM"), rpm);
  EXPECT_EQ(ImageAt("0e:0:APPSBL"), appsbl);
  EXPECT_EQ(ImageAt("05"), amss);
  EXPECT_EQ(Logged("07 "), 3 + 2 + 2 + 3);  // the four boot loaders in 1024-byte writes
  EXPECT_EQ(Logged("fb "), 5);              // the modem image in 4096-byte blocks
  EXPECT_EQ(Milestones().back(), "Reset Comm succssfully");
}

TEST_F(Sequence, Project35PhoneImageAloneWithoutSecurityOrTable) {
  OpenDiagPort(35);
  worker.bPhoneImage = 1;
  // The phone image is written without an open; the simulator keeps it under the open image.
  const Bytes phone = Use(&T::PhoneImageFile, &T::PhoneImageFileSize, 2049);
  ASSERT_EQ(worker.SendQcsblOpenCmd(), 0);
  device_->ClearLog();
  worker.StreamingDownload();
  ASSERT_EQ(worker.ResultCode(), 0) << worker.FStatusText;
  const auto log = device_->Log(sim::Channel::dload);
  ASSERT_EQ(log.size(), 1u + 3u + 1u);  // hello, three writes, reset
  EXPECT_TRUE(log.front().starts_with("01 "));
  EXPECT_TRUE(log.back().starts_with("0b"));
  EXPECT_EQ(Logged("17"), 0);
  EXPECT_EQ(Logged("19"), 0);
  EXPECT_EQ(ImageAt("03"), phone);
}

TEST_F(Sequence, DspOnlyInProject46) {
  OpenDiagPort(45);
  worker.bDSP = 1;
  Use(&T::partitionFile, &T::partitionFileSize, 100);
  Use(&T::DSP1File, &T::DSP1FileSize, 500);
  worker.StreamingDownload();
  ASSERT_EQ(worker.ResultCode(), 0);
  EXPECT_EQ(Logged("1b 0d"), 0);
}

class FastTransfer : public Sequence {
 protected:
  // A part's flash write is awaited by polls a few program milliseconds apart: a sanitized build
  // under load needs the slower clock to answer them in time.
  explicit FastTransfer(double scale = testsupport::ScaleFor(0.1)) : Sequence(scale) {}
  void SetUp() override {
    Sequence::SetUp();
    OpenDiagPort(45);
    worker.bFastSpeedDownload = 1;
    worker.m_nBlockSize = 32768;
    // Through the control line, as a simulator of its own process is told.
    ASSERT_EQ(device_->Control("dload fast-block 32768"), "OK");
    ASSERT_EQ(Sim([](sim::DloadModule& m) { return m.fast_block; }), 32768u);
    ASSERT_EQ(worker.SendAmssOpenCmd(), 0);
    device_->ClearLog();
  }
};

TEST_F(FastTransfer, TwoFullPartsAndOneByte) {
  const Bytes image = Use(&T::amssFile, &T::amssFileSize, 0x1400000 * 2 + 1, 7);
  worker.FastDownloadAmss();
  ASSERT_EQ(worker.ResultCode(), 0) << worker.FStatusText;
  ASSERT_EQ(worker.SendCloseCmd(), 0);  // the simulator checks the announced CRC here
  EXPECT_EQ(ImageAt("05"), image);
  EXPECT_EQ(Count("Transmit data reset----"), 2);
  EXPECT_EQ(Count("Write Flash OK."), 3);
  EXPECT_GE(Logged("20 00 00 00 00 00 00 40 01"), 1);
  EXPECT_GE(Logged("20 00 00 40 01 00 00 40 01"), 1);
  EXPECT_GE(Logged("20 00 00 80 02 01 00 00 00"), 1);
  // A loaded machine may make a part go again; only a repeated attempt sends the reset.
  if (Count("===Try transmit data again===") == 0) {
    EXPECT_EQ(Logged("24"), 0);
  }
  EXPECT_GE(Logged("fb 00 00 80 02"), 1);  // the last part: one zero-filled block
}

TEST_F(FastTransfer, EmptyFileRunsOnePartOfLengthZero) {
  Use(&T::amssFile, &T::amssFileSize, 0, 7);
  worker.FastDownloadAmss();
  ASSERT_EQ(worker.ResultCode(), 0) << worker.FStatusText;
  EXPECT_EQ(Logged("20 00 00 00 00 00 00 00 00"), 1);
  EXPECT_EQ(Logged("fb "), 1);
  EXPECT_EQ(Logged("21 00 00 00 00"), 1);
  ASSERT_EQ(worker.SendCloseCmd(), 0);
  EXPECT_TRUE(ImageAt("05").empty());
}

// A file shorter than its announced size: every attempt sends the three whole blocks before the
// short read, each answered, and sends nothing after it.
TEST_F(FastTransfer, ShortFileEndsEveryAttemptAtTheShortRead) {
  Use(&T::amssFile, &T::amssFileSize, 100000, 7);
  worker.amssFileSize = 200000;
  worker.FastDownloadAmss();
  ASSERT_EQ(recorder.Errors().size(), 1u);
  EXPECT_NE(recorder.Errors()[0].find(" Transmit data failure."), std::string::npos);
  EXPECT_EQ(Count("===Try transmit data again==="), 19);
  EXPECT_EQ(Logged("fb "), 20 * 3);
  EXPECT_EQ(Logged("fb 00 80 01 00"), 0);  // the fourth block
  EXPECT_EQ(Logged("21"), 0);
}

TEST_F(FastTransfer, RefusedBlockRepeatsThePartAfterAReset) {
  const Bytes image = Use(&T::amssFile, &T::amssFileSize, 100000, 7);
  device_->Control("fault dload wrongbyte 1 fb 00 80 00 00");
  worker.FastDownloadAmss();
  ASSERT_EQ(worker.ResultCode(), 0) << worker.FStatusText;
  // A loaded machine may make a reply late and the part go once more; every repeated attempt
  // starts with an accepted reset.
  const int retries = Count("===Try transmit data again===");
  EXPECT_GE(retries, 1);
  EXPECT_EQ(Count("Transmit data reset OK"), retries);
  EXPECT_GE(Logged("24"), retries);
  ASSERT_EQ(worker.SendCloseCmd(), 0);
  EXPECT_EQ(ImageAt("05"), image);
}

// Replies that come in two pieces, the second well after the first: each is judged whole, and
// no tail of one is taken for the head of the next.
struct SplitReply {
  const char* name;
  std::vector<const char*> faults;
};
void PrintTo(const SplitReply& c, std::ostream* os) {
  *os << c.name;
}
const SplitReply kSplitReplies[] = {
    {"request", {"fault dload split:200 * 20"}},
    {"every_block", {"fault dload split:200 * fb"}},
    {"write_flash", {"fault dload split:200 * 21"}},
    // A refused block makes the next attempt start with the reset, whose reply bytes 2 and 3
    // are judged too.
    {"reset", {"fault dload wrongbyte 1 fb 00 80 00 00", "fault dload split:200 * 24"}},
};

class SplitReplies : public FastTransfer, public ::testing::WithParamInterface<SplitReply> {};

TEST_P(SplitReplies, AreReadWhole) {
  const Bytes image = Use(&T::amssFile, &T::amssFileSize, 200000, 7);
  for (const char* fault : GetParam().faults) device_->Control(fault);
  worker.FastDownloadAmss();
  ASSERT_EQ(worker.ResultCode(), 0) << worker.FStatusText;
  ASSERT_EQ(worker.SendCloseCmd(), 0);
  EXPECT_EQ(ImageAt("05"), image);
  EXPECT_EQ(Count("Write Flash OK."), 1);
}

INSTANTIATE_TEST_SUITE_P(Pieces, SplitReplies, ::testing::ValuesIn(kSplitReplies),
                         [](const auto& info) { return std::string(info.param.name); });

struct FastFault {
  const char* name;
  const char* fault;
  const char* error;
  // Rows that wait out many one-second reads run at a faster pace; the steps before their fault
  // must still be answered within a read's time-out, so the pace is no faster than needed.
  double scale;
};
void PrintTo(const FastFault& c, std::ostream* os) {
  *os << c.name;
}
const FastFault kFastFaults[] = {
    {"request_no_reply", "fault dload noreply * 20", " Rec request value error.", 0.02},
    {"request_wrong_byte", "fault dload wrongbyte * 20", " Rec request value error.", 0.02},
    {"block_gone", "fault dload unplug 1 fb", " Transmit data failure.", 0.1},
    {"flash_never_ends", "fault dload noreply * 21", " Write flash timeout.", 0.02},
};

class FastFaults : public FastTransfer, public ::testing::WithParamInterface<FastFault> {
 protected:
  FastFaults() : FastTransfer(testsupport::ScaleFor(GetParam().scale)) {}
};

TEST_P(FastFaults, EndWithTheirTextAndNoReset) {
  worker.bAMSSFile = 1;
  Use(&T::amssFile, &T::amssFileSize, 70000, 7);
  Use(&T::partitionFile, &T::partitionFileSize, 100);
  device_->Control(GetParam().fault);
  worker.StreamingDownload();
  ASSERT_EQ(recorder.Errors().size(), 1u);
  EXPECT_NE(recorder.Errors()[0].find(GetParam().error), std::string::npos) << recorder.Errors()[0];
  EXPECT_EQ(Logged("0b"), 0);
  EXPECT_FALSE(Sim([](sim::DloadModule& m) { return m.reset_requested; }));
}

INSTANTIATE_TEST_SUITE_P(Faults, FastFaults, ::testing::ValuesIn(kFastFaults),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(FastTransfer, StopEndsTheFlashPolls) {
  Use(&T::amssFile, &T::amssFileSize, 70000, 7);
  device_->Control("fault dload noreply * 21");
  auto run = Start([&] { worker.FastDownloadAmss(); });
  const bool heard = WaitHeard("21");
  worker.Stop();
  ASSERT_TRUE(EndsWithin(run, 10s));
  EXPECT_TRUE(heard);
  EXPECT_EQ(worker.ResultCode(), corvane::kResultStopped);
}

TEST_F(FastTransfer, MissingFileShowsTheBoxThroughTheWindow) {
  std::vector<corvane::MessageBoxRequest> boxes;
  form_.MessageBoxHandler = [&](const corvane::MessageBoxRequest& r) {
    boxes.push_back(r);
    return corvane::kIdOk;
  };
  worker.amssFile = (files_ / "absent.bin").string();
  worker.amssFileSize = 10;
  worker.FastDownloadAmss();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, "Could not open file");
  EXPECT_EQ(boxes[0].caption, "Warning");
  // The image was never written: the run fails there.
  ASSERT_EQ(recorder.Errors().size(), 1u);
  EXPECT_TRUE(recorder.Errors()[0].starts_with("ERROR, Could not open file: " + worker.amssFile +
                                               ", Error code: "))
      << recorder.Errors()[0];
  EXPECT_EQ(Logged("20"), 0);
}

// A file that goes away after its first part: the run fails at the second part, the image is not
// closed and the device is not reset, so no partial image stands behind a success.
TEST_F(FastTransfer, FileLostAfterItsFirstPartFailsTheRun) {
  worker.bAMSSFile = 1;
  Use(&T::amssFile, &T::amssFileSize, 0x1400000 + 1, 7);
  Use(&T::partitionFile, &T::partitionFileSize, 100);
  std::vector<corvane::MessageBoxRequest> boxes;
  form_.MessageBoxHandler = [&](const corvane::MessageBoxRequest& r) {
    boxes.push_back(r);
    return corvane::kIdOk;
  };
  auto record = worker.OnStatusText;
  worker.OnStatusText = [&, record](void* sender, corvane::CommStatus status, std::string& text,
                                    int index, corvane::MESSAGE_TYPE type) {
    if (text == "Write Flash OK.") fs::remove(worker.amssFile);
    record(sender, status, text, index, type);
  };
  worker.StreamingDownload();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, "Could not open file");
  ASSERT_EQ(recorder.Errors().size(), 1u);
  EXPECT_TRUE(recorder.Errors()[0].starts_with("ERROR, Could not open file: " + worker.amssFile +
                                               ", Error code: "))
      << recorder.Errors()[0];
  EXPECT_EQ(Count("Write Flash OK."), 1);
  EXPECT_EQ(Logged("15"), 0);  // no close
  EXPECT_EQ(Logged("0b"), 0);  // no reset
  EXPECT_EQ(Count("Reset Comm succssfully"), 0);
  EXPECT_EQ(Count("AMSSFile succssfully"), 0);
}

}  // namespace
}  // namespace dloadtest
