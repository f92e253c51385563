// The other eight windows of the program. The start-up guides, the confirmation box, the About
// box, the settings and the value entry are drawn by their own work; until then each is a small
// dialog that carries its caption and texts and answers OK or Cancel, so that every call site of
// the main window is in place.
#pragma once

#include <QDialog>
#include <map>
#include <string>

namespace corvane::ui {

class StandInForm : public QDialog {
 public:
  StandInForm(const char* objectName, QWidget* parent = nullptr);
  // Sets the text of a named control of the form ("StaticText1", "Label1").
  void SetText(const std::string& control, const std::string& text);
  const std::map<std::string, std::string>& Texts() const { return texts_; }

 private:
  std::map<std::string, std::string> texts_;
};

// The forms that WinMain creates after the main window, in its order.
inline constexpr const char* kLaterForms[] = {"TFlashSrcAboutForm", "TFormSettings", "TFormWrite",
                                              "TFormGuide",         "TFormGuide1",   "TFormGuide2",
                                              "TFormMessagebox",    "TFormGuide3"};

}  // namespace corvane::ui
