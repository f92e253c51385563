/*
 * Runs a plain widget modally with a nested event loop. SetModalResult and the close box both lead
 * to closeEvent, where FormCloseQuery decides: a refusal keeps ShowModal waiting, an accepted
 * close exits the loop and lets it return.
 */
#include "ui/dialogs/modal_form.h"

#include <QCloseEvent>
#include <QEventLoop>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>

#include "core/window_hooks.h"

namespace corvane::dialogs {

ModalForm::ModalForm(QWidget* owner, Qt::WindowFlags flags) : QWidget(owner, flags) {}

ModalForm::~ModalForm() {
  // Otherwise ShowModal would wait on for a form that no longer exists.
  if (loop_ != nullptr) loop_->exit();
}

int ModalForm::ShowModal() {
  modalResult_ = 0;
  setWindowModality(Qt::ApplicationModal);
  show();
  QEventLoop loop;
  loop_ = &loop;
  QPointer<ModalForm> alive(this);
  loop.exec(QEventLoop::DialogExec);
  // Deleted while shown: the members are gone, so none may be touched.
  if (!alive) return kIdCancel;
  loop_ = nullptr;
  setWindowModality(Qt::NonModal);
  return modalResult_;
}

void ModalForm::SetModalResult(int result) {
  modalResult_ = result;
  if (result != 0) close();
}

void ModalForm::CentreOn(const QWidget* other) {
  QRect area;
  if (other != nullptr) {
    area = other->window()->frameGeometry();
  } else if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    area = screen->availableGeometry();
  }
  // Without an owner or a screen the form stays where it is.
  if (area.isEmpty()) return;
  const QSize size = frameGeometry().size();
  move(area.center() - QPoint(size.width() / 2, size.height() / 2));
}

void ModalForm::closeEvent(QCloseEvent* event) {
  if (!FormCloseQuery()) {
    modalResult_ = 0;
    event->ignore();
    return;
  }
  // The close box of a modal form answers Cancel.
  if (modalResult_ == 0) modalResult_ = kIdCancel;
  event->accept();
  if (loop_ != nullptr) loop_->exit();
}

}  // namespace corvane::dialogs
