// TFlashSrcAboutForm: the about box. Its texts by project and edition are about_rules.h; the box
// is borderless, dragged by its background and closed by its close picture on release.
#pragma once

#include <QPoint>
#include <functional>
#include <memory>
#include <string>

#include "core/project_config.h"
#include "ui/dialogs/about_rules.h"
#include "ui/dialogs/modal_form.h"

namespace Ui {
class TFlashSrcAboutForm;
}

namespace corvane::dialogs {

class TFlashSrcAboutForm : public ModalForm {
 public:
  // config: the main window's configuration; mainTitleLabel: the text of its Label_title.
  TFlashSrcAboutForm(const tagProjectConfig& config, std::function<std::string()> mainTitleLabel,
                     QWidget* owner = nullptr);
  ~TFlashSrcAboutForm() override;

  // The texts an opener hands over before showing the box.
  std::string CaptionText;
  std::string SettingsText;

  void FormCreate();
  void FormShow();
  // Dragging by the background; cursor positions on the screen.
  void Image1MouseDown(QPoint cursor);
  void Image1MouseMove(QPoint cursor);
  void Image1MouseUp();
  // The close picture: pressed on the press, the box closes on the release.
  void Image_AboutClose0MouseDown();
  void Image_AboutClose0MouseUp();
  const AboutLabels& Labels() const { return labels_; }
  Ui::TFlashSrcAboutForm& Form() { return *ui_; }

 protected:
  void showEvent(QShowEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void ShowLabels();

  std::unique_ptr<Ui::TFlashSrcAboutForm> ui_;
  const tagProjectConfig& config_;
  std::function<std::string()> mainTitleLabel_;
  AboutLabels labels_;
  bool dragging_ = false;
  QPoint dragCursor_;
  QPoint dragWindow_;
};

}  // namespace corvane::dialogs
