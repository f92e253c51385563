// Start, re-update, stop and the download slot of the main window.
#include <QFileDialog>
#include <QTimer>
#include <algorithm>
#include <filesystem>
#include <optional>
#include <utility>

#include "core/projects.h"
#include "platform/clock.h"
#include "ui/flash_src_ui_window.h"
#include "ui/poll/device_checks.h"
#include "ui/qt_text.h"
#include "ui_FlashSrcUiForm.h"

namespace corvane::ui {

namespace {

namespace fs = std::filesystem;

constexpr const char* kVersionText = "1.3.5.0";

}  // namespace

void FlashSrcUiWindow::InitSlots() {
  // Only slot 0 has controls: the port boxes, the gauge (SlotGauge) and Start and Stop.
  for (auto& g : SlotGauges) {
    g.Position = 0;
    g.MaxValue = 100;
  }
}

bool FlashSrcUiWindow::AnySlotBusy() const {
  return std::any_of(CommsThreads.begin(), CommsThreads.end(),
                     [](const auto& w) { return w != nullptr; });
}

void FlashSrcUiWindow::ShowStartSet(bool secondSet, bool enabledLook) {
  ApplyPictureSet(StartSet(secondSet), RefreshedStartSet(enabledLook));
}

void FlashSrcUiWindow::ShowFailureLook() {
  ui_->Image_gif->setVisible(false);
  ui_->Image_progress->setVisible(true);
  ui_->Image_progress->repaint();
  if (IsProject27Or28(ProjectNumber)) {
    QFont f = ui_->Label_status->font();
    f.setFamily("MS PGothic");
    ui_->Label_status->setFont(f);
    ui_->Label_status->setText(Q("アップデートに失敗しました"));
  } else {
    QPalette p = ui_->Label_status->palette();
    p.setColor(QPalette::WindowText, Qt::red);
    ui_->Label_status->setPalette(p);
    ui_->Label_status->setText(" Upgrade failure");
  }
}

void FlashSrcUiWindow::ShowRunningLook(bool reupdate) {
  const bool japanese = IsProject27Or28(ProjectNumber) || Config.Language == 1;
  QPalette p = ui_->Label_status->palette();
  if (reupdate || !japanese) {
    p.setColor(QPalette::WindowText, Qt::black);
    ui_->Label_status->setPalette(p);
  }
  if (japanese) {
    QFont f = ui_->Label_status->font();
    f.setFamily("MS PGothic");
    ui_->Label_status->setFont(f);
    ui_->Label_status->setText(Q("アップデートしています"));
  } else {
    ui_->Label_status->setText(" Upgrading...");
  }
}

void FlashSrcUiWindow::CloseProbePort(const std::string& n) {
  for (int attempt = 0; attempt < 10; ++attempt) {
    platform::SleepMs(500);
    if (!hProbePort.IsOpen()) {
      ShowStatus("com null-" + n, kLevelInfo);
      return;
    }
    ShowStatus("com not null-" + n, kLevelInfo);
    if (hProbePort.Close()) {
      ShowStatus("close com-" + n, kLevelInfo);
      return;
    }
    ShowStatus("Warning-" + n, kLevelInfo);
    platform::SleepMs(100);
  }
}

void FlashSrcUiWindow::RescanForStart(const std::string& probeNumber) {
  // No readiness pass may refill the port boxes once they are rescanned for the start.
  EndDevicePoll();
  platform::SleepMs(500);
  CloseProbePort(probeNumber);
  ui_->Image_progress->setVisible(false);
  ui_->Image_gif->setVisible(true);
  ui_->Image_gif->repaint();
  ShowStatus("Check......", kLevelInfo);
  CheckForComPorts();
}

void FlashSrcUiWindow::StartOrShowFailure(bool secondSet, bool reupdate) {
  if (StartSlot(0)) {
    ShowRunningLook(reupdate);
    // A re-update is started from the menu on whatever page was shown (the notes, a result): the
    // run shows its own page and progress, and the wizard's Next has nothing left to start.
    if (reupdate) {
      ShowPage(PageOfReupdate());
      WizardStep = kWizardStepsToStart;
    }
    return;
  }
  ui_->StartButton->setEnabled(true);
  ui_->StopButton->setEnabled(false);
  ShowStartSet(secondSet, true);
  ShowFailureLook();
  ReturnToDeviceCheck();
}

void FlashSrcUiWindow::ReturnToDeviceCheck() {
  // The installer-style edition has no pages to go back to and no poll.
  if (ProjectNumber == 41) return;
  ShowPage(PageAfterRefusedStart());
  // Its Next starts the update again; one that never passed the second click's check of the
  // device's revision (a re-update from the notes) still makes it.
  WizardStep = std::clamp(WizardStep, 1, kWizardStepsToStart - 1);
  // The start ended the readiness poll; without it the device that is put right (plugged in
  // again, out of another program's hands) would never be found and Next would stay grey. A
  // refused run still holds the ports: FinishSlot starts the poll once it has ended.
  pollRestartPending_ = true;
  if (!AnySlotBusy()) RestartPollWhenIdle();
}

void FlashSrcUiWindow::RestartPollWhenIdle() {
  // Once the page is shown, so the first pass does not find the port boxes half refilled under
  // that page's check.
  QTimer::singleShot(0, this, [this] {
    if (destroyed_ || AnySlotBusy() || !std::exchange(pollRestartPending_, false)) return;
    // The device check's Next is Start, with every item the configuration chose.
    if (configBeforeReupdate_) {
      Config = *std::exchange(configBeforeReupdate_, std::nullopt);
      ShowingFileErrors([this] { UpdateSettingsLabel(); });
    }
    RestartDevicePoll();
  });
}

void FlashSrcUiWindow::StartClick() {
  // Next and the start pictures reach here; while a run goes on nothing may rescan its ports,
  // reset its flags or clear its log.
  if (AnySlotBusy()) return;
  if (!LogIsOpen()) OpenLogFile();
  ShowStatus(kVersionText, kLevelInfo);
  const int p = ProjectNumber;
  if (IsProject27Or28(p)) {
    if (p == 28 && !IsDeviceVersionCurrent()) {
      CloseLogFile();
      return;
    }
    if (ShowModal({"TFormMessagebox", {}}) == kIdCancel) {
      if (p == 28) {
        CloseLogFile();
        ApplicationTerminate();
      }
      return;
    }
  }
  bBackupDone = 0;
  bReupdateMode = 0;
  const bool operatorEdition = IsOperatorEdition(Config);
  if (operatorEdition) Timer1.stop();
  ui_->DownloadInfoMemo->clear();
  ui_->StartButton->setEnabled(false);
  ui_->StopButton->setEnabled(true);
  const bool secondSet = UsesSecondStartSet(Config);
  ShowStartSet(secondSet, false);
  const bool closePictures =
      p == 2 || p == 6 || IsProject27Or28(p) || (operatorEdition && Config.Language != 1);
  if (closePictures) {
    ui_->Image_close0->setVisible(false);
    ui_->Image_close2->setVisible(true);
  }
  if (operatorEdition && Config.Language != 1) ui_->Label_warning_start_japanese->setVisible(true);
  RescanForStart("26");
  const bool versionChecked = p == 25 || p == 26 || operatorEdition;
  const std::string& name = Config.Name;
  const bool modelChecked =
      !versionChecked && (name == "ZR40" || name == "ZR41" || name == "ZR5503" || name == "ZR5508");
  if ((versionChecked && !IsDeviceVersionCurrent()) || (modelChecked && !MatchModelAndSoftware())) {
    CloseLogFile();
    std::error_code ec;
    if (!fs::is_regular_file(LogFolder + "autotest", ec)) fs::remove(LogFilePath(), ec);
    ApplicationTerminate();
    return;
  }
  ShowStatus("Check......completely", kLevelInfo);
  StartOrShowFailure(secondSet, false);
}

void FlashSrcUiWindow::Reupdate1Click() {
  // The menu stays on the background while a run goes on; a re-update then would rescan the
  // ports that the worker holds and show the failure look over a running update.
  if (AnySlotBusy()) return;
  // The lists a running worker uses are its own copies (job hand-over), so switching items off
  // here cannot change a run that still goes on; a start on its slot is refused below.
  const bool backupThisSession = bBackupDone != 0;
  bBackupDone = 1;
  bReupdateMode = 1;
  const std::string stored = ReupdateMilestone(RegReadString("DownloadStatus", ""),
                                               KeptBackupsRemembered(), backupThisSession);
  // A re-update refused before it did anything gives Start its configured items back.
  if (!configBeforeReupdate_) configBeforeReupdate_ = Config;
  if (SwitchOffDoneItems(stored, Config)) ShowStatus("Status was wrong", kLevelFail);
  ShowingFileErrors([this] { UpdateSettingsLabel(); });
  if (!LogIsOpen()) OpenLogFile();
  ui_->DownloadInfoMemo->clear();
  ui_->StartButton->setEnabled(false);
  ui_->StopButton->setEnabled(true);
  const bool secondSet = UsesSecondStartSet(Config, false);
  ShowStartSet(secondSet, false);
  if (secondSet) {
    ui_->Image_close0->setVisible(false);
    ui_->Image_close2->setVisible(true);
  }
  RescanForStart("25");
  ShowStatus("Check......completely", kLevelInfo);
  StartOrShowFailure(secondSet, true);
}

void FlashSrcUiWindow::StopClick() {
  StopSlot(0);
}

void FlashSrcUiWindow::StopSlot(int s) {
  ShowStatus("Shutting down COMM...", kLevelInfo);
  if (auto& w = CommsThreads[static_cast<std::size_t>(s)]) w->Stop();
}

bool FlashSrcUiWindow::StartSlot(int s) {
  // A slot never holds two workers: a start while its worker still runs is refused.
  if (SlotBusy(s)) return false;
  if (!CheckDownloadReady(s)) return false;
  PrepareSlotUi(s);
  LaunchCommsThread(s);
  return true;
}

bool FlashSrcUiWindow::CheckDownloadReady(int s) {
  if (lvFileList.Count() == 0 && Config.bBackup == 0) {
    ShowMessageBox({"No Image File Loaded!", "", MessageButtons::Ok, MessageIcon::None});
    return false;
  }
  // A run with a configuration that failed its checks, or with images that did not all pass
  // theirs, would back the device up, reboot it and only then find what it cannot write.
  if (ConfigurationFailed() || ImageChecksFailed()) {
    const char* text =
        ConfigurationFailed()
            ? "Config.ini failed its checks, the update cannot start."
            : "Image files failed their checks, please choose the image folder again.";
    ShowMessageBox({text, "Download", MessageButtons::Ok, MessageIcon::Warning});
    return false;
  }
  return CheckPortsBeforeDownload(s);
}

bool FlashSrcUiWindow::CheckPortsBeforeDownload(int s) {
  const auto state = [](const PortBox& box) { return PortBoxState{box.Text(), box.Count()}; };
  const auto i = static_cast<std::size_t>(s);
  // A device left in its bootloader (a run that died or was killed around the write) shows no
  // port. Its kept backup lets a re-update write it from there and restore it afterwards.
  startsInBootloader_ = bReupdateMode != 0 && PortCBox.Text().empty() && KeptBackupsRemembered() &&
                        !WaitingBootloaderBusPath().empty();
  if (startsInBootloader_) {
    SlotDiagPort[i] = 0;
    SlotSerialPort[i] = 0;
    return true;
  }
  SlotPorts ports{SlotDiagPort[i], SlotAppPort[i], SlotSerialPort[i]};
  // A re-update starts without an AT port in its box. One the rescan found held by another program
  // is still the device's: the run opens it and fails with the system's reason for it, not on a
  // port number the device does not have.
  PortBoxState serial = state(SerialPortCBox);
  const auto denials = PortAccessDenials();
  const auto held =
      std::ranges::find_if(denials, [](const PortAccessDenial& d) { return d.heldBy.has_value(); });
  if (bReupdateMode != 0 && serial.text.empty() && held != denials.end()) {
    serial = {held->port, 1};
  }
  const PortCheckResult result =
      CheckPorts({state(PortCBox), state(AppPortCBox), serial, bReupdateMode != 0}, Config,
                 DiagPortBusy, SerialPortBusy, ports);
  SlotDiagPort[i] = ports.diag;
  SlotAppPort[i] = ports.app;
  SlotSerialPort[i] = ports.serial;
  if (result.verdict == PortCheckVerdict::Refused) {
    ShowFailureLook();
    // A port that is missing because this user may not open it, or another program holds it: the
    // box says so and what to do, in place of the refusal that reads as if no device were there.
    const bool portMissing =
        PortCBox.Text().empty() || (bReupdateMode == 0 && SerialPortCBox.Text().empty());
    std::optional<MessageBoxRequest> own;
    if (portMissing && !denials.empty()) {
      own = PortAccessBox(Config, denials);
    } else if (PortCBox.Text().empty() && !WaitingBootloaderBusPath().empty()) {
      // A device in its bootloader shows no port at all: the readiness poll, which starts again
      // on the device check, tells of it once more with its way out.
      ShowStatus("Start refused: the device waits in its bootloader", kLevelInfo);
      poll_->RetellWaitingBootloader();
      return false;
    }
    if (own) ShowStatus(LogLineOf(*own), kLevelInfo);
    ShowMessageBox(own ? *own : result.box);
  }
  return result.verdict == PortCheckVerdict::Start;
}

void FlashSrcUiWindow::PrepareSlotUi(int s) {
  const auto i = static_cast<std::size_t>(s);
  DiagPortBusy.Mark(SlotDiagPort[i]);
  SerialPortBusy.Mark(SlotSerialPort[i]);
  SlotGauges[i].Position = 0;
  SlotGauge()->setValue(SlotGauge()->minimum());
  SlotGauge()->setCursor(Qt::PointingHandCursor);
  ui_->StartButton->setEnabled(false);
  ui_->StopButton->setEnabled(true);
  ShowStartSet(UsesSecondStartSet(Config), false);
  ui_->Image_progress->setVisible(false);
  ui_->Image_gif->setVisible(true);
  ui_->GroupBox3->setEnabled(false);
  ui_->lvFileList->setEnabled(false);
  ShowStatus("Syncing......", kLevelInfo);
}

void FlashSrcUiWindow::CreateCommsThread(int s) {
  auto worker = std::make_unique<TCommsThread>(this, &dispatcher_);
  FailedRunLeftDeviceAlone = false;
  worker->OnError = [this, run = worker.get()](void* sender, std::string& text, int index) {
    // On the worker's own thread, before the failure line: how far the run got with the device.
    FailedRunLeftDeviceAlone = !run->FSentIntoBootloader && !run->FWriteBegun;
    OnThreadError(sender, text, index);
  };
  worker->OnProgress = [this](void* sender, int position, int max, int index) {
    OnThreadProgress(sender, position, max, index);
  };
  worker->OnStatusText = [this](void* sender, CommStatus status, std::string& text, int index,
                                MESSAGE_TYPE type) {
    OnThreadStatus(sender, status, text, index, type);
  };
  worker->Priority = platform::ThreadPriority::AboveNormal;
  FillJob(*worker, s);
  worker->bDeviceInBootloader = startsInBootloader_ ? 1 : 0;
  worker->OnTerminate = [this, s] { OnThreadTerminate(s); };
  CommsThreads[static_cast<std::size_t>(s)] = std::move(worker);
}

void FlashSrcUiWindow::LaunchCommsThread(int s) {
  CreateCommsThread(s);
  ui_->Image_gif->setVisible(true);
  CommsThreads[static_cast<std::size_t>(s)]->Resume();
}

void FlashSrcUiWindow::OnThreadTerminate(int s) {
  FinishSlot(s);
}

void FlashSrcUiWindow::FinishSlot(int s) {
  const auto i = static_cast<std::size_t>(s);
  // Execute has returned: the release only joins the finished thread.
  CommsThreads[i].reset();
  DiagPortBusy.Clear(SlotDiagPort[i]);
  SerialPortBusy.Clear(SlotSerialPort[i]);
  ui_->StopButton->setEnabled(false);
  ui_->Image_close0->setVisible(true);
  ui_->Image_close2->setVisible(false);
  const int p = ProjectNumber;
  const bool operatorEdition = IsOperatorEdition(Config);
  if (p == 6 || operatorEdition) ui_->CloseButton->setEnabled(true);
  const auto hideSecondSet = [&] {
    for (int k = 0; k < 4; ++k)
      findChild<QWidget*>(QString("Image_start%1_%1").arg(k))->setVisible(false);
  };
  if (p == 2) {
    hideSecondSet();
    ui_->Image_finish3->setVisible(true);
  } else if (p == 6) {
    hideSecondSet();
    ui_->Image_finish0->setVisible(true);
  } else if (IsProject27Or28(p) || Config.Language == 1) {
    ShowStartSet(true, false);
  } else if (operatorEdition) {
    hideSecondSet();
    ui_->Image_finish0->setVisible(true);
    ui_->Label_warning_start_japanese->setVisible(false);
  } else {
    ShowStartSet(false, false);
  }
  ui_->Image_progress->setVisible(false);
  ui_->Image_gif->setVisible(false);
  ui_->lvFileList->setEnabled(true);
  ui_->GroupBox3->setEnabled(true);
  SlotGauge()->unsetCursor();
  // Whatever this run was (another device's pass too), a backup that is still kept can be
  // restored from here; the run's own end is known now, its last line shown before.
  if (KeptBackupsRemembered()) Reupdate1->setVisible(true);
  MirrorEngineState();
  if (pollRestartPending_) RestartPollWhenIdle();
}

void FlashSrcUiWindow::OnThreadStatus(void*, CommStatus, std::string& text, int index,
                                      MESSAGE_TYPE type) {
  if (index < 0 || index >= kSlotCount) {
    ShowInternalError(" Index value out of bounds");
    return;
  }
  ShowStatus(text, type);
}

void FlashSrcUiWindow::OnThreadError(void*, std::string& text, int) {
  ShowStatus(text, kLevelFail);
}

void FlashSrcUiWindow::OnThreadProgress(void*, int position, int max, int index) {
  if (index < 0 || index >= kSlotCount) return;
  SlotGauges[static_cast<std::size_t>(index)].MaxValue = max;
  SlotGauges[static_cast<std::size_t>(index)].Position = position;
}

void FlashSrcUiWindow::ShowInternalError(const std::string& text) {
  ShowStatus("Internal error found: " + text, kLevelFail);
}

void FlashSrcUiWindow::ImageFolderBrowseButtonClick() {
  std::optional<std::string> chosen;
  if (hooks_.chooseFolder) {
    chosen = hooks_.chooseFolder(ImageFolder);
  } else {
    const QString dir =
        QFileDialog::getExistingDirectory(this, "Please Select Image Folder", Q(ImageFolder));
    if (!dir.isEmpty()) chosen = dir.toStdString();
  }
  if (chosen) ShowingFileErrors([this, &chosen] { UseImageFolder(*chosen); });
}

void FlashSrcUiWindow::ImageFolderEditClick() {
  ImageFolderBrowseButtonClick();
}

void FlashSrcUiWindow::UseImageFolder(const std::string& folder) {
  ImageFolder = folder;
  lvFileList.Clear();
  ui_->ImageFolderEdit->setText(Q(folder));
  LoadImageFiles(folder);
}

void FlashSrcUiWindow::UpdateSettingsLabel() {
  ui_->lblSettings->setText(Q(SettingsSummary(Config)));
  LoadImageFiles(ImageFolder);
}

void FlashSrcUiWindow::ShowingFileErrors(const std::function<void()>& pass) {
  try {
    pass();
  } catch (const std::exception& e) {
    ShowMessageBox({e.what(), "", MessageButtons::Ok, MessageIcon::Error});
  }
}

}  // namespace corvane::ui
