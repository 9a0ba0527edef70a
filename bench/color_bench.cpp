// CMYK rows to BGR beside Little CMS converting the same rows with the same profiles, and
// the orientation transform of a 24-megapixel photo beside a plain per-pixel loop.
#include <benchmark/benchmark.h>
#include <lcms2.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "bench/peers.h"
#include "imaging/bitmap.h"
#include "imaging/color_convert.h"
#include "imaging/icc.h"
#include "imaging/params.h"

namespace {

using namespace zet;

constexpr int kWidth = 6000;
constexpr int kHeight = 4000;
constexpr int kCMYKRows = 500;  // a 6000 x 500 band: 3 megapixels

// Smooth gradients with a little texture, as in a scanned or rendered print.
std::vector<uint8_t> CMYKBand() {
  std::vector<uint8_t> band(static_cast<size_t>(kWidth) * kCMYKRows * 4);
  for (int y = 0; y < kCMYKRows; ++y)
    for (int x = 0; x < kWidth; ++x) {
      uint8_t* p = band.data() + (static_cast<size_t>(y) * kWidth + x) * 4;
      p[0] = static_cast<uint8_t>(x / 24 + (y & 3));
      p[1] = static_cast<uint8_t>(y / 2 + (x & 1));
      p[2] = static_cast<uint8_t>((x + y) / 40);
      p[3] = static_cast<uint8_t>(255 - (x / 60));
    }
  return band;
}

void CMYKOurs(benchmark::State& state) {
  const std::vector<uint8_t> band = CMYKBand();
  std::vector<uint8_t> out(static_cast<size_t>(kWidth) * 3);
  TIOParams params;
  for (auto _ : state) {
    for (int y = 0; y < kCMYKRows; ++y)
      ConvertColor(band.data() + static_cast<size_t>(y) * kWidth * 4, zecmsCMYK, out.data(),
                   zecmsBGR, kWidth, params);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * band.size()));
}

// Little CMS on its own: 8-bit stored CMYK to 8-bit BGR, one call per row.
void CMYKLcms(benchmark::State& state) {
  const std::vector<uint8_t> band = CMYKBand();
  std::vector<uint8_t> out(static_cast<size_t>(kWidth) * 3);
  cmsHTRANSFORM t = cmsCreateTransform(BuiltInCMYKPress().Handle(), TYPE_CMYK_8_REV,
                                       BuiltInSRGB().Handle(), TYPE_BGR_8, INTENT_PERCEPTUAL, 0);
  for (auto _ : state) {
    for (int y = 0; y < kCMYKRows; ++y)
      cmsDoTransform(t, band.data() + static_cast<size_t>(y) * kWidth * 4, out.data(), kWidth);
    benchmark::DoNotOptimize(out.data());
  }
  cmsDeleteTransform(t);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * band.size()));
}

void CMYKMemcpy(benchmark::State& state) {
  bench::CopyBytes(state, CMYKBand());
}

void FillPhoto(TZEBitmap& b) {
  b.SetOrigin(zeboTOPLEFT);
  b.Allocate(kWidth, kHeight, ze24RGB);
  for (int y = 0; y < kHeight; ++y) {
    uint8_t* row = b.ScanLine(y);
    for (int i = 0; i < kWidth * 3; ++i) row[i] = static_cast<uint8_t>(i + y);
  }
}

void RotateOurs(benchmark::State& state) {
  TZEBitmap b;
  FillPhoto(b);
  for (auto _ : state) {
    if (!AdjustOrientation(b, 6)) state.SkipWithError("rotation failed");
    benchmark::DoNotOptimize(b.ScanLine(0));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kWidth * kHeight * 3));
}

// The obvious loop: for every destination pixel, fetch its source pixel, into a fresh
// buffer (our transform also reallocates the picture each time).
void RotatePlainLoop(benchmark::State& state) {
  std::vector<uint8_t> src(static_cast<size_t>(kWidth) * kHeight * 3);
  for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<uint8_t>(i);
  for (auto _ : state) {
    std::vector<uint8_t> dst(src.size());
    const int nw = kHeight, nh = kWidth;
    for (int dy = 0; dy < nh; ++dy)
      for (int dx = 0; dx < nw; ++dx)
        std::memcpy(&dst[(static_cast<size_t>(dy) * nw + dx) * 3],
                    &src[(static_cast<size_t>(kHeight - 1 - dx) * kWidth + dy) * 3], 3);
    benchmark::DoNotOptimize(dst.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * src.size()));
}

void RotateMemcpy(benchmark::State& state) {
  bench::CopyBytes(state, std::vector<uint8_t>(static_cast<size_t>(kWidth) * kHeight * 3, 1));
}

}  // namespace

BENCHMARK(CMYKOurs)->Name("Color/Ours/CMYKRows")->Unit(benchmark::kMillisecond);
BENCHMARK(CMYKLcms)->Name("Color/Lcms/CMYKRows")->Unit(benchmark::kMillisecond);
BENCHMARK(CMYKMemcpy)->Name("Color/Memcpy/CMYKRows")->Unit(benchmark::kMillisecond);
BENCHMARK(RotateOurs)->Name("Color/Ours/Rotate24MP")->Unit(benchmark::kMillisecond);
BENCHMARK(RotatePlainLoop)->Name("Color/PlainLoop/Rotate24MP")->Unit(benchmark::kMillisecond);
BENCHMARK(RotateMemcpy)->Name("Color/Memcpy/Rotate24MP")->Unit(benchmark::kMillisecond);
