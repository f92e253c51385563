// A step of start-up that another part of the window owns: the boot-ROM pusher. Its call site is
// in place; what stands here is marked by its function.
#include "ui/flash_src_ui_window.h"

namespace corvane::ui {

// The boot-ROM pusher runs only with bSwitchFastbootMode, which the embedded configuration leaves
// off; it is not built yet.
void FlashSrcUiWindow::StartXloadThread() {}

}  // namespace corvane::ui
