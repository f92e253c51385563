/*
 * Turns a request into a QMessageBox and the pressed button back into a platform answer. kButtons
 * ties the two numberings together: its row for the request supplies the buttons before exec and
 * translates the result after it, so both directions stay in step.
 */
#include "ui/dialogs/message_dialog.h"

#include <QMessageBox>
#include <QString>
#include <algorithm>
#include <array>
#include <cstddef>
#include <span>

namespace corvane::dialogs {
namespace {

struct Choice {
  QMessageBox::StandardButton button;
  int answer;
};

// The array has room for the largest set. Slots past count are zero-filled and must not be read,
// hence first(count) below.
struct ButtonRow {
  MessageButtons buttons;
  std::array<Choice, 3> choices;
  std::size_t count;
};

constexpr std::array kButtons{
    ButtonRow{MessageButtons::Ok, {{{QMessageBox::Ok, kIdOk}}}, 1},
    ButtonRow{MessageButtons::OkCancel,
              {{{QMessageBox::Ok, kIdOk}, {QMessageBox::Cancel, kIdCancel}}},
              2},
    ButtonRow{MessageButtons::YesNo, {{{QMessageBox::Yes, kIdYes}, {QMessageBox::No, kIdNo}}}, 2},
    ButtonRow{
        MessageButtons::YesNoCancel,
        {{{QMessageBox::Yes, kIdYes}, {QMessageBox::No, kIdNo}, {QMessageBox::Cancel, kIdCancel}}},
        3},
};

QMessageBox::Icon IconOf(MessageIcon icon) {
  switch (icon) {
    case MessageIcon::Information:
      return QMessageBox::Information;
    case MessageIcon::Warning:
      return QMessageBox::Warning;
    case MessageIcon::Error:
      return QMessageBox::Critical;
    case MessageIcon::Question:
      return QMessageBox::Question;
    case MessageIcon::None:
      break;
  }
  return QMessageBox::NoIcon;
}

}  // namespace

int ShowMessageDialog(const MessageBoxRequest& request, QWidget* owner) {
  QMessageBox box(IconOf(request.icon), QString::fromStdString(request.caption),
                  QString::fromStdString(request.text), QMessageBox::NoButton, owner);
  box.setObjectName(QStringLiteral("MessageDialog"));
  const auto row = std::ranges::find(kButtons, request.buttons, &ButtonRow::buttons);
  // A value without a row gives an empty span, and the box then gets a lone OK button instead of
  // none.
  const std::span<const Choice> choices =
      row == kButtons.end() ? std::span<const Choice>() : std::span(row->choices).first(row->count);
  for (const Choice& c : choices) {
    box.addButton(c.button);
    // The default answer also serves Escape and the close box: YesNo with kIdNo makes No both.
    // Without a match Qt chooses for itself.
    if (c.answer == request.defaultAnswer) {
      box.setDefaultButton(c.button);
      box.setEscapeButton(c.button);
    }
  }
  if (choices.empty()) box.addButton(QMessageBox::Ok);
  const int pressed = box.exec();
  const auto chosen = std::ranges::find(choices, pressed, &Choice::button);
  if (chosen != choices.end()) return chosen->answer;
  // Closed without a button: an OK-only box is acknowledged, any other question cancelled.
  return request.buttons == MessageButtons::Ok ? kIdOk : kIdCancel;
}

}  // namespace corvane::dialogs
