// What the engine and the configuration need from the window, without any toolkit: the status
// sink, message boxes and the slot gauges. The Qt window implements the sinks; tests record them.
#pragma once

#include <array>
#include <atomic>
#include <functional>
#include <optional>
#include <string>

namespace corvane {

// Status levels of the window's one status sink.
enum StatusLevel : int {
  kLevelInfo = 0,
  kLevelNormal = 1,
  kLevelFail = 2,
  kLevelPass = 3,
  kLevelKeepColour = 4,
};

enum class MessageButtons { Ok, OkCancel, YesNo, YesNoCancel };
enum class MessageIcon { None, Information, Warning, Error, Question };

// Answers of a message box, numbered as the platform's dialog results.
enum MessageResult : int {
  kIdOk = 1,
  kIdCancel = 2,
  kIdYes = 6,
  kIdNo = 7,
};

struct MessageBoxRequest {
  std::string text;
  std::string caption;
  MessageButtons buttons = MessageButtons::Ok;
  MessageIcon icon = MessageIcon::None;
  // The answer that Enter gives (kIdNo, ...); 0 leaves the box's own default.
  int defaultAnswer = 0;
};

// A kept backup as the user is asked about it: the values printed on a device's label and when
// the backup was made.
struct BackupCandidate {
  std::string folder;
  std::string sn;
  std::string imei;
  std::string meid;
  std::string date;  // "yyyy/mm/dd hh:mm"
};

// A port of the device that exists but that this user may not open: not in the group that owns
// it, no rule that gives it to the user; or another program holds it (a modem manager).
struct PortAccessDenial {
  std::string port;  // "COM5"
  std::string node;  // "/dev/ttyUSB2"
  // Set when another program holds the port: the programs seen holding it ("ModemManager PID
  // 812"), "" when none can be seen (another user's).
  std::optional<std::string> heldBy = std::nullopt;
  bool operator==(const PortAccessDenial&) const = default;
};

// Position and maximum of one download slot's progress gauge; written by the worker, read by the
// window's mirror.
struct SlotGauge {
  std::atomic<int> Position{0};
  std::atomic<int> MaxValue{100};
};

inline constexpr int kSlotCount = 8;

// Short date "yyyy/mm/dd" and long time "hh:mm:ss" of a moment, as the run log writes them.
struct LogMoment {
  std::string date;
  std::string time;
  static LogMoment Now();
};

// The colour a status line gives the window's memo, and the texts of its result page.
enum class MemoColour { WindowBackground, Red, Lime, Unchanged };
struct ResultPageTexts {
  std::string title;  // Label13
  std::string text;   // Label15
};

}  // namespace corvane
