// How the streaming download sequence ends when the device does not play along: a stop during the
// wait of every command ends the run as stopped, and a fault struck at each step ends it with that
// step's text. Either way the struck command is the last one the device hears, the device is not
// reset and nothing hangs.
#include <gtest/gtest.h>

#include "tests/integration/dload_sim_fixture.h"
#include "tests/support/time_scale.h"

namespace dloadtest {
namespace {

using corvane::TCommsThread;
using T = TCommsThread;
using namespace std::chrono_literals;

// Every file a job can name: a partition table and headers that fit their command, and images of
// two blocks.
struct JobFile {
  std::string T::*file;
  std::uint32_t T::*size;
  const char* name;
  std::size_t length;
};
const JobFile kJobFiles[] = {
    {&T::partitionFile, &T::partitionFileSize, "partition.mbn", 100},
    {&T::amsshdFile, &T::amsshdFileSize, "amsshd.mbn", 80},
    {&T::OemhdFile, &T::OemhdFileSize, "oemsblhd.mbn", 80},
    {&T::AppsImageHeaderFile, &T::AppsImageHeaderSize, "appshd.mbn", 80},
    {&T::AppsBootloaderHeaderFile, &T::AppsBootloaderHeaderSize, "appsboothd.mbn", 80},
    {&T::amssFile, &T::amssFileSize, "amss.mbn", 1500},
    {&T::EFSFile, &T::EFSFileSize, "efs.mbn", 1500},
    {&T::CEfsFile, &T::CEfsFileSize, "cefs.mbn", 1500},
    {&T::AppEfsFile, &T::AppEfsFileSize, "appefs.mbn", 1500},
    {&T::RawAppsEfsFile, &T::RawAppsEfsFileSize, "rawappsefs.mbn", 1500},
    {&T::FTLFile, &T::FTLFileSize, "ftl.mbn", 1500},
    {&T::QchdFile, &T::QchdFileSize, "qcsblhd.mbn", 1500},
    {&T::QcFile, &T::QcFileSize, "qcsbl.mbn", 1500},
    {&T::OemFile, &T::OemFileSize, "oemsbl.mbn", 1500},
    {&T::PhoneImageFile, &T::PhoneImageFileSize, "phone.mbn", 1500},
    {&T::CfgDataFile, &T::CfgDataFileSize, "cfgdata.mbn", 1500},
    {&T::FsblFile, &T::FsblFileSize, "fsbl.mbn", 1500},
    {&T::DblFile, &T::DblFileSize, "dbl.mbn", 1500},
    {&T::OsblFile, &T::OsblFileSize, "osbl.mbn", 1500},
    {&T::DSP1File, &T::DSP1FileSize, "dsp1.mbn", 1500},
    {&T::DSP2File, &T::DSP2FileSize, "dsp2.mbn", 1500},
    {&T::AppsImageFile, &T::AppsImageSize, "apps.mbn", 1500},
    {&T::AppsBootloaderFile, &T::AppsBootloaderSize, "appsboot.mbn", 1500},
    {&T::sbl1File, &T::sbl1Size, "sbl1.mbn", 1500},
    {&T::sbl2dlFile, &T::sbl2dlSize, "sbl2_dl.mbn", 1500},
    {&T::rpmmbnFile, &T::rpmmbnSize, "rpm.mbn", 1500},
};

// A job: its project and the download items it chooses.
struct Job {
  int project;
  void (*items)(T&);
};

const Job kModem{45, [](T& w) { w.bAMSSFile = 1; }};
const Job kModemWithHeader{2, [](T& w) { w.bAMSSFile = 1; }};
const Job kModemFast{45, [](T& w) { w.bAMSSFile = w.bFastSpeedDownload = 1; }};
const Job kModemFastbootTable{45, [](T& w) { w.bAMSSFile = w.bFastbootBootImage = 1; }};
const Job kDbl{45, [](T& w) { w.bBootloader = w.bdbl = 1; }};
const Job kFsbl{45, [](T& w) { w.bBootloader = w.bfsbl = 1; }};
const Job kOsbl{45, [](T& w) { w.bBootloader = w.bosbl = 1; }};
const Job kSbl{1013, [](T& w) { w.bBootloader = 1; }};
const Job kClassicBootLoaders{2, [](T& w) { w.bBootloader = 1; }};
const Job kDsp{46, [](T& w) { w.bDSP = 1; }};
const Job kRpm{1013, [](T& w) { w.bRpmBootloader = 1; }};
const Job kAppsBootloaderStored{1013, [](T& w) { w.bAppsBootloader = 1; }};
const Job kAppsBootloader{45, [](T& w) { w.bAppsBootloader = 1; }};
const Job kAppsImage{45, [](T& w) { w.bAppsImageAndBootloader = 1; }};
const Job kFtl{45, [](T& w) { w.bPCSuite = 1; }};
const Job kNewImage{44, [](T& w) { w.bPCSuite = 1; }};
const Job kResourceImage{2, [](T& w) { w.bPCSuite = w.bResImage = 1; }};
const Job kNewPcSuite{40, [](T& w) { w.bPCSuite = 1; }};
const Job kPcSuite{2, [](T& w) { w.bPCSuite = 1; }};
const Job kRawAppsEfs{45, [](T& w) { w.bRawAppsEFS = 1; }};
const Job kEfsProject7{7, [](T& w) { w.bEFS = 1; }};
const Job kEfs{45, [](T& w) { w.bEFS = 1; }};
const Job kCfgData{45, [](T& w) { w.bCfgdata = 1; }};

// The device in download mode with its programmer started, and a job with every file.
class SequenceEnds : public DloadSimTest {
 protected:
  explicit SequenceEnds(double scale) : DloadSimTest(scale, sim::Mode::download) {}

  void Prepare(const Job& job) {
    ProgrammerRuns();
    OpenDiagPort(job.project);
    unsigned seed = 1;
    for (const JobFile& f : kJobFiles) {
      worker.*f.file = WriteFile(f.name, Pattern(f.length, ++seed));
      worker.*f.size = static_cast<std::uint32_t>(f.length);
    }
    job.items(worker);
  }

  // The run ended right behind the struck command: nothing was sent after it, and the device was
  // reset only if the reset itself was struck, and then it never took it.
  void ExpectNothingAfter(const std::string& command) {
    const auto log = device_->Log(sim::Channel::dload);
    ASSERT_FALSE(log.empty());
    EXPECT_TRUE(log.back().starts_with(command)) << log.back();
    if (command != "0b") {
      EXPECT_EQ(Logged("0b"), 0);
    }
    EXPECT_FALSE(Sim([](sim::DloadModule& m) { return m.reset_requested; }));
  }
};

// A stop during the wait of each command. At this pace every one of these waits, run out in full,
// lasts longer than the bound in which the stop must end the run.
constexpr double kStopPace = 0.5;

struct StepStop {
  const char* name;
  const Job& job;
  const char* command;  // what the device leaves unanswered
};
void PrintTo(const StepStop& c, std::ostream* os) {
  *os << c.name;
}

const StepStop kStepStops[] = {
    {"hello", kModem, "01"},
    {"security_mode", kModem, "17"},
    {"partition_table", kModem, "19"},
    {"open", kModem, "1b 05"},
    {"stored_open", kSbl, "1b 0e 30 3a 53 42 4c 31"},
    {"stream_write", kModem, "07"},
    {"close", kModem, "15"},
    {"reset", kModem, "0b"},
    {"fast_request", kModemFast, "20"},
};

class SequenceStops : public SequenceEnds, public ::testing::WithParamInterface<StepStop> {
 protected:
  SequenceStops() : SequenceEnds(kStopPace) {}
};

TEST_P(SequenceStops, EndTheWaitAsStopped) {
  const StepStop& c = GetParam();
  Prepare(c.job);
  ASSERT_EQ(device_->Control("fault dload noreply * " + std::string(c.command)), "OK");
  auto run = Start([&] { worker.StreamingDownload(); });
  const bool heard = WaitHeard(c.command);
  worker.Stop();
  ASSERT_TRUE(EndsWithin(run, 10s));
  EXPECT_TRUE(heard);
  EXPECT_EQ(worker.ResultCode(), corvane::kResultStopped);
  EXPECT_TRUE(recorder.Errors().empty());
  ExpectNothingAfter(c.command);
}

INSTANTIATE_TEST_SUITE_P(Waits, SequenceStops, ::testing::ValuesIn(kStepStops),
                         [](const auto& info) { return std::string(info.param.name); });

// A stop while a block writer waits before its first block: the device holds nothing, so the stop
// comes with the writer's first line, and the pace turns so slow that the wait, run out in full,
// would outlast the bound.
class WriterPause : public SequenceEnds {
 protected:
  WriterPause() : SequenceEnds(kStopPace) {}
};

TEST_F(WriterPause, EndsOnAStop) {
  Prepare({45, [](T& w) { w.bPhoneImage = 1; }});
  worker.OnStatusText = [this](void*, corvane::CommStatus, std::string& text, int,
                               corvane::MESSAGE_TYPE) {
    if (text != "Downloading D010...") return;
    Pace(20);
    worker.Stop();
  };
  auto run = Start([&] { worker.StreamingDownload(); });
  ASSERT_TRUE(EndsWithin(run, 5s));
  EXPECT_EQ(worker.ResultCode(), corvane::kResultStopped);
  EXPECT_TRUE(recorder.Errors().empty());
  ExpectNothingAfter("19");
}

// A fault at each step. The steps before it run at a pace that answers every command in time; once
// the fault has struck, what is left is waiting out the attempts it set off, at a faster pace.
constexpr double kBasePace = 0.1;
constexpr double kStruckPace = 0.005;
// The most attempts of a command struck from a later occurrence on (the opens and the close).
constexpr int kMostAttempts = 10;

struct StepFault {
  const char* name;
  const Job& job;
  const char* command;  // the command struck, as a hex prefix
  const char* text;     // the failure that ends the run
  const char* kind = "nak";
  int from = 1;  // the first occurrence struck; every later one is struck too
};
void PrintTo(const StepFault& c, std::ostream* os) {
  *os << c.name;
}

const StepFault kStepFaults[] = {
    // Every command left unanswered.
    {"hello_no_reply", kModem, "01", "[Dload] Fail to send hello command", "noreply"},
    {"security_no_reply", kModem, "17", "[Dload] Fail to send security command", "noreply"},
    {"table_no_reply", kModem, "19", "[Dload] Fail to download partition table", "noreply"},
    {"open_no_reply", kModem, "1b 05", "[Dload] Fail to send AMSS command.", "noreply"},
    {"stored_open_no_reply", kSbl, "1b 0e 30 3a 53 42 4c 31",
     "[Dload] Fail to send sbl1 header file download request", "noreply"},
    {"write_no_reply", kModem, "07", "amss.mbn, fail to write block 1 of 1", "noreply"},
    {"close_no_reply", kModem, "15", "[Dload] Fail to close AMSS file packet", "noreply"},
    {"reset_no_reply", kModem, "0b", "[Dload] Fail to Reset Comm", "noreply"},
    // Every other step of the sequence refused: the device answers with an error.
    {"table_override", kModemFastbootTable, "19 01", "[Dload] Fail to download partition table"},
    {"dbl_open", kDbl, "1b 0f", "[Dload] Fail to send Dbl header file download request"},
    {"dbl_close", kDbl, "15", "[Dload] Fail to close bootloader file packet(Dbl)"},
    {"fsbl_open", kFsbl, "1b 11", "[Dload] Fail to send Fsbl header file download request"},
    {"fsbl_close", kFsbl, "15", "[Dload] Fail to close bootloader file packet(Fsbl)"},
    {"osbl_open", kOsbl, "1b 10", "[Dload] Fail to send Osbl header file download request"},
    {"osbl_close", kOsbl, "15", "[Dload] Fail to close bootloader file packet(Osbl)"},
    {"sbl1_open", kSbl, "1b 0e 30 3a 53 42 4c 31",
     "[Dload] Fail to send sbl1 header file download request"},
    {"sbl1_close", kSbl, "15", "[Dload] Fail to close bootloader file packet(sbl1.mbn)"},
    {"sbl2_open", kSbl, "1b 0e 30 3a 53 42 4c 32",
     "[Dload] Fail to send sbl2 header file download request"},
    {"sbl2_close", kSbl, "15", "[Dload] Fail to close bootloader file packet(sbl2.mbn)", "nak", 2},
    {"qchd_open", kClassicBootLoaders, "1b 02",
     "[Dload] Fail to send Qcsbl header file download request"},
    {"qchd_close", kClassicBootLoaders, "15", "[Dload] Fail to close bootloader file packet(Qchd)"},
    {"qc_open", kClassicBootLoaders, "1b 03", "[Dload] Fail to send Qcsbl file download request"},
    {"qc_close", kClassicBootLoaders, "15", "[Dload] Fail to close bootloader file packet(Qc)",
     "nak", 2},
    {"oem_open", kClassicBootLoaders, "1b 04", "[Dload] Fail to send Oemsbl file download request"},
    {"oem_close", kClassicBootLoaders, "15",
     "[Dload] Fail to close bootloader file packet(Oem、hOem)", "nak", 3},
    {"amss_header_open", kModemWithHeader, "1b 05", "[Dload] Fail to send AMSS header file"},
    {"dsp1_open", kDsp, "1b 0d", "[Dload] Fail to send DSP1 command."},
    {"dsp1_close", kDsp, "15", "[Dload] Fail to close DSP1 file packet"},
    {"dsp2_open", kDsp, "1b 12", "[Dload] Fail to send DSP2 command."},
    {"dsp2_close", kDsp, "15", "[Dload] Fail to close DSP2 file packet", "nak", 2},
    {"rpm_open", kRpm, "1b 0e 30 3a 52 50 4d",
     "[Dload] Fail to send rpm header file download request"},
    {"rpm_close", kRpm, "15", "[Dload] Fail to close bootloader file packet(rpm.mbn)"},
    {"apps_bootloader_stored_open", kAppsBootloaderStored, "1b 0e 30 3a 41 50 50 53 42 4c",
     "[Dload] Fail to send Apps bootloader command"},
    {"apps_bootloader_open", kAppsBootloader, "1b 0a",
     "[Dload] Fail to send Apps bootloader header file"},
    {"apps_bootloader_close", kAppsBootloader, "15",
     "[Dload] Fail to close Apps bootloader file packet"},
    {"apps_image_open", kAppsImage, "1b 06", "[Dload] Fail to send Apps image header file"},
    {"apps_image_close", kAppsImage, "15", "[Dload] Fail to close Apps image file packet"},
    {"apps_image_bootloader_open", kAppsImage, "1b 0a",
     "[Dload] Fail to send Apps bootloader header file"},
    {"ftl_open", kFtl, "1b 0e 30 3a 46 54 4c", "[Dload] Fail to send image file download request"},
    {"new_image_open", kNewImage, "1b 20", "[Dload] Fail to send image file download request"},
    {"resource_open", kResourceImage, "1b 0e 30 3a 55 53 45",
     "[Dload] Fail to send resource file download request"},
    {"new_pc_suite_open", kNewPcSuite, "1b 81",
     "[Dload] Fail to send New PCSuite file download request."},
    {"pc_suite_open", kPcSuite, "1b 10", "[Dload] Fail to send PCSuite file download request"},
    {"pc_suite_close", kPcSuite, "15", "[Dload] Fail to close image file packet"},
    {"raw_apps_efs_open", kRawAppsEfs, "1b 13",
     "[Dload] Fail to send RawApps EFS file download request"},
    {"raw_apps_efs_close", kRawAppsEfs, "15", "[Dload] Fail to close RawApps EFS file packet"},
    {"app_efs_open", kEfsProject7, "1b 0b",
     "[Dload] Fail to send Application EFS file download request"},
    {"app_efs_close", kEfsProject7, "15", "[Dload] Fail to close Applicaton EFS file packet"},
    {"modem_efs_open", kEfsProject7, "1b 09",
     "[Dload] Fail to send Modem EFS file download request"},
    {"modem_efs_close", kEfsProject7, "15", "[Dload] Fail to close Modem EFS file packet", "nak",
     2},
    {"efs_open", kEfs, "1b 09", "[Dload] Fail to send EFS file download request"},
    {"efs_close", kEfs, "15", "[Dload] Fail to close EFS file packet"},
    {"cfgdata_open", kCfgData, "1b 80", "Fail to send cfgdata file cmd"},
    {"cfgdata_close", kCfgData, "15", "[Dload] Fail to close image file packet"},
};

class SequenceFaults : public SequenceEnds, public ::testing::WithParamInterface<StepFault> {
 protected:
  SequenceFaults() : SequenceEnds(testsupport::ScaleFor(kBasePace)) {}

  // Strikes the command's `from`-th occurrence and every attempt after it.
  void Strike(const StepFault& c) {
    const std::string rule = "fault dload " + std::string(c.kind) + " ";
    if (c.from == 1) {
      ASSERT_EQ(device_->Control(rule + "* " + c.command), "OK");
      return;
    }
    for (int n = c.from; n < c.from + kMostAttempts; ++n)
      ASSERT_EQ(device_->Control(rule + std::to_string(n) + " " + c.command), "OK");
  }
};

TEST_P(SequenceFaults, EndWithTheStepsTextAndNoReset) {
  const StepFault& c = GetParam();
  Prepare(c.job);
  Strike(c);
  auto run = Start([&] { worker.StreamingDownload(); });
  const bool struck = simtest::WaitFor(
      [&] { return Logged(c.command) >= c.from || run.wait_for(0s) == std::future_status::ready; },
      60s);
  Pace(testsupport::ScaleFor(kStruckPace));
  ASSERT_TRUE(EndsWithin(run, 120s));
  EXPECT_TRUE(struck);
  ASSERT_EQ(recorder.Errors().size(), 1u) << worker.FStatusText;
  const std::string expected = "ERROR, " + std::string(c.text) + ", Error code: ";
  EXPECT_TRUE(recorder.Errors()[0].starts_with(expected)) << recorder.Errors()[0];
  ExpectNothingAfter(c.command);
}

INSTANTIATE_TEST_SUITE_P(Steps, SequenceFaults, ::testing::ValuesIn(kStepFaults),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace dloadtest
