// TFormMessagebox: the confirmation box that projects 27 and 28 show before an update starts.
// Two picture buttons, worked with the mouse (their captions take it) or the keyboard; the
// decisions are messagebox_rules.h.
#pragma once

#include <memory>

#include "ui/dialogs/messagebox_rules.h"
#include "ui/dialogs/modal_form.h"

namespace Ui {
class TFormMessagebox;
}

namespace corvane::dialogs {

inline constexpr const char* kConfirmationMessage =
    "他のアプリケーションをすべて終了して下さい。電源アダプタを接続し、PCのサスペンド又は、"
    "シャットダウンを絶対にしないで下さい。ソフトウェアのアップデートを開始しますか？";

class TFormMessagebox : public ModalForm {
 public:
  // ProjectNumber: the main window's, read by ApplyEditionTitle.
  explicit TFormMessagebox(int ProjectNumber, QWidget* owner = nullptr);
  ~TFormMessagebox() override;

  void FormShow();
  // The keyboard: a virtual key code (13 Enter, 27 Escape, 37..40 arrows); Tab (9) is the
  // shortcut.
  void FormKeyDown(int virtualKey);
  void FormShortCut(int virtualKey);
  // The captions take the mouse for their buttons.
  void Label_OKMouseDown();
  void Label_OKMouseMove();
  void Label_OKMouseUp();
  void Label_OKMouseLeave();
  void Label_CancelMouseDown();
  void Label_CancelMouseMove();
  void Label_CancelMouseUp();
  void Label_CancelMouseLeave();
  int SelectedButton() const { return state_.SelectedButton; }
  const MessageboxState& State() const { return state_; }
  Ui::TFormMessagebox& Form() { return *ui_; }

 protected:
  void showEvent(QShowEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  bool event(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void ApplyEditionTitle();
  void Apply(const MessageboxOutcome& outcome);
  void ShowFaces();

  std::unique_ptr<Ui::TFormMessagebox> ui_;
  int project_;
  MessageboxState state_;
};

}  // namespace corvane::dialogs
