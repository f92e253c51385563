// Every edition's road: one whole update per family of projects against the simulator. Each row
// makes a small Config.ini from the embedded one, sets what the device answers, and says how the
// run must end: "PASS" with the device's data as before, or the edition's own failure text with
// nothing of the device's data lost.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <cctype>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "platform/ini_file.h"
#include "tests/e2e/e2e_checks.h"
#include "tests/e2e/update_harness.h"

namespace e2e {
namespace {

struct Setting {
  std::string section;
  std::string key;
  std::string value;
};

struct EditionRow {
  std::string name{};
  std::vector<Setting> config{};                // written over the embedded configuration
  std::map<std::string, std::string> device{};  // identity values of the simulated device
  std::vector<std::string> rules{};             // simulator control lines (faults, answers)
  std::vector<std::string> compare{};           // identity keys this edition carries too
  std::vector<std::string> leftOut{};           // identity keys the device of this family lacks
  std::vector<std::uint16_t> nvLeftOut{};       // NV items the edition's backup passes over
  std::string expected = "PASS";                // "PASS" or the run's failure text
  std::vector<std::string> lines{};             // status lines in this order
  std::vector<std::string> absent{};            // status lines the run never shows
  std::vector<std::string> at{};                // AT commands the device receives, in order
  std::vector<std::string> notSent{};           // AT commands the device never receives
  std::vector<std::string> diag{};              // DIAG payloads (hex prefix) the device receives
  std::string folder{};                         // the device folder's name, when it matters
  std::string box{};                            // the message box the run shows
  std::string version{};                        // the version the window shows at the end
  std::string returnOtherAt{};  // after this status line the device's next restart brings it
                                // back on the other USB port, with other port numbers
  bool resetHelper = false;     // the reset helper is in the work folder
  bool nothingWritten = false;  // the run ends before any image is written
  bool keepsNothing = false;    // the configuration backs nothing up: there is nothing to compare
};

constexpr const char* kSn = "QB7C2K0419";
constexpr const char* kImei = "861234567890128";
const std::string kSnFolder = std::string("SN[") + kSn + "]";

Setting Project(const std::string& name) {
  return {"Project", "Project", name};
}
Setting Item(const std::string& key, const std::string& value = "1") {
  return {"DownloadItems", key, value};
}
// NV-only networks carry no RF NV items.
Setting NoLte() {
  return {"Project", "LTEType", ""};
}

std::vector<EditionRow> Rows() {
  std::vector<EditionRow> rows;
  // The restart command after the write, and the version shown at the end.
  rows.push_back({.name = "PowerOffAndVersion",
                  .config = {Project("CEDAR")},
                  .device = {{"version", "VRX2210_B04"}},
                  .lines = {"Backup succssfully", "Send poweroff command",
                            "Reset or power off command......", "PASS"},
                  .absent = {"Send reset command", "Reset or poweroff successfully!"},
                  .diag = {"11"},
                  .version = "Version:VRX2210_B04"});
  // The device that the write restarted comes back on other port numbers: the command follows it.
  rows.push_back({.name = "PowerOffAfterAReturnOnOtherPorts",
                  .config = {Project("CEDAR")},
                  .lines = {"Send poweroff command", "Reset or power off command......", "PASS"},
                  .diag = {"11"},
                  .returnOtherAt = "ImageBulkWrite successfully"});
  rows.push_back({.name = "PowerOffUnanswered",
                  .config = {Project("ALDER")},
                  .rules = {"fault diag noreply * 11"},
                  .expected = "Fail to reset or power off phone",
                  .lines = {"Send poweroff command"},
                  .absent = {"Reset or power off command......", "Restore NV Start."}});
  rows.push_back({.name = "ResetOfAPhoneProject",
                  .config = {Project("FIR")},
                  .lines = {"Send reset command", "Reset or power off command......",
                            "Receive device Arrival after reset", "PASS"},
                  .absent = {"Send poweroff command"},
                  .diag = {"0b"}});
  // The second reset before the end list, with the version query of the same project.
  rows.push_back(
      {.name = "SecondResetAndVersion",
       .config = {Project("GINKGO")},
       .device = {{"version", "VRY0601_A"}},
       .lines = {"Send poweroff command", "Restore NV......OK", "Reset or power off command......",
                 "Reset or poweroff successfully!", "PASS"},
       .diag = {"11", "0b"},
       .version = "Version:VRY0601_A"});
  rows.push_back({.name = "SecondResetOfProject19",
                  .config = {Project("ROWAN")},
                  .lines = {"Send poweroff command", "Restore TESTINFO",
                            "Reset or poweroff successfully!", "PASS"}});
  rows.push_back({.name = "SecondResetOfProject20",
                  .config = {Project("SPRUCE")},
                  .lines = {"Send poweroff command", "Restore TESTINFO",
                            "Reset or poweroff successfully!", "PASS"},
                  .diag = {"11", "0b"}});
  // A modem-only job of project 20 has no second reset and no disk-mode command.
  rows.push_back({.name = "ModemOnlyProject20",
                  .config = {Project("SPRUCE"), Item("bAMSSFile")},
                  .lines = {"Send poweroff command", "PASS"},
                  .absent = {"Reset or poweroff successfully!"},
                  .notSent = {"AT+DISK"}});
  rows.push_back({.name = "ModemOnlyProject29DiskMode",
                  .config = {Project("EBONY"), Item("bAMSSFile")},
                  .lines = {"Backup succssfully", "PASS"},
                  .at = {"AT+DISK=8,\"D1\"", "AT+QBRSN=0,5", "AT+SYSSHELL"}});
  // The reset helper at the end: its answer, or its absence.
  rows.push_back({.name = "ResetHelperAnswers",
                  .config = {{"Project", "ExecuteResetModem", "1"}},
                  .lines = {"Restore TESTINFO", "PASS"},
                  .resetHelper = true});
  rows.push_back({.name = "ResetHelperMissing",
                  .config = {{"Project", "ExecuteResetModem", "1"}},
                  .expected = "Could not Execute reset Modem.",
                  .lines = {"Restore TESTINFO"}});
  // The modem-only edition of project 3: the disk-mode command, the AT port enough for the search,
  // and the diagnostic port reopened because the restore runs over it.
  rows.push_back(
      {.name = "Project3EditionModemOnly",
       .config = {Project("DOGWOOD"), {"Project", "Version", "VRX3303_2.1"}, Item("bAMSSFile")},
       .lines = {"Backup succssfully", "Reset or power off command......",
                 "Initial port successful after reset.", "Restore NV......OK", "PASS"},
       .at = {"AT+DISK=8,\"D1\"", "AT+QBRSN=0,5", "AT+SYSSHELL"}});
  rows.push_back(
      {.name = "Project3EditionWithoutRestore",
       .config = {Project("DOGWOOD"),
                  {"Project", "Version", "VRX3304_2.1"},
                  Item("bAMSSFile"),
                  Item("bBackup", "0"),
                  Item("bRestore", "0")},
       .lines = {"Reset or power off command......", "Receive device Arrival after reset", "PASS"},
       .absent = {"Backup succssfully", "Initial port successful after reset."},
       .at = {"AT+DISK=8,\"D1\"", "AT+SYSSHELL", "AT+CFUN=1"},
       .keepsNothing = true});
  // The GPIO check: it passes, fails to read, or finds another project.
  rows.push_back({.name = "GpioMatches",
                  .config = {{"Project", "GPIO", "PRJ0451"}},
                  .device = {{"gpio", "PRJ0451"}},
                  .at = {"AT+GPIOPRJT?", "AT+CFUN=5", "AT+QBRSN=0,5"}});
  rows.push_back({.name = "GpioNotMatched",
                  .config = {{"Project", "GPIO", "PRJ0451"}},
                  .device = {{"gpio", "PRJ0999"}},
                  .expected = "GPIO is Not Macth",
                  .absent = {"Backup succssfully"},
                  .notSent = {"AT+CFUN", "AT+QBRSN"},
                  .nothingWritten = true});
  rows.push_back({.name = "GpioUnread",
                  .config = {{"Project", "GPIO", "PRJ0451"}},
                  .rules = {"fault at error * AT+GPIOPRJT"},
                  .expected = "Fail to Read GPIO",
                  .notSent = {"AT+QBRSN"},
                  .nothingWritten = true});
  // The platform check, passed and refused with its message box.
  rows.push_back(
      {.name = "PlatformMatches",
       .config = {{"Project", "Platform", "MSM8200"}},
       .device = {{"platform", "8"}},
       .lines = {"check platform start.", "check platform OK.", "Backup succssfully", "PASS"}});
  rows.push_back({.name = "PlatformNotMatched",
                  .config = {{"Project", "Platform", "MSM8200"}},
                  .device = {{"platform", "13"}},
                  .expected = "Could not get platform type.",
                  .lines = {"check platform start."},
                  .absent = {"check platform OK.", "Backup succssfully"},
                  .notSent = {"AT+QBRSN"},
                  .box = "Plantform type is not matched",
                  .nothingWritten = true});
  // The disk-mode table of PC-suite jobs: D1, D2, or no command at all.
  rows.push_back({.name = "PcSuiteDiskModeD1",
                  .config = {Project("REDWOOD"), Item("bCDROM")},
                  .at = {"AT+DISK=8,\"D1\"", "AT+QBRSN=0,5"}});
  rows.push_back({.name = "PcSuiteDiskModeD2",
                  .config = {Project("MYRTLE"), Item("bDISK")},
                  .at = {"AT+DISK=8,\"D2\"", "AT+QBRSN=0,5"}});
  rows.push_back({.name = "PcSuiteWithoutDiskMode",
                  .config = {Project("OAK"), Item("bResImage")},
                  .lines = {"Send poweroff command", "PASS"},
                  .notSent = {"AT+DISK"}});
  // The NV backup kinds.
  rows.push_back(
      {.name = "PemroseNv",
       .config = {Project("MAPLE"), {"Project", "IsPemrose", "1"}, NoLte()},
       .lines = {"Backup NV Start.", "Backup succssfully", "Restore NV......OK", "PASS"}});
  rows.push_back({.name = "NvOnlyPlatform",
                  .config = {{"Project", "Type", "CDMA2000"}, NoLte()},
                  .lines = {"Backup NV......OK", "Backup succssfully", "PASS"}});
  // The editions that read the MEID or the ESN in the IMEI's place. Their devices have no IMEI,
  // and their backup passes over NV items 6503 and 6504 as every project but 38, 39 and 48 does.
  rows.push_back({.name = "MeidNetwork",
                  .config = {{"Project", "Type", "EVDO"}, NoLte()},
                  .device = {{"meid", "A1000012345678"}},
                  .compare = {"meid"},
                  .leftOut = {"imei"},
                  .nvLeftOut = {6503, 6504},
                  .lines = {"Read SN", "Read MEID", "Backup succssfully", "Restore MEID", "PASS"},
                  .absent = {"Read IMEI"},
                  .folder = kSnFolder + "MEID[A1000012345678]"});
  rows.push_back({.name = "MeidAndEsnProject36",
                  .config = {Project("SEQUOIA"), {"BackupRestore_AT", "ESN", "1"}, NoLte()},
                  .device = {{"meid", "A1000098765432"}, {"esn", "80A1B2C3"}},
                  .compare = {"meid", "esn"},
                  .leftOut = {"imei"},
                  .nvLeftOut = {6503, 6504},
                  .lines = {"Read ESN", "Read MEID", "Restore ESN", "Restore MEID", "PASS"},
                  .folder = kSnFolder + "MEID[A1000098765432]"});
  rows.push_back({.name = "MeidUnreadable",
                  .config = {Project("ASPEN"), NoLte()},
                  .leftOut = {"imei"},
                  .expected = "[Dload] Fail to Read MEID",
                  .lines = {"MEID ERROR"},
                  .notSent = {"AT+SYSSHELL"},
                  .nothingWritten = true});
  rows.push_back({.name = "EsnProject35",
                  .config = {Project("PALM"), {"BackupRestore_AT", "ESN", "1"}, NoLte()},
                  .device = {{"esn", "80D4E5F6"}},
                  .compare = {"esn"},
                  .leftOut = {"imei"},
                  .lines = {"Read ESN", "Backup succssfully", "Restore ESN", "PASS"},
                  .folder = kSnFolder});
  rows.push_back({.name = "EsnNotKeptProject35",
                  .config = {Project("PALM"), NoLte()},
                  .device = {{"esn", "80D4E5F6"}},
                  .leftOut = {"imei"},
                  .expected = "[Dload] Fail to Read ESN",
                  .notSent = {"AT+SYSSHELL"},
                  .nothingWritten = true});
  rows.push_back({.name = "SecondImeiProject47",
                  .config = {Project("TUPELO")},
                  .device = {{"imei_1", "861234567890136"}},
                  .compare = {"imei_1"},
                  .lines = {"Read IMEI", "Read IMEI_1", "Restore IMEI", "Restore IMEI_1", "PASS"}});
  // CLLEN, the PLMN value and the manufacturer text, and the device's ERROR that is tolerated.
  rows.push_back({.name = "NetworkValuesProject8",
                  .config = {Project("HOLLY")},
                  .compare = {"cllen", "rvreq"},
                  .lines = {"Read CLLEN", "Read RVREQ", "Read GMI", "Restore CLLEN", "Restore PLMN",
                            "Restore GMI", "PASS"}});
  rows.push_back({.name = "ClLenRefusedProject10",
                  .config = {Project("LARCH")},
                  .rules = {"fault at error * AT+CLLEN="},
                  .compare = {"rvreq"},
                  .lines = {"Read CLLEN", "Could not support command:CLLEN", "Restore PLMN",
                            "Restore GMI", "PASS"}});
  rows.push_back({.name = "ManufacturerOnlyProject18",
                  .config = {Project("REDWOOD")},
                  .lines = {"Read GMI", "Restore GMI", "PASS"},
                  .absent = {"Read CLLEN", "Read RVREQ"}});
  // Failures of the identity restore that let the restore go on.
  rows.push_back({.name = "SalesInformationRefused",
                  .rules = {"fault at error * AT+QBRSN=1,12"},
                  .expected = "Fail to Write sales information",
                  .lines = {"Restore SalesCount/WIFIMAC", "Restore TESTINFO", "Restore UIT89"}});
  rows.push_back({.name = "SimLockRefused",
                  .config = {Project("REDWOOD"), {"SIMLOCK", "bSimLock", "0"}},
                  .rules = {"fault at error * AT+NWLSET"},
                  .expected = "Fail to write SIMLOCK to phone",
                  .lines = {"Restore UIT89", "Restore GMI"},
                  .at = {"AT+NWLSET=0", "AT+GMI="}});
  // The folder name and the order of the identity failures.
  rows.push_back({.name = "ImeiOfTenZerosLeftOutOfTheFolder",
                  .device = {{"imei", "860000000000017"}},
                  .lines = {"Read IMEI", "Restore IMEI", "PASS"},
                  .folder = kSnFolder});
  rows.push_back({.name = "TestInformationUnread",
                  .rules = {"fault at error * AT+TESTINF2"},
                  .expected = "[Dload] Fail to Read Testinf",
                  .lines = {"Read IMEI", "TESTINFO ERROR"},
                  .nothingWritten = true});
  // Four passes read the IMEI and miss the test information; the fifth misses the serial
  // number: the IMEI counts as read, so the serial number is the failure.
  rows.push_back({.name = "SerialNumberUnreadAfterTheImei",
                  .rules = {"fault at error * AT+TESTINF2", "fault at error 5 AT+QBRSN=0,5"},
                  .expected = "[Dload] Fail to Read SN",
                  .lines = {"Read IMEI", "SN ERROR"},
                  .nothingWritten = true});
  return rows;
}

void PrintTo(const EditionRow& row, std::ostream* os) {
  *os << row.name;
}

// True when the commands were received in this order, each matched by its beginning.
::testing::AssertionResult ReceivedInOrder(const std::vector<std::string>& log,
                                           const std::vector<std::string>& prefixes) {
  std::size_t at = 0;
  for (const auto& prefix : prefixes) {
    while (at < log.size() && !log[at].starts_with(prefix)) ++at;
    if (at == log.size()) return ::testing::AssertionFailure() << "not received: " << prefix;
    ++at;
  }
  return ::testing::AssertionSuccess();
}

class EditionRoad : public ::testing::TestWithParam<EditionRow> {
 protected:
  // The embedded configuration with the row's settings written over it.
  fs::path WriteConfig(const EditionRow& row) {
    const fs::path path = dir_.path / "Config.ini";
    fs::copy_file(UpdateHarness::EmbeddedConfig(), path);
    platform::IniFile ini(path.string());
    for (const auto& s : row.config) {
      if (!ini.WriteString(s.section, s.key, s.value)) ADD_FAILURE() << s.key;
    }
    return path;
  }

  struct TempDir {
    TempDir() {
      std::string tmpl = (fs::temp_directory_path() / "corvane-edition-XXXXXX").string();
      if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp");
      path = tmpl;
    }
    ~TempDir() {
      std::error_code ec;
      fs::remove_all(path, ec);
    }
    fs::path path;
  } dir_;
};

TEST_P(EditionRoad, EndsAsTheEditionSays) {
  const EditionRow& row = GetParam();
  ScopedTimeScale scale(ScaleFor(0.05));
  UpdateHarness h(WriteConfig(row));
  for (const auto& [key, value] : row.device) h.device().PutIdentity(key, value);
  h.AlsoCompare(row.compare);
  h.LeaveOut(row.leftOut, row.nvLeftOut);
  // A device of a family that reads no IMEI has none.
  for (const auto& key : row.leftOut) h.device().PutIdentity(key, "");
  for (const auto& rule : row.rules) {
    ASSERT_TRUE(h.device().Control(rule).starts_with("OK")) << rule;
  }
  if (row.resetHelper) {
    fs::copy_file(RESETMODEM_PATH, fs::path(h.form().TempFilesDir) / "ResetModem.exe");
    ::setenv("CORVANE_SIM_CONTROL", h.device().ControlSocketPath().c_str(), 1);
  }
  const DeviceData original = h.Data();

  const RunReport run = h.Run(false, [&](corvane::TCommsThread&, const StatusLine& line) {
    if (!row.returnOtherAt.empty() && line.text == row.returnOtherAt) {
      h.device().SetReturn(sim::Return::other);
    }
  });
  ASSERT_FALSE(run.lines.empty());
  EXPECT_TRUE(run.portsClosed);
  if (row.expected == "PASS") {
    EXPECT_TRUE(run.Passed()) << (run.errors.empty() ? run.lines.back().text : run.errors[0]);
    EXPECT_TRUE(run.errors.empty());
  } else {
    ASSERT_EQ(run.errors.size(), 1u);
    EXPECT_TRUE(run.errors[0].starts_with("ERROR, " + row.expected + ", Error code: "))
        << run.errors[0];
    EXPECT_FALSE(run.Has("PASS"));
  }
  EXPECT_TRUE(InOrder(run.Texts(), row.lines));
  for (const auto& text : row.absent) EXPECT_FALSE(run.Has(text)) << text;

  const auto at = AtLog(h);
  EXPECT_TRUE(ReceivedInOrder(at, row.at));
  for (const auto& command : row.notSent) {
    EXPECT_FALSE(ReceivedInOrder(at, {command})) << command;
  }
  EXPECT_TRUE(ReceivedInOrder(h.device().Log(sim::Channel::diag), row.diag));
  if (row.nothingWritten) {
    EXPECT_TRUE(h.Partitions().empty());
  } else {
    ExpectImagesWritten(h);
  }
  if (!row.folder.empty()) {
    EXPECT_EQ(fs::path(run.deviceBackupDir).filename(), row.folder);
  }
  const auto boxes = h.form().MessageBoxes();
  if (row.box.empty()) {
    EXPECT_TRUE(boxes.empty());
  } else {
    EXPECT_EQ(boxes, std::vector<std::string>{row.box});
  }
  if (!row.version.empty()) {
    EXPECT_EQ(h.form().Label_version.Get(), row.version);
  }
  if (row.resetHelper) {
    EXPECT_EQ(platform::IniFile((fs::path(h.form().TempFilesDir) / "Config.ini").string())
                  .ReadString("Project", "ExecuteResetModem", ""),
              "100");
  }

  if (row.keepsNothing) {
    EXPECT_TRUE(h.BringDeviceBack());
  } else {
    ExpectNothingLost(h, original, run);
  }
}

INSTANTIATE_TEST_SUITE_P(Families, EditionRoad, ::testing::ValuesIn(Rows()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace e2e
