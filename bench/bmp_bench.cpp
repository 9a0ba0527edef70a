// BMP decoding beside a plain copy of the same bytes and beside stb_image.
#include <benchmark/benchmark.h>
#include <stb/stb_image.h>

#include <cstring>
#include <memory>
#include <vector>

#include "bench/peers.h"
#include "formats/bmp.h"

namespace {

using namespace zet;
using Bytes = std::vector<uint8_t>;

// Each picture is 6000 x 4000 pixels, so a 24-bit file carries 72,000,000 pixel bytes and an 8-bit
// one 24,000,000.
constexpr int kWidth = 6000;
constexpr int kHeight = 4000;

// Stores `v` little-endian at byte `at`; `b` must already hold at least at + 4 bytes, which the
// zero-filled header in MakeFile guarantees.
void Put32(Bytes& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// A bottom-up BMP with a 40-byte header; `pixels` as stored.
Bytes MakeFile(int bpp, uint32_t compression, const Bytes& pixels) {
  // The palette is 2^bpp four-byte entries: for bpp 8 that is 4 << 8 = 1024 bytes, giving a pixel
  // offset of 14 + 40 + 1024 = 1078, while 24-bit files have no palette and an offset of 54.
  const uint32_t paletteBytes = bpp <= 8 ? 4u << bpp : 0;
  const uint32_t offset = 14 + 40 + paletteBytes;
  // Zero-filling the header leaves every field not set below at 0.
  Bytes file(offset, 0);
  file[0] = 'B';
  file[1] = 'M';
  Put32(file, 2, static_cast<uint32_t>(offset + pixels.size()));
  Put32(file, 10, offset);
  Put32(file, 14, 40);
  Put32(file, 18, kWidth);
  Put32(file, 22, kHeight);
  file[26] = 1;
  file[28] = static_cast<uint8_t>(bpp);
  Put32(file, 30, compression);
  Put32(file, 34, static_cast<uint32_t>(pixels.size()));
  // Each palette entry gets a value that differs by index, written straight after the 54 header
  // bytes.
  for (uint32_t i = 0; i < paletteBytes / 4; ++i) Put32(file, 54 + 4 * i, i * 0x010307);
  file.insert(file.end(), pixels.begin(), pixels.end());
  return file;
}

// Photo-like enough that no decoder can shortcut it.
uint8_t Sample(int x, int y, int c) {
  // The sum wraps modulo 256, and the x ^ y term breaks up the linear ramp; for example, x = 1, y
  // = 2, c = 0 gives 7 + 26 + 0 + 3 = 36.
  return static_cast<uint8_t>(x * 7 + y * 13 + c * 85 + (x ^ y));
}

const Bytes& File24() {
  // The static local is built on the first call and then reused by every case and repetition that
  // names this file.
  static const Bytes file = [] {
    // Rows are padded to a multiple of 4 bytes; 6000 * 3 = 18000 already is one, so here the
    // stride equals the row length.
    const size_t stride = (kWidth * 3 + 3) / 4 * 4;
    Bytes pixels(stride * kHeight);
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth * 3; ++x) pixels[y * stride + x] = Sample(x / 3, y, x % 3);
    return MakeFile(24, 0, pixels);
  }();
  return file;
}

const Bytes& File8() {
  static const Bytes file = [] {
    // A row of 6000 one-byte indices is already a multiple of 4, so no stride padding is needed.
    Bytes pixels(static_cast<size_t>(kWidth) * kHeight);
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; ++x)
        pixels[static_cast<size_t>(y) * kWidth + x] = Sample(x, y, 0);
    return MakeFile(8, 0, pixels);
  }();
  return file;
}

// Runs of 1 to 40 pixels, each row closed by an end of line.
const Bytes& FileRle8() {
  static const Bytes file = [] {
    Bytes codes;
    for (int y = 0; y < kHeight; ++y) {
      for (int x = 0; x < kWidth;) {
        // The run length cycles through 1..40 and is clipped to what is left of the row; at y = 0,
        // x = 0 gives 1, and then x = 1 gives 1 + 31 % 40 = 32.
        const int run = std::min(kWidth - x, 1 + (x * 31 + y * 17) % 40);
        // Each run is a count byte followed by the index it repeats, and each row ends with the
        // pair 0, 0.
        codes.push_back(static_cast<uint8_t>(run));
        codes.push_back(Sample(x, y, 0));
        x += run;
      }
      codes.push_back(0);
      codes.push_back(0);
    }
    codes.back() = 1;  // the last end of line becomes the end of the bitmap
    return MakeFile(8, 1, codes);
  }();
  return file;
}

// The file is passed as a function so that its static data is only built when a case using it
// runs.
void Ours(benchmark::State& state, const Bytes& (*file)()) {
  bench::OursDecode(
      state, file(),
      [](TZEStream& stream, TZEBitmap& bitmap, TIOParams& params, TProgressRec& progress) {
        std::unique_ptr<TZEMask> mask;
        // The lambda reports success whatever BMPReadStream does.
        BMPReadStream(stream, bitmap, 0, true, mask, false, false, progress, params);
        return true;
      });
}

void Memcpy(benchmark::State& state, const Bytes& (*file)()) {
  bench::CopyBytes(state, file());
}

void Stb(benchmark::State& state, const Bytes& (*file)()) {
  bench::StbDecode(state, file(), 3);
}

BENCHMARK_CAPTURE(Ours, 24bit, File24)->Name("BMP/Ours/24bit")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Memcpy, 24bit, File24)->Name("BMP/Memcpy/24bit")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Stb, 24bit, File24)->Name("BMP/Stb/24bit")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Ours, 8bitPalette, File8)
    ->Name("BMP/Ours/8bitPalette")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Memcpy, 8bitPalette, File8)
    ->Name("BMP/Memcpy/8bitPalette")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Stb, 8bitPalette, File8)
    ->Name("BMP/Stb/8bitPalette")
    ->Unit(benchmark::kMillisecond);
// The RLE case has no stb_image peer, only our decoder and the plain copy.
BENCHMARK_CAPTURE(Ours, Rle8, FileRle8)->Name("BMP/Ours/Rle8")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Memcpy, Rle8, FileRle8)->Name("BMP/Memcpy/Rle8")->Unit(benchmark::kMillisecond);

}  // namespace
