// corvane: the program. One instance per user at a time; the main window is created first, then
// the other eight windows, then the event loop runs until the main window closes.
#include <QApplication>
#include <QMessageBox>
#include <exception>
#include <memory>
#include <vector>

#include "platform/device_tree.h"
#include "platform/named_lock.h"
#include "ui/flash_src_ui_window.h"
#include "ui/font_aliases.h"
#include "ui/stand_in_forms.h"

int main(int argc, char** argv) {
  // The windows ask for the system's font families by name; the aliases map them to installed ones.
  corvane::ui::LoadFontAliases();
  QApplication app(argc, argv);
  if (platform::CreateNamedLock("Downloading_Mutex") == platform::NamedLockResult::AlreadyExisted) {
    QMessageBox::information(nullptr, QString(), "Upgrading procedures have been in operation!");
    return 1;
  }
  platform::InstallDeviceTreeComPortResolver();
  try {
    auto window = std::make_unique<corvane::ui::FlashSrcUiWindow>();
    std::vector<std::unique_ptr<corvane::ui::StandInForm>> forms;
    for (const char* name : corvane::ui::kLaterForms) {
      forms.push_back(std::make_unique<corvane::ui::StandInForm>(name));
    }
    if (!window->bTerminateRequested) {
      window->show();
      app.exec();
    }
  } catch (const std::exception& e) {
    QMessageBox::critical(nullptr, QString(), QString::fromStdString(e.what()));
  }
  return 0;
}
