/*
 * Decides whether a connected device may take the configured package, and builds the texts and
 * message boxes that go with the answer. The functions keep no state between calls: they work on
 * their arguments and on constant tables. The refusal checks return an empty optional to let the
 * device pass, or the reason as text at the first test that fails. Some of them upper-case the
 * strings they are given by reference, so the caller's own copies change too. Outcomes, verdicts
 * and boxes are returned as values for the caller to act on.
 */
#include "ui/poll/device_checks.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>

#include "config/package_names.h"
#include "core/projects.h"
#include "window/window_rules.h"

namespace corvane {

namespace {

void UpperInPlace(std::string& s) {
  s = UpperAscii(s);
}

// A part of a text that may be shorter than asked for: what there is of it.
std::string Mid(const std::string& s, std::size_t pos, std::size_t n) {
  // substr throws when the position is beyond the end, so a text too short for the field gives an
  // empty string instead.
  return pos >= s.size() ? std::string() : s.substr(pos, n);
}

std::string LastFour(const std::string& s) {
  // The length test comes first because size() is unsigned, and subtracting 4 from a shorter
  // length would wrap round.
  return s.size() < 4 ? s : s.substr(s.size() - 4);
}

// The text between two markers: from after `from` up to before `to` (the first of each); empty
// when either is missing or they overlap.
std::string Between(const std::string& s, const std::string& from, const std::string& to) {
  const auto a = s.find(from);
  // The end marker is looked for from the start of the text, not from after `from`; one that
  // stands earlier therefore gives an empty result, even if another follows later.
  const auto b = s.find(to);
  if (a == std::string::npos || b == std::string::npos) return {};
  const auto start = a + from.size();
  return b > start ? s.substr(start, b - start) : std::string();
}

// A whole text read as a decimal integer; surrounding blanks are allowed, nothing else is.
std::optional<std::int64_t> Decimal(std::string text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!text.empty() && blank(text.front())) text.erase(text.begin());
  while (!text.empty() && blank(text.back())) text.pop_back();
  std::int64_t value = 0;
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  // from_chars reports empty text and values beyond 64 bits through ec, and stops at the first
  // character it cannot use, so "12x" fails on ptr. A leading minus is read, a leading plus is
  // not.
  if (text.empty() || ec != std::errc() || ptr != end) return std::nullopt;
  return value;
}

std::string WithoutDots(std::string s) {
  std::erase(s, '.');
  return s;
}

// An empty configured value means that the package sets no requirement for it.
bool EmptyOr(const std::string& value, const char* wanted) {
  return value.empty() || value == wanted;
}

constexpr const char* kMemoryNotMatched = "Memory size is not matched!";

}  // namespace

std::string SizeName(int code) {
  static constexpr std::array<const char*, 4> kNames = {"256M", "512M", "1024M", "2048M"};
  // Code 0 gives "256M" and 3 gives "2048M"; anything outside the table, negative codes included,
  // gives "Unknown".
  return code >= 0 && code < static_cast<int>(kNames.size()) ? kNames[code] : "Unknown";
}

// The project code is what stands before the first dot of the configured version, and the device
// version has to begin with it: "zr40.1" gives "ZR40". Only configVersion is upper-cased;
// deviceVersion is compared as it comes.
Refusal ProjectCodeRefusal(std::string& configVersion, const std::string& deviceVersion) {
  UpperInPlace(configVersion);
  const auto dot = configVersion.find('.');
  if (dot == std::string::npos) return "Can't get project code from config verison!";
  if (deviceVersion.find('.') == std::string::npos)
    return "Can't get project code from model verison!";
  const std::string code = configVersion.substr(0, dot);
  if (deviceVersion.substr(0, code.size()) != code)
    return "Could not update other irrelevant model device!";
  return std::nullopt;
}

// Compares the last four characters of the two versions, after the board generation has been
// checked. For two names the last four of the second package's version are accepted as well.
Refusal MainboardRefusal(std::string& configVersion, std::string& deviceVersion,
                         const std::string& name, std::string& secondPackageVersion) {
  UpperInPlace(configVersion);
  UpperInPlace(deviceVersion);
  const std::string configured = LastFour(configVersion);
  const std::string device = LastFour(deviceVersion);
  // Characters 8 to 10 name the board generation; a ".3." board takes only its own generation.
  const std::string generation = Mid(configVersion, 7, 3);
  // In "ZR41_V1.3.05" the three characters from index 7 are ".3.", so the device needs the same
  // three there. The rule works one way: a configured version of another generation is not held to
  // it.
  if (generation == ".3." && Mid(deviceVersion, 7, 3) != generation)
    return "Can't update other irrelevant mobile devices!";
  if (name == "ZR41" || name == "ZR40") {
    UpperInPlace(secondPackageVersion);
    // "NONE" stands in for a missing second version. LastFour of an empty string is empty, and
    // would match a device whose version is empty.
    const std::string alternative =
        secondPackageVersion.empty() ? "NONE" : LastFour(secondPackageVersion);
    if (device != configured && device != alternative)
      return "Could not update other irrelevant mobile devices.";
    return std::nullopt;
  }
  if (device != configured) return "Can't update other irrelevant mobile devices.";
  return std::nullopt;
}

// Takes the memory sizes from one of three sources, in this order: a fixed expectation when the
// device answered "ERROR", the MCP codes when the answer has them, and otherwise the flash id
// alone.
Refusal MemoryRefusal(MemoryKind kind, std::string& flashInfo, const std::string& flashSize,
                      const std::string& ramSize, std::string& supportFlashId) {
  const bool router = kind == MemoryKind::Router;
  UpperInPlace(flashInfo);
  const auto refuseUnless = [](bool pass) -> Refusal {
    if (pass) return std::nullopt;
    return kMemoryNotMatched;
  };
  if (flashInfo == "ERROR") {
    return refuseUnless(router ? EmptyOr(flashSize, "1024M") && EmptyOr(ramSize, "1024M")
                               : EmptyOr(flashSize, "512M"));
  }
  // The id is what stands between the markers, blanks included: "ID:0X2CB1PAGESIZE" gives
  // "0X2CB1". The markers are in capitals because flashInfo was upper-cased above.
  const std::string flashId = Between(flashInfo, "ID:", "PAGESIZE");
  if (const auto mcp = flashInfo.find("MCP:"); mcp != std::string::npos) {
    // Skips the four characters of "MCP:". From "MCP:1,2DEVICEWIDTH:" the field is "1,2", which
    // means 512M of flash and 1024M of RAM. Without the width marker the field runs to the end;
    // with the marker in front of it the field is empty and is refused for lack of a comma.
    const auto start = mcp + 4;
    const auto width = flashInfo.find("DEVICEWIDTH:");
    const std::string field = width == std::string::npos
                                  ? flashInfo.substr(start)
                                  : (width > start ? flashInfo.substr(start, width - start) : "");
    const auto comma = field.find(',');
    // A field that does not hold two numbers cannot match any configured size.
    if (comma == std::string::npos) return kMemoryNotMatched;
    const auto flashCode = Decimal(field.substr(0, comma));
    const auto ramCode = Decimal(field.substr(comma + 1));
    if (!flashCode || !ramCode) return kMemoryNotMatched;
    const auto name = [](std::int64_t code) {
      // The range is tested on the 64-bit value before the cast. Narrowed first, a code such as
      // 4294967296 could turn into 0 and pass for "256M".
      return code < -1 || code > 3 ? SizeName(-1) : SizeName(static_cast<int>(code));
    };
    if (!flashSize.empty() && flashSize != name(*flashCode)) return kMemoryNotMatched;
    if (!ramSize.empty() && ramSize != name(*ramCode)) return kMemoryNotMatched;
    UpperInPlace(supportFlashId);
    // supportFlashId is searched for the id as a substring, so it may hold several ids; when it is
    // empty, this test is left out.
    if (!supportFlashId.empty() && supportFlashId.find(flashId) == std::string::npos)
      return kMemoryNotMatched;
    return std::nullopt;
  }
  if (!router) {
    // Without MCP codes the flash size follows from the end of the id: "A1" means 1024M, anything
    // else 512M. ramSize plays no part here.
    const bool large = flashId.size() >= 2 && flashId.substr(flashId.size() - 2) == "A1";
    return refuseUnless(flashSize == (large ? "1024M" : "512M"));
  }
  struct RouterChip {
    const char* id;
    const char* ram;
  };
  // The ids are compared whole. Each of these chips goes with 1024M of flash, and only the RAM
  // differs; an id not in the table gets a message of its own, as nothing can be compared.
  static constexpr std::array<RouterChip, 3> kRouterChips = {
      {{"0X2CB1", "1024M"}, {"0XADA1", "512M"}, {"0XECA1", "512M"}}};
  for (const auto& chip : kRouterChips) {
    if (flashId == chip.id)
      return refuseUnless(EmptyOr(flashSize, "1024M") && EmptyOr(ramSize, chip.ram));
  }
  return "Can not check memory size!";
}

bool UsesDriverHelper(int project) {
  return project == 6 || project == 19 || project == 20 || project == 42;
}

Refusal ProjectRefusal(int project, const std::string& deviceVersion,
                       const std::string& configVersion, int diagPortCount) {
  // The checks below concern these two projects; the others pass at once.
  if (project != 2 && project != 6) return std::nullopt;
  // Comes before the model and port tests, so equal versions are reported as the latest even when
  // two ports are present.
  if (deviceVersion == configVersion) return "Can't update the software because it is the latest";
  if (project == 2 && deviceVersion.find("VRX3301") == std::string::npos)
    return "Can't update other irrelevant Data Cards";
  if (project == 6 && deviceVersion.find("VRX3302") == std::string::npos)
    return "Can't update other irrelevant mobile devices";
  if (diagPortCount >= 2) return "Two or more devices were found";
  return std::nullopt;
}

// The order of the branches matters. Projects 2, 6, 10, 12 and those of IsProject27Or28 are
// settled before modeSwitchSent is looked at, so it changes nothing for them. For projects 42 and
// 1013 a sent mode switch ends the poll and replaces their own outcome.
ReadyOutcome ReadyOutcomeFor(int project, bool modeSwitchSent, const std::string& deviceVersion) {
  ReadyOutcome o;
  if (project == 2 || project == 6) {
    o.version = "Version:" + deviceVersion;
  } else if (project == 10 || project == 12) {
  } else if (IsProject27Or28(project)) {
    o.status = "準備完了";
    o.japaneseStatus = true;
    o.refreshPictures = o.endsPoll = true;
  } else if (project == 41 || modeSwitchSent) {
    o.refreshPictures = o.endsPoll = true;
  } else if (project == 3 || project == 29) {
    o.refreshPictures = o.endsPoll = true;
  } else if (project == 42) {
    o.stopsDeviceTimer = true;
  } else if (project == 1013) {
    o.version = "Version:";
    o.deviceReady = true;
  }
  return o;
}

NotReadyOutcome NotReadyOutcomeFor(int project) {
  NotReadyOutcome o;
  // Set apart from the branches below, so project 6 gets both this and the version text.
  o.clearsDriverAnswer = UsesDriverHelper(project);
  if (IsProject27Or28(project)) {
    o.status = "準備中";
    o.japaneseStatus = true;
    o.disablesNext = false;
  } else if (project == 2 || project == 6) {
    o.version = "Versinon:";
  }
  return o;
}

bool IsDeviceVersionCurrent(const std::string& deviceRevision, const std::string& configVersion) {
  // Has to come before the comparison, or an empty revision would count as current against an
  // empty configured version.
  if (deviceRevision.empty()) return false;
  if (deviceRevision == configVersion) return true;
  using Numbers = std::array<std::int64_t, 3>;
  // Reads three numbers: between the first and second underscore, between the second and third,
  // and after "EFS" to the end. "X_3_1.2.0_EFS4.1" gives 3, 120 and 41. A missing part or one that
  // is not a number gives no result, and the device then does not count as current.
  const auto numbers = [](const std::string& s) -> std::optional<Numbers> {
    const auto u1 = s.find('_');
    // A missing underscore is carried on as npos, so the test of u3 below covers all three.
    const auto u2 = u1 == std::string::npos ? u1 : s.find('_', u1 + 1);
    const auto u3 = u2 == std::string::npos ? u2 : s.find('_', u2 + 1);
    const auto efs = s.find("EFS");
    if (u3 == std::string::npos || efs == std::string::npos) return std::nullopt;
    const auto a = Decimal(s.substr(u1 + 1, u2 - u1 - 1));
    const auto b = Decimal(WithoutDots(s.substr(u2 + 1, u3 - u2 - 1)));
    const auto c = Decimal(WithoutDots(s.substr(efs + 3)));
    if (!a || !b || !c) return std::nullopt;
    return Numbers{*a, *b, *c};
  };
  const auto device = numbers(deviceRevision);
  const auto configured = numbers(configVersion);
  if (!device || !configured) return false;
  for (std::size_t i = 0; i < device->size(); ++i) {
    // Each number must reach its configured counterpart; a higher first number does not make up
    // for a lower second one.
    if ((*device)[i] < (*configured)[i]) return false;
  }
  return true;
}

ModelMatch MatchModel(const std::string& model, const std::string& name,
                      const std::string& secondPackageName, int packet) {
  using V = ModelMatch::Verdict;
  const ModelMatch pass{V::Pass, {}};
  const ModelMatch change{V::SwitchPackage, {}};
  const ModelMatch refuse{V::Refuse, "Device and software version is not matched!"};
  const ModelMatch refuseQuietly{V::Refuse, "Device and software version is not matched."};
  // Above two packages nothing is matched; any other count but 2 is handled by the one-package
  // rules at the end.
  if (packet > 2) return refuse;
  // Each model: whether its first package is the preferred home, for two packages; and for one
  // package the name that passes it and the name that refuses it.
  struct Model {
    const char* model;
    bool firstPackageFirst;
    const char* onePackagePasses;   // nullptr: passes unless refused
    const char* onePackageRefuses;  // nullptr: refused unless passed
  };
  // Each row has exactly one of the two names null. The last lines rely on this: when
  // onePackagePasses is null, they compare with onePackageRefuses, which must then be a real
  // string.
  static constexpr std::array<Model, 4> kModels = {{
      {"ZR40", true, nullptr, "ZR41"},
      {"ZR41", false, "ZR41", nullptr},
      {"ZR5503", true, nullptr, "ZR5508"},
      {"ZR5508", false, "ZR5508", nullptr},
  }};
  const auto it = std::find_if(kModels.begin(), kModels.end(),
                               [&](const Model& m) { return model == m.model; });
  if (it == kModels.end()) return refuse;
  if (packet == 2) {
    const bool first = name == model;
    const bool second = secondPackageName == model;
    // ZR40 and ZR5503 pass as soon as the first package bears their name. For ZR41 and ZR5508 the
    // second package goes first, so if both packages bear the name the verdict is to switch.
    if (it->firstPackageFirst ? first : (!second && first)) return pass;
    if (second) return change;
    return refuse;
  }
  // With one package, ZR41 passes only under the name "ZR41", while ZR40 passes under any name
  // except "ZR41".
  if (it->onePackagePasses != nullptr) return name == it->onePackagePasses ? pass : refuse;
  return name == it->onePackageRefuses ? refuseQuietly : pass;
}

std::optional<MessageBoxRequest> DeviceTimeoutBox(const tagProjectConfig& config) {
  const auto box = [](const std::string& model) {
    return MessageBoxRequest{
        model + "を確認できません。" + model + "を接続してから実行してください。",
        model + "アップデートツール", MessageButtons::Ok, MessageIcon::None};
  };
  // Only projects 3 and 42 have such a box. The first edition flag set picks the model name; with
  // none set, project 42 falls back to "K44RV" and project 3 shows no box.
  if (config.ProjectNumber != 3 && config.ProjectNumber != 42) return std::nullopt;
  const tagEditionFlags& e = config.EditionFlags;
  if (e.bEdition1 != 0) return box("K42RV");
  if (e.bEdition2 != 0) return box("K45RV");
  if (e.bEdition3 != 0) return box("K43RV");
  if (config.ProjectNumber == 42) return box("K44RV");
  return std::nullopt;
}

namespace {

// The box of the ports this user may not open, in each of the window's languages. The serial
// ports' access comes from their group alone: the udev rules give the seat's user USB nodes only.
// Ports another program holds are named with the programs seen holding them, when any can be seen
// (another user's cannot).
struct PortAccessText {
  WindowLanguage language;
  const char* before;  // the ports go between the two
  const char* after;
  const char* inUseBefore;  // the ports go between it and one of the two that follow
  const char* heldBy;       // "%" stands for the programs
  const char* heldByUnseen;
  const char* inUseAfter;
};

// PortAccessBox uses the row it finds without testing for the end, so each language
// WindowLanguageOf can return needs a row here. The heldBy text must contain "%", which is
// replaced there.
constexpr std::array<PortAccessText, 2> kPortAccessTexts{{
    {WindowLanguage::Japanese, "このユーザーにはデバイスのポート ",
     " を開く権限がありません。\nユーザーを「dialout」グループに追加してログインし直してから、"
     "デバイスを接続し直してください。",
     "デバイスのポート ", " は、ほかのプログラム（%）が使用中です。",
     " は、ほかのプログラムが使用中です。",
     "\nそのプログラムを終了してください（多くの場合は ModemManager です: sudo systemctl stop "
     "ModemManager）。ポートが空くと、デバイスは自動的に見つかります。"},
    {WindowLanguage::Chinese, "当前用户无权打开设备的端口 ",
     "。\n请将用户加入“dialout”组并重新登录，然后重新连接设备。", "设备的端口 ",
     " 正被其他程序（%）占用。", " 正被其他程序占用。",
     "\n请关闭该程序（通常是 ModemManager：sudo systemctl stop ModemManager）。端口空闲后，"
     "会自动找到设备。"},
}};

// "COM5 (/dev/ttyUSB2), COM6 (/dev/ttyUSB3)"
std::string PortList(const std::vector<const PortAccessDenial*>& denials) {
  std::string ports;
  for (const PortAccessDenial* d : denials) {
    if (!ports.empty()) ports += ", ";
    ports += d->port + " (" + d->node + ")";
  }
  return ports;
}

}  // namespace

MessageBoxRequest PortAccessBox(const tagProjectConfig& config,
                                const std::vector<PortAccessDenial>& denials) {
  // Both lists point into `denials` and are used only within this call, so nothing is copied.
  std::vector<const PortAccessDenial*> denied;
  std::vector<const PortAccessDenial*> inUse;
  std::string holders;
  for (const PortAccessDenial& d : denials) {
    // heldBy has three states: absent means the user lacks the permission, present but empty means
    // the port is in use by a program that cannot be seen, and otherwise it names the holder.
    if (!d.heldBy) {
      denied.push_back(&d);
      continue;
    }
    inUse.push_back(&d);
    // A holder already in the list is not added again, so a program that holds three ports is
    // named once.
    if (!d.heldBy->empty() && holders.find(*d.heldBy) == std::string::npos) {
      holders += (holders.empty() ? "" : ", ") + *d.heldBy;
    }
  }
  const auto* text =
      std::ranges::find(kPortAccessTexts, WindowLanguageOf(config), &PortAccessText::language);
  std::string box;
  if (!denied.empty()) box = text->before + PortList(denied) + text->after;
  if (!inUse.empty()) {
    // One visible holder is enough for the wording with names, even if other ports have unseen
    // ones. The replacement below is limited to that wording, as the other has no "%".
    std::string held = holders.empty() ? text->heldByUnseen : text->heldBy;
    if (!holders.empty()) held.replace(held.find('%'), 1, holders);
    // When both kinds of denial occur, the permission text comes first and the ports in use follow
    // on a new line.
    if (!box.empty()) box += "\n";
    box += text->inUseBefore + PortList(inUse) + held + text->inUseAfter;
  }
  return {box, "Warning", MessageButtons::Ok, MessageIcon::Warning};
}

}  // namespace corvane
