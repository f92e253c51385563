// The toolkit-free part of the main window: the state and operations of the window that the
// engine and the configuration reach (configuration, port boxes, device flags, port discovery,
// the Android USB interface finder, the status sink and message boxes). The Qt window builds on it;
// the engine never touches a widget.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/file_list.h"
#include "core/image_set.h"
#include "core/locked_text.h"
#include "core/port_box.h"
#include "core/project_config.h"
#include "core/window_hooks.h"
#include "platform/serial_port.h"
#include "platform/settings_store.h"

namespace corvane {

class TCommsThread;
struct PackageStep;

class TFlashSrcUiForm {
 public:
  TFlashSrcUiForm() = default;
  virtual ~TFlashSrcUiForm() = default;
  TFlashSrcUiForm(const TFlashSrcUiForm&) = delete;
  TFlashSrcUiForm& operator=(const TFlashSrcUiForm&) = delete;

  // ---- Sinks --------------------------------------------------------------------------------

  // The one sink of every status text; callable from any thread.
  virtual void ShowStatus(const std::string& text, int level) {
    if (StatusHandler) StatusHandler(text, level);
  }
  // Shows a message box and returns its answer (kIdOk and so on); callable from any thread.
  virtual int ShowMessageBox(const MessageBoxRequest& request) {
    return MessageBoxHandler ? MessageBoxHandler(request) : kIdOk;
  }

  std::function<void(const std::string& text, int level)> StatusHandler;
  std::function<int(const MessageBoxRequest&)> MessageBoxHandler;

  // Asks the user which kept backup belongs to the device present, where its identity cannot
  // tell: the index of the chosen candidate, or nullopt when none was chosen (then nothing may be
  // written). One candidate is a Yes/No box whose default is No. The run log records the question
  // and the answer. Callable from any thread.
  std::optional<std::size_t> ChooseBackup(const std::vector<BackupCandidate>& candidates);
  // The asking itself, for ChooseBackup: the handler's answer, or the Yes/No box about a sole
  // candidate; the window asks with a list.
  virtual std::optional<std::size_t> AskBackupChoice(
      const std::vector<BackupCandidate>& candidates);
  std::function<std::optional<std::size_t>(const std::vector<BackupCandidate>&)>
      BackupChoiceHandler;
  // Whether the settings store names a backup that was not wholly restored.
  bool KeptBackupsRemembered() const;

  // ---- Shared state -------------------------------------------------------------------------

  tagProjectConfig Config;

  // The settings store in the registry's place: the user's, unless another is given (a test's).
  platform::SettingsStore* SettingsOverride = nullptr;
  platform::SettingsStore& Settings() const {
    return SettingsOverride != nullptr ? *SettingsOverride : platform::SettingsStore::User();
  }

  PortBox PortCBox;        // diagnostic ports
  PortBox AppPortCBox;     // "Terminal" ports
  PortBox SerialPortCBox;  // AT ports
  std::array<SlotGauge, kSlotCount> SlotGauges;

  // Flags shared with the worker and the poll thread (0 or 1).
  std::atomic<int> bDeviceReady{0};
  std::atomic<int> bDeviceChanged{0};
  std::atomic<int> bDeviceArrived{0};
  std::atomic<int> bModeSwitchSent{0};
  std::atomic<int> bReupdateMode{0};
  std::atomic<int> bBackupDone{0};

  // ---- Configuration (config/) --------------------------------------------------------------

  // Every subsystem reads the project number and the edition flags from the window.
  int& ProjectNumber = Config.ProjectNumber;
  tagEditionFlags& EditionFlags = Config.EditionFlags;

  // The first configuration error of the last read (None after a clean one); Start refuses while
  // it is set.
  tagConfigError ConfigError = tagConfigError::None;
  bool ConfigurationFailed() const { return ConfigError != tagConfigError::None; }

  // The work folder of the first package; start-up sets it, the HEX conversion loads its library
  // from it.
  std::string TempFilesDir;
  // Of the second package's Config.ini.
  std::string SecondPackageName;
  std::string SecondPackageVersion;
  // Load address of the flash programmer, from its HEX file.
  std::uint32_t ProgrammerLoadAddress = 0;
  // Set when start-up must not go on; the window ends when its message loop runs.
  bool bTerminateRequested = false;

  // Reads a Config.ini into Config; a configuration error shows its message and ends the read.
  void LoadConfig(const std::string& path);
  // Switches the image download items off.
  void ClearDownloadItems();
  // Reads the second package's names and refuses a pair of packages that cannot belong together.
  void LoadSecondPackageConfig(const std::string& path);
  // Converts the flash programmer's HEX file into a BIN file; 1 when the BIN file was written.
  int ConvertHexToBin(const std::string& hexPath, const std::string& binPath);
  // CRC-16/X.25 of a whole file into `slot`; true when the whole file was read.
  bool FileCrc16(const std::string& path, std::uint16_t& slot);
  // Asks the application to end once start-up returns to the message loop.
  virtual void ApplicationTerminate() { bTerminateRequested = true; }

  // ---- Package and image folder (config/) ---------------------------------------------------

  // The second package's work folder ("TempFiles2"); start-up sets it when a second package is
  // announced.
  std::string TempFiles2Dir;
  // The caption of the plain notice boxes (the image checks).
  std::string ApplicationTitle = "Corvane";

  // Ends every "adb.exe" of this user, then writes the files that the download items call for
  // into TempFilesDir and turns the fastboot list's entries into paths there. Throws when a
  // resource is missing, a file cannot be written or a configured name cannot be a file there.
  void ExtractPackage();
  // Writes the second package `n` into TempFiles2Dir, its Config.ini last.
  void ExtractSecondPackage(int n);
  // Ends every running process of this user whose program has that name (letter case ignored).
  void KillProcessByName(const std::string& name);
  // Carries out an unpacking plan into `folder`.
  void RunPackagePlan(const std::vector<PackageStep>& plan, const std::string& folder);

  // The accepted images of the last pass; Start refuses while it is empty (unless the backup
  // item is chosen). The window mirrors it.
  FileListModel lvFileList;
  // Set while the last pass has not passed every check; Start refuses then.
  bool bImageCheckFailed = false;
  bool ImageChecksFailed() const { return bImageCheckFailed; }

  // One pass over an image folder: scan, backup paths, checks, list and total. An empty folder
  // text only empties the list. A file that exists but cannot be read raises EFOpenError.
  void LoadImageFiles(const std::string& folder);
  void ScanImageFolder(const std::string& folder);
  // `dir` ends with "/".
  void ScanImageDir(const std::string& dir);

  // ---- Port discovery (link/) ---------------------------------------------------------------

  // One pass over the serial ports: fills the diagnostic and terminal lists; may send the mode
  // switch. True when a diagnostic port was added.
  bool EnumComPorts(std::vector<std::string>& diagList, std::vector<std::string>& terminalList);
  // Fills the AT list with the device-map ports that answer the probe, leaving out COM1, COM2 and
  // the diagnostic and terminal ports.
  void EnumATPorts(std::vector<std::string>& atList, const std::vector<std::string>& diagList,
                   const std::vector<std::string>& terminalList);
  // Refills the three port boxes and selects their first entries; true when a diagnostic port was
  // found.
  bool CheckForComPorts();
  // Clears PortCBox and AppPortCBox and tells whether a diagnostic port is present.
  bool IsDiagPortPresent();
  // Whether the first diagnostic port found has this COM number.
  bool IsSameDiaComPort(int comPort);

  // Whether a device-map port is the device's AT port; reads the device texts on the way.
  bool ProbeATPort(const std::string& portText);
  // Writes the mode-switch command to a port; true when it was written.
  bool SendDiskSwitch(const std::string& portText);
  // One AT exchange on an open port, the answer cut per command into `result` (only on success).
  bool SendATCommand(platform::SerialPort& port, const std::string& command, std::string& result);

  // The port the probe or the switch works on; closed otherwise.
  platform::SerialPort hProbePort;

  // The denials met by the last CheckForComPorts (ports this user may not open, or that another
  // program holds): ports of a device whose diagnostic port it listed, or the port of a mode
  // switch. Other ports of the machine (a built-in serial port the user may not open) are none of
  // the program's business. Callable from any thread.
  std::vector<PortAccessDenial> PortAccessDenials() const;
  // The probe or the switch found a port it may not open (the pass going on).
  void NotePortAccessDenied(const std::string& portText);
  // The probe or the switch found a port that another program holds (the pass going on).
  void NotePortInUse(const std::string& portText);

 private:
  mutable std::mutex portAccessMutex_;
  std::vector<std::string> deniedInPass_;
  std::vector<std::string> inUseInPass_;
  std::vector<PortAccessDenial> portAccessDenials_;
  std::atomic<bool> classDevsFailureTold_{false};
  // Keeps of the pass's denials those of the device (see PortAccessDenials).
  void SettlePortAccessDenials(const std::vector<std::string>& diagList);

 public:
  // What the last probe learned about the device.
  LockedText strDeviceRevision;
  LockedText strDeviceVersion;
  LockedText strFlashInfo;
  LockedText strDeviceFlashType;
  LockedText strDeviceModel;
  // The version line the worker shows at the end of some runs; the window mirrors it.
  LockedText Label_version;
  // The device's USB node (its own or its bootloader's) that this user was refused, for the
  // failure's box; the worker sets it before the failure, the run's start clears it.
  LockedText DeniedUsbNode;
  // Whether the run whose failure the sink takes next left the device as it found it: not sent
  // into its bootloader, nothing written. Set on the worker's thread before its failure line.
  std::atomic<bool> FailedRunLeftDeviceAlone{false};

  // ---- Download slot and job hand-over (update/job_handover.cpp) -----------------------------

  // The chosen images of the run and the window's values that go with them into the job.
  tagImageSet ImageSet;
  std::array<std::uint16_t, 17> ImageCrcTable{};
  // The dated backup folder under which every device gets a folder of its own.
  std::string BackupDir;
  // COM numbers of each slot's diagnostic, Terminal and AT ports, set by the port check.
  std::array<int, kSlotCount> SlotDiagPort{};
  std::array<int, kSlotCount> SlotAppPort{};
  std::array<int, kSlotCount> SlotSerialPort{};

  // Copies the whole job into a worker that has not been resumed yet: the configuration, the
  // image set and the slot's ports. No backup folder goes with it: a re-update takes one of the
  // remembered backups, by the device's identity or the user's choice.
  void FillJob(TCommsThread& worker, int slot) const;

  // ---- Window: folders, run log, settings store, status sink (window/window_*.cpp) ----------

  // Creates every missing folder along a path ("/" and "\\" both separate); the first part is
  // taken as given. Throws std::runtime_error "Could not create folder!" + the partial path.
  static void CreateFolderPath(const std::string& path);
  // Deletes a folder with everything in it; true when no folder of that path is left. Refuses an
  // empty path and the root.
  static bool DeleteFolderTree(const std::string& path);

  // The settings store key that stands for the window's registry key.
  static constexpr const char* kRegistryKey = "\\Software\\Pelinor\\Corvane_RAVOD";
  // The window's registry: created by start-up, freed at shutdown; null when closed.
  std::unique_ptr<platform::SettingsStore> Registry;
  // Reads a value of the window's key, writing the default first when the value is absent.
  std::string RegReadString(const std::string& name, const std::string& fallback);
  std::uint32_t RegReadInteger(const std::string& name, std::uint32_t fallback);
  // Writes a value of the window's key; false when the store could not be written.
  bool RegWriteString(const std::string& name, const std::string& value);
  bool RegWriteInteger(const std::string& name, std::uint32_t value);

  // The run log's folder (the per-user state folder, ending with "/"); "autotest" in it keeps
  // the log of a passed run.
  std::string LogFolder;
  // The clock of the log's dates and names; tests set another.
  std::function<LogMoment()> LogNow = LogMoment::Now;

  // Creates a new run log named by the caption and the moment; a log that cannot be created stays
  // closed and every write is skipped.
  void OpenLogFile();
  // Appends the text and CR LF when the log is open.
  void WriteLog(const std::string& text);
  void CloseLogFile();
  bool LogIsOpen() const;
  std::string LogFilePath() const;
  // A line of a run that comes after the failure that closed its log (what became of the device
  // once the run had failed): added, dated, at the end of that kept log. Nothing while the log
  // is open (the status line went there) or once a passed run's log is gone.
  void AppendToEndedRunLog(const std::string& text);

  // A run was refused because the device has a backup that was never wholly restored: the stored
  // milestone and the failure that follows offer "Re_update", now and after a restart (any thread).
  void OfferReupdateOfKeptBackup();

  // Colour code of the status bar's panel (0 or 2, both drawn black).
  std::atomic<int> StatusColour{0};

  // What one status line asks of the window's controls beyond the log and the store.
  struct StatusEffects {
    int level = 0;
    MemoColour memo = MemoColour::WindowBackground;
    std::optional<bool> reupdateVisible;
    std::optional<ResultPageTexts> resultPage;
    bool operatorDonePage = false;
    bool operatorFailPage = false;
    // The box that tells the run's failure, once per run (the window shows it after the page).
    std::optional<MessageBoxRequest> notice;
    // The failure is one of the program's own refusals and nothing was done to the device: the
    // window goes back to the device check in place of the result page.
    bool backToDeviceCheck = false;
  };
  // The toolkit-free half of ShowStatus, callable from any thread: writes the dated line, keeps
  // the milestone, closes (and after a pass deletes) the log at the end of a run. Serialised, so
  // each thread's lines keep their order in the log.
  StatusEffects SinkStatus(const std::string& text, int level);

 private:
  void WriteLogLocked(const std::string& text);
  void CloseLogLocked();
  mutable std::mutex sinkMutex_;
  int hLogFile_ = -1;
  std::string logFilePath_;
  bool noticeGiven_ = false;  // since the run's log was opened

 public:
  // ---- Android USB interface (link/) --------------------------------------------------------

  // Looks for a present interface of the Android USB class. Returns 0 with `path` written for a
  // single-interface device (the bootloader), 255 with `path` written for an interface of a
  // composite device, otherwise an error code with `path` untouched: 259 when there is no such
  // interface, 122 when its path has 256 characters or more, 234 when more than one
  // single-interface device is present (the device to write is never guessed). Single-interface
  // devices come before interfaces of composite devices, which can never be a bootloader. With a
  // `busPath` ("1-1") only the interfaces of the device on that USB port are seen. Keeps no
  // state; callable from any thread.
  int FindAdbInterface(int index, std::string& path, const std::string& busPath = {});
  // The USB bus path of the device that port COMn belongs to; empty when it is not present or not
  // on USB.
  std::string UsbBusPathOfPort(int comNumber) const;
  // The USB bus path of the one device that waits in its bootloader; empty when there is none or
  // more than one.
  std::string WaitingBootloaderBusPath();

  // The busy picture that the fastboot exchange shows while it writes.
  struct {
    std::atomic<bool> Visible{false};
  } Image_gif;
};

}  // namespace corvane
