#pragma once

namespace corvane::dialogs {

// Registers the dialogs' embedded pictures (":/dialogs/...") and the window skin's; call before a
// dialog is built. Repeated calls do nothing.
void InitDialogPictures();

}  // namespace corvane::dialogs
