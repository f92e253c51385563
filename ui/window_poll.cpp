// The window's side of the readiness poll: its start and stop, what a pass shows, the device
// time-out and the model and version checks that Start runs.
#include "config/package_names.h"
#include "ui/flash_src_ui_window.h"
#include "ui/poll/device_checks.h"
#include "ui/qt_text.h"
#include "ui_FlashSrcUiForm.h"

namespace corvane::ui {

// Requires poll_ to exist. The folder comes from the edit field, not from ImageFolder, so code
// that changes one must change the other.
void FlashSrcUiWindow::RestartDevicePoll() {
  firstPollPending_ = false;
  poll_->Restart({Config, ui_->ImageFolderEdit->text().toStdString(), SecondPackageVersion});
}

void FlashSrcUiWindow::EndDevicePoll() {
  firstPollPending_ = false;
  // Unlike the restart, a stop is allowed before poll_ has been created.
  if (poll_) poll_->Stop();
}

void FlashSrcUiWindow::ShowPollStatus(const std::string& text, bool japanese) {
  if (japanese) {
    QFont f = ui_->Label_status->font();
    f.setFamily("MS PGothic");
    ui_->Label_status->setFont(f);
  }
  ui_->Label_status->setText(Q(text));
}

void FlashSrcUiWindow::ShowPollVersion(const std::string& text) {
  Label_version = text;
  ui_->Label_version->setText(Q(text));
}

void FlashSrcUiWindow::EnableNext(bool enabled) {
  ui_->Label21->setEnabled(enabled);
}

void FlashSrcUiWindow::EnableStart(bool enabled) {
  ui_->StartButton->setEnabled(enabled);
}

void FlashSrcUiWindow::ShowStartPictures() {
  // The look follows the Start button's present state, so EnableStart has to run first.
  ShowStartSet(UsesSecondStartSet(Config), ui_->StartButton->isEnabled());
}

void FlashSrcUiWindow::StopDeviceTimer() {
  Timer1.stop();
}

void FlashSrcUiWindow::Timer1Timer() {
  if (ui_->StartButton->isEnabled()) return;
  const auto box = DeviceTimeoutBox(Config);
  if (!box) return;
  // Timer and poll stop before the box opens, so no later tick or pass acts while it waits for the
  // user.
  Timer1.stop();
  EndDevicePoll();
  ShowMessageBox(*box);
  ApplicationTerminate();
}

void FlashSrcUiWindow::Timer2Timer() {
  Timer2.stop();
}

bool FlashSrcUiWindow::IsDeviceVersionCurrent() {
  // The qualification selects the free function; the bare name would find this member.
  return corvane::IsDeviceVersionCurrent(strDeviceRevision.Get(), Config.Version);
}

// False makes StartClick close the log and terminate the program; true lets the start go on,
// possibly with another package loaded.
bool FlashSrcUiWindow::MatchModelAndSoftware() {
  strDeviceVersion = UpperAscii(strDeviceVersion.Get());
  const ModelMatch match =
      MatchModel(strDeviceModel.Get(), Config.Name, SecondPackageName, Config.Packet);
  switch (match.verdict) {
    case ModelMatch::Verdict::Pass:
      return true;
    case ModelMatch::Verdict::SwitchPackage:
      // Config is replaced first because the captions below read it, and ImageFolder is set before
      // UpdateSettingsLabel, which loads the images from it.
      LoadConfig(TempFiles2Dir + "/Config.ini");
      setWindowTitle(Q(Config.Caption));
      ui_->Label_title->setText(Q(Config.Caption));
      ui_->ImageFolderEdit->setText(Q(TempFiles2Dir));
      ImageFolder = TempFiles2Dir;
      ShowingFileErrors([this] { UpdateSettingsLabel(); });
      return true;
    case ModelMatch::Verdict::Refuse:
      break;
  }
  ShowMessageBox({match.text, "Warning", MessageButtons::Ok, MessageIcon::None});
  return false;
}

}  // namespace corvane::ui
