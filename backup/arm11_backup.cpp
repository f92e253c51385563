// The ARM11 file backup: the distribution's adb fetches the configured device file into the
// device's backup folder. adb and the package's script run by absolute path with argument
// vectors, so the configured device path reaches adb as one argument, whatever it holds, and
// never as one of adb's options.
#include <fstream>

#include "core/comms_thread.h"
#include "platform/process_run.h"

namespace corvane {

namespace {

// How long one adb run may take before the backup goes on without it (program time).
constexpr std::int64_t kAdbRunBoundMs = 60000;
constexpr std::size_t kDeviceListBytes = 500;

// Runs a program in `cwd` and waits for its end; its exit status, or nullopt when it could not
// start or did not end in time.
std::optional<int> RunAndWait(const std::string& program, const std::vector<std::string>& args,
                              const std::string& cwd) {
  auto child = platform::ChildProcess::Start(program, args, cwd);
  if (!child) return std::nullopt;
  return child->WaitMs(kAdbRunBoundMs);
}

std::string EraseAll(std::string text, const std::string& word) {
  for (auto at = text.find(word); at != std::string::npos; at = text.find(word, at)) {
    text.erase(at, word.size());
  }
  return text;
}

}  // namespace

void TCommsThread::BackupARM11Files() {
  DebugLog("============BackupARM11Files====================");
  // Every adb below is the same program, found once; without one nothing can start.
  const std::string adb = platform::FindOnPath("adb").value_or(std::string());
  const auto runAdb = [&](const std::vector<std::string>& args) {
    return adb.empty() ? std::nullopt : RunAndWait(adb, args, TempFiles);
  };
  runAdb({"start-server"});
  // Without a work folder there is neither the script nor its list (and no folder to look in).
  if (!TempFiles.empty()) RunAndWait("/bin/sh", {TempFiles + "/adbdev.bat"}, TempFiles);
  std::ifstream list;
  if (!TempFiles.empty()) list.open(TempFiles + "/1.txt", std::ios::binary);
  if (!list.is_open()) {
    SetError("[BACKUP] Fail to open read file.");
    DebugLog("-------------------------------------------");
    return;
  }
  std::string text(kDeviceListBytes, '\0');
  list.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<std::size_t>(list.gcount()));

  const std::string answer = EraseAll(text, "devices");
  if (answer.find("device") != std::string::npos) {
    const std::string folder = FDeviceBackupDir + "/ARM11";
    const std::string target = folder + "/bdata.SD31.bin";
    // The status names adb's parameters as a command line; the argument vector also ends adb's
    // options before the device path, so a path beginning with "-" is a path.
    const std::string parameters = "pull " + ARM11F0 + " " + target;
    SetStatusText(csProgress, "backup " + parameters, mtProgress);
    // adb does not make the folder it pulls into.
    CreateFolderPath(folder);
    const auto pulled = runAdb({"pull", "--", ARM11F0, target});
    runAdb({"kill-server"});
    if (pulled != 0) SetError("[BACKUP] Fail to pull file.");
  } else if (answer.find("offline") != std::string::npos) {
    runAdb({"kill-server"});
    SetError("[BACKUP] ADB is offline.");
  } else {
    runAdb({"kill-server"});
    SetError(text);
  }
  DebugLog("-------------------------------------------");
}

}  // namespace corvane
