// The class library's form shape that the program's dialogs rely on, on a plain Qt window: a
// modal show whose result is the modal result, setting a modal result asks the form whether it
// may close, and a close that the form refuses leaves it open on its page. A QDialog would end its
// modal loop whenever it is hidden, and the installer-style guide hides itself to change its
// border.
#pragma once

#include <QWidget>

class QEventLoop;

namespace corvane::dialogs {

class ModalForm : public QWidget {
 public:
  explicit ModalForm(QWidget* owner = nullptr, Qt::WindowFlags flags = Qt::Window);
  ~ModalForm() override;

  // Shows the form modally and returns its modal result once it closed (kIdOk, kIdCancel).
  int ShowModal();
  // A non-zero result asks the form to close; a refused close clears it again.
  void SetModalResult(int result);
  int ModalResult() const { return modalResult_; }

  // Centres the form on a widget's window, or on the screen without one.
  void CentreOn(const QWidget* other);

 protected:
  // Asked before the form closes (the close box or a modal result); false keeps it open.
  virtual bool FormCloseQuery() { return true; }
  void closeEvent(QCloseEvent* event) override;

 private:
  int modalResult_ = 0;
  QEventLoop* loop_ = nullptr;
};

}  // namespace corvane::dialogs
