#include "sim/image_store.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>

#include "core/crc16.h"

namespace sim {
namespace {

// A chunk whose pages are all mapped at once. A page's first touch is slow on a virtual machine;
// one call for the whole chunk costs less than a fault for every page as blocks land in it. Where
// the kernel cannot do that, the pages come one by one when they are first written.
std::unique_ptr<std::uint8_t[]> NewChunk() {
  auto chunk = std::make_unique_for_overwrite<std::uint8_t[]>(ImageStore::kChunk);
  static const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  const auto start = reinterpret_cast<std::uintptr_t>(chunk.get());
  const std::uintptr_t from = (start + page - 1) / page * page;
  const std::uintptr_t to = (start + ImageStore::kChunk) / page * page;
  if (to > from) ::madvise(reinterpret_cast<void*>(from), to - from, MADV_POPULATE_WRITE);
  return chunk;
}

}  // namespace

void ImageStore::Write(std::size_t offset, std::span<const std::uint8_t> bytes) {
  const std::size_t end = std::max(size_, offset + bytes.size());
  while (chunks_.size() * kChunk < end) chunks_.push_back(NewChunk());
  // Copies n bytes from `from` to the image at `at`, or 0xFF where `from` is null.
  auto put = [&](std::size_t at, std::size_t n, const std::uint8_t* from) {
    while (n > 0) {
      std::uint8_t* to = chunks_[at / kChunk].get() + at % kChunk;
      const std::size_t take = std::min(n, kChunk - at % kChunk);
      if (from != nullptr) {
        std::copy_n(from, take, to);
        from += take;
      } else {
        std::fill_n(to, take, std::uint8_t{0xFF});
      }
      at += take;
      n -= take;
    }
  };
  if (offset > size_) put(size_, offset - size_, nullptr);
  if (!bytes.empty()) put(offset, bytes.size(), bytes.data());
  size_ = end;
}

template <typename Fn>
void ImageStore::ForEachHeld(Fn fn) const {
  for (std::size_t i = 0; i < chunks_.size() && i * kChunk < size_; ++i) {
    fn(std::span<const std::uint8_t>(chunks_[i].get(), std::min(kChunk, size_ - i * kChunk)));
  }
}

Bytes ImageStore::Contents() const {
  Bytes out;
  out.reserve(size_);
  ForEachHeld(
      [&](std::span<const std::uint8_t> held) { out.insert(out.end(), held.begin(), held.end()); });
  return out;
}

std::uint16_t ImageStore::Crc16() const {
  std::uint16_t crc = corvane::kCrc16Init;
  ForEachHeld([&](std::span<const std::uint8_t> held) { crc = corvane::Crc16Update(crc, held); });
  return static_cast<std::uint16_t>(crc ^ 0xFFFF);
}

}  // namespace sim
