/*
 * Works the window by polling its form's controls through QTest::qWaitFor, which keeps events
 * running so that the window can change what is waited for. A wait that times out returns false
 * and leaves the verdict to the caller. A click on Next is sent only after the wait for it has
 * succeeded. The calls belong on the GUI thread, since they touch widgets directly.
 */
#include "tests/support/page_driver.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>

#include "ui/flash_src_ui_window.h"
#include "ui_FlashSrcUiForm.h"

namespace page_driver {

bool WaitForReady(corvane::ui::FlashSrcUiWindow& w, int timeoutMs) {
  Ui::FlashSrcUiForm& f = w.Form();
  return QTest::qWaitFor(
      [&f] { return f.Label_status->text() == "Ready" && f.StartButton->isEnabled(); }, timeoutMs);
}

void Click(QWidget* control) {
  QTest::mouseClick(control, Qt::LeftButton, {}, control->rect().center());
}

bool WaitForNextEnabled(corvane::ui::FlashSrcUiWindow& w, int timeoutMs) {
  QLabel* next = w.Form().Label21;
  return QTest::qWaitFor([next] { return next->isEnabled(); }, timeoutMs);
}

bool ClickNext(corvane::ui::FlashSrcUiWindow& w, int timeoutMs) {
  if (!WaitForNextEnabled(w, timeoutMs)) return false;
  Click(w.Form().Label21);
  return true;
}

std::string DescribePage(corvane::ui::FlashSrcUiWindow& w) {
  Ui::FlashSrcUiForm& f = w.Form();
  // isVisibleTo asks whether the control would show if the window did, so the description also
  // works for a window that was never shown.
  const auto shown = [&w](QWidget* c) { return c->isVisibleTo(&w); };
  std::string out = "[" + f.Label13->text().toStdString() + "]";
  if (shown(f.Memo1)) out += " notes (" + std::to_string(f.Memo1->blockCount()) + " lines)";
  for (QLabel* line : {f.Label14, f.Label15}) {
    if (shown(line)) out += " \"" + line->text().toStdString() + "\"";
  }
  if (shown(f.ProgressBar)) out += " gauge";
  for (QLabel* button : {f.Label20, f.Label21, f.Label16}) {
    if (!shown(button)) continue;
    out += " <" + button->text().toStdString() + (button->isEnabled() ? "" : ", disabled") + ">";
  }
  return out;
}

bool WaitForResultPage(corvane::ui::FlashSrcUiWindow& w, int timeoutMs) {
  return QTest::qWaitFor(
      [&w] {
        const QString heading = w.Form().Label13->text();
        // The heading alone does not end the wait: slot 0 must have stopped being busy as well.
        return !w.SlotBusy(0) && (heading == "Update Completed" || heading == "Update Failure");
      },
      timeoutMs);
}

}  // namespace page_driver
