// The download-mode road from a configuration to the device's reset: the image folder scanned and
// checked as the window does it (the programmer converted from its HEX file, the CRC slots filled),
// the job handed over by the window's own hand-over, the programmer downloaded from the device's
// normal mode, then the streaming download sequence. Each family of jobs must end with the reset,
// every image in the simulator byte for byte and the milestone lines in their order.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "tests/integration/dload_sim_fixture.h"

namespace dloadtest {
namespace {

using Config = corvane::tagProjectConfig;

// A programmer of four bytes at 0x00800000.
constexpr const char* kProgrammerHex = ":0200000400807A\r\n:0400000001020304F2\r\n:00000001FF\r\n";

struct Family {
  const char* name;
  void (*configure)(Config&);
  std::vector<std::pair<const char*, std::size_t>> files;   // image folder: name, size
  std::vector<std::pair<const char*, const char*>> images;  // simulator key, file name
  std::vector<std::string> milestones;
};
void PrintTo(const Family& f, std::ostream* os) {
  *os << f.name;
}

const std::string kReset = "Reset Comm succssfully";

// Project 1013's image folder and where each image must land, with and without the fast transfer:
// its boot loaders go through the block writer either way.
const std::vector<std::pair<const char*, std::size_t>> k1013Files = {
    {"partition.mbn", 100}, {"sbl1.mbn", 3000}, {"sbl2_dl.mbn", 2000}, {"rpm.mbn", 1500},
    {"appsboot.mbn", 2500}, {"amsshd.mbn", 80}, {"amss.mbn", 20000}};
const std::vector<std::pair<const char*, const char*>> k1013Images = {
    {"0e:0:SBL1", "sbl1.mbn"},
    {"0e:0:SBL2", "sbl2_dl.mbn"},
    {"0e:0:RPM", "rpm.mbn"},
    {"0e:0:APPSBL", "appsboot.mbn"},
    {"05", "amss.mbn"}};

const Family kFamilies[] = {
    {"classic_boot_loaders",
     [](Config& c) {
       c.ProjectNumber = 12;
       c.bBootloader = c.bAMSSFile = 1;
     },
     {{"partition.mbn", 120},
      {"qcsblhd_cfgdata.mbn", 300},
      {"qcsbl.mbn", 5000},
      {"oemsblhd.mbn", 40},
      {"oemsbl.mbn", 3000},
      {"amsshd.mbn", 80},
      {"amss.mbn", 9000}},
     {{"02", "qcsblhd_cfgdata.mbn"}, {"03", "qcsbl.mbn"}, {"04", "oemsbl.mbn"}, {"05", "amss.mbn"}},
     {"Bootloader succssfully", "AMSSFile succssfully", kReset}},
    {"projects_43_to_47_fast",
     [](Config& c) {
       c.ProjectNumber = 45;
       c.bFastSpeedDownload = 1;
       c.bBootloader = c.bdbl = c.bfsbl = c.bosbl = c.bAMSSFile = 1;
     },
     {{"partition.mbn", 100},
      {"dbl.mbn", 1500},
      {"fsbl.mbn", 1024},
      {"osbl.mbn", 2049},
      {"amss.mbn", 70000}},
     {{"0f", "dbl.mbn"}, {"11", "fsbl.mbn"}, {"10", "osbl.mbn"}, {"05", "amss.mbn"}},
     {"AMSSFile succssfully", kReset}},
    {"project_1013_blocks",
     [](Config& c) {
       c.ProjectNumber = 1013;
       c.bBootloader = c.bRpmBootloader = c.bAppsBootloader = c.bAMSSFile = 1;
     },
     k1013Files,
     k1013Images,
     {"AMSSFile succssfully", "AppsImageAndBootloader succssfully", kReset}},
    {"project_1013_fast",
     [](Config& c) {
       c.ProjectNumber = 1013;
       c.bFastSpeedDownload = 1;
       c.bBootloader = c.bRpmBootloader = c.bAppsBootloader = c.bAMSSFile = 1;
     },
     k1013Files,
     k1013Images,
     {"AMSSFile succssfully", "AppsImageAndBootloader succssfully", kReset}},
    {"pc_suite",
     [](Config& c) {
       c.ProjectNumber = 12;
       c.bPCSuite = c.bCDROM = 1;
     },
     {{"partition.mbn", 100}, {"autorun.iso", 6000}},
     {{"10", "autorun.iso"}},
     {"PCSuite succssfully", kReset}},
    {"efs_project_7_fast",
     [](Config& c) {
       c.ProjectNumber = 7;
       c.bFastSpeedDownload = 1;
       c.bEFS = 1;
     },
     {{"partition.mbn", 100}, {"cefs_apps.mbn", 4000}, {"cefs.mbn", 5000}},
     {{"0b", "cefs_apps.mbn"}, {"09", "cefs.mbn"}},
     {"EFSFile succssfully", kReset}},
    {"efs_project_46",
     [](Config& c) {
       c.ProjectNumber = 46;
       c.bEFS = 1;
     },
     {{"partition.mbn", 100}, {"cefs_apps.mbn", 4000}},
     {{"0b", "cefs_apps.mbn"}},
     {"EFSFile succssfully", kReset}},
    {"efs_other_projects",
     [](Config& c) {
       c.ProjectNumber = 12;
       c.bEFS = 1;
     },
     {{"partition.mbn", 100}, {"efs.mbn", 7000}},
     {{"09", "efs.mbn"}},
     {"EFSFile succssfully", kReset}},
    {"configuration_data_fast",
     [](Config& c) {
       c.ProjectNumber = 12;
       c.bFastSpeedDownload = 1;
       c.bCfgdata = 1;
     },
     {{"partition.mbn", 100}, {"cfgdata.mbn", 3000}},
     {{"80", "cfgdata.mbn"}},
     {"Cfgdata succssfully", kReset}},
};

class DownloadRoad : public DloadSimTest, public ::testing::WithParamInterface<Family> {
 protected:
  DownloadRoad() : DloadSimTest(0.1, sim::Mode::normal) {}

  // The window's part: its configuration, the scan and checks of the image folder, the diagnostic
  // port in slot 0 and the hand-over.
  void HandOver(const Family& f) {
    const fs::path work = dir_.path() / "work";
    fs::create_directories(work);
    fs::copy_file(CORVANE_HEXTOBIN_LIBRARY, work / "HexToBin.dll");
    form_.TempFilesDir = work.string();
    form_.Config.BlockSize = 1024;
    f.configure(form_.Config);
    std::ofstream(files_ / "nprg9x15.hex") << kProgrammerHex;
    unsigned seed = 0;
    for (const auto& [name, size] : f.files) files[name] = Pattern(size, ++seed);
    for (const auto& [name, bytes] : files) WriteFile(name, bytes);
    form_.LoadImageFiles(files_.string());
    // The loader of the project's devices: its largest write, and in project 1013 the flag that
    // opens its parameter reply.
    const int project = form_.Config.ProjectNumber;
    Sim([&](sim::DloadModule& m) {
      m.max_write = project == 46 ? 0x4000 : project == 1013 ? 0x2000 : 0x1000;
      m.preq_flag = project == 1013;
      return 0;
    });
    ASSERT_FALSE(form_.ImageChecksFailed());
    ASSERT_TRUE(form_.CheckForComPorts());
    form_.SlotDiagPort[0] = std::stoi(form_.PortCBox.Text().substr(3));
    form_.FillJob(worker, 0);
  }

  std::map<std::string, Bytes> files;
};

TEST_P(DownloadRoad, EndsWithTheResetAndEveryImageInTheDevice) {
  const Family& f = GetParam();
  HandOver(f);
  worker.OpenDiagPort();
  ASSERT_EQ(worker.ResultCode(), 0) << worker.FStatusText;

  worker.DownloadProgrammer();
  ASSERT_EQ(worker.ResultCode(), 0) << worker.FStatusText;
  EXPECT_EQ(Sim([](sim::DloadModule& m) { return m.Memory(kLoadAddress, 4); }),
            (Bytes{1, 2, 3, 4}));
  recorder.Clear();
  worker.StreamingDownload();

  ASSERT_EQ(worker.ResultCode(), 0) << worker.FStatusText;
  EXPECT_EQ(Sim([](sim::DloadModule& m) { return m.partition_table; }), files["partition.mbn"]);
  for (const auto& [key, name] : f.images) EXPECT_EQ(ImageAt(key), files[name]) << key;
  EXPECT_EQ(Sim([](sim::DloadModule& m) {
              int open = 0;
              for (const auto& [key, image] : m.images) open += !image.closed;
              return open;
            }),
            0);
  EXPECT_EQ(Milestones(), f.milestones);
  EXPECT_TRUE(Sim([](sim::DloadModule& m) { return m.reset_requested; }));
  // The fast transfer carries the images its wrappers name; the block writer all others.
  EXPECT_EQ(Logged("fb ") > 0, form_.Config.bFastSpeedDownload != 0);
}

INSTANTIATE_TEST_SUITE_P(Families, DownloadRoad, ::testing::ValuesIn(kFamilies),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace dloadtest
