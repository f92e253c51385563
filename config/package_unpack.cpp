// TFlashSrcUiForm::ExtractPackage, ExtractSecondPackage and KillProcessByName: the package from
// the executable into the work folders.
#include <cstdio>

#include "config/package_names.h"
#include "config/package_plan.h"
#include "core/flash_src_ui_form.h"
#include "platform/clock.h"
#include "platform/file_write.h"
#include "platform/process_kill.h"
#include "platform/resources.h"

namespace corvane {

namespace {

constexpr std::int64_t kClosingPauseMs = 100;

// The name as a message can show it: control characters as \xNN.
std::string Printable(const std::string& name) {
  std::string out;
  for (const char c : name) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) {
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02X", u);
      out += hex;
    } else {
      out += c;
    }
  }
  return out;
}

std::string WorkFile(const std::string& folder, const PackageStep& step) {
  if (!IsPlainFileName(step.file)) {
    throw EPackageNameError("The package names a file that cannot be written into " + folder +
                            ": \"" + Printable(step.file) + "\"");
  }
  return folder + "/" + step.file;
}

}  // namespace

void TFlashSrcUiForm::RunPackagePlan(const std::vector<PackageStep>& plan,
                                     const std::string& folder) {
  // Without an absolute work folder the files would land wherever the path happened to point.
  if (folder.empty() || folder.front() != '/') {
    throw platform::EFCreateError("Cannot create file in the work folder \"" + Printable(folder) +
                                  "\": not an absolute folder");
  }
  // Every name is checked before the first file is written, so a bad one leaves the folder as it
  // was.
  for (const PackageStep& step : plan) {
    if (step.action == PackageAction::Resource || step.action == PackageAction::CopyFromPc) {
      WorkFile(folder, step);
    }
  }
  for (const PackageStep& step : plan) {
    switch (step.action) {
      case PackageAction::EndAdb:
        KillProcessByName("adb.exe");
        break;
      case PackageAction::Resource: {
        const std::string path = WorkFile(folder, step);
        platform::WriteResource(step.resource, step.type, path);
        if (step.listIndex) Config.FastbootFileNameList[*step.listIndex] = path;
        break;
      }
      case PackageAction::CopyFromPc: {
        const std::string path = WorkFile(folder, step);
        if (!platform::CopyFileWhole(step.source, path)) {
          ShowMessageBox({step.failText, "Warning", MessageButtons::Ok, MessageIcon::None});
          ApplicationTerminate();
        }
        if (step.listIndex) Config.FastbootFileNameList[*step.listIndex] = path;
        break;
      }
      case PackageAction::SkipOnLinux:
        break;
      case PackageAction::Wait:
        platform::SleepMs(kClosingPauseMs);
        break;
    }
  }
}

void TFlashSrcUiForm::ExtractPackage() {
  RunPackagePlan(PlanPackage(Config), TempFilesDir);
}

void TFlashSrcUiForm::ExtractSecondPackage(int n) {
  RunPackagePlan(PlanSecondPackage(Config, n), TempFiles2Dir);
}

void TFlashSrcUiForm::KillProcessByName(const std::string& name) {
  platform::KillProcessesByName(name);
}

}  // namespace corvane
