// The toolkit-free part of the main window: the state and operations of the window that the
// engine and the configuration reach (configuration, port boxes, device flags, port discovery,
// the Android USB interface finder, the status sink and message boxes). The Qt window builds on it;
// the engine never touches a widget.
#pragma once

#include <array>
#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "config/project_config.h"
#include "engine/port_box.h"
#include "engine/window_hooks.h"

namespace corvane {

class TFlashSrcUiForm {
 public:
  TFlashSrcUiForm() = default;
  virtual ~TFlashSrcUiForm() = default;
  TFlashSrcUiForm(const TFlashSrcUiForm&) = delete;
  TFlashSrcUiForm& operator=(const TFlashSrcUiForm&) = delete;

  // ---- Sinks --------------------------------------------------------------------------------

  // The one sink of every status text; callable from any thread.
  virtual void ShowStatus(const std::string& text, int level) {
    if (StatusHandler) StatusHandler(text, level);
  }
  // Shows a message box and returns its answer (kIdOk and so on); callable from any thread.
  virtual int ShowMessageBox(const MessageBoxRequest& request) {
    return MessageBoxHandler ? MessageBoxHandler(request) : kIdOk;
  }

  std::function<void(const std::string& text, int level)> StatusHandler;
  std::function<int(const MessageBoxRequest&)> MessageBoxHandler;

  // ---- Shared state -------------------------------------------------------------------------

  tagProjectConfig Config;

  PortBox PortCBox;        // diagnostic ports
  PortBox AppPortCBox;     // "Terminal" ports
  PortBox SerialPortCBox;  // AT ports
  std::array<SlotGauge, kSlotCount> SlotGauges;

  // Flags shared with the worker and the poll thread (0 or 1).
  std::atomic<int> bDeviceReady{0};
  std::atomic<int> bDeviceChanged{0};
  std::atomic<int> bDeviceArrived{0};
  std::atomic<int> bModeSwitchSent{0};
  std::atomic<int> bReupdateMode{0};
  std::atomic<int> bBackupDone{0};

  // ---- Configuration (config/) --------------------------------------------------------------

  // ---- Port discovery (engine/) -------------------------------------------------------------

  // ---- Android USB interface (engine/) ------------------------------------------------------
};

}  // namespace corvane
