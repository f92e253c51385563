// A button whose faces are pictures (the class library's speed button with a glyph): one picture
// while up, another while held down.
#pragma once

#include <QAbstractButton>
#include <QPixmap>

namespace corvane::dialogs {

class PictureButton : public QAbstractButton {
 public:
  explicit PictureButton(QWidget* parent = nullptr);
  void SetFaces(const QPixmap& up, const QPixmap& down);
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QPixmap up_;
  QPixmap down_;
};

}  // namespace corvane::dialogs
