// The streaming download sequence: hello, security mode, partition table, then every image the
// job chooses in its fixed order, each opened, written (by the block writer or, with the fast
// transfer chosen, its fast wrapper) and closed, and at last the device's reset.
#include <functional>
#include <string>

#include "dload/dload_steps.h"

namespace corvane {

using dload::Ordinary;
using dload::Progress;

namespace {

using T = TCommsThread;

// One image of the sequence. A missing open sends the data alone; a missing fast wrapper keeps
// the block writer whatever the job chooses.
struct ImageStep {
  int (T::*open)() = nullptr;
  // Must be set whenever open is set, because Command hands it to SetError without a null test.
  const char* open_failure = nullptr;
  // Must hold a writer unless the fast one is sure to run, since calling an empty std::function
  // throws.
  std::function<void(T&)> block;
  void (T::*fast)() = nullptr;
  // Both waits are in milliseconds, and 0 means no pause at all.
  std::int64_t wait_before_open_ms = 0;
  std::int64_t wait_before_close_ms = 0;
  // When false, the step ends after its data, and the close wait and both close texts go unused.
  bool close = true;
  const char* close_failure = nullptr;
  // May be null, in which case a successful close is not announced.
  const char* close_success = nullptr;
};

// Keeps only the member pointer and receives the worker at the call, so a step can be built before
// any worker exists, as the two constants below are.
std::function<void(T&)> Writer(void (T::*writer)()) {
  return [writer](T& w) { (w.*writer)(); };
}
// Reads the path and size when the step runs, not when it is built. It serves images that have no
// stream method of their own.
std::function<void(T&)> PathWriter(std::string T::*file, std::uint32_t T::*size) {
  return [file, size](T& w) { w.StreamWriteFile(w.*file, w.*size); };
}

class Sequence {
 public:
  explicit Sequence(T& w) : w_(w) {}

  // The result code is the one failure state shared by all steps. Once it is nonzero, the steps
  // that check it do nothing.
  bool Running() const { return w_.FResultCode.load() == 0; }

  // A wait of 0 returns true without looking for a stop, so callers check Running as well.
  bool Wait(std::int64_t ms) { return ms == 0 || w_.PauseUnlessStopped(ms); }

  // A command step: its failure text when the command does not succeed.
  bool Command(int result, const char* failure) {
    // Any nonzero result fails the step, so a stop (-1) and a refused or unanswered command (1 or
    // 2) are reported with the same text.
    if (result == 0) return true;
    w_.SetError(failure);
    return false;
  }

  // Runs one image in a fixed order: wait, open, write, wait, close. It returns nothing, so the
  // caller sees a failure only through Running, and a later call then returns at its first line.
  void Image(const ImageStep& step) {
    if (!Running() || !Wait(step.wait_before_open_ms)) return;
    if (step.open != nullptr && !Command((w_.*step.open)(), step.open_failure)) return;
    // An open that succeeded does not rule out a result code set meanwhile, so it is read again
    // before any data goes out.
    if (!Running()) return;
    // The fast path needs both the job's choice and a wrapper in the step; otherwise the block
    // writer runs.
    if (w_.bFastSpeedDownload && step.fast != nullptr) {
      (w_.*step.fast)();
    } else {
      step.block(w_);
    }
    // The writers return nothing, so the result code tells whether the data went through. An image
    // whose write failed is not closed.
    if (!step.close || !Running() || !Wait(step.wait_before_close_ms)) return;
    if (!Command(w_.SendCloseCmd(), step.close_failure)) return;
    if (step.close_success != nullptr) Progress(w_, step.close_success);
  }

  // Written only while the result code is zero, so a group that was cut short does not report
  // success.
  void Milestone(const char* text) {
    if (Running()) Ordinary(w_, text);
  }

 private:
  T& w_;
};

// One chosen image of this group is enough to make the sequence override the partition table at
// once.
bool AnyFastbootImage(const T& w) {
  return w.bFastbootUserdataImage || w.bFastbootRamdisk_recoveryImage || w.bFastbootBootImage ||
         w.bFastbootPrimary_gpt || w.bFastbootSecondary_gpt || w.bFastbootzImage ||
         w.bFastbootRamdisk || w.bFastbootSystemImage || w.bFastbootzImage_recoveryImage;
}

// Both ends belong to the range: 43 to 47 covers five projects.
bool InProjectRange(int project, int low, int high) {
  return project >= low && project <= high;
}

// Picks one of three loader chains by project. The first two return early, so the closing
// milestone belongs to the last chain only.
void BootLoaders(T& w, Sequence& s) {
  const int p = w.ProjectNumber;
  // Each loader here has its own flag, so a job may send just some of them, but their order stays
  // the same.
  if (InProjectRange(p, 43, 47)) {
    if (w.bdbl == 1) {
      s.Image({&T::SendDblOpenCmd, "[Dload] Fail to send Dbl header file download request",
               Writer(&T::StreamDblFile), &T::FastDownloadDbl, 0, 0, true,
               "[Dload] Fail to close bootloader file packet(Dbl)",
               "[Dload] Bootloader file download over(Dbl)"});
    }
    if (w.bfsbl == 1) {
      s.Image({&T::SendFsblOpenCmd, "[Dload] Fail to send Fsbl header file download request",
               Writer(&T::StreamFsblFile), &T::FastDownloadFsbl, 0, 0, true,
               "[Dload] Fail to close bootloader file packet(Fsbl)",
               "[Dload] Bootloader file download over(Fsbl)"});
    }
    if (w.bosbl == 1) {
      s.Image({&T::SendOsblOpenCmd, "[Dload] Fail to send Osbl header file download request",
               Writer(&T::StreamOsblFile), &T::FastDownloadOsbl, 0, 0, true,
               "[Dload] Fail to close bootloader file packet(Osbl)",
               "[Dload] Bootloader file download over(Osbl)"});
    }
    return;
  }
  // These two steps have no fast wrapper, so the fast transfer setting does not change how they
  // are written.
  if (p == 1013) {
    s.Image({&T::SendSbl1Cmd, "[Dload] Fail to send sbl1 header file download request",
             PathWriter(&T::sbl1File, &T::sbl1Size), nullptr, 0, 0, true,
             "[Dload] Fail to close bootloader file packet(sbl1.mbn)",
             "[Dload] bootloader file download over(sbl1.mbn)"});
    s.Image({&T::SendSbl2Cmd, "[Dload] Fail to send sbl2 header file download request",
             PathWriter(&T::sbl2dlFile, &T::sbl2dlSize), nullptr, 0, 0, true,
             "[Dload] Fail to close bootloader file packet(sbl2.mbn)",
             "[Dload] bootloader file download over(sbl2.mbn)"});
    return;
  }
  s.Image({&T::SendQcsblHeaderOpenCmd, "[Dload] Fail to send Qcsbl header file download request",
           Writer(&T::StreamQcsblHeaderFile), &T::FastDownloadQchd, 0, 0, true,
           "[Dload] Fail to close bootloader file packet(Qchd)", "Downdoad file......"});
  s.Image({&T::SendQcsblOpenCmd, "[Dload] Fail to send Qcsbl file download request",
           Writer(&T::StreamQcsblFile), &T::FastDownloadQc, 0, 0, true,
           "[Dload] Fail to close bootloader file packet(Qc)", "Download file P001......."});
  // The only loader step that pauses before its close, for 1000 ms.
  s.Image({&T::SendOemsblOpenCmd, "[Dload] Fail to send Oemsbl file download request",
           Writer(&T::StreamOemsblFile), &T::FastDownloadOem, 0, 1000, true,
           "[Dload] Fail to close bootloader file packet(Oem、hOem)", "Download file P002......"});
  s.Milestone("Bootloader succssfully");
}

// The PC Suite image's open command by project.
void PcSuiteOpen(const T& w, ImageStep& step) {
  // The order of the tests matters. With bResImage set, project 44 still uses the new image
  // command because its test comes first, while project 40 uses the resource command because that
  // flag is tested before its range.
  const int p = w.ProjectNumber;
  if (p == 43 || p == 45 || p == 46 || p == 47) {
    step.open = &T::SendFtlOpenCmd;
    step.open_failure = "[Dload] Fail to send image file download request";
  } else if (p == 44) {
    step.open = &T::SendNewImageOpenCmd;
    step.open_failure = "[Dload] Fail to send image file download request";
  } else if (w.bResImage) {
    step.open = &T::SendUseDownloadOpenCmd;
    step.open_failure = "[Dload] Fail to send resource file download request";
  } else if (InProjectRange(p, 36, 41) || p == 48) {
    step.open = &T::SendPcSuiteNewOpenCmd;
    step.open_failure = "[Dload] Fail to send New PCSuite file download request.";
  } else {
    step.open = &T::SendPcSuiteOpenCmd;
    step.open_failure = "[Dload] Fail to send PCSuite file download request";
  }
}

// Used for projects 7 and 46. It holds member pointers and texts but no worker, so one constant
// can serve every run.
const ImageStep kAppEfsStep{&T::SendAppEfsOpenCmd,
                            "[Dload] Fail to send Application EFS file download request",
                            Writer(&T::StreamAppEfsFile),
                            &T::FastDownloadAppEfs,
                            1000,
                            1000,
                            true,
                            "[Dload] Fail to close Applicaton EFS file packet",
                            "[Dload] Applicaton EFS file download over"};

// Shared by the two apps branches of StreamingDownload, so a change here affects both.
const ImageStep kAppsBootloaderStep{&T::SendAppsBootloaderHeaderOpenCmd,
                                    "[Dload] Fail to send Apps bootloader header file",
                                    Writer(&T::StreamAppsBootloaderFile),
                                    &T::FastDownloadAppsBootloader,
                                    0,
                                    0,
                                    true,
                                    "[Dload] Fail to close Apps bootloader file packet",
                                    "[Dload] Apps bootloader file download over"};

}  // namespace

// Runs the whole job in one fixed order and returns nothing; the outcome is left in the result
// code. The groups test it before they start, or rely on Image to do so.
void TCommsThread::StreamingDownload() {
  Sequence s(*this);
  const int p = ProjectNumber;
  if (!s.Running() || !s.Command(SendHelloCmd(), "[Dload] Fail to send hello command")) return;
  // Project 35 goes from the hello straight to the images, with neither security mode nor
  // partition table.
  if (p != 35) {
    if (!s.Command(SendSecurityModeCmd(), "[Dload] Fail to send security command")) return;
    // A job with fastboot images overrides the table directly. Other jobs send it plainly first,
    // and the override follows only if the device reports a difference.
    if (AnyFastbootImage(*this)) {
      if (!s.Command(SendPartitionTableOverride(), "[Dload] Fail to download partition table"))
        return;
      Progress(*this, "Partition table ok");
    } else if (!s.Command(SendPartitionTable(), "[Dload] Fail to download partition table")) {
      return;
    }
  }

  if (bBootloader && s.Running()) BootLoaders(*this, s);

  if (bAMSSFile && s.Running()) {
    // Projects 43 to 47 open the image with the AMSS command itself and the others with the header
    // command. The writer, waits and close are the same for both.
    const bool plain = InProjectRange(p, 43, 47);
    s.Image({plain ? &T::SendAmssOpenCmd : &T::SendAmssHeaderOpenCmd,
             plain ? "[Dload] Fail to send AMSS command." : "[Dload] Fail to send AMSS header file",
             Writer(&T::StreamAmssFile), &T::FastDownloadAmss, 1000, 1000, true,
             "[Dload] Fail to close AMSS file packet", "Download file P003......"});
    s.Milestone("AMSSFile succssfully");
  }

  // Needs no Running test of its own, because Image makes one before each of the two steps. DSP2
  // is therefore skipped when DSP1 has left a result code.
  if (bDSP && p == 46) {
    s.Image({&T::SendDsp1OpenCmd, "[Dload] Fail to send DSP1 command.", Writer(&T::StreamDsp1File),
             &T::FastDownloadDsp1, 1000, 1000, true, "[Dload] Fail to close DSP1 file packet",
             "[Dload] DSP1 file download over"});
    s.Image({&T::SendDsp2OpenCmd, "[Dload] Fail to send DSP2 command.", Writer(&T::StreamDsp2File),
             &T::FastDownloadDsp2, 1000, 1000, true, "[Dload] Fail to close DSP2 file packet",
             "[Dload] DSP2 file download over"});
  }

  if (bRpmBootloader) {
    s.Image({&T::SendRpmCmd, "[Dload] Fail to send rpm header file download request",
             PathWriter(&T::rpmmbnFile, &T::rpmmbnSize), nullptr, 0, 0, true,
             "[Dload] Fail to close bootloader file packet(rpm.mbn)",
             "[Dload] bootloader file download over(rpm.mbn)"});
  }

  // Sends the data alone: with no open and no close, the null texts are never used.
  if (bPhoneImage) {
    s.Image({nullptr, nullptr, Writer(&T::StreamPhoneImageFile), &T::FastDownloadPhoneImage, 0, 0,
             false, nullptr, nullptr});
  }

  if (bAppsBootloader && s.Running()) {
    // Project 1013 has its own open command and writes straight from the stored path, without a
    // fast wrapper.
    if (p == 1013) {
      s.Image({&T::SendAppsblCmd, "[Dload] Fail to send Apps bootloader command",
               PathWriter(&T::AppsBootloaderFile, &T::AppsBootloaderSize), nullptr, 0, 0, true,
               "[Dload] Fail to close Apps bootloader file packet",
               "[Dload] Apps bootloader file download over"});
    } else {
      s.Image(kAppsBootloaderStep);
    }
    s.Milestone("AppsImageAndBootloader succssfully");
  }

  // The image goes before its bootloader, and if the image fails, the second step returns without
  // sending anything.
  if (bAppsImageAndBootloader && s.Running()) {
    s.Image({&T::SendAppsImageHeaderOpenCmd, "[Dload] Fail to send Apps image header file",
             Writer(&T::StreamAppsImageFile), &T::FastDownloadAppsImage, 0, 0, true,
             "[Dload] Fail to close Apps image file packet",
             "[Dload] Apps image file download over"});
    s.Image(kAppsBootloaderStep);
    s.Milestone("AppsImageAndBootloader succssfully");
  }

  if (bPCSuite && s.Running()) {
    ImageStep step{nullptr,
                   nullptr,
                   Writer(&T::StreamCdromImageFile),
                   &T::FastDownloadFtl,
                   1000,
                   1000,
                   true,
                   "[Dload] Fail to close image file packet",
                   "Download file P004......"};
    // Must come before Image: the step is built without an open command, and Image would then send
    // the data without opening anything.
    PcSuiteOpen(*this, step);
    s.Image(step);
    s.Milestone("PCSuite succssfully");
  }

  if (bRawAppsEFS) {
    s.Image({&T::SendRawAppsEfsOpenCmd, "[Dload] Fail to send RawApps EFS file download request",
             Writer(&T::StreamRawAppsEfsFile), &T::FastDownloadRawAppsEfs, 0, 0, true,
             "[Dload] Fail to close RawApps EFS file packet",
             "[Dload] RawApps EFS file download over"});
  }

  if (bEFS && s.Running()) {
    // Project 7 sends the application EFS and then the modem EFS, project 46 only the application
    // EFS, and the other projects a single EFS image.
    if (p == 7 || p == 46) s.Image(kAppEfsStep);
    if (p == 7) {
      s.Image({&T::SendModemEfsOpenCmd, "[Dload] Fail to send Modem EFS file download request",
               Writer(&T::StreamModemEfsFile), &T::FastDownloadCEfs, 1000, 1000, true,
               "[Dload] Fail to close Modem EFS file packet",
               "[Dload] Modem EFS file download over"});
    }
    if (p != 7 && p != 46) {
      s.Image({&T::SendEfsOpenCmd, "[Dload] Fail to send EFS file download request",
               Writer(&T::StreamEfsFile), &T::FastDownloadEfs, 1000, 1000, true,
               "[Dload] Fail to close EFS file packet", "Download file P005......"});
    }
    s.Milestone("EFSFile succssfully");
  }

  if (bCfgdata && s.Running()) {
    s.Image({&T::SendCfgDataOpenCmd, "Fail to send cfgdata file cmd", Writer(&T::StreamCfgDataFile),
             &T::FastDownloadCfgData, 0, 1000, true, "[Dload] Fail to close image file packet",
             "Cfgdata download over"});
    s.Milestone("Cfgdata succssfully");
  }

  // The reset is sent only when the result code is zero both before and after a 1000 ms pause. A
  // job that failed on the way ends here without resetting the device.
  if (!s.Running() || !s.Wait(1000) || !s.Running()) return;
  if (s.Command(SendResetCmd(), "[Dload] Fail to Reset Comm")) {
    Progress(*this, "Reset Comm succssfully");
  }
}

}  // namespace corvane
