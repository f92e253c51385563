/*
 * Paints the dialogs' pictures in code and lists each with its file name, size and painting
 * function. Shared helpers such as Face, CardBackground and BoxFace draw a family of pictures, and
 * small functions without parameters fix one variant each, so that kPictures can refer to them
 * directly. DialogPictures hands that table out. Each painting function starts from a fresh image
 * and keeps nothing between calls, so the pictures can be made in any order.
 */
#include "dialog_pictures.h"

#include <QLinearGradient>
#include <QRadialGradient>
#include <array>

#include "paint_kit.h"

// The dialogs share the main window's palette, brand mark and button shape (paint_kit.h), so the
// guides, the confirmation box and the about box read as one product with it.
namespace corvane::dialogs::pictures {
namespace {

using namespace corvane::pictures;

// Sizes are in pixels, not points, so the text keeps its proportion to the fixed picture sizes
// whatever the screen's resolution.
QFont JapaneseFont(int pixelSize, bool bold) {
  QFont font(QStringLiteral("MS PGothic"));
  font.setPixelSize(pixelSize);
  font.setBold(bold);
  return font;
}

QFont ChineseFont(int pixelSize, bool bold) {
  QFont font(QStringLiteral("SimSun"));
  // setFamilies replaces the family given to the constructor and sets the order of choice: Noto
  // Sans CJK SC first, SimSun where that is not installed.
  font.setFamilies({QStringLiteral("Noto Sans CJK SC"), QStringLiteral("SimSun")});
  font.setPixelSize(pixelSize);
  font.setBold(bold);
  return font;
}

// ---- Start-up guide wizards -------------------------------------------------------------------

QImage WelcomeBanner() {
  QImage image = BlankImage(122, 252, true);
  QPainter p(&image);
  PreparePainter(p);
  // The end point lies at x 60 rather than 0, which tilts the colour bands slightly instead of
  // leaving them level.
  QLinearGradient sky(0, 0, 60, 252);
  sky.setColorAt(0.0, QColor(0x0e, 0x2a, 0x4f));
  sky.setColorAt(0.55, QColor(0x15, 0x4f, 0x9a));
  sky.setColorAt(1.0, QColor(0x12, 0x8f, 0x9c));
  p.fillRect(image.rect(), sky);
  // A soft light laid over the gradient: nearly transparent white at (90, 70), fading to nothing
  // 120 pixels away, so it has to be painted after the sky.
  QRadialGradient glow(QPointF(90, 70), 120);
  glow.setColorAt(0.0, QColor(255, 255, 255, 40));
  glow.setColorAt(1.0, QColor(255, 255, 255, 0));
  p.fillRect(image.rect(), glow);
  DrawSignalRings(p, QPointF(104, 196), 14, 16, 6, QColor(255, 255, 255, 70));
  DrawBrandMark(p, QRectF(18, 22, 34, 34));
  QFont word = BrandFont(17, true);
  word.setLetterSpacing(QFont::AbsoluteSpacing, 0.8);
  p.setFont(word);
  p.setPen(Qt::white);
  p.drawText(QRectF(18, 62, 100, 26), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("Corvane"));
  p.fillRect(QRectF(19, 92, 44, 2), QColor(255, 255, 255, 120));
  p.setFont(BrandFont(9, false));
  p.setPen(QColor(255, 255, 255, 190));
  p.drawText(QRectF(19, 100, 100, 28), Qt::AlignLeft | Qt::TextWordWrap,
             QStringLiteral("Firmware update"));
  // The stick, standing up at the foot of the banner.
  p.save();
  // The stick is drawn lying flat around the origin, then moved to (60, 200) and turned 62 degrees
  // anticlockwise, so its plug points up to the right. The plug's end at local (52, 0) lands near
  // (84, 154), and the dot at local (-24, 0) near (49, 221).
  p.translate(60, 200);
  p.rotate(-62);
  p.setPen(QPen(QColor(255, 255, 255, 210), 1.6));
  p.setBrush(QColor(255, 255, 255, 40));
  p.drawRoundedRect(QRectF(-36, -13, 72, 26), 9, 9);
  p.setBrush(Qt::NoBrush);
  p.drawRoundedRect(QRectF(36, -8, 16, 16), 2, 2);
  p.setBrush(Qt::white);
  p.setPen(Qt::NoPen);
  p.drawEllipse(QPointF(-24, 0), 3, 3);
  p.restore();
  return image;
}

// The licence as a picture: the edition's own text goes here; ours says so.
QImage LicencePicture(const QString& maker) {
  QImage image = BlankImage(395, 300, true);
  QPainter p(&image);
  PreparePainter(p);
  p.setPen(palette::kInk);
  p.setFont(JapaneseFont(15, true));
  p.drawText(QRectF(0, 14, 395, 24), Qt::AlignHCenter,
             QStringLiteral("ソフトウェア使用許諾契約書"));
  // The rule is centred under the title: 150 + 95 / 2 = 197.5, half of the width of 395.
  p.fillRect(QRectF(150, 42, 95, 2), palette::kTeal);
  // The heading is plain UTF-8 text, converted when drawn; the body is a QString because the first
  // one is put together with the maker's name.
  struct Para {
    const char* heading;
    QString body;
  };
  const std::array<Para, 4> paras{{
      {"第1条（本書について）", QStringLiteral("本書は見本です。使用許諾契約の本文は、") + maker +
                                    QStringLiteral("が本製品の各エディションに添えて提供します。")},
      {"第2条（使用の許諾）",
       QStringLiteral("お客様は、本ツールを本製品のファームウェア更新の目的にのみ使用できます。")},
      {"第3条（同意）",
       QStringLiteral(
           "本ツールを使用するには、下のチェックボックスで本契約への同意を示してください。")},
      {"第4条（責任）", QStringLiteral("更新はお客様ご自身の責任において実施してください。")},
  }};
  // y runs down the page and is the top of the next heading. With a body 30 pixels high, the first
  // paragraph moves it from 58 to 58 + 20 + 30 + 14 = 122.
  qreal y = 58;
  for (const Para& para : paras) {
    p.setFont(JapaneseFont(12, true));
    p.setPen(palette::kInk);
    p.drawText(QRectF(18, y, 360, 18), Qt::AlignLeft, QString::fromUtf8(para.heading));
    y += 20;
    p.setFont(JapaneseFont(12, false));
    p.setPen(QColor(0x44, 0x50, 0x5e));
    QRectF box(30, y, 345, 60);
    QRectF used;
    // The box only limits the text to 345 by 60 pixels; used receives the height really taken.
    // Spacing by it keeps the gaps even when a body wraps onto more lines, for instance with a
    // longer maker's name.
    p.drawText(box, Qt::AlignLeft | Qt::TextWordWrap, para.body, &used);
    y += used.height() + 14;
  }
  return image;
}

QImage LicenceTirnel() {
  return LicencePicture(QStringLiteral("Tirnel"));
}
QImage LicenceQuorvex() {
  return LicencePicture(QStringLiteral("Quorvex"));
}

// The single page's picture: an information badge in the brand's colours.
QImage InfoBadge() {
  QImage image = BlankImage(64, 64);
  QPainter p(&image);
  PreparePainter(p);
  // The margin of 6 pixels leaves room for the shadow around the disc. The disc's centre is (32,
  // 32), and the dot and the stem share that x: 28.5 + 7 / 2 = 32.
  const QRectF disc(6, 6, 52, 52);
  DrawShadow(p, disc, 26, 3, 70);
  QLinearGradient fill(disc.topLeft(), disc.bottomRight());
  fill.setColorAt(0.0, palette::kTeal);
  fill.setColorAt(1.0, palette::kBlue);
  p.setPen(Qt::NoPen);
  p.setBrush(fill);
  p.drawEllipse(disc);
  p.setBrush(Qt::white);
  p.drawEllipse(QPointF(32, 20), 4, 4);
  p.drawRoundedRect(QRectF(28.5, 28, 7, 22), 3, 3);
  return image;
}

// ---- Installer-style guide button faces --------------------------------------------------------

QImage Face(int width, int height, const QString& caption, bool filled, ButtonState state) {
  QImage image = BlankImage(width, height);
  QPainter p(&image);
  PreparePainter(p);
  // filled chooses both the colours and, further down, the bold font, so a main action differs
  // from a neutral one in more than its colour.
  const ButtonColours colours =
      filled ? FilledColours(palette::kTeal, palette::kBlue, state) : NeutralColours(state);
  DrawButtonFace(p, QRectF(0, 0, width, height), 5, colours, state);
  // The text area is moved up by one pixel, which puts the caption slightly above the exact middle
  // of the face.
  DrawCentredText(p, QRectF(0, -1, width, height), caption, ChineseFont(12, filled), colours.text);
  return image;
}

// Faces on the dark splash: a filled one and a glassy outline.
QImage SplashGlass(int width, int height, const QString& caption, ButtonState state) {
  QImage image = BlankImage(width, height);
  QPainter p(&image);
  PreparePainter(p);
  // Inset by one pixel because the outline is centred on the path and reaches half a pixel beyond
  // it; on the image's edge it would be cut off.
  const QRectF face(1, 1, width - 2, height - 2);
  p.setPen(QPen(QColor(255, 255, 255, state == ButtonState::kPressed ? 150 : 200), 1.0));
  // Pressing makes the fill denser, alpha 28 to 70, while the outline above it fades from 200 to
  // 150.
  p.setBrush(QColor(255, 255, 255, state == ButtonState::kPressed ? 70 : 28));
  p.drawPath(RoundedRect(face, 5));
  DrawCentredText(p, QRectF(0, -1, width, height), caption, ChineseFont(12, false), Qt::white);
  return image;
}

// Defines a pair of functions by pasting a digit to the name, 0 for normal and 1 for pressed.
// FACE(Cancel1, ...) therefore gives Cancel10 and Cancel11, which do not clash with the Cancel0
// and Cancel1 of FACE(Cancel, ...). The caption must be a string literal, as QStringLiteral
// accepts nothing else.
#define FACE(name, w, h, caption, filled)                                      \
  QImage name##0() {                                                           \
    return Face(w, h, QStringLiteral(caption), filled, ButtonState::kNormal);  \
  }                                                                            \
  QImage name##1() {                                                           \
    return Face(w, h, QStringLiteral(caption), filled, ButtonState::kPressed); \
  }

QImage Install0() {
  return Face(74, 20, QStringLiteral("安装"), true, ButtonState::kNormal);
}
QImage Install1() {
  return Face(74, 20, QStringLiteral("安装"), true, ButtonState::kPressed);
}
QImage Exit0() {
  return SplashGlass(72, 20, QStringLiteral("退出"), ButtonState::kNormal);
}
QImage Exit1() {
  return SplashGlass(72, 20, QStringLiteral("退出"), ButtonState::kPressed);
}
FACE(Next, 71, 20, "下一步", true)
FACE(Cancel, 72, 20, "取消", false)
FACE(Start, 64, 20, "开始", true)
FACE(Cancel1, 66, 20, "取消", false)
FACE(Ok, 72, 20, "确定", true)
#undef FACE

QImage NextInactive() {
  // Same size and caption as Next0 and Next1, so exchanging them moves nothing; a change to one
  // belongs in all three.
  return Face(71, 20, QStringLiteral("下一步"), true, ButtonState::kDisabled);
}

// ---- Confirmation box --------------------------------------------------------------------------

// A card with a brand-coloured title band; the message and the buttons lie on the white body.
QImage CardBackground(int width, int height, int band) {
  QImage image = BlankImage(width, height, true);
  QPainter p(&image);
  PreparePainter(p);
  p.fillRect(image.rect(), Qt::white);
  QLinearGradient accent(0, 0, width, 0);
  accent.setColorAt(0.0, palette::kBlueDeep);
  accent.setColorAt(1.0, palette::kTeal);
  p.fillRect(QRectF(0, 0, width, band), accent);
  p.setPen(QPen(QColor(0x9e, 0xab, 0xbb), 1.0));
  p.setBrush(Qt::NoBrush);
  // Drawn last so that the frame also runs over the title band. The half-pixel offset puts the
  // one-pixel line exactly on the outermost pixels: at width 293 it covers columns 0 and 292.
  p.drawRect(QRectF(0.5, 0.5, width - 1, height - 1));
  return image;
}

QImage MessageboxBack() {
  QImage image = CardBackground(293, 138, 26);
  QPainter p(&image);
  PreparePainter(p);
  // The button strip stays inside the card's frame: x runs from 1 to 291 and y from 100 to 136,
  // leaving row 137 and both outer columns untouched. The darker line that follows covers the
  // strip's top row.
  p.fillRect(QRectF(1, 100, 291, 37), QColor(0xf1, 0xf4, 0xf8));
  p.fillRect(QRectF(1, 100, 291, 1), QColor(0xdc, 0xe2, 0xea));
  return image;
}

QImage WarningIcon() {
  QImage image = BlankImage(54, 54);
  QPainter p(&image);
  PreparePainter(p);
  // Everything is centred on x 27: the triangle spans 6 to 48, and the bar starts at 24.5 with a
  // width of 5. The bar ends at y 34 and the dot begins at 36.2, which keeps them apart.
  QPainterPath triangle;
  triangle.moveTo(27, 8);
  triangle.lineTo(48, 45);
  triangle.lineTo(6, 45);
  triangle.closeSubpath();
  QLinearGradient fill(27, 8, 27, 45);
  fill.setColorAt(0.0, QColor(0xf7, 0xc0, 0x4a));
  fill.setColorAt(1.0, palette::kAmber);
  p.setPen(QPen(QColor(0xd0, 0x8a, 0x10), 2.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.setBrush(fill);
  p.drawPath(triangle);
  p.setPen(Qt::NoPen);
  p.setBrush(Qt::white);
  p.drawRoundedRect(QRectF(24.5, 19, 5, 15), 2.5, 2.5);
  p.drawEllipse(QPointF(27, 39), 2.8, 2.8);
  return image;
}

// Button faces without captions (the captions are labels over them): normal, pressed, selected
// and a disabled one the box never shows.
QImage BoxFace(ButtonState state, bool selected) {
  QImage image = BlankImage(78, 24);
  QPainter p(&image);
  PreparePainter(p);
  ButtonColours colours = NeutralColours(state);
  // Selection overrides the colours chosen by state, while DrawButtonFace still receives the state
  // itself.
  if (selected) {
    colours = {QColor(0xf4, 0xf9, 0xff), QColor(0xdc, 0xea, 0xfb), palette::kBlue, palette::kInk};
  }
  DrawButtonFace(p, QRectF(0, 0, 78, 24), 5, colours, state);
  if (selected) {
    p.setPen(QPen(QColor(0x1b, 0x6c, 0xd6, 90), 1.0));
    p.setBrush(Qt::NoBrush);
    // An inner ring marks the selected button, 3.5 pixels in from the left and right edges: 3.5 +
    // 71 = 74.5 of 78.
    p.drawPath(RoundedRect(QRectF(3.5, 3, 71, 16.5), 3));
  }
  return image;
}

QImage FaceNormal() {
  return BoxFace(ButtonState::kNormal, false);
}
QImage FacePressed() {
  return BoxFace(ButtonState::kPressed, false);
}
QImage FaceSelected() {
  return BoxFace(ButtonState::kHover, true);
}
QImage FaceDisabled() {
  return BoxFace(ButtonState::kDisabled, false);
}

// ---- About box ---------------------------------------------------------------------------------

QImage AboutBack() {
  QImage image = CardBackground(300, 193, 26);
  QPainter p(&image);
  PreparePainter(p);
  // The opacity applies to whatever the painter draws next, so it is set back to 1.0 after the
  // mark; otherwise the dividing line would be faded as well.
  p.setOpacity(0.55);
  DrawBrandMark(p, QRectF(274, 168, 16, 16));
  p.setOpacity(1.0);
  p.fillRect(QRectF(15, 78, 270, 1), QColor(0xe3, 0xe8, 0xef));
  return image;
}

QImage AboutClose(bool pressed) {
  QImage image = BlankImage(16, 16);
  QPainter p(&image);
  PreparePainter(p);
  p.setPen(Qt::NoPen);
  // Only the disc shows the press, its alpha going from 40 to 110; the cross is the same in both
  // pictures and is centred with the disc on (8, 8).
  p.setBrush(QColor(255, 255, 255, pressed ? 110 : 40));
  p.drawEllipse(QRectF(0.5, 0.5, 15, 15));
  p.setPen(QPen(Qt::white, 1.8, Qt::SolidLine, Qt::RoundCap));
  p.drawLine(QPointF(5, 5), QPointF(11, 11));
  p.drawLine(QPointF(11, 5), QPointF(5, 11));
  return image;
}
QImage AboutClose0() {
  return AboutClose(false);
}
QImage AboutClose1() {
  return AboutClose(true);
}

// The sizes repeat those the painting functions use, so change both together. In the button names
// a final 0 is the normal face and 1 the pressed one: SpeedButton_Cancel1.png is Cancel pressed,
// SpeedButton_Cancel10.png the normal face of Cancel1. For Image_YES and Image_NO the digits 0 to
// 2 match ButtonFace in messagebox_rules.h, and both buttons share the same painting functions.
constexpr std::array kPictures{
    DialogPicture{"guide/Image1.png", 122, 252, WelcomeBanner},
    DialogPicture{"guide/Image2.png", 395, 300, LicenceTirnel},
    DialogPicture{"guide/Image3.png", 395, 300, LicenceQuorvex},
    DialogPicture{"guide/Image4.png", 64, 64, InfoBadge},
    DialogPicture{"guide3/SpeedButton_Install0.png", 74, 20, Install0},
    DialogPicture{"guide3/SpeedButton_Install1.png", 74, 20, Install1},
    DialogPicture{"guide3/SpeedButton_Exit0.png", 72, 20, Exit0},
    DialogPicture{"guide3/SpeedButton_Exit1.png", 72, 20, Exit1},
    DialogPicture{"guide3/SpeedButton_Next0.png", 71, 20, Next0},
    DialogPicture{"guide3/SpeedButton_Next1.png", 71, 20, Next1},
    DialogPicture{"guide3/Image_Next.png", 71, 20, NextInactive},
    DialogPicture{"guide3/SpeedButton_Cancel0.png", 72, 20, Cancel0},
    DialogPicture{"guide3/SpeedButton_Cancel1.png", 72, 20, Cancel1},
    DialogPicture{"guide3/SpeedButton_Start0.png", 64, 20, Start0},
    DialogPicture{"guide3/SpeedButton_Start1.png", 64, 20, Start1},
    DialogPicture{"guide3/SpeedButton_Cancel10.png", 66, 20, Cancel10},
    DialogPicture{"guide3/SpeedButton_Cancel11.png", 66, 20, Cancel11},
    DialogPicture{"guide3/SpeedButton10.png", 72, 20, Ok0},
    DialogPicture{"guide3/SpeedButton11.png", 72, 20, Ok1},
    DialogPicture{"messagebox/Imageback.png", 293, 138, MessageboxBack},
    DialogPicture{"messagebox/ImageWarningIcon.png", 54, 54, WarningIcon},
    DialogPicture{"messagebox/Image_YES0.png", 78, 24, FaceNormal},
    DialogPicture{"messagebox/Image_YES1.png", 78, 24, FacePressed},
    DialogPicture{"messagebox/Image_YES2.png", 78, 24, FaceSelected},
    DialogPicture{"messagebox/Image_YES3.png", 78, 24, FaceDisabled},
    DialogPicture{"messagebox/Image_NO0.png", 78, 24, FaceNormal},
    DialogPicture{"messagebox/Image_NO1.png", 78, 24, FacePressed},
    DialogPicture{"messagebox/Image_NO2.png", 78, 24, FaceSelected},
    DialogPicture{"messagebox/Image_NO3.png", 78, 24, FaceDisabled},
    DialogPicture{"about/Image1.png", 300, 193, AboutBack},
    DialogPicture{"about/Image_AboutClose0.png", 16, 16, AboutClose0},
    DialogPicture{"about/Image_AboutClose1.png", 16, 16, AboutClose1},
};

}  // namespace

std::span<const DialogPicture> DialogPictures() {
  // The span refers to a constant with static storage, so it stays valid for the whole run and
  // owns nothing.
  return kPictures;
}

}  // namespace corvane::dialogs::pictures
