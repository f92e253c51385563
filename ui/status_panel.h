// The status bar's one owner-drawn panel.
#pragma once

#include <QWidget>
#include <functional>

class QPainter;

namespace corvane::ui {

// A panel of the status bar that its owner paints. While the bar shows it, it covers the whole bar,
// so the bar's simple text is not shown.
class StatusPanel final : public QWidget {
 public:
  using Draw = std::function<void(QPainter& canvas, const QRect& rect)>;
  StatusPanel(Draw draw, QWidget* parent);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  Draw draw_;
};

}  // namespace corvane::ui
