/*
 * Takes one line of text and ends with kIdOk only if CheckValueEntry has no objection under the
 * current InputMode; otherwise the objection is shown and the entry stays for correction.
 */
#include "ui/dialogs/form_write.h"

#include <QLineEdit>
#include <QPushButton>

#include "core/window_hooks.h"
#include "ui_FormWrite.h"

namespace corvane::dialogs {

TFormWrite::TFormWrite(QWidget* owner)
    : ModalForm(owner, Qt::Tool), ui_(std::make_unique<Ui::TFormWrite>()), ask_(ShowMessageDialog) {
  ui_->setupUi(this);
  setFixedSize(281, 108);
  connect(ui_->Button1, &QPushButton::clicked, this, [this] { Button1Click(); });
  connect(ui_->Button2, &QPushButton::clicked, this, [this] { Button2Click(); });
  // Enter in the field takes the same checked path as Button1.
  connect(ui_->Edit_Input, &QLineEdit::returnPressed, this, [this] { Button1Click(); });
}

TFormWrite::~TFormWrite() = default;

std::string TFormWrite::Input() const {
  return ui_->Edit_Input->text().toStdString();
}

// InputMode is read at the click, so the opener can set it after construction.
void TFormWrite::Button1Click() {
  if (const auto refusal = CheckValueEntry(InputMode, Input())) {
    ask_(*refusal, nullptr);  // a box of no window
    return;
  }
  SetModalResult(kIdOk);
}

void TFormWrite::Button2Click() {
  close();
}

}  // namespace corvane::dialogs
