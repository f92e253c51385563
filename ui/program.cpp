#include "ui/program.h"

#include <memory>

#include "platform/device_tree.h"
#include "platform/named_lock.h"
#include "platform/process_kill.h"
#include "ui/dialogs/flash_src_about_form.h"
#include "ui/dialogs/form_settings.h"
#include "ui/dialogs/form_write.h"
#include "ui/dialogs/message_dialog.h"
#include "ui/font_aliases.h"
#include "ui/gui_application.h"
#include "ui/quit_signals.h"
#include "ui_FlashSrcUiForm.h"

namespace corvane::ui {

namespace {

// Gives up the named locks however the program ends, and with them the runtime folder once
// nothing else is left in it.
struct LocksReleased {
  LocksReleased() = default;
  LocksReleased(const LocksReleased&) = delete;
  LocksReleased& operator=(const LocksReleased&) = delete;
  ~LocksReleased() { platform::ReleaseNamedLocks(); }
};

}  // namespace

int RunProgram(int argc, char** argv, ProgramHooks hooks) {
  const LocksReleased released;
  // The windows ask for the system's font families by name; the aliases map them to installed ones.
  LoadFontAliases();
  const auto app = StartGuiApplication(argc, argv);
  if (hooks.endUsersOwnProcesses) platform::EndUsersOwnProcessesToo();
  if (platform::CreateNamedLock("Downloading_Mutex") == platform::NamedLockResult::AlreadyExisted) {
    const MessageBoxRequest box{"Upgrading procedures have been in operation!", "",
                                MessageButtons::Ok, MessageIcon::Information};
    if (hooks.window.messageBox) {
      hooks.window.messageBox(box);
    } else {
      dialogs::ShowMessageDialog(box, nullptr);
    }
    return 1;
  }
  platform::InstallDeviceTreeComPortResolver();
  return RunShowingExceptions(
      [&hooks] {
        auto window = std::make_unique<FlashSrcUiWindow>(hooks.window);
        // The modeless windows live as long as the main window; the start-up guides and the
        // confirmation box are made afresh each time they are shown.
        dialogs::TFlashSrcAboutForm about(
            window->Config, [&window] { return window->Form().Label_title->text().toStdString(); },
            window.get());
        window->AboutBox = &about;
        dialogs::TFormSettings settings(
            window->Config,
            [&window] { window->ShowingFileErrors([&window] { window->UpdateSettingsLabel(); }); },
            window.get());
        window->SettingsBox = &settings;
        dialogs::TFormWrite valueEntry(window.get());
        // A logout or Ctrl+C stops a run as closing the window does: the worker is stopped (its
        // backup stays remembered), the settings are written, and the program ends within the
        // same bound.
        QuitSignals quitSignals([&window] {
          window->FlashDestroy();
          QApplication::quit();
        });
        if (!window->bTerminateRequested) {
          window->ShowOnScreen();
          if (hooks.shown) hooks.shown(*window);
          QApplication::exec();
        }
      },
      hooks.showFailure);
}

}  // namespace corvane::ui
