// Fastboot replies on any bytes, through the exchange's own readers over a binding whose reads
// hand out the input: a reply is taken as OKAY or fails the step with its dump, and the
// announcement's answer is judged without reading past what came.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "core/comms_thread.h"
#include "core/flash_src_ui_form.h"
#include "tests/fuzz/fuzz_input.h"

namespace {

std::span<const std::uint8_t> g_input;

corvane::adbapi::EntryPoint FuzzLibrary(std::string_view name) {
  using platform::usb::AdbHandle;
  if (name == "AdbWriteEndpointSync") {
    return reinterpret_cast<corvane::adbapi::EntryPoint>(
        +[](AdbHandle, const void*, std::uint32_t count, std::uint32_t* written, std::uint32_t) {
          *written = count;
          return true;
        });
  }
  if (name == "AdbReadEndpointSync") {
    return reinterpret_cast<corvane::adbapi::EntryPoint>(
        +[](AdbHandle, void* buffer, std::uint32_t count, std::uint32_t* read, std::uint32_t) {
          // The first input byte says whether the read succeeds; the rest is the reply.
          if (g_input.empty()) return false;
          const bool ok = (g_input[0] & 1) != 0;
          const auto reply = g_input.subspan(1);
          *read = static_cast<std::uint32_t>(std::min<std::size_t>(count, reply.size()));
          std::memcpy(buffer, reply.data(), *read);
          return ok;
        });
  }
  return platform::usb::FindEntryPoint(name);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static corvane::TFlashSrcUiForm form;
  static corvane::TCommsThread worker(&form, nullptr);
  static const bool bound = (worker.adbapi.Bind(&FuzzLibrary), true);
  (void)bound;
  g_input = std::span(data, size);
  worker.FResultCode = 0;
  const bool okay = worker.ReceiveOKEYReplay();
  if (okay && (size < 3 || data[1] != 'O' || data[2] != 'K')) std::abort();
  worker.FResultCode = 0;
  worker.ImageHandshakeCmd(4096);
  return 0;
}
