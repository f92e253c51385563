// The start-up guide wizards TFormGuide, TFormGuide1 and TFormGuide2: one family that shares its
// page logic (guide_rules.h) and differs in its window description, language and one feature each.
#pragma once

#include <memory>
#include <string>

#include "core/project_config.h"
#include "ui/dialogs/guide_rules.h"
#include "ui/dialogs/message_dialog.h"
#include "ui/dialogs/modal_form.h"

class QCheckBox;
class QPushButton;

namespace Ui {
class TFormGuide;
class TFormGuide1;
class TFormGuide2;
}  // namespace Ui

namespace corvane::dialogs {

class GuideForm : public ModalForm {
 public:
  ~GuideForm() override;

  // The page shown: 0 welcome, 1 licence, 2 notes, 3 checks.
  int GuideStep = 0;
  // The user already confirmed leaving (or pressed Finish): the close that follows asks nothing.
  bool bCloseConfirmed = false;

  void ButtonNextClick();
  void ButtonBackClick();
  void ButtonCancelClick();
  void ButtonFinishClick();
  // The agree boxes: CheckBox1 of the licence page, CheckBox2 of TFormGuide2's bEdition3 licence
  // page.
  void CheckBox1Click();
  void CheckBox2Click();

  // A text the creator replaces before showing: "Caption" for the window caption, otherwise the
  // name of a text control. False when the guide has no such control.
  bool SetText(const std::string& control, const std::string& text);

  // How the exit question is asked; a message dialog unless replaced.
  void SetMessageAsker(MessageAsker asker) { ask_ = std::move(asker); }

  GuideClass Class() const { return class_; }
  // The licence page and its agree box in use.
  QWidget* LicencePage() const { return licence_; }
  QCheckBox* LicenceAgreeBox() const { return agree_; }
  QPushButton* ButtonBack() const { return back_; }
  QPushButton* ButtonNext() const { return next_; }
  QPushButton* ButtonCancel() const { return cancel_; }
  QPushButton* ButtonFinish() const { return finish_; }

 protected:
  struct Controls {
    QWidget* welcome;
    QWidget* licence;
    QCheckBox* agree;
    QWidget* notes;
    QWidget* checks;
    QPushButton* back;
    QPushButton* next;
    QPushButton* cancel;
    QPushButton* finish;
  };

  GuideForm(GuideClass guide, int project, const tagEditionFlags& flags, QWidget* owner);
  // Stacks the pages on the first page's place, sizes the window and wires the buttons.
  void Prepare(const Controls& controls, int outerWidth, int outerHeight);
  void ShowOnly(QWidget* page);

  bool FormCloseQuery() override;
  // Placed on its owner as the user sees the owner: when shown, not when made.
  void showEvent(QShowEvent* event) override;

  QWidget* welcome_ = nullptr;
  QWidget* licence_ = nullptr;
  QCheckBox* agree_ = nullptr;
  QWidget* notes_ = nullptr;
  QWidget* checks_ = nullptr;
  QPushButton* back_ = nullptr;
  QPushButton* next_ = nullptr;
  QPushButton* cancel_ = nullptr;
  QPushButton* finish_ = nullptr;
  QPoint firstPagePlace_;

 private:
  QWidget* PageWidget(GuidePage page) const;
  void AgreeBoxClick(QCheckBox* box);
  int Ask(const ExitQuestion& question);

  GuideClass class_;
  int project_;
  tagEditionFlags flags_;
  MessageAsker ask_;
};

class TFormGuide : public GuideForm {
 public:
  explicit TFormGuide(QWidget* owner = nullptr);
  ~TFormGuide() override;
  Ui::TFormGuide& Form() { return *ui_; }

 private:
  std::unique_ptr<Ui::TFormGuide> ui_;
};

class TFormGuide1 : public GuideForm {
 public:
  explicit TFormGuide1(QWidget* owner = nullptr);
  ~TFormGuide1() override;
  Ui::TFormGuide1& Form() { return *ui_; }

 private:
  std::unique_ptr<Ui::TFormGuide1> ui_;
};

// Reads the project number and the edition flags of the main window's configuration.
class TFormGuide2 : public GuideForm {
 public:
  TFormGuide2(int ProjectNumber, const tagEditionFlags& EditionFlags, QWidget* owner = nullptr);
  ~TFormGuide2() override;
  Ui::TFormGuide2& Form() { return *ui_; }

 private:
  std::unique_ptr<Ui::TFormGuide2> ui_;
};

}  // namespace corvane::dialogs
