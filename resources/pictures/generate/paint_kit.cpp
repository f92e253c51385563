/*
 * Supplies the drawing routines from which the skin's pictures are composed, working on a QPainter
 * owned by the caller. Larger pieces use smaller ones: the wordmark draws the brand mark, and a
 * raised button face draws its shadow. Apart from PreparePainter, whose hints are meant to stay
 * set, the painting functions wrap their changes in save() and restore(), so the caller's pen,
 * brush and font survive.
 */
#include "paint_kit.h"

#include <QLinearGradient>

namespace corvane::pictures {

QImage BlankImage(int width, int height, bool opaque) {
  QImage image(width, height, opaque ? QImage::Format_RGB32 : QImage::Format_ARGB32_Premultiplied);
  // A new QImage holds uninitialised pixels, so even a blank picture has to be filled.
  image.fill(opaque ? Qt::white : Qt::transparent);
  return image;
}

void PreparePainter(QPainter& painter) {
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setRenderHint(QPainter::TextAntialiasing);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
}

QFont BrandFont(int pixel_size, bool bold) {
  QFont font(QStringLiteral("DejaVu Sans"));
  font.setPixelSize(pixel_size);
  font.setBold(bold);
  font.setHintingPreference(QFont::PreferNoHinting);
  return font;
}

QPainterPath RoundedRect(const QRectF& rect, qreal radius) {
  QPainterPath path;
  path.addRoundedRect(rect, radius, radius);
  return path;
}

// Works from the widest outline inwards, each moved down by 1.5. Alpha grows towards the shape:
// with spread 2 and alpha 60 the outer line gets 60 * 1 / 4 = 15 and the inner one 60 * 2 / 4 =
// 30. A spread of 0 draws nothing and never reaches the division.
void DrawShadow(QPainter& painter, const QRectF& rect, qreal radius, int spread, int alpha) {
  painter.save();
  painter.setBrush(Qt::NoBrush);
  for (int i = spread; i >= 1; --i) {
    const int a = alpha * (spread - i + 1) / (spread * spread);
    painter.setPen(QPen(QColor(20, 40, 70, a), 1.0));
    painter.drawPath(RoundedRect(rect.adjusted(-i, -i + 1.5, i, i + 1.5), radius + i));
  }
  painter.restore();
}

void DrawBrandMark(QPainter& painter, const QRectF& tile) {
  painter.save();
  QLinearGradient fill(tile.topLeft(), tile.bottomRight());
  fill.setColorAt(0.0, palette::kTeal);
  fill.setColorAt(1.0, palette::kBlue);
  painter.setPen(Qt::NoPen);
  painter.setBrush(fill);
  painter.drawPath(RoundedRect(tile, tile.width() * 0.26));

  // The measures below scale with the width, so the tile should be square. At width 100 the ring
  // spans 24 to 76, and the dot at (70, 33) lies almost on its line. Arc angles are sixteenths of
  // a degree, counter-clockwise from three o'clock: the arc runs from 70 to 320 degrees, and the
  // dot sits in the gap.
  const qreal s = tile.width();
  const QRectF ring = tile.adjusted(s * 0.24, s * 0.24, -s * 0.24, -s * 0.24);
  QPen pen(Qt::white, s * 0.13, Qt::SolidLine, Qt::RoundCap);
  painter.setPen(pen);
  painter.setBrush(Qt::NoBrush);
  // Open towards the upper right, where the dot sits like a signal leaving the device.
  painter.drawArc(ring, 70 * 16, 250 * 16);
  painter.setPen(Qt::NoPen);
  painter.setBrush(Qt::white);
  const qreal dot = s * 0.15;
  painter.drawEllipse(QPointF(tile.left() + s * 0.70, tile.top() + s * 0.33), dot, dot);
  painter.restore();
}

void DrawSignalRings(QPainter& p, QPointF centre, int first, int step, int count, QColor colour) {
  p.save();
  p.setBrush(Qt::NoBrush);
  for (int i = 0; i < count; ++i) {
    QColor c = colour;
    // Four rings with an alpha of 200 get 200, 150, 100 and 50, so the outermost stays visible.
    c.setAlpha(colour.alpha() * (count - i) / count);
    p.setPen(QPen(c, 1.4));
    const int r = first + i * step;
    p.drawEllipse(centre, r, r);
  }
  p.restore();
}

void DrawWordmark(QPainter& painter, QPointF origin, int mark_size, int text_size,
                  const QColor& text_colour) {
  DrawBrandMark(painter, QRectF(origin, QSizeF(mark_size, mark_size)));
  painter.save();
  QFont font = BrandFont(text_size, true);
  font.setLetterSpacing(QFont::AbsoluteSpacing, text_size * 0.06);
  painter.setFont(font);
  painter.setPen(text_colour);
  // The box is three marks high and starts one mark above the origin, so both share a middle: a
  // mark of 16 gives y - 16 to y + 32, centred on y + 8. Text taller than the mark stays centred
  // beside it.
  const QRectF text_box(origin.x() + mark_size + mark_size * 0.4, origin.y() - mark_size,
                        text_size * 12.0, mark_size * 3.0);
  painter.drawText(text_box, Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("Corvane"));
  painter.restore();
}

// Values follow the field order of ButtonColours: top, bottom, border, text. The disabled state
// ignores both arguments and breaks out to the fixed greys of the last return.
ButtonColours FilledColours(const QColor& light, const QColor& deep, ButtonState state) {
  switch (state) {
    case ButtonState::kNormal:
      return {light, deep, deep.darker(112), Qt::white};
    case ButtonState::kHover:
      return {light.lighter(112), light, deep, Qt::white};
    case ButtonState::kPressed:
      return {deep, deep.darker(108), deep.darker(125), QColor(235, 242, 250)};
    case ButtonState::kDisabled:
      break;
  }
  return {QColor(0xe4, 0xe8, 0xee), QColor(0xd9, 0xde, 0xe5), QColor(0xc6, 0xcd, 0xd6),
          QColor(0x98, 0xa3, 0xb0)};
}

// Pressed has a top darker than its bottom, the reverse of normal and hover, which makes the face
// look sunken.
ButtonColours NeutralColours(ButtonState state) {
  switch (state) {
    case ButtonState::kNormal:
      return {Qt::white, QColor(0xf1, 0xf4, 0xf8), QColor(0xc3, 0xcc, 0xd8), palette::kInk};
    case ButtonState::kHover:
      return {Qt::white, QColor(0xf7, 0xf9, 0xfc), QColor(0x9d, 0xb4, 0xd3), palette::kInk};
    case ButtonState::kPressed:
      return {QColor(0xe3, 0xe8, 0xef), QColor(0xea, 0xee, 0xf3), QColor(0xa8, 0xb3, 0xc1),
              palette::kInk};
    case ButtonState::kDisabled:
      break;
  }
  return {QColor(0xf2, 0xf4, 0xf7), QColor(0xf2, 0xf4, 0xf7), QColor(0xd8, 0xde, 0xe5),
          QColor(0xa6, 0xb0, 0xbc)};
}

// Leaves colours.text unused; the caption is drawn separately, for instance with DrawCentredText.
void DrawButtonFace(QPainter& painter, const QRectF& rect, qreal radius,
                    const ButtonColours& colours, ButtonState state) {
  painter.save();
  const bool raised = state == ButtonState::kNormal || state == ButtonState::kHover;
  // The inset keeps the border inside rect and leaves some room for the shadow, which is drawn
  // first so that the face covers its inner part.
  const QRectF face = rect.adjusted(1.5, 1.0, -1.5, raised ? -2.5 : -2.0);
  if (raised) DrawShadow(painter, face, radius, 2, state == ButtonState::kHover ? 90 : 60);

  QLinearGradient fill(face.topLeft(), face.bottomLeft());
  fill.setColorAt(0.0, colours.top);
  fill.setColorAt(1.0, colours.bottom);
  painter.setPen(QPen(colours.border, 1.0));
  painter.setBrush(fill);
  painter.drawPath(RoundedRect(face, radius));

  // A thin highlight along the top edge gives the face some depth without a glossy look.
  if (state != ButtonState::kPressed && state != ButtonState::kDisabled) {
    painter.setPen(QPen(QColor(255, 255, 255, 70), 1.0));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(RoundedRect(face.adjusted(1, 1, -1, -1), radius - 1));
  }
  painter.restore();
}

void DrawCentredText(QPainter& painter, const QRectF& rect, const QString& text, const QFont& font,
                     const QColor& colour) {
  painter.save();
  painter.setFont(font);
  painter.setPen(colour);
  painter.drawText(rect, Qt::AlignCenter, text);
  painter.restore();
}

}  // namespace corvane::pictures
