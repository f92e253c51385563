// The confirmation box's buttons, mouse and keyboard, without any widget: which picture each
// button shows, which button is selected, and the modal result a key or a release gives.
#pragma once

namespace corvane::dialogs {

// The picture a button shows: Image_YES<n> / Image_NO<n>.
enum ButtonFace : int { kFaceNormal = 0, kFacePressed = 1, kFaceSelected = 2 };

// SelectedButton: 0 none, 1 OK, 2 Cancel.
enum SelectedButtonValue : int { kSelectedNone = 0, kSelectedOk = 1, kSelectedCancel = 2 };

struct MessageboxState {
  int SelectedButton = kSelectedNone;
  ButtonFace ok = kFaceNormal;
  ButtonFace cancel = kFaceNormal;
};

struct MessageboxOutcome {
  MessageboxState state;
  int modalResult = 0;  // 0: the box stays; kIdOk or kIdCancel: it closes with that result
};

// On show: OK normal, Cancel selected, so Cancel is the default.
MessageboxState MessageboxOnShow();

// FormKeyDown with a virtual key code (13 Enter, 27 Escape, 37..40 arrows).
MessageboxOutcome MessageboxKeyDown(const MessageboxState& state, int virtualKey);
// FormShortCut on the key-down of Tab.
MessageboxState MessageboxTab(const MessageboxState& state);

enum class MessageboxButton { kOk, kCancel };
enum class MouseAction { kMove, kPress, kRelease, kLeave };
MessageboxOutcome MessageboxMouse(const MessageboxState& state, MessageboxButton button,
                                  MouseAction action);

// The virtual key codes the box answers.
inline constexpr int kVkTab = 9;
inline constexpr int kVkReturn = 13;
inline constexpr int kVkEscape = 27;
inline constexpr int kVkLeft = 37;
inline constexpr int kVkUp = 38;
inline constexpr int kVkRight = 39;
inline constexpr int kVkDown = 40;

}  // namespace corvane::dialogs
