// TCommsThread: the worker that carries out one device update on a thread of its own.
//
// The window creates it suspended, fills in the whole job, connects the events and resumes it.
// Every step of the update (ports, frames, AT, DIAG, fastboot, backup and restore) is a member of
// this class and shares its ports, its result code and its reporting. Members are grouped by the
// file that defines them.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/adbapi.h"
#include "core/frame_layer.h"
#include "core/image_set.h"
#include "core/img_cmd_para.h"
#include "core/nv_tables.h"
#include "platform/serial_port.h"
#include "platform/thread.h"

namespace corvane {

class TFlashSrcUiForm;
class BackupFileWriter;
class BufferedBackupWriter;
struct NvTableWalk;
class UnrestoredBackups;
struct NvJudgement;
struct SlotGauge;

using StringList = std::vector<std::string>;

// First argument of OnStatusText.
enum CommStatus : int {
  csPortSetup = 0,  // notices of the diagnostic port's set-up, always with mtProgress
  csClosed = 1,     // "COMM Closed" and the NV file failures, always with mtFail
  csProgress = 5,   // waiting and progress lines, with mtProgress
  csMessage = 8,    // every other line, with mtNormal ("PASS" with mtPass)
};

enum MESSAGE_TYPE : int {
  mtProgress = 0,
  mtNormal = 1,
  mtFail = 2,
  mtPass = 3,
};

enum tagFileTypeInfo {
  FILE_TYPE_NONE,
  FILE_TYPE_MOT,
  FILE_TYPE_INTELHEX,
  FILE_TYPE_BIF,
  FILE_TYPE_BIN,
  FILE_TYPE_NUMS,
};

// The result code a stop leaves.
inline constexpr int kResultStopped = 210;
// The result code of a failure whose system error code was 0.
inline constexpr int kResultNoSystemCode = 31;

// A handle value meaning "closed".
inline constexpr int kInvalidHandle = -1;

// The refusal of a backup whose device reports another identity than the one present.
inline constexpr const char* kBackupOfAnotherDevice = "Backup belongs to another device";
// The refusal to send a device into its bootloader whose USB node this user may not open (the
// bootloader's node would be refused the same way, after the point of no return); the node and
// the udev rules file follow.
inline constexpr const char* kUsbNodeDenied = "This user may not open the device's USB node ";
inline constexpr const char* kUdevRulesFile = "60-corvane.rules";

class TCommsThread : public platform::Thread, public tagImageSet {
 public:
  using StatusTextEvent = std::function<void(void* sender, CommStatus status, std::string& text,
                                             int index, MESSAGE_TYPE type)>;
  using ErrorEvent = std::function<void(void* sender, std::string& text, int index)>;
  using ProgressEvent = std::function<void(void* sender, int position, int max, int index)>;

  // Created suspended. `form` is the window the worker reports to and reads its flags and port
  // boxes from; `dispatcher` runs the termination handler on the creating side.
  TCommsThread(TFlashSrcUiForm* form, platform::Dispatcher* dispatcher);
  ~TCommsThread() override;

  // ---- Reporting (core/comms_thread.cpp) --------------------------------------------------

  void SetStatusText(CommStatus status, const std::string& text, MESSAGE_TYPE type);
  // Records the first failure of the run and reports it once through OnError.
  void SetError(const std::string& text);
  // Asks the run to end: the result code becomes 210 whatever it held. Callable from any thread.
  void Stop();
  void DebugLog(const std::string& text);
  void EndHook();

  int ResultCode() const { return FResultCode.load(); }
  // True while no failure was recorded and no stop was asked for.
  bool Running() const { return FResultCode.load() == 0; }

  StatusTextEvent OnStatusText;
  ErrorEvent OnError;
  ProgressEvent OnProgress;

  // ---- The job: published properties ---------------------------------------------------------

  int Index = 0;
  int ComPort = 0;
  int AppComPort = 0;
  int SerialComPort = 0;

  int PlatformName = 255;
  std::string strGPIO;
  int PlatformType = 0;
  std::string strLTEType;

  // The image paths and sizes, the backup file paths and the total: the window's image set,
  // copied whole by the hand-over (tagImageSet, a base of this class).

  std::string BackupFilePath;
  std::string TempFiles;

  // The job's lists are copies of the window's, taken at hand-over, so the window may change its
  // own while the worker runs.
  StringList StartATList, EndATList;
  StringList FastbootFileNameList, FastbootFileCmdList;
  StringList NVItemList;
  StringList RemoveFilesList, RemoveDirList, CreateDirList, AddFilesList, UserDataFilesList,
      UserDataDirList;

  int m_nBlockSize = 0;
  int bEnprg9x15 = 0;

  // Read from the device by the run.
  std::string StringSN, StringIMEI, StringTESTINFO, StringSIMLOCK;
  tagFileTypeInfo FileType = FILE_TYPE_NONE;

  // ---- The job: plain fields ----------------------------------------------------------------

  int bBackup = 0, bRestore = 0, ESN = 0, UIT_NewWays = 0, bBackupUserData = 0, bPartOfEFS = 0,
      bBackupARM11Files = 0;
  std::string ARM11F0;
  int bSimLockOn = 0, bSimLockList = 0;
  std::string SimLockText;
  int IsPemrose = 0, RTRECFG = 0;

  int bFastbootConfiguration = 0, bFastbootBootImage = 0, bFastbootPrimary_gpt = 0,
      bFastbootSecondary_gpt = 0, bFastbootzImage = 0, bFastbootRamdisk = 0,
      bFastbootRamdisk_recoveryImage = 0, bFastbootSystemImage = 0, bFastbootSystemImageMutil = 0,
      bFastbootUserdataImage = 0, bFastbootzImage_recoveryImage = 0;

  int bBootloader = 0, bdbl = 0, bfsbl = 0, bosbl = 0, bRpmBootloader = 0, bEFS = 0,
      bRawAppsEFS = 0, bAMSSFile = 0, bAppsBootloader = 0, bAppsImageAndBootloader = 0, bDSP = 0,
      bCfgdata = 0, bPhoneImage = 0, bPCSuite = 0, bCDROM = 0, bDISK = 0, bResImage = 0,
      bAdbMode = 0;

  int ProjectNumber = -1;
  int bPhoneProject = 0;
  int ExecuteResetModem = 0;
  int bReupdateMode = 0;
  // A re-update of a device that already waits in its bootloader (a run before it died or was
  // killed there): the run starts at the write, with no port to read the device through.
  int bDeviceInBootloader = 0;

  std::uint32_t ProgrammerLoadAddress = 0;
  int bFastSpeedDownload = 0;
  std::array<std::uint16_t, 17> ImageCrcTable{};

  // ---- Worker state ---------------------------------------------------------------------------

  std::atomic<int> FResultCode{0};
  std::string FStatusText;
  platform::SerialPort FDiagHandle;  // the diagnostic port; closed when not open
  platform::SerialPort FATHandle;    // the AT port
  int FBytesRead = 0;
  int FBytesWritten = 0;
  float FProgressFactor = 99.0f;
  std::uint32_t FBytesSent = 0;
  std::array<std::uint8_t, 8192> FBlockBuffer{};
  int FImageFileHandle = kInvalidHandle;
  std::array<std::uint8_t, 8192> FRxScratch{};
  std::string FDeviceBackupDir;
  std::string Fnv1bakFile;
  StringList FUserDataLocalFiles;

  TFlashSrcUiForm* Form() const { return form_; }
  // The gauge of this worker's slot; nullptr without a window or with a slot index out of range.
  SlotGauge* OwnGauge() const;
  // Sets the slot gauge to the bytes sent times the progress factor, held within an int: with no
  // total to divide by, the factor is 99 and the product outgrows one.
  void ShowSentBytes();

  // ---- Serial ports (link/serial_ports.cpp) ------------------------------------------------

  // "COM" + number, with the device-namespace prefix "\\.\" for numbers 10 and above.
  static std::string ComPortName(int number);
  // The diagnostic port's time-outs for a project number.
  static platform::CommTimeouts DiagTimeoutsForProject(int project);

  // Clears the communication error state of the diagnostic port and returns the error flags that
  // were set (0 when the port is closed or healthy).
  std::uint32_t ClearDiagPortErrors();

  void OpenDiagPort();
  // 1 when the diagnostic port opened (and was set up), 0 otherwise; reports no failure.
  int ReopenDiagPortAfterReset();
  void SetupCommPort();
  // Writes to the diagnostic port with bounded retries; returns the count written.
  int WriteComm(std::span<const std::uint8_t> data);
  // One read from the diagnostic port under its time-outs; returns the count read (0 on failure).
  int ReadComm(std::span<std::uint8_t> data);

  // Opens the AT port; 1 on success. The silent form reports nothing.
  int OpenSerialPort();
  int OpenSerialPortSilent();

  // The one way a port is given up: up to 10 close attempts 100 ms apart, each failure reported
  // as "Warning-<warningNumber>" (8, 1). True when the port is closed afterwards.
  bool ClosePort(platform::SerialPort& port, int warningNumber);

  // Line settings of the diagnostic port, applied by SetupCommPort.
  platform::LineSettings FDiagLineSettings;
  platform::CommTimeouts FDiagTimeouts;

  // ---- Frame layer (link/frame_layer.cpp) --------------------------------------------------

  // Appends one payload byte, escaped, unless the frame has overflowed or would.
  static void AddByte(TPacketBuffer& frame, std::uint8_t byte);
  // Appends the escaped CRC and writes the closing flag behind Length; an overflowed frame gets
  // OverflowNakFrame over its first bytes instead.
  static void FinishFrame(TPacketBuffer& frame);
  // Sends the frame and its closing flag; returns the count written (also in FBytesWritten).
  // An overflowed frame is never sent (0 written).
  int SendPacket(const TPacketBuffer& frame);
  // Sends 0x7E, the frame and its closing flag. Frames longer than kFramedSendMaxLength and
  // overflowed frames are not sent (0 written).
  int SendFramedPacket(const TPacketBuffer& frame);
  // Receives one DIAG reply into buffer: a good frame with its stored length (payload and CRC),
  // or how the receive ended (RxEnd); kTimedOut after kRxTimeoutMs without a whole frame.
  RxResult ReadDiagResponse(std::span<std::uint8_t> buffer, std::uint8_t expected);
  // Receives one acknowledgement: kAck, kNak with its reason, kFrame for any other good frame, or
  // how the receive ended. Ends on a stop, a lost port or after kRxAckLongBoundMs without a frame.
  RxResult ReadAck(std::span<std::uint8_t> buffer);
  // As ReadAck, timed out after kRxTimeoutMs.
  RxResult ReadAckTimed(std::span<std::uint8_t> buffer);
  // The one receiver behind the three: clears the buffer first, and again after any end but a
  // good frame.
  RxResult ReceiveFrame(std::span<std::uint8_t> buffer, bool acknowledgement, bool timed);

  // Per worker, so that two workers never share a command or a reply.
  TPacketBuffer PacketBuffer;
  TResponseBuffer ResponseBuffer{};

  // ---- AT channel (link/at_channel.cpp) ----------------------------------------------------

  // One exchange on the AT port: 1 when an answer with "OK" came (`answer` gets its value), 0 on
  // "ERROR", a read failure, the time-out or a stop.
  int QueryATCommand(const std::string& command, std::string& answer);
  // The exchange for commands after which the device restarts: one that restarts it at once is
  // not waited for, but its "ERROR" (the device stays) gives 0 without a failure of the run.
  int QueryATCommandReboot(const std::string& command, std::string& answer);
  // The exchange of the program's own queries: no fixed pause, the answer is taken as soon as its
  // final result line has come (within the same bound); results as QueryATCommand.
  int QueryATCommandToResult(const std::string& command, std::string& answer);
  void SendStartATList();
  void SendEndATList();
  // Has the window enumerate the ports again and takes the diagnostic and AT port numbers from its
  // boxes; true when at least one box holds a port.
  bool FindComPort();
  // Asks the device for its software version and shows it in the window.
  void ShowVersion();
  // The text without any CR, LF or double quote.
  static std::string TrimATReply(const std::string& text);

  // Pauses `ms` of program time; false (at once) when the run was stopped.
  bool PauseUnlessStopped(std::int64_t ms);

  // ---- Device control over DIAG (link/diag_control.cpp) ------------------------------------

  // The platform byte of the device's extended build identifier, or -1.
  int GetPlatformType();
  // 0 when the device confirmed the offline mode, -1 after 10 tries.
  int SetOfflineMode();
  // 0 when the device confirmed the reset, -1 after 10 tries.
  int ResetModeDiag();
  // Download mode's power-off: 0 when the device answered that it powers down, 1 otherwise.
  int SendPowerOffCmd();
  // Download mode's reset: 0 when the device acknowledged it, 1 otherwise.
  int SendResetCmd();
  // Resets the device and waits until both ports are open again: 1, or 0 on failure.
  int ResetDeviceAndWait();
  // Runs the reset helper of the work folder and reads its answer; true on "100".
  bool ExecuteResetModemHelper();

  // ---- Fastboot (link/fastboot.cpp) --------------------------------------------------------

  // The Android USB binding through which the exchange reaches the bootloader.
  corvane::adbapi adbapi;

  // The whole fastboot exchange: the selected fixed images, the configured list, then "reboot".
  void FastbootDownload();
  bool ConnectAdbInterface(const std::string& path);
  bool InitAdbEndpoints();
  // The length as exactly 8 lower-case hexadecimal digits.
  static void FormatDownloadLength(std::uint32_t length, std::span<char, 8> out);
  bool ImageHandshakeCmd(std::uint32_t length);
  // Sends `length` bytes of the file from part * 67108800 on.
  bool ImageBulkWrite(const std::string& file, std::uint32_t length, int part);
  bool ImageBulkWritePart(const std::string& file, std::uint32_t length, std::uint32_t part_size,
                          int part);
  bool ReceiveOKEYReplay();
  bool BootImageWriteFinishedCmd();
  bool Primary_gptImageWriteFinishedCmd();
  bool SecondaryImage_gptWriteFinishedCmd();
  bool zImageImageWriteFinishedCmd();
  bool RamdisImagekWriteFinishedCmd();
  bool SystemImageWriteFinishedCmd();
  bool RecoveryImageWriteFinishedCmd();
  bool UserdataImageWriteFinishedCmd();
  bool SplashImageWriteFinishedCmd();
  bool WriteFinishedCmd(const std::string& partition);
  bool EraseCmd(const std::string& partition);
  bool QdspPacketWriteFinishedCmd(int part);
  bool CdromPacketWriteFinishedCmd(int part);
  bool SystemImageWritePacketFinishedCmd(int part);
  bool RebootDeviceCmd();
  bool CloseAdbConnection();
  bool DownloadRecoveryImage();
  bool DownloadBootImage();
  bool DownloadPrimaryGptImage();
  bool DownloadSecondaryGptImage();
  bool DownloadZImage();
  bool DownloadRamdiskImage();
  bool DownloadSystemImage();
  bool DownloadUserdataImage();
  bool DownloadSplashImage();
  bool DownloadSystemImageParts();
  bool DownloadListedImage(const std::string& file, std::uint32_t size,
                           const std::string& partition);
  bool DownloadQdspImage(const std::string& file, std::uint32_t size, const std::string& partition);
  bool DownloadCdromImage(const std::string& file, std::uint32_t size,
                          const std::string& partition);
  bool DownloadQdspParts(const std::string& file, std::uint32_t size, std::uint32_t part_size);
  bool DownloadCdromParts(const std::string& file, std::uint32_t size, std::uint32_t part_size);
  bool ErasePartition(const std::string& partition);

  // ---- NV tables and backup (backup/) --------------------------------------------------------

  // The NV and RF NV items a backup reads, filled by BuildNVItemTable. Each worker has its own.
  NvItemList NvBackupItems = InitialNvList();
  NvItemList RfNvBackupItems = InitialNvList();
  // The items the backups of this run read, in file order (see the backups).
  NvItemList FBackedUpNvItems = [] {
    NvItemList list;
    list.fill({0, nullptr});
    return list;
  }();
  // Set when a restore had to leave a record of a backup file unwritten, so that the backup is
  // known to hold data the device does not.
  int FRestoreIncomplete = 0;
  // Set when the backup this run restores made "nv1.bak": only then is there RF NV to restore.
  int FRfNvBackupMade = 0;

  void BuildNVItemTable();
  void BackupNV();
  void BackupRfNV();
  void BackupPemroseNV();
  void RestoreNV();
  void RestorePemroseNV();
  void RestoreRfNV();
  // Checks every configured line first and writes none when one is malformed.
  void WriteConfiguredNVItems();
  void WriteNVItem(const std::string& item_text, const std::string& value_text);
  int HexTextToByte(const std::string& text);
  // Status checkers: mode 0 the backup, 1 the restore; the reply as received (with its CRC).
  int CheckNVStatus(int mode, int index, std::span<const std::uint8_t> reply);
  int CheckPemroseNVStatus(int index, std::span<const std::uint8_t> reply);
  int CheckNVWriteStatus(int index, std::span<const std::uint8_t> reply);
  int CheckRfNVStatus(int mode, int index, std::span<const std::uint8_t> reply);

  // One NV exchange: the payload is framed once and sent until `accept` takes the reply, at most
  // `limit` times, pausing 500 ms from attempt `sleep_from` on. `reply` then views ResponseBuffer.
  enum class NvExchangeEnd { Accepted, Exhausted, PortLost, Ended };
  using NvReplyCheck = std::function<bool(std::span<const std::uint8_t>)>;
  NvExchangeEnd ExchangeNvPacket(std::span<const std::uint8_t> payload, std::uint8_t expected,
                                 int limit, int sleep_from, const NvReplyCheck& accept,
                                 std::span<const std::uint8_t>* reply);
  int ReportNvJudgement(const NvJudgement& judgement, const std::string& prefix);
  // A backup file that cannot be created or written fails the run, named with the system's
  // reason.
  bool CreateBackupFile(BackupFileWriter& file, const std::string& path);
  void FailBackupWrite(const std::string& path);
  // The walk of BackupNV, BackupPemroseNV and BackupRfNV over their tables.
  void BackupNvTable(const NvTableWalk& walk, const std::string& path,
                     BufferedBackupWriter& records);
  std::optional<std::vector<std::uint8_t>> ReadBackupFileForRestore(const std::string& path);
  void RestoreNvRecords(bool pemrose);

  // ---- Identity values (backup/) -------------------------------------------------------------

  // Values read from the device (texts as answered) and their read flags (0 or 1) of this run.
  std::string FStringESN, FStringIMEI_1, FStringMEID, FStringBluetoothAddr, FStringSalesCount,
      FStringWifiCal, FStringSalesInfo, FStringUIT87, FStringUIT89, FStringCLLEN, FStringRVREQ,
      FStringGMI;
  int FReadSN = 0, FReadESN = 0, FReadIMEI = 0, FReadIMEI_1 = 0, FReadMEID = 0, FReadBluetooth = 0,
      FReadSalesCount = 0, FReadWifiCal = 0, FReadSalesInfo = 0, FReadTESTINF = 0, FReadUIT87 = 0,
      FReadUIT89 = 0, FReadCLLEN = 0, FReadRVREQ = 0, FReadGMI = 0;

  // 1 when the identity values are complete, 0 otherwise.
  int ReadBackupInfo();
  // Writes "at.bak"; refuses (failing the run) when a backup of that name exists already.
  void WriteATBackup();
  // 1 when every write passed; 0 otherwise. An item that cannot be written is skipped (its
  // failure fails the run) and the items behind it are still written; a stop ends the writes.
  int RestoreBackupInfo();
  // Sends prefix + the selected value + CR LF and waits for the answer; 1 or 0. A stored value
  // that is empty or could change the command is never sent.
  int WriteATValue(const std::string& prefix, int selector, const std::string& failure_text);
  static std::string RemoveCrLf(const std::string& text);

  // ---- EFS2 and user data (backup/) ----------------------------------------------------------

  // EFS2 client (backup/efs2_client.cpp). Results: 0 success, a positive value for a failure, -1
  // when the run was stopped or had already failed. The client uses descriptor 0 and directory
  // handle 1 only, so its operations run strictly one after another.

  // Receives one EFS2 reply frame into buffer: a good frame whose length counts its payload, its
  // CRC and the closing flag stored behind them, or how the receive ended (as ReadDiagResponse).
  // `expected` is not judged.
  RxResult ReadEfsFrame(std::span<std::uint8_t> buffer, std::uint8_t expected);
  // 0 only when the device says there is no such file; 1 otherwise.
  int EfsFileExists(const std::string& path);
  // Stats and opens a device file for reading; a file of size 0 is not opened.
  int EfsOpenFileRead(const std::string& path, std::uint64_t& size);
  // Creates the local file and fills it from the open device file; 0 only when all of `size`
  // bytes arrived and were written.
  int EfsReadFile(const std::string& localPath, std::uint32_t size, std::uint32_t sizeHigh);
  int EfsOpenFileWrite(const std::string& path);
  // After an open answered with a descriptor other than the client's: closes that one, and (once,
  // `staleClosed` keeps count) the client's own, so that the next try can be given it.
  void EfsReclaimDescriptor(std::span<const std::uint8_t> openReply, bool& staleClosed);
  int EfsWriteBlock(std::uint32_t offset, std::span<const std::uint8_t> data);
  // Closes descriptor 0. After a failure or a stop the close is still sent, without waiting.
  int EfsCloseFile();
  // Writes `size` bytes of a local file into the open device file; failures through SetError.
  void EfsUploadFile(const std::string& localPath, std::uint32_t size);
  // As EfsUploadFile, but the failure text is returned (empty on success), not reported.
  std::string EfsUploadFileOrWhy(const std::string& localPath, std::uint32_t size);
  int EfsMakeDir(const std::string& path);
  // mode 0: `path` is a path text; mode 1: it holds the raw name bytes.
  int EfsRemoveDir(int mode, const std::string& path);
  // mode 0: `folder` is the file's path; mode 1: the file is folder + "/" + rawName.
  int EfsRemoveFile(int mode, const std::string& folder, std::span<const std::uint8_t> rawName);
  // Closes directory handle 1. After a failure or a stop the close is still sent, without waiting.
  int EfsCloseDir();
  // Walks a device folder and its sub-folders into FEfsDirList and FEfsFileList.
  int EnumEfsDir(const std::string& path);
  // Removes a folder that holds only plain files: 0 done, 1 no reply, 2 it holds a sub-folder,
  // 3 a file could not be removed, 4 the folder could not be removed, -1 stopped.
  int EfsRemoveDirTree(int mode, const std::string& path);
  static std::uint64_t HexPlaceValue(int n);
  static std::uint64_t HexTextToUInt64(const std::string& text);

  StringList FEfsDirList;   // device folders found by the walk
  StringList FEfsFileList;  // device files found by the walk
  // Receive area of the EFS2 replies: up to 4096 data bytes and the closing flag.
  std::array<std::uint8_t, 4097> FEfsReplyBuffer{};

  // User data and EFS changes (backup/user_data.cpp).
  void EnumDirAndMakeDir();
  void BackupUserDataFiles();
  // Writes back every file it can; the ones it could not are kept in FUserFilesNotRestored (each
  // named by a status line) and fail the run only through ReportUserFilesNotRestored, so that one
  // file does not keep the rest of the device's data back.
  void RestoreUserDataFiles();
  std::vector<std::string> FUserFilesNotRestored;
  void ReportUserFilesNotRestored();
  void ApplyEfsChanges();
  // The ARM11 file backup through adb (backup/arm11_backup.cpp); no update starts it.
  void BackupARM11Files();
  // Creates every missing folder along a local path; throws after "Could not create folder!".
  // Below BackupFilePath no link is followed.
  void CreateFolderPath(const std::string& path);
  // The per-device backup folder and its "EFS" mirror, an earlier mirror kept aside.
  void CreateDeviceBackupFolder();
  // The folder from which a backup's folders and files are reached without following a link:
  // BackupFilePath when `path` lies below it, otherwise none.
  std::string BackupAnchorFor(const std::string& path) const;
  // Deletes a per-device backup folder below BackupFilePath; 1 when it is gone.
  int DeleteBackupFolder(const std::string& path);

  // One size per UserDataFilesList entry, written by the backup and read by the restore.
  std::vector<std::uint32_t> FUserDataFileSizes;

 private:
  int EnumEfsDirAt(const std::string& path, int depth);
  // Sends an EFS2 request: built into PacketBuffer, closed and sent.
  void SendEfsRequest(const std::vector<std::uint8_t>& payload);
  // The payload of the reply that ReadEfsFrame received into FEfsReplyBuffer; empty unless it
  // was a good frame.
  std::span<const std::uint8_t> EfsFramePayload(const RxResult& received) const;
  // Exchanges a write-side request over ReadDiagResponse, up to `tries` sends, until a reply of
  // `command` arrives (`untilAccepted`: until one that `accept` takes); -1 stopped, 0 when the
  // last such reply is accepted, 1 otherwise. The reply's payload is left in `reply`.
  int EfsExchange(const std::vector<std::uint8_t>& request, std::uint16_t command, int tries,
                  bool untilAccepted,
                  const std::function<bool(std::span<const std::uint8_t>)>& accept,
                  std::span<const std::uint8_t>* reply = nullptr);
  bool EfsPortLost() const;
  [[noreturn]] void FailToCreateFolder();

 public:
  // ---- Download mode (dload/) -----------------------------------------------------------------
  // Steps return 0 on success, 1 or 2 for a protocol failure and -1 when the result code was set
  // (a stop, an earlier failure, or a file step that reported its own failure).

  // DMSS programmer download (dload/programmer_download.cpp, dload/dmss_commands.cpp).
  void DownloadProgrammer();
  int SwitchToDownloadMode();
  int SendNopCmd();
  int SendPreqCmd4K();
  int SendPreqCmd16K();
  int SendPreqCmd();
  int SendVersionReq();
  int SendSpcCmd();
  int SendDiagVersionCmd();
  int WriteMemory32(std::uint32_t address, std::span<const std::uint8_t> data, std::uint16_t count);
  int SendGoCmd(std::uint32_t address);
  void DownloadRamFile();

  // Frame-layer variants of the download modes (dload/raw_frames.cpp).
  static void AddRawByte(TPacketBuffer& frame, std::uint8_t byte);
  // The same for many bytes at once: what fits is added, and the rest sets the overflow.
  static void AddRawBytes(TPacketBuffer& frame, std::span<const std::uint8_t> bytes);
  static void FinishFrameRaw(TPacketBuffer& frame);
  bool WriteToComPortNum(TPacketBuffer& frame);
  int ReadBlockWritten(std::span<std::uint8_t, 9> out);
  // Reads a raw reply into FRxScratch until `count` bytes are stored, the line stays quiet for
  // one read, the run is stopped or the port is lost; an escape and its follower are stored as
  // the one byte they stand for. Returns the count stored.
  std::size_t ReadRawReply(std::size_t count);
  // True when the diagnostic port is closed or its device went away.
  bool DiagPortLost();

  // The file a download-mode step reads (dload/image_file.cpp); FImageFileHandle holds it.
  bool OpenImageFile(const std::string& path);
  // The count read, or nullopt after a read failure.
  std::optional<std::size_t> ReadImageFile(std::span<std::uint8_t> buffer);
  void CloseImageFile();

  // Streaming download (dload/streaming_commands.cpp, dload/open_commands.cpp).
  int SendHelloCmd();
  int SendSecurityModeCmd();
  int SendPartitionTable();
  int SendPartitionTableOverride();
  int SendQcsblHeaderOpenCmd();
  int SendQcsblOpenCmd();
  int SendOemsblOpenCmd();
  int SendAmssOpenCmd();
  int SendAmssHeaderOpenCmd();
  int SendAppsImageHeaderOpenCmd();
  int SendEfsOpenCmd();
  int SendModemEfsOpenCmd();
  int SendAppsBootloaderHeaderOpenCmd();
  int SendAppEfsOpenCmd();
  int SendDsp1OpenCmd();
  int SendFtlOpenCmd();
  int SendUseDownloadOpenCmd();
  int SendDblOpenCmd();
  int SendOsblOpenCmd();
  int SendPcSuiteOpenCmd();
  int SendFsblOpenCmd();
  int SendDsp2OpenCmd();
  int SendRawAppsEfsOpenCmd();
  int SendNewImageOpenCmd();
  int SendCfgDataOpenCmd();
  int SendPcSuiteNewOpenCmd();
  int StreamWrite(std::uint32_t offset, std::span<const std::uint8_t> data, std::uint16_t count);
  int SendCloseCmd();
  int SendImageOpenRequest(tagImgCmdPara& command);
  int SendSbl1Cmd();
  int SendSbl2Cmd();
  int SendRpmCmd();
  int SendAppsblCmd();

  // Block writers (dload/block_writers.cpp).
  void StreamAmssFile();
  void StreamPhoneImageFile();
  void StreamAppsImageFile();
  void StreamAppsBootloaderFile();
  void StreamEfsFile();
  void StreamAppEfsFile();
  void StreamModemEfsFile();
  void StreamRawAppsEfsFile();
  void StreamCdromImageFile();
  void StreamCfgDataFile();
  void StreamFsblFile();
  void StreamOsblFile();
  void StreamDblFile();
  void StreamQcsblHeaderFile();
  void StreamQcsblFile();
  void StreamOemsblFile();
  void StreamDsp1File();
  void StreamDsp2File();
  void StreamWriteFile(const std::string& path, std::uint32_t size);

  // Fast block transfer (dload/fast_transfer.cpp).
  int dload_stream_write_fastspeed(const std::string& path, std::uint32_t size, std::uint16_t crc);
  int TransmitPartFastSpeed(std::uint32_t offset, const std::string& path, std::uint16_t crc,
                            std::uint32_t length);
  void FastDownloadAmss();
  void FastDownloadPhoneImage();
  void FastDownloadAppsImage();
  void FastDownloadAppsBootloader();
  void FastDownloadEfs();
  void FastDownloadAppEfs();
  void FastDownloadRawAppsEfs();
  void FastDownloadCEfs();
  void FastDownloadFtl();
  void FastDownloadCfgData();
  void FastDownloadFsbl();
  void FastDownloadOsbl();
  void FastDownloadDbl();
  void FastDownloadQchd();
  void FastDownloadQc();
  void FastDownloadOem();
  void FastDownloadDsp1();
  void FastDownloadDsp2();
  // One block of file data of the fast transfer.
  std::vector<std::uint8_t> FFastReadBuffer;

  // The streaming download sequence (dload/streaming_sequence.cpp).
  void StreamingDownload();

  // ---- Update sequence (update/update_sequence.cpp) ------------------------------------------
  // ---- Update sequence (update/update_sequence.cpp, update/device_return.cpp,
  //      update/restore_only.cpp) ---------------------------------------------------------------

  // A modem-only job: the modem image alone, without EFS, raw apps EFS or PC-suite images.
  bool IsModemOnlyJob() const;
  // Any of the window's edition flags.
  bool HasEditionFlag() const;

  // The run's steps in order. A step that returns false ends the run at once.
  void StartRun();
  void OpenATPortIfNeeded();
  bool CheckGpioProject();
  void CheckPlatform();
  void SendDiskModeCommand();
  void BackupDevice();
  // A run that restores a backup made earlier and makes none: a re-update whose backup milestone
  // was reached (the user files then come from the backup's mirror too), or a configuration that
  // restores without backing up.
  bool RestoreOnlyRun() const;
  void PrepareRestoreOnly();
  // The user-file lists of the restore, rebuilt from the mirror of the backup being restored.
  void LoadUserDataMirror();
  // The per-device folder's name from the identity values read.
  std::string DeviceFolderName() const;
  // The failure text when the identity value this edition demands was not read, else nullptr.
  const char* MissingDemandedIdentity() const;
  void BackupUserData();
  void ApplyEfsChangesBeforeWrite();
  void RebootIntoBootloader();
  // The run of a device that waits in its bootloader: the backup is chosen by the user, the
  // images are written and the device's return is awaited and restored
  // (update/bootloader_way_out.cpp).
  void WriteFromBootloader();
  // After a failure or a stop between the reboot into the bootloader and the first write: the
  // device is sent back out with "reboot", its data untouched.
  void SendBackOutOfBootloader();
  // Finds the device in its bootloader on `FRebootBusPath` (it may still be on its way there) and
  // sends it "reboot"; true once it took it.
  bool RebootOutOfBootloader();
  // The same way out for a device found waiting in its bootloader on USB port `busPath` with no
  // backup kept to write it from there (the readiness poll's offer); this worker is not resumed
  // and does nothing else. True once the device took the "reboot".
  bool SendWaitingDeviceBackOut(const std::string& busPath);
  // Set once this run sent the device into its bootloader, and once the fastboot exchange began
  // the first command that may change it.
  bool FSentIntoBootloader = false;
  bool FWriteBegun = false;
  // After the fastboot exchange: the device's return, the restore and the end of the run.
  void AwaitDeviceReturnAndRestore();
  bool ResetAndAwaitRestart();
  void ReopenDiagPortForCommand();
  void RefreshPortNumbers();
  void ReopenDiagPortAfterRestart(const std::string& diagName);
  // Up to 20 attempts to open a port again after the restart, the run's failure at the tenth.
  struct ReopenSteps {
    const std::string& portName;
    const char* what;  // " Initial Diagnostic0": the lines' text after the port's name
    int pauseMs;       // before each attempt
    int (TCommsThread::*open)();
    const char* timeout;
  };
  void ReopenAfterRestart(const ReopenSteps& steps);
  bool RestoreDevice(const std::string& atName);
  void SecondResetAndEndList();
  void EndRun();
  // Closes both ports as the end of the run does, whatever ended it.
  void CloseRunPorts();

  // Pauses unless a stop is pending; false when stopped. Every wait of the sequence uses it.
  bool WaitUnlessStopped(std::int64_t ms);

  // What this run restored of its backup folder, so that the folder is deleted only when nothing
  // in it would be lost.
  struct RestoreRecord {
    bool nv = false;
    bool rfNv = false;
    bool identity = false;
    bool userData = false;
  };
  RestoreRecord FRestored;
  // An entry of the device's backup folder: whether this run made it (or restores from it), and
  // whether it was written back.
  struct BackupEntry {
    std::string name;
    bool own = false;
    bool restored = false;
  };
  std::vector<BackupEntry> OwnBackupEntries() const;
  // True when everything this run backed up (or took from its kept backup) was written back to
  // the device in this run; what else the folder holds is not the run's to judge.
  bool EverythingRestored() const;
  // The names in the backup folder that are not the run's own (OwnBackupEntries), sorted.
  std::vector<std::string> OthersInBackupFolder() const;
  // After "PASS" with everything restored: the device's claim on its backup ends; the whole
  // folder goes, or only the run's own files when it holds others.
  void ReleaseRestoredBackup(bool wholeFolder);

  // ---- Which device a backup belongs to (update/backup_identity.cpp, update/restore_only.cpp) --

  // The serial number, IMEI and MEID; nullopt where there is no value to compare (none read,
  // empty, or only zeros as a rewritten device reports them).
  using IdentityValues = std::array<std::optional<std::string>, 3>;
  // Which of the identity values a read asks the device for.
  using IdentityWanted = std::array<bool, 3>;
  // What the device present reports now, over the AT port, of the values wanted; reports nothing.
  IdentityValues ReadReportedIdentity(const IdentityWanted& wanted = {true, true, true});
  // What this run's backup read.
  IdentityValues IdentityOfThisRun() const;
  // What the backup in `folder` holds ("at.bak").
  static IdentityValues BackupIdentityOf(const std::string& folder);
  // False when some value is known on both sides and differs.
  static bool CouldBeSameDevice(const IdentityValues& reported, const IdentityValues& backup);
  // As CouldBeSameDevice, and at least one value is known on both sides.
  static bool SameDevice(const IdentityValues& reported, const IdentityValues& backup);
  // Before the restore: false, after the run's error, when the device that came back reports
  // another identity than the backup holds.
  bool CheckReturnedDevice();
  // The backup a restore-only run takes for the device present; empty after the run's error.
  std::string ChooseRestoreFolder(const IdentityValues& reported);
  // The restore-only preparation for a device that reported `reported`: the backup it takes, its
  // files and flags.
  void PrepareRestoreFrom(const IdentityValues& reported);
  // What a restore by this job would need of the backup in `folder` and does not find there
  // ("at.bak", "nv.bak", "nv1.bak", the user files' mirror); empty when nothing is missing.
  std::vector<std::string> MissingFromBackup(const std::string& folder) const;
  // The refusal of such a backup, naming the folder and what it lacks.
  static std::string IncompleteBackupText(const std::string& folder,
                                          const std::vector<std::string>& missing);
  // A fresh run refuses a device whose earlier backup was not wholly restored; false then.
  bool CheckNoUnrestoredBackup();
  // The same before the identity is read for a backup: a device that says it is one whose backup
  // is kept, or that says nothing while any backup is kept (a rewritten device reads as zeros);
  // false after the run's error. A kept backup that a restore could not be made from does not
  // hold back a device that reads its own serial number and IMEI: it is no longer kept.
  bool CheckKeptBackupBeforeReading();
  // Asks the user which of these backups is the device's; its folder, or empty after the run's
  // error when none was chosen.
  std::string AskForBackup(const std::vector<std::string>& folders);
  // The backups not wholly restored, kept in the window's settings store.
  UnrestoredBackups Unrestored() const;

  // ---- Checks before the device is touched (update/update_sequence.cpp) ----------------------

  // Everything the restore will need, checked while the device still holds its data: the
  // configured NV lines and the identity values to be written back. False after the run's error.
  bool CheckRestoreIsPossible();
  // Keeps a complete backup's folder in the settings store before anything may send the device
  // into its bootloader.
  void RememberCompleteBackup();
  // Undoes it where the device was left with its data untouched: a backup this run made is no
  // claim on the device then (the folder stays on disk). A re-update's kept backup stays.
  void ForgetBackupOfUntouchedDevice();
  // The first identity item (its "at.bak" key) whose value the restore could not send, or empty:
  // this run's values and those its "at.bak" holds (backup/identity.cpp).
  std::string UnsendableIdentityItem() const;
  // The USB bus path ("1-1") of the device sent into its bootloader: only an Android USB interface
  // on that path is taken for its bootloader.
  std::string FRebootBusPath;

 protected:
  void Execute() override;

 private:
  TFlashSrcUiForm* form_;
};

}  // namespace corvane
