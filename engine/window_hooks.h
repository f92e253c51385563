// What the engine and the configuration need from the window, without any toolkit: the status
// sink, message boxes and the slot gauges. The Qt window implements the sinks; tests record them.
#pragma once

#include <array>
#include <atomic>
#include <functional>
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

// Position and maximum of one download slot's progress gauge; written by the worker, read by the
// window's mirror.
struct SlotGauge {
  std::atomic<int> Position{0};
  std::atomic<int> MaxValue{100};
};

inline constexpr int kSlotCount = 8;

}  // namespace corvane
