// A configured NV line ("item:value,value,...") on any bytes: an item with its values or an error
// text, never an endless split.
#include <cstdlib>
#include <string>

#include "backup/nv_protocol.h"
#include "tests/fuzz/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string line(corvane::fuzz::AsText(data, size));
  const auto parsed = corvane::ParseConfiguredNvLine(line);
  if (parsed.item.has_value() == !parsed.error.empty()) std::abort();
  if (parsed.item && parsed.item->values.size() > corvane::kNvDataSize) std::abort();
  // The split alone: no more values than the text has bytes and delimiters.
  if (corvane::SplitDelimitedText(line, ',').size() > line.size() + 1) std::abort();
  return 0;
}
