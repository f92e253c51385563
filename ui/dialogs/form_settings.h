// TFormSettings: the download options dialog. Its boxes mirror the configuration's download items;
// Apply writes them (settings_rules.h) and has the main window rebuild its settings line.
#pragma once

#include <functional>
#include <memory>

#include "core/project_config.h"
#include "ui/dialogs/message_dialog.h"
#include "ui/dialogs/modal_form.h"
#include "ui/dialogs/settings_rules.h"

class QAbstractButton;

namespace Ui {
class TFormSettings;
}

namespace corvane::dialogs {

class TFormSettings : public ModalForm {
 public:
  // updateSettingsLabel: the main window's TFlashSrcUiForm::UpdateSettingsLabel.
  TFormSettings(tagProjectConfig& config, std::function<void()> updateSettingsLabel,
                QWidget* owner = nullptr);
  ~TFormSettings() override;

  void FormShow();
  void BTApplyClick();
  void BTCancelClick();
  void EFSChBoxClick();
  void AMSSChBoxClick();
  void BackupChBoxClick();
  void BootloaderChBoxClick();
  void PCSuiteChBoxClick();
  void RestoreChBoxClick();
  void RadioButton_CDROMClick();
  void RadioButton_DISKClick();
  void SetMessageAsker(MessageAsker asker) { ask_ = std::move(asker); }
  Ui::TFormSettings& Form() { return *ui_; }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  // What every click on a box or radio button does: Apply becomes available.
  void OptionClick();
  // A radio button clicked stays chosen and clears its sibling, as one group would.
  void ChooseRadio(QAbstractButton* chosen, QAbstractButton* other);
  QAbstractButton* Control(std::size_t index) const;

  std::unique_ptr<Ui::TFormSettings> ui_;
  tagProjectConfig& config_;
  std::function<void()> updateSettingsLabel_;
  MessageAsker ask_;
};

}  // namespace corvane::dialogs
