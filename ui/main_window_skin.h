// The main window's skin: no system frame, the embedded pictures on the controls named after them,
// the controls of the shown area placed on the areas the background leaves for them, and the
// fonts the window asks for by name.
#pragma once

#include <QFont>

class QWidget;

namespace Ui {
class FlashSrcUiForm;
}

namespace corvane::ui {

// Once, right after the form is set up.
void ApplyMainWindowSkin(QWidget& window, Ui::FlashSrcUiForm& form);

// The family at a pixel size, or, with cellHeight, the largest size whose line fits that many
// pixels.
QFont FamilyFont(const char* family, int pixelSize);
QFont FamilyFontForCell(const char* family, int cellHeight);

// A point size and family on a control's own font, as the edition look sets them.
void SetFamily(QWidget& w, const char* family, int pointSize = 0);

}  // namespace corvane::ui
