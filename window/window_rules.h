// The window's decisions as plain functions over the configuration and plain values, so that they
// can be tested without a widget: milestones and re-update, the settings summary, port numbers of
// the port boxes, the port check before a start, the run log's name and closing block, the result
// page, the close question and the edition texts of start-up.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/project_config.h"
#include "core/window_hooks.h"
#include "platform/user_folders.h"

namespace corvane {

// ---- Milestones and re-update -----------------------------------------------------------------

// The texts the worker sends at its stages; a status text is one only when equal byte for byte.
const std::vector<std::string>& Milestones();
bool IsMilestone(std::string_view text);

// Whether start-up offers "Re_update" for the stored "DownloadStatus".
bool ReupdateOffered(std::string_view downloadStatus);

// Switches off the download items that the stored milestone reports as done (cumulatively). True
// when the stored value cannot start a re-update ("Start succssfully", "PASS" or empty): the
// caller shows "Status was wrong" and goes on with every configured item.
bool SwitchOffDoneItems(std::string_view downloadStatus, tagProjectConfig& config);

// The milestone a re-update goes by. While the settings store names a backup that was not wholly
// restored, a stored value that would not skip the backup (a later run's start or pass), or one
// that a run of an earlier program start left (it may have been another device's), counts as
// "Backup succssfully": the backup is never made again over a device that lost its data, and every
// image is written again. While none is remembered, "Backup succssfully" no longer skips the backup
// (there is nothing to restore from): the re-update backs the device up again.
std::string ReupdateMilestone(std::string_view downloadStatus, bool keptBackups,
                              bool backupThisSession);

// ---- The window's language --------------------------------------------------------------------

// The language the window's pages are written in, which the program's own texts follow: the pages
// are Japanese in every edition whatever Config.ini's Language says, and project 41 shows a
// Chinese window of its own.
enum class WindowLanguage { Japanese, Chinese };
WindowLanguage WindowLanguageOf(const tagProjectConfig& config);
// The same, from the text of a Config.ini that has not been read yet (start-up's own failures come
// before the configuration can be read).
WindowLanguage WindowLanguageOfConfigText(std::string_view iniText);

// ---- The program's own refusals ---------------------------------------------------------------

// How to reach "Re_update" (the menu of the window's background), in the window's language.
std::string ReupdatePointer(const tagProjectConfig& config);

// What the failure line of a run (the worker's "ERROR, <text>, Error code: <n>") is told in a
// box, when the text is one of the program's own refusals or a backup waits for "Re_update":
// nullopt for a failure the page and the log tell alone. `reupdateOffered`: a backup is
// remembered, or this run's backup was made, so "Re_update" is the way on; `deniedUsbNode`: the
// device's USB node this user may not open, when the run ended on it; `deviceUntouched`: the run
// neither sent the device into its bootloader nor wrote to it.
std::optional<MessageBoxRequest> FailureNoticeFor(const tagProjectConfig& config,
                                                  std::string_view failureLine,
                                                  bool reupdateOffered,
                                                  std::string_view deniedUsbNode,
                                                  bool deviceUntouched = false);

// Whether the failure line is one of the program's own refusals of a run that left the device as
// it found it: nothing was done, and the window goes back to the device check (not in project 41,
// which has no pages to go back to).
bool ReturnsToDeviceCheck(const tagProjectConfig& config, std::string_view failureLine,
                          bool deviceUntouched);

// The box of a device that waits in its bootloader, which shows no port, told once per arrival:
// with a backup kept, "Re_update" writes the device from there and restores it (OK); without one,
// the question whether to send it back out of its bootloader (Yes/No, No the default), or else to
// switch it off and on.
MessageBoxRequest BootloaderWaitNotice(const tagProjectConfig& config, bool backupKept);
// The box after a way out of the bootloader that left the device there.
MessageBoxRequest BootloaderWayOutFailedNotice(const tagProjectConfig& config);

// ---- Start-up's own failures --------------------------------------------------------------------

// The box of a private temporary folder that cannot be had: "Could not get dir path", then whose
// folder it is and why it is refused (or why it cannot be made), in the window's language.
MessageBoxRequest PrivateFolderNotice(WindowLanguage language,
                                      const platform::PrivateFolderRefusal& refusal);

// The failure of a settings file that cannot be written (its folder not writable, the disk
// full): the file and the system's reason, in the window's language.
std::string SettingsFileFailure(const tagProjectConfig& config, const std::string& path,
                                const std::string& reason);

// A box's text as one line of the run log.
std::string LogLineOf(const MessageBoxRequest& box);

// ---- Choosing a kept backup -------------------------------------------------------------------

// The texts of the question that names the kept backups, in the window's language.
struct BackupQuestionTexts {
  std::string caption;
  std::string one;    // the Yes/No question about one candidate; "%1" stands for it
  std::string many;   // the heading of the list of candidates
  std::string dated;  // what stands before a backup's date
  std::string restore;
  std::string cancel;
};
BackupQuestionTexts BackupQuestionFor(const tagProjectConfig& config);

// A candidate as one line: the values of the device's label and the backup's date.
std::string DescribeBackupCandidate(const BackupCandidate& candidate,
                                    const BackupQuestionTexts& texts);

// The Yes/No box about a sole candidate; No is its default.
MessageBoxRequest OneBackupQuestion(const tagProjectConfig& config,
                                    const BackupCandidate& candidate);

// ---- Settings summary ---------------------------------------------------------------------------

// The text of the settings line: the word of every chosen item, then the fastboot list's base
// names, ended by "." (just "." when nothing is chosen).
std::string SettingsSummary(const tagProjectConfig& config);

// ---- Port boxes and the port check ------------------------------------------------------------

// The decimal number after "COM" in a port box text (COM5 is 5, COM123 is 123); 0 when there is
// none. Larger numbers than a port can have stay larger than 998.
int ComNumberOfText(std::string_view text);

class PortBox;
// Selects the entry "COM<number>" of a port box, or its first entry when it has none such.
void SelectComEntry(PortBox& box, std::uint32_t number);

// Busy marks by COM number; numbers outside 1..998 have no mark.
class PortBusyTable {
 public:
  static constexpr int kMax = 998;
  bool IsBusy(int number) const { return InRange(number) && busy_[number] != 0; }
  void Mark(int number) {
    if (InRange(number)) busy_[number] = 1;
  }
  void Clear(int number) {
    if (InRange(number)) busy_[number] = 0;
  }
  static bool InRange(int number) { return number >= 1 && number <= kMax; }

 private:
  std::array<int, kMax + 1> busy_{};
};

struct PortBoxState {
  std::string text;  // the selected entry, empty when none
  int count = 0;     // entries in the box
};

struct PortCheckInput {
  PortBoxState diag;
  PortBoxState app;
  PortBoxState serial;
  bool reupdateMode = false;
};

enum class PortCheckVerdict {
  Start,    // the job may start
  Refused,  // show the failure look and the box
  Busy,     // refused without a word
};

struct PortCheckResult {
  PortCheckVerdict verdict = PortCheckVerdict::Start;
  MessageBoxRequest box;
};

// The slot's port numbers as the check leaves them.
struct SlotPorts {
  int diag = 0;
  int app = 0;
  int serial = 0;
};

// The port check of one slot: the first failing test decides. Updates the slot's port numbers as
// far as the check gets.
PortCheckResult CheckPorts(const PortCheckInput& in, const tagProjectConfig& config,
                           const PortBusyTable& diagBusy, const PortBusyTable& serialBusy,
                           SlotPorts& slot);

// ---- Run log, status levels, result page ----------------------------------------------------

// "<caption>(<date> <time>).log" with "/" made "_", ":" made ";" and every other character that
// common file systems refuse made "_".
std::string LogFileName(const std::string& caption, const LogMoment& at);

// The log folder below the per-user state folder: its own subfolder in projects 27 and 28.
std::string LogSubfolder(int project);

// The lines that close the log of a failed run; while a backup waits for "Re_update" the advice
// points there in place of plugging the device in again.
std::vector<std::string> FailureClosingBlock(const tagProjectConfig& config,
                                             bool reupdateOffered = false);

// A level above 4 acts as level 0.
int NormalisedLevel(int level);

MemoColour MemoColourOf(int level);

// The result page of a failure (level 2) or a success (level 3); nullopt for other levels.
std::optional<ResultPageTexts> ResultPageOf(int level);

// ---- Closing and start-up texts ---------------------------------------------------------------

struct CloseQuestion {
  MessageBoxRequest box;
  int closingAnswer = kIdOk;
};
// The question asked when the window closes while a worker runs.
CloseQuestion CloseQuestionFor(int project);

bool IsOperatorEdition(const tagProjectConfig& config);
// Whether the second start picture set serves this configuration (with the language counted, as
// start-up and Start choose; re-update chooses without it).
bool UsesSecondStartSet(const tagProjectConfig& config, bool countLanguage = true);

// Texts of an operator edition (project 42, project 3 with an edition flag).
struct OperatorEditionTexts {
  std::string utilityText;
  std::string boxCaption;
  std::string windowTitle;
  std::string titleLabel;
  // The texts of the edition's start-up guide; empty ones stay as designed.
  std::string staticText1, staticText2, staticText7, staticText5;
};
std::optional<OperatorEditionTexts> OperatorEditionTextsFor(const tagProjectConfig& config);

// The connection-software question of projects outside the wizard groups.
MessageBoxRequest UtilityRunningBox(int project);

}  // namespace corvane
