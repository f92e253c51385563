// The window's decisions without a widget: the port check, the milestones and re-update, the
// settings line, the run log and the status sink, the folders and the named locks.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "config/project_table.h"
#include "core/comms_thread.h"
#include "core/flash_src_ui_form.h"
#include "core/port_box.h"
#include "core/unrestored_backups.h"
#include "platform/named_lock.h"
#include "platform/settings_store.h"
#include "platform/user_folders.h"
#include "tests/support/file_modes_bind.h"
#include "window/window_rules.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;

// Gives each test a folder of its own, made before the body and removed after it. Tests that
// derive from this must call its SetUp before they build a path from dir_, which is empty until
// then.
class TempDir : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp needs a template ending in six X characters and overwrites them in place. That is
    // why the template is a writable string and why dir_ is set from it only after the call.
    std::string tmpl = (fs::temp_directory_path() / "corvane-rules-XXXXXX").string();
    // A failed assertion here ends SetUp, and the framework then skips the test body, so no test
    // body runs on an empty dir_.
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    // With an error code remove_all reports a failure instead of throwing, and the result is
    // ignored: leftovers in the temporary folder do not fail a test that passed.
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  fs::path dir_;
};

// ---- Port check -----------------------------------------------------------------------------

tagProjectConfig BackupConfig(int project = 1013) {
  // Backup and restore are both on for two reasons. The port check refuses a configuration with no
  // download option, and these two make the AT port's busy mark count.
  tagProjectConfig c;
  c.ProjectNumber = project;
  c.bBackup = 1;
  c.bRestore = 1;
  return c;
}

// One row of the port table. The input lists the diag box, the app box, the AT box and, when
// given, the re-update flag. For a row whose verdict is Start, text and caption are empty, since
// no box is shown.
struct PortCase {
  const char* name;
  int project;
  PortCheckInput in;
  PortCheckVerdict verdict;
  const char* text;
  const char* caption;
};

TEST(PortCheck, EveryRefusalWithItsTextAndCaption) {
  // A box state is the selected text and a number. With 1 the port is taken as the only one; with
  // 2, as in the "two devices" rows, the check refuses.
  const PortBoxState one{"COM5", 1};
  const PortBoxState at{"COM7", 1};
  // The rows fix the upper limit: COM998 starts and COM999 is refused, with the same text as a
  // name without a number. Projects 27 and 28 share the missing-port text but differ in caption,
  // so both text and caption are compared.
  const PortCase cases[] = {
      {"no diag port", 1013, {{}, {}, at}, PortCheckVerdict::Refused, "Port is empty", "Download"},
      {"no diag port 27",
       27,
       {{}, {}, at},
       PortCheckVerdict::Refused,
       "ポートが見つかりません。",
       "Sollenby Software Update Tool"},
      {"no diag port 28",
       28,
       {{}, {}, at},
       PortCheckVerdict::Refused,
       "ポートが見つかりません。",
       "K47SB Software Update Tool"},
      {"no AT port",
       1013,
       {one, {}, {}},
       PortCheckVerdict::Refused,
       "Serial Port was not found.",
       "Download"},
      {"no AT port in re-update", 1013, {one, {}, {}, true}, PortCheckVerdict::Start, "", ""},
      {"two devices",
       1013,
       {{"COM5", 2}, {}, at},
       PortCheckVerdict::Refused,
       "Two or more devices were found",
       "Warning"},
      {"two devices 28",
       28,
       {{"COM5", 2}, {}, at},
       PortCheckVerdict::Refused,
       "複数のデバイスが見つかりました。",
       "K47SB Software Update Tool"},
      {"COM999",
       1013,
       {{"COM999", 1}, {}, at},
       PortCheckVerdict::Refused,
       "Invalid port number",
       "Download"},
      {"no number",
       1013,
       {{"COMX", 1}, {}, at},
       PortCheckVerdict::Refused,
       "Invalid port number",
       "Download"},
      {"COM998", 1013, {{"COM998", 1}, {}, at}, PortCheckVerdict::Start, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // CheckPorts writes to the slot, and a re-update may keep a number already in it, so a slot
    // shared between rows would let one row's result reach the next.
    SlotPorts slot;
    // The two empty tables mean that no port is marked busy, so the verdict depends on the boxes
    // and the configuration alone.
    const auto r = CheckPorts(c.in, BackupConfig(c.project), {}, {}, slot);
    EXPECT_EQ(r.verdict, c.verdict);
    EXPECT_EQ(r.box.text, c.text);
    EXPECT_EQ(r.box.caption, c.caption);
  }
}

TEST(PortCheck, BusyPortsAreRefusedSilently) {
  PortBusyTable diag, serial;
  SlotPorts slot;
  // COM5 is marked in the diag table only. The first check meets it as the diag port and answers
  // Busy, with no text to show.
  diag.Mark(5);
  auto r = CheckPorts({{"COM5", 1}, {}, {"COM7", 1}}, BackupConfig(), diag, serial, slot);
  EXPECT_EQ(r.verdict, PortCheckVerdict::Busy);
  EXPECT_TRUE(r.box.text.empty());
  serial.Mark(7);
  // The diag port moves to COM6 and the diag table is empty, so only the mark on AT port COM7 can
  // give Busy here.
  r = CheckPorts({{"COM6", 1}, {}, {"COM7", 1}}, BackupConfig(), {}, serial, slot);
  EXPECT_EQ(r.verdict, PortCheckVerdict::Busy);
  // Without backup, restore or PC suite the AT port's mark does not count.
  tagProjectConfig c;
  // One download option has to be on, or the check would refuse for that reason and never show
  // that the AT mark is ignored.
  c.bAMSSFile = 1;
  // The ports and the serial table are those of the call before. Only the configuration differs,
  // so the change from Busy to Start comes from it.
  r = CheckPorts({{"COM6", 1}, {}, {"COM7", 1}}, c, {}, serial, slot);
  EXPECT_EQ(r.verdict, PortCheckVerdict::Start);
}

TEST(PortCheck, FastbootItemsAloneAreNoDownloadOption) {
  tagProjectConfig c;
  c.bFastbootConfiguration = 1;
  c.bFastbootBootImage = 1;
  SlotPorts slot;
  // Both ports are present and free, which leaves the missing download option as the only ground
  // for refusal. The two fastboot flags do not count as one.
  const auto r = CheckPorts({{"COM5", 1}, {}, {"COM7", 1}}, c, {}, {}, slot);
  EXPECT_EQ(r.verdict, PortCheckVerdict::Refused);
  EXPECT_EQ(r.box.text, "No download option selected");
}

TEST(PortCheck, SlotPortsFromTheBoxes) {
  for (const auto& [text, number] : {std::pair{"COM5", 5},
                                     {"COM12", 12},
                                     {"COM123", 123},
                                     {"COM999", 999},
                                     {"", 0},
                                     {"ttyS0", 0}}) {
    // The result is the number after "COM", and 0 stands for no port number. COM999 still reads as
    // 999 here: it is CheckPorts that refuses it, not this conversion.
    EXPECT_EQ(ComNumberOfText(text), number) << text;
  }
  SlotPorts slot{0, 0, 9};
  // The boxes map by position: the first gives diag 12, the second app 4 and the third serial 123.
  CheckPorts({{"COM12", 1}, {"COM4", 1}, {"COM123", 1}}, BackupConfig(), {}, {}, slot);
  EXPECT_EQ(slot.diag, 12);
  EXPECT_EQ(slot.app, 4);
  EXPECT_EQ(slot.serial, 123);
  // A re-update follows the AT port the rescan found (the device may be back on other numbers);
  // with none found it keeps the number of the earlier run.
  CheckPorts({{"COM12", 1}, {}, {"COM8", 1}, true}, BackupConfig(), {}, {}, slot);
  // The slot is carried over from the call before on purpose. Serial goes from 123 to 8 because a
  // port was found, then stays 8 when the next re-update has an empty AT box.
  EXPECT_EQ(slot.serial, 8);
  CheckPorts({{"COM12", 1}, {}, {}, true}, BackupConfig(), {}, {}, slot);
  EXPECT_EQ(slot.serial, 8);
}

TEST(PortCheck, TheStoredPortIsSelectedWhenListedElseTheFirst) {
  PortBox box;
  box.AddAll({"COM3", "COM7", "COM12"});
  // COM7 is selected first so that the next call shows a real change: 5 is not in the list, and
  // the selection moves to COM3 instead of staying where it was. An empty list leaves the text
  // empty.
  SelectComEntry(box, 7);
  EXPECT_EQ(box.Text(), "COM7");
  SelectComEntry(box, 5);
  EXPECT_EQ(box.Text(), "COM3");
  PortBox empty;
  SelectComEntry(empty, 7);
  EXPECT_EQ(empty.Text(), "");
}

// ---- Milestones and the settings line -----------------------------------------------------------

TEST(Milestones, ReupdateSwitchesOffWhatTheStoredMilestoneReportsDone) {
  using I = int tagProjectConfig::*;
  // The order matters: each row below gives a count from the start of this list, so an item moved
  // or inserted here changes what every later count means. Pointers to members let one loop set
  // and read all the flags.
  const std::vector<I> items = {&tagProjectConfig::bBackup,
                                &tagProjectConfig::bBootloader,
                                &tagProjectConfig::bAMSSFile,
                                &tagProjectConfig::bAppsBootloader,
                                &tagProjectConfig::bAppsImageAndBootloader,
                                &tagProjectConfig::bPCSuite,
                                &tagProjectConfig::bEFS,
                                &tagProjectConfig::bRawAppsEFS,
                                &tagProjectConfig::bRestore};
  struct Case {
    const char* stored;
    std::size_t off;  // how many of `items` are switched off, from the first
    // The expected return value. It is true for a stored text that leaves nothing to continue
    // from: a bare start, a pass or no text. False does not prove that something was switched off,
    // as an unknown text also returns false and changes nothing.
    bool wrong;
  };
  for (const Case& c : std::initializer_list<Case>{{"Backup succssfully", 1, false},
                                                   {"Bootloader succssfully", 2, false},
                                                   {"AMSSFile succssfully", 3, false},
                                                   {"AppsImageAndBootloader succssfully", 5, false},
                                                   {"PCSuite succssfully", 6, false},
                                                   {"EFSFile succssfully", 8, false},
                                                   {"Start succssfully", 0, true},
                                                   {"PASS", 0, true},
                                                   {"", 0, true},
                                                   {"PASS ", 0, false},
                                                   {"something else", 0, false}}) {
    SCOPED_TRACE(c.stored);
    tagProjectConfig config;
    // All flags start at 1, so a 0 afterwards can only have been set by the call.
    for (I i : items) config.*i = 1;
    // For "AMSSFile succssfully" the count is 3: bBackup, bBootloader and bAMSSFile become 0 and
    // the six after them stay 1. No row reaches bRestore, so a continued run still restores the
    // device.
    EXPECT_EQ(SwitchOffDoneItems(c.stored, config), c.wrong);
    for (std::size_t k = 0; k < items.size(); ++k)
      EXPECT_EQ(config.*items[k], k < c.off ? 0 : 1) << k;
  }
  // The milestone a re-update goes by, and whether it then backs the device up.
  struct Reupdate {
    // The stored text, whether a backup is remembered for the device, and whether the milestone
    // comes from this session. ReupdateMilestone turns these three into the milestone that
    // SwitchOffDoneItems is given.
    const char* stored;
    bool kept;
    bool thisSession;
    int backup;  // bBackup after the items are switched off
  };
  for (const Reupdate& r : std::initializer_list<Reupdate>{
           {"Backup succssfully", false, true, 1},  // nothing remembered: back it up again
           {"Backup succssfully", true, true, 0},
           {"PASS", true, true, 0},  // a later pass of another device
           {"AMSSFile succssfully", true, false, 0},
           {"AMSSFile succssfully", false, false, 0}}) {
    SCOPED_TRACE(std::string(r.stored) + (r.kept ? " kept" : "") + (r.thisSession ? " now" : ""));
    tagProjectConfig config;
    config.bBackup = 1;
    config.bAMSSFile = 1;
    // "PASS" passed on directly would return true, as the table above shows. With a backup kept,
    // ReupdateMilestone has to replace it by one that returns false and switches the backup off,
    // so the kept data is not replaced by a new backup of the rewritten device.
    EXPECT_FALSE(SwitchOffDoneItems(ReupdateMilestone(r.stored, r.kept, r.thisSession), config));
    EXPECT_EQ(config.bBackup, r.backup);
  }
  EXPECT_TRUE(ReupdateOffered("AMSSFile succssfully"));
  EXPECT_FALSE(ReupdateOffered("PASS"));
  EXPECT_FALSE(ReupdateOffered("Start succssfully"));
  EXPECT_FALSE(ReupdateOffered(""));
  // Milestones are compared as whole texts, spelling and blanks included. The trailing blank is
  // enough to make this an ordinary status line, so the texts used here must match the program's
  // letter for letter.
  EXPECT_FALSE(IsMilestone("PASS "));
}

TEST(CloseQuestion, TheQuestionsWhileARunGoesOnShowNoIcon) {
  // 27 and 28 have port-check wording of their own while 1013 uses the plain one, so the loop
  // covers both kinds of edition.
  for (const int project : {27, 28, 1013}) {
    const corvane::CloseQuestion q = corvane::CloseQuestionFor(project);
    EXPECT_EQ(q.box.icon, corvane::MessageIcon::None) << project;
  }
}

TEST(SettingsLine, WordsThenFastbootBaseNames) {
  tagProjectConfig c;
  // The closing full stop is written even when no option is on, so an empty configuration gives
  // "." and not an empty string.
  EXPECT_EQ(SettingsSummary(c), ".");
  c.bBackup = 1;
  c.bRestore = 1;
  c.bPCSuite = 1;
  c.bFastbootConfiguration = 1;
  // The entries cover a path with backslashes, a bare name, a name without extension and a path
  // with slashes. Each is cut to the part after its last separator and loses its extension:
  // "D:\img\boot.img" gives "boot".
  c.FastbootFileNameList = {"D:\\img\\boot.img", "tz.mbn", "erase", "/work/images/sbl1.mbn"};
  // The words come in a fixed order, not in the order the flags were set, and the fastboot names
  // follow them.
  EXPECT_EQ(SettingsSummary(c), "Backup, PC Suite, Restore, boot, tz, erase, sbl1.");
  c.bResImage = 1;
  c.bFastbootConfiguration = 0;
  // The file list is still filled, but with the fastboot flag off its names are left out. bPCSuite
  // is still 1 too, yet with bResImage set the line names bResImage in its place.
  EXPECT_EQ(SettingsSummary(c), "Backup, bResImage, Restore.");
}

// ---- Run log and status sink ---------------------------------------------------------------

TEST(RunLog, NameFromCaptionAndMoment) {
  const LogMoment at{"2013/05/20", "10:30:00"};
  // The date's slashes become underscores and the time's colons become semicolons, so the moment
  // adds no folder separator to the name.
  EXPECT_EQ(LogFileName("Corvane Firmware Update", at),
            "Corvane Firmware Update(2013_05_20 10;30;00).log");
  // The default caption still gives a name a file system takes.
  EXPECT_EQ(LogFileName("Corvane_***", at), "Corvane____(2013_05_20 10;30;00).log");
  // Each character that is replaced gives exactly one underscore, with no merging of neighbours.
  // In the same way the three stars of the default caption add three to the one already there.
  EXPECT_EQ(LogFileName("a?b<c>d|e\"f\\g", at), "a_b_c_d_e_f_g(2013_05_20 10;30;00).log");
}

// Runs the form's status handling without a window. Its log folder, settings file and clock are
// all set by the test, so file names and log lines can be compared in full.
class Sink : public TempDir {
 protected:
  void SetUp() override {
    // This has to come first: the log folder and the settings file below are built from dir_.
    TempDir::SetUp();
    // The file name is appended directly to this text, so the closing slash is needed. The folder
    // is not created here, and OpenLogFile has to cope with that.
    form_.LogFolder = (dir_ / "state").string() + "/";
    form_.Registry = std::make_unique<platform::SettingsStore>((dir_ / "settings").string());
    form_.Config.Caption = "Corvane_***";
    form_.Config.ProjectNumber = 1013;
    // The clock stands still, so every log opened in one test gets the same name. A test that
    // opens a second log must reckon with what the first one left at that path.
    form_.LogNow = [] { return LogMoment{"2013/05/20", "10:30:00"}; };
  }
  // Reads in binary mode so that the carriage returns stay visible to the comparisons. A missing
  // file also reads as an empty string, so its absence has to be tested with fs::exists.
  std::string Log() {
    std::ifstream in(form_.LogFilePath(), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // Asks the store directly instead of the form's own reader, which would write a default value
  // for a missing entry and so change what is being tested.
  std::optional<std::string> Stored() {
    return form_.Registry->GetText(TFlashSrcUiForm::kRegistryKey, "DownloadStatus");
  }
  TFlashSrcUiForm form_;
};

TEST_F(Sink, PassStoresTheMilestoneAndDeletesTheLog) {
  form_.OpenLogFile();
  ASSERT_TRUE(form_.LogIsOpen());
  EXPECT_EQ(form_.LogFilePath(), form_.LogFolder + "Corvane____(2013_05_20 10;30;00).log");
  form_.SinkStatus("Backup succssfully", kLevelNormal);
  // The flag follows from the status text alone. A later failure looks at it to decide whether
  // Re_update is offered.
  EXPECT_EQ(form_.bBackupDone.load(), 1);
  EXPECT_EQ(Log(), "2013/05/20 10:30:00 Backup succssfully\r\n");
  const auto fx = form_.SinkStatus("PASS", kLevelPass);
  EXPECT_EQ(Stored(), "PASS");
  // reupdateVisible is optional: true offers the entry, false withdraws it, and no value means
  // that the status does not decide it. Comparing with false therefore also proves that a value
  // was set.
  EXPECT_EQ(fx.reupdateVisible, false);
  ASSERT_TRUE(fx.resultPage);
  EXPECT_EQ(fx.resultPage->title, "Update Completed");
  EXPECT_FALSE(form_.LogIsOpen());
  // LogFilePath still names the file after the log is closed, which is what lets the test look for
  // it.
  EXPECT_FALSE(fs::exists(form_.LogFilePath()));
}

TEST_F(Sink, OnlyAnAutotestFileKeepsThePassedLog) {
  fs::create_directories(dir_ / "state" / "autotest");  // a folder does not count
  form_.OpenLogFile();
  form_.SinkStatus("PASS", kLevelPass);
  EXPECT_FALSE(fs::exists(form_.LogFilePath()));
  // The folder has to go first, since a file of the same name cannot be created while it is there.
  fs::remove(dir_ / "state" / "autotest");
  std::ofstream(dir_ / "state" / "autotest") << "";
  form_.OpenLogFile();
  form_.SinkStatus("PASS", kLevelPass);
  // The first run's log was deleted and the name is the same again, so the file holds only the
  // second run's line.
  EXPECT_EQ(Log(), "2013/05/20 10:30:00 PASS\r\n");
}

TEST_F(Sink, AFailureAfterTheBackupOffersReupdateAndClosesTheLog) {
  form_.OpenLogFile();
  form_.SinkStatus("Backup succssfully", kLevelNormal);
  form_.SinkStatus("PASS ", kLevelNormal);  // no milestone
  // The line "PASS " is written to the log but does not replace the stored milestone, so a
  // re-update still goes by the backup.
  EXPECT_EQ(Stored(), "Backup succssfully");
  const auto fx = form_.SinkStatus("ERROR, x, Error code: 5", kLevelFail);
  EXPECT_EQ(fx.reupdateVisible, true);
  EXPECT_EQ(fx.memo, MemoColour::Red);
  ASSERT_TRUE(fx.resultPage);
  EXPECT_EQ(fx.resultPage->title, "Update Failure");
  EXPECT_FALSE(form_.LogIsOpen());
  const std::string rule(98, '-');
  // The form's flag says that a backup was made, and so Re_update is offered, but none was
  // remembered in the settings. The advice therefore keeps to the USB cable wording.
  EXPECT_EQ(Log(),
            "2013/05/20 10:30:00 Backup succssfully\r\n2013/05/20 10:30:00 PASS \r\n"
            "2013/05/20 10:30:00 ERROR, x, Error code: 5\r\n\r\n\r\n" +
                rule +
                "\r\nPlease try plug in USB cable to upgrade again, if it fails please "
                "contact us.\r\nWe will reply to you as soon as possible and resolve the "
                "issue.\r\nTo cause any inconvenience to your understanding.\r\n" +
                rule + "\r\n");
  // With the log closed a failure still shows its page and writes nothing.
  const auto again = form_.SinkStatus("ERROR, y", kLevelFail);
  EXPECT_TRUE(again.resultPage);
  EXPECT_EQ(Log().find("ERROR, y"), std::string::npos);
}

TEST_F(Sink, ReupdateModeOffersNoReupdateAndLevelsAbove4ActAs0) {
  form_.bBackupDone = 1;
  form_.bReupdateMode = 1;
  // During a re-update the failure leaves the entry undecided: the optional holds no value,
  // although a backup is marked as done.
  EXPECT_FALSE(form_.SinkStatus("ERROR", kLevelFail).reupdateVisible.has_value());
  // Set to something other than 0 first, so the 0 read below shows that the call wrote it. Level 9
  // is out of range and is treated as level 0, with no result page.
  form_.StatusColour = 2;
  const auto fx = form_.SinkStatus("x", 9);
  EXPECT_EQ(fx.level, 0);
  EXPECT_EQ(form_.StatusColour.load(), 0);
  EXPECT_FALSE(fx.resultPage);
  EXPECT_EQ(MemoColourOf(4), MemoColour::Unchanged);
}

TEST_F(Sink, AdviceLineByEdition) {
  tagProjectConfig c;
  c.ProjectNumber = 42;
  // Element 2 of the block is the advice line. The project number decides whom it names at the
  // end: 42 a customer center, 27 the operator.
  EXPECT_EQ(FailureClosingBlock(c)[2],
            "Please try plug in USB cable to upgrade again, if it fails please contact Tirnel "
            "customer center.");
  c.ProjectNumber = 27;
  EXPECT_EQ(
      FailureClosingBlock(c)[2],
      "Please try plug in USB cable to upgrade again, if it fails please contact the Operator.");
}

TEST_F(Sink, WithABackupKeptTheAdvicePointsToReupdate) {
  tagProjectConfig c;
  c.ProjectNumber = 42;
  // A kept backup changes only the first half of the sentence. The contact for project 42 stays as
  // it is without one.
  EXPECT_EQ(FailureClosingBlock(c, true)[2],
            "Please right-click the window's background and choose Re_update to restore the "
            "device's backup, if it fails please contact Tirnel customer center.");
}

// ---- The program's own refusals ---------------------------------------------------------------

TEST(OwnRefusals, ToldInTheWindowsLanguageWithTheWayToReupdate) {
  tagProjectConfig japanese;  // Language 0 in Config.ini: the pages are Japanese all the same
  japanese.ProjectNumber = 1013;
  tagProjectConfig chinese;
  chinese.ProjectNumber = 41;
  const std::string node = "/dev/bus/usb/001/004";
  struct Case {
    std::string line;
    std::string deniedNode;
    const char* japanese;  // a part of the text in each language
    const char* chinese;
  };
  const Case cases[] = {
      {"ERROR, This device has a backup that was not restored: use Re_update, Error code: 0", "",
       "まだ復元されていないバックアップ", "尚未恢复的备份"},
      {"ERROR, No backup was chosen for this device: nothing was written, Error code: 0", "",
       "選ばれなかったため", "未为此设备选择备份"},
      {"ERROR, Backup belongs to another device, Error code: 0", "", "別のデバイス", "另一台设备"},
      {std::string("ERROR, ") + kUsbNodeDenied + node + ": install ..., Error code: 13", node,
       "USB ノード /dev/bus/usb/001/004 を開く権限", "USB 节点 /dev/bus/usb/001/004"},
      {"ERROR, Connect adb infterface failed., Error code: 13", node, "ブートローダーで待機",
       "正在其引导程序中等待"},
  };
  // Five lines, each with and without a kept backup and in two languages, make twenty boxes.
  for (const auto& c : cases) {
    for (const bool kept : {false, true}) {
      for (const auto* config : {&japanese, &chinese}) {
        const auto box = FailureNoticeFor(*config, c.line, kept, c.deniedNode);
        ASSERT_TRUE(box) << c.line;
        const bool inChinese = config == &chinese;
        EXPECT_NE(box->text.find(inChinese ? c.chinese : c.japanese), std::string::npos)
            << box->text;
        // The first line itself contains "Re_update", yet with no backup kept the box must not.
        // The status line is thus not copied into the box: its text is chosen by case.
        EXPECT_EQ(box->text.find("Re_update") != std::string::npos, kept) << box->text;
        EXPECT_EQ(box->text.find(ReupdatePointer(*config)) != std::string::npos, kept);
        if (!c.deniedNode.empty()) {
          EXPECT_NE(box->text.find("60-corvane.rules"), std::string::npos) << box->text;
        }
        EXPECT_EQ(box->buttons, MessageButtons::Ok);
      }
    }
  }
  // Failures the page and the log tell alone: no node behind the bootloader's failure, or
  // another failure with no backup waiting for Re_update.
  EXPECT_FALSE(FailureNoticeFor(japanese, "ERROR, Connect adb infterface failed., Error code: 2",
                                false, ""));
  EXPECT_FALSE(FailureNoticeFor(japanese, "ERROR, Fail to Read GPIO, Error code: 5", false, ""));
  // With a backup kept, any failure points the way to it.
  const auto failed =
      FailureNoticeFor(japanese, "ERROR, Download boot image failed, Error code: 5", true, "");
  ASSERT_TRUE(failed);
  EXPECT_NE(failed->text.find("バックアップは保存されています"), std::string::npos);
  EXPECT_NE(failed->text.find("「Re_update」"), std::string::npos);
}

// The configuration of a project; the window speaks Chinese in 41 and Japanese elsewhere.
tagProjectConfig Edition(int project) {
  tagProjectConfig c;
  c.ProjectNumber = project;
  return c;
}

TEST(OwnRefusals, AnotherDevicesBackupBeforeTheWriteSaysWhatWorks) {
  // A re-update of a device whose values differ from every kept backup: Re_update would refuse
  // again, and Start updates it.
  const tagProjectConfig japanese = Edition(1013);
  const tagProjectConfig chinese = Edition(41);
  const std::string line = "ERROR, Backup belongs to another device, Error code: 0";
  // The last argument is true while nothing has been written to the device. The last call in this
  // test differs from this one only in that argument.
  const auto box = FailureNoticeFor(japanese, line, true, "", true);
  ASSERT_TRUE(box);
  // An exception to the rule that a kept backup brings the pointer to Re_update: kept is true here
  // and the pointer is still left out.
  EXPECT_EQ(box->text.find(ReupdatePointer(japanese)), std::string::npos) << box->text;
  EXPECT_NE(box->text.find("何も書き込んでいません"), std::string::npos) << box->text;
  EXPECT_NE(box->text.find("デバイスチェックで「次へ」をクリック"), std::string::npos) << box->text;
  // The installer-style edition has no Next: a new start of the program updates the device.
  const auto zh = FailureNoticeFor(chinese, line, true, "", true);
  ASSERT_TRUE(zh);
  EXPECT_NE(zh->text.find("重新启动本程序"), std::string::npos) << zh->text;
  // After the write the device that came back is not the backup's: the backup's own device gets
  // it back through Re_update.
  const auto after = FailureNoticeFor(japanese, line, true, "", false);
  ASSERT_TRUE(after);
  EXPECT_NE(after->text.find(ReupdatePointer(japanese)), std::string::npos) << after->text;
}

TEST(OwnRefusals, OnlyARefusalThatLeftTheDeviceAloneGoesBackToTheDeviceCheck) {
  const tagProjectConfig japanese = Edition(1013);
  const tagProjectConfig installer = Edition(41);
  struct Case {
    const char* line;
    bool untouched;
    const tagProjectConfig* config;
    bool back;
  };
  // The table stores only a pointer into this string, so the string has to outlive the table.
  const std::string node = std::string("ERROR, ") + kUsbNodeDenied + "/dev/bus/usb/001/004: ...";
  // Going back needs three things at once: a refusal of the program's own, a device left alone,
  // and an edition with pages. The rows that expect false each lack one or more of them.
  const Case cases[] = {
      {node.c_str(), true, &japanese, true},
      {"ERROR, This device has a backup that was not restored: use Re_update, Error code: 0", true,
       &japanese, true},
      {"ERROR, No backup was chosen for this device: nothing was written, Error code: 0", true,
       &japanese, true},
      {"ERROR, Backup belongs to another device, Error code: 0", true, &japanese, true},
      // After the device was sent into its bootloader, or written, the result page tells.
      {"ERROR, Backup belongs to another device, Error code: 0", false, &japanese, false},
      {"ERROR, Connect adb infterface failed., Error code: 13", false, &japanese, false},
      // A failure that is no refusal of the program's own.
      {"ERROR, [Dload] Fail to Read SN, Error code: 0", true, &japanese, false},
      // No pages to go back to.
      {node.c_str(), true, &installer, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ReturnsToDeviceCheck(*c.config, c.line, c.untouched), c.back)
        << c.line << " " << c.untouched;
  }
}

TEST(OwnRefusals, ADeviceWaitingInItsBootloaderIsToldItsWayOut) {
  const tagProjectConfig japanese = Edition(1013);
  const tagProjectConfig chinese = Edition(41);
  struct Case {
    const tagProjectConfig* config;
    const char* wait;  // parts of the text in the config's language
    const char* sendOut;
    const char* powerCycle;
  };
  const Case cases[] = {
      {&japanese, "ブートローダーで待機", "ブートローダーから出して", "電源を入れ直して"},
      {&chinese, "正在其引导程序中等待", "退出引导程序", "重新上电"},
  };
  for (const auto& c : cases) {
    // With a backup kept, Re_update writes the device from its bootloader and restores it.
    const auto kept = BootloaderWaitNotice(*c.config, true);
    EXPECT_NE(kept.text.find(c.wait), std::string::npos) << kept.text;
    EXPECT_NE(kept.text.find("Re_update"), std::string::npos) << kept.text;
    // The two notices exclude each other: with a backup kept there is no offer to leave the
    // bootloader, and so nothing to answer but OK.
    EXPECT_EQ(kept.text.find(c.sendOut), std::string::npos) << kept.text;
    EXPECT_EQ(kept.buttons, MessageButtons::Ok);
    // Without one, the way out is offered, No being the default; No leaves the power cycle.
    const auto none = BootloaderWaitNotice(*c.config, false);
    EXPECT_NE(none.text.find(c.wait), std::string::npos) << none.text;
    EXPECT_NE(none.text.find(c.sendOut), std::string::npos) << none.text;
    EXPECT_NE(none.text.find(c.powerCycle), std::string::npos) << none.text;
    EXPECT_EQ(none.text.find("Re_update"), std::string::npos) << none.text;
    EXPECT_EQ(none.buttons, MessageButtons::YesNo);
    EXPECT_EQ(none.defaultAnswer, kIdNo);
    // A way out that left it there leaves the power cycle.
    const auto failed = BootloaderWayOutFailedNotice(*c.config);
    EXPECT_NE(failed.text.find(c.powerCycle), std::string::npos) << failed.text;
    EXPECT_EQ(failed.buttons, MessageButtons::Ok);
  }
}

TEST(StartupFailures, TheRuntimeFolderSaysWhoseItIsAndWhyItIsRefused) {
  using Kind = platform::PrivateFolderRefusal::Kind;
  const std::string folder = "/run/user/1000/corvane";
  struct Case {
    // The fields are the kind, the folder, an error number, the owner's user id and the mode. The
    // error number matters for CannotMake, where EACCES becomes "Permission denied"; the mode is
    // quoted for OpenToOthers.
    platform::PrivateFolderRefusal refusal;
    WindowLanguage language;
    std::vector<std::string> says;
  };
  const Case cases[] = {
      {{Kind::OtherOwner, folder, 0, 0, 0700},
       WindowLanguage::Japanese,
       {folder, "ユーザー root (uid 0) のもの", "XDG_RUNTIME_DIR"}},
      {{Kind::OtherOwner, folder, 0, 0, 0700},
       WindowLanguage::Chinese,
       {folder, "属于用户 root (uid 0)", "XDG_RUNTIME_DIR"}},
      {{Kind::OpenToOthers, folder, 0, 1000, 0755},
       WindowLanguage::Japanese,
       {"他のユーザーも開けます（モード 0755）", "chmod 700 " + folder}},
      {{Kind::NotAFolder, folder, 0, 1000, 0644}, WindowLanguage::Japanese, {"フォルダーではない"}},
      {{Kind::CannotMake, folder, EACCES, 0, 0},
       WindowLanguage::Chinese,
       {"无法创建工作文件夹 " + folder, "Permission denied"}},
  };
  for (const auto& c : cases) {
    const auto box = PrivateFolderNotice(c.language, c.refusal);
    // The first line is the same English text in both languages, and the translated reason follows
    // it.
    EXPECT_TRUE(box.text.starts_with("Could not get dir path\n")) << box.text;
    EXPECT_EQ(box.caption, "Warning");
    for (const auto& part : c.says) EXPECT_NE(box.text.find(part), std::string::npos) << box.text;
  }
  // Before the configuration is read, its text tells the window's language.
  EXPECT_EQ(WindowLanguageOfConfigText("[Project]\nProject=MDM9x15\n"), WindowLanguage::Japanese);
  // This text ends its lines with a carriage return and line feed, the one above with a line feed
  // alone. The carriage return must not become part of the project name, or 41 would not be
  // recognised.
  EXPECT_EQ(WindowLanguageOfConfigText("[Project]\r\nProject=" + ProjectNameOf(41) + "\r\n"),
            WindowLanguage::Chinese);
}

TEST_F(Sink, ARefusalWithABackupKeptIsToldOncePerRunAndLogged) {
  // Points the form's settings at the test's own store, where the backup is remembered below. It
  // is a plain pointer, and Registry keeps the ownership.
  form_.SettingsOverride = form_.Registry.get();
  fs::create_directories(dir_ / "Backup" / "SN[QB7C2K0042]");
  ASSERT_TRUE(UnrestoredBackups(*form_.Registry)
                  .Remember("SN[QB7C2K0042]", (dir_ / "Backup" / "SN[QB7C2K0042]").string()));
  form_.OpenLogFile();
  const std::string refusal =
      "ERROR, This device has a backup that was not restored: use Re_update, Error code: 0";
  const auto fx = form_.SinkStatus(refusal, kLevelFail);
  ASSERT_TRUE(fx.notice);
  EXPECT_NE(fx.notice->text.find(ReupdatePointer(form_.Config)), std::string::npos);
  const std::string log = Log();
  // The box's text is also logged as one line with the run's time stamp, so the log shows what the
  // user was told.
  EXPECT_NE(log.find("10:30:00 " + LogLineOf(*fx.notice) + "\r\n"), std::string::npos) << log;
  EXPECT_NE(log.find("choose Re_update"), std::string::npos);
  EXPECT_EQ(log.find("plug in USB cable"), std::string::npos);
  // A second failure line of the same run brings no second box; the next run's does.
  EXPECT_FALSE(form_.SinkStatus(refusal, kLevelFail).notice);
  // Opening the log is what begins a new run here and allows one box again. The first failure had
  // already closed the log.
  form_.OpenLogFile();
  EXPECT_TRUE(form_.SinkStatus(refusal, kLevelFail).notice);
}

TEST_F(Sink, ARefusalThatLeftTheDeviceAloneGoesBackToTheDeviceCheck) {
  const std::string refusal = std::string("ERROR, ") + kUsbNodeDenied +
                              "/dev/bus/usb/001/004: install the udev rules, Error code: 13";
  // Has to be set before the failure is reported, because SinkStatus reads it and clears it in the
  // same call.
  form_.FailedRunLeftDeviceAlone = true;
  form_.OpenLogFile();
  const auto back = form_.SinkStatus(refusal, kLevelFail);
  EXPECT_TRUE(back.backToDeviceCheck);
  // The two outcomes exclude each other: a failure that goes back to the device check brings no
  // result page.
  EXPECT_FALSE(back.resultPage.has_value());
  // The flag belongs to the one failure: a later one with no word of it goes to the result page.
  EXPECT_FALSE(form_.FailedRunLeftDeviceAlone.load());
  form_.OpenLogFile();
  const auto page = form_.SinkStatus(refusal, kLevelFail);
  EXPECT_FALSE(page.backToDeviceCheck);
  ASSERT_TRUE(page.resultPage.has_value());
  EXPECT_EQ(page.resultPage->title, "Update Failure");
}

TEST_F(Sink, TheBackupQuestionAndItsAnswerAreLogged) {
  std::vector<std::string> lines;
  form_.StatusHandler = [&](const std::string& text, int) { lines.push_back(text); };
  const std::vector<BackupCandidate> candidates = {
      {"/b/SN[1]", "QB7C2K0042", "861234567890123", "", "2026/12/17 10:30"},
      {"/b/SN[2]", "QB7C2K0777", "", "", "2026/12/17 11:05"}};
  // The handler below holds this by reference, so the test changes the user's answer between calls
  // without setting a new handler. The index counts from 0, so 1 is the second candidate.
  std::optional<std::size_t> answer = 1;
  form_.BackupChoiceHandler = [&](const auto&) { return answer; };
  EXPECT_EQ(form_.ChooseBackup(candidates), 1u);
  answer.reset();
  EXPECT_FALSE(form_.ChooseBackup(candidates));
  const std::string question =
      "Backup question: [SN QB7C2K0042, IMEI 861234567890123 - バックアップ日時 2026/12/17 10:30 "
      "(/b/SN[1])] [SN QB7C2K0777 - バックアップ日時 2026/12/17 11:05 (/b/SN[2])]";
  // Each call gives two lines, the question before its answer. The second candidate has no IMEI,
  // and its label leaves that part out instead of showing an empty one. An answer without a value
  // is logged as "none chosen".
  EXPECT_EQ(lines, (std::vector<std::string>{
                       question,
                       "Backup answer: restore SN QB7C2K0777 - バックアップ日時 2026/12/17 11:05 "
                       "(/b/SN[2])",
                       question, "Backup answer: none chosen"}));
}

TEST_F(Sink, RegistryReadsWriteTheDefaultFirst) {
  // The entry does not exist yet, so the read returns the default 1 and also stores it, as the
  // next line confirms. Once 123 is stored, the same default no longer changes anything.
  EXPECT_EQ(form_.RegReadInteger("COMM Port", 1), 1u);
  EXPECT_EQ(form_.Registry->GetNumber(TFlashSrcUiForm::kRegistryKey, "COMM Port"), 1u);
  form_.RegWriteInteger("COMM Port", 123);
  EXPECT_EQ(form_.RegReadInteger("COMM Port", 1), 123u);
  EXPECT_EQ(form_.RegReadString("DownloadStatus", ""), "");
  // An empty default is stored as well: the entry then exists with an empty text, which differs
  // from having no entry.
  EXPECT_EQ(form_.Registry->GetText(TFlashSrcUiForm::kRegistryKey, "DownloadStatus"), "");
}

// ---- Folders ----------------------------------------------------------------------------------

TEST_F(TempDir, CreateFolderPathMakesEveryMissingFolder) {
  const std::string a = (dir_ / "a").string();
  TFlashSrcUiForm::CreateFolderPath(a + "/b/");
  EXPECT_TRUE(fs::is_directory(a + "/b"));
  // A folder that is already there is no error, so callers need not check before they call.
  EXPECT_NO_THROW(TFlashSrcUiForm::CreateFolderPath(a + "/b/"));
  // A backslash separates folders just as a slash does, so "a\c" makes c inside a and not one
  // folder with a backslash in its name.
  TFlashSrcUiForm::CreateFolderPath(a + "\\c");
  EXPECT_TRUE(fs::is_directory(a + "/c"));
  std::ofstream(dir_ / "file") << "";
  try {
    // The middle of the path is a plain file. The message names the first folder that could not be
    // made, "file/", and not the whole path that was asked for.
    TFlashSrcUiForm::CreateFolderPath((dir_ / "file" / "x" / "y").string());
    FAIL() << "no exception";
  } catch (const std::runtime_error& e) {
    // The system's reason follows the folder.
    EXPECT_EQ(std::string(e.what()),
              "Could not create folder!" + (dir_ / "file").string() + "/ (Not a directory)");
  }
  // A folder that may not be written: its reason, not the look at the folder that follows.
  const testsupport::FileModesBind binds;
  // A process that file modes do not restrict, such as one run as root, would create the folder
  // despite its mode and no exception would come.
  ASSERT_TRUE(binds.Binds());
  fs::create_directories(dir_ / "ro");
  // Reading and entering stay allowed and only writing is taken away, so the step that fails is
  // making x inside the folder.
  fs::permissions(dir_ / "ro", fs::perms::owner_read | fs::perms::owner_exec,
                  fs::perm_options::replace);
  try {
    TFlashSrcUiForm::CreateFolderPath((dir_ / "ro" / "x" / "y").string());
    FAIL() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()),
              "Could not create folder!" + (dir_ / "ro" / "x").string() + "/ (Permission denied)");
  }
  fs::permissions(dir_ / "ro", fs::perms::owner_all, fs::perm_options::replace);
}

TEST_F(TempDir, DeleteFolderTreeRemovesTheFolderItselfNeverItsParent) {
  fs::create_directories(dir_ / "x" / "y" / "z");
  std::ofstream(dir_ / "x" / "y" / "z" / "f") << "1";
  // With the closing slash the last part of the path is empty. The call must still remove y, and
  // neither stop short nor take x with it.
  EXPECT_TRUE(TFlashSrcUiForm::DeleteFolderTree((dir_ / "x" / "y").string() + "/"));
  EXPECT_FALSE(fs::exists(dir_ / "x" / "y"));
  EXPECT_TRUE(fs::is_directory(dir_ / "x"));
  fs::create_directories(dir_ / "x" / "y");
  EXPECT_TRUE(TFlashSrcUiForm::DeleteFolderTree((dir_ / "x" / "y").string()));
  EXPECT_TRUE(fs::is_directory(dir_ / "x"));
  // An empty path and the root are refused with false before anything is deleted, so a path left
  // blank by mistake does no harm.
  EXPECT_FALSE(TFlashSrcUiForm::DeleteFolderTree(""));
  EXPECT_FALSE(TFlashSrcUiForm::DeleteFolderTree("/"));
}

// ---- Named locks -------------------------------------------------------------------------------

TEST_F(TempDir, ASecondHolderFindsTheLockTakenAndADeadOneNeverBlocks) {
  ::setenv("XDG_RUNTIME_DIR", dir_.c_str(), 1);
  // A process that took the lock and died without letting go.
  const pid_t child = ::fork();
  // _exit skips the cleanup of a normal end, so the lock is left as after a crash. The result
  // travels in the exit code, because a failed check inside the child would not reach the parent's
  // test result.
  if (child == 0) {
    ::_exit(platform::CreateNamedLock("Dead_Mutex") == platform::NamedLockResult::Created ? 0 : 1);
  }
  int status = 0;
  // The parent waits until the child is gone. Trying the lock earlier could find its holder still
  // alive.
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_EQ(WEXITSTATUS(status), 0);
  // What the dead process left behind counts for nothing: the answer is Created, not
  // AlreadyExisted.
  EXPECT_EQ(platform::CreateNamedLock("Dead_Mutex"), platform::NamedLockResult::Created);
  EXPECT_EQ(platform::CreateNamedLock("Downloading_Mutex"), platform::NamedLockResult::Created);
  // A second request for the same name is refused even within one process, so a caller cannot take
  // a lock twice by accident.
  EXPECT_EQ(platform::CreateNamedLock("Downloading_Mutex"),
            platform::NamedLockResult::AlreadyExisted);
  // The mask leaves only the permission bits, which must be exactly the owner's three. A runtime
  // folder open to others is one of the refusals tested above.
  EXPECT_EQ(fs::status(dir_ / "corvane").permissions() & fs::perms::all, fs::perms::owner_all);
}

TEST_F(TempDir, LocksLetGoAtTheEndLeaveNoFolderButAnotherInstancesLock) {
  ::setenv("XDG_RUNTIME_DIR", dir_.c_str(), 1);
  const fs::path locks = dir_ / "corvane" / "locks";
  ASSERT_EQ(platform::CreateNamedLock("Downloading_Mutex"), platform::NamedLockResult::Created);
  // Two locks are held so that one call to ReleaseNamedLocks has to let go of both before the
  // folder can disappear.
  ASSERT_EQ(platform::CreateNamedLock("QBRUSBModem_Mutex"), platform::NamedLockResult::Created);
  platform::ReleaseNamedLocks();
  EXPECT_FALSE(fs::exists(locks));
  // The runtime folder goes with them, and comes back with the next lock.
  EXPECT_FALSE(fs::exists(dir_ / "corvane"));
  // Taken again after the release; a file that is not this process's keeps the folder.
  ASSERT_EQ(platform::CreateNamedLock("Downloading_Mutex"), platform::NamedLockResult::Created);
  std::ofstream(locks / "Other.lock") << "";
  platform::ReleaseNamedLocks();
  // The process removes its own lock file only. The folder goes when nothing is left in it, and
  // Other.lock keeps it here.
  EXPECT_FALSE(fs::exists(locks / "Downloading_Mutex.lock"));
  EXPECT_TRUE(fs::exists(locks / "Other.lock"));
  // Another instance's work folder keeps the runtime folder without a lock of its own.
  fs::remove_all(locks);
  fs::create_directories(dir_ / "corvane" / "TempFiles");
  // This process holds no lock by now, so the call has nothing to release, and the work folder
  // alone must stop it from removing the runtime folder.
  platform::ReleaseNamedLocks();
  EXPECT_TRUE(fs::is_directory(dir_ / "corvane" / "TempFiles"));
}

}  // namespace
}  // namespace corvane
