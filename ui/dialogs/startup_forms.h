// The entry the main window calls for the modal forms of start-up and Start: the start-up guides
// and the confirmation box, by their class names, with the texts the creator sets on them.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/project_config.h"
#include "ui/dialogs/message_dialog.h"
#include "ui/dialogs/modal_form.h"

namespace corvane::dialogs {

struct StartupFormContext {
  int ProjectNumber = 0;
  tagEditionFlags EditionFlags;
  // TFlashSrcUiForm::IsDiagPortPresent of the main window, for TFormGuide3's Start.
  std::function<bool()> IsDiagPortPresent;
  // How the guides ask their exit question.
  MessageAsker ask = ShowMessageDialog;
};

using FormTexts = std::vector<std::pair<std::string, std::string>>;

// A fresh instance of "TFormGuide", "TFormGuide1", "TFormGuide2", "TFormGuide3" or
// "TFormMessagebox" with the texts set ("Caption" is the window caption, other names are text
// controls); null for another name. Throws std::invalid_argument for a text control the form lacks.
std::unique_ptr<ModalForm> MakeStartupForm(std::string_view form, const FormTexts& texts,
                                           const StartupFormContext& context, QWidget* owner);

// Shows that form modally and returns its modal result (kIdOk, kIdCancel); kIdCancel for a name
// that is none of them.
int ShowStartupForm(std::string_view form, const FormTexts& texts,
                    const StartupFormContext& context, QWidget* owner);

}  // namespace corvane::dialogs
