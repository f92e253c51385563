/*
 * Computes the confirmation box's next state from the present one and a single input. Nothing is
 * stored here: the caller keeps the returned state and passes it in again, and a non-zero
 * modalResult tells it to close. Because the box opens on Cancel, Enter pressed straight away
 * cancels.
 */
#include "ui/dialogs/messagebox_rules.h"

#include "core/window_hooks.h"

namespace corvane::dialogs {
namespace {

MessageboxState SelectOk() {
  return {kSelectedOk, kFaceSelected, kFaceNormal};
}
MessageboxState SelectCancel() {
  return {kSelectedCancel, kFaceNormal, kFaceSelected};
}

}  // namespace

MessageboxState MessageboxOnShow() {
  return SelectCancel();
}

MessageboxOutcome MessageboxKeyDown(const MessageboxState& state, int virtualKey) {
  switch (virtualKey) {
    case kVkReturn:
      if (state.SelectedButton == kSelectedOk) return {state, kIdOk};
      if (state.SelectedButton == kSelectedCancel) return {state, kIdCancel};
      // With no button selected Enter has nothing to confirm, so the box stays open.
      return {state, 0};
    case kVkLeft:
    case kVkUp:
      if (state.SelectedButton != kSelectedOk) return {SelectOk(), 0};
      return {state, 0};
    case kVkRight:
    case kVkDown:
      if (state.SelectedButton != kSelectedCancel) return {SelectCancel(), 0};
      return {state, 0};
    case kVkEscape:
      return {state, kIdCancel};
    default:
      return {state, 0};
  }
}

MessageboxState MessageboxTab(const MessageboxState& state) {
  // From no selection Tab goes to OK.
  return state.SelectedButton == kSelectedOk ? SelectCancel() : SelectOk();
}

MessageboxOutcome MessageboxMouse(const MessageboxState& state, MessageboxButton button,
                                  MouseAction action) {
  const bool ok = button == MessageboxButton::kOk;
  MessageboxState next = state;
  ButtonFace& face = ok ? next.ok : next.cancel;
  switch (action) {
    case MouseAction::kMove:
      // Both faces are rebuilt, so the other button loses its highlight.
      return {ok ? SelectOk() : SelectCancel(), 0};
    case MouseAction::kPress:
      // Only this face changes; a press alone confirms nothing.
      face = kFacePressed;
      return {next, 0};
    case MouseAction::kRelease:
      face = kFaceNormal;
      return {next, ok ? kIdOk : kIdCancel};
    case MouseAction::kLeave:
      face = kFaceNormal;
      next.SelectedButton = kSelectedNone;
      return {next, 0};
  }
  return {state, 0};
}

}  // namespace corvane::dialogs
