// Row helpers shared by the readers that expand palette indices to ze24RGB.
#pragma once

#include <cstdint>
#include <cstring>

#include "imaging/bitmap.h"

namespace zet {

// A colour packed as the bytes blue, green, red (and a spare) of a ze24RGB pixel.
inline uint32_t Pack(const TRGB& c) {
  return c.b | uint32_t{c.g} << 8 | uint32_t{c.r} << 16;
}

// n >= 1 palette lookups into ze24RGB pixels. Each pixel is stored as 4 bytes, the next
// pixel overwriting the spare one; the last pixel is stored as 3 so the row is not overrun.
inline void LookUpRow(uint8_t* __restrict dst, const uint8_t* __restrict src, int64_t n,
                      const uint32_t* __restrict lut) {
  for (int64_t x = 0; x + 1 < n; ++x) std::memcpy(dst + x * 3, &lut[src[x]], 4);
  std::memcpy(dst + (n - 1) * 3, &lut[src[n - 1]], 3);
}

// n >= 1 pixels of one packed colour, stored like LookUpRow's.
inline void ColourRun(uint8_t* __restrict dst, int64_t n, uint32_t colour) {
  for (int64_t x = 0; x + 1 < n; ++x) std::memcpy(dst + x * 3, &colour, 4);
  std::memcpy(dst + (n - 1) * 3, &colour, 3);
}

}  // namespace zet
