// Helpers shared by the download-mode steps (dload/*.cpp only).
#pragma once

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>

#include "core/comms_thread.h"
#include "core/flash_src_ui_form.h"

namespace corvane::dload {

// Line kinds of the download-mode steps.
inline void Ordinary(TCommsThread& w, const std::string& text) {
  w.SetStatusText(csMessage, text, mtNormal);
}
inline void Progress(TCommsThread& w, const std::string& text) {
  w.SetStatusText(csProgress, text, mtProgress);
}

// Builds a command into PacketBuffer: escaped payload, CRC and the closing flag.
inline void Build(TCommsThread& w, std::span<const std::uint8_t> payload) {
  w.PacketBuffer.Clear();
  for (const std::uint8_t b : payload) TCommsThread::AddByte(w.PacketBuffer, b);
  TCommsThread::FinishFrame(w.PacketBuffer);
}
inline void Build(TCommsThread& w, std::initializer_list<std::uint8_t> payload) {
  Build(w, std::span<const std::uint8_t>(payload.begin(), payload.size()));
}

// What the acknowledgement readers give for an ACK frame.
inline bool IsAck(const RxResult& received) {
  return received.end == RxEnd::kAck;
}

// Whether an acknowledgement reader left a whole frame with a good CRC in ResponseBuffer: an ACK,
// a NAK or another good frame. A time-out, a stop, a lost port or a damaged frame is no reply to
// judge.
inline bool GoodFrame(const RxResult& received) {
  return received.Good();
}

// The slot gauge by the shared rule: bytes sent times the progress factor.
inline void ShowSentBytes(TCommsThread& w) {
  w.ShowSentBytes();
}

// The file name without its folder (either separator).
inline std::string FileNameOf(const std::string& path) {
  const auto slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Block counts in the texts count groups of 64 blocks, rounded up.
inline std::string BlockGroups(std::uint32_t blocks) {
  return std::to_string((std::uint64_t{blocks} + 63) / 64);
}

// Closes the step's file however the step ends.
class ImageFileScope {
 public:
  explicit ImageFileScope(TCommsThread& w) : w_(w) {}
  ~ImageFileScope() { w_.CloseImageFile(); }
  ImageFileScope(const ImageFileScope&) = delete;
  ImageFileScope& operator=(const ImageFileScope&) = delete;

 private:
  TCommsThread& w_;
};

// Reads a whole small file (a partition table or an image header, 1 to 511 bytes as the job
// gives its size) into FBlockBuffer: the count, or -1 after reporting the failure with the path.
int ReadSmallFile(TCommsThread& w, const std::string& path, std::uint32_t size,
                  const char* open_text, const char* read_text);

// A reply that never comes is waited for at most this long where the protocol sets no bound.
inline constexpr std::int64_t kUnansweredBoundMs = 60000;

}  // namespace corvane::dload
