// PNG decoding beside libpng's own simplified API, libpng's row API with the same
// transformations as ours (the floor any reader over libpng can reach), and stb_image.
#include <benchmark/benchmark.h>
#include <png.h>
#include <stb/stb_image.h>

#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "bench/peers.h"
#include "formats/png.h"

namespace {

using namespace zet;
using Bytes = std::vector<uint8_t>;

// Every file is 4000 × 3000; the Simplified and LibpngRows buffers are sized from these constants,
// so the files must not grow past them.
constexpr int kWidth = 4000;
constexpr int kHeight = 3000;

// Smooth shading with a little noise, like a photo: compresses to about half, so that
// inflating and unfiltering cost what they cost on real pictures.
uint32_t Noise(uint32_t x, uint32_t y, uint32_t c) {
  // The multiplications and xor-shifts wrap modulo 2^32, mixing the three coordinates into one
  // pseudo-random word.
  uint32_t h = x * 374761393u + y * 668265263u + c * 2246822519u;
  h = (h ^ (h >> 13)) * 1274126177u;
  return h ^ (h >> 16);
}
int Shade(int x, int y, int c) {
  // The first term lies in 0..229 and the noise in 0..23, so a sample never exceeds 252 and always
  // fits a byte.
  return (x * (3 + c) / 40 + y * (5 - c) / 30 + (x * y) / 9000) % 230 +
         static_cast<int>(Noise(x, y, c) % 24);
}

// Written by libpng's simplified API; 16-bit pictures are written linear, which its reader
// then returns unconverted in the linear formats.
Bytes Write(png_uint_32 format) {
  // The simplified API's picture description; zero-initialising it leaves the flags and colormap
  // unused.
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = kWidth;
  image.height = kHeight;
  image.format = format;
  const int channels = PNG_IMAGE_SAMPLE_CHANNELS(format);
  const bool wide = (format & PNG_FORMAT_FLAG_LINEAR) != 0;
  std::vector<uint16_t> wideSamples;
  Bytes samples;
  if (wide)
    wideSamples.resize(size_t{kWidth} * kHeight * channels);
  else
    samples.resize(size_t{kWidth} * kHeight * channels);
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      for (int c = 0; c < channels; ++c) {
        // Samples are row-major with channels interleaved: channel c of pixel (x, y) sits at (y *
        // width + x) * channels + c.
        const size_t i = (size_t{static_cast<size_t>(y)} * kWidth + x) * channels + c;
        // Channel 3 is alpha, a diagonal ramp; it appears only in the four-channel 8-bit format,
        // never in the linear RGB file.
        const int v = c == 3 ? (x + y) % 256 : Shade(x, y, c);
        if (wide)
          wideSamples[i] = static_cast<uint16_t>(v * 257 + Noise(y, x, c) % 256);
        else
          samples[i] = static_cast<uint8_t>(v);
      }
    }
  }
  const void* pixels = wide ? static_cast<const void*>(wideSamples.data()) : samples.data();
  png_alloc_size_t size = 0;
  // With a null buffer the call only reports, in size, how many bytes the file needs, and that
  // number sizes out for the real write.
  png_image_write_to_memory(&image, nullptr, &size, 0, pixels, 0, nullptr);
  Bytes out(size);
  // On failure the library's message is printed and an empty vector is returned.
  if (!png_image_write_to_memory(&image, out.data(), &size, 0, pixels, 0, nullptr)) {
    std::fprintf(stderr, "writing the benchmark picture failed: %s\n", image.message);
    return {};
  }
  // The real write can use fewer bytes than the estimate, so the vector is trimmed to the size
  // written.
  out.resize(size);
  return out;
}

const Bytes& Rgb8() {
  static const Bytes file = Write(PNG_FORMAT_RGB);
  return file;
}
const Bytes& Rgba8() {
  static const Bytes file = Write(PNG_FORMAT_RGBA);
  return file;
}
const Bytes& Rgb16() {
  static const Bytes file = Write(PNG_FORMAT_LINEAR_RGB);
  return file;
}

void Ours(benchmark::State& state, const Bytes& (*file)()) {
  bench::OursDecode(
      state, file(),
      [](TZEStream& stream, TZEBitmap& bitmap, TIOParams& params, TProgressRec& progress) {
        DecodePngStream(stream, bitmap, params, false, progress);
        return true;
      });
}

// Decodes with the simplified API into the format asked for, which can differ from the file's own,
// for example BGR from an RGB file.
void Simplified(benchmark::State& state, const Bytes& (*file)(), png_uint_32 format) {
  const Bytes& bytes = file();
  // Eight bytes a pixel is the most any format here needs (four 16-bit channels), so one buffer
  // serves every case.
  Bytes out(size_t{kWidth} * kHeight * 8);
  for (auto _ : state) {
    // A fresh description each iteration, because begin_read fills it from the file and
    // finish_read ends that read.
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) {
      state.SkipWithError(image.message);
      // After a skip the loop has to stop, so both failures break out of it.
      break;
    }
    // Set after begin_read, which writes the file's own format into this field.
    image.format = format;
    // A row stride of 0 asks libpng for packed rows, worked out from the width and the format.
    if (!png_image_finish_read(&image, nullptr, out.data(), 0, nullptr)) {
      state.SkipWithError(image.message);
      break;
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}

// libpng's row API with our transformations (high bytes, B-G-R order) into one buffer.
struct MemoryReader {
  // The source bytes and the offset of the next unread byte; at never passes bytes->size().
  const Bytes* bytes;
  size_t at;
};

void ReadFromMemory(png_structp png, png_bytep out, size_t length) {
  auto* r = static_cast<MemoryReader*>(png_get_io_ptr(png));
  // Comparing against the remaining count rather than at + length keeps the check free of
  // overflow; a short read calls png_error, which jumps back to the setjmp in RowsGuarded.
  if (length > r->bytes->size() - r->at) png_error(png, "short");
  std::memcpy(out, r->bytes->data() + r->at, length);
  r->at += length;
}

// Keeps setjmp in a frame of its own around the libpng calls alone; after a libpng error it
// returns false, and the caller still destroys the structs.
bool RowsGuarded(png_structp png, png_infop info, png_bytep* rows) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_read_info(png, info);
  // Transformations must be set after read_info and before read_update_info: stripping keeps the
  // high byte of each 16-bit sample, and set_bgr swaps red and blue.
  png_set_strip_16(png);
  png_set_bgr(png);
  png_read_update_info(png, info);
  png_read_image(png, rows);
  png_read_end(png, nullptr);
  return true;
}

void LibpngRows(benchmark::State& state, const Bytes& (*file)()) {
  const Bytes& bytes = file();
  // Four bytes a pixel covers RGBA after stripping; the row pointers are set once, outside the
  // timed loop, each kWidth * 4 bytes apart.
  Bytes out(size_t{kWidth} * kHeight * 4);
  std::vector<png_bytep> rows(kHeight);
  for (int y = 0; y < kHeight; ++y)
    rows[y] = out.data() + size_t{static_cast<size_t>(y)} * kWidth * 4;
  for (auto _ : state) {
    // Each iteration builds and destroys its own read structs, so their setup is part of the timed
    // work.
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    MemoryReader reader{&bytes, 0};
    png_set_read_fn(png, &reader, ReadFromMemory);
    const bool ok = RowsGuarded(png, info, rows.data());
    // The structs are destroyed before the result is reported, on success and on failure alike.
    png_destroy_read_struct(&png, &info, nullptr);
    if (!ok) state.SkipWithError("libpng failed");
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}

// stbi_load_from_memory returns 8-bit samples, so the 16-bit file is reduced as well; channels is
// 3 or 4 to match the file.
void Stb(benchmark::State& state, const Bytes& (*file)(), int channels) {
  bench::StbDecode(state, file(), channels);
}

BENCHMARK_CAPTURE(Ours, Rgb8, Rgb8)->Name("PNG/Ours/Rgb8")->Unit(benchmark::kMillisecond);
// BGR output is asked for to match the B-G-R order of ours.
BENCHMARK_CAPTURE(Simplified, Rgb8, Rgb8, PNG_FORMAT_BGR)
    ->Name("PNG/LibpngSimplified/Rgb8")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(LibpngRows, Rgb8, Rgb8)
    ->Name("PNG/LibpngRows/Rgb8")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Stb, Rgb8, Rgb8, 3)->Name("PNG/Stb/Rgb8")->Unit(benchmark::kMillisecond);

BENCHMARK_CAPTURE(Ours, Rgba8, Rgba8)->Name("PNG/Ours/Rgba8")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Simplified, Rgba8, Rgba8, PNG_FORMAT_BGRA)
    ->Name("PNG/LibpngSimplified/Rgba8")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(LibpngRows, Rgba8, Rgba8)
    ->Name("PNG/LibpngRows/Rgba8")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Stb, Rgba8, Rgba8, 4)->Name("PNG/Stb/Rgba8")->Unit(benchmark::kMillisecond);

// The simplified API gives 16-bit pictures either unconverted (linear) or brought to
// 8-bit sRGB through its gamma tables; we and the row API keep the high bytes.
BENCHMARK_CAPTURE(Ours, Rgb16, Rgb16)->Name("PNG/Ours/Rgb16")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Simplified, Rgb16Linear, Rgb16, PNG_FORMAT_LINEAR_RGB)
    ->Name("PNG/LibpngSimplified/Rgb16Linear")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Simplified, Rgb16To8, Rgb16, PNG_FORMAT_BGR)
    ->Name("PNG/LibpngSimplified/Rgb16To8")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(LibpngRows, Rgb16, Rgb16)
    ->Name("PNG/LibpngRows/Rgb16")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Stb, Rgb16, Rgb16, 3)->Name("PNG/Stb/Rgb16")->Unit(benchmark::kMillisecond);

}  // namespace
