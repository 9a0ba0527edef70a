#include "imaging/color_convert.h"

#include <lcms2.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "imaging/bitmap.h"
#include "imaging/icc.h"
#include "imaging/params.h"
#include "imaging/settings.h"

namespace zet {
namespace {

// Conversions that need an intermediate row work through it in pieces of this many
// pixels on the stack, so that no row allocates.
constexpr int kChunk = 512;

uint8_t Clamp255(double v) {
  return v <= 0 ? 0 : v >= 255 ? 255 : static_cast<uint8_t>(v);
}

void CMYKSimple(const uint8_t* in, uint8_t* out, int width) {
  for (int x = 0; x < width; ++x, in += 4, out += 3) {
    const unsigned k = in[3];
    out[0] = static_cast<uint8_t>(in[2] * k / 255);
    out[1] = static_cast<uint8_t>(in[1] * k / 255);
    out[2] = static_cast<uint8_t>(in[0] * k / 255);
  }
}

// CMYK stored as 255 = no ink, through the press profile when the settings ask for it
// and the profile is at hand.
void CMYKToBGR(const uint8_t* in, uint8_t* out, int width) {
  void* transform = ZEGlobalSettings().UseCMYKProfile ? CMYKPressTransform() : nullptr;
  if (transform == nullptr) {
    CMYKSimple(in, out, width);
    return;
  }
  uint16_t wide[kChunk * 3];
  for (int x = 0; x < width; x += kChunk) {
    const int n = std::min(kChunk, width - x);
    cmsDoTransform(transform, in + 4 * x, wide, static_cast<cmsUInt32Number>(n));
    uint8_t* o = out + 3 * x;
    for (int i = 0; i < 3 * n; ++i) o[i] = static_cast<uint8_t>(wide[i] >> 8);
  }
}

void CMYK6ToBGR(const uint8_t* in, uint8_t* out, int width) {
  uint8_t cmyk[kChunk * 4];
  for (int x = 0; x < width; x += kChunk) {
    const int n = std::min(kChunk, width - x);
    const uint8_t* s = in + 6 * x;
    for (int i = 0; i < n; ++i, s += 6)
      for (int c = 0; c < 4; ++c) cmyk[4 * i + c] = static_cast<uint8_t>(255 - s[c]);
    CMYKToBGR(cmyk, out + 3 * x, n);
  }
}

double LabInverse(double t) {
  constexpr double delta = 6.0 / 29.0;
  return t > delta ? t * t * t : 3 * delta * delta * (t - 4.0 / 29.0);
}

uint8_t SRGBEncode(double linear) {
  linear = std::clamp(linear, 0.0, 1.0);
  const double v = linear <= 0.0031308 ? 12.92 * linear : 1.055 * std::pow(linear, 1 / 2.4) - 0.055;
  return Clamp255(std::round(v * 255));
}

void LabToBGR(const uint8_t* in, uint8_t* out, int width) {
  for (int x = 0; x < width; ++x, in += 3, out += 3) {
    const double l = in[0] * 100.0 / 255.0;
    const double a = static_cast<int8_t>(in[1]), b = static_cast<int8_t>(in[2]);
    const double fy = (l + 16) / 116;
    const double cx = 0.95047 * LabInverse(fy + a / 500);
    const double cy = LabInverse(fy);
    const double cz = 1.08883 * LabInverse(fy - b / 200);
    out[2] = SRGBEncode(3.2406 * cx - 1.5372 * cy - 0.4986 * cz);
    out[1] = SRGBEncode(-0.9689 * cx + 1.8758 * cy + 0.0415 * cz);
    out[0] = SRGBEncode(0.0557 * cx - 0.2040 * cy + 1.0570 * cz);
  }
}

// The products of each chroma value with its coefficients, computed once; adding them
// gives the same doubles as the formula written out.
struct YCbCrTables {
  std::array<double, 256> crR{}, cbG{}, crG{}, cbB{};
  YCbCrTables() {
    for (int i = 0; i < 256; ++i) {
      crR[i] = 1.402 * (i - 128);
      cbG[i] = 0.34414 * (i - 128);
      crG[i] = 0.71414 * (i - 128);
      cbB[i] = 1.772 * (i - 128);
    }
  }
};

void YCbCrToBGR(const uint8_t* in, uint8_t* out, int width) {
  static const YCbCrTables t;
  for (int x = 0; x < width; ++x, in += 3, out += 3) {
    const double y = in[0];
    const int cb = in[1], cr = in[2];
    out[2] = Clamp255(std::trunc(y + t.crR[cr]));
    out[1] = Clamp255(std::trunc(y - t.cbG[cb] - t.crG[cr]));
    out[0] = Clamp255(std::trunc(y + t.cbB[cb]));
  }
}

uint16_t Word(const uint8_t* p) {
  uint16_t w;
  std::memcpy(&w, p, 2);
  return w;
}

void FixedToBGR(const uint8_t* in, TZECMSColorSpace space, uint8_t* out, int width) {
  switch (space) {
    case zecmsRGB:
      for (int x = 0; x < width; ++x, in += 3, out += 3) {
        const uint8_t r = in[0], g = in[1], b = in[2];
        out[0] = b, out[1] = g, out[2] = r;
      }
      break;
    case zecmsBGR:
      std::memmove(out, in, static_cast<size_t>(width) * 3);
      break;
    case zecmsCMYK:
      CMYKToBGR(in, out, width);
      break;
    case zecmsCMYK6:
      CMYK6ToBGR(in, out, width);
      break;
    case zecmsCIELab:
      LabToBGR(in, out, width);
      break;
    case zecmsGray8:
      for (int x = width - 1; x >= 0; --x) out[3 * x] = out[3 * x + 1] = out[3 * x + 2] = in[x];
      break;
    case zecmsGray16:
      for (int x = 0; x < width; ++x, in += 2, out += 3)
        out[0] = out[1] = out[2] = static_cast<uint8_t>(Word(in) >> 8);
      break;
    case zecmsRGB48:
      for (int x = 0; x < width; ++x, in += 6, out += 3) {
        const uint8_t r = Word(in) >> 8, g = Word(in + 2) >> 8, b = Word(in + 4) >> 8;
        out[0] = b, out[1] = g, out[2] = r;
      }
      break;
    case zecmsRGB48_SE:
      for (int x = 0; x < width; ++x, in += 6, out += 3) {
        const uint8_t r = in[0], g = in[2], b = in[4];
        out[0] = b, out[1] = g, out[2] = r;
      }
      break;
    case zecmsYCBCR:
      YCbCrToBGR(in, out, width);
      break;
  }
}

// The profile colour management converts from, null when it does not apply.
TZEICC* ActiveInputProfile(TIOParams& params) {
  TZEICC* p = params.InputICCProfile.get();
  if (p == nullptr || !p->IsValid()) {
    p = params.DefaultICCProfile.get();
    if (p == nullptr || !p->IsValid()) return nullptr;
  }
  return p->IsApplied() ? nullptr : p;
}

}  // namespace

void DefaultConvertColor(const uint8_t* input, TZECMSColorSpace inputSpace, uint8_t* output,
                         TZECMSColorSpace outputSpace, int width, TIOParams& params) {
  if (width <= 0 || (outputSpace != zecmsBGR && outputSpace != zecmsRGB)) return;
  if (ZEGlobalSettings().EnableCMS) {
    if (TZEICC* in = ActiveInputProfile(params)) {
      const TZEICC& out = params.OutputICCProfile ? *params.OutputICCProfile : BuiltInSRGB();
      if (in->Transform(input, inputSpace, output, outputSpace, width, out)) return;
    }
  }
  FixedToBGR(input, inputSpace, output, width);
  if (outputSpace == zecmsRGB)
    for (int x = 0; x < width; ++x) std::swap(output[3 * x], output[3 * x + 2]);
}

void ConvertColor(const uint8_t* input, TZECMSColorSpace inputSpace, uint8_t* output,
                  TZECMSColorSpace outputSpace, int width, TIOParams& params) {
  ZEGlobalSettings().ConvertColorFunction(input, inputSpace, output, outputSpace, width, params);
}

// ======================================================================== orientation

namespace {

// Bytes a row of `width` pixels of `bits` each occupies without padding.
size_t PackedRow(int width, int bits) {
  return (static_cast<size_t>(width) * static_cast<size_t>(bits) + 7) / 8;
}

bool GetBit(const uint8_t* row, int x) {
  return (row[x >> 3] >> (7 - (x & 7))) & 1;
}

void SetBit(uint8_t* row, int x) {
  row[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
}

template <int B>
void ReverseRowT(uint8_t* dst, const uint8_t* src, int width) {
  const uint8_t* s = src + static_cast<size_t>(width - 1) * B;
  for (int x = 0; x < width; ++x, dst += B, s -= B) std::memcpy(dst, s, B);
}

// dst = src with its pixels in the opposite order.
void ReverseRow(uint8_t* dst, const uint8_t* src, int width, int bits) {
  switch (bits) {
    case 1:
      std::memset(dst, 0, PackedRow(width, 1));
      for (int x = 0; x < width; ++x)
        if (GetBit(src, width - 1 - x)) SetBit(dst, x);
      break;
    case 8:
      ReverseRowT<1>(dst, src, width);
      break;
    case 16:
      ReverseRowT<2>(dst, src, width);
      break;
    case 24:
      ReverseRowT<3>(dst, src, width);
      break;
    case 32:
      ReverseRowT<4>(dst, src, width);
      break;
    case 48:
      ReverseRowT<6>(dst, src, width);
      break;
  }
}

// Orientations 2, 3 and 4 keep the size: rows are mirrored and swapped in place, through
// two row copies so that a picture whose rows live in a file (one row at a time) works too.
bool FlipPlane(TZEBitmap& b, int orientation) {
  const int w = b.Width(), h = b.Height(), bits = b.BitCount();
  const bool mirror = orientation != 4, flip = orientation != 2;
  const size_t n = PackedRow(w, bits);
  std::vector<uint8_t> upper, lower;
  try {
    upper.resize(n);
    lower.resize(n);
  } catch (const std::bad_alloc&) {
    return false;
  }
  const auto put = [&](int y, const uint8_t* data) {
    uint8_t* row = b.ScanLine(y);
    if (row == nullptr) return false;
    if (mirror)
      ReverseRow(row, data, w, bits);
    else
      std::memcpy(row, data, n);
    b.FreeRow(y);
    return true;
  };
  const auto take = [&](int y, std::vector<uint8_t>& into) {
    const uint8_t* row = b.ScanLine(y);
    if (row != nullptr) std::memcpy(into.data(), row, n);
    return row != nullptr;
  };
  if (!flip) {
    for (int y = 0; y < h; ++y)
      if (!take(y, upper) || !put(y, upper.data())) return false;
    return true;
  }
  for (int y = 0, y2 = h - 1; y <= y2; ++y, --y2) {
    if (!take(y, upper) || !take(y2, lower)) return false;
    if (!put(y, lower.data()) || (y2 != y && !put(y2, upper.data()))) return false;
  }
  return true;
}

// Tile edge of the blocked transpose: a tile's source and destination rows stay in the
// first-level cache for every pixel size. While one tile is copied, the source lines of
// the next are fetched: a transpose otherwise waits on memory for most of its time.
constexpr int kTile = 32;

// Destination (dx, dy) reads source (sx, sy), where sy follows dx and sx follows dy:
// `src[dx]` is the source row of destination column dx, and source column sx is dy
// (sxForward) or w - 1 - dy.
template <int B>
void TurnTiles(const std::vector<const uint8_t*>& src, const std::vector<uint8_t*>& dst, int nw,
               int nh, bool sxForward, int w) {
  const auto column = [&](int dy) { return static_cast<size_t>(sxForward ? dy : w - 1 - dy); };
  for (int by = 0; by < nh; by += kTile) {
    const int ey = std::min(by + kTile, nh);
    // The bytes of a source row this band of destination rows reads.
    const size_t first = std::min(column(by), column(ey - 1)) * B;
    const size_t last =
        std::min(first + static_cast<size_t>(kTile) * B, static_cast<size_t>(w) * B);
    for (int bx = 0; bx < nw; bx += kTile) {
      const int ex = std::min(bx + kTile, nw);
      for (int x = ex; x < std::min(ex + kTile, nw); ++x)
        for (size_t k = first; k < last; k += 64)
          __builtin_prefetch(src[static_cast<size_t>(x)] + k);
      for (int dy = by; dy < ey; ++dy) {
        const size_t offset = column(dy) * B;
        uint8_t* d = dst[static_cast<size_t>(dy)] + static_cast<size_t>(bx) * B;
        for (int dx = bx; dx < ex; ++dx, d += B)
          std::memcpy(d, src[static_cast<size_t>(dx)] + offset, B);
      }
    }
  }
}

// Turns the plane of `b` by orientation 5 to 8 into `turned` (same storage settings, width
// and height swapped), writing its rows directly unless they live in a file.
bool TurnPlane(TZEBitmap& b, int orientation, TZEBitmap& turned) {
  const int w = b.Width(), h = b.Height(), bits = b.BitCount();
  const int nw = h, nh = w;
  turned.SetOrigin(b.Origin());
  turned.SetBitAlignment(b.BitAlignment());
  turned.SetLocation(b.Location());
  turned.SetMinFileSize(b.MinFileSize());
  turned.SetMemoryAllocator(b.MemoryAllocator());
  if (!turned.Allocate(nw, nh, b.PixelFormat())) return false;
  if (b.PixelFormat() == ze8p) b.CopyPaletteTo(turned);

  // Rows of either picture stay addressable unless they live in a file (one row at a
  // time); such a picture goes through a packed copy in memory.
  using Buffer = std::unique_ptr<uint8_t[], ZEMallocFree>;
  const size_t inRow = PackedRow(w, bits), outRow = PackedRow(nw, bits);
  Buffer inCopy, outCopy;
  std::vector<const uint8_t*> rows;
  std::vector<uint8_t*> out;
  try {
    rows.resize(static_cast<size_t>(h));
    out.resize(static_cast<size_t>(nh));
  } catch (const std::bad_alloc&) {
    return false;
  }
  if (b.IsVirtual()) {
    inCopy.reset(static_cast<uint8_t*>(std::malloc(inRow * static_cast<size_t>(h))));
    if (!inCopy) return false;
  }
  for (int y = 0; y < h; ++y) {
    const uint8_t* row = b.ScanLine(y);
    if (row == nullptr) return false;
    if (inCopy) {
      uint8_t* copy = inCopy.get() + inRow * static_cast<size_t>(y);
      std::memcpy(copy, row, inRow);
      row = copy;
    }
    rows[static_cast<size_t>(y)] = row;
  }
  if (turned.IsVirtual()) {
    outCopy.reset(static_cast<uint8_t*>(std::malloc(outRow * static_cast<size_t>(nh))));
    if (!outCopy) return false;
  }
  for (int y = 0; y < nh; ++y) {
    uint8_t* row = outCopy ? outCopy.get() + outRow * static_cast<size_t>(y) : turned.ScanLine(y);
    if (row == nullptr) return false;
    if (bits == 1) std::memset(row, 0, outRow);
    out[static_cast<size_t>(y)] = row;
  }

  const bool sxForward = orientation == 5 || orientation == 6;
  const bool syForward = orientation == 5 || orientation == 8;
  std::vector<const uint8_t*> src;
  try {
    src.resize(static_cast<size_t>(nw));
  } catch (const std::bad_alloc&) {
    return false;
  }
  for (int dx = 0; dx < nw; ++dx)
    src[static_cast<size_t>(dx)] = rows[static_cast<size_t>(syForward ? dx : h - 1 - dx)];

  switch (bits) {
    case 1:
      for (int dy = 0; dy < nh; ++dy) {
        const int sx = sxForward ? dy : w - 1 - dy;
        uint8_t* d = out[static_cast<size_t>(dy)];
        for (int dx = 0; dx < nw; ++dx)
          if (GetBit(src[static_cast<size_t>(dx)], sx)) SetBit(d, dx);
      }
      break;
    case 8:
      TurnTiles<1>(src, out, nw, nh, sxForward, w);
      break;
    case 16:
      TurnTiles<2>(src, out, nw, nh, sxForward, w);
      break;
    case 24:
      TurnTiles<3>(src, out, nw, nh, sxForward, w);
      break;
    case 32:
      TurnTiles<4>(src, out, nw, nh, sxForward, w);
      break;
    case 48:
      TurnTiles<6>(src, out, nw, nh, sxForward, w);
      break;
    default:
      return false;
  }

  if (outCopy) {
    for (int y = 0; y < nh; ++y) {
      uint8_t* row = turned.ScanLine(y);
      if (row == nullptr) return false;
      std::memcpy(row, out[static_cast<size_t>(y)], outRow);
      turned.FreeRow(y);
    }
  }
  return true;
}

}  // namespace

bool AdjustOrientation(TZEBitmap& bitmap, int orientation) {
  if (orientation < 2 || orientation > 8 || bitmap.IsEmpty()) return true;
  TZEBitmap* alpha = bitmap.AlphaChannelOpt();
  const bool hasAlpha = alpha != nullptr && !alpha->IsEmpty() && alpha->Width() == bitmap.Width() &&
                        alpha->Height() == bitmap.Height();
  if (orientation <= 4)
    return FlipPlane(bitmap, orientation) && (!hasAlpha || FlipPlane(*alpha, orientation));

  // Both planes are turned before either is replaced, so that a failure leaves the
  // picture as it was.
  TZEBitmap pixels, alphaPixels;
  if (!TurnPlane(bitmap, orientation, pixels)) return false;
  if (hasAlpha && !TurnPlane(*alpha, orientation, alphaPixels)) return false;
  const bool alphaFull = hasAlpha && alpha->Full();
  bitmap.TakeOverPixels(pixels);  // frees the old alpha channel
  if (hasAlpha) {
    TZEBitmap* a = bitmap.AlphaChannel();
    if (a == nullptr) return false;
    a->TakeOverPixels(alphaPixels);
    a->SetFull(alphaFull);
  }
  return true;
}

}  // namespace zet
