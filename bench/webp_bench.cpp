// WebP decoding of a 12-megapixel lossy photo beside libwebp's own decode into a plain RGB
// buffer (what a program using the library directly gets).
#include <benchmark/benchmark.h>
#include <webp/decode.h>
#include <webp/encode.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "bench/peers.h"
#include "codecs/webp.h"

namespace {

using namespace zet;
using Bytes = std::vector<uint8_t>;

constexpr int kWidth = 4000;
constexpr int kHeight = 3000;

// Smooth gradients with some texture, at the encoder's default quality.
const Bytes& Lossy12MP() {
  static const Bytes file = [] {
    std::vector<uint8_t> rgb(size_t{kWidth} * kHeight * 3);
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; ++x)
        for (int c = 0; c < 3; ++c)
          rgb[(size_t{static_cast<size_t>(y)} * kWidth + x) * 3 + c] =
              static_cast<uint8_t>((x * (3 + c) / 40 + y * (5 - c) / 30) % 230 +
                                   ((x * 7 + y * 13 + c) * 2654435761u >> 27));
    uint8_t* out = nullptr;
    const size_t size = WebPEncodeRGB(rgb.data(), kWidth, kHeight, kWidth * 3, 80, &out);
    Bytes bytes(out, out + size);
    WebPFree(out);
    return bytes;
  }();
  return file;
}

void Ours(benchmark::State& state) {
  bench::OursDecode(
      state, Lossy12MP(),
      [](TZEStream& stream, TZEBitmap& bitmap, TIOParams& params, TProgressRec& progress) {
        ReadWebPStream(stream, bitmap, params, progress, false);
        return bitmap.Width() == kWidth;
      });
}

// libwebp alone: decode from memory into a fresh RGB block, as a load gets.
void LibWebP(benchmark::State& state) {
  const Bytes& file = Lossy12MP();
  for (auto _ : state) {
    std::unique_ptr<uint8_t[]> rgb(new uint8_t[size_t{kWidth} * kHeight * 3]);
    if (!WebPDecodeRGBInto(file.data(), file.size(), rgb.get(), size_t{kWidth} * kHeight * 3,
                           kWidth * 3))
      state.SkipWithError("libwebp failed");
    benchmark::DoNotOptimize(rgb.get());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * file.size()));
}

void Copy(benchmark::State& state) {
  bench::CopyBytes(state, Lossy12MP());
}

}  // namespace

BENCHMARK(Ours)->Name("WebP/Ours/Lossy12MP")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(LibWebP)->Name("WebP/LibWebP/Lossy12MP")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Copy)->Name("WebP/Memcpy/Lossy12MP")->Unit(benchmark::kMillisecond)->UseRealTime();
