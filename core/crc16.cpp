#include "core/crc16.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace corvane {

namespace {
constexpr std::array<std::uint16_t, 256> MakeTable() {
  std::array<std::uint16_t, 256> table{};
  for (unsigned i = 0; i < 256; ++i) {
    std::uint16_t crc = static_cast<std::uint16_t>(i);
    for (int bit = 0; bit < 8; ++bit) {
      crc = static_cast<std::uint16_t>((crc & 1) ? (crc >> 1) ^ 0x8408 : crc >> 1);
    }
    table[i] = crc;
  }
  return table;
}
}  // namespace

const std::array<std::uint16_t, 256> Crc16Table = MakeTable();

namespace {

// Slicing by eight: table k folds a byte that has k more bytes behind it in the same word, so
// eight bytes take eight independent lookups instead of a chain of eight. The image checks read
// whole images through this.
using SliceTables = std::array<std::array<std::uint16_t, 256>, 8>;

constexpr SliceTables MakeSliceTables() {
  SliceTables t{};
  t[0] = MakeTable();
  for (std::size_t k = 1; k < t.size(); ++k) {
    for (unsigned b = 0; b < 256; ++b) {
      const std::uint16_t prev = t[k - 1][b];
      t[k][b] = static_cast<std::uint16_t>((prev >> 8) ^ t[0][prev & 0xFF]);
    }
  }
  return t;
}

constexpr SliceTables kSlices = MakeSliceTables();

std::uint64_t LoadLittleEndian64(const std::uint8_t* p) {
  std::uint64_t x = 0;
  for (int i = 7; i >= 0; --i) x = x << 8 | p[i];
  return x;
}

std::uint16_t Crc16UpdateSliced(std::uint16_t crc, const std::uint8_t* p, std::size_t n) {
  for (; n >= 8; p += 8, n -= 8) {
    const std::uint64_t x = LoadLittleEndian64(p) ^ crc;
    crc = static_cast<std::uint16_t>(kSlices[7][x & 0xFF] ^ kSlices[6][(x >> 8) & 0xFF] ^
                                     kSlices[5][(x >> 16) & 0xFF] ^ kSlices[4][(x >> 24) & 0xFF] ^
                                     kSlices[3][(x >> 32) & 0xFF] ^ kSlices[2][(x >> 40) & 0xFF] ^
                                     kSlices[1][(x >> 48) & 0xFF] ^ kSlices[0][x >> 56]);
  }
  for (; n > 0; --n, ++p) crc = Crc16Step(crc, *p);
  return crc;
}

#if defined(__x86_64__)

// Carry-less multiplication folds 16-byte blocks forward: a block A followed by D bits of
// message leaves the remainder of A * x^D, which is (low half) * (x^(64+D) mod P) + (high half) *
// (x^D mod P), a 128-bit value again. Only the last block's remainder then goes through the
// table. Blocks hold the message bit-reflected, as the CRC reads it.

// x^n mod P (P = x^16 + x^12 + x^5 + 1) as a 64-bit reflected constant: x^d at bit 63 - d.
constexpr std::uint64_t FoldConstant(unsigned n) {
  std::uint32_t r = 1;
  for (unsigned i = 0; i < n; ++i) {
    r <<= 1;
    if ((r & 0x10000) != 0) r ^= 0x11021;
  }
  std::uint64_t out = 0;
  for (unsigned d = 0; d < 16; ++d) {
    if ((r >> d) & 1) out |= 1ull << (63 - d);
  }
  return out;
}

__attribute__((target("pclmul,sse4.1"))) inline __m128i Fold(__m128i a, __m128i k) {
  const __m128i lo = _mm_clmulepi64_si128(a, k, 0x00);
  const __m128i hi = _mm_clmulepi64_si128(a, k, 0x11);
  const __m128i x = _mm_xor_si128(lo, hi);
  // The products are one place short of the block's numbering.
  return _mm_or_si128(_mm_slli_epi64(x, 1), _mm_srli_epi64(_mm_slli_si128(x, 8), 63));
}

__attribute__((target("pclmul,sse4.1"))) std::uint16_t Crc16UpdateFolded(std::uint16_t crc,
                                                                         const std::uint8_t* p,
                                                                         std::size_t n) {
  const __m128i k128 = _mm_set_epi64x(static_cast<long long>(FoldConstant(128)),
                                      static_cast<long long>(FoldConstant(192)));
  const __m128i k512 = _mm_set_epi64x(static_cast<long long>(FoldConstant(512)),
                                      static_cast<long long>(FoldConstant(576)));
  const auto load = [](const std::uint8_t* q) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
  };
  // The running register enters as the first two message bytes.
  __m128i a0 = _mm_xor_si128(load(p), _mm_cvtsi32_si128(crc));
  __m128i a1 = load(p + 16);
  __m128i a2 = load(p + 32);
  __m128i a3 = load(p + 48);
  p += 64;
  n -= 64;
  for (; n >= 64; p += 64, n -= 64) {
    a0 = _mm_xor_si128(Fold(a0, k512), load(p));
    a1 = _mm_xor_si128(Fold(a1, k512), load(p + 16));
    a2 = _mm_xor_si128(Fold(a2, k512), load(p + 32));
    a3 = _mm_xor_si128(Fold(a3, k512), load(p + 48));
  }
  __m128i a = _mm_xor_si128(Fold(a0, k128), a1);
  a = _mm_xor_si128(Fold(a, k128), a2);
  a = _mm_xor_si128(Fold(a, k128), a3);
  for (; n >= 16; p += 16, n -= 16) a = _mm_xor_si128(Fold(a, k128), load(p));
  alignas(16) std::uint8_t last[16];
  _mm_store_si128(reinterpret_cast<__m128i*>(last), a);
  return Crc16UpdateSliced(Crc16UpdateSliced(0, last, sizeof last), p, n);
}

bool HasCarryLessMultiply() {
  static const bool has = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
  return has;
}

#endif

}  // namespace

std::uint16_t Crc16Update(std::uint16_t crc, std::span<const std::uint8_t> data) {
#if defined(__x86_64__)
  if (data.size() >= 256 && HasCarryLessMultiply()) {
    return Crc16UpdateFolded(crc, data.data(), data.size());
  }
#endif
  return Crc16UpdateSliced(crc, data.data(), data.size());
}

std::uint16_t Crc16(std::span<const std::uint8_t> data) {
  return static_cast<std::uint16_t>(Crc16Update(kCrc16Init, data) ^ 0xFFFF);
}

}  // namespace corvane
