// The main window: the Qt part of TFlashSrcUiForm. It holds the widgets of the window description
// (ui/forms/FlashSrcUiForm.ui) and the handlers of start-up, Start, re-update, the download slot,
// the status sink's effects and closing. Decisions live in the toolkit-free part (core/ and
// window/); the widgets are touched on the GUI thread only: the worker reaches them through queued
// calls.
#pragma once

#include <QFont>
#include <QPoint>
#include <QRect>
#include <QString>
#include <QTimer>
#include <QWidget>
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/comms_thread.h"
#include "core/flash_src_ui_form.h"
#include "platform/dispatcher.h"
#include "ui/poll/device_poll.h"
#include "ui/poll/poll_view.h"
#include "window/bootloader_reboot.h"
#include "window/window_pages.h"
#include "window/window_rules.h"
#include "window/xload_pusher.h"

class QAction;
class QLabel;
class QMenu;
class QPainter;
class QProgressBar;
class QPushButton;

namespace Ui {
class FlashSrcUiForm;
}

namespace corvane::dialogs {
class TFlashSrcAboutForm;
class TFormSettings;
}  // namespace corvane::dialogs

namespace platform {
class DeviceTree;
class DeviceMonitor;
}  // namespace platform

namespace corvane::ui {

// A modal form that start-up or Start shows, with the texts it sets on it.
struct ModalRequest {
  std::string form;  // "TFormGuide", "TFormGuide1", "TFormGuide2", "TFormGuide3", "TFormMessagebox"
  std::vector<std::pair<std::string, std::string>> texts;  // control, text ("Caption" too)
};

class FlashSrcUiWindow : public QWidget, public TFlashSrcUiForm, public PollView {
 public:
  struct Hooks {
    // Shows a modal form and returns its result (kIdOk, kIdCancel); a stand-in dialog otherwise.
    std::function<int(const ModalRequest&)> modal;
    // The folder selection dialog; nullopt when the user chose none.
    std::function<std::optional<std::string>(const std::string& start)> chooseFolder;
    // Answers message boxes from start-up on (MessageBoxHandler).
    std::function<int(const MessageBoxRequest&)> messageBox;
    // The text of the configuration resource, in place of the embedded one (other editions).
    std::optional<std::string> configFile;
    // Starts a helper program of the readiness poll, in place of starting it hidden.
    DevicePoll::HelperStarter startHelper;
  };

  // The whole start-up of the window.
  explicit FlashSrcUiWindow(Hooks hooks = {}, QWidget* parent = nullptr);
  // Runs the shutdown when closing has not yet.
  ~FlashSrcUiWindow() override;

  Ui::FlashSrcUiForm& Form() { return *ui_; }

  // ---- Sinks (any thread) ---------------------------------------------------------------------
  void ShowStatus(const std::string& text, int level) override;
  int ShowMessageBox(const MessageBoxRequest& request) override;
  std::optional<std::size_t> AskBackupChoice(
      const std::vector<BackupCandidate>& candidates) override;
  void ApplicationTerminate() override;

  // ---- Start-up and shutdown ------------------------------------------------------------------
  void FlashCreate();
  void FlashDestroy();
  bool IsConnectionUtilityRunning();
  // Whether start-up decided that the program ends.
  bool StartupEnding() const { return startupEnding_; }
  // Shows the window, centred on the screen the first time.
  void ShowOnScreen();

  // ---- Download slot and update control (slot 0 only) ------------------------------------------
  void InitSlots();
  void StartClick();
  void Reupdate1Click();
  void StopClick();
  bool StartSlot(int s);
  bool CheckDownloadReady(int s);
  bool CheckPortsBeforeDownload(int s);
  void PrepareSlotUi(int s);
  void CreateCommsThread(int s);
  void LaunchCommsThread(int s);
  void OnThreadTerminate(int s);
  void FinishSlot(int s);
  void StopSlot(int s);
  void OnThreadStatus(void* sender, CommStatus status, std::string& text, int index,
                      MESSAGE_TYPE type);
  void OnThreadError(void* sender, std::string& text, int index);
  void OnThreadProgress(void* sender, int position, int max, int index);
  void ShowInternalError(const std::string& text);
  // True when the window may close now.
  bool FormCloseQuery();
  void ImageFolderBrowseButtonClick();
  // A click into the image folder box: the same choice as the Browse button.
  void ImageFolderEditClick();
  // What the folder choice does once a folder was chosen.
  void UseImageFolder(const std::string& folder);
  void UpdateSettingsLabel();
  // Runs a pass of the image checks that a user's action started. An image file that exists but
  // cannot be read raises out of the pass: it is shown, as the class library shows an exception
  // that leaves an event handler, and Start stays refused, since the pass never completed. At
  // start-up the error ends the program instead (main).
  void ShowingFileErrors(const std::function<void()>& pass);
  bool SlotBusy(int s) const { return CommsThreads[static_cast<std::size_t>(s)] != nullptr; }
  bool AnySlotBusy() const;

  std::array<std::unique_ptr<TCommsThread>, kSlotCount> CommsThreads;
  PortBusyTable DiagPortBusy;
  PortBusyTable SerialPortBusy;

  std::string TempFolder;  // the private temporary folder, ending with "/"
  std::string ImageFolder;
  QAction* Reupdate1 = nullptr;
  QMenu* PopupMenu1 = nullptr;
  QTimer Timer1;
  QTimer Timer2;

  // ---- The status bar's panel (ui/status_panel.cpp) ---------------------------------------------
  void InstallStatusPanel();
  void StatusBarDrawPanel(QPainter& canvas, const QRect& rect);
  // The panel's text; nothing in the window sets one, so the panel stays empty.
  QString StatusPanelText;

  // ---- Pages, hot spots, picture buttons and the edition look ---------------------------------
  void nextButtonClick();
  void Label20Click();  // Cancel
  void Label16Click();  // Finish
  void Image_close0MouseDown();
  void Image_close0MouseUp();
  void Image_min0MouseDown();
  void Image_min0MouseUp();
  // Dragging by the background; cursor positions on the screen.
  void Image_BigMouseDown(QPoint cursor);
  void Image_BigMouseMove(QPoint cursor);
  void Image_BigMouseUp();
  // The start sets (second: Image_start0_0..Image_start3_3) and the finish set.
  void StartPictureEvent(bool secondSet, PictureEvent event);
  void FinishPictureEvent(PictureEvent event);
  // The About link: "A" and "bout", and the Japanese labels that share one pair of handlers.
  void Label_aboutMouseDown();
  void Label_aboutMouseUp();
  void Label_about_japanneseMouseDown();
  void Label_about_japanneseMouseUp();
  void AboutFlashRavod1Click();
  // Handlers that no control of the window is bound to: the about box as it stands, the download
  // options, closing, and a picture's press (nothing) and release (the about box).
  void ActivateAboutBox();
  void ConfigurationMenuItemClick();
  void ExitMenuItemClick();
  void Image_about0MouseDown() {}
  void Image_about0MouseUp();
  void ApplyEditionLook();
  bool IsVersion2Device() const;
  // Shows the pictures of a set (names: its four pictures, normal to disabled) as `change` says.
  void ApplyPictureSet(const std::array<QLabel*, 4>& set, const PictureSetChange& change);
  std::array<QLabel*, 4> StartSet(bool secondSet) const;
  std::array<QLabel*, 4> FinishSet() const;

  // Next clicks so far; never reset.
  std::int32_t WizardStep = 0;
  // The Next clicks after which the update page has started the update.
  static constexpr std::int32_t kWizardStepsToStart = 3;
  // The about box the program made for this window; nothing opens while there is none.
  dialogs::TFlashSrcAboutForm* AboutBox = nullptr;
  // The download options dialog the program made for this window.
  dialogs::TFormSettings* SettingsBox = nullptr;

  // ---- Steps that other parts of the window own ------------------------------------------------
  void RestartDevicePoll();
  void EndDevicePoll();
  void StartXloadThread();
  bool IsDeviceVersionCurrent();
  bool MatchModelAndSoftware();
  void Timer1Timer();
  void Timer2Timer();
  bool DevicePollRunning() const { return poll_ && poll_->Running(); }

  // ---- What a readiness pass shows (PollView, GUI thread) --------------------------------------
  void ShowPollStatus(const std::string& text, bool japanese) override;
  void ShowPollVersion(const std::string& text) override;
  void EnableNext(bool enabled) override;
  void EnableStart(bool enabled) override;
  void ShowStartPictures() override;
  void RefreshButtonImages() override;
  void StopDeviceTimer() override;

  // ---- Boot-ROM pusher and the reboot through adb (ui/adb/adb_parts.cpp) ------------------------
  static constexpr unsigned WM_REBOOT_BOOTLOADER = 1125;
  void SetDownloadSupport(bool on);
  // Ends the pusher thread and a reboot in progress; part of closing.
  void EndAdbParts();
  // Queues WM_REBOOT_BOOTLOADER to the window; callable from any thread.
  bool PostRebootToBootloader();
  void Dispatch(unsigned message);
  void RebootToBootloader();

 protected:
  void closeEvent(QCloseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void ApplyStatusEffects(const StatusEffects& fx);
  void RunOnGui(std::function<void()> fn);
  int PresentMessageBox(const MessageBoxRequest& request);
  int ShowModal(const ModalRequest& request);
  void WriteEmbeddedConfig();
  // The text of the configuration resource (or the hook's), before it is written anywhere.
  std::string ConfigText() const;
  // Deletes the work folders; shutdown, and a start-up that fails.
  void DeleteWorkFolders();
  void EditionStartup();
  void StartupRegistryReads();
  void ShutdownRegistryWrites();
  void ShowTitle();
  void ShowStartSet(bool secondSet, bool enabledLook);
  void CloseProbePort(const std::string& number);
  // Start's and re-update's common steps: the rescan of the ports, and the slot's start.
  void RescanForStart(const std::string& probeNumber);
  void StartOrShowFailure(bool secondSet, bool reupdate);
  void ShowFailureLook();
  void ShowRunningLook(bool reupdate);
  void MirrorEngineState();
  void OnDeviceChange(bool arrival, bool portRemoval);
  QProgressBar* SlotGauge() const;
  void WirePageHandlers();
  void ShowPage(const PageChange& page);
  // After a refusal that did nothing to the device: the device check, whose Next starts the
  // update again, and the readiness poll, so that Next comes back with the device.
  void ReturnToDeviceCheck();
  void RestartPollWhenIdle();
  // Ends the poll, gives it time to go and closes the window.
  void EndPollAndClose();
  void CloseWhenAllowed(const CloseDecision& decision, bool endPoll);

  std::unique_ptr<Ui::FlashSrcUiForm> ui_;
  Hooks hooks_;
  // What other threads hand to the GUI thread, in the order they handed it: a locked queue that a
  // timer of the GUI thread empties. (Qt's own queued calls would do the same, but their ordering
  // lies inside Qt, where the thread sanitizer cannot see it.)
  platform::QueueDispatcher dispatcher_;
  QTimer drain_;
  QTimer mirror_;
  std::unique_ptr<platform::DeviceTree> tree_;
  std::unique_ptr<platform::DeviceMonitor> monitor_;
  std::unique_ptr<DevicePoll> poll_;
  std::vector<unsigned long> boxRevisions_ = std::vector<unsigned long>(3, ~0ul);
  std::atomic<bool> closing_{false};
  bool destroyed_ = false;
  bool startupEnding_ = false;
  // The first readiness poll waits for the first turn of the event loop (see the constructor).
  bool firstPollPending_ = false;
  bool placed_ = false;
  // Mouse handlers by control: press, move (any button) and release.
  struct MouseHandlers {
    std::function<void(QPoint)> press;
    std::function<void(QPoint)> move;
    std::function<void(QPoint)> release;
  };
  std::map<QObject*, MouseHandlers> mouse_;
  // A refusal went back to the device check; the readiness poll starts again once no run holds
  // the ports.
  bool pollRestartPending_ = false;
  // The configuration before the first re-update switched items off.
  std::optional<tagProjectConfig> configBeforeReupdate_;
  // The port check let a re-update start on a device that waits in its bootloader.
  bool startsInBootloader_ = false;
  bool dragging_ = false;
  QPoint dragCursor_;
  QPoint dragWindow_;
  QFont aboutSavedFont_;
  // Last, so that they end before anything they post to or log into goes.
  std::unique_ptr<XloadPusher> xload_;
  std::unique_ptr<BootloaderRebootRunner> reboot_;
};

}  // namespace corvane::ui
