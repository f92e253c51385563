// TFormGuide3: the installer-style start-up guide of the edition with project number 41. A
// borderless splash, then a licence page, a page of steps and, when Start finds no device, a page
// asking for the data card; no way back. The window moves and resizes between pages by
// guide3_rules.h.
#pragma once

#include <functional>
#include <memory>

#include "ui/dialogs/guide3_rules.h"
#include "ui/dialogs/modal_form.h"

namespace Ui {
class TFormGuide3;
}

namespace corvane::dialogs {

class TFormGuide3 : public ModalForm {
 public:
  // isDiagPortPresent: the main window's TFlashSrcUiForm::IsDiagPortPresent, which re-enumerates
  // the ports and answers whether a diagnostic port is present.
  explicit TFormGuide3(std::function<bool()> isDiagPortPresent, QWidget* owner = nullptr);
  ~TFormGuide3() override;

  void SpeedButton_InstallClick();
  void SpeedButton_ExitClick();
  void RadioButton_AgreeClick();
  void RadioButton_DisagreeClick();
  void SpeedButton_NextClick();
  void SpeedButton_CancelClick();
  void SpeedButton_StartClick();
  void SpeedButton_Cancel1Click();
  void SpeedButton1Click();

  Guide3Page Page() const { return page_; }
  // The window's place and outer size as the guide set them.
  WindowBox Box() const;
  Ui::TFormGuide3& Form() { return *ui_; }

 private:
  void ShowPage(Guide3Page page, const WindowBox& box);
  void UpdateNext();

  std::unique_ptr<Ui::TFormGuide3> ui_;
  std::function<bool()> isDiagPortPresent_;
  Guide3Page page_ = Guide3Page::kSplash;
  int outerWidth_ = 0;
  int outerHeight_ = 0;
};

}  // namespace corvane::dialogs
