#include "ui/dialogs/form_settings.h"

#include <QCheckBox>
#include <QPushButton>
#include <QRadioButton>

#include "ui_FormSettings.h"

namespace corvane::dialogs {

TFormSettings::TFormSettings(tagProjectConfig& config, std::function<void()> updateSettingsLabel,
                             QWidget* owner)
    : ModalForm(owner, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint),
      ui_(std::make_unique<Ui::TFormSettings>()),
      config_(config),
      updateSettingsLabel_(std::move(updateSettingsLabel)),
      ask_(ShowMessageDialog) {
  ui_->setupUi(this);
  setFixedSize(279, 342);
  for (std::size_t i = 0; i < kOptionControls.size(); ++i) {
    QAbstractButton* control = Control(i);
    // The two radio buttons are told apart by the dialog, not by a group of their own.
    control->setAutoExclusive(false);
    connect(control, &QAbstractButton::clicked, this, [this, control] { OptionClick(control); });
  }
  connect(ui_->BTApply, &QPushButton::clicked, this, [this] { BTApplyClick(); });
  connect(ui_->BTCancel, &QPushButton::clicked, this, [this] { BTCancelClick(); });
}

TFormSettings::~TFormSettings() = default;

QAbstractButton* TFormSettings::Control(std::size_t index) const {
  return findChild<QAbstractButton*>(QLatin1String(kOptionControls[index].name));
}

void TFormSettings::showEvent(QShowEvent* event) {
  ModalForm::showEvent(event);
  CentreOn(parentWidget());
  FormShow();
}

void TFormSettings::FormShow() {
  const OptionTicks ticks = ReadOptions(config_);
  for (std::size_t i = 0; i < kOptionControls.size(); ++i) Control(i)->setChecked(ticks[i]);
  const bool pcSuite = ui_->PCSuiteChBox->isChecked();
  ui_->RadioButton_CDROM->setEnabled(pcSuite);
  ui_->RadioButton_DISK->setEnabled(pcSuite);
  ui_->BTApply->setEnabled(false);
}

void TFormSettings::OptionClick(QAbstractButton* control) {
  // A radio button chosen clears its sibling, as one group would.
  if (control == ui_->RadioButton_CDROM && control->isChecked()) {
    ui_->RadioButton_DISK->setChecked(false);
  } else if (control == ui_->RadioButton_DISK && control->isChecked()) {
    ui_->RadioButton_CDROM->setChecked(false);
  }
  if (control == ui_->PCSuiteChBox) {
    const bool pcSuite = ui_->PCSuiteChBox->isChecked();
    ui_->RadioButton_CDROM->setEnabled(pcSuite);
    ui_->RadioButton_DISK->setEnabled(pcSuite);
  }
  ui_->BTApply->setEnabled(true);
}

void TFormSettings::BTApplyClick() {
  OptionTicks ticks{};
  for (std::size_t i = 0; i < kOptionControls.size(); ++i) ticks[i] = Control(i)->isChecked();
  if (const auto refusal = ApplyOptions(ticks, config_)) {
    ask_(*refusal, this);
    return;
  }
  ui_->BTApply->setEnabled(false);
  close();
  if (updateSettingsLabel_) updateSettingsLabel_();
}

void TFormSettings::BTCancelClick() {
  close();
}

}  // namespace corvane::dialogs
