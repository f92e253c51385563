// The controls a readiness pass changes, without any toolkit. Every call comes on the GUI thread
// (the poll posts them there) and only while the poll that posted it is still running.
#pragma once

#include <string>

namespace corvane {

class PollView {
 public:
  virtual ~PollView() = default;
  // Label_status; `japanese` asks for the Japanese font.
  virtual void ShowPollStatus(const std::string& text, bool japanese) = 0;
  virtual void ShowPollVersion(const std::string& text) = 0;  // Label_version
  virtual void EnableNext(bool enabled) = 0;                  // Label21
  virtual void EnableStart(bool enabled) = 0;                 // StartButton
  // The start pictures of the edition's set for the state of Start (normal or disabled).
  virtual void ShowStartPictures() = 0;
  // The start pictures and, while the finish button is enabled, the finish pictures.
  virtual void RefreshButtonImages() = 0;
  virtual void StopDeviceTimer() = 0;  // Timer1
};

}  // namespace corvane
