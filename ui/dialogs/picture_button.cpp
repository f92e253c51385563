/*
 * Paints one of two pixmaps unscaled from the top left corner, the up face standing in for a
 * missing down face.
 */
#include "ui/dialogs/picture_button.h"

#include <QPainter>

namespace corvane::dialogs {

PictureButton::PictureButton(QWidget* parent) : QAbstractButton(parent) {
  setCursor(Qt::PointingHandCursor);
  setFocusPolicy(Qt::NoFocus);
}

void PictureButton::SetFaces(const QPixmap& up, const QPixmap& down) {
  up_ = up;
  down_ = down;
  update();
}

QSize PictureButton::sizeHint() const {
  // A 144x40 pixmap at pixel ratio 2 gives 72x20.
  return up_.isNull() ? QSize(72, 20) : up_.deviceIndependentSize().toSize();
}

void PictureButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.drawPixmap(0, 0, isDown() && !down_.isNull() ? down_ : up_);
}

}  // namespace corvane::dialogs
