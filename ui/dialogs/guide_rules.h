// What the start-up guide wizards decide, without any widget: the page each Next and Back shows,
// what becomes of Next, Back and Finish, and which exit question a guide asks.
#pragma once

#include <optional>
#include <string>

#include "core/project_config.h"
#include "core/window_hooks.h"

namespace corvane::dialogs {

// The three wizards of one family.
enum class GuideClass { kGuide, kGuide1, kGuide2 };

// The pages of a wizard; kLicence is the page the guide uses as its licence page.
enum class GuidePage { kWelcome, kLicence, kNotes, kChecks, kSingle };

// What Next is after a step.
enum class NextAfter {
  kEnabled,          // shown and enabled
  kWhileAgreed,      // shown, enabled exactly while the licence page's agree box is ticked
  kHiddenForFinish,  // hidden; Finish takes its place
};

struct GuideTransition {
  GuidePage shows;
  NextAfter next;
  bool backVisible;
  bool finishVisible;
  int stepAfter;
};

// Next and Back by GuideStep before the click; nullopt where the button cannot be pressed (it is
// hidden on that step) so nothing changes.
std::optional<GuideTransition> GuideNext(int guideStep);
std::optional<GuideTransition> GuideBack(int guideStep);

// Whether Next is enabled after a transition, given the agree box of the licence page shown.
bool NextEnabled(NextAfter next, bool agreeTicked);

// project 3 with bEdition1, bEdition2 or bEdition3 set.
bool IsEditionOfProject3(int project, const tagEditionFlags& flags);

// TFormGuide2 shows its bEdition3 licence page (GroupBox8, CheckBox2) in place of GroupBox3.
bool UsesSecondLicencePage(GuideClass guide, const tagEditionFlags& flags);
// TFormGuide2 in project 28: one page with "OK" and Cancel only.
bool IsSinglePageGuide(GuideClass guide, int project);

// The question asked before a guide is left without Finish.
struct ExitQuestion {
  MessageBoxRequest box;
  bool ownerless;  // a box that belongs to no window
};
// nullopt: leaving ends the guide at once, without a question.
std::optional<ExitQuestion> ExitQuestionFor(GuideClass guide, int project,
                                            const tagEditionFlags& flags);

}  // namespace corvane::dialogs
