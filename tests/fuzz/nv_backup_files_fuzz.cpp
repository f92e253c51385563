// "nv.bak" and "nv1.bak" images on any bytes: nv1.bak gives its records or is refused; the
// records of nv.bak become write requests that frame within their buffer.
#include <cstdlib>

#include "backup/nv_protocol.h"
#include "core/comms_thread.h"
#include "tests/fuzz/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> file(data, size);
  if (const auto records = corvane::ParseRfNvBackup(file)) {
    std::size_t bytes = 0;
    for (const auto& r : *records) {
      if (r.data.size() > corvane::kRfNvMaxData) std::abort();
      bytes += 4 + r.data.size();
    }
    if (bytes != size) std::abort();
  }
  static corvane::TPacketBuffer frame;
  for (std::size_t at = 0; at + corvane::kNvRecordSize <= size; at += corvane::kNvRecordSize) {
    corvane::NvRecord record{};
    std::copy_n(data + at, record.size(), record.begin());
    frame.Clear();
    for (const auto b : corvane::NvWriteRequest(record)) corvane::TCommsThread::AddByte(frame, b);
    corvane::TCommsThread::FinishFrame(frame);
    if (frame.Overflow || frame.Data[frame.Length] != corvane::kFrameFlag) std::abort();
  }
  return 0;
}
