// Steps of start-up and Start that other parts of the window own: the device poll, the edition's
// look and the model and version checks before Start. Their call sites are in
// place; what stands here is marked by its function.
#include "ui/flash_src_ui_window.h"

namespace corvane::ui {

// The device poll is not built yet: no readiness pass runs, so Start stays disabled until a
// caller enables it, and the ports are enumerated by start-up and by Start itself.
void FlashSrcUiWindow::RestartDevicePoll() {}
void FlashSrcUiWindow::EndDevicePoll() {}

// The edition looks keep the window description's look until the skin is drawn.
void FlashSrcUiWindow::ApplyEditionLook() {}

// The model and version checks belong to the device poll's work and are not built yet; the
// projects that run them (25, 26, 42, the operator editions and the ZR models) are not the
// embedded configuration's.
bool FlashSrcUiWindow::IsDeviceVersionCurrent() {
  return true;
}
bool FlashSrcUiWindow::MatchModelAndSoftware() {
  return true;
}

}  // namespace corvane::ui
