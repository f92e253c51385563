/*
 * Holds the decisions and texts of the main window as functions over a project configuration and
 * plain values. The milestone functions turn the last text a run reached into the items a
 * re-update may skip. The refusal functions look up a worker's failure text in a table and build a
 * message box in the window's language. CheckPorts decides whether a slot may start and fills in
 * its port numbers on the way. The rest builds log names, log texts, level colours and edition
 * texts. Apart from the ports written to the slot and the items switched off in a configuration,
 * results come back as return values.
 */
#include "window/window_rules.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <ctime>
#include <initializer_list>
#include <system_error>
#include <utility>

#include "config/project_table.h"
#include "core/comms_thread.h"
#include "core/port_box.h"
#include "core/projects.h"
#include "platform/ini_file.h"

namespace corvane {

namespace {

using Item = int tagProjectConfig::*;

// Items are pointers to int members, so a list of options can be written as data and read from
// whichever configuration is passed in.
bool AnySet(const tagProjectConfig& c, std::initializer_list<Item> items) {
  return std::any_of(items.begin(), items.end(), [&](Item i) { return c.*i != 0; });
}

constexpr const char* kCaption27 = "Sollenby Software Update Tool";
constexpr const char* kCaption28 = "K47SB Software Update Tool";

// Meant for projects 27 and 28 only: any number other than 27 gets the caption of 28, so callers
// test IsProject27Or28 first.
const char* JapaneseCaption(int project) {
  return project == 27 ? kCaption27 : kCaption28;
}

}  // namespace

// ---- Milestones -------------------------------------------------------------------------------

const std::vector<std::string>& Milestones() {
  // These strings are compared character by character here and in SwitchOffDoneItems,
  // ReupdateOffered and ReupdateMilestone. A changed spelling in one place would stop the match in
  // the others, so the spelling has to stay as it is everywhere.
  static const std::vector<std::string> texts = {"Start succssfully",
                                                 "Backup succssfully",
                                                 "Bootloader succssfully",
                                                 "AMSSFile succssfully",
                                                 "AppsImageAndBootloader succssfully",
                                                 "PCSuite succssfully",
                                                 "EFSFile succssfully",
                                                 "PASS"};
  return texts;
}

// The whole text must match; a milestone with a prefix or suffix is not one.
bool IsMilestone(std::string_view text) {
  const auto& m = Milestones();
  return std::find(m.begin(), m.end(), text) != m.end();
}

// Any other text counts, even one that is no milestone. "Backup not kept", which ReupdateMilestone
// can return, therefore still offers a re-update.
bool ReupdateOffered(std::string_view s) {
  return !s.empty() && s != "Start succssfully" && s != "PASS";
}

// Returns true only for the texts after which nothing can be skipped or continued: empty, start
// and pass. An unknown text returns false as well as a known one, but leaves the configuration
// unchanged, so the return value alone doesn't tell whether items were switched off.
bool SwitchOffDoneItems(std::string_view s, tagProjectConfig& c) {
  // Each milestone switches off what it adds to those before it.
  static const std::vector<std::pair<std::string_view, std::vector<Item>>> kTable = {
      {"Backup succssfully", {&tagProjectConfig::bBackup}},
      {"Bootloader succssfully", {&tagProjectConfig::bBootloader}},
      {"AMSSFile succssfully", {&tagProjectConfig::bAMSSFile}},
      {"AppsImageAndBootloader succssfully",
       {&tagProjectConfig::bAppsBootloader, &tagProjectConfig::bAppsImageAndBootloader}},
      {"PCSuite succssfully", {&tagProjectConfig::bPCSuite}},
      {"EFSFile succssfully", {&tagProjectConfig::bEFS, &tagProjectConfig::bRawAppsEFS}},
  };
  if (s.empty() || s == "Start succssfully" || s == "PASS") return true;
  const auto hit =
      std::find_if(kTable.begin(), kTable.end(), [&](const auto& row) { return row.first == s; });
  if (hit == kTable.end()) return false;
  // Runs from the first row up to and including the hit, so the row order is the order of the
  // update. "AMSSFile succssfully" clears bBackup, bBootloader and bAMSSFile and leaves the later
  // items set.
  for (auto row = kTable.begin(); row <= hit; ++row) {
    for (Item item : row->second) c.*item = 0;
  }
  return false;
}

// Chooses the text from which a re-update continues. Without a kept backup, "Backup succssfully"
// is replaced by a text that has no row in SwitchOffDoneItems, so bBackup stays set. With one, the
// result is the given milestone or "Backup succssfully", and both skip the backup.
std::string ReupdateMilestone(std::string_view s, bool keptBackups, bool backupThisSession) {
  if (!keptBackups) {
    // A backup that is not remembered stopped before the device was sent into its bootloader
    // (or a pass has given it back): nothing can be restored from it, so the re-update backs the
    // device up again, as Start does. A text of no milestone switches nothing off.
    return s == "Backup succssfully" ? std::string("Backup not kept") : std::string(s);
  }
  // Runs the real table on a throwaway configuration to learn whether this text would skip the
  // backup, so the rule isn't written down twice.
  tagProjectConfig probe;
  probe.bBackup = 1;
  const bool skipsBackup = !SwitchOffDoneItems(s, probe) && probe.bBackup == 0;
  // Later progress counts only when the backup was made in this session. With "Bootloader
  // succssfully" and a backup from an earlier session, the result falls back to "Backup
  // succssfully", and the bootloader is written again.
  if (backupThisSession && skipsBackup) return std::string(s);
  return "Backup succssfully";
}

// ---- The window's language --------------------------------------------------------------------

WindowLanguage WindowLanguageOf(const tagProjectConfig& c) {
  // Project 41 alone is Chinese; the Language field plays no part here.
  return c.ProjectNumber == 41 ? WindowLanguage::Chinese : WindowLanguage::Japanese;
}

// Finds the language from the raw settings text when no full configuration is at hand. Only
// ProjectNumber is filled in, which is enough because WindowLanguageOf reads nothing else. A
// missing entry is passed on as an empty project name.
WindowLanguage WindowLanguageOfConfigText(std::string_view iniText) {
  tagProjectConfig c;
  c.ProjectNumber =
      ProjectNumberOf(platform::IniFile::FromText(iniText).ReadString("Project", "Project", ""));
  return WindowLanguageOf(c);
}

// ---- The program's own refusals ---------------------------------------------------------------

namespace {

// One text in each of the window's languages.
struct WindowText {
  const char* japanese;
  const char* chinese;
  std::string In(WindowLanguage language) const {
    return language == WindowLanguage::Chinese ? chinese : japanese;
  }
};

constexpr WindowText kReupdatePointer{
    "ウィンドウの背景を右クリックし、「Re_update」を選んでください。",
    "请在窗口背景上单击右键，然后选择“Re_update”。"};

// Every "%1", "%2", ... of a text replaced by the values in order.
std::string Filled(std::string text, std::initializer_list<std::string_view> values) {
  // The marks are numbered by the position of the value, starting at 1. The search goes on behind
  // the inserted value, so a value that contains its own mark is not expanded again and the loop
  // ends. A mark may occur more than once, as %1 does in the OpenToOthers text.
  int n = 1;
  for (const std::string_view value : values) {
    const std::string mark = "%" + std::to_string(n++);
    for (auto at = text.find(mark); at != std::string::npos;
         at = text.find(mark, at + value.size()))
      text.replace(at, mark.size(), value);
  }
  return text;
}

// The failures told in a box, by the text the worker fails with ("%1" stands for the node).
struct OwnRefusal {
  // Compared as the beginning of the worker's line, so the worker may add details behind it.
  const char* failure;
  bool needsNode;  // told only when the run ended on a USB node this user was refused
  WindowText text;
  // What is told instead when the run left the device as it found it, in place of the way to
  // "Re_update" (which would refuse again); nullptr where the text is the same.
  const WindowText* untouched = nullptr;
};

// The two languages give different ways on: the Japanese text sends the user to Next on the device
// check, the Chinese one to a restart. ReturnsToDeviceCheck makes the same distinction, so text
// and behaviour must be changed together.
constexpr WindowText kAnotherDevicesBackup{
    "保存されているバックアップは、このデバイスのものではありません。このデバイスには何も書き込"
    "んでいません。\nこのデバイスをアップデートするには、デバイスチェックで「次へ」をクリックして"
    "ください。バックアップは、その持ち主のデバイスを接続してから「Re_update」を選ぶと復元されま"
    "す。",
    "保留的备份不属于此设备。未向此设备写入任何内容。\n要升级此设备，请重新启动本程序。连接备份"
    "所属的设备后选择“Re_update”，即可恢复该备份。"};

// Searched from the top and the first match wins, so a failure text that begins with another row's
// text would have to stand before it. Rows with needsNode true carry %1 in both languages.
const OwnRefusal kOwnRefusals[] = {
    {"This device has a backup that was not restored: use Re_update",
     false,
     {"このデバイスには、まだ復元されていないバックアップがあります。",
      "此设备有一个尚未恢复的备份。"}},
    {"No backup was chosen for this device: nothing was written",
     false,
     {"このデバイスのバックアップが選ばれなかったため、何も書き込みませんでした。",
      "未为此设备选择备份，因此未写入任何内容。"}},
    {kBackupOfAnotherDevice,
     false,
     {"このバックアップは別のデバイスのものです。このデバイスには復元しません。",
      "此备份属于另一台设备，不会恢复到此设备。"},
     &kAnotherDevicesBackup},
    {kUsbNodeDenied,
     true,
     {"このユーザーにはデバイスの USB ノード %1 を開く権限がありません。デバイスには何も書き"
      "込んでいません。\nudev ルール 60-corvane.rules をインストールしてから（README を参照）、"
      "デバイスを接続し直してください。",
      "当前用户无权打开设备的 USB 节点 %1。未向设备写入任何内容。\n请安装 udev 规则 "
      "60-corvane.rules（见 README），然后重新连接设备。"}},
    {"Connect adb infterface failed.",
     true,
     {"デバイスはブートローダーで待機していますが、このユーザーにはその USB ノード %1 を開く権限"
      "がありません。\nudev ルール 60-corvane.rules をインストールしてから（README を参照）、"
      "デバイスを接続し直してください。",
      "设备正在其引导程序中等待，但当前用户无权打开其 USB 节点 %1。\n请安装 udev 规则 "
      "60-corvane.rules（见 README），然后重新连接设备。"}},
};

constexpr WindowText kFailedWithBackup{
    "アップデートに失敗しました。デバイスのバックアップは保存されています。",
    "升级失败。设备的备份已保留。"};

constexpr WindowText kBootloaderWait{
    "デバイスはブートローダーで待機しているため、ポートがありません。",
    "设备正在其引导程序中等待，因此没有端口。"};
constexpr WindowText kReupdateWrites{
    "バックアップが保存されています。ウィンドウの背景を右クリックして「Re_update」を選ぶと、ファ"
    "ームウェアを書き込み、バックアップを復元します。",
    "已保留备份。请在窗口背景上单击右键并选择“Re_update”，将写入固件并恢复备份。"};
constexpr WindowText kSendOutQuestion{
    "このデバイスのバックアップは保存されていません。\nデバイスをブートローダーから出して、通常の"
    "状態で起動し直しますか？\n「No」の場合は、デバイスを取り外し、電源を入れ直してから接続し直"
    "してください。",
    "未保留此设备的备份。\n要让设备退出引导程序，以正常模式重新启动吗？\n如果选择“No”，请拔下设"
    "备，重新上电后再连接。"};
constexpr WindowText kWayOutFailed{
    "デバイスをブートローダーから出せませんでした。デバイスを取り外し、電源を入れ直してから接続し"
    "直してください。",
    "无法让设备退出引导程序。请拔下设备，重新上电后再连接。"};

// Start-up's own failures.
constexpr WindowText kSettingsFile{
    "設定ファイル %1 に書き込めません（%2）。\nフォルダーへの書き込み権限とディスクの空き容量を確"
    "認してから、起動し直してください。",
    "无法写入设置文件 %1（%2）。\n请检查该文件夹的写入权限和磁盘剩余空间，然后重新启动本程序。"};

struct FolderRefusalText {
  // The key by which PrivateFolderNotice finds its row.
  platform::PrivateFolderRefusal::Kind kind;
  WindowText text;  // %1 the folder, %2 the reason, the owner or the mode
};
using FolderKind = platform::PrivateFolderRefusal::Kind;
constexpr FolderRefusalText kFolderRefusals[] = {
    {FolderKind::CannotMake,
     {"作業フォルダー %1 を作成できません（%2）。", "无法创建工作文件夹 %1（%2）。"}},
    {FolderKind::NotAFolder,
     {"%1 はフォルダーではないため、作業フォルダーとして使えません。これを移すか削除してから、起"
      "動し直してください。",
      "%1 不是文件夹，无法用作工作文件夹。请移走或删除它，然后重新启动本程序。"}},
    {FolderKind::OtherOwner,
     {"作業フォルダー %1 はユーザー %2 のものです。作業ファイルは自分だけが開けるフォルダーに置く"
      "ため、他のユーザーのフォルダーは使いません。\nXDG_RUNTIME_DIR に自分のフォルダーを指定する"
      "か、このフォルダーの持ち主に片付けてもらってから、起動し直してください。",
      "工作文件夹 %1 属于用户 %2。工作文件只放在仅本用户可以打开的文件夹中，因此不使用其他用户的"
      "文件夹。\n请将 XDG_RUNTIME_DIR 设为本用户自己的文件夹，或请此文件夹的所有者将其清理，然后"
      "重新启动本程序。"}},
    {FolderKind::OpenToOthers,
     {"作業フォルダー %1 は他のユーザーも開けます（モード %2）。作業ファイルは自分だけが開けるフォ"
      "ルダーに置きます。\n「chmod 700 %1」を実行してから、起動し直してください。",
      "其他用户也可以打开工作文件夹 %1（模式 %2）。工作文件只放在仅本用户可以打开的文件夹中。\n"
      "请执行“chmod 700 %1”，然后重新启动本程序。"}},
};

// Finds the table row for a worker's line, with or without the "ERROR, " in front. The result
// points into the static table and stays valid; nullptr means that the failure has no text of its
// own.
const OwnRefusal* OwnRefusalOf(std::string_view line) {
  constexpr std::string_view kErrorPrefix = "ERROR, ";
  const std::string_view failure =
      line.starts_with(kErrorPrefix) ? line.substr(kErrorPrefix.size()) : line;
  const auto own = std::find_if(std::begin(kOwnRefusals), std::end(kOwnRefusals),
                                [&](const auto& r) { return failure.starts_with(r.failure); });
  return own == std::end(kOwnRefusals) ? nullptr : own;
}

}  // namespace

std::string ReupdatePointer(const tagProjectConfig& c) {
  return kReupdatePointer.In(WindowLanguageOf(c));
}

// Builds the box in two steps: first the reason, then the way to Re_update on a line of its own.
// Without a table row and without an offered re-update there is nothing to tell, and the result is
// nullopt.
std::optional<MessageBoxRequest> FailureNoticeFor(const tagProjectConfig& c, std::string_view line,
                                                  bool reupdateOffered,
                                                  std::string_view deniedUsbNode,
                                                  bool deviceUntouched) {
  const WindowLanguage language = WindowLanguageOf(c);
  const OwnRefusal* own = OwnRefusalOf(line);
  // Without a refused node the same failure has another cause, so the advice about permissions
  // would be wrong. The row is dropped and the general text for a kept backup takes over, if a
  // re-update is offered.
  if (own != nullptr && own->needsNode && deniedUsbNode.empty()) own = nullptr;
  std::string text;
  bool pointer = reupdateOffered;
  if (own != nullptr && deviceUntouched && own->untouched != nullptr) {
    text = own->untouched->In(language);
    // The untouched text already names its own way on, and Re_update would only refuse this device
    // again.
    pointer = false;
  } else if (own != nullptr) {
    // Rows without a mark come through unchanged, so an empty node does no harm here.
    text = Filled(own->text.In(language), {deniedUsbNode});
  } else if (reupdateOffered) {
    text = kFailedWithBackup.In(language);
  } else {
    return std::nullopt;
  }
  if (pointer) text += "\n" + kReupdatePointer.In(language);
  return MessageBoxRequest{std::move(text), "Warning", MessageButtons::Ok, MessageIcon::Warning};
}

// Takes the window back to the device check after one of the listed refusals, provided that
// nothing was written. Project 41 is left out, in line with its text that asks for a restart.
bool ReturnsToDeviceCheck(const tagProjectConfig& c, std::string_view line, bool deviceUntouched) {
  return deviceUntouched && c.ProjectNumber != 41 && OwnRefusalOf(line) != nullptr;
}

// Both boxes open with the same sentence about the missing port. With a kept backup the user is
// only pointed to Re_update and confirms with OK; without one, the box asks whether to send the
// device out of its bootloader.
MessageBoxRequest BootloaderWaitNotice(const tagProjectConfig& c, bool backupKept) {
  const WindowLanguage language = WindowLanguageOf(c);
  if (backupKept) {
    return {kBootloaderWait.In(language) + "\n" + kReupdateWrites.In(language), "Warning",
            MessageButtons::Ok, MessageIcon::Warning};
  }
  return {kBootloaderWait.In(language) + "\n" + kSendOutQuestion.In(language), "Warning",
          MessageButtons::YesNo, MessageIcon::Question, kIdNo};
}

MessageBoxRequest BootloaderWayOutFailedNotice(const tagProjectConfig& c) {
  return {kWayOutFailed.In(WindowLanguageOf(c)), "Warning", MessageButtons::Ok,
          MessageIcon::Warning};
}

// ---- Start-up's own failures --------------------------------------------------------------------

MessageBoxRequest PrivateFolderNotice(WindowLanguage language,
                                      const platform::PrivateFolderRefusal& r) {
  // The kinds handled in the switch below all have a row in kFolderRefusals. A new kind needs one
  // as well, because row is used without a test for the end of the table.
  const auto row = std::find_if(std::begin(kFolderRefusals), std::end(kFolderRefusals),
                                [&](const auto& t) { return t.kind == r.kind; });
  std::string detail;
  switch (r.kind) {
    case FolderKind::CannotMake:
      // The error is a plain system error number, so the generic category supplies its message.
      detail = std::generic_category().message(r.error);
      break;
    case FolderKind::OtherOwner: {
      const std::string name = platform::UserNameOf(r.owner);
      const std::string uid = "uid " + std::to_string(r.owner);
      // Avoids saying the same thing twice when the name is itself the number in this form. User
      // 1001 with the name "guest" becomes "guest (uid 1001)", without a name just "uid 1001".
      detail = name == uid ? uid : name + " (" + uid + ")";
      break;
    }
    case FolderKind::OpenToOthers: {
      char mode[8];
      // Octal with a leading zero, as chmod users know it: the mode 493 is shown as "0755".
      std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(r.mode));
      detail = mode;
      break;
    }
    // This text has no %2, so the detail stays empty.
    case FolderKind::NotAFolder:
      break;
  }
  return {"Could not get dir path\n" + Filled(row->text.In(language), {r.path, detail}), "Warning",
          MessageButtons::Ok, MessageIcon::None};
}

std::string SettingsFileFailure(const tagProjectConfig& c, const std::string& path,
                                const std::string& reason) {
  return Filled(kSettingsFile.In(WindowLanguageOf(c)), {path, reason});
}

// A box text may span several lines; joined by spaces it takes a single line in the log.
std::string LogLineOf(const MessageBoxRequest& box) {
  std::string line = box.text;
  std::ranges::replace(line, '\n', ' ');
  return line;
}

// ---- Choosing a kept backup -------------------------------------------------------------------

BackupQuestionTexts BackupQuestionFor(const tagProjectConfig& c) {
  // The first long text is for a sole candidate and contains %1, where its description goes; the
  // second introduces a list. OneBackupQuestion relies on that mark being there in both languages.
  if (WindowLanguageOf(c) == WindowLanguage::Chinese) {
    return {"Re_update",
            "此设备未返回序列号和IMEI。\n\n%1\n\n仅当号码与设备标签相同时才恢复。恢复此备份吗？",
            "此设备未返回序列号和IMEI。请选择号码与设备标签相同的备份：",
            "备份时间",
            "恢复",
            "取消"};
  }
  return {"Re_update",
          "このデバイスはシリアル番号とIMEIを返しません。\n\n%1\n\n"
          "デバイスのラベルの番号と同じ場合のみ復元してください。このバックアップを復元しますか？",
          "このデバイスはシリアル番号とIMEIを返しません。"
          "デバイスのラベルの番号と同じバックアップを選んでください：",
          "バックアップ日時",
          "復元",
          "キャンセル"};
}

// Joins the numbers that are known and puts the date behind them, such as "SN 123, IMEI 456 - "
// followed by the dated word and the date. With no number at all the dash is left out, and with
// nothing known the result is empty.
std::string DescribeBackupCandidate(const BackupCandidate& b, const BackupQuestionTexts& t) {
  std::string text;
  // The values are held by pointer, so the strings of the candidate are not copied.
  for (const auto& [label, value] :
       {std::pair{"SN", &b.sn}, std::pair{"IMEI", &b.imei}, std::pair{"MEID", &b.meid}}) {
    if (value->empty()) continue;
    if (!text.empty()) text += ", ";
    text += std::string(label) + " " + *value;
  }
  if (!b.date.empty()) text += (text.empty() ? "" : " - ") + t.dated + " " + b.date;
  return text;
}

MessageBoxRequest OneBackupQuestion(const tagProjectConfig& c, const BackupCandidate& b) {
  const BackupQuestionTexts t = BackupQuestionFor(c);
  std::string text = t.one;
  // The mark has to exist: replace throws out_of_range if find returns npos. Only the first one is
  // filled.
  text.replace(text.find("%1"), 2, DescribeBackupCandidate(b, t));
  return {text, t.caption, MessageButtons::YesNo, MessageIcon::Question, kIdNo};
}

// ---- Settings summary -------------------------------------------------------------------------

std::string SettingsSummary(const tagProjectConfig& c) {
  // The row order is the order of the words in the summary. Each word brings its own ", ", and the
  // last one is cut off at the end.
  static const std::vector<std::pair<Item, const char*>> kWords = {
      {&tagProjectConfig::bPartOfEFS, "PartOfEFS, "},
      {&tagProjectConfig::bBackup, "Backup, "},
      {&tagProjectConfig::bBootloader, "Bootloader, "},
      {&tagProjectConfig::bAMSSFile, "Multi-Image, "},
      {&tagProjectConfig::bPhoneImage, "PhoneImage, "},
      {&tagProjectConfig::bAppsImageAndBootloader, "AppsImageAndBootloader, "},
      {&tagProjectConfig::bAppsBootloader, "AppsBootloader, "},
      {&tagProjectConfig::bPCSuite, nullptr},  // its word depends on bResImage
      {&tagProjectConfig::bRawAppsEFS, "RawAppsEFS, "},
      {&tagProjectConfig::bEFS, "EFS, "},
      {&tagProjectConfig::bCfgdata, "Cfgdata, "},
      {&tagProjectConfig::bDSP, "DSP, "},
      {&tagProjectConfig::bFastbootRamdisk_recoveryImage, "RecoveryImage, "},
      {&tagProjectConfig::bFastbootBootImage, "BootImage, "},
      {&tagProjectConfig::bFastbootPrimary_gpt, "primary_gpt, "},
      {&tagProjectConfig::bFastbootSecondary_gpt, "secondary_gpt, "},
      {&tagProjectConfig::bFastbootzImage, "zImage, "},
      {&tagProjectConfig::bFastbootRamdisk, "ramdisk, "},
      {&tagProjectConfig::bFastbootSystemImage, "SystemImage, "},
      {&tagProjectConfig::bFastbootUserdataImage, "UserdataImage, "},
      {&tagProjectConfig::bFastbootzImage_recoveryImage, "SplashImage, "},
      {&tagProjectConfig::bRestore, "Restore, "},
  };
  std::string text;
  for (const auto& [item, word] : kWords) {
    if (c.*item == 0) continue;
    // A null word marks bPCSuite, which is called "bResImage" when that option is set and "PC
    // Suite" otherwise.
    text += word != nullptr ? word : (c.bResImage != 0 ? "bResImage, " : "PC Suite, ");
  }
  if (c.bFastbootConfiguration != 0) {
    for (const auto& entry : c.FastbootFileNameList) {
      const auto slash = entry.find_last_of("\\/");
      std::string base = slash == std::string::npos ? entry : entry.substr(slash + 1);
      // Cuts at the first dot, not the last: "img\boot.a.mbn" is listed as "boot".
      base = base.substr(0, base.find('.'));
      text += base + ", ";
    }
  }
  // Drop the last "," and the character after it.
  if (const auto comma = text.rfind(','); comma != std::string::npos) text.erase(comma, 2);
  // "Backup, EFS, " ends up as "Backup, EFS.", and a configuration with nothing switched on gives
  // just ".".
  return text + ".";
}

// ---- Port check -------------------------------------------------------------------------------

int ComNumberOfText(std::string_view text) {
  // Case-sensitive. Both a text without the prefix and a bare "COM" give 0.
  if (text.substr(0, 3) != "COM") return 0;
  long long n = 0;
  for (const char ch : text.substr(3)) {
    // Stops at the first character that is no digit, so "COM12 (x)" gives 12.
    if (ch < '0' || ch > '9') break;
    // Clamped at each digit, so a long row of digits stays at INT_MAX. The product fits because it
    // is computed as long long from a value of at most INT_MAX.
    n = std::min<long long>(n * 10 + (ch - '0'), INT_MAX);
  }
  return static_cast<int>(n);
}

// Compares whole entries, so number 1 doesn't select "COM12". If the number is not in the list,
// the first entry is selected.
void SelectComEntry(PortBox& box, std::uint32_t number) {
  const auto items = box.Items();
  const auto it = std::find(items.begin(), items.end(), "COM" + std::to_string(number));
  box.Select(it == items.end() ? 0 : static_cast<int>(it - items.begin()));
}

// The checks run in a fixed order and the first that fails decides the answer. The slot is both
// input and output: a port not assigned here keeps its earlier number. It is written before the
// range and busy checks, so the slot can hold new numbers even when the answer is Refused or Busy.
PortCheckResult CheckPorts(const PortCheckInput& in, const tagProjectConfig& c,
                           const PortBusyTable& diagBusy, const PortBusyTable& serialBusy,
                           SlotPorts& slot) {
  const int project = c.ProjectNumber;
  auto refuse = [](std::string text, std::string caption) {
    return PortCheckResult{
        PortCheckVerdict::Refused,
        {std::move(text), std::move(caption), MessageButtons::Ok, MessageIcon::None}};
  };
  if (in.diag.text.empty()) {
    if (IsProject27Or28(project))
      return refuse("ポートが見つかりません。", JapaneseCaption(project));
    return refuse("Port is empty", "Download");
  }
  // A re-update may go on without a serial port, since the slot can still hold the number from the
  // earlier run.
  if (!in.reupdateMode && in.serial.text.empty()) {
    return refuse("Serial Port was not found.", "Download");
  }
  // More than one diag port leaves open which device is meant, so the start is refused before a
  // number is taken over.
  if (in.diag.count >= 2) {
    if (IsProject27Or28(project)) {
      return refuse("複数のデバイスが見つかりました。", JapaneseCaption(project));
    }
    return refuse("Two or more devices were found", "Warning");
  }
  slot.diag = ComNumberOfText(in.diag.text);
  // The app port is optional: none found is no reason to refuse, and the earlier number stays.
  if (in.app.count >= 1) slot.app = ComNumberOfText(in.app.text);
  // The AT port is taken over if the project is no phone project, if PC Suite, backup or restore
  // is on, or if there are AT commands for the start.
  const bool needsAt = c.bPhoneProject == 0 || c.bPCSuite != 0 || c.bBackup != 0 ||
                       c.bRestore != 0 || !c.StartATList.empty();
  // A re-update takes the AT port that the rescan found as well: the device may have come back on
  // other numbers (another USB port, a restart of the program after a kill) since the earlier run.
  // Without one it keeps the earlier number.
  if (needsAt && in.serial.text.size() > 3) {
    // The length test requires something behind "COM", so an empty or bare entry can't overwrite
    // the earlier number with 0.
    slot.serial = ComNumberOfText(in.serial.text);
  }
  // Comes before the look into the busy table, so that table is asked only about a diag number
  // within its range.
  if (!PortBusyTable::InRange(slot.diag)) return refuse("Invalid port number", "Download");
  // Busy comes with an empty box: only a refusal carries a text to show.
  if (diagBusy.IsBusy(slot.diag)) return {PortCheckVerdict::Busy, {}};
  // Narrower than needsAt: a serial port taken over merely for the start commands or a non-phone
  // project does not block the start when it is busy.
  if ((c.bPCSuite != 0 || c.bBackup != 0 || c.bRestore != 0) && serialBusy.IsBusy(slot.serial)) {
    return {PortCheckVerdict::Busy, {}};
  }
  // The fastboot items alone do not count as a download option.
  if (AnySet(c, {&tagProjectConfig::bAppsBootloader, &tagProjectConfig::bAppsImageAndBootloader,
                 &tagProjectConfig::bPhoneImage, &tagProjectConfig::bAMSSFile,
                 &tagProjectConfig::bBackup, &tagProjectConfig::bBootloader,
                 &tagProjectConfig::bCfgdata, &tagProjectConfig::bEFS,
                 &tagProjectConfig::bRawAppsEFS, &tagProjectConfig::bPartOfEFS,
                 &tagProjectConfig::bPCSuite, &tagProjectConfig::bRestore})) {
    return {PortCheckVerdict::Start, {}};
  }
  // Reached when the ports are usable but none of the listed items is on. A configuration with
  // only fastboot items ends here.
  return refuse("No download option selected", "Download");
}

// ---- Run log ----------------------------------------------------------------------------------

LogMoment LogMoment::Now() {
  // The clock is read once for both strings, so date and time belong together even around
  // midnight. localtime_r writes into the local tm and not into a shared buffer, so other threads
  // can't change it.
  const std::time_t t = std::time(nullptr);
  std::tm tm{};
  ::localtime_r(&t, &tm);
  char date[32];
  char time[32];
  std::strftime(date, sizeof date, "%Y/%m/%d", &tm);
  std::strftime(time, sizeof time, "%H:%M:%S", &tm);
  return {date, time};
}

// Builds the name from the caption and the moment, then replaces what a file name may not contain.
// The caption goes through the same loop, so a slash in it can't add a folder. "14:07:09" becomes
// "14;07;09", and the slashes of the date become "_".
std::string LogFileName(const std::string& caption, const LogMoment& at) {
  std::string name = caption + "(" + at.date + " " + at.time + ").log";
  for (char& ch : name) {
    // Unsigned, because the bytes of a Japanese caption in UTF-8 are 0x80 and above. As signed
    // char they would be negative, count as less than 0x20 and be replaced.
    const auto u = static_cast<unsigned char>(ch);
    if (ch == ':') {
      ch = ';';
    } else if (ch == '/' || ch == '\\' || ch == '*' || ch == '?' || ch == '"' || ch == '<' ||
               ch == '>' || ch == '|' || u < 0x20 || u == 0x7f) {
      ch = '_';
    }
  }
  return name;
}

// The result ends in a separator, so a file name can be appended directly. Other projects get an
// empty string and thus no subfolder.
std::string LogSubfolder(int project) {
  if (project == 27) return "Program Files/Sollenby K48SB Update Tool/";
  if (project == 28) return "Program Files/Sollenby K47SB Update Tool/";
  return {};
}

std::vector<std::string> FailureClosingBlock(const tagProjectConfig& c, bool reupdateOffered) {
  const std::string rule(98, '-');
  // Each variant brings its own full stop, because it ends the advice sentence below.
  std::string whom = "us.";
  // The operator editions are tested first and projects 27 and 28 after them; the rest keep "us.".
  if (c.ProjectNumber == 42 || IsOperatorEdition(c)) {
    whom = "Tirnel customer center.";
  } else if (IsProject27Or28(c.ProjectNumber)) {
    whom = "the Operator.";
  }
  // Plugging the device in again and starting over would leave the kept backup unused.
  const std::string advice =
      reupdateOffered
          ? "Please right-click the window's background and choose Re_update to restore "
            "the device's backup, if it fails please contact " +
                whom
          : "Please try plug in USB cable to upgrade again, if it fails please contact " + whom;
  // The first line is an empty text plus CR LF, so the log shows a blank line there.
  return {"\r\n",
          rule,
          advice,
          "We will reply to you as soon as possible and resolve the issue.",
          "To cause any inconvenience to your understanding.",
          rule};
}

// Levels 0 to 4 pass through; -1 and 5 both become 0.
int NormalisedLevel(int level) {
  return level > 4 || level < 0 ? 0 : level;
}

// An out-of-range level is treated as 0 before the choice. The colour for keeping is a value of
// its own, so the caller can tell "leave it" from "set it back to the background".
MemoColour MemoColourOf(int level) {
  switch (NormalisedLevel(level)) {
    case kLevelFail:
      return MemoColour::Red;
    case kLevelPass:
      return MemoColour::Lime;
    case kLevelKeepColour:
      return MemoColour::Unchanged;
    default:
      return MemoColour::WindowBackground;
  }
}

// Only a fail or pass level ends in a result page. The level is compared as given, without
// NormalisedLevel.
std::optional<ResultPageTexts> ResultPageOf(int level) {
  if (level == kLevelFail) return ResultPageTexts{"Update Failure", "アップデートに失敗しました"};
  if (level == kLevelPass) {
    return ResultPageTexts{"Update Completed", "アップデートが正常に完了しました"};
  }
  return std::nullopt;
}

// ---- Closing and start-up texts ---------------------------------------------------------------

CloseQuestion CloseQuestionFor(int project) {
  // The closing answer must fit the buttons of the box: Yes for the YesNo question, OK for the
  // OkCancel one.
  if (IsProject27Or28(project)) {
    return {{"ダウンロード実行中です。終了しますか？", JapaneseCaption(project),
             MessageButtons::YesNo, MessageIcon::None},
            kIdYes};
  }
  return {{"アップデート中は終了することはできません。", "警告", MessageButtons::OkCancel,
           MessageIcon::None},
          kIdOk};
}

// Project 42 is an operator edition by its number alone, project 3 only with at least one of the
// three edition flags set. The flags have no effect on other projects.
bool IsOperatorEdition(const tagProjectConfig& c) {
  if (c.ProjectNumber == 42) return true;
  const auto& e = c.EditionFlags;
  return c.ProjectNumber == 3 && (e.bEdition1 != 0 || e.bEdition2 != 0 || e.bEdition3 != 0);
}

// The caller chooses whether Language 1 counts too; the project and edition tests apply in both
// cases.
bool UsesSecondStartSet(const tagProjectConfig& c, bool countLanguage) {
  const int p = c.ProjectNumber;
  return p == 2 || p == 6 || IsProject27Or28(p) || IsOperatorEdition(c) ||
         (countLanguage && c.Language == 1);
}

// Returns nullopt for other editions, so the texts below are built only for project 42 or a
// flagged project 3.
std::optional<OperatorEditionTexts> OperatorEditionTextsFor(const tagProjectConfig& c) {
  if (!IsOperatorEdition(c)) return std::nullopt;
  const std::string tirnel =
      "Tirnel RVユーティリティが起動されています。ユーティリティを終了してから実行してください。";
  const std::string quorvex =
      "Quorvex RVユーティリティが起動されています。ユーティリティを終了してから実行してください。";
  // Fills the texts from one pattern, so the editions differ only in their four arguments. The
  // model goes into the captions and titles, the maker and the reset sentence only into the static
  // texts.
  const auto edition = [&](const std::string& utility, const std::string& model,
                           const std::string& maker, const std::string& reset) {
    OperatorEditionTexts t;
    t.utilityText = utility;
    t.boxCaption = model + "アップデートツール";
    t.windowTitle = model + "アップデートツール V1.0";
    t.titleLabel = model + "アップデートツール";
    // An empty maker leaves the four static texts empty, and the reset argument is then not used.
    if (!maker.empty()) {
      t.staticText1 = maker + " " + model + " アップデートツールへようこそ";
      t.staticText2 =
          "このプログラムは" + model +
          "ファームウェアの更新を行います。実行する場合は、「次へ」をクリックしてください。"
          "実行せずに終了する場合は、「キャンセル」をクリックしてください。";
      t.staticText7 =
          maker + " " + model +
          " アップデートツールにてファームウェア更新を行うためには、この契約に同意する必要"
          "があります。使用許諾契約書に同意していただけましたら、下のチェックボックスをク"
          "リックして「次へ」をクリックしてください。";
      t.staticText5 = "当プログラムを実行することによって、" + model + reset;
    }
    return t;
  };
  const auto& e = c.EditionFlags;
  // The flags are tested in order, so with several set the lowest edition wins. This one passes no
  // maker and so gets only the utility text, caption and titles.
  if (c.ProjectNumber == 3 && e.bEdition1 != 0) return edition(tirnel, "K42RV", "", "");
  if (c.ProjectNumber == 3 && e.bEdition2 != 0) {
    return edition(tirnel, "K45RV", "Tirnel", "内の設定は全て初期化されます。");
  }
  if (c.ProjectNumber == 3 && e.bEdition3 != 0) {
    return edition(quorvex, "K43RV", "Quorvex", "内の設定は全て初期化されます。");
  }
  // Only project 42 gets here: IsOperatorEdition has let through nothing else but project 3 with a
  // flag, and those cases have returned above.
  return edition(tirnel, "K44RV", "Tirnel", "内の設定は初期化されます。");
}

MessageBoxRequest UtilityRunningBox(int project) {
  if (IsProject27Or28(project)) {
    return {"ユーティリティが実行中です。", JapaneseCaption(project), MessageButtons::Ok,
            MessageIcon::None};
  }
  return {"Utility is running,please exit the utility!", "Warning", MessageButtons::Ok,
          MessageIcon::None};
}

}  // namespace corvane
