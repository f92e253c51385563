// The DMSS programmer download against the simulated modem: the switch, the loader handshake of
// each project, the programmer in the loader's memory, GO, and every fault ending in its text.
#include <gtest/gtest.h>

#include <optional>
#include <thread>

#include "platform/settings_store.h"
#include "tests/integration/dload_sim_fixture.h"

namespace dloadtest {
namespace {

using namespace std::chrono_literals;

// One row of the by-project test: the first argument pair for opening the port, the limits the
// simulated loader is given, and the success lines the run must log, compared as a whole list in
// order.
struct ProjectCase {
  const char* name;
  int project;
  int enprg9x15;
  std::uint16_t max_write;
  bool preq_flag;
  std::vector<std::string> successes;
};
// GoogleTest finds this overload by argument lookup; without it a failing row would be printed as
// a dump of the struct's raw bytes.
void PrintTo(const ProjectCase& c, std::ostream* os) {
  *os << c.name;
}

// Success lines shared by the projects without a handshake of their own. With `switched` false the
// first line is left out, so four lines remain instead of five, as for a device that is in the
// loader from the start.
std::vector<std::string> Usual(bool switched) {
  std::vector<std::string> out;
  if (switched) out.push_back("Switch to Download Mode successfully");
  for (const char* t : {"Nop command successfully", "Request Parameter successfully",
                        "Nop command 1 successfully", "Run DLOAD program successfully"})
    out.push_back(t);
  return out;
}

// Project 44 spells out its list because it logs two lines before the switch and six equal nop
// lines after it, with no "Nop command 1" line. Project 1013 has two rows, since `enprg9x15`
// changes both its write size and whether a switch happens.
const ProjectCase kProjects[] = {
    {"project44",
     44,
     0,
     0x1000,
     false,
     {"nop_cmd_6200_pre1 successfully", "nop_cmd_6200_pre2 successfully",
      "Switch to Download Mode successfully", "Nop command successfully",
      "Nop command successfully", "Nop command successfully", "Nop command successfully",
      "Nop command successfully", "Nop command successfully", "Request Parameter successfully",
      "Run DLOAD program successfully"}},
    {"project46", 46, 0, 0x4000, false, Usual(true)},
    {"project1013", 1013, 0, 0x2000, true, Usual(true)},
    {"project1013_enprg", 1013, 1, 0x0400, true, Usual(false)},
    {"project45", 45, 0, 0x1000, false, Usual(true)},
};

class ProgrammerByProject : public DloadSimTest, public ::testing::WithParamInterface<ProjectCase> {
 protected:
  // The starting mode has to be known when the base is built. GetParam() may be used here because
  // GoogleTest sets the parameter before it constructs the fixture.
  ProgrammerByProject()
      : DloadSimTest(0.1, GetParam().enprg9x15 ? sim::Mode::qdloader : sim::Mode::normal) {}
};

TEST_P(ProgrammerByProject, LoaderHoldsTheProgrammerAtItsAddressAndRunsIt) {
  const ProjectCase& c = GetParam();
  // Stored for every project, although only project 44 may send it; the checks at the end look for
  // these digits on the wire and in the log.
  platform::SettingsStore::User().SetText("Download", "ServiceProgrammingCode", "123456");
  // The loader's limits must be in place before the download asks for them: a write size other
  // than the one the project expects fails the parameter request, as the preq_other_size row below
  // shows.
  Sim([&](sim::DloadModule& m) {
    m.max_write = c.max_write;
    m.preq_flag = c.preq_flag;
    return 0;
  });
  OpenDiagPort(c.project, c.enprg9x15);
  // 3 x 1017 + 5 = 3056 bytes, so the last block is a short one and its length field gets tested
  // too.
  const Bytes programmer = Pattern(1017 * 3 + 5, 7);
  UseProgrammer(programmer);

  worker.DownloadProgrammer();

  ASSERT_EQ(worker.ResultCode(), 0) << worker.FStatusText;
  EXPECT_EQ(Successes(), c.successes);
  EXPECT_TRUE(recorder.Errors().empty());
  EXPECT_EQ(Sim([](sim::DloadModule& m) { return m.started_at; }), kLoadAddress);
  EXPECT_EQ(Sim([&](sim::DloadModule& m) { return m.Memory(kLoadAddress, programmer.size()); }),
            programmer);
  EXPECT_EQ(Logged("0f"), 4);                    // three whole blocks and one of five bytes
  // Blocks count from 0 here: 3 x 1017 = 3051 = 0x0BEB, which gives the address 00 80 0B EB, and
  // 00 05 is the length.
  EXPECT_EQ(Logged("0f 00 80 0b eb 00 05"), 1);  // block 3 at the address + 3 x 1017
  const auto diag = device_->Log(sim::Channel::diag);
  // The code must go out exactly once: 41 followed by the ASCII digits 31 to 36.
  const bool spcSent = std::count(diag.begin(), diag.end(), "41 31 32 33 34 35 36") == 1;
  EXPECT_EQ(spcSent, c.project == 44);
  for (const auto& line : recorder.Texts()) EXPECT_EQ(line.find("123456"), std::string::npos);
}

// The row's name becomes part of the test name, so it must be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Projects, ProgrammerByProject, ::testing::ValuesIn(kProjects),
                         [](const auto& info) { return std::string(info.param.name); });

class ProgrammerDownload : public DloadSimTest {};

TEST_F(ProgrammerDownload, BlockCountsAndAnEmptyProgrammer) {
  OpenDiagPort(45);
  // DownloadRamFile is called directly below, without the full download around it, so the device
  // has to be switched into its loader first.
  ASSERT_EQ(worker.SwitchToDownloadMode(), 0);
  struct Case {
    std::size_t size;
    int writes;
  };
  // 2034 bytes make two full writes with no empty one behind them, 2039 bytes add a write of five,
  // and an empty file still makes one write. The empty case must stay last, because the check
  // after the loop reads the log it leaves.
  for (const Case c : {Case{1017 * 2, 2}, Case{1017 * 2 + 5, 3}, Case{0, 1}}) {
    device_->ClearLog();
    const Bytes programmer = Pattern(c.size, static_cast<unsigned>(c.size));
    UseProgrammer(programmer);
    worker.DownloadRamFile();
    ASSERT_EQ(worker.ResultCode(), 0) << c.size;
    EXPECT_EQ(Logged("0f"), c.writes) << c.size;
    EXPECT_EQ(Sim([&](sim::DloadModule& m) { return m.Memory(kLoadAddress, c.size); }), programmer);
  }
  EXPECT_EQ(Logged("0f 00 80 00 00 00 00"), 1);  // the empty programmer: one write of length 0

  // A file shorter than the job's size fails at the short block, which is not sent: a programmer
  // cut short must never be started.
  device_->ClearLog();
  UseProgrammer(Pattern(1500, 9));
  // Set after UseProgrammer so that the job promises more than the file holds: the first 1017
  // bytes are read whole, then only 483 are left where another full block is due.
  worker.ramFileSize = 4096;
  worker.DownloadRamFile();
  EXPECT_EQ(recorder.Errors(), std::vector<std::string>{"ERROR, Could not read from BIN file: " +
                                                        worker.ramFile + ", Error code: 0"});
  EXPECT_EQ(Logged("0f"), 1);  // the first whole block only
}

// The service programming code goes out only as six decimal digits, six zeros when unset; any
// other setting sends nothing, and no code is ever shown.
TEST_F(ProgrammerDownload, ServiceCodeGoesOutOnlyAsSixDigits) {
  OpenDiagPort(44);
  struct Case {
    std::optional<std::string> setting;
    const char* sent;  // nullptr: nothing
  };
  // The rejected settings cover both a wrong length and a wrong character; " 65432" has six
  // characters, so a length check alone would let it through.
  const Case cases[] = {
      {std::nullopt, "41 30 30 30 30 30 30"},
      {"654321", "41 36 35 34 33 32 31"},
      {"65432", nullptr},
      {"6543210", nullptr},
      {"65a321", nullptr},
      {" 65432", nullptr},
      {"", nullptr},
  };
  auto& settings = platform::SettingsStore::User();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setting.value_or("unset"));
    if (c.setting) {
      ASSERT_TRUE(settings.SetText("Download", "ServiceProgrammingCode", *c.setting));
    } else {
      // The store keeps its values from case to case, so "unset" needs a real delete; a leftover
      // code would be sent instead of the zeros.
      settings.DeleteValue("Download", "ServiceProgrammingCode");
    }
    device_->ClearLog();
    // The result is 0 whether or not a code was sent, so only the device's log can tell the cases
    // apart.
    EXPECT_EQ(worker.SendSpcCmd(), 0);
    // A frame written behind it (without the purge that precedes every command) shows that
    // everything sent before it has arrived.
    const Bytes marker = simtest::Frame({0x0C});
    ASSERT_EQ(worker.WriteComm(marker), static_cast<int>(marker.size()));
    ASSERT_TRUE(WaitHeard("0c", 1, sim::Channel::diag));
    std::vector<std::string> codes;
    for (const auto& command : device_->Log(sim::Channel::diag))
      if (command.starts_with("41")) codes.push_back(command);
    // Comparing the whole list also catches a code that was sent twice.
    EXPECT_EQ(codes, c.sent ? std::vector<std::string>{c.sent} : std::vector<std::string>{});
  }
  for (const auto& line : recorder.Texts()) EXPECT_EQ(line.find("654321"), std::string::npos);
  for (const auto& line : form_.Lines()) EXPECT_EQ(line.find("654321"), std::string::npos);
}

TEST_F(ProgrammerDownload, NopNakRunsItsTenAttempts) {
  OpenDiagPort(45);
  ASSERT_EQ(worker.SwitchToDownloadMode(), 0);
  device_->Control("fault dload nak * 06");
  const std::int64_t start = platform::NowMs();
  EXPECT_EQ(worker.SendNopCmd(), 1);
  // Measured on the program's own clock: ten attempts must take at least ten seconds, so a NAK
  // does not make the attempts rush by.
  EXPECT_GE(platform::NowMs() - start, 10000);
  EXPECT_EQ(Logged("06"), 10);
  // The attempts are numbered from 0, so the tenth and last one shows as 9.
  EXPECT_EQ(Count("Sending nop_cmd...9"), 1);
}

TEST_F(ProgrammerDownload, BlockSeventyOfAHundredFailsAsBlockTwoOfTwo) {
  OpenDiagPort(45);
  UseProgrammer(Pattern(1017 * 100, 3));
  // The 70th block lies at the address + 69 x 1017 = 0x0081121D.
  device_->Control("fault dload nak * 0f 00 81 12 1d");
  worker.DownloadProgrammer();
  // The text counts in larger units than the write frames: frame 70 of 100 is reported as block 2
  // of 2.
  EXPECT_EQ(recorder.Errors(),
            std::vector<std::string>{"ERROR, NPRG.BIN, fail to write block 2 of 2, Error code: 0"});
  // Thirty sends against three "re-downloading" lines come to ten sends for each line.
  EXPECT_EQ(Logged("0f 00 81 12 1d"), 30);
  EXPECT_EQ(Count("re-downloading D002......"), 3);
  EXPECT_FALSE(Sim([](sim::DloadModule& m) { return m.programmer_running(); }));
  // The failure path must give up the image file as well, leaving the handle field invalid.
  EXPECT_EQ(worker.FImageFileHandle, corvane::kInvalidHandle);
}

TEST_F(ProgrammerDownload, SwitchFindsThePortUnderANewNumber) {
  OpenDiagPort(45);
  const int before = worker.ComPort;
  // Must come before the download, because the switch inside it is what makes the device leave and
  // return under other numbers.
  device_->Control("return other");
  UseProgrammer(Pattern(100, 1));
  worker.DownloadProgrammer();
  ASSERT_EQ(worker.ResultCode(), 0) << worker.FStatusText;
  EXPECT_NE(worker.ComPort, before);
  EXPECT_EQ(Count("Port has changed"), 1);
  EXPECT_EQ(Count("FindComPort"), 10);
}

// Every fault ends with its text, or succeeds after a retry that the protocol allows.
struct FaultCase {
  const char* name;
  std::vector<const char*> faults;
  // Only the beginning of the expected text, since the logged line goes on with an error code.
  const char* error;  // nullptr: the download succeeds
};
void PrintTo(const FaultCase& c, std::ostream* os) {
  *os << c.name;
}

// In the rows a count of 1 hits a single command and `*` hits every one, so write_bad_crc_once
// recovers by a retry while go_bad_crc cannot. The split rows succeed because a reply arriving in
// pieces must still be put together. The three-frame programmer is reported as "block 1 of 1".
const FaultCase kFaults[] = {
    {"switch_gone", {"fault diag unplug 1 3a"}, "[Bootloader] Switch to Download Mode failed"},
    {"nop_no_reply", {"fault dload noreply * 06"}, "[Bootloader] Nop command failed"},
    {"nop_wrong_byte", {"fault dload wrongbyte * 06"}, "[Bootloader] Nop command failed"},
    {"nop_short_once", {"fault dload short 1 06"}, nullptr},
    {"nop_split", {"fault dload split:300 * 06"}, nullptr},
    {"preq_wrong_byte", {"fault dload wrongbyte * 07"}, "[Bootloader] Request Parameter failed"},
    {"preq_short", {"fault dload short * 07"}, "[Bootloader] Request Parameter failed"},
    {"preq_other_size", {"dload max-write 8192"}, "[Bootloader] Request Parameter failed"},
    {"preq_split", {"fault dload split:300 * 07"}, nullptr},
    {"write_nak", {"fault dload nak * 0f"}, "ERROR, NPRG.BIN, fail to write block 1 of 1"},
    {"write_bad_crc_once", {"fault dload badcrc 1 0f"}, nullptr},
    {"write_gone", {"fault dload unplug 2 0f"}, "ERROR, NPRG.BIN, fail to write block 1 of 1"},
    {"go_nak", {"fault dload nak * 05"}, "[Bootloader] Run DLOAD program failed"},
    {"go_bad_crc", {"fault dload badcrc * 05"}, "[Bootloader] Run DLOAD program failed"},
    {"go_gone", {"fault dload unplug * 05"}, "[Bootloader] Run DLOAD program failed"},
    {"loader_gone", {"fault dload unplug 1 06"}, "[Bootloader] Nop command failed"},
};

class ProgrammerFaults : public DloadSimTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(ProgrammerFaults, EndWithTheirTextNeverAHang) {
  const FaultCase& c = GetParam();
  OpenDiagPort(45);
  UseProgrammer(Pattern(3 * 1017, 5));
  // A fault the simulator does not accept would leave the device healthy and make the success rows
  // pass without testing anything, so each one must be acknowledged.
  for (const char* f : c.faults) ASSERT_EQ(device_->Control(f), "OK") << f;
  worker.DownloadProgrammer();
  if (c.error == nullptr) {
    EXPECT_EQ(worker.ResultCode(), 0) << worker.FStatusText;
    EXPECT_TRUE(Sim([](sim::DloadModule& m) { return m.programmer_running(); }));
    return;
  }
  ASSERT_EQ(recorder.Errors().size(), 1u);
  // Texts starting with E already carry "ERROR, "; those starting with "[Bootloader]" get it put
  // in front, as in "ERROR, [Bootloader] Nop command failed".
  EXPECT_TRUE(recorder.Errors()[0].starts_with(
      c.error[0] == 'E' ? c.error : "ERROR, " + std::string(c.error)))
      << recorder.Errors()[0];
  EXPECT_NE(worker.ResultCode(), 0);
}

INSTANTIATE_TEST_SUITE_P(Faults, ProgrammerFaults, ::testing::ValuesIn(kFaults),
                         [](const auto& info) { return std::string(info.param.name); });

// A switch that is never answered polls for 180 s and then fails.
class SwitchUnanswered : public DloadSimTest {
 protected:
  SwitchUnanswered() : DloadSimTest(0.01) {}
};

TEST_F(SwitchUnanswered, PollsForThreeMinutes) {
  // Unanswered, or answered with anything but 3A .. .. 7E (here the bad-command reply).
  for (const char* fault : {"fault diag noreply * 3a", "fault diag nak * 3a"}) {
    // Drops the fault of the previous round, so that the NAK round is not still silenced by it.
    device_->Control("fault clear");
    device_->Control(fault);
    OpenDiagPort(45);
    device_->ClearLog();
    const std::int64_t start = platform::NowMs();
    EXPECT_EQ(worker.SwitchToDownloadMode(), 1) << fault;
    // Seven more seconds must pass beyond the 180 of the poll before the failure is returned.
    EXPECT_GE(platform::NowMs() - start, 180000 + 7000) << fault;
    const auto diag = device_->Log(sim::Channel::diag);
    // How many polls fit in the three minutes depends on how busy the machine is; that the
    // switch went out more than once and the poll gave up only after three minutes is what counts.
    EXPECT_GE(std::count(diag.begin(), diag.end(), "3a"), 2) << fault;
    // Each round opens the port anew, so this round's handle is closed first.
    worker.ClosePort(worker.FDiagHandle, 1);
  }
}

// A stop ends every wait of the download at its next test.
struct StopCase {
  const char* name;
  const char* fault;
  int project;
};
void PrintTo(const StopCase& c, std::ostream* os) {
  *os << c.name;
}

// Each row silences one command, which leaves the worker waiting for exactly that reply. Command
// 07 appears twice because projects 45 and 46 use different write sizes, 0x1000 and 0x4000.
const StopCase kStops[] = {
    {"switch_poll", "fault diag noreply * 3a", 45}, {"nop", "fault dload noreply * 06", 45},
    {"preq_4k", "fault dload noreply * 07", 45},    {"preq_16k", "fault dload noreply * 07", 46},
    {"write32", "fault dload noreply * 0f", 45},    {"go", "fault dload noreply * 05", 45},
};

class ProgrammerStop : public DloadSimTest, public ::testing::WithParamInterface<StopCase> {};

TEST_P(ProgrammerStop, EndsTheWait) {
  const StopCase& c = GetParam();
  OpenDiagPort(c.project);
  UseProgrammer(Pattern(1017, 9));
  device_->Control(c.fault);
  // Takes the last word of the fault, so "fault dload noreply * 0f" gives "0f", the command to
  // listen for.
  const std::string command = std::string(c.fault).substr(std::string(c.fault).rfind(' ') + 1);
  // The switch command 3a travels over the diagnostic channel, before the loader runs; the others
  // are heard by the loader.
  const auto channel = command == "3a" ? sim::Channel::diag : sim::Channel::dload;
  auto run = Start([&] { worker.DownloadProgrammer(); });
  // The stop comes only once the command has arrived, so it meets the worker in the wait under
  // test and not somewhere earlier. The result is checked after the run has ended, so that a miss
  // still stops the worker first.
  const bool heard = WaitHeard(command, 1, channel);
  worker.Stop();
  ASSERT_TRUE(EndsWithin(run, 10s));
  EXPECT_TRUE(heard);
  // A stop has a result of its own, so it is not mistaken for a failed or finished download.
  EXPECT_EQ(worker.ResultCode(), corvane::kResultStopped);
  EXPECT_FALSE(Sim([](sim::DloadModule& m) { return m.programmer_running(); }));
}

INSTANTIATE_TEST_SUITE_P(Waits, ProgrammerStop, ::testing::ValuesIn(kStops),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace dloadtest
