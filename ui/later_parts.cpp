// Steps of start-up that other parts of the window own: the edition's look and the boot-ROM
// pusher. Their call sites are in place; what stands here is marked by its function.
#include "ui/flash_src_ui_window.h"

namespace corvane::ui {

// The edition looks keep the window description's look until the skin is drawn.
void FlashSrcUiWindow::ApplyEditionLook() {}

// The boot-ROM pusher runs only with bSwitchFastbootMode, which the embedded configuration leaves
// off; it is not built yet.
void FlashSrcUiWindow::StartXloadThread() {}

}  // namespace corvane::ui
