#include "ui/flash_src_ui_window.h"
#include "ui/qt_text.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QFile>
#include <QFileDialog>
#include <QGuiApplication>
#include <QMenu>
#include <QScreen>
#include <QThread>
#include <QTimer>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <utility>

#include "core/projects.h"
#include "link/discovery_wait.h"
#include "platform/clock.h"
#include "platform/device_monitor.h"
#include "platform/device_tree.h"
#include "platform/last_error.h"
#include "platform/named_lock.h"
#include "platform/resources.h"
#include "platform/settings_store.h"
#include "platform/user_folders.h"
#include "ui/backup_choice_dialog.h"
#include "ui/dialogs/message_dialog.h"
#include "ui/dialogs/startup_forms.h"
#include "ui/main_window_skin.h"
#include "ui_FlashSrcUiForm.h"

namespace corvane::ui {

namespace {

namespace fs = std::filesystem;

// How long shutdown waits for a stopped worker: every wait of the worker ends on a stop, so it
// ends within one step; this bound only guards against a worker that never does.
constexpr auto kWorkerStopBound = std::chrono::seconds(30);

void SetJapaneseFont(QWidget* w) {
  QFont f = w->font();
  f.setFamily("MS PGothic");
  w->setFont(f);
}

void SetTextColour(QWidget* w, Qt::GlobalColor colour) {
  QPalette p = w->palette();
  p.setColor(QPalette::WindowText, colour);
  w->setPalette(p);
}

}  // namespace

// ---- Start-up ---------------------------------------------------------------------------------

FlashSrcUiWindow::FlashSrcUiWindow(Hooks hooks, QWidget* parent)
    : QWidget(parent), ui_(std::make_unique<Ui::FlashSrcUiForm>()), hooks_(std::move(hooks)) {
  ui_->setupUi(this);
  ApplyMainWindowSkin(*this, *ui_);
  InstallStatusPanel();
  WirePageHandlers();
  if (hooks_.messageBox) MessageBoxHandler = hooks_.messageBox;
  PopupMenu1 = new QMenu(this);
  PopupMenu1->setObjectName("PopupMenu1");
  Reupdate1 = PopupMenu1->addAction("Re_update");
  Reupdate1->setObjectName("Reupdate1");
  Reupdate1->setVisible(false);
  connect(Reupdate1, &QAction::triggered, this, [this] { Reupdate1Click(); });
  ui_->Image_Big->setContextMenuPolicy(Qt::CustomContextMenu);
  // A menu with no item on offer would only swallow the next click.
  connect(ui_->Image_Big, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
    if (Reupdate1->isVisible()) PopupMenu1->popup(ui_->Image_Big->mapToGlobal(at));
  });
  connect(ui_->StartButton, &QPushButton::clicked, this, [this] { StartClick(); });
  connect(ui_->StopButton, &QPushButton::clicked, this, [this] { StopClick(); });
  connect(ui_->ImageFolderBrowseButton, &QPushButton::clicked, this,
          [this] { ImageFolderBrowseButtonClick(); });
  connect(ui_->PortCBox, &QComboBox::activated, this, [this](int i) { PortCBox.Select(i); });
  connect(ui_->SerialPortCBox, &QComboBox::activated, this,
          [this](int i) { SerialPortCBox.Select(i); });
  connect(ui_->AppPortCBox, &QComboBox::activated, this, [this](int i) { AppPortCBox.Select(i); });
  // The device time-out counts program time, as every wait does.
  Timer1.setInterval(std::chrono::duration_cast<std::chrono::milliseconds>(
      platform::clock().ToReal(std::chrono::milliseconds(20000))));
  connect(&Timer1, &QTimer::timeout, this, [this] { Timer1Timer(); });
  Timer2.setInterval(2000);
  connect(&Timer2, &QTimer::timeout, this, [this] { Timer2Timer(); });
  poll_ = std::make_unique<DevicePoll>(*this, *this, dispatcher_, hooks_.startHelper);
  drain_.setInterval(5);
  connect(&drain_, &QTimer::timeout, this, [this] { dispatcher_.RunPending(); });
  drain_.start();
  mirror_.setInterval(100);
  connect(&mirror_, &QTimer::timeout, this, [this] { MirrorEngineState(); });
  // The image scan runs on the GUI thread; the list view follows its model.
  lvFileList.OnChange = [this] {
    ui_->lvFileList->clear();
    for (const auto& item : lvFileList.Items()) ui_->lvFileList->addItem(Q(item.Caption));
  };

  // Folders.
  if (const auto temp = platform::PrivateTempFolder()) {
    TempFolder = *temp;
  } else {
    // Whose folder stands there and why it is refused, in the language of the configuration
    // that cannot be read without it.
    const auto refusal = platform::PrivateTempFolderRefusal();
    ShowMessageBox(refusal ? PrivateFolderNotice(WindowLanguageOfConfigText(ConfigText()), *refusal)
                           : MessageBoxRequest{"Could not get dir path", "Warning",
                                               MessageButtons::Ok, MessageIcon::None});
    ApplicationTerminate();
  }
  if (!TempFolder.empty()) TempFilesDir = TempFolder + "TempFiles";
  std::string date = LogNow().date;
  std::replace(date.begin(), date.end(), '/', '_');
  BackupDir = platform::UserDataFolder() + "Backup/" + date;
  LogFolder = platform::UserStateFolder();
  try {
    // A work folder that a killed program left behind may hold another package's files, which
    // the image scan would take for this one's. Only one instance runs ("Downloading_Mutex").
    if (!TempFilesDir.empty()) {
      DeleteFolderTree(TempFilesDir);
      CreateFolderPath(TempFilesDir);
    }
    CreateFolderPath(BackupDir);
    platform::SleepMs(100);
    if (!TempFilesDir.empty()) WriteEmbeddedConfig();

    FlashCreate();

    if (Config.Packet == 2 && !TempFolder.empty()) {
      TempFiles2Dir = TempFolder + "TempFiles2";
      DeleteFolderTree(TempFiles2Dir);
      CreateFolderPath(TempFiles2Dir);
      ExtractSecondPackage(2);
      if (Config.Packet == 2) LoadSecondPackageConfig(TempFiles2Dir + "/Config.ini");
    }
  } catch (...) {
    // The window is never made, so its shutdown never runs: the start-up takes its work folders
    // with it.
    DeleteWorkFolders();
    throw;
  }
  EditionStartup();
  // The poll's thread calls the window's sinks, which a class built on the window may override:
  // it starts once the whole object is built, at the first turn of the event loop.
  if (!startupEnding_ && ProjectNumber != 41) {
    firstPollPending_ = true;
    QTimer::singleShot(0, this, [this] {
      if (std::exchange(firstPollPending_, false) && !closing_) RestartDevicePoll();
    });
  }
  Timer1.setSingleShot(false);
  if (ProjectNumber == 42 || IsOperatorEdition(Config))
    Timer1.start();
  else
    Timer1.stop();
  ApplyEditionLook();
  if (Config.bSwitchFastbootMode != 0) StartXloadThread();
  bDeviceReady = 0;

  // The window's device-change notices: the worker waits on the flags they set.
  tree_ = std::make_unique<platform::DeviceTree>();
  monitor_ = std::make_unique<platform::DeviceMonitor>(
      *tree_, dispatcher_, [this](const platform::DeviceChange& c) {
        OnDeviceChange(c.kind == platform::DeviceChange::Kind::Arrival,
                       c.kind == platform::DeviceChange::Kind::Removal &&
                           c.type == platform::DeviceChange::Type::Port);
      });
  monitor_->Start();
  mirror_.start();
  MirrorEngineState();
}

FlashSrcUiWindow::~FlashSrcUiWindow() {
  FlashDestroy();
}

void FlashSrcUiWindow::WriteEmbeddedConfig() {
  const std::string path = TempFilesDir + "/Config.ini";
  if (!hooks_.configFile) {
    platform::WriteResource("ConfigFile", "INI", path);
    return;
  }
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << *hooks_.configFile;
  if (!out) throw std::runtime_error("Could not write " + path);
}

std::string FlashSrcUiWindow::ConfigText() const {
  if (hooks_.configFile) return *hooks_.configFile;
  const auto bytes = platform::FindResource("ConfigFile", "INI");
  return bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
}

void FlashSrcUiWindow::FlashCreate() {
  // Without the private temporary folder there is no work folder and no Config.ini in it; the
  // path would name one at the root of the file system.
  if (TempFilesDir.empty()) {
    throw std::runtime_error(
        "Could not read Config.ini: there is no private temporary folder to hold the work folder.");
  }
  LoadConfig(TempFilesDir + "/Config.ini");
  resize(513, 343);
  setWindowTitle(Q(Config.Caption));
  ui_->Label_title->setText(Q(Config.Caption));
  if (ProjectNumber == 41) {
    setWindowFlags(windowFlags() | Qt::WindowStaysOnTopHint | Qt::Dialog);
    resize(480, 185);
    ui_->GroupBox1->move(0, 0);
    setWindowTitle(Q("Halvane上网卡软件版本升级程序"));
  }
  InitSlots();
  ExtractPackage();
  ui_->ImageFolderEdit->setText(Q(TempFilesDir));
  CheckForComPorts();
  Registry = std::make_unique<platform::SettingsStore>(platform::SettingsStore::DefaultPath());
  StartupRegistryReads();
  ui_->StopButton->setEnabled(false);
  ui_->StartButton->setEnabled(false);
  ShowStartSet(UsesSecondStartSet(Config), false);
  ui_->StatusBar->showMessage("Welcome to Corvane_RAVOD!!");
  ImageFolder = ui_->ImageFolderEdit->text().toStdString();
  UpdateSettingsLabel();
  if (IsProject27Or28(ProjectNumber)) {
    SetJapaneseFont(ui_->Label_status);
    ui_->Label_status->setText(Q("準備中"));
  } else {
    ui_->Label_status->setText("Not Ready");
  }
}

void FlashSrcUiWindow::StartupRegistryReads() {
  const std::string status = RegReadString("DownloadStatus", "");
  // A backup that was never wholly restored is offered whatever the last run stored.
  Reupdate1->setVisible(ReupdateOffered(status) || KeptBackupsRemembered());
  // Without its settings the program numbers no port and remembers no backup: it cannot start.
  if (!RegWriteString("", "temp")) {
    const int code = platform::GetLastError();
    throw std::runtime_error(
        SettingsFileFailure(Config, Registry->path(), std::generic_category().message(code)));
  }
  SelectComEntry(PortCBox, RegReadInteger("COMM Port", 1));
  SelectComEntry(SerialPortCBox, RegReadInteger("SerialCOMM Port", 1));
}

void FlashSrcUiWindow::ShutdownRegistryWrites() {
  const auto number = [](const PortBox& box) {
    const std::string text = box.Text();
    return text.empty() ? 1u : static_cast<std::uint32_t>(ComNumberOfText(text));
  };
  RegWriteString("Image File Folder", ImageFolder);
  RegWriteInteger("COMM Port", number(PortCBox));
  RegWriteInteger("SerialCOMM Port", number(SerialPortCBox));
}

bool FlashSrcUiWindow::IsConnectionUtilityRunning() {
  for (const char* name : {"Mutex_QX_0_Modem", "Quillbrook3G_Tovala_ShowModem", "QBRUSBModem_Mutex",
                           "inno setup quillbrook sw"}) {
    if (platform::CreateNamedLock(name) == platform::NamedLockResult::AlreadyExisted) return true;
  }
  return false;
}

void FlashSrcUiWindow::ShowTitle() {
  QApplication::setApplicationDisplayName(Q(Config.Caption));
  for (QWidget* w :
       {static_cast<QWidget*>(ui_->Label_title), static_cast<QWidget*>(ui_->Label_about),
        static_cast<QWidget*>(ui_->Label_about1), static_cast<QWidget*>(ui_->Image_warning),
        static_cast<QWidget*>(ui_->Label_warning)}) {
    w->setVisible(true);
  }
}

void FlashSrcUiWindow::EditionStartup() {
  const auto wizard = [&](ModalRequest request) {
    if (ShowModal(request) != kIdOk) {
      ApplicationTerminate();
      startupEnding_ = true;
      return false;
    }
    return true;
  };
  const auto edition = OperatorEditionTextsFor(Config);
  if (edition) {
    // Connection software of the operators: all three are probed whatever the outcome.
    for (const char* name :
         {"Mutex_QX_0_Modem", "Quillbrook3G_Tovala_ShowModem", "QBRUSBModem_Mutex"}) {
      if (platform::CreateNamedLock(name) == platform::NamedLockResult::AlreadyExisted) {
        ShowMessageBox(
            {edition->utilityText, edition->boxCaption, MessageButtons::Ok, MessageIcon::None});
        ApplicationTerminate();
        startupEnding_ = true;
      }
    }
  }
  const int p = ProjectNumber;
  if (p == 2 || p == 6) {
    for (QWidget* w :
         {static_cast<QWidget*>(ui_->Label_title), static_cast<QWidget*>(ui_->Label_about),
          static_cast<QWidget*>(ui_->Label_about1), static_cast<QWidget*>(ui_->Image_warning),
          static_cast<QWidget*>(ui_->Label_warning)}) {
      w->setVisible(false);
    }
    const std::string model = p == 2 ? "K41RV" : "K44RV";
    const std::string title = model + "アップデートツール V1.1";
    QApplication::setApplicationDisplayName(Q(title));
    ModalRequest r{
        "TFormGuide",
        {{"Caption", title}, {"StaticText1", "Tirnel " + model + " Version Up Toolへようこそ"}}};
    if (p == 6) {
      r.texts.emplace_back(
          "StaticText2",
          "このプログラムはご使用のPCへTirnel K44RVのソフトウェアをインストールします。"
          "インストールする場合は、「次へ」をクリックしてください。インストールせずに"
          "終了する場合は、「キャンセル」をクリックしてください。");
    }
    r.texts.emplace_back("StaticText7",
                         "Tirnel " + model +
                             " Version Up Toolにてバージョンアップを行うためには、この"
                             "契約に同意する必要があります。使用許諾契約書に同意していた"
                             "だけましたら、下のチェックボックスをクリックして「次へ」を"
                             "クリックしてください。");
    wizard(r);
  } else if (p == 19) {
    if (wizard({"TFormGuide1", {}})) ShowTitle();
  } else if (edition) {
    for (QWidget* w :
         {static_cast<QWidget*>(ui_->Label_title), static_cast<QWidget*>(ui_->Label_about),
          static_cast<QWidget*>(ui_->Label_about1)}) {
      w->setVisible(false);
    }
    QApplication::setApplicationDisplayName(Q(edition->windowTitle));
    ui_->Label_title_japannese->setText(Q(edition->titleLabel));
    ui_->Label_title_japannese->setVisible(true);
    ui_->Label_about_japannese->setText(Q("アップデートツールについて"));
    ui_->Label_about_japannese->setVisible(true);
    ui_->Label_warning_start_japanese->setText(
        Q("ファームウェア更新中はデータカードを取り外さないでください"));
    ui_->Label_warning_finish_japanese->setText(Q("ファームウェア更新が正常に完了しました"));
    ui_->Image_warning->setVisible(false);
    ui_->Label_warning->setVisible(false);
    ModalRequest r{"TFormGuide2",
                   {{"Caption", edition->windowTitle}, {"Label1", "アップデートツール V1.0"}}};
    for (const auto& [control, text] : {std::pair{"StaticText1", edition->staticText1},
                                        std::pair{"StaticText2", edition->staticText2},
                                        std::pair{"StaticText7", edition->staticText7},
                                        std::pair{"StaticText5", edition->staticText5}}) {
      if (!text.empty()) r.texts.emplace_back(control, text);
    }
    if (wizard(r)) ShowTitle();
  } else if (p == 41) {
    if (wizard({"TFormGuide3", {}})) StartClick();
  } else {
    if (p == 28) wizard({"TFormGuide2", {{"Caption", "K47SB Software Update Tool"}}});
    if (IsConnectionUtilityRunning()) {
      ShowMessageBox(UtilityRunningBox(p));
      ApplicationTerminate();
      startupEnding_ = true;
    }
    ShowTitle();
  }
}

int FlashSrcUiWindow::ShowModal(const ModalRequest& request) {
  // A request to end makes every later modal form return at once without OK.
  if (bTerminateRequested) return kIdCancel;
  if (hooks_.modal) return hooks_.modal(request);
  // The guides open centred on the main window, so the user sees it first; the installer-style
  // guide stands on the screen's centre by itself.
  const bool showsWindow = !isVisible() && request.form != "TFormGuide3";
  if (showsWindow) ShowOnScreen();
  const int result = dialogs::ShowStartupForm(
      request.form, request.texts,
      {ProjectNumber, EditionFlags, [this] { return IsDiagPortPresent(); }}, this);
  // A guide left without OK ends the program: the window goes with it.
  if (showsWindow && result != kIdOk) hide();
  return result;
}

void FlashSrcUiWindow::ShowOnScreen() {
  if (!placed_) {
    placed_ = true;
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
      const QRect area = screen->availableGeometry();
      move(area.center() - QPoint(width() / 2, height() / 2));
    }
  }
  show();
}

void FlashSrcUiWindow::ApplicationTerminate() {
  TFlashSrcUiForm::ApplicationTerminate();
  QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection);
}

// ---- Shutdown ---------------------------------------------------------------------------------

void FlashSrcUiWindow::closeEvent(QCloseEvent* event) {
  if (!FormCloseQuery()) {
    event->ignore();
    return;
  }
  event->accept();
  FlashDestroy();
}

bool FlashSrcUiWindow::FormCloseQuery() {
  if (destroyed_ || !AnySlotBusy()) return true;
  const CloseQuestion q = CloseQuestionFor(ProjectNumber);
  if (ShowMessageBox(q.box) != q.closingAnswer) return false;
  if (bBackupDone != 0 && bReupdateMode == 0) Reupdate1->setVisible(true);
  return true;
}

void FlashSrcUiWindow::FlashDestroy() {
  if (destroyed_) return;
  destroyed_ = true;
  closing_ = true;
  mirror_.stop();
  Timer1.stop();
  EndDevicePoll();
  EndAdbParts();
  for (auto& worker : CommsThreads) {
    if (worker) worker->Stop();
  }
  // The worker reads the window and reports to it: nothing it uses is released before it ended.
  const auto deadline = std::chrono::steady_clock::now() + kWorkerStopBound;
  for (auto& worker : CommsThreads) {
    while (worker && worker->Started() && !worker->Finished() &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (worker && worker->Started() && !worker->Finished()) {
      // A worker that does not end cannot be released safely; end the process instead.
      ShutdownRegistryWrites();
      std::_Exit(0);
    }
    worker.reset();
  }
  if (monitor_) monitor_->Stop();
  ShutdownRegistryWrites();
  Registry.reset();
  CloseLogFile();
  DeleteWorkFolders();
}

void FlashSrcUiWindow::DeleteWorkFolders() {
  if (!TempFilesDir.empty()) DeleteFolderTree(TempFilesDir);
  if (Config.Packet == 2 && !TempFiles2Dir.empty()) DeleteFolderTree(TempFiles2Dir);
}

// ---- Sinks ------------------------------------------------------------------------------------

void FlashSrcUiWindow::RunOnGui(std::function<void()> fn) {
  if (QThread::currentThread() == thread()) {
    fn();
  } else {
    dispatcher_.Post(std::move(fn));
  }
}

void FlashSrcUiWindow::ShowStatus(const std::string& text, int level) {
  const StatusEffects fx = SinkStatus(text, level);
  RunOnGui([this, fx] { ApplyStatusEffects(fx); });
}

void FlashSrcUiWindow::ApplyStatusEffects(const StatusEffects& fx) {
  if (fx.memo != MemoColour::Unchanged) {
    QPalette p = ui_->DownloadInfoMemo->palette();
    const QColor colour = fx.memo == MemoColour::Red    ? QColor(255, 0, 0)
                          : fx.memo == MemoColour::Lime ? QColor(0, 255, 0)
                                                        : palette().color(QPalette::Window);
    p.setColor(QPalette::Base, colour);
    ui_->DownloadInfoMemo->setPalette(p);
  }
  // A backup that is still kept offers it again once the run has ended (FinishSlot).
  if (fx.reupdateVisible) Reupdate1->setVisible(*fx.reupdateVisible);
  if (fx.level == kLevelNormal) SetTextColour(ui_->Label_status, Qt::black);
  if (fx.backToDeviceCheck) ReturnToDeviceCheck();
  if (fx.resultPage) {
    ui_->Memo1->setVisible(false);
    ui_->Label13->setText(Q(fx.resultPage->title));
    ui_->Label14->setVisible(false);
    ui_->Label15->setText(Q(fx.resultPage->text));
    ui_->Label15->setVisible(true);
    for (QWidget* w : {ui_->Label20, ui_->Label21, ui_->Image16, ui_->Image17})
      w->setVisible(false);
    ui_->Image4->setVisible(true);
    ui_->Label16->setVisible(true);
  }
  if (fx.operatorDonePage || fx.operatorFailPage) {
    const QRect before = geometry();
    const QSize size = fx.operatorDonePage ? QSize(510, 395) : QSize(300, 165);
    ui_->GroupBox1->setVisible(false);
    if (fx.operatorDonePage) {
      setWindowTitle(Q("Halvane上网卡软件版本升级已完成"));
      ui_->Label_CustomVersion->setText(Q(Config.Version));
      ui_->GroupBox2->move(0, 0);
      ui_->GroupBox2->setVisible(true);
    } else {
      ui_->GroupBox2->setVisible(false);
      setWindowTitle(Q("上网卡固件升级失败"));
      ui_->GroupBox4->move(0, 0);
      ui_->GroupBox4->setVisible(true);
    }
    setGeometry(before.x() - (size.width() - before.width()) / 2,
                before.y() - (size.height() - before.height()) / 2, size.width(), size.height());
  }
  ui_->StatusBar->update();
  // After the page, which the box then stands over.
  if (fx.notice) ShowMessageBox(*fx.notice);
}

int FlashSrcUiWindow::PresentMessageBox(const MessageBoxRequest& r) {
  if (MessageBoxHandler) return MessageBoxHandler(r);
  return dialogs::ShowMessageDialog(r, this);
}

int FlashSrcUiWindow::ShowMessageBox(const MessageBoxRequest& request) {
  if (QThread::currentThread() == thread()) return PresentMessageBox(request);
  // Another thread asks the GUI thread and waits for the answer; once the window closes no box is
  // shown any more and the question counts as cancelled.
  if (closing_) return kIdCancel;
  auto answer = std::make_shared<std::promise<int>>();
  auto future = answer->get_future();
  dispatcher_.Post([this, request, answer] { answer->set_value(PresentMessageBox(request)); });
  // A box asked for inside a readiness pass gives way to the poll's stop as well.
  while (future.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
    if (closing_ || DiscoveryStopRequested()) return kIdCancel;
  }
  return future.get();
}

std::optional<std::size_t> FlashSrcUiWindow::AskBackupChoice(
    const std::vector<BackupCandidate>& candidates) {
  if (BackupChoiceHandler || candidates.size() == 1)
    return TFlashSrcUiForm::AskBackupChoice(candidates);
  const auto ask = [this, candidates] {
    return AskWhichBackup(BackupQuestionFor(Config), candidates, this);
  };
  if (QThread::currentThread() == thread()) return ask();
  // As a message box from another thread: asked on the GUI thread, and no choice once closing.
  if (closing_) return std::nullopt;
  auto answer = std::make_shared<std::promise<std::optional<std::size_t>>>();
  auto future = answer->get_future();
  dispatcher_.Post([answer, ask] { answer->set_value(ask()); });
  while (future.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
    if (closing_) return std::nullopt;
  }
  return future.get();
}

// ---- Mirrors of the engine's state --------------------------------------------------------------

void FlashSrcUiWindow::MirrorEngineState() {
  const auto mirror = [](QComboBox* combo, const PortBox& box, unsigned long& revision) {
    if (box.Revision() == revision) return;
    revision = box.Revision();
    combo->clear();
    for (const auto& item : box.Items()) combo->addItem(Q(item));
    combo->setCurrentIndex(box.ItemIndex());
  };
  mirror(ui_->PortCBox, PortCBox, boxRevisions_[0]);
  mirror(ui_->AppPortCBox, AppPortCBox, boxRevisions_[1]);
  mirror(ui_->SerialPortCBox, SerialPortCBox, boxRevisions_[2]);
  const corvane::SlotGauge& g = SlotGauges[0];
  QProgressBar* gauge = SlotGauge();
  gauge->setMaximum(g.MaxValue.load());
  gauge->setValue(std::min(g.Position.load(), g.MaxValue.load()));
  if (Image_gif.Visible.exchange(false)) ui_->Image_gif->setVisible(true);
  ui_->Label_version->setText(Q(Label_version.Get()));
}

QProgressBar* FlashSrcUiWindow::SlotGauge() const {
  return ProjectNumber == 41 ? ui_->CGauge1 : ui_->ProgressBar;
}

void FlashSrcUiWindow::OnDeviceChange(bool arrival, bool portRemoval) {
  bDeviceChanged = 1;
  if (arrival) bDeviceArrived = 1;
  const bool restarts = IsProject27Or28(ProjectNumber) || Config.bCheckProjectCode != 0;
  if (restarts && portRemoval && !AnySlotBusy()) RestartDevicePoll();
}

}  // namespace corvane::ui
