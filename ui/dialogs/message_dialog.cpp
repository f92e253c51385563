#include "ui/dialogs/message_dialog.h"

#include <QMessageBox>
#include <QString>
#include <array>

namespace corvane::dialogs {
namespace {

struct ButtonRow {
  MessageButtons buttons;
  QMessageBox::StandardButtons standard;
};

constexpr std::array kButtons{
    ButtonRow{MessageButtons::Ok, QMessageBox::Ok},
    ButtonRow{MessageButtons::OkCancel, QMessageBox::Ok | QMessageBox::Cancel},
    ButtonRow{MessageButtons::YesNo, QMessageBox::Yes | QMessageBox::No},
    ButtonRow{MessageButtons::YesNoCancel,
              QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel},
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

int ResultOf(int button) {
  switch (button) {
    case QMessageBox::Yes:
      return kIdYes;
    case QMessageBox::No:
      return kIdNo;
    case QMessageBox::Ok:
      return kIdOk;
    default:
      return kIdCancel;
  }
}

}  // namespace

int ShowMessageDialog(const MessageBoxRequest& request, QWidget* owner) {
  QMessageBox::StandardButtons standard = QMessageBox::Ok;
  for (const ButtonRow& row : kButtons) {
    if (row.buttons == request.buttons) standard = row.standard;
  }
  QMessageBox box(IconOf(request.icon), QString::fromStdString(request.caption),
                  QString::fromStdString(request.text), standard, owner);
  box.setObjectName(QStringLiteral("MessageDialog"));
  return ResultOf(box.exec());
}

}  // namespace corvane::dialogs
