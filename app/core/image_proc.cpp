#include "app/core/image_proc.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

namespace zet {
namespace {

// One plane turned into a packed buffer (rows of `rowlen` bytes, top row first).
// quarter: 1 = 90 degrees counter-clockwise, 2 = 180, 3 = 90 clockwise.
bool TurnPlane(TZEBitmap& b, int quarter, std::vector<uint8_t>& out, int64_t& outRowlen) {
  const int w = b.Width(), h = b.Height();
  const int nw = quarter == 2 ? w : h, nh = quarter == 2 ? h : w;
  const int bits = b.BitCount();
  outRowlen = ZERowLen(nw, bits, b.BitAlignment());
  if (outRowlen <= 0) return false;
  try {
    out.assign(static_cast<size_t>(outRowlen) * static_cast<size_t>(nh), 0);
  } catch (const std::bad_alloc&) {
    return false;
  }
  const int bytes = bits / 8;
  // Where source pixel (x, y) goes.
  const auto target = [&](int x, int y, int& tx, int& ty) {
    switch (quarter) {
      case 1:  // counter-clockwise
        tx = y;
        ty = w - 1 - x;
        break;
      case 2:
        tx = w - 1 - x;
        ty = h - 1 - y;
        break;
      default:  // clockwise
        tx = h - 1 - y;
        ty = x;
        break;
    }
  };
  for (int y = 0; y < h; ++y) {
    const uint8_t* row = b.ScanLine(y);
    if (!row) return false;
    for (int x = 0; x < w; ++x) {
      int tx = 0, ty = 0;
      target(x, y, tx, ty);
      uint8_t* dst = out.data() + static_cast<size_t>(ty) * static_cast<size_t>(outRowlen);
      if (bits == 1) {
        if ((row[x >> 3] >> (7 - (x & 7))) & 1)
          dst[tx >> 3] |= static_cast<uint8_t>(0x80 >> (tx & 7));
      } else {
        std::memcpy(dst + static_cast<size_t>(tx) * bytes, row + static_cast<size_t>(x) * bytes,
                    static_cast<size_t>(bytes));
      }
    }
  }
  return true;
}

bool StorePlane(TZEBitmap& b, const std::vector<uint8_t>& data, int64_t rowlen) {
  const int64_t n = std::min(rowlen, b.Rowlen());
  for (int y = 0; y < b.Height(); ++y) {
    uint8_t* row = b.ScanLine(y);
    if (!row) return false;
    std::memcpy(row, data.data() + static_cast<size_t>(y) * static_cast<size_t>(rowlen),
                static_cast<size_t>(n));
    b.FreeRow(y);
  }
  return true;
}

}  // namespace

bool RotateRightAngle(TZEBitmap& bitmap, int angle) {
  if (angle % 90 != 0) return false;
  const int quarter = ((angle / 90) % 4 + 4) % 4;
  if (quarter == 0 || bitmap.IsEmpty()) return true;
  if (bitmap.BitCount() != 1 && bitmap.BitCount() % 8 != 0) return false;

  std::vector<uint8_t> pixels, alpha;
  int64_t rowlen = 0, alphaRowlen = 0;
  if (!TurnPlane(bitmap, quarter, pixels, rowlen)) return false;
  TZEBitmap* a = bitmap.AlphaChannelOpt();
  const bool hasAlpha = a && !a->IsEmpty();
  const bool alphaFull = hasAlpha && a->Full();
  if (hasAlpha && !TurnPlane(*a, quarter, alpha, alphaRowlen)) return false;

  const int w = bitmap.Width(), h = bitmap.Height();
  const int nw = quarter == 2 ? w : h, nh = quarter == 2 ? h : w;
  const TZEPixelFormat format = bitmap.PixelFormat();
  if (quarter != 2) {
    // Reallocating drops the alpha plane; it is made anew below.
    if (!bitmap.Allocate(nw, nh, format)) return false;
  }
  if (!StorePlane(bitmap, pixels, rowlen)) return false;
  if (hasAlpha) {
    TZEBitmap* na = bitmap.AlphaChannel();
    if (na && na->Width() == nw && na->Height() == nh) {
      StorePlane(*na, alpha, alphaRowlen);
      na->SetFull(alphaFull);
    }
  }
  bitmap.Modified = true;
  bitmap.Changed();
  return true;
}

}  // namespace zet
