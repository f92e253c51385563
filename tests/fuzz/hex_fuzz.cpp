// The flash programmer's Intel HEX file on any bytes: converted or refused, never more than the
// span a BIN file may cover.
#include <sys/stat.h>

#include <cstdlib>

#include "helpers/hextobin/hex_to_bin.h"
#include "tests/fuzz/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static corvane::fuzz::ScratchFile hex("corvane-fuzz-hex");
  static corvane::fuzz::ScratchFile bin("corvane-fuzz-bin");
  ::unlink(bin.path().c_str());
  const int converted =
      HexToBin(hex.Write(corvane::fuzz::AsText(data, size)).c_str(), bin.path().c_str());
  struct stat st {};
  if (converted != 0) {
    if (::stat(bin.path().c_str(), &st) != 0) std::abort();
    if (static_cast<std::uint64_t>(st.st_size) > kHexToBinMaxSpan) std::abort();
  }
  return 0;
}
