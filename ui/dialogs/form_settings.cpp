/*
 * Shows the configuration's download options as ticks and writes them back on Apply. The controls
 * are handled by index: kOptionControls, OptionTicks and kOptionClicks share one order, and
 * Control turns an index into the widget of that name. Each show reloads the ticks, clicks change
 * widgets only, and BTApplyClick gathers the ticks for ApplyOptions, which may refuse them.
 */
#include "ui/dialogs/form_settings.h"

#include <QCheckBox>
#include <QPushButton>
#include <QRadioButton>
#include <array>

#include "ui_FormSettings.h"

namespace corvane::dialogs {

namespace {

// The click handler of each option control, in kOptionControls' order.
constexpr std::array<void (TFormSettings::*)(), kOptionControls.size()> kOptionClicks{
    &TFormSettings::EFSChBoxClick,         &TFormSettings::BackupChBoxClick,
    &TFormSettings::RestoreChBoxClick,     &TFormSettings::AMSSChBoxClick,
    &TFormSettings::PCSuiteChBoxClick,     &TFormSettings::RadioButton_CDROMClick,
    &TFormSettings::RadioButton_DISKClick, &TFormSettings::BootloaderChBoxClick,
};

}  // namespace

// The configuration is held by reference and must outlive the dialog. Refusals go to
// ShowMessageDialog until SetMessageAsker replaces it.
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
    // The two radio buttons are told apart by the dialog, not by a group of their own, so that
    // they show the two items as the configuration holds them.
    control->setAutoExclusive(false);
    // The signal is clicked, not toggled, so the setChecked calls in FormShow do not count as
    // changes by the user.
    connect(control, &QAbstractButton::clicked, this, kOptionClicks[i]);
  }
  connect(ui_->BTApply, &QPushButton::clicked, this, [this] { BTApplyClick(); });
  connect(ui_->BTCancel, &QPushButton::clicked, this, [this] { BTCancelClick(); });
}

TFormSettings::~TFormSettings() = default;

// The names in kOptionControls must match the form's widgets, as callers use the result unchecked.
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
  // Nothing differs from the configuration yet, so there is nothing to apply until a click.
  ui_->BTApply->setEnabled(false);
}

void TFormSettings::OptionClick() {
  ui_->BTApply->setEnabled(true);
}

// With auto-exclusion off, clicking a radio button that is already on would turn it off; setting
// it again keeps it on.
void TFormSettings::ChooseRadio(QAbstractButton* chosen, QAbstractButton* other) {
  chosen->setChecked(true);
  other->setChecked(false);
  OptionClick();
}

void TFormSettings::EFSChBoxClick() {
  OptionClick();
}

void TFormSettings::AMSSChBoxClick() {
  OptionClick();
}

void TFormSettings::BackupChBoxClick() {
  OptionClick();
}

void TFormSettings::BootloaderChBoxClick() {
  OptionClick();
}

void TFormSettings::RestoreChBoxClick() {
  OptionClick();
}

// The radio buttons are only disabled and keep their ticks, so switching the box off and on again
// restores the earlier choice.
void TFormSettings::PCSuiteChBoxClick() {
  const bool pcSuite = ui_->PCSuiteChBox->isChecked();
  ui_->RadioButton_CDROM->setEnabled(pcSuite);
  ui_->RadioButton_DISK->setEnabled(pcSuite);
  OptionClick();
}

void TFormSettings::RadioButton_CDROMClick() {
  ChooseRadio(ui_->RadioButton_CDROM, ui_->RadioButton_DISK);
}

void TFormSettings::RadioButton_DISKClick() {
  ChooseRadio(ui_->RadioButton_DISK, ui_->RadioButton_CDROM);
}

void TFormSettings::BTApplyClick() {
  OptionTicks ticks{};
  // Disabled radio buttons are read too, with the ticks they still hold.
  for (std::size_t i = 0; i < kOptionControls.size(); ++i) ticks[i] = Control(i)->isChecked();
  // On a refusal the message is shown and the dialog stays open with the user's ticks and Apply
  // still enabled.
  if (const auto refusal = ApplyOptions(ticks, config_)) {
    ask_(*refusal, this);
    return;
  }
  ui_->BTApply->setEnabled(false);
  close();
  // Called after ApplyOptions so that the settings line is built from the new values.
  if (updateSettingsLabel_) updateSettingsLabel_();
}

// No undo is needed, because the clicks have not touched the configuration.
void TFormSettings::BTCancelClick() {
  close();
}

}  // namespace corvane::dialogs
