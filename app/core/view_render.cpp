/*
 * Turns bitmap rows of several pixel formats into premultiplied BGRA (TDisplaySource) and draws
 * the visible part of a zoomed picture into a caller's buffer (TViewRenderer::Render). When the
 * scaled size equals the picture size, rows are copied. When shrinking below half, Level first
 * supplies a power-of-two area reduction: BuildHalf makes it from the source and each further
 * level halves the one before. The levels are kept in levels_ until the source size or alpha
 * presence changes or Invalidate clears them. MakeAxis then computes 14-bit fixed-point
 * Catmull-Rom taps per axis, FilterRow runs the horizontal pass over only the rows needed, and
 * AccumulateRows runs the vertical pass into the buffer.
 */
#include "app/core/view_render.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace zet {
namespace {

// Filter weights are fixed-point with 14 fraction bits, so 1.0 is 16384 and an int16 weight can
// hold values just under 2.0.
constexpr int kWeightBits = 14;
constexpr int kWeightOne = 1 << kWeightBits;

// Milliseconds elapsed since a steady-clock point, for the LastReduceMs and LastFilterMs timings.
double Ms(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - since)
      .count();
}

// Blue goes in the low byte. Each value must be at most 255 or it spills into the next channel;
// e.g. Pack(1, 2, 3, 255) is 0xFF030201.
inline uint32_t Pack(uint32_t b, uint32_t g, uint32_t r, uint32_t a) {
  return b | (g << 8) | (r << 16) | (a << 24);
}

// Scales each colour by a / 255, rounded to nearest: c = 200 with a = 128 gives (25600 + 127) /
// 255 = 100. Opaque pixels skip the multiplies.
inline uint32_t Premultiply(uint8_t b, uint8_t g, uint8_t r, uint8_t a) {
  if (a == 255) return Pack(b, g, r, 255);
  const auto mul = [a](uint32_t c) { return (c * a + 127) / 255; };
  return Pack(mul(b), mul(g), mul(r), a);
}

// Alternates light and dark squares of kCheckerSize pixels by the parity of square column plus
// square row; callers pass picture coordinates, so the pattern moves with the picture.
inline uint32_t Checker(int x, int y) {
  return ((x / kCheckerSize) + (y / kCheckerSize)) & 1 ? kCheckerDark : kCheckerLight;
}

// Premultiplied pixel over an opaque background pixel.
inline uint32_t Over(uint32_t p, uint32_t bg) {
  // Each channel becomes p + bg * (255 - a) / 255, rounded. Alpha 0 gives bg exactly, the min caps
  // a channel at 255 when p holds a colour above its alpha, and the result is always opaque.
  const uint32_t a = p >> 24;
  if (a == 255) return p;
  const uint32_t inv = 255 - a;
  const auto ch = [&](int shift) {
    const uint32_t c = ((p >> shift) & 0xFF) + (((bg >> shift) & 0xFF) * inv + 127) / 255;
    return std::min<uint32_t>(c, 255) << shift;
  };
  return ch(0) | ch(8) | ch(16) | 0xFF000000u;
}

// Catmull-Rom: the bicubic kernel with a = -0.5.
double Cubic(double x) {
  // Sample values: Cubic(0) = 1, Cubic(0.5) = 0.5625, Cubic(1) = 0, Cubic(1.5) = -0.0625, and 0
  // from 2 on, so at integer offsets only the centre tap is non-zero.
  x = std::fabs(x);
  if (x < 1) return (1.5 * x - 2.5) * x * x + 1;
  if (x < 2) return ((-0.5 * x + 2.5) * x - 4) * x + 2;
  return 0;
}

// Taps of one output pixel along one axis.
struct TTaps {
  // first is the first input index and count the number of consecutive inputs, both already
  // clamped into the input range.
  int first = 0;
  int count = 0;
  size_t offset = 0;  // into TAxis::weights
};

struct TAxis {
  std::vector<TTaps> taps;
  std::vector<int16_t> weights;
  // lo starts at inputs and hi at -1, so the union of tap ranges starts empty; n = 0 leaves lo
  // above hi.
  int lo = 0, hi = -1;  // input range the outputs need
};

// Weights for outputs [from, from + n) of an axis with `inputs` samples at `scale`
// outputs per input.
TAxis MakeAxis(int from, int n, int inputs, double scale) {
  TAxis axis;
  // Shrinking stretches the kernel by 1 / scale so each output covers all inputs it spans;
  // enlarging keeps the plain two-sample radius. Scale 0.75 gives widen 1.333 and radius 2.667.
  const double widen = std::max(1.0, 1.0 / scale);
  const double radius = 2.0 * widen;
  axis.taps.resize(static_cast<size_t>(n));
  axis.lo = inputs;
  std::vector<double> w;
  for (int i = 0; i < n; ++i) {
    // Maps the output pixel's centre into input coordinates: at scale 2, output 0 sits at 0.5 / 2
    // - 0.5 = -0.25, giving taps -2 .. 1.
    const double centre = (from + i + 0.5) / scale - 0.5;
    int first = static_cast<int>(std::ceil(centre - radius));
    int last = static_cast<int>(std::floor(centre + radius));
    // Edges repeat the outermost sample: fold the taps beyond them onto it.
    const int clampedFirst = std::clamp(first, 0, inputs - 1);
    // inputs must be at least 1 for these ranges to be valid. In the scale 2 example, taps -2 .. 1
    // clamp to 0 .. 1, and the weights of -2, -1 and 0 all land on input 0.
    const int clampedLast = std::clamp(last, 0, inputs - 1);
    w.assign(static_cast<size_t>(clampedLast - clampedFirst + 1), 0.0);
    double sum = 0;
    for (int k = first; k <= last; ++k) {
      // The distance is divided by widen so the kernel's support stretches with the radius; sum
      // keeps the unfolded total for normalising.
      const double v = Cubic((k - centre) / widen);
      w[static_cast<size_t>(std::clamp(k, 0, inputs - 1) - clampedFirst)] += v;
      sum += v;
    }
    TTaps& t = axis.taps[static_cast<size_t>(i)];
    t.first = clampedFirst;
    t.count = static_cast<int>(w.size());
    t.offset = axis.weights.size();
    int total = 0, biggest = 0;
    for (size_t k = 0; k < w.size(); ++k) {
      // Normalises the weights to a sum of 1.0 and rounds them to fixed point; the separate
      // roundings can leave the total a few units off 16384.
      const int q = static_cast<int>(std::lround(w[k] / sum * kWeightOne));
      axis.weights.push_back(static_cast<int16_t>(std::clamp(q, -32768, 32767)));
      total += q;
      // Tracks the tap of largest magnitude, which takes the rounding remainder below, where it
      // changes that weight relatively least.
      if (std::abs(q) > std::abs(axis.weights[t.offset + static_cast<size_t>(biggest)]))
        biggest = static_cast<int>(k);
    }
    // Rounding must not change the brightness: the sum is exactly one.
    axis.weights[t.offset + static_cast<size_t>(biggest)] +=
        static_cast<int16_t>(kWeightOne - total);
    // lo and hi grow to cover every tap of every output, which bounds the input rows Render
    // filters horizontally.
    axis.lo = std::min(axis.lo, t.first);
    axis.hi = std::max(axis.hi, t.first + t.count - 1);
  }
  return axis;
}

// Converts a fixed-point sum back to a byte: adds half a unit, shifts out 14 bits and clamps the
// overshoot of negative lobes. 200 * 16384 gives 200; a negative sum gives 0.
inline uint8_t Clamp8(int32_t acc) {
  const int32_t v = (acc + (kWeightOne >> 1)) >> kWeightBits;
  return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
}

// One row through the horizontal taps: 4 channels of packed BGRA in, out.
void FilterRow(const uint32_t* in, const TAxis& axis, uint8_t* out) {
  // Each tap entry writes one output pixel of four bytes in B, G, R, A order; in must reach the
  // highest input index any tap uses.
  const int16_t* weights = axis.weights.data();
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  const __m128i half = _mm_set1_epi32(kWeightOne >> 1);
  for (const TTaps& t : axis.taps) {
    __m128i acc = _mm_setzero_si128();
    const uint32_t* p = in + t.first;
    const int16_t* w = weights + t.offset;
    int k = 0;
    // Two taps per step: the channels of both pixels side by side, one multiply-add.
    for (; k + 1 < t.count; k += 2) {
      __m128i px;
      // Loads two adjacent pixels and widens their eight bytes to 16 bits: b0 g0 r0 a0 b1 g1 r1
      // a1.
      px = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + k)), zero);
      // Interleaves the two pixels per channel as b0 b1 g0 g1 r0 r1 a0 a1, so each 32-bit lane
      // holds one channel of both taps.
      const __m128i pairs = _mm_unpacklo_epi16(px, _mm_srli_si128(px, 8));
      // Every lane carries w[k] in its low half and w[k + 1] in its high half, so the signed madd
      // yields c0 * w[k] + c1 * w[k + 1] per channel.
      const __m128i wv = _mm_set1_epi32(
          static_cast<int>(static_cast<uint16_t>(w[k]) |
                           (static_cast<uint32_t>(static_cast<uint16_t>(w[k + 1])) << 16)));
      acc = _mm_add_epi32(acc, _mm_madd_epi16(pairs, wv));
    }
    if (k < t.count) {
      // An odd last tap: one pixel widened to four 32-bit lanes with zero high halves, so only the
      // weight in the low half multiplies each channel.
      const __m128i px = _mm_unpacklo_epi16(
          _mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<int>(p[k])), zero), zero);
      acc = _mm_add_epi32(acc, _mm_madd_epi16(px, _mm_set1_epi32(static_cast<uint16_t>(w[k]))));
    }
    acc = _mm_srai_epi32(_mm_add_epi32(acc, half), kWeightBits);
    // Signed saturation to 16 bits, then unsigned saturation to bytes, clamps to 0 .. 255 as
    // Clamp8 does and leaves the four bytes in the low word.
    const __m128i packed = _mm_packus_epi16(_mm_packs_epi32(acc, acc), zero);
    const uint32_t v = static_cast<uint32_t>(_mm_cvtsi128_si32(packed));
    std::memcpy(out, &v, 4);
    out += 4;
  }
#else
  for (const TTaps& t : axis.taps) {
    int32_t b = 0, g = 0, r = 0, a = 0;
    const uint32_t* p = in + t.first;
    const int16_t* w = weights + t.offset;
    for (int k = 0; k < t.count; ++k) {
      const uint32_t px = p[k];
      const int32_t wk = w[k];
      b += wk * static_cast<int32_t>(px & 0xFF);
      g += wk * static_cast<int32_t>((px >> 8) & 0xFF);
      r += wk * static_cast<int32_t>((px >> 16) & 0xFF);
      a += wk * static_cast<int32_t>(px >> 24);
    }
    out[0] = Clamp8(b);
    out[1] = Clamp8(g);
    out[2] = Clamp8(r);
    out[3] = Clamp8(a);
    out += 4;
  }
#endif
}

// acc[c] += w0 * r0[c] + w1 * r1[c] for bytes [0, n) (r1 may be null with w1 = 0).
void AccumulateRows(int32_t* acc, const uint8_t* r0, int32_t w0, const uint8_t* r1, int32_t w1,
                    size_t n) {
  // n counts bytes, four per pixel; the SSE2 loop takes eight at a time and the scalar loop
  // finishes the rest.
  size_t c = 0;
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  const __m128i wv = _mm_set1_epi32(static_cast<int>(
      static_cast<uint16_t>(w0) | (static_cast<uint32_t>(static_cast<uint16_t>(w1)) << 16)));
  // Without a second row the first is read again under a zero weight, so the vector loads never go
  // through null.
  const uint8_t* second = r1 ? r1 : r0;
  for (; c + 8 <= n; c += 8) {
    const __m128i a =
        _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(r0 + c)), zero);
    const __m128i b =
        _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(second + c)), zero);
    __m128i* out = reinterpret_cast<__m128i*>(acc + c);
    // unpacklo pairs bytes 0 .. 3 of both rows as r0, r1 per channel for the madd with (w0, w1);
    // the unpackhi below does bytes 4 .. 7.
    _mm_storeu_si128(
        out, _mm_add_epi32(_mm_loadu_si128(out), _mm_madd_epi16(_mm_unpacklo_epi16(a, b), wv)));
    _mm_storeu_si128(out + 1, _mm_add_epi32(_mm_loadu_si128(out + 1),
                                            _mm_madd_epi16(_mm_unpackhi_epi16(a, b), wv)));
  }
#endif
  for (; c < n; ++c) acc[c] += w0 * r0[c] + (r1 ? w1 * r1[c] : 0);
}

// Adds one 24-bit row into the per-block sums of a reduction by K (0: any factor).
template <int K>
void AddRow24(const uint8_t* p, int width, int factor, int levelW, uint32_t* acc) {
  // K fixes the block width at compile time (BuildHalf uses 2); K = 0 takes it from factor at run
  // time.
  const int k = K ? K : factor;
  const int full = width / k;
  for (int lx = 0; lx < full; ++lx, p += 3 * k) {
    uint32_t b = 0, g = 0, r = 0;
    for (int i = 0; i < k; ++i) {
      b += p[3 * i];
      g += p[3 * i + 1];
      r += p[3 * i + 2];
    }
    uint32_t* s = acc + 4 * lx;
    s[0] += b;
    s[1] += g;
    s[2] += r;
    // 24-bit rows carry no alpha, so every pixel adds full coverage of 255 and the averaged level
    // stays opaque.
    s[3] += 255u * static_cast<uint32_t>(k);
  }
  // A narrower block at the right edge when width is not a multiple of k: width 5 with k = 2 gives
  // two full blocks, then one pixel goes into block 2.
  if (full < levelW) {
    const int rest = width - full * k;
    uint32_t* s = acc + 4 * full;
    for (int i = 0; i < rest; ++i) {
      s[0] += p[3 * i];
      s[1] += p[3 * i + 1];
      s[2] += p[3 * i + 2];
      s[3] += 255;
    }
  }
}

}  // namespace

// ---- source

TDisplaySource::TDisplaySource(TZEBitmap& bitmap) : bitmap_(&bitmap) {
  // An empty bitmap gives a 0 x 0 source.
  width_ = bitmap.IsEmpty() ? 0 : bitmap.Width();
  height_ = bitmap.IsEmpty() ? 0 : bitmap.Height();
  const TZEBitmap* alpha = bitmap.AlphaChannelOpt();
  // The alpha channel counts only when it is not reported full and matches the picture's size;
  // otherwise rows are opaque.
  hasAlpha_ = alpha && !alpha->Full() && alpha->Width() == width_ && alpha->Height() == height_;
  switch (bitmap.PixelFormat()) {
    case ze1g:
    case ze8p:
    case ze8g:
    case ze16g:
    case ze24RGB:
    case ze32RGB:
      break;
    default:
      if (width_ > 0) {
        // Rare formats go through the library's own conversion once.
        converted_ = std::make_unique<TZEBitmap>();
        converted_->SetOrigin(zeboTOPLEFT);
        converted_->AssignImage(bitmap);
        converted_->SetPixelFormat(ze24RGB);
        // If the library cannot produce 24-bit, the copy is dropped and FetchRow falls back to
        // opaque black for this format.
        if (converted_->PixelFormat() != ze24RGB) converted_.reset();
      }
      break;
  }
}

const uint8_t* TDisplaySource::Row24(int y) {
  // Alpha rows need premultiplying, so they are never handed out raw; a null scan line also
  // reaches the caller as null.
  if (hasAlpha_) return nullptr;
  TZEBitmap* b = converted_ ? converted_.get() : bitmap_;
  if (b->PixelFormat() != ze24RGB) return nullptr;
  return b->ScanLine(y);
}

void TDisplaySource::FetchRow(int y, uint32_t* out) {
  const int w = width_;
  TZEBitmap* b = converted_ ? converted_.get() : bitmap_;
  const TZEPixelFormat format = b->PixelFormat();
  const uint8_t* row = b->ScanLine(y);
  if (!row) {
    // A missing scan line yields an opaque black row rather than leaving out unwritten.
    std::fill(out, out + w, Pack(0, 0, 0, 255));
    return;
  }
  switch (format) {
    case ze24RGB:
      for (int x = 0; x < w; ++x) out[x] = Pack(row[3 * x], row[3 * x + 1], row[3 * x + 2], 255);
      break;
    case ze32RGB:
      // The fourth byte is skipped and the pixel is made opaque; transparency can only come from
      // the separate alpha channel.
      for (int x = 0; x < w; ++x) out[x] = Pack(row[4 * x], row[4 * x + 1], row[4 * x + 2], 255);
      break;
    case ze8g:
      for (int x = 0; x < w; ++x) out[x] = Pack(row[x], row[x], row[x], 255);
      break;
    case ze16g:
      for (int x = 0; x < w; ++x) {
        const uint8_t v = row[2 * x + 1];  // the high byte of a little-endian word
        out[x] = Pack(v, v, v, 255);
      }
      break;
    case ze1g:
      for (int x = 0; x < w; ++x) {
        // Most significant bit first: pixel 0 is bit 7 of byte 0, and a set bit is white.
        const uint8_t v = (row[x >> 3] >> (7 - (x & 7))) & 1 ? 255 : 0;
        out[x] = Pack(v, v, v, 255);
      }
      break;
    case ze8p: {
      // The palette table is rebuilt on every call; indices beyond the palette length map to
      // black.
      uint32_t lut[256];
      for (int i = 0; i < 256; ++i) {
        const TRGB c = i < b->GetPaletteLength() ? b->GetPalette(i) : TRGB{0, 0, 0};
        lut[i] = Pack(c.b, c.g, c.r, 255);
      }
      for (int x = 0; x < w; ++x) out[x] = lut[row[x]];
      break;
    }
    default:
      std::fill(out, out + w, Pack(0, 0, 0, 255));
      break;
  }
  if (!hasAlpha_) return;
  // Alpha is read from the original bitmap even when colours come from the converted copy; without
  // an alpha scan line the row stays opaque.
  TZEBitmap* alphaBitmap = bitmap_->AlphaChannelOpt();
  const uint8_t* a = alphaBitmap ? alphaBitmap->ScanLine(y) : nullptr;
  if (!a) return;
  for (int x = 0; x < w; ++x) {
    const uint32_t p = out[x];
    out[x] = Premultiply(p & 0xFF, (p >> 8) & 0xFF, (p >> 16) & 0xFF, a[x]);
  }
}

int ScaledSize(int side, double zoom) {
  // Side 1000 at 12.34 % gives 123.4, rounded to 123. The clamp keeps any non-empty side at least
  // 1 pixel and the result within int.
  if (side <= 0) return 0;
  const double v = std::round(side * zoom / 100.0);
  return static_cast<int>(std::clamp(v, 1.0, 1e9));
}

// ---- renderer

void TViewRenderer::BuildHalf(TDisplaySource& source) {
  constexpr int factor = 2;
  const int w = source.Width(), h = source.Height();
  TLevel& level = levels_.emplace_back();
  level.factor = factor;
  // Odd sizes round up: width 5 gives 3 columns, the last of which averages one source column.
  const int levelW_ = level.w = (w + 1) / 2;
  const int levelH_ = level.h = (h + 1) / 2;
  level.pixels.assign(static_cast<size_t>(levelW_) * static_cast<size_t>(levelH_), 0);
  // acc holds four channel sums per level pixel for the current pair of source rows; row is used
  // only when Row24 gives null.
  std::vector<uint32_t> acc(static_cast<size_t>(levelW_) * 4);
  std::vector<uint32_t> row(static_cast<size_t>(w));
  for (int ly = 0; ly < levelH_; ++ly) {
    std::fill(acc.begin(), acc.end(), 0);
    const int y0 = ly * factor, y1 = std::min(h, y0 + factor);
    for (int y = y0; y < y1; ++y) {
      if (const uint8_t* p = source.Row24(y)) {
        AddRow24<2>(p, w, factor, levelW_, acc.data());
      } else {
        source.FetchRow(y, row.data());
        for (int lx = 0; lx < levelW_; ++lx) {
          const int x0 = lx * factor, x1 = std::min(w, x0 + factor);
          uint32_t b = 0, g = 0, r = 0, a = 0;
          for (int x = x0; x < x1; ++x) {
            const uint32_t px = row[static_cast<size_t>(x)];
            b += px & 0xFF;
            g += (px >> 8) & 0xFF;
            r += (px >> 16) & 0xFF;
            a += px >> 24;
          }
          uint32_t* s = &acc[static_cast<size_t>(lx) * 4];
          s[0] += b;
          s[1] += g;
          s[2] += r;
          s[3] += a;
        }
      }
    }
    uint32_t* out = &level.pixels[static_cast<size_t>(ly) * static_cast<size_t>(levelW_)];
    const uint32_t rows = static_cast<uint32_t>(y1 - y0);
    int lx = 0;
    // rows is 1 on the last level row when the height is odd.
    if (rows == 2) {
      // Whole 2 x 2 blocks: a shift instead of a division.
      for (; lx < w / 2; ++lx) {
        // w / 2 counts the blocks with two source columns; for w = 5 these are blocks 0 and 1,
        // each a sum of four pixels.
        const uint32_t* s = &acc[static_cast<size_t>(lx) * 4];
        out[lx] = Pack((s[0] + 2) >> 2, (s[1] + 2) >> 2, (s[2] + 2) >> 2, (s[3] + 2) >> 2);
      }
    }
    for (; lx < levelW_; ++lx) {
      const int x0 = lx * factor, x1 = std::min(w, x0 + factor);
      // Edge blocks divide by the pixels they actually hold, rounded to nearest; one column over
      // two rows gives n = 2.
      const uint32_t n = rows * static_cast<uint32_t>(x1 - x0);
      const uint32_t* s = &acc[static_cast<size_t>(lx) * 4];
      out[lx] =
          Pack((s[0] + n / 2) / n, (s[1] + n / 2) / n, (s[2] + n / 2) / n, (s[3] + n / 2) / n);
    }
  }
}

const TViewRenderer::TLevel& TViewRenderer::Level(TDisplaySource& source, int factor) {
  // The kept levels are checked only against source size and alpha presence; changed pixels of the
  // same size need Invalidate.
  if (levelSourceW_ != source.Width() || levelSourceH_ != source.Height() ||
      levelAlpha_ != source.HasAlpha()) {
    levels_.clear();
  }
  levelSourceW_ = source.Width();
  levelSourceH_ = source.Height();
  levelAlpha_ = source.HasAlpha();
  if (levels_.empty()) BuildHalf(source);
  // Halves the last level again, to factors 4, 8 and so on, until one reaches the requested
  // factor.
  while (levels_.back().factor < factor) {
    // Each 2 x 2 block of the level before; blocks cut by the edge average what they hold.
    const TLevel& from = levels_.back();
    TLevel next;
    next.factor = from.factor * 2;
    next.w = (from.w + 1) / 2;
    next.h = (from.h + 1) / 2;
    next.pixels.resize(static_cast<size_t>(next.w) * static_cast<size_t>(next.h));
    for (int y = 0; y < next.h; ++y) {
      const uint32_t* r0 = &from.pixels[static_cast<size_t>(2 * y) * static_cast<size_t>(from.w)];
      // On an odd last row the row is paired with itself, and below x1 repeats the last column. A
      // cut block then averages duplicated copies of its pixels, which equals their plain mean.
      const uint32_t* r1 = 2 * y + 1 < from.h ? r0 + from.w : r0;
      uint32_t* out = &next.pixels[static_cast<size_t>(y) * static_cast<size_t>(next.w)];
      int x = 0;
#if defined(__SSE2__)
      // Two output pixels per step: rows averaged, then neighbours.
      for (; 2 * x + 3 < from.w; x += 2) {
        const __m128i v =
            _mm_avg_epu8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(r0 + 2 * x)),
                         _mm_loadu_si128(reinterpret_cast<const __m128i*>(r1 + 2 * x)));
        const __m128i even = _mm_shuffle_epi32(v, _MM_SHUFFLE(2, 0, 2, 0));
        const __m128i odd = _mm_shuffle_epi32(v, _MM_SHUFFLE(3, 1, 3, 1));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + x), _mm_avg_epu8(even, odd));
      }
#endif
      for (; x < next.w; ++x) {
        const int x0 = 2 * x, x1 = std::min(2 * x + 1, from.w - 1);
        const uint32_t p[4] = {r0[x0], r0[x1], r1[x0], r1[x1]};
        uint32_t v = 0;
        for (int shift = 0; shift < 32; shift += 8) {
          // Starting at 2 rounds the quarter to nearest.
          uint32_t sum = 2;
          for (const uint32_t q : p) sum += (q >> shift) & 0xFF;
          v |= (sum / 4) << shift;
        }
        out[x] = v;
      }
    }
    levels_.push_back(std::move(next));
  }
  // Returns the level with exactly this factor; a factor that is not a power of two gets the last
  // level built.
  for (const TLevel& l : levels_)
    if (l.factor == factor) return l;
  return levels_.back();
}

void TViewRenderer::Render(TZEBitmap& bitmap, double zoom, int left, int top, uint32_t* dest, int w,
                           int h, ptrdiff_t strideBytes) {
  lastReduceMs_ = lastFilterMs_ = 0;
  // Nothing is drawn for an empty bitmap, a null or empty buffer, or a zoom that is zero,
  // negative, NaN or infinite; both timings then read 0.
  if (bitmap.IsEmpty() || !dest || w <= 0 || h <= 0 || !(zoom > 0) || !std::isfinite(zoom)) return;
  TDisplaySource source(bitmap);
  const int sw = ScaledSize(source.Width(), zoom), sh = ScaledSize(source.Height(), zoom);
  // The part of the buffer the scaled picture covers.
  const int x0 = std::max(0, -left), y0 = std::max(0, -top);
  // Buffer column x shows scaled column x + left. For example, left -10, w 100 and sw 50 give x0
  // 10 and x1 60, so 50 columns.
  const int x1 = std::min(w, sw - left), y1 = std::min(h, sh - top);
  if (x0 >= x1 || y0 >= y1) return;
  const int outW = x1 - x0, outH = y1 - y0;
  const bool alpha = source.HasAlpha();
  auto destRow = [&](int y) {
    // strideBytes counts bytes, so the row address is computed on a byte pointer and then cast
    // back.
    return reinterpret_cast<uint32_t*>(reinterpret_cast<uint8_t*>(dest) + strideBytes * y);
  };
  const auto start = std::chrono::steady_clock::now();

  // Also taken for zooms that round to the unchanged size, e.g. 100.04 %; buffer and picture
  // coordinates then differ only by left and top.
  if (sw == source.Width() && sh == source.Height()) {
    // 100 %: the pixels as they are.
    std::vector<uint32_t> row(static_cast<size_t>(source.Width()));
    for (int y = y0; y < y1; ++y) {
      source.FetchRow(y + top, row.data());
      uint32_t* out = destRow(y);
      for (int x = x0; x < x1; ++x) {
        const uint32_t p = row[static_cast<size_t>(x + left)];
        out[x] = alpha ? Over(p, Checker(x + left, y + top)) : p;
      }
    }
    lastFilterMs_ = Ms(start);
    return;
  }

  // Shrinking to below half: an area average by a power of two first (kept for further
  // repaints), leaving the bicubic filter a step of at most two.
  const double scale = zoom / 100.0;
  int factor = 1;
  while (factor < (1 << 20) && scale * factor * 2 <= 1.0) factor *= 2;
  const uint32_t* levelPixels = nullptr;
  int levelW = source.Width(), levelH = source.Height();
  if (factor >= 2) {
    const TLevel& level = Level(source, factor);
    lastReduceMs_ = Ms(start);
    levelPixels = level.pixels.data();
    levelW = level.w;
    levelH = level.h;
    // Level may return a different factor than asked, so the scale below uses the one actually
    // received.
    factor = level.factor;
  }
  const auto filterStart = std::chrono::steady_clock::now();
  const double levelScale = scale * (factor >= 2 ? factor : 1);
  // The axes start at the first visible scaled pixel, so only visible outputs get taps.
  const TAxis ax = MakeAxis(x0 + left, outW, levelW, levelScale);
  const TAxis ay = MakeAxis(y0 + top, outH, levelH, levelScale);

  // Horizontal pass over the input rows the output needs.
  const int rows = ay.hi - ay.lo + 1;
  std::vector<uint8_t> mid(static_cast<size_t>(rows) * static_cast<size_t>(outW) * 4);
  // fetched is needed only when reading the source directly, where the level width is the source
  // width.
  std::vector<uint32_t> fetched(levelPixels ? 0 : static_cast<size_t>(levelW));
  for (int r = 0; r < rows; ++r) {
    const uint32_t* in;
    if (levelPixels) {
      in = levelPixels + static_cast<size_t>(ay.lo + r) * static_cast<size_t>(levelW);
    } else {
      source.FetchRow(ay.lo + r, fetched.data());
      in = fetched.data();
    }
    FilterRow(in, ax, &mid[static_cast<size_t>(r) * static_cast<size_t>(outW) * 4]);
  }

  // Vertical pass into the buffer.
  const size_t midStride = static_cast<size_t>(outW) * 4;
  std::vector<int32_t> acc(midStride);
  for (int i = 0; i < outH; ++i) {
    const TTaps& t = ay.taps[static_cast<size_t>(i)];
    const int16_t* wts = ay.weights.data() + t.offset;
    std::fill(acc.begin(), acc.end(), 0);
    int k = 0;
    // Taps go in pairs through the two-row accumulate; consecutive taps are consecutive mid rows,
    // so m0 + midStride is the second one.
    for (; k + 1 < t.count; k += 2) {
      const uint8_t* m0 = &mid[static_cast<size_t>(t.first - ay.lo + k) * midStride];
      AccumulateRows(acc.data(), m0, wts[k], m0 + midStride, wts[k + 1], midStride);
    }
    if (k < t.count) {
      AccumulateRows(acc.data(), &mid[static_cast<size_t>(t.first - ay.lo + k) * midStride], wts[k],
                     nullptr, 0, midStride);
    }
    // Output columns start at x0 within the buffer row.
    uint32_t* out = destRow(y0 + i) + x0;
    for (int x = 0; x < outW; ++x) {
      const int32_t* s = &acc[static_cast<size_t>(x) * 4];
      if (alpha) {
        const uint8_t a = Clamp8(s[3]);
        // Overshoot must not make a colour brighter than its coverage.
        const auto c = [a](int32_t v) { return std::min(Clamp8(v), a); };
        // The checker is indexed in picture coordinates, matching the unscaled path.
        out[x] = Over(Pack(c(s[0]), c(s[1]), c(s[2]), a), Checker(x0 + left + x, y0 + top + i));
      } else {
        // Without alpha every pixel is written opaque.
        out[x] = Pack(Clamp8(s[0]), Clamp8(s[1]), Clamp8(s[2]), 255);
      }
    }
  }
  lastFilterMs_ = Ms(filterStart);
}

}  // namespace zet
