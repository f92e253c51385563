// EFS2 reply payloads on any bytes: the read reply gives its own block's data or nothing, the
// readdir reply an entry or nothing, and no reader looks past the reply.
#include <cstdlib>

#include "backup/efs2_protocol.h"
#include "tests/fuzz/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace corvane::efs2;
  const std::span<const std::uint8_t> reply(data, size);
  for (const std::uint32_t offset : {0u, 512u}) {
    if (const auto block = ReadReplyData(reply, offset)) {
      if (block->data() != data + kReadDataOffset) std::abort();
      if (block->size() + kReadDataOffset != size) std::abort();
    }
  }
  if (const auto entry = ParseReaddirReply(reply)) {
    const auto* name = reinterpret_cast<const std::uint8_t*>(entry->name.data());
    if (name < data || name + entry->name.size() > data + size) std::abort();
    ClassifyEntry(*entry);
  }
  for (const auto command : {kOpen, kRead, kReaddir, kStat, kOpendir}) IsReply(reply, command);
  for (std::size_t at = 0; at < 48; at += 4) {
    Le32At(reply, at);
    ByteAt(reply, at);
  }
  return 0;
}
