// The boot-ROM pusher against simulated boot-ROM devices. Time is a manual clock: the pusher's
// pauses move it, so the moment of each trace line tells which pauses lay between them.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "platform/boot_rom_usb.h"
#include "platform/clock.h"
#include "platform/last_error.h"
#include "platform/settings_store.h"
#include "sim/boot_rom_device.h"
#include "window/xload_pusher.h"

namespace {

namespace fs = std::filesystem;
using corvane::XloadPusher;

// A log line with the program time at which it was logged. On the manual clock the difference
// between two lines is exactly the pauses between them.
struct TimedLine {
  std::int64_t ms;
  std::string text;
};

class XloadPusherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the X characters in this very string, so dir_ can be taken from it only
    // after the call.
    std::string tmpl = (fs::temp_directory_path() / "corvane-xload-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    fs::create_directories(dir_ / "root");
    fs::create_directories(dir_ / "images");
    ::setenv("CORVANE_DEVICE_ROOT", (dir_ / "root").c_str(), 1);
    // The clock has to be in place before a pusher starts, since both its pauses and the time
    // stamps of its log lines go through it.
    platform::SetClock(&clock_);
    store_ = std::make_unique<platform::SettingsStore>((dir_ / "settings").string());
  }
  void TearDown() override {
    // The pusher's callbacks use the mutex, the lines, the settings store and the clock, so it
    // must end before any of these is taken away.
    pusher_.reset();
    platform::SetClock(nullptr);
    ::unsetenv("CORVANE_DEVICE_ROOT");
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  std::vector<std::uint8_t> WriteLoader(std::size_t size) {
    std::vector<std::uint8_t> bytes(size);
    // The i / 251 term keeps the pattern from repeating every 256 bytes: byte 0 is 0, while byte
    // 256 is 1792 + 1, which is 1 after the cut to 8 bits. A shifted block is therefore noticed.
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
    std::ofstream(dir_ / "images" / "xload.bin", std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(size));
    return bytes;
  }

  // Describes a simulated device at a bus position. The vendor is fixed and the default product is
  // the one the pusher looks for; passing another product gives a device of the same class that
  // has to be left alone.
  sim::BootRomDevice::Options At(const std::string& busid, int devnum,
                                 std::uint16_t product = 0xd00e) {
    return {dir_ / "root", busid, devnum, 0x0451, product};
  }

  // Starts a pusher on the "images" folder. With an empty `open` it searches the simulated devices
  // below the device root; a test can pass its own function to supply a pipe without any device.
  void StartPusher(XloadPusher::OpenPipe open = {}) {
    pusher_ = std::make_unique<XloadPusher>(
        [this](const std::string& text) {
          // The callback runs while the test thread may be reading the lines. Taking the time
          // under the same lock keeps the stored times in the order of the lines.
          std::lock_guard lock(mutex_);
          lines_.push_back({platform::NowMs(), text});
        },
        std::move(open));
    pusher_->Start((dir_ / "images").string(), [this](bool on) {
      // support_ has no lock of its own, so tests look at it only after Stop or when no pusher was
      // started.
      support_.push_back(on);
      corvane::SetDownloadSupport(*store_, on, [](const std::string&) {});
    });
  }

  // Waits (a bounded wall time) until `count` lines equal to `text` were logged.
  std::vector<TimedLine> WaitFor(const std::string& text, std::size_t count) {
    // The limit is measured on the real clock, because the manual one jumps ahead with each pause
    // of the pusher and says nothing about how long the test has waited.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (;;) {
      std::vector<TimedLine> found;
      {
        std::lock_guard lock(mutex_);
        for (const auto& l : lines_) {
          if (l.text == text) found.push_back(l);
        }
      }
      // On a time-out the lines found so far are returned, so callers have to check the size
      // before they index the result.
      if (found.size() >= count || std::chrono::steady_clock::now() > end) return found;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  // Waits (a bounded wall time) until the device holds `count` records: it takes them after the
  // pusher has written them.
  static std::vector<sim::PushRecord> RecordsOf(sim::BootRomDevice& device, std::size_t count) {
    // A time-out is not reported here either: the list simply comes back shorter than asked for.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    auto records = device.Records();
    while (records.size() < count && std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      records = device.Records();
    }
    return records;
  }
  std::vector<std::string> Texts() {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const auto& l : lines_) out.push_back(l.text);
    return out;
  }

  fs::path dir_;
  platform::ManualClock clock_;
  std::mutex mutex_;
  std::vector<TimedLine> lines_;
  std::vector<bool> support_;
  std::unique_ptr<platform::SettingsStore> store_;
  std::unique_ptr<XloadPusher> pusher_;
};

TEST_F(XloadPusherTest, PushesTheFirst65535BytesOnceASecond) {
  // The loader is longer than one push may carry: of its 70000 bytes the last 4465 are not sent,
  // and 65535 is the largest value of 16 bits.
  const auto loader = WriteLoader(70000);
  sim::BootRomDevice device(At("1-5", 50));
  StartPusher();
  const auto pushes = WaitFor("Successfully make download....", 3);
  ASSERT_GE(pushes.size(), 3u);
  EXPECT_EQ(store_->GetText("SOFTWARE\\rovoraverode", "DownloadSupport"), "OK");
  // Stopping ends the callbacks, so support_ can be read below without a lock.
  pusher_->Stop();

  // The starting value is false, then a single true follows although at least three pushes
  // succeeded. Support is thus reported when it changes, not with each push, and Stop adds no
  // report.
  EXPECT_EQ(support_, (std::vector<bool>{false, true}));
  // The log line can run ahead of the device, which takes its records afterwards, so the test
  // waits for as many records as there are lines.
  const auto records = RecordsOf(device, pushes.size());
  ASSERT_GE(records.size(), 3u);
  for (const auto& r : records) {
    EXPECT_EQ(r.length, 65535u);
    ASSERT_EQ(r.loader.size(), 65535u);
    // The record is 65535 bytes and the loader 70000, so comparing from the loader's start stays
    // inside both buffers.
    EXPECT_TRUE(std::equal(r.loader.begin(), r.loader.end(), loader.begin()));
  }
  // Exact equality is possible because only pauses move the clock; the time spent writing counts
  // as zero.
  for (std::size_t i = 1; i < pushes.size(); ++i) EXPECT_EQ(pushes[i].ms - pushes[i - 1].ms, 1000);
  const auto texts = Texts();
  EXPECT_EQ(texts.front(), "ThreadFastbootFunc start");
  // The size goes to the device as a 4 byte value, in a write that is separate from the loader.
  EXPECT_NE(std::find(texts.begin(), texts.end(), "size 65535 nBytesWrite 4"), texts.end());
  EXPECT_NE(std::find(texts.begin(), texts.end(), "Opened successfully."), texts.end());
}

TEST_F(XloadPusherTest, WithoutADeviceTriesAgainEverySecond) {
  // The loader must exist even though no device will take it, since a pusher without one does not
  // start at all.
  WriteLoader(100);
  StartPusher();
  const auto misses = WaitFor("Failed to find device. try again", 4);
  ASSERT_GE(misses.size(), 4u);
  for (std::size_t i = 1; i < misses.size(); ++i) EXPECT_EQ(misses[i].ms - misses[i - 1].ms, 1000);
}

TEST_F(XloadPusherTest, OnlyTheFirstFourInterfacesAreLookedAtAndOnlyTheIdentityIsOpened) {
  WriteLoader(100);
  // Interfaces are sorted by path: four other devices of the class come before the boot-ROM
  // device.
  sim::BootRomDevice other1(At("1-1", 11, 0x0002));
  sim::BootRomDevice other2(At("1-2", 12, 0x9025));
  sim::BootRomDevice other3(At("1-3", 13, 0x0001));
  sim::BootRomDevice other4(At("1-4", 14, 0xd00d));
  // This one has the right identity but sits at index 4, one past the last index looked at, so it
  // stays unopened and unmentioned.
  sim::BootRomDevice fifth(At("1-5", 15));
  StartPusher();
  ASSERT_GE(WaitFor("Failed to find device. try again", 2).size(), 2u);
  // Stopping first freezes the log. The count below needs complete passes, each with four refusals
  // and one miss: two passes give 8 and 2.
  pusher_->Stop();
  for (auto* d : {&other1, &other2, &other3, &other4, &fifth}) EXPECT_EQ(d->Opens(), 0);
  const auto texts = Texts();
  EXPECT_EQ(
      std::count_if(texts.begin(), texts.end(),
                    [](const std::string& t) { return t.find("is not our device") != t.npos; }),
      std::count(texts.begin(), texts.end(), std::string("Failed to find device. try again")) * 4);
  // The port followed by "#" is how a device shows up in its interface path, so finding it would
  // mean that the fifth one was looked at.
  EXPECT_EQ(std::find_if(texts.begin(), texts.end(),
                         [](const std::string& t) { return t.find("1-5#") != t.npos; }),
            texts.end());
}

TEST_F(XloadPusherTest, TheBootRomDeviceAfterAnotherIsOpened) {
  WriteLoader(10);
  // The product differs from the wanted one in its last digit alone, so a comparison that stops
  // early would open this device first.
  sim::BootRomDevice other(At("1-1", 11, 0xd00f));
  sim::BootRomDevice device(At("1-2", 12));
  StartPusher();
  ASSERT_GE(WaitFor("Successfully make download....", 1).size(), 1u);
  pusher_->Stop();
  EXPECT_EQ(other.Opens(), 0);
  const auto records = RecordsOf(device, 1);
  ASSERT_FALSE(records.empty());
  EXPECT_EQ(records.front().length, 10u);
}

// A pipe whose writes fail: the simulator's node cannot make a write fail at a chosen moment.
class FailingPipe final : public platform::usb::BulkLink {
 public:
  // Reports zero bytes and sets the last error before returning false, as a real failed transfer
  // would, so the pusher has an error code to read.
  bool Write(std::span<const std::uint8_t>, std::size_t& written, std::uint32_t) override {
    written = 0;
    platform::SetLastError(EIO);
    return false;
  }
  bool Read(std::span<std::uint8_t>, std::size_t& read, std::uint32_t) override {
    read = 0;
    return false;
  }
  platform::usb::InterfaceDescriptor Descriptor() const override { return {}; }
  platform::usb::EndpointInformation ReadEndpoint() const override { return {}; }
  platform::usb::EndpointInformation WriteEndpoint() const override { return {}; }
};

TEST_F(XloadPusherTest, AFailingWriteIsRetriedAtOnce) {
  WriteLoader(10);
  // The replacement for the open step ignores the path and hands out a new failing pipe whenever
  // it is called, so no simulated device is needed.
  StartPusher([](platform::bootrom::DevicePathBuffer&, const XloadPusher::Log&) {
    return std::make_unique<FailingPipe>();
  });
  const auto failures = WaitFor("Failed to write file's size to board, try to continue....", 3);
  ASSERT_GE(failures.size(), 3u);
  pusher_->Stop();
  // A pause between two attempts would have moved the manual clock, so equal times on the first
  // and last failure prove that the retries follow without one.
  EXPECT_EQ(failures.back().ms, failures.front().ms);
}

TEST_F(XloadPusherTest, NothingStartsWithoutTheLoaderOrWithAFolderTooLong) {
  // No loader has been written at this point, so the start has to be refused.
  StartPusher();
  EXPECT_FALSE(pusher_->Running());
  // Two names of 120 characters make the path long while each stays within the usual file name
  // limit. The loader does exist in this folder, so the length alone is the reason for the
  // refusal.
  const fs::path deep = dir_ / std::string(120, 'a') / std::string(120, 'b');
  fs::create_directories(deep);
  std::ofstream(deep / "xload.bin") << "x";
  pusher_->Start(deep.string(), [this](bool on) { support_.push_back(on); });
  EXPECT_FALSE(pusher_->Running());
  // A refused start leaves no trace: neither the support callback nor the log callback has run.
  EXPECT_TRUE(support_.empty());
  EXPECT_TRUE(Texts().empty());
}

TEST(XloadPusherStop, StopEndsAPauseAtOnce) {
  // A second of the pusher lasts far longer than the test's time-out: only a pause that ends on
  // the stop lets this test end.
  platform::ScaledClock slow(1000.0);
  platform::SetClock(&slow);
  const fs::path dir =
      fs::temp_directory_path() / ("corvane-xload-stop-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  std::ofstream(dir / "xload.bin") << "loader";
  ::setenv("CORVANE_DEVICE_ROOT", dir.c_str(), 1);
  {
    // Set in the log callback and polled by the test thread, hence atomic. It is declared before
    // the pusher so that it outlives it.
    std::atomic<bool> missed{false};
    XloadPusher pusher([&](const std::string& t) {
      if (t == "Failed to find device. try again") missed = true;
    });
    pusher.Start(dir.string(), [](bool) {});
    while (!missed) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // The miss is logged before the one second pause, so the stop arrives when the pusher is in
    // that pause or about to enter it.
    pusher.Stop();
    EXPECT_FALSE(pusher.Running());
  }
  // Only after the pusher's scope has ended may the clock be put back, because a running pusher
  // would still use the local one.
  platform::SetClock(nullptr);
  ::unsetenv("CORVANE_DEVICE_ROOT");
  fs::remove_all(dir);
}

TEST(DownloadSupport, WritesOkOrNokAndReportsAStoreThatCannotBeWritten) {
  const fs::path dir =
      fs::temp_directory_path() / ("corvane-dlsupport-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  std::vector<std::string> log;
  // Collects what SetDownloadSupport reports. It stays empty after both successful writes, so a
  // line here stands for a failed one.
  const auto record = [&](const std::string& t) { log.push_back(t); };
  platform::SettingsStore store((dir / "settings").string());
  corvane::SetDownloadSupport(store, true, record);
  EXPECT_EQ(store.GetText("SOFTWARE\\rovoraverode", "DownloadSupport"), "OK");
  corvane::SetDownloadSupport(store, false, record);
  EXPECT_EQ(store.GetText("SOFTWARE\\rovoraverode", "DownloadSupport"), "NOK");
  EXPECT_TRUE(log.empty());

  // A store in a folder that is a file cannot be written.
  std::ofstream(dir / "blocked") << "";
  // The parent of this settings path is a regular file, so the store's file cannot be created
  // whatever rights the test runs with.
  platform::SettingsStore blocked((dir / "blocked" / "settings").string());
  corvane::SetDownloadSupport(blocked, true, record);
  EXPECT_EQ(
      log,
      (std::vector<std::string>{"Failed to create key. Do you run it in administrator's right?"}));
  fs::remove_all(dir);
}

TEST(BootRomInterfaces, TheIdentityMatchesInAnyLetterCase) {
  struct Case {
    std::string path;
    bool ours;
  };
  // The first two paths differ in letter case alone and must both match. The third has another
  // product and the fourth another vendor, so both halves of the identity are needed.
  const std::vector<Case> cases = {
      {"\\\\?\\usb#vid_0451&pid_d00e#9-9#{00873fdf-61a8-11d1-aa5e-00c04fb1728b}", true},
      {"\\\\?\\USB#Vid_0451&Pid_D00E#9-9#{00873FDF-61A8-11D1-AA5E-00C04FB1728B}", true},
      {"\\\\?\\usb#vid_0451&pid_d00f#9-9#{00873fdf-61a8-11d1-aa5e-00c04fb1728b}", false},
      {"\\\\?\\usb#vid_0452&pid_d00e#9-9#{00873fdf-61a8-11d1-aa5e-00c04fb1728b}", false},
  };
  ::setenv("CORVANE_DEVICE_ROOT", "/nonexistent-corvane-root", 1);
  for (const auto& c : cases) {
    platform::bootrom::DeviceInfoSet set{{c.path}};
    platform::bootrom::DevicePathBuffer out{};
    std::vector<std::string> log;
    const auto handle = platform::bootrom::OpenMatchingInterface(
        set, 0, out, [&](const std::string& t) { log.push_back(t); });
    // No such device is present: ours is tried and fails to open, another is never tried.
    EXPECT_EQ(handle, nullptr);
    ASSERT_EQ(log.size(), 2u) << c.path;
    EXPECT_EQ(log[0], "Attempting to open " + c.path);
    // For a foreign device the prefix is empty, which matches at position 0 in any text; the check
    // on the next line is the one that counts there.
    EXPECT_EQ(log[1].rfind(c.ours ? "FAILED to open " : "", 0), 0u) << c.path;
    EXPECT_EQ(log[1].ends_with("is not our device"), !c.ours) << c.path;
  }
  // A path that does not fit the buffer is refused before anything is logged or opened.
  const std::string longPath = "\\\\?\\usb#vid_0451&pid_d00e#" + std::string(240, '1') +
                               "#{00873fdf-61a8-11d1-aa5e-00c04fb1728b}";
  // The path is 26 + 240 + 39 = 305 characters long and begins with the right identity, so its
  // length is what gets it refused.
  platform::bootrom::DevicePathBuffer out{};
  std::vector<std::string> log;
  EXPECT_EQ(platform::bootrom::OpenMatchingInterface(
                {{longPath}}, 0, out, [&](const std::string& t) { log.push_back(t); }),
            nullptr);
  EXPECT_TRUE(log.empty());
  // The caller's buffer still holds an empty string, not a cut-off path that could be mistaken for
  // a device.
  EXPECT_EQ(out[0], '\0');
  ::unsetenv("CORVANE_DEVICE_ROOT");
}

}  // namespace
