// The main window's page sequence, its picture buttons, its hot spots and its edition look as plain
// functions over plain values, so that a test can call them without a widget: what a click on Next
// shows at each step, how a picture set answers the mouse, where a drag puts the window and what
// closing asks while an update runs.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/project_config.h"
#include "core/window_hooks.h"

namespace corvane {

// ---- Page sequence ----------------------------------------------------------------------------

// The controls that the pages show and hide.
enum class PageControl {
  Memo1,        // the notes
  Label14,      // first text line
  Label15,      // second text line
  Label17,      // never shown
  Label20,      // Cancel
  Label21,      // Next
  Label16,      // Finish
  Image16,      // Cancel's picture
  Image17,      // Next's picture
  Image4,       // Finish's picture
  ProgressBar,  // the gauge of slot 0
};

struct PageChange {
  std::string heading;  // Label13
  std::string line14;
  std::string line15;
  std::vector<std::pair<PageControl, bool>> visibility;  // in the order they are set
  // The device-check page disables Next while a port box has no selected text.
  bool nextNeedsPorts = false;
  // Pending window messages are processed after the page is set (it paints before what follows).
  bool processMessages = false;
  bool startsUpdate = false;
};

// What a click on Next shows at `wizardStep` (the clicks before it); nullopt when the click changes
// nothing on screen.
std::optional<PageChange> PageForNextClick(int wizardStep, bool version2Device);

// The update page as a re-update shows it once its run started: the gauge, the two text lines and
// no button; it starts nothing itself.
PageChange PageOfReupdate();

// The page a Start refused before any worker ran goes back to: the device check, with Next (which
// starts the update again) and Cancel.
PageChange PageAfterRefusedStart();

// A device revision of the second hardware version, which this tool must not update.
bool IsVersion2Revision(std::string_view revision);

// ---- Picture buttons ----------------------------------------------------------------------------

// The four pictures of a picture button set, by their index in the set's names.
enum PictureState : int {
  kPictureNormal = 0,
  kPicturePressed = 1,
  kPictureHover = 2,
  kPictureDisabled = 3
};

// Visibility of each picture of a set after an event; nullopt leaves a picture as it is.
using PictureSetChange = std::array<std::optional<bool>, 4>;

// Only `state` of the four shown.
PictureSetChange OnlyPicture(PictureState state);

// The start set as the refresh leaves it: normal while Start is enabled, else disabled.
PictureSetChange RefreshedStartSet(bool startEnabled);

enum class PictureEvent {
  MoveOverNormal,  // mouse move over the normal picture
  DownOnHover,     // mouse down on the hover picture
  UpOnHover,       // mouse up on the hover picture
  UpOnNormal,      // mouse up on the normal picture
};

// The start set's answer to an event, with Start's enabled state at that moment (after Start ran,
// for a release on the hover picture). Nothing when the event changes no picture.
std::optional<PictureSetChange> StartSetAfter(PictureEvent event, bool startEnabled);

// The finish set's answer, with the enabled state of the hidden close button.
std::optional<PictureSetChange> FinishSetAfter(PictureEvent event, bool closeEnabled);

// A release on the hover picture runs Start (start set) or decides on closing (finish set).
inline bool RunsAction(PictureEvent event) {
  return event == PictureEvent::UpOnHover;
}

// ---- Dragging
// -------------------------------------------------------------------------------------

struct ScreenPoint {
  int x = 0;
  int y = 0;
  bool operator==(const ScreenPoint&) const = default;
};

// The window's position while dragging: its position at the press, moved as far as the cursor moved
// since the press.
ScreenPoint DraggedWindowPosition(ScreenPoint cursorAtPress, ScreenPoint windowAtPress,
                                  ScreenPoint cursor);

// ---- Closing ------------------------------------------------------------------------------------

enum class CloseAction { Close, Ask, Nothing };

struct CloseDecision {
  CloseAction action = CloseAction::Close;
  MessageBoxRequest box;       // the question when action is Ask
  int closingAnswer = kIdYes;  // the answer that closes
};

// The close hot spot and the finish picture: close at once when no slot is busy; otherwise the
// edition decides whether the user is asked or the click is ignored.
CloseDecision CloseHotSpotDecision(int project, bool slotBusy);
CloseDecision FinishPictureDecision(int project, bool slotBusy);

// The question of the Cancel label.
MessageBoxRequest CancelQuestion();

// ---- Edition look
// --------------------------------------------------------------------------------

struct EditionLook {
  std::string title;  // Label_title, in "MS PGothic"
  // The About link: "A" (nullopt: hidden) and "bout".
  std::optional<std::string> aboutA;
  std::string aboutBout;
  // The warning: the 7921 label (projects 27 and 28) or Label_warning; the icon is hidden.
  bool warning7921 = false;
  std::string warningText;
  // The picture buttons move to this top coordinate.
  std::optional<int> picturesTop;
  // The second start set shows its disabled picture.
  bool secondSetDisabled = false;
};

// The edition's look; nullopt when the window keeps the look of its description.
std::optional<EditionLook> EditionLookFor(const tagProjectConfig& config);

}  // namespace corvane
