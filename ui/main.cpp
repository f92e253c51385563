// corvane: the program. One instance per user at a time; the main window is created first, then
// the other eight windows, then the event loop runs until the main window closes.
#include <QApplication>
#include <QMessageBox>
#include <memory>

#include "platform/device_tree.h"
#include "platform/named_lock.h"
#include "platform/process_kill.h"
#include "ui/dialogs/flash_src_about_form.h"
#include "ui/dialogs/form_settings.h"
#include "ui/dialogs/form_write.h"
#include "ui/exception_display.h"
#include "ui/flash_src_ui_window.h"
#include "ui/font_aliases.h"
#include "ui/quit_signals.h"
#include "ui_FlashSrcUiForm.h"

int main(int argc, char** argv) {
  // The windows ask for the system's font families by name; the aliases map them to installed ones.
  corvane::ui::LoadFontAliases();
  QApplication app(argc, argv);
  // The program ends the adb server that an earlier run (or the user) left, whoever started it.
  platform::EndUsersOwnProcessesToo();
  if (platform::CreateNamedLock("Downloading_Mutex") == platform::NamedLockResult::AlreadyExisted) {
    QMessageBox::information(nullptr, QString(), "Upgrading procedures have been in operation!");
    return 1;
  }
  platform::InstallDeviceTreeComPortResolver();
  const int status = corvane::ui::RunShowingExceptions([] {
    auto window = std::make_unique<corvane::ui::FlashSrcUiWindow>();
    // The modeless windows live as long as the main window; the start-up guides and the
    // confirmation box are made afresh each time they are shown.
    corvane::dialogs::TFlashSrcAboutForm about(
        window->Config, [&window] { return window->Form().Label_title->text().toStdString(); },
        window.get());
    window->AboutBox = &about;
    corvane::dialogs::TFormSettings settings(
        window->Config,
        [&window] { window->ShowingFileErrors([&window] { window->UpdateSettingsLabel(); }); },
        window.get());
    window->SettingsBox = &settings;
    corvane::dialogs::TFormWrite valueEntry(window.get());
    // A logout or Ctrl+C stops a run as closing the window does: the worker is stopped (its backup
    // stays remembered), the settings are written, and the program ends within the same bound.
    corvane::ui::QuitSignals quitSignals([&window] {
      window->FlashDestroy();
      QApplication::quit();
    });
    if (!window->bTerminateRequested) {
      window->ShowOnScreen();
      QApplication::exec();
    }
  });
  platform::ReleaseNamedLocks();
  return status;
}
