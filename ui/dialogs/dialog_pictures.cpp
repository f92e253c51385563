#include "ui/dialogs/dialog_pictures.h"

#include <QtGlobal>

#include "resources/pictures/pictures.h"

// Q_INIT_RESOURCE must not sit inside a namespace.
static void InitDialogResources() {
  Q_INIT_RESOURCE(dialog_pictures);
}

namespace corvane::dialogs {

void InitDialogPictures() {
  static const bool done = [] {
    InitDialogResources();
    corvane::pictures::InitPictures();
    return true;
  }();
  (void)done;
}

}  // namespace corvane::dialogs
