/*
 * Paints the status text in a widget of its own inside the status bar. The widget knows nothing of
 * the text: its paint event calls back into the window, which reads text and colour at that
 * moment.
 */
#include "ui/status_panel.h"

#include <QPainter>
#include <QStatusBar>
#include <array>

#include "ui/flash_src_ui_window.h"
#include "ui_FlashSrcUiForm.h"

namespace corvane::ui {

StatusPanel::StatusPanel(Draw draw, QWidget* parent) : QWidget(parent), draw_(std::move(draw)) {}

void StatusPanel::paintEvent(QPaintEvent*) {
  QPainter canvas(this);
  draw_(canvas, rect());
}

namespace {

struct PanelColour {
  int code;
  Qt::GlobalColor colour;
};
// Both colour codes the sink sets are drawn in black.
constexpr std::array<PanelColour, 2> kPanelColours{{{0, Qt::black}, {2, Qt::black}}};

Qt::GlobalColor ColourOf(int code) {
  // A code outside the table falls back to black.
  for (const PanelColour& c : kPanelColours) {
    if (c.code == code) return c.colour;
  }
  return Qt::black;
}

}  // namespace

void FlashSrcUiWindow::InstallStatusPanel() {
  // The status bar owns the panel as its parent. The callback holds the window's pointer, so the
  // panel must not paint after the window is gone.
  auto* panel = new StatusPanel(
      [this](QPainter& canvas, const QRect& rect) { StatusBarDrawPanel(canvas, rect); },
      ui_->StatusBar);
  panel->setObjectName("StatusPanel");
  ui_->StatusBar->addPermanentWidget(panel, 1);
}

void FlashSrcUiWindow::StatusBarDrawPanel(QPainter& canvas, const QRect& rect) {
  QFont font = canvas.font();
  font.setBold(true);
  canvas.setFont(font);
  // The background is filled first, since the text is drawn over it.
  canvas.fillRect(rect, palette().window());
  canvas.setPen(ColourOf(StatusColour.load()));
  canvas.drawText(rect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, StatusPanelText);
}

}  // namespace corvane::ui
