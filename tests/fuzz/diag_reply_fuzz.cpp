// DIAG reply bytes as they come off the port: the frame decoder ends every frame with a good
// frame or a code and never stores past its buffer; the NV and RF NV checks judge any frame.
#include <cstdlib>

#include "backup/nv_protocol.h"
#include "core/frame_layer.h"
#include "tests/fuzz/fuzz_input.h"

namespace {

void JudgeFrame(std::span<const std::uint8_t> reply) {
  using namespace corvane;
  for (const std::uint8_t command : {kNvReadCommand, kNvWriteCommand}) {
    if (IsNvReply(reply, command, 550)) {
      if (reply.size() != kNvReplyLength) std::abort();
      NvRecordOfReply(reply);
    }
  }
  NvReplyStatus(reply);
  if (const auto rf = FtmRfNvReadData(reply, 550)) {
    if (rf->size() > reply.size()) std::abort();
  }
  IsFtmRfNvWriteReply(reply);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace corvane;
  static TResponseBuffer buffer;
  for (const bool acknowledgement : {false, true}) {
    // A small buffer as well as the full one, so the bound is reached by short inputs too.
    for (const std::size_t capacity : {buffer.size(), std::size_t{16}}) {
      FrameDecoder decoder(std::span(buffer).first(capacity), acknowledgement);
      for (std::size_t i = 0; i < size; ++i) {
        const auto end = decoder.Push(data[i]);
        if (decoder.Stored() > capacity) std::abort();
        if (end == RxEnd::kFrame) {
          if (decoder.Stored() < 3) std::abort();
          JudgeFrame(std::span<const std::uint8_t>(buffer).first(decoder.Stored()));
        }
      }
    }
  }
  JudgeFrame(std::span(data, size));
  return 0;
}
