/*
 * Builds a modal form from its class name, sets the creator's texts on it and can run it to its
 * result. A name is tried first among the guides, which take texts and a message asker, then among
 * the two forms that take neither.
 */
#include "ui/dialogs/startup_forms.h"

#include <stdexcept>

#include "core/window_hooks.h"
#include "ui/dialogs/form_guide3.h"
#include "ui/dialogs/form_messagebox.h"
#include "ui/dialogs/guide_forms.h"

namespace corvane::dialogs {
namespace {

std::unique_ptr<GuideForm> MakeGuide(std::string_view form, const StartupFormContext& context,
                                     QWidget* owner) {
  if (form == "TFormGuide") return std::make_unique<TFormGuide>(owner);
  if (form == "TFormGuide1") return std::make_unique<TFormGuide1>(owner);
  if (form == "TFormGuide2") {
    return std::make_unique<TFormGuide2>(context.ProjectNumber, context.EditionFlags, owner);
  }
  return nullptr;
}

}  // namespace

std::unique_ptr<ModalForm> MakeStartupForm(std::string_view form, const FormTexts& texts,
                                           const StartupFormContext& context, QWidget* owner) {
  if (auto guide = MakeGuide(form, context, owner)) {
    guide->SetMessageAsker(context.ask);
    for (const auto& [control, text] : texts) {
      // The first unknown control ends the build: the exception releases the half-filled guide,
      // and the caller gets no form.
      if (!guide->SetText(control, text)) {
        throw std::invalid_argument(std::string(form) + " has no text control " + control);
      }
    }
    return guide;
  }
  std::unique_ptr<ModalForm> other;
  if (form == "TFormGuide3")
    other = std::make_unique<TFormGuide3>(context.IsDiagPortPresent, owner);
  if (form == "TFormMessagebox") {
    other = std::make_unique<TFormMessagebox>(context.ProjectNumber, owner);
  }
  // An unknown name leaves other null, so it returns null even when texts were given.
  if (other && !texts.empty()) {
    throw std::invalid_argument(std::string(form) + " takes no texts from its creator");
  }
  return other;
}

int ShowStartupForm(std::string_view form, const FormTexts& texts,
                    const StartupFormContext& context, QWidget* owner) {
  const auto instance = MakeStartupForm(form, texts, context, owner);
  // An unknown name looks like a cancelled form, and EditionStartup ends the program on any result
  // but kIdOk.
  return instance ? instance->ShowModal() : kIdCancel;
}

}  // namespace corvane::dialogs
