// A port of the device that exists but that this user may not open, or that another program holds:
// the readiness poll and Start say so, once, in a box that names the port and what to do, and the
// run log records it. The ports' nodes are closed with their file mode; as root the test first
// makes file modes bind root too, so the program meets the EACCES that an ordinary user meets.
#include <sys/stat.h>

#include "tests/pages/window_poll_fixture.h"
#include "tests/support/file_modes_bind.h"
#include "tests/support/port_holder.h"
#include "ui/poll/device_checks.h"

namespace window_test {
namespace {

class PortAccess : public WindowPoll {
 protected:
  void TearDown() override {
    Reopen();
    WindowPoll::TearDown();
  }
  // Plugs the device in with every one of its serial port nodes closed to this user.
  void PlugClosed() {
    ASSERT_TRUE(binds_.Binds());
    Plug();
    ASSERT_TRUE(PortsShown(3));
    const auto ports =
        platform::DeviceTree().SerialPorts().value_or(std::vector<platform::SerialPortInfo>{});
    for (const auto& p : ports) {
      struct stat st {};
      ASSERT_EQ(::stat(p.devicePath.c_str(), &st), 0);
      modes_.emplace_back(p.devicePath, st.st_mode & 07777);
      ASSERT_EQ(::chmod(p.devicePath.c_str(), 0), 0);
      ports_.push_back(p.PortName() + " (" + p.devicePath + ")");
      if (p.friendlyName.find("Modem") != std::string::npos) atPort_ = ports_.back();
    }
    ASSERT_FALSE(atPort_.empty());
  }
  void Reopen() {
    for (const auto& [path, mode] : modes_) ::chmod(path.c_str(), mode);
    modes_.clear();
  }
  static std::string FileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  // Whether the poll shows one box, and no second one in the time of three more passes (one every
  // 2000 ms of program time).
  bool ToldOnce() {
    if (!QTest::qWaitFor([&] { return !boxes_.empty(); }, kBoundMs)) return false;
    const auto passes = platform::clock().ToReal(std::chrono::milliseconds(3 * 2000));
    QTest::qWait(
        static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(passes).count()));
    return boxes_.size() == 1;
  }
  static std::size_t Count(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
  }

  // Before the window and the simulator start their threads.
  testsupport::FileModesBind binds_;
  std::vector<std::pair<std::string, mode_t>> modes_;
  std::string atPort_;              // "COMn (node)" of the device's AT port
  std::vector<std::string> ports_;  // of every port of the device
};

TEST_F(PortAccess, ThePollSaysSoOnceThenTheDeviceIsReadyOnceTheUserMayOpenIt) {
  PlugClosed();
  FlashSrcUiWindow& w = OpenWith();
  auto& f = w.Form();
  ASSERT_TRUE(ToldOnce());
  const corvane::MessageBoxRequest box = boxes_[0];
  EXPECT_EQ(box.caption, "Warning");
  // Every port of the device, not only the one the probe was refused: the diagnostic and terminal
  // ports would be refused at the run.
  ASSERT_EQ(ports_.size(), 3u);
  for (const auto& port : ports_) EXPECT_NE(box.text.find(port), std::string::npos) << box.text;
  EXPECT_EQ(Count(box.text, "COM"), 3u) << box.text;
  EXPECT_NE(box.text.find("「dialout」グループ"), std::string::npos) << box.text;
  EXPECT_EQ(box.text.find("udev"), std::string::npos) << box.text;
  EXPECT_EQ(Status(w), "Not Ready");
  EXPECT_FALSE(f.Label21->isEnabled());
  EXPECT_FALSE(f.StartButton->isEnabled());
  // The poll keeps no log open between runs: the line has a log of its own.
  EXPECT_FALSE(w.LogIsOpen());
  ASSERT_FALSE(w.LogFilePath().empty());
  EXPECT_EQ(Count(FileText(w.LogFilePath()), corvane::LogLineOf(box)), 1u);

  // Nothing else kept the device from being ready.
  Reopen();
  ASSERT_TRUE(WaitStatus(w, "Ready"));
  EXPECT_TRUE(f.Label21->isEnabled());
  EXPECT_EQ(boxes_.size(), 1u);
}

TEST_F(PortAccess, StartSaysSoInPlaceOfTheMissingPortsRefusal) {
  PlugClosed();
  FlashSrcUiWindow& w = OpenWith();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !boxes_.empty(); }, kBoundMs));
  const std::string told = boxes_[0].text;
  // Start rescans the ports; the AT port is still closed to the user.
  const std::string text = StartBox(w);
  EXPECT_EQ(text, told);
  EXPECT_EQ(boxes_.size(), 1u) << "a second box after the port access box";
  EXPECT_NE(text.find(atPort_), std::string::npos) << text;
  EXPECT_FALSE(w.AnySlotBusy());
  EXPECT_EQ(Count(FileText(w.LogFilePath()), corvane::LogLineOf(boxes_[0])), 1u);
}

// Another program holds the device's AT port, as a modem manager does: the poll names the port and
// the program, once; Start says so in place of the refusal of a missing AT port; and the device is
// ready once the program lets go. The holder takes the lock the program takes, which binds root
// too.
class PortInUse : public PortAccess {
 protected:
  void Hold() {
    Plug();
    ASSERT_TRUE(PortsShown(3));
    for (const auto& p :
         platform::DeviceTree().SerialPorts().value_or(std::vector<platform::SerialPortInfo>{})) {
      if (p.friendlyName.find("Modem") != std::string::npos) {
        atPort_ = p.PortName() + " (" + p.devicePath + ")";
        // Named as the usual holder is, which is what /proc shows of it.
        const fs::path program = dir_ / "ModemManager";
        fs::copy_file(SERIAL_OPEN_PROBE, program);
        holder_ = std::make_unique<testsupport::PortHolder>(program.string(), p.devicePath);
      }
    }
    ASSERT_TRUE(holder_ && holder_->held());
  }
  void TearDown() override {
    holder_.reset();
    PortAccess::TearDown();
  }
  std::unique_ptr<testsupport::PortHolder> holder_;
};

TEST_F(PortInUse, ThePollAndStartNameTheProgramHoldingThePortThenTheDeviceIsReady) {
  Hold();
  FlashSrcUiWindow& w = OpenWith();
  auto& f = w.Form();
  ASSERT_TRUE(ToldOnce());
  const corvane::MessageBoxRequest box = boxes_[0];
  EXPECT_EQ(box.caption, "Warning");
  const std::string holder = "ModemManager PID " + std::to_string(holder_->pid());
  EXPECT_EQ(box.text, "デバイスのポート " + atPort_ + " は、ほかのプログラム（" + holder +
                          "）が使用中です。\nそのプログラムを終了してください（多くの場合は "
                          "ModemManager です: sudo systemctl stop ModemManager）。ポートが空くと、"
                          "デバイスは自動的に見つかります。");
  EXPECT_EQ(Status(w), "Not Ready");
  EXPECT_FALSE(f.StartButton->isEnabled());
  EXPECT_EQ(Count(FileText(w.LogFilePath()), corvane::LogLineOf(box)), 1u);

  // Start rescans the ports and says the same, not that no AT port was found.
  EXPECT_EQ(StartBox(w), box.text);
  EXPECT_FALSE(w.AnySlotBusy());

  holder_->Kill();
  ASSERT_TRUE(WaitStatus(w, "Ready"));
  EXPECT_TRUE(f.Label21->isEnabled());
}

}  // namespace
}  // namespace window_test
