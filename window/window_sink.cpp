// The status sink, the run log and the window's settings store key. The sink is reached from the
// GUI thread, the poll thread and the worker: one lock serialises the log and the store, so every
// line reaches the log in its thread's order; what the line does to the controls is returned to
// the caller, which carries it over to the GUI thread.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <exception>
#include <filesystem>
#include <mutex>
#include <string>

#include "core/flash_src_ui_form.h"
#include "platform/settings_store.h"
#include "window/window_rules.h"

namespace corvane {

namespace fs = std::filesystem;

// ---- Settings store ---------------------------------------------------------------------------

std::string TFlashSrcUiForm::RegReadString(const std::string& name, const std::string& fallback) {
  if (!Registry) return fallback;
  std::string value = fallback;
  Registry->Update(kRegistryKey, [&](platform::SettingsStore::Values& values) {
    const auto it = values.find(name);
    if (it != values.end() && it->second.type == platform::SettingsValue::Type::Text) {
      value = it->second.text;
      return false;
    }
    values[name] = platform::SettingsValue::Text(fallback);
    return true;
  });
  return value;
}

std::uint32_t TFlashSrcUiForm::RegReadInteger(const std::string& name, std::uint32_t fallback) {
  if (!Registry) return fallback;
  std::uint32_t value = fallback;
  Registry->Update(kRegistryKey, [&](platform::SettingsStore::Values& values) {
    const auto it = values.find(name);
    if (it != values.end() && it->second.type == platform::SettingsValue::Type::Number) {
      value = it->second.number;
      return false;
    }
    values[name] = platform::SettingsValue::Number(fallback);
    return true;
  });
  return value;
}

bool TFlashSrcUiForm::RegWriteString(const std::string& name, const std::string& value) {
  return Registry && Registry->SetText(kRegistryKey, name, value);
}

bool TFlashSrcUiForm::RegWriteInteger(const std::string& name, std::uint32_t value) {
  return Registry && Registry->SetNumber(kRegistryKey, name, value);
}

// ---- Run log ----------------------------------------------------------------------------------

void TFlashSrcUiForm::OpenLogFile() {
  const std::string folder = LogFolder + LogSubfolder(ProjectNumber);
  // A log folder that cannot be made leaves the log closed, as a file that cannot be created does.
  try {
    CreateFolderPath(folder);
  } catch (const std::exception&) {
  }
  const std::string path = folder + LogFileName(Config.Caption, LogNow());
  std::lock_guard lock(sinkMutex_);
  CloseLogLocked();
  logFilePath_ = path;
  noticeGiven_ = false;
  hLogFile_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
}

void TFlashSrcUiForm::WriteLog(const std::string& text) {
  std::lock_guard lock(sinkMutex_);
  WriteLogLocked(text);
}

void TFlashSrcUiForm::WriteLogLocked(const std::string& text) {
  if (hLogFile_ < 0) return;
  // One write per line and no buffer of our own: the line is on disk however the run ends.
  const std::string line = text + "\r\n";
  [[maybe_unused]] const auto written = ::write(hLogFile_, line.data(), line.size());
}

void TFlashSrcUiForm::AppendToEndedRunLog(const std::string& text) {
  const LogMoment at = LogNow();
  std::lock_guard lock(sinkMutex_);
  if (hLogFile_ >= 0 || logFilePath_.empty()) return;
  hLogFile_ = ::open(logFilePath_.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW);
  WriteLogLocked(at.date + " " + at.time + " " + text);
  CloseLogLocked();
}

void TFlashSrcUiForm::CloseLogFile() {
  std::lock_guard lock(sinkMutex_);
  CloseLogLocked();
}

void TFlashSrcUiForm::CloseLogLocked() {
  if (hLogFile_ < 0) return;
  ::close(hLogFile_);
  hLogFile_ = -1;
}

bool TFlashSrcUiForm::LogIsOpen() const {
  std::lock_guard lock(sinkMutex_);
  return hLogFile_ >= 0;
}

std::string TFlashSrcUiForm::LogFilePath() const {
  std::lock_guard lock(sinkMutex_);
  return logFilePath_;
}

void TFlashSrcUiForm::OfferReupdateOfKeptBackup() {
  std::lock_guard lock(sinkMutex_);
  // The refused run backed nothing up, and its start replaced the milestone of the run that left
  // the backup. A re-update from the backup milestone writes every image again, since that run may
  // have ended among them, and then restores the kept backup.
  bBackupDone = 1;
  RegWriteString("DownloadStatus", "Backup succssfully");
}

// ---- Status sink ------------------------------------------------------------------------------

TFlashSrcUiForm::StatusEffects TFlashSrcUiForm::SinkStatus(const std::string& text, int level) {
  StatusEffects fx;
  fx.level = NormalisedLevel(level);
  fx.memo = MemoColourOf(fx.level);
  const LogMoment at = LogNow();

  std::lock_guard lock(sinkMutex_);
  WriteLogLocked(at.date + " " + at.time + " " + text);
  if (IsMilestone(text)) {
    if (text == "Backup succssfully") bBackupDone = 1;
    RegWriteString("DownloadStatus", text);
  }
  if (fx.level == kLevelPass) {
    fx.reupdateVisible = false;
    CloseLogLocked();
    if (ProjectNumber == 28) {
      DeleteFolderTree(LogFolder + LogSubfolder(28));
    } else {
      std::error_code ec;
      // Only a file named "autotest" keeps the log; a folder of that name does not.
      if (!logFilePath_.empty() && !fs::is_regular_file(LogFolder + "autotest", ec)) {
        fs::remove(logFilePath_, ec);
      }
    }
    fx.operatorDonePage = ProjectNumber == 41;
  } else if (fx.level == kLevelFail) {
    if (bBackupDone != 0 && bReupdateMode == 0) fx.reupdateVisible = true;
    // A backup kept for the device (it may have lost its data) is restored by Re_update only.
    const bool reupdateOffered = KeptBackupsRemembered();
    const bool untouched = FailedRunLeftDeviceAlone.exchange(false);
    fx.backToDeviceCheck = ReturnsToDeviceCheck(Config, text, untouched);
    if (!noticeGiven_) {
      fx.notice = FailureNoticeFor(Config, text, reupdateOffered, DeniedUsbNode.Get(), untouched);
      DeniedUsbNode = std::string();
      if (fx.notice) {
        noticeGiven_ = true;
        WriteLogLocked(at.date + " " + at.time + " " + LogLineOf(*fx.notice));
      }
    }
    for (const auto& line : FailureClosingBlock(Config, reupdateOffered)) WriteLogLocked(line);
    CloseLogLocked();
    fx.operatorFailPage = ProjectNumber == 41;
  }
  if (fx.level == kLevelInfo) StatusColour = 0;
  if (fx.level == kLevelNormal) StatusColour = 2;
  // A refusal that did nothing goes back to the device check, where Next tries again.
  if (!fx.backToDeviceCheck) fx.resultPage = ResultPageOf(fx.level);
  return fx;
}

}  // namespace corvane
