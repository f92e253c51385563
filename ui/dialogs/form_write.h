// TFormWrite: the value-entry dialog. OK closes it only with an entry write_rules.h accepts.
#pragma once

#include <memory>
#include <string>

#include "ui/dialogs/message_dialog.h"
#include "ui/dialogs/modal_form.h"
#include "ui/dialogs/write_rules.h"

namespace Ui {
class TFormWrite;
}

namespace corvane::dialogs {

class TFormWrite : public ModalForm {
 public:
  explicit TFormWrite(QWidget* owner = nullptr);
  ~TFormWrite() override;

  int InputMode = kDefaultInputMode;

  void Button1Click();
  void Button2Click();
  // The entry, for the caller once the dialog returned OK.
  std::string Input() const;
  void SetMessageAsker(MessageAsker asker) { ask_ = std::move(asker); }
  Ui::TFormWrite& Form() { return *ui_; }

 private:
  std::unique_ptr<Ui::TFormWrite> ui_;
  MessageAsker ask_;
};

}  // namespace corvane::dialogs
