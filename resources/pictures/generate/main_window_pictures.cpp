/*
 * Paints the main window's skin: the background, the title-line glyphs, the button faces and the
 * icons. The generator calls a recipe without arguments, so variants are fixed beforehand, either
 * by small wrapper functions or by a ButtonState template argument, and these end in shared
 * painters such as DrawHotSpot and DrawPictureButton. The background takes its main boxes from the
 * skin layout constants, while the small glyphs use fixed pixel positions.
 */
#include <QLinearGradient>
#include <QRadialGradient>
#include <array>

#include "paint_kit.h"
#include "recipes.h"
#include "resources/pictures/picture_table.h"
#include "resources/pictures/skin_layout.h"

namespace corvane::pictures {
namespace {

QRectF ToRect(const layout::Box& box) {
  return QRectF(box.x, box.y, box.width, box.height);
}

// Works from back to front, so each layer may cover the ones before it; moving a step changes what
// stays visible.
QImage DrawBackground() {
  QImage image = BlankImage(kMainWidth, kMainHeight, true);
  QPainter p(&image);
  PreparePainter(p);

  QLinearGradient body(0, 0, 0, kMainHeight);
  body.setColorAt(0.0, palette::kBodyTop);
  body.setColorAt(1.0, palette::kBodyBottom);
  p.fillRect(image.rect(), body);

  // Title line: white band, brand gradient along its top edge, hairline below.
  const QRectF header(0, 0, kMainWidth, layout::kHeaderHeight);
  QLinearGradient header_fill(header.topLeft(), header.bottomLeft());
  header_fill.setColorAt(0.0, Qt::white);
  header_fill.setColorAt(1.0, QColor(0xf7, 0xf9, 0xfb));
  p.fillRect(header, header_fill);
  QLinearGradient accent(0, 0, kMainWidth, 0);
  accent.setColorAt(0.0, palette::kTeal);
  accent.setColorAt(1.0, palette::kBlue);
  p.fillRect(QRectF(0, 0, kMainWidth, 3), accent);
  // For a QRectF, bottom() is top plus height, so this hairline is the last row inside the header
  // and not the first one below it.
  p.fillRect(QRectF(0, header.bottom() - 1, kMainWidth, 1), QColor(0xdc, 0xe2, 0xea));

  // Faint signal rings spreading from the upper right, behind the hot spots.
  p.save();
  // Keeps the rings off the 3 accent rows at the top and off the hairline at the bottom, both of
  // which are already painted.
  p.setClipRect(header.adjusted(0, 3, 0, -1));
  p.setBrush(Qt::NoBrush);
  // Seven rings, with radii 24 to 168. Their centre lies 20 pixels above the picture, so only
  // lower arcs show: the smallest just reaches y = 4.
  for (int r = 24; r <= 168; r += 24) {
    p.setPen(QPen(QColor(0x1b, 0x6c, 0xd6, 13), 1.2));
    p.drawEllipse(QPointF(kMainWidth - 4, -20), r, r);
  }
  p.restore();

  DrawBrandMark(p, ToRect(layout::kBrandMark));

  // The page panel: a white card with a soft shadow and a tinted heading band.
  const QRectF panel = ToRect(layout::kPanel);
  DrawShadow(p, panel, 8, 5, 70);
  p.setPen(QPen(palette::kLine, 1.0));
  p.setBrush(Qt::white);
  // The half-pixel inset centres the 1-pixel pen on whole pixels; on the bare edge the line would
  // be smeared over two rows.
  p.drawPath(RoundedRect(panel.adjusted(0.5, 0.5, -0.5, -0.5), 8));

  const QRectF heading = ToRect(layout::kHeading).adjusted(1, 1, -1, 0);
  p.save();
  // The heading band is a plain rectangle, so this clip rounds its upper corners to follow the
  // card. The clip lies 1 pixel inside the card, which leaves the outline uncovered.
  p.setClipPath(RoundedRect(panel.adjusted(1, 1, -1, -1), 7.5));
  QLinearGradient band(heading.topLeft(), heading.bottomLeft());
  band.setColorAt(0.0, QColor(0xf7, 0xf9, 0xfc));
  band.setColorAt(1.0, QColor(0xf0, 0xf4, 0xf8));
  p.fillRect(heading, band);
  p.restore();
  p.fillRect(QRectF(panel.left() + 1, heading.bottom(), panel.width() - 2, 1),
             QColor(0xe3, 0xe8, 0xef));
  // A short accent under the centred heading.
  QLinearGradient underline(panel.center().x() - 18, 0, panel.center().x() + 18, 0);
  underline.setColorAt(0.0, palette::kTeal);
  underline.setColorAt(1.0, palette::kBlue);
  p.setPen(Qt::NoPen);
  p.setBrush(underline);
  // Spans from 2.5 above the band's lower edge to 0.5 below it, so it overlaps the separator line
  // and has to be drawn after it.
  p.drawRoundedRect(QRectF(panel.center().x() - 18, heading.bottom() - 2.5, 36, 3), 1.5, 1.5);

  // Button row: the wordmark quietly at its left.
  const layout::Box mark = layout::kWordmark;
  DrawWordmark(p, QPointF(mark.x, mark.y), mark.width, 12, palette::kMuted);

  // Below the shown area: a hairline and a pale strip for the warning line.
  p.fillRect(QRectF(0, 343, kMainWidth, 1), QColor(0xd3, 0xdb, 0xe5));
  p.fillRect(QRectF(0, 344, kMainWidth, kMainHeight - 344), QColor(0xec, 0xf0, 0xf5));
  return image;
}

// Hot spots: a quiet glyph on the title line; pressed, a tile behind it.
enum class HotGlyph { kMinimise, kClose };

QImage DrawHotSpot(HotGlyph glyph, bool pressed) {
  QImage image = BlankImage(kHotSpot, kHotSpot);
  QPainter p(&image);
  PreparePainter(p);
  const QRectF tile(0.5, 0.5, kHotSpot - 1, kHotSpot - 1);
  QColor ink(0x4a, 0x58, 0x69);
  if (pressed) {
    const bool close = glyph == HotGlyph::kClose;
    p.setPen(Qt::NoPen);
    p.setBrush(close ? palette::kRed : QColor(0xdc, 0xe3, 0xec));
    p.drawPath(RoundedRect(tile, 4));
    // The glyph's colour changes with the tile: white on the red close tile, dark ink on the pale
    // minimise tile. It has to be settled before the pen is made below.
    ink = close ? Qt::white : palette::kInk;
  }
  p.setPen(QPen(ink, 1.6, Qt::SolidLine, Qt::RoundCap));
  if (glyph == HotGlyph::kMinimise) {
    p.drawLine(QPointF(4.5, 11.5), QPointF(12.5, 11.5));
  } else {
    p.drawLine(QPointF(5, 5), QPointF(12, 12));
    p.drawLine(QPointF(12, 5), QPointF(5, 12));
  }
  return image;
}

QImage MinimiseNormal() {
  return DrawHotSpot(HotGlyph::kMinimise, false);
}
QImage MinimisePressed() {
  return DrawHotSpot(HotGlyph::kMinimise, true);
}
QImage CloseNormal() {
  return DrawHotSpot(HotGlyph::kClose, false);
}
QImage ClosePressed() {
  return DrawHotSpot(HotGlyph::kClose, true);
}

// Page buttons: the window writes Cancel, Next and Finish over them, so they carry no text.
// Next and Finish are tinted with the accent and keep dark text readable.
QImage DrawPageButton(bool accent) {
  // The face is drawn in the normal state only; the accent changes its colours and nothing else.
  QImage image = BlankImage(kPageButtonWidth, kPageButtonHeight);
  QPainter p(&image);
  PreparePainter(p);
  ButtonColours colours = NeutralColours(ButtonState::kNormal);
  if (accent) {
    colours = {QColor(0xf0, 0xf6, 0xfe), QColor(0xdf, 0xeb, 0xfb), QColor(0x6f, 0x9f, 0xe0),
               palette::kInk};
  }
  DrawButtonFace(p, QRectF(0, 0, kPageButtonWidth, kPageButtonHeight), 5, colours,
                 ButtonState::kNormal);
  return image;
}

QImage CancelFace() {
  return DrawPageButton(false);
}
QImage AccentFace() {
  return DrawPageButton(true);
}

// `centre` is not the middle of the triangle's width: with size 10 it runs from 3.8 left of the
// centre to 5 right of it, and 5 up and down. The outline in the same colour rounds the corners
// and adds 0.6 on each side.
void DrawPlayIcon(QPainter& p, QPointF centre, qreal size, const QColor& colour) {
  QPainterPath triangle;
  triangle.moveTo(centre.x() - size * 0.38, centre.y() - size * 0.5);
  triangle.lineTo(centre.x() + size * 0.5, centre.y());
  triangle.lineTo(centre.x() - size * 0.38, centre.y() + size * 0.5);
  triangle.closeSubpath();
  p.save();
  p.setPen(QPen(colour, 1.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.setBrush(colour);
  p.drawPath(triangle);
  p.restore();
}

// With size 10 the stroke starts 5 left of the centre, dips to 3.5 below it at 1.5 left, and ends
// 5 right and 3.8 above.
void DrawCheckIcon(QPainter& p, QPointF centre, qreal size, const QColor& colour) {
  p.save();
  p.setPen(QPen(colour, 2.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.setBrush(Qt::NoBrush);
  QPainterPath tick;
  tick.moveTo(centre.x() - size * 0.5, centre.y());
  tick.lineTo(centre.x() - size * 0.15, centre.y() + size * 0.35);
  tick.lineTo(centre.x() + size * 0.5, centre.y() - size * 0.38);
  p.drawPath(tick);
  p.restore();
}

// A picture button with an icon and its word, in one of its four states.
enum class Icon { kPlay, kCheck };

// Icon, gap and word are measured as one group, and the group is centred. At text size 14 the icon
// is 10.92 wide and the gap 7, so a word 32.08 wide makes a group of 50; on a button 100 wide it
// starts at x = 25 and the word at 42.92.
QImage DrawPictureButton(int width, int height, const QColor& light, const QColor& deep,
                         ButtonState state, Icon icon, const QString& word, int text_size) {
  QImage image = BlankImage(width, height);
  QPainter p(&image);
  PreparePainter(p);
  const ButtonColours colours = FilledColours(light, deep, state);
  // Nearly half the height, so the ends look round: a height of 33 gives a radius of 15.
  const qreal radius = (height - 3) / 2.0;
  DrawButtonFace(p, QRectF(0, 0, width, height), radius, colours, state);

  const QFont font = BrandFont(text_size, true);
  const qreal text_width = QFontMetricsF(font).horizontalAdvance(word);
  const qreal icon_size = text_size * 0.78;
  const qreal gap = text_size * 0.5;
  const qreal total = icon_size + gap + text_width;
  // A pressed button moves its icon and word down by one pixel together; both positions below
  // include this shift.
  const qreal shift = state == ButtonState::kPressed ? 1.0 : 0.0;
  const qreal left = (width - total) / 2.0;
  // This is also the vertical middle of the word's rectangle, which starts at `shift` and is
  // height - 2 tall. Change both together, or the icon and the word drift apart.
  const qreal mid = (height - 2.0) / 2.0 + shift;
  const QPointF icon_centre(left + icon_size / 2.0, mid);
  if (icon == Icon::kPlay) {
    DrawPlayIcon(p, icon_centre, icon_size, colours.text);
  } else {
    DrawCheckIcon(p, icon_centre, icon_size, colours.text);
  }
  p.setFont(font);
  if (state != ButtonState::kDisabled) {
    // A soft dark copy under the word keeps white text crisp on the lighter gradient stops.
    p.setPen(QColor(0, 0, 0, 40));
    p.drawText(QRectF(left + icon_size + gap, shift + 1, text_width + 2, height - 2.0),
               Qt::AlignLeft | Qt::AlignVCenter, word);
  }
  p.setPen(colours.text);
  // The rectangle is 2 wider than the measured word, which leaves slack for glyphs that reach past
  // their advance. With left alignment the slack does not move the word.
  p.drawText(QRectF(left + icon_size + gap, shift, text_width + 2, height - 2.0),
             Qt::AlignLeft | Qt::AlignVCenter, word);
  return image;
}

// Picture numbering of every set: 0 normal, 1 pressed, 2 hover, 3 disabled.
template <ButtonState kState>
QImage StartFace() {
  return DrawPictureButton(kStartWidth, kStartHeight, palette::kGreen, palette::kGreenDeep, kState,
                           Icon::kPlay, QStringLiteral("Start"), 14);
}

template <ButtonState kState>
QImage StartWideFace() {
  // The wide face has its own size and gradient and a larger text size, 16 instead of 14; the icon
  // and the gap grow with the text.
  return DrawPictureButton(kStartWideWidth, kStartWideHeight, QColor(0x1c, 0xa7, 0x9c),
                           QColor(0x15, 0x7c, 0xc4), kState, Icon::kPlay, QStringLiteral("Start"),
                           16);
}

template <ButtonState kState>
QImage FinishFace() {
  return DrawPictureButton(kStartWidth, kStartHeight, QColor(0x2f, 0x84, 0xe6), palette::kBlueDeep,
                           kState, Icon::kCheck, QStringLiteral("Finish"), 14);
}

QImage WarningIcon() {
  QImage image = BlankImage(kWarningIcon, kWarningIcon);
  QPainter p(&image);
  PreparePainter(p);
  QPainterPath triangle;
  triangle.moveTo(10, 2.2);
  triangle.lineTo(18.6, 17.4);
  triangle.lineTo(1.4, 17.4);
  triangle.closeSubpath();
  QLinearGradient fill(0, 2, 0, 18);
  fill.setColorAt(0.0, QColor(0xf8, 0xbf, 0x3b));
  fill.setColorAt(1.0, QColor(0xe8, 0x92, 0x12));
  p.setPen(QPen(QColor(0xc9, 0x7a, 0x08), 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.setBrush(fill);
  p.drawPath(triangle);
  p.setPen(QPen(Qt::white, 2.0, Qt::SolidLine, Qt::RoundCap));
  // With its round cap the bar ends at y = 12.6 and the dot begins at 13.4, which leaves a gap of
  // 0.8 between them.
  p.drawLine(QPointF(10, 7.4), QPointF(10, 11.6));
  p.setPen(Qt::NoPen);
  p.setBrush(Qt::white);
  p.drawEllipse(QPointF(10, 14.6), 1.2, 1.2);
  return image;
}

// The program's icon for the desktop's menus and task bar: the brand mark alone, with room for its
// shadow, so it reads at every size the icon theme scales it to.
QImage AppIcon() {
  QImage image = BlankImage(kAppIcon, kAppIcon);
  QPainter p(&image);
  PreparePainter(p);
  const qreal margin = kAppIcon * 0.09;
  // The tile sits a little high: the space above is 0.8 of the margin and the space below 1.2,
  // which leaves more room for the shadow. For a size of 100 the margin is 9, so the tile is 82
  // wide, with 7.2 above and 10.8 below.
  const QRectF tile(margin, margin * 0.8, kAppIcon - 2 * margin, kAppIcon - 2 * margin);
  DrawShadow(p, tile, tile.width() * 0.26, 6, 110);
  DrawBrandMark(p, tile);
  return image;
}

// The names are the keys by which the generator finds a picture for each table entry; it stops
// when one has no recipe. Image17.png and Image4.png share AccentFace and so hold the same
// picture. In the numbered sets the digit and the ButtonState must agree, or the window would show
// the wrong state.
constexpr std::array kMainWindowRecipes{
    Recipe{"Image_Big.png", DrawBackground},
    Recipe{"Image_min0.png", MinimiseNormal},
    Recipe{"Image_min1.png", MinimisePressed},
    Recipe{"Image_close0.png", CloseNormal},
    Recipe{"Image_close1.png", ClosePressed},
    Recipe{"Image16.png", CancelFace},
    Recipe{"Image17.png", AccentFace},
    Recipe{"Image4.png", AccentFace},
    Recipe{"Image_start0.png", StartFace<ButtonState::kNormal>},
    Recipe{"Image_start1.png", StartFace<ButtonState::kPressed>},
    Recipe{"Image_start2.png", StartFace<ButtonState::kHover>},
    Recipe{"Image_start3.png", StartFace<ButtonState::kDisabled>},
    Recipe{"Image_start0_0.png", StartWideFace<ButtonState::kNormal>},
    Recipe{"Image_start1_1.png", StartWideFace<ButtonState::kPressed>},
    Recipe{"Image_start2_2.png", StartWideFace<ButtonState::kHover>},
    Recipe{"Image_start3_3.png", StartWideFace<ButtonState::kDisabled>},
    Recipe{"Image_finish0.png", FinishFace<ButtonState::kNormal>},
    Recipe{"Image_finish1.png", FinishFace<ButtonState::kPressed>},
    Recipe{"Image_finish2.png", FinishFace<ButtonState::kHover>},
    Recipe{"Image_finish3.png", FinishFace<ButtonState::kDisabled>},
    Recipe{"Image_warning.png", WarningIcon},
    Recipe{"corvane.png", AppIcon},
};

}  // namespace

// The span points at a constant array with static lifetime, so it and the names in it stay valid
// for the whole run; the generator's map relies on that.
std::span<const Recipe> MainWindowRecipes() {
  return kMainWindowRecipes;
}

}  // namespace corvane::pictures
