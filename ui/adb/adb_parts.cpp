// The window's boot-ROM pusher and its reboot into the bootloader through adb.
#include <QString>

#include "platform/process_run.h"
#include "platform/stop_sleep.h"
#include "ui/flash_src_ui_window.h"
#include "ui_FlashSrcUiForm.h"

namespace corvane::ui {

void FlashSrcUiWindow::StartXloadThread() {
  // The pusher is created on the first start and kept, so later starts reuse it with the same log
  // callback.
  if (!xload_)
    xload_ = std::make_unique<XloadPusher>([this](const std::string& t) { WriteLog(t); });
  xload_->Start(ui_->ImageFolderEdit->text().toStdString(),
                [this](bool on) { SetDownloadSupport(on); });
}

void FlashSrcUiWindow::SetDownloadSupport(bool on) {
  corvane::SetDownloadSupport(Settings(), on, [this](const std::string& t) { WriteLog(t); });
}

void FlashSrcUiWindow::EndAdbParts() {
  // Stopping leaves the pusher object in place for another start, while the reboot runner is
  // destroyed.
  if (xload_) xload_->Stop();
  reboot_.reset();
}

bool FlashSrcUiWindow::PostRebootToBootloader() {
  // True tells the caller that the message was posted, not that a reboot has begun.
  dispatcher_.Post([this] { Dispatch(WM_REBOOT_BOOTLOADER); });
  return true;
}

void FlashSrcUiWindow::Dispatch(unsigned message) {
  // Every other message is the toolkit's own business.
  if (message == WM_REBOOT_BOOTLOADER) RebootToBootloader();
}

void FlashSrcUiWindow::RebootToBootloader() {
  // A message posted earlier can arrive while the window is closing; it must not build a new
  // runner then.
  if (closing_) return;
  if (!reboot_) {
    RebootSteps steps;
    steps.startAdb = [](const std::vector<std::string>& args, const std::string& cwd) {
      // False covers both an adb missing from the path and one that fails to start.
      const auto adb = platform::FindOnPath("adb");
      return adb && platform::ChildProcess::Start(*adb, args, cwd).has_value();
    };
    steps.killProcessByName = [this](const std::string& name) { KillProcessByName(name); };
    steps.setStatusLabel = [this](const std::string& text) {
      // The text is captured by value, so the label update does not depend on the caller's string.
      RunOnGui([this, text] { ui_->Label_status->setText(QString::fromStdString(text)); });
    };
    reboot_ = std::make_unique<BootloaderRebootRunner>(std::move(steps));
  }
  reboot_->Request(ImageSet.partitionFile);
}

}  // namespace corvane::ui
