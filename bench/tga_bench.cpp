// TGA decoding beside stb_image on the same bytes.
#include <benchmark/benchmark.h>
#include <stb/stb_image.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "bench/peers.h"
#include "formats/tga.h"

namespace {

using namespace zet;
using Bytes = std::vector<uint8_t>;

constexpr int kWidth = 6000;
constexpr int kHeight = 4000;

// The cast keeps the low eight bits; c * 85 keeps the channels apart.
uint8_t Sample(int x, int y, int c) {
  return static_cast<uint8_t>(x * 7 + y * 13 + c * 85 + (x ^ y));
}

// A bottom-up Targa picture: 24 or 32 bits, raw or run-length encoded with runs of 1 to
// 8 pixels beside literal packets, as painted pictures have.
Bytes MakeFile(int depth, bool rle) {
  // Bytes per pixel: 3 or 4.
  const int bpp = depth / 8;
  // The image type byte is 10 for run-length files and 2 for raw ones; the other leading bytes
  // stay zero.
  Bytes file = {0, 0, static_cast<uint8_t>(rle ? 10 : 2), 0, 0, 0, 0, 0, 0, 0, 0, 0};
  // Width, then height, each as 16-bit little-endian.
  for (int v : {kWidth, kHeight}) {
    file.push_back(static_cast<uint8_t>(v));
    file.push_back(static_cast<uint8_t>(v >> 8));
  }
  file.push_back(static_cast<uint8_t>(depth));
  file.push_back(depth == 32 ? 8 : 0);
  std::vector<uint8_t> px(static_cast<size_t>(kWidth * bpp));
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x)
      for (int c = 0; c < bpp; ++c) px[static_cast<size_t>(x * bpp + c)] = Sample(x / 4, y, c);
    if (!rle) {
      file.insert(file.end(), px.begin(), px.end());
      continue;
    }
    for (int x = 0; x < kWidth;) {
      // A packet length of 1 to 8 taken from the position and cut at the row's end: at y 0, x 1
      // gives 1 + 31 % 8 = 8.
      const int n = std::min(kWidth - x, 1 + (x * 31 + y * 17) % 8);
      // Runs and literals alternate in blocks of eight columns and flip each row; at y 0, the
      // packet at x 1 is a run and the one at x 9 a literal.
      if ((x / 8 + y) % 2 == 0) {  // a run
        // A run header holds n - 1 with the top bit set and is followed by a single pixel, pixel
        // x, repeated n times whatever px holds after it.
        file.push_back(static_cast<uint8_t>(0x80 | (n - 1)));
        file.insert(file.end(), px.begin() + x * bpp, px.begin() + (x + 1) * bpp);
      } else {  // literal pixels
        // A literal header holds n - 1 alone and is followed by n pixels copied from the row.
        file.push_back(static_cast<uint8_t>(n - 1));
        file.insert(file.end(), px.begin() + x * bpp, px.begin() + (x + n) * bpp);
      }
      x += n;
    }
  }
  return file;
}

const Bytes& File24() {
  static const Bytes file = MakeFile(24, false);
  return file;
}
const Bytes& File24Rle() {
  static const Bytes file = MakeFile(24, true);
  return file;
}
const Bytes& File32() {
  static const Bytes file = MakeFile(32, false);
  return file;
}

void TgaOurs(benchmark::State& state, const Bytes& (*file)()) {
  bench::OursDecode(
      state, file(),
      [](TZEStream& stream, TZEBitmap& bitmap, TIOParams& params, TProgressRec& progress) {
        // A fresh empty mask each iteration, passed for the reader to use.
        std::unique_ptr<TZEMask> mask;
        TGAReadStream(stream, bitmap, params, false, mask, false, progress);
        return true;
      });
}

void TgaStb(benchmark::State& state, const Bytes& (*file)()) {
  // Channels 0 keeps the file's own three or four samples.
  bench::StbDecode(state, file(), 0);
}

BENCHMARK_CAPTURE(TgaOurs, 24bit, File24)->Name("TGA/Ours/24bit")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(TgaStb, 24bit, File24)->Name("TGA/Stb/24bit")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(TgaOurs, 24bitRle, File24Rle)
    ->Name("TGA/Ours/24bitRle")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(TgaStb, 24bitRle, File24Rle)
    ->Name("TGA/Stb/24bitRle")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(TgaOurs, 32bitAlpha, File32)
    ->Name("TGA/Ours/32bitAlpha")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(TgaStb, 32bitAlpha, File32)
    ->Name("TGA/Stb/32bitAlpha")
    ->Unit(benchmark::kMillisecond);

}  // namespace
