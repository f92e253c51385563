/*
 * Decides how a guide moves between its pages and how it may be left, as pure functions over
 * constant tables and flags. A click is looked up by the step before it, and the row found carries
 * everything the caller then applies, the new step included, so no state is kept here.
 */
#include "ui/dialogs/guide_rules.h"

#include <array>

namespace corvane::dialogs {
namespace {

struct StepRow {
  int step;  // GuideStep before the click
  GuideTransition transition;
};

// After each Next: Back shown, GuideStep + 1.
constexpr std::array kNextTable{
    StepRow{0, {GuidePage::kLicence, NextAfter::kWhileAgreed, true, false, 1}},
    StepRow{1, {GuidePage::kNotes, NextAfter::kEnabled, true, false, 2}},
    StepRow{2, {GuidePage::kChecks, NextAfter::kHiddenForFinish, true, true, 3}},
};

// After each Back: Finish hidden, Next shown, GuideStep - 1.
constexpr std::array kBackTable{
    StepRow{3, {GuidePage::kNotes, NextAfter::kEnabled, true, false, 2}},
    StepRow{2, {GuidePage::kLicence, NextAfter::kWhileAgreed, true, false, 1}},
    StepRow{1, {GuidePage::kWelcome, NextAfter::kEnabled, false, false, 0}},
};

template <std::size_t N>
std::optional<GuideTransition> Find(const std::array<StepRow, N>& table, int step) {
  // Steps are unique within a table, so the order of rows does not matter. Step 0 has no row for
  // Back and step 3 none for Next, which gives nullopt.
  for (const StepRow& row : table) {
    if (row.step == step) return row.transition;
  }
  return std::nullopt;
}

}  // namespace

std::optional<GuideTransition> GuideNext(int guideStep) {
  return Find(kNextTable, guideStep);
}

std::optional<GuideTransition> GuideBack(int guideStep) {
  return Find(kBackTable, guideStep);
}

bool NextEnabled(NextAfter next, bool agreeTicked) {
  return next == NextAfter::kEnabled || (next == NextAfter::kWhileAgreed && agreeTicked);
}

bool IsEditionOfProject3(int project, const tagEditionFlags& flags) {
  return project == 3 && (flags.bEdition1 != 0 || flags.bEdition2 != 0 || flags.bEdition3 != 0);
}

bool UsesSecondLicencePage(GuideClass guide, const tagEditionFlags& flags) {
  return guide == GuideClass::kGuide2 && flags.bEdition3 != 0;
}

bool IsSinglePageGuide(GuideClass guide, int project) {
  return guide == GuideClass::kGuide2 && project == 28;
}

std::optional<ExitQuestion> ExitQuestionFor(GuideClass guide, int project,
                                            const tagEditionFlags& flags) {
  const ExitQuestion library{
      {"Are you sure you want to exit?", "Exit", MessageButtons::YesNo, MessageIcon::None}, false};
  // The class is tested first: project and flags change the question for TFormGuide2 only. There,
  // project 3 with bEdition2 set gives the Japanese ownerless box, project 28 gives none, and
  // project 3 without an edition flag falls through to the English one.
  if (guide != GuideClass::kGuide2) return library;
  if (IsEditionOfProject3(project, flags)) {
    return ExitQuestion{
        {"終了してもよろしいでしょうか？", "終了", MessageButtons::YesNo, MessageIcon::None}, true};
  }
  if (project == 28) return std::nullopt;
  return library;
}

}  // namespace corvane::dialogs
