// The fastboot exchange against the device simulator in its bootloader: every partition it writes
// arrives whole, multi-part images are committed with the right digits, and the device's refusals,
// silences and departures end the run with their texts.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "core/comms_thread.h"
#include "core/flash_src_ui_form.h"
#include "platform/last_error.h"
#include "platform/usb_bulk.h"
#include "sim/device.h"
#include "sim/fastboot.h"
#include "sim/fault.h"
#include "tests/integration/usb_peer.h"
#include "tests/support/reply_floor.h"
#include "tests/support/time_scale.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using testing::MakeImage;
using testing::Sha256OfFile;

// A multiple of 4096 (2660 blocks), unlike the system part size below, which is 64 bytes short of
// 64 MiB.
constexpr std::uint32_t kPacketPart = 10895360;
constexpr std::uint32_t kSystemPart = 67108800;

// The size is zero-padded to eight lowercase hex digits: 5000 gives "download:00001388" and 10
// gives "download:0000000a".
std::string Download(std::uint64_t size) {
  char text[32];
  std::snprintf(text, sizeof text, "download:%08llx", static_cast<unsigned long long>(size));
  return text;
}

class FastbootSimTest : public ::testing::Test {
 protected:
  FastbootSimTest() : worker_(&form_, nullptr) {
    worker_.OnError = [this](void*, std::string& text, int) { errors_.push_back(text); };
  }
  void SetUp() override { Start(sim::Mode::bootloader); }
  // Separate from SetUp so that a test can tear the device down and start it again in another
  // mode.
  void Start(sim::Mode mode) {
    platform::SetClock(&clock_);
    platform::SetLastError(0);
    // mkdtemp overwrites the X's in place, so this must be a writable array and not a pointer to a
    // literal.
    char pattern[] = "/tmp/corvane-fbsim-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
    ::setenv("CORVANE_DEVICE_ROOT", (dir_ / "root").c_str(), 1);
    device_ = std::make_unique<sim::Device>(sim::Device::Options{
        .root = dir_ / "root", .mode = mode, .on_command = testsupport::ReplyFloorFollowsFaults()});
    device_->Start();
    fs::create_directories(dir_ / "images");
  }
  void TearDown() override {
    // The device goes before its directory is deleted and before the clock is taken away.
    // Resetting a null pointer does nothing and remove_all reports through ec, so a second
    // TearDown in the same test is harmless.
    device_.reset();
    ::unsetenv("CORVANE_DEVICE_ROOT");
    // The platform holds a pointer to a clock that dies with the fixture or the test, so it must
    // not be left in place.
    platform::SetClock(nullptr);
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  std::string Image(const std::string& name, std::uint64_t size, std::uint64_t stamp_every = 0) {
    const fs::path path = dir_ / "images" / name;
    MakeImage(path, size, stamp_every);
    return path.string();
  }
  void List(const std::string& file, const std::string& partition, std::uint32_t size) {
    worker_.bFastbootConfiguration = 1;
    // The size is stored at the current list length, before the push, so that it shares its index
    // with the file and the partition. Pushing first would put it one slot too far.
    worker_.FastbootFileSizes.at(worker_.FastbootFileNameList.size()) = size;
    worker_.FastbootFileNameList.push_back(file);
    worker_.FastbootFileCmdList.push_back(partition);
  }
  // The records are fetched through Call, not by touching the simulator's Fastboot object
  // directly, and are then keyed by partition name.
  std::map<std::string, sim::PartitionRecord> Partitions() {
    std::map<std::string, sim::PartitionRecord> out;
    for (auto& p : device_->Call([&] { return device_->Find<sim::Fastboot>()->Partitions(); })) {
      out[p.name] = p;
    }
    return out;
  }
  void ExpectWhole(const std::string& partition, const std::string& file) {
    const auto partitions = Partitions();
    // Stops here when the partition is missing, since at() below would throw instead of naming it.
    ASSERT_TRUE(partitions.count(partition)) << partition;
    const auto size = fs::file_size(file);
    EXPECT_EQ(partitions.at(partition).size, size) << partition;
    EXPECT_EQ(partitions.at(partition).sha256, Sha256OfFile(file, 0, size)) << partition;
  }
  std::vector<std::string> Commands() { return device_->Log(sim::Channel::fastboot); }
  void Run() {
    worker_.FastbootDownload();
    // Checked after each run, so failed, stopped and refused exchanges must release their USB
    // handles just as successful ones do.
    EXPECT_EQ(platform::usb::OpenHandleCount(), 0);
  }
  // The first error, or an empty string when there was none, so that a failed comparison prints
  // the text.
  std::string Error() const { return errors_.empty() ? "" : errors_.front(); }

  // Every wait for the device lasts at most the cap in wall time, and a sanitized build runs
  // program time at a quarter of the real pace. A wait ends as soon as the reply comes, so the
  // wider margins cost nothing; a sanitized build under load has been seen to keep the
  // simulator's thread from answering for two seconds.
  testing::CappedClock clock_{0.1,
                              std::chrono::milliseconds(testsupport::kSanitizedBuild ? 8000 : 2000),
                              testsupport::kSanitizedBuild ? 0.25 : 1.0};
  fs::path dir_;
  std::unique_ptr<sim::Device> device_;
  TFlashSrcUiForm form_;
  // Declared after form_, whose address its constructor takes.
  TCommsThread worker_;
  std::vector<std::string> errors_;
};

// Stops the worker `after` (real time) from now, on a thread of its own.
class Stopper {
 public:
  // The worker is captured by reference and must outlive this object; the delay is captured by
  // value because the thread uses it after the constructor returns.
  Stopper(TCommsThread& worker, std::chrono::milliseconds after)
      : thread_([&worker, after] {
          std::this_thread::sleep_for(after);
          worker.Stop();
        }) {}
  // Without the join, destroying a running std::thread would terminate the process. It also means
  // Stop has been called by the time the enclosing block ends.
  ~Stopper() { thread_.join(); }

 private:
  std::thread thread_;
};

TEST_F(FastbootSimTest, AStopEndsTheWaitForAReplyThatNeverComes) {
  // Time at its real pace: the 300-second reply wait would last 300 seconds.
  platform::ScaledClock real_pace(1.0);
  platform::SetClock(&real_pace);
  sim::Fault silent;
  silent.channel = sim::Channel::fastboot;
  silent.kind = sim::FaultKind::no_reply;
  // Only the flash command goes unanswered. The download before it succeeds, so the run is waiting
  // for the flash reply when the stop arrives.
  silent.match = "flash:";
  device_->AddFault(silent);
  const std::string file = Image("modem.img", 5000);
  List(file, "modem", 5000);

  const auto start = std::chrono::steady_clock::now();
  {
    // Run blocks this thread, so the stop has to come from another one. The inner block joins it
    // before the time is measured.
    Stopper stopper(worker_, std::chrono::milliseconds(1500));
    Run();
  }
  // Far above the 1.5 seconds until the stop and far below the 300-second wait, so a slow machine
  // passes and an ignored stop does not.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
  EXPECT_EQ(worker_.ResultCode(), kResultStopped);
  // A stop shows in the result code alone and is not reported through OnError.
  EXPECT_TRUE(errors_.empty()) << errors_.front();
  const auto commands = Commands();
  ASSERT_FALSE(commands.empty());
  EXPECT_EQ(commands.back(), "flash:modem");  // nothing was sent after the stop
}

TEST_F(FastbootSimTest, EveryPartitionArrivesWholeWithItsPartsCommittedInOrder) {
  // Sizes around the 4096-byte boundary: empty, one short, exact, one over, and seven blocks with
  // 3 bytes left. The empty image still gets its download:00000000 and its flash.
  const std::vector<std::pair<std::string, std::uint32_t>> listed{
      {"p0", 0}, {"p4095", 4095}, {"p4096", 4096}, {"p4097", 4097}, {"pmany", 7 * 4096 + 3}};
  std::vector<std::string> expected;
  for (const auto& [partition, size] : listed) {
    List(Image(partition + ".img", size), partition, size);
    expected.push_back(Download(size));
    expected.push_back("flash:" + partition);
  }
  // Exactly three parts, so no empty fourth part may follow. The cdrom image is one byte over a
  // part and must end with a one-byte second part.
  const std::string qdsp = Image("qdsp.img", 3ull * kPacketPart, 1 << 20);
  const std::string cdrom = Image("cdrom.iso", kPacketPart + 1, 1 << 20);
  List(qdsp, "qdsp", 3 * kPacketPart);
  List(cdrom, "cdrom", kPacketPart + 1);
  for (int k = 0; k < 3; ++k) {
    expected.push_back(Download(kPacketPart));
    expected.push_back("mutilflash4k:" + std::to_string(k) + ":qdsp");
  }
  expected.insert(expected.end(), {Download(kPacketPart), "mutilflash4k:0:cdrom", Download(1),
                                   "mutilflash4k:1:cdrom"});
  // The fixed system image goes before the list, in parts of 67108800 bytes from their offsets.
  worker_.bFastbootSystemImage = 1;
  worker_.bFastbootSystemImageMutil = 1;
  // 134217601 bytes, which split into 67108800, 67108800 and 1.
  worker_.FastbootSystemImageFileSize = 2 * kSystemPart + 1;
  worker_.FastbootSystemImageFile = Image("system.img", 2ull * kSystemPart + 1, 1 << 24);
  // Inserted at the front because the list's commands are already in the vector.
  expected.insert(expected.begin(),
                  {Download(kSystemPart), "mutilflash:0:system", Download(kSystemPart),
                   "mutilflash:1:system", Download(1), "mutilflash:2:system"});
  expected.push_back("reboot");

  Run();

  EXPECT_EQ(Error(), "");
  EXPECT_EQ(Commands(), expected);
  for (const auto& [partition, size] : listed) {
    ExpectWhole(partition, (dir_ / "images" / (partition + ".img")).string());
  }
  ExpectWhole("qdsp", qdsp);
  ExpectWhole("cdrom", cdrom);
  ExpectWhole("system", worker_.FastbootSystemImageFile);
}

TEST_F(FastbootSimTest, TenPartsOfQdspUseEveryDigit) {
  // Ten parts are numbered 0 to 9, so the last index still fits in one digit.
  const std::string qdsp = Image("qdsp.img", 10ull * kPacketPart, 1 << 22);
  List(qdsp, "qdsp", 10 * kPacketPart);
  Run();
  EXPECT_EQ(Error(), "");
  std::vector<std::string> commits;
  for (const auto& c : Commands()) {
    // rfind with position 0 matches only at the start, which makes it a prefix test and leaves out
    // the downloads and the reboot.
    if (c.rfind("mutilflash4k:", 0) == 0) commits.push_back(c);
  }
  // Fatal on a wrong count, because the loop below indexes ten entries.
  ASSERT_EQ(commits.size(), 10u);
  for (int k = 0; k < 10; ++k) EXPECT_EQ(commits[k], "mutilflash4k:" + std::to_string(k) + ":qdsp");
  ExpectWhole("qdsp", qdsp);
}

TEST_F(FastbootSimTest, ListEntriesAreErasedSkippedOrFlashedEachWithItsOwnSize) {
  // The file name "erase" turns the entry into an erase command; its size 999 is never sent.
  List("erase", "cache", 999);
  // This file is not created, and the entry yields no command at all. The modem entry after it
  // must still use its own 5000, so sizes go by list index and not by the number of images
  // flashed.
  List((dir_ / "images" / "tzfastboot.mbn").string(), "tz", 123456);
  const std::string modem = Image("modem.img", 5000);
  List(modem, "modem", 5000);
  Run();
  EXPECT_EQ(Error(), "");
  EXPECT_EQ(Commands(),
            (std::vector<std::string>{"erase:cache", Download(5000), "flash:modem", "reboot"}));
  ExpectWhole("modem", modem);
  // The erased partition keeps a record, with size zero.
  EXPECT_EQ(Partitions().at("cache").size, 0u);
}

struct DeviceFault {
  const char* name;
  std::string fault;  // control line
  std::string error;  // the error text up to its code
  // The complete log expected, so a command sent after the failure breaks the comparison.
  std::vector<std::string> commands;
  // True only where the fault strikes after both images are flashed, as with the reboot.
  bool second_written = false;
};

// GoogleTest finds this overload by its name and prints the case name in place of the struct's raw
// bytes.
void PrintTo(const DeviceFault& fault, std::ostream* out) {
  *out << fault.name;
}

class FastbootSimFaultTest : public FastbootSimTest,
                             public ::testing::WithParamInterface<DeviceFault> {};

TEST_P(FastbootSimFaultTest, EndsTheRunWithItsTextAndWritesNothingMore) {
  const DeviceFault& fault = GetParam();
  List(Image("a.img", 5000), "a", 5000);
  List(Image("b.img", 10), "b", 10);
  // A control line the simulator does not accept fails here, not later as a run without its fault.
  ASSERT_EQ(device_->Control(fault.fault).substr(0, 2), "OK");
  // Silent cases wait until the cap runs out, so a shorter cap keeps them quick. It stays at its
  // full length where a reply is expected.
  if (fault.fault.find("noreply") != std::string::npos) {
    clock_.SetCap(std::chrono::milliseconds(300));
  }
  Run();
  ASSERT_EQ(errors_.size(), 1u);
  // Cuts the text before its error code, which is left out of the comparison. If the suffix were
  // absent, find would return npos and the whole text would be compared.
  EXPECT_EQ(errors_[0].substr(0, errors_[0].find(", Error code: ")), "ERROR, " + fault.error);
  EXPECT_NE(worker_.ResultCode(), 0);
  EXPECT_EQ(Commands(), fault.commands);
  // "a" is listed first, so a fault in its exchange must leave no record of "b".
  EXPECT_EQ(Partitions().count("b"), fault.second_written ? 1u : 0u);
}

// Follows four written-out zeros in the silent and unplugged cases, making the sixteen bytes the
// error text prints.
const std::string kZeros12 = " 00 00 00 00 00 00 00 00 00 00 00 00";
// The read values are sixteen bytes in hex, zero-filled or cut short. 46 41 49 4C 66 6C 61 73 68
// is "FAILflash" followed by seven zeros, while the reboot failure breaks off after "FAILinjected
// fai". An INFO reply counts as not OKAY and ends the run like a refusal.
INSTANTIATE_TEST_SUITE_P(
    Faults, FastbootSimFaultTest,
    ::testing::Values(
        // A refused download is not followed by its data nor by a flash.
        DeviceFault{"FailToDownload",
                    "fault fastboot fail:noroom 1 download:",
                    "Receive handshake command failed.",
                    {Download(5000)}},
        DeviceFault{"SilentHandshake",
                    "fault fastboot noreply 1 download:",
                    "Receive handshake command failed.",
                    {Download(5000)}},
        DeviceFault{
            "FailToFlash",
            "fault fastboot fail:flash 1 flash:",
            "Could not read OKAY reply. Read value:  46 41 49 4C 66 6C 61 73 68 00 00 00 00 "
            "00 00 00",
            {Download(5000), "flash:a"}},
        DeviceFault{
            "InfoBeforeFlashReply",
            "fault fastboot info:wait 1 flash:",
            "Could not read OKAY reply. Read value:  49 4E 46 4F 77 61 69 74 00 00 00 00 00 "
            "00 00 00",
            {Download(5000), "flash:a"}},
        DeviceFault{"SilentFlash",
                    "fault fastboot noreply 1 flash:",
                    "Could not read OKAY reply. Read value:  00 00 00 00" + kZeros12,
                    {Download(5000), "flash:a"}},
        DeviceFault{"UnpluggedAtFlash",
                    "fault fastboot unplug 1 flash:",
                    "Could not read OKAY reply. Read value:  00 00 00 00" + kZeros12,
                    {Download(5000), "flash:a"}},
        DeviceFault{
            "FailToReboot",
            "fault fastboot fail 1 reboot",
            "Could not read OKAY reply. Read value:  46 41 49 4C 69 6E 6A 65 63 74 65 64 20 "
            "66 61 69",
            {Download(5000), "flash:a", Download(10), "flash:b", "reboot"},
            true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(FastbootSimTest, DeviceInNormalModeIsNoInterfaceToWrite) {
  // SetUp has already started a bootloader device, which must be gone before another is started.
  // The framework calls TearDown again at the end for the second one.
  TearDown();
  Start(sim::Mode::normal);
  Run();
  // Compared whole, error code included, unlike in the fault cases above.
  EXPECT_EQ(errors_, (std::vector<std::string>{"ERROR, ADB Interface Invalid, Error code: 259"}));
  EXPECT_TRUE(Commands().empty());
}

}  // namespace
}  // namespace corvane
