#pragma once

#include <QColor>
#include <QFont>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QRectF>
#include <QString>

// Drawing pieces shared by every picture of the skin, so the window, its buttons and the guide
// pages read as one product: one palette, one brand mark, one button shape.
namespace corvane::pictures {

namespace palette {
inline const QColor kInk{0x1f, 0x2a, 0x37};
inline const QColor kMuted{0x7d, 0x8b, 0x9c};
inline const QColor kLine{0xd5, 0xdd, 0xe7};
inline const QColor kBodyTop{0xf1, 0xf4, 0xf8};
inline const QColor kBodyBottom{0xe2, 0xe8, 0xf0};
inline const QColor kTeal{0x13, 0xb0, 0xa5};
inline const QColor kBlue{0x1b, 0x6c, 0xd6};
inline const QColor kBlueDeep{0x12, 0x4f, 0xa6};
inline const QColor kGreen{0x22, 0xa8, 0x6c};
inline const QColor kGreenDeep{0x15, 0x86, 0x54};
inline const QColor kAmber{0xf2, 0xa9, 0x1e};
inline const QColor kRed{0xd9, 0x3f, 0x3f};
}  // namespace palette

// A transparent (or opaque) image of the given size with an anti-aliased painter on it.
QImage BlankImage(int width, int height, bool opaque = false);
void PreparePainter(QPainter& painter);

// The brand's sans-serif face at a pixel size.
QFont BrandFont(int pixel_size, bool bold);

QPainterPath RoundedRect(const QRectF& rect, qreal radius);

// Soft drop shadow under a rounded rectangle: a few widening, fading outlines.
void DrawShadow(QPainter& painter, const QRectF& rect, qreal radius, int spread, int alpha);

// The brand mark: a rounded tile in the brand gradient carrying a white "C" arc with a signal dot.
void DrawBrandMark(QPainter& painter, const QRectF& tile);

// Concentric rings around a point, fading outwards: the signal motif of the guide pictures.
void DrawSignalRings(QPainter& p, QPointF centre, int first, int step, int count, QColor colour);

// The brand mark followed by the word "Corvane".
void DrawWordmark(QPainter& painter, QPointF origin, int mark_size, int text_size,
                  const QColor& text_colour);

// Button faces.
enum class ButtonState { kNormal, kPressed, kHover, kDisabled };
struct ButtonColours {
  QColor top;
  QColor bottom;
  QColor border;
  QColor text;
};
ButtonColours FilledColours(const QColor& light, const QColor& deep, ButtonState state);
ButtonColours NeutralColours(ButtonState state);
void DrawButtonFace(QPainter& painter, const QRectF& rect, qreal radius,
                    const ButtonColours& colours, ButtonState state);
void DrawCentredText(QPainter& painter, const QRectF& rect, const QString& text, const QFont& font,
                     const QColor& colour);

}  // namespace corvane::pictures
