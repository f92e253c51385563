/*
 * Answers user interface events with plain values that describe what to show, so nothing here
 * touches a widget. The page functions return texts plus an ordered list of controls to show or
 * hide, and a control missing from that list keeps the state an earlier page gave it. The picture
 * functions work the same way through empty optionals. The closing functions turn the project
 * number and the busy state into close, ask or ignore.
 */
#include "window/window_pages.h"

#include "core/projects.h"

namespace corvane {

namespace {

using enum PageControl;

// The controls that the update page hides: only the gauge and the two hot spots are left.
const std::vector<std::pair<PageControl, bool>> kUpdatePage{
    {Memo1, false},   {Label20, false}, {Label21, false}, {Label16, false},    {Image16, false},
    {Image17, false}, {Image4, false},  {Label17, false}, {ProgressBar, true},
};

// The refusal of a second-version device: only Finish is left.
const std::vector<std::pair<PageControl, bool>> kRefusalPage{
    {Memo1, false},   {Label20, false}, {Label21, false}, {Image16, false},
    {Image17, false}, {Label17, false}, {Image4, true},   {Label16, true},
};

}  // namespace

// Steps 0 and 2 give a page whatever the device is, while step 1 gives one only to a
// second-version device. For other devices the click at step 1 gives nullopt, and so does any step
// outside 0 to 2.
std::optional<PageChange> PageForNextClick(int wizardStep, bool version2Device) {
  switch (wizardStep) {
    case 0:
      return PageChange{"Device Check",
                        "USBポートにK46TNを接続し、",
                        "「次へ」を選択してください",
                        {{Memo1, false}, {Label14, true}, {Label15, true}},
                        true};
    case 1:
      if (!version2Device) return std::nullopt;
      return PageChange{"Update",
                        "本アップデートツールは適用できません。",
                        "メーカーへお問い合わせください。",
                        kRefusalPage,
                        false,
                        true};
    case 2: {
      // Takes the texts from the re-update page but the shorter visibility list: Label14 and
      // Label15 were already shown by the page of step 0. Only this path sets startsUpdate.
      PageChange update = PageOfReupdate();
      update.visibility = kUpdatePage;
      update.startsUpdate = true;
      return update;
    }
    default:
      return std::nullopt;
  }
}

PageChange PageOfReupdate() {
  // Reached from any page: the text lines are shown whatever the page before hid.
  std::vector<std::pair<PageControl, bool>> shown = kUpdatePage;
  // Appended behind the shared list, so both lines are shown last.
  shown.insert(shown.end(), {{Label14, true}, {Label15, true}});
  return PageChange{"Update", "アップデートしています", "しばらくお待ちください", shown, false,
                    true};
}

// Undoes what the update page did: the gauge is hidden again, and Cancel and Next come back with
// their pictures. Controls are listed even if they may already be in the right state, so the
// result doesn't depend on the page before.
PageChange PageAfterRefusedStart() {
  return PageChange{"Device Check",
                    "USBポートにK46TNを接続し、",
                    "「次へ」を選択してください",
                    {{Memo1, false},
                     {ProgressBar, false},
                     {Label16, false},
                     {Image4, false},
                     {Label14, true},
                     {Label15, true},
                     {Label20, true},
                     {Image16, true},
                     {Label21, true},
                     {Image17, true}},
                    true};
}

// Matches anywhere in the text and is case-sensitive: "HW v2.1" matches, "V2.1" and "v20" do not.
bool IsVersion2Revision(std::string_view revision) {
  return revision.find("v2.") != std::string_view::npos;
}

// All four entries are set, so the result doesn't depend on which picture was visible before. The
// enum value serves as the array index, so the two orders must stay the same.
PictureSetChange OnlyPicture(PictureState state) {
  PictureSetChange change{false, false, false, false};
  change[static_cast<std::size_t>(state)] = true;
  return change;
}

PictureSetChange RefreshedStartSet(bool startEnabled) {
  return OnlyPicture(startEnabled ? kPictureNormal : kPictureDisabled);
}

// A disabled Start ignores moves and presses. Releases are answered even then, because Start may
// have become disabled while the button was down.
std::optional<PictureSetChange> StartSetAfter(PictureEvent event, bool startEnabled) {
  switch (event) {
    case PictureEvent::MoveOverNormal:
      if (!startEnabled) return std::nullopt;
      return OnlyPicture(kPictureHover);
    case PictureEvent::DownOnHover:
      if (!startEnabled) return std::nullopt;
      return OnlyPicture(kPicturePressed);
    case PictureEvent::UpOnHover:
    case PictureEvent::UpOnNormal: {
      // The picture of Start's state is shown; of the other two only pressed and hover are
      // hidden, the remaining one stays as it was.
      PictureSetChange change{};
      // With Start enabled the result is normal shown, pressed and hover hidden, and disabled left
      // as an empty optional.
      change[kPicturePressed] = false;
      change[kPictureHover] = false;
      change[startEnabled ? kPictureNormal : kPictureDisabled] = true;
      return change;
    }
  }
  return std::nullopt;
}

// Unlike the start set, only the move looks at the enabled state; a release returns to the normal
// picture in either case.
std::optional<PictureSetChange> FinishSetAfter(PictureEvent event, bool closeEnabled) {
  switch (event) {
    case PictureEvent::MoveOverNormal:
      if (!closeEnabled) return std::nullopt;
      return OnlyPicture(kPictureHover);
    case PictureEvent::DownOnHover:
      return OnlyPicture(kPicturePressed);
    case PictureEvent::UpOnHover:
    case PictureEvent::UpOnNormal:
      return OnlyPicture(kPictureNormal);
  }
  return std::nullopt;
}

// Works from the values at the press and not from the last move, so rounding or skipped moves
// can't add up. Press at x 100 with the window at 40, cursor now at 130: the window goes to 70.
ScreenPoint DraggedWindowPosition(ScreenPoint cursorAtPress, ScreenPoint windowAtPress,
                                  ScreenPoint cursor) {
  return {windowAtPress.x + (cursor.x - cursorAtPress.x),
          windowAtPress.y + (cursor.y - cursorAtPress.y)};
}

namespace {

std::optional<CloseDecision> JapaneseEditionQuestion(int project) {
  if (!IsProject27Or28(project)) return std::nullopt;
  return CloseDecision{
      CloseAction::Ask,
      {"ダウンロード実行中です。終了しますか？",
       project == 27 ? "Sollenby Software Update Tool" : "K47SB Software Update Tool",
       MessageButtons::YesNo, MessageIcon::None},
      kIdYes};
}

}  // namespace

// A default CloseDecision means close at once. While a slot is busy, projects 27 and 28 ask and
// the others ignore the click.
CloseDecision CloseHotSpotDecision(int project, bool slotBusy) {
  if (!slotBusy) return {};
  if (auto ask = JapaneseEditionQuestion(project)) return *ask;
  return {CloseAction::Nothing, {}, kIdYes};
}

// Differs from the close hot spot only for a busy slot outside projects 27 and 28: here the user
// is asked, and OK closes.
CloseDecision FinishPictureDecision(int project, bool slotBusy) {
  if (!slotBusy) return {};
  if (auto ask = JapaneseEditionQuestion(project)) return *ask;
  return {CloseAction::Ask,
          {"There are tasks still downloading, do you want to terminate?", "Close",
           MessageButtons::OkCancel, MessageIcon::None},
          kIdOk};
}

MessageBoxRequest CancelQuestion() {
  return {"アップデートツールを終了しますか？", "Exit", MessageButtons::YesNo, MessageIcon::None};
}

// The project is tested before the language, so projects 27 and 28 keep their own look even with
// Language 1.
std::optional<EditionLook> EditionLookFor(const tagProjectConfig& config) {
  const int p = config.ProjectNumber;
  if (IsProject27Or28(p)) {
    return EditionLook{
        p == 27 ? "Sollenby Software Update Tool" : "K47SB Software Update Tool (Ver3.0.1)",
        "バ",
        "ージョン情報",
        true,
        "アップデート中は、他のアプリケーションを終了し電源アダプタを接続した状態で絶対にPCをサ"
        "スペンド又は、シャットダウンしないで下さい。起動しなくなったり故障になる可能性があります"
        "。",
        212,
        false};
  }
  if (config.Language == 1) {
    return EditionLook{"K50FW ファームウェア アップデートツール V1.1.0",
                       std::nullopt,
                       "アップデートツールについて",
                       false,
                       "ファームウェア更新中に取り外さないでください。",
                       std::nullopt,
                       true};
  }
  return std::nullopt;
}

}  // namespace corvane
