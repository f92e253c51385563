// The simulated programmer's image store against a plain byte vector that grows the same way:
// writes in order, past the end, over what is held and across the chunks' boundaries.
#include <gtest/gtest.h>

#include <algorithm>

#include "core/crc16.h"
#include "sim/image_store.h"

namespace simtest {
namespace {

using sim::Bytes;
using sim::ImageStore;

// Offsets below are built from the chunk size, so the boundary cases follow it; it must be at
// least 100, or kChunk - 100 wraps round.
constexpr std::size_t kChunk = ImageStore::kChunk;

// Holds no data: the test body fills each write from a running counter.
struct Put {
  std::size_t offset;
  std::size_t length;
};

struct StoreCase {
  // Becomes the test's name suffix, so it must be unique and hold only letters, digits and
  // underscores.
  const char* name;
  std::vector<Put> puts;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in StoreCase's namespace.
void PrintTo(const StoreCase& c, std::ostream* os) {
  *os << c.name;
}

// In the second case the 300-byte write starts 100 bytes before the boundary and ends 200 past it.
const StoreCase kCases[] = {
    {"nothing", {}},
    {"blocks_in_order_over_a_boundary",
     {{0, kChunk - 100}, {kChunk - 100, 300}, {kChunk + 200, 5}}},
    {"past_the_end_reads_erased", {{10, 20}, {2 * kChunk + 7, 3}}},
    {"empty_write_past_the_end_grows", {{0, 4}, {kChunk + 1, 0}}},
    {"over_held_bytes_across_a_boundary", {{0, 2 * kChunk}, {kChunk - 3, 6}, {5, 1}}},
    {"over_the_end_partly", {{0, 100}, {50, kChunk}}},
};

class ImageStoreCases : public ::testing::TestWithParam<StoreCase> {};

// The model grows before the copy, filling gaps with 0xFF, so even an empty write at kChunk + 1
// makes its size kChunk + 1.
TEST_P(ImageStoreCases, HoldWhatAByteVectorHolds) {
  ImageStore store;
  Bytes model;
  std::uint8_t next = 1;
  for (const Put& put : GetParam().puts) {
    Bytes data(put.length);
    for (auto& b : data) b = next++;
    store.Write(put.offset, data);
    if (model.size() < put.offset + data.size()) model.resize(put.offset + data.size(), 0xFF);
    std::copy(data.begin(), data.end(), model.begin() + static_cast<std::ptrdiff_t>(put.offset));
  }
  EXPECT_EQ(store.size(), model.size());
  EXPECT_EQ(store.empty(), model.empty());
  EXPECT_TRUE(store.Contents() == model);
  EXPECT_EQ(store.Crc16(), corvane::Crc16(model));
}

INSTANTIATE_TEST_SUITE_P(Writes, ImageStoreCases, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace simtest
