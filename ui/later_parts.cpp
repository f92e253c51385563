// Steps of start-up and Start that other parts of the window own: the device poll, the edition's
// look, the boot-ROM pusher, the model and version checks before Start, and the package (unpacking
// and the image scan). Their call sites are in place; what stands here is marked by its function.
#include <filesystem>

#include "ui/flash_src_ui_window.h"
#include "ui_FlashSrcUiForm.h"

namespace corvane::ui {

namespace fs = std::filesystem;

// The device poll is not built yet: no readiness pass runs, so Start stays disabled until a
// caller enables it, and the ports are enumerated by start-up and by Start itself.
void FlashSrcUiWindow::RestartDevicePoll() {}
void FlashSrcUiWindow::EndDevicePoll() {}

// The edition looks keep the window description's look until the skin is drawn.
void FlashSrcUiWindow::ApplyEditionLook() {}

// The boot-ROM pusher runs only with bSwitchFastbootMode, which the embedded configuration leaves
// off; it is not built yet.
void FlashSrcUiWindow::StartXloadThread() {}

// The model and version checks belong to the device poll's work and are not built yet; the
// projects that run them (25, 26, 42, the operator editions and the ZR models) are not the
// embedded configuration's.
bool FlashSrcUiWindow::IsDeviceVersionCurrent() {
  return true;
}
bool FlashSrcUiWindow::MatchModelAndSoftware() {
  return true;
}

// TEMPORARY SEAM until the package work lands: unpacking writes nothing, and the image scan only
// finds the fastboot list's files in the image folder.
void FlashSrcUiWindow::ExtractPackage() {}
void FlashSrcUiWindow::ExtractSecondPackage(int) {}

void FlashSrcUiWindow::LoadImageFiles(const std::string& folder) {
  lvFileListItems.clear();
  ui_->lvFileList->clear();
  ImageSet = {};
  std::uint32_t total = 0;
  if (Config.bFastbootConfiguration != 0 && !folder.empty()) {
    auto& names = Config.FastbootFileNameList;
    for (std::size_t i = 0; i < names.size() && i < ImageSet.FastbootFileSizes.size(); ++i) {
      if (names[i] == "erase") continue;
      const fs::path path = fs::path(folder) / fs::path(names[i]).filename();
      std::error_code ec;
      if (!fs::is_regular_file(path, ec)) continue;
      const auto size = static_cast<std::uint32_t>(fs::file_size(path, ec));
      names[i] = path.string();
      ImageSet.FastbootFileSizes[i] = size;
      total += size;
      lvFileListItems.push_back(path.string());
      ui_->lvFileList->addItem(QString::fromStdString(path.filename().string()));
    }
  }
  ImageSet.allTotalFileSize = total;
  ImageSet.bakFile = TempFilesDir + "/nv.bak";
  ImageSet.atbakFile = TempFilesDir + "/at.bak";
}

}  // namespace corvane::ui
