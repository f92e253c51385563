// The export of the HEX conversion library.
#pragma once

#include <cstdint>

// Largest span of addresses a BIN file may cover; a flash programmer is far smaller.
inline constexpr std::uint64_t kHexToBinMaxSpan = 64ull * 1024 * 1024;

extern "C" {
// Converts the Intel HEX file `hexPath` into a binary image at `binPath`: the bytes from the
// lowest to the highest address that the data records name, gaps filled with 0xFF. Returns
// non-zero when the BIN file was written; 0 when the HEX file is unreadable or malformed (a bad
// checksum, an unknown record type, no end-of-file record, no data) or spans more than
// kHexToBinMaxSpan bytes.
__attribute__((visibility("default"))) int HexToBin(const char* hexPath, const char* binPath);
}
