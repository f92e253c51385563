/*
 * Builds a small dialog whose texts arrive by control name after construction, and keeps them in a
 * map for reading back.
 */
#include "ui/stand_in_forms.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QVBoxLayout>

namespace corvane::ui {

StandInForm::StandInForm(const char* objectName, QWidget* parent) : QDialog(parent) {
  setObjectName(objectName);
  auto* layout = new QVBoxLayout(this);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  layout->addWidget(buttons);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

void StandInForm::SetText(const std::string& control, const std::string& text) {
  texts_[control] = text;
  if (control == "Caption") {
    setWindowTitle(QString::fromStdString(text));
    return;
  }
  auto* label = new QLabel(QString::fromStdString(text), this);
  label->setObjectName(QString::fromStdString(control));
  label->setWordWrap(true);
  // The button box stays last: the first label goes in at index 0, the second at 1. The cast
  // relies on the QVBoxLayout set by the constructor.
  static_cast<QVBoxLayout*>(layout())->insertWidget(layout()->count() - 1, label);
}

}  // namespace corvane::ui
