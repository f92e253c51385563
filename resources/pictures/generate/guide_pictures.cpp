/*
 * Paints the pictures of the start-up guide, each by a function without arguments that
 * kGuideRecipes pairs with a file name. The two large pages share DrawLargePage, which paints the
 * common frame and then calls the header painter it was given; the card picture uses the same
 * frame without a header band. Most coordinates are fixed pixels chosen for the sizes below, so
 * changing a size means moving the shapes too.
 */
#include <QLinearGradient>
#include <QRadialGradient>
#include <array>

#include "paint_kit.h"
#include "recipes.h"

// The installer-style start-up guide: a dark splash and light pages. Labels of the pages are
// drawn by the window over the light areas, so those stay plain; the brand and the decoration
// keep to the header band and the corners.
namespace corvane::pictures {
namespace {

constexpr int kSplashWidth = 480;
constexpr int kSplashHeight = 250;
constexpr int kPageWidth = 510;
constexpr int kPageHeight = 395;
constexpr int kCardWidth = 300;
constexpr int kCardHeight = 165;
constexpr int kIconSize = 48;

// A USB modem stick lying at a slight angle, in outline.
void DrawModemStick(QPainter& p, QPointF centre, qreal scale, const QColor& colour) {
  p.save();
  // Moving the origin first makes the turn and the scale act around `centre`. That point is the
  // middle of the stick's body; the plug reaches further, to x = 86 before scaling.
  p.translate(centre);
  p.rotate(-18);
  p.scale(scale, scale);
  QColor fill = colour;
  // The body is filled at a quarter of the outline's opacity: alpha 200 on the splash gives 50.
  fill.setAlpha(colour.alpha() / 4);
  // The painter's scale also widens the pen, so dividing by it keeps the outline 2 pixels wide: at
  // scale 0.42 the pen is about 4.76 units, and 4.76 * 0.42 is 2.
  p.setPen(QPen(colour, 2.0 / scale));
  p.setBrush(fill);
  p.drawRoundedRect(QRectF(-60, -22, 120, 44), 14, 14);
  p.setBrush(Qt::NoBrush);
  p.drawRoundedRect(QRectF(60, -13, 26, 26), 3, 3);
  p.drawRect(QRectF(68, -6, 10, 5));
  p.setBrush(colour);
  p.setPen(Qt::NoPen);
  p.drawEllipse(QPointF(-40, 0), 4.5, 4.5);
  p.restore();
}

QImage DrawSplash() {
  QImage image = BlankImage(kSplashWidth, kSplashHeight, true);
  QPainter p(&image);
  PreparePainter(p);
  QLinearGradient sky(0, 0, kSplashWidth, kSplashHeight);
  sky.setColorAt(0.0, QColor(0x0e, 0x2a, 0x4f));
  sky.setColorAt(0.6, QColor(0x15, 0x4f, 0x9a));
  sky.setColorAt(1.0, QColor(0x12, 0x8f, 0x9c));
  p.fillRect(image.rect(), sky);
  QRadialGradient glow(QPointF(360, 80), 220);
  glow.setColorAt(0.0, QColor(255, 255, 255, 46));
  glow.setColorAt(1.0, QColor(255, 255, 255, 0));
  p.fillRect(image.rect(), glow);

  // The rings come before the stick so that they lie behind it.
  DrawSignalRings(p, QPointF(392, 70), 26, 22, 6, QColor(255, 255, 255, 60));
  DrawModemStick(p, QPointF(360, 102), 0.9, QColor(255, 255, 255, 200));

  DrawBrandMark(p, QRectF(40, 64, 44, 44));
  QFont word = BrandFont(30, true);
  word.setLetterSpacing(QFont::AbsoluteSpacing, 1.5);
  p.setFont(word);
  p.setPen(Qt::white);
  p.drawText(QRectF(96, 60, 240, 52), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("Corvane"));
  p.fillRect(QRectF(42, 124, 120, 2), QColor(255, 255, 255, 110));

  // The tray the Install and Exit buttons sit on.
  p.fillRect(QRectF(0, 176, kSplashWidth, kSplashHeight - 176), QColor(6, 22, 44, 90));
  p.fillRect(QRectF(0, 176, kSplashWidth, 1), QColor(255, 255, 255, 50));
  return image;
}

// The frame both large pages share: header band, pale body, button tray.
void DrawPageFrame(QPainter& p, int width, int height, int header, int tray_top) {
  QLinearGradient body(0, 0, 0, height);
  body.setColorAt(0.0, QColor(0xf8, 0xfa, 0xfc));
  body.setColorAt(1.0, QColor(0xee, 0xf2, 0xf7));
  p.fillRect(QRectF(0, 0, width, height), body);
  QLinearGradient accent(0, 0, width, 0);
  accent.setColorAt(0.0, palette::kTeal);
  accent.setColorAt(1.0, palette::kBlue);
  // A header of 0 leaves out the white band and its hairline, as the card picture needs.
  if (header > 0) {
    p.fillRect(QRectF(0, 0, width, header), Qt::white);
    p.fillRect(QRectF(0, header, width, 1), QColor(0xdc, 0xe2, 0xea));
  }
  // The accent follows the header band, which starts at the same top edge and would otherwise
  // paint over it.
  p.fillRect(QRectF(0, 0, width, 3), accent);
  p.fillRect(QRectF(0, tray_top, width, height - tray_top), QColor(0xe9, 0xee, 0xf4));
  p.fillRect(QRectF(0, tray_top, width, 1), QColor(0xd3, 0xdb, 0xe5));
}

void LicenceHeaderArt(QPainter& p) {
  // The clip covers rows 3 to 62, between the accent strip and the header's hairline. The rings
  // are centred at y = 70, below the band, so only their upper arcs can show.
  p.setClipRect(QRectF(0, 3, kPageWidth, 59));
  DrawSignalRings(p, QPointF(kPageWidth - 20, 70), 20, 18, 6, QColor(0x1b, 0x6c, 0xd6, 40));
}

// Three numbered steps joined by a line: take the card out, plug the stick in, update.
void StepsHeaderArt(QPainter& p) {
  const qreal y = 32;
  p.setPen(QPen(QColor(0x1b, 0x6c, 0xd6, 60), 2.0));
  // The line is drawn first so that the discs cover it. They stand 42 apart, at x = 392, 434 and
  // 476, so the line runs from the first centre to the last.
  p.drawLine(QPointF(392, y), QPointF(476, y));
  const std::array<QColor, 3> dots{palette::kTeal, QColor(0x17, 0x8e, 0xbd), palette::kBlue};
  p.setFont(BrandFont(10, true));
  for (int i = 0; i < 3; ++i) {
    const QPointF c(392 + i * 42, y);
    p.setPen(QPen(Qt::white, 2.0));
    p.setBrush(dots[i]);
    p.drawEllipse(c, 10, 10);
    p.setPen(Qt::white);
    p.drawText(QRectF(c.x() - 10, c.y() - 10, 20, 20), Qt::AlignCenter, QString::number(i + 1));
  }
}

QImage DrawLargePage(void (*header_art)(QPainter&)) {
  QImage image = BlankImage(kPageWidth, kPageHeight, true);
  QPainter p(&image);
  PreparePainter(p);
  DrawPageFrame(p, kPageWidth, kPageHeight, 62, 320);
  // The header painter may leave a clip or a pen behind. Without the restore, the licence page's
  // clip would cut away the wordmark, which is drawn at y = 335.
  p.save();
  header_art(p);
  p.restore();
  DrawWordmark(p, QPointF(16, 335), 14, 11, palette::kMuted);
  return image;
}

QImage DrawLicencePage() {
  return DrawLargePage(LicenceHeaderArt);
}
QImage DrawStepsPage() {
  return DrawLargePage(StepsHeaderArt);
}

QImage DrawCardMissing() {
  QImage image = BlankImage(kCardWidth, kCardHeight, true);
  QPainter p(&image);
  PreparePainter(p);
  DrawPageFrame(p, kCardWidth, kCardHeight, 0, 96);
  p.save();
  // The clip ends at row 96, where the tray begins, and spares the 3 accent rows at the top.
  p.setClipRect(QRectF(0, 3, kCardWidth, 93));
  DrawModemStick(p, QPointF(262, 30), 0.42, QColor(0x1b, 0x6c, 0xd6, 70));
  p.restore();
  return image;
}

// The licence page's icon: a page of terms with the brand's check badge.
QImage DrawLicenceIcon() {
  QImage image = BlankImage(kIconSize, kIconSize);
  QPainter p(&image);
  PreparePainter(p);
  QPainterPath sheet;
  sheet.moveTo(9, 4);
  sheet.lineTo(29, 4);
  sheet.lineTo(38, 13);
  sheet.lineTo(38, 42);
  sheet.lineTo(9, 42);
  sheet.closeSubpath();
  DrawShadow(p, QRectF(9, 4, 29, 38), 2, 2, 50);
  p.setPen(QPen(QColor(0xb9, 0xc6, 0xd6), 1.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.setBrush(Qt::white);
  p.drawPath(sheet);
  // The path stays open on purpose: the fill closes it along the sheet's cut corner, while the pen
  // strokes only the two edges of the fold.
  QPainterPath fold;
  fold.moveTo(29, 4);
  fold.lineTo(29, 13);
  fold.lineTo(38, 13);
  p.setBrush(QColor(0xe6, 0xec, 0xf3));
  p.drawPath(fold);
  p.setPen(QPen(QColor(0xc8, 0xd2, 0xde), 2.0, Qt::SolidLine, Qt::RoundCap));
  // Gives four lines, at y = 17, 22, 27 and 32; the first ends at x = 25 and the others at 33.
  for (int y = 17; y <= 33; y += 5) p.drawLine(QPointF(14, y), QPointF(y < 20 ? 25 : 33, y));

  const QPointF badge(35, 35);
  QLinearGradient fill(badge - QPointF(9, 9), badge + QPointF(9, 9));
  fill.setColorAt(0.0, palette::kTeal);
  fill.setColorAt(1.0, palette::kBlue);
  p.setPen(QPen(Qt::white, 2.0));
  p.setBrush(fill);
  // Centre 35, radius 10 and half the pen width reach to 46, which still fits the 48-pixel icon.
  p.drawEllipse(badge, 10, 10);
  p.setPen(QPen(Qt::white, 2.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.setBrush(Qt::NoBrush);
  QPainterPath tick;
  tick.moveTo(30.5, 35.5);
  tick.lineTo(33.8, 38.6);
  tick.lineTo(39.8, 31.8);
  p.drawPath(tick);
  return image;
}

// The generator looks pictures up by these names and compares their size with the picture table,
// so a renamed file or a changed size must be matched there.
constexpr std::array kGuideRecipes{
    Recipe{"guide3_splash.jpg", DrawSplash},    Recipe{"guide3_licence.jpg", DrawLicencePage},
    Recipe{"guide3_steps.jpg", DrawStepsPage},  Recipe{"guide3_card.jpg", DrawCardMissing},
    Recipe{"guide3_icon.png", DrawLicenceIcon},
};

}  // namespace

std::span<const Recipe> GuideRecipes() {
  return kGuideRecipes;
}

}  // namespace corvane::pictures
