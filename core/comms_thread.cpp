#include "core/comms_thread.h"

#include <algorithm>

#include "core/flash_src_ui_form.h"
#include "platform/last_error.h"

namespace corvane {

TCommsThread::TCommsThread(TFlashSrcUiForm* form, platform::Dispatcher* dispatcher)
    : platform::Thread(dispatcher), form_(form) {}

TCommsThread::~TCommsThread() = default;

void TCommsThread::SetStatusText(CommStatus status, const std::string& text, MESSAGE_TYPE type) {
  FStatusText = text;
  if (OnStatusText) OnStatusText(nullptr, status, FStatusText, Index, type);
}

void TCommsThread::SetError(const std::string& text) {
  // Only the first failure is recorded; compare-and-swap so that a stop arriving from the main
  // thread at the same moment is never overwritten by the failure, nor the failure lost to a 0.
  int expected = 0;
  const int code = platform::GetLastError();
  const int stored = code == 0 ? kResultNoSystemCode : code;
  if (FResultCode.compare_exchange_strong(expected, stored)) {
    FStatusText = "ERROR, " + text + ", Error code: " + std::to_string(code);
    if (OnError) {
      std::string copy = FStatusText;
      OnError(nullptr, copy, Index);
    }
  }
  ClearDiagPortErrors();
}

void TCommsThread::Stop() {
  FResultCode.store(kResultStopped);
}

SlotGauge* TCommsThread::OwnGauge() const {
  if (form_ == nullptr || Index < 0 || Index >= kSlotCount) return nullptr;
  return &form_->SlotGauges[static_cast<std::size_t>(Index)];
}

void TCommsThread::ShowSentBytes() {
  SlotGauge* gauge = OwnGauge();
  if (gauge == nullptr) return;
  // The largest float below 2^31, so the conversion is always defined.
  constexpr float kLargestPosition = 2147483520.0f;
  const float position = static_cast<float>(FBytesSent) * FProgressFactor;
  gauge->Position.store(static_cast<int>(std::clamp(position, 0.0f, kLargestPosition)));
}

void TCommsThread::DebugLog(const std::string&) {}

void TCommsThread::EndHook() {}

}  // namespace corvane
