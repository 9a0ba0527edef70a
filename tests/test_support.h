// Shared by the readers' tests: little-endian fixture writing, and decoded pictures as
// plain values (pixels as 0xRRGGBB, 16-bit samples by their high byte; alpha as bytes).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "imaging/bitmap.h"

namespace zet {

using Bytes = std::vector<uint8_t>;

// Low byte first; bits above 16 are dropped.
inline void Put16(Bytes& b, uint32_t v) {
  b.push_back(v & 0xFF);
  b.push_back((v >> 8) & 0xFF);
}
// Low half first, so 0x40FF0000 becomes 00 00 FF 40.
inline void Put32(Bytes& b, uint32_t v) {
  Put16(b, v & 0xFFFF);
  Put16(b, v >> 16);
}

// Packed as 0xRRGGBB, the form Rgb returns.
inline constexpr uint32_t kRed = 0xFF0000, kGreen = 0x00FF00, kBlue = 0x0000FF, kWhite = 0xFFFFFF,
                          kBlack = 0, kGray = 0x808080;

// Decodes pixel x of row y by format. In 1-bit rows bit 7 of byte 0 is x = 0 and a set bit is
// white; 24- and 32-bit store blue, green, red; 16-bit gray and 48-bit keep the high byte of each
// little-endian sample, so 48-bit x = 1 reads bytes 7, 9 and 11.
inline uint32_t Rgb(TZEBitmap& b, int x, int y) {
  const uint8_t* row = b.ScanLine(y);
  auto pack = [](uint32_t r, uint32_t g, uint32_t bl) { return r << 16 | g << 8 | bl; };
  switch (b.PixelFormat()) {
    case ze1g:
      return (row[x / 8] & (0x80 >> (x % 8))) ? kWhite : kBlack;
    case ze8p: {
      const TRGB c = b.GetPalette(row[x]);
      return pack(c.r, c.g, c.b);
    }
    case ze8g:
      return pack(row[x], row[x], row[x]);
    case ze16g:
      return pack(row[2 * x + 1], row[2 * x + 1], row[2 * x + 1]);
    case ze24RGB:
      return pack(row[3 * x + 2], row[3 * x + 1], row[3 * x]);
    case ze32RGB:
      return pack(row[4 * x + 2], row[4 * x + 1], row[4 * x]);
    case ze48RGB:
      return pack(row[6 * x + 1], row[6 * x + 3], row[6 * x + 5]);
    default:
      // Records the failure and returns 0 so the caller keeps going.
      ADD_FAILURE() << "unexpected pixel format " << b.PixelFormat();
      return 0;
  }
}

// Every pixel, top row first.
inline std::vector<uint32_t> AllRgb(TZEBitmap& b) {
  std::vector<uint32_t> out;
  for (int y = 0; y < b.Height(); ++y)
    for (int x = 0; x < b.Width(); ++x) out.push_back(Rgb(b, x, y));
  return out;
}

// Same order as AllRgb, so index i of both lists is the same pixel.
inline std::vector<uint8_t> AllAlpha(const TZEMask& m) {
  std::vector<uint8_t> out;
  for (int y = 0; y < m.Height(); ++y)
    for (int x = 0; x < m.Width(); ++x) out.push_back(m.GetPixel(x, y));
  return out;
}

}  // namespace zet
