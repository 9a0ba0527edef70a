// JPEG decoding beside libjpeg-turbo's own: its TurboJPEG API and its 6b API into a plain
// buffer, on a 24-megapixel photo-like picture at quality 90, baseline and progressive,
// at full size and at 1/8. The view case loads the picture as the viewer does for a
// 1000 x 600 view (the scale OptimizeLoadingParams picks) beside TurboJPEG at that scale.
#include <benchmark/benchmark.h>
#include <turbojpeg.h>

// jpeglib.h needs size_t and FILE declared first.
#include <jpeglib.h>
#include <cstddef>
#include <cstdio>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "bench/peers.h"
#include "formats/jpeg.h"
#include "loader/io.h"

namespace {

using namespace zet;
using Bytes = std::vector<uint8_t>;

constexpr int kWidth = 6000;
constexpr int kHeight = 4000;
constexpr int kViewW = 1000, kViewH = 600;

uint32_t Noise(uint32_t x, uint32_t y, uint32_t c) {
  uint32_t h = x * 374761393u + y * 668265263u + c * 2246822519u;
  h = (h ^ (h >> 13)) * 1274126177u;
  return h ^ (h >> 16);
}

// Smooth shading, some hard edges and a little sensor noise, like a photo: about 2 to 3
// bits per pixel at quality 90.
uint8_t Shade(int x, int y, int c) {
  int v = (x * (3 + c) / 40 + y * (5 - c) / 30 + (x * y) / 90000) % 200;
  if (((x / 300) + (y / 200)) % 5 == 0) v += 40;
  v += static_cast<int>(
      Noise(static_cast<uint32_t>(x), static_cast<uint32_t>(y), static_cast<uint32_t>(c)) % 6);
  return static_cast<uint8_t>(v);
}

Bytes Write(bool progressive) {
  jpeg_compress_struct c{};
  jpeg_error_mgr err{};
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* out = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&c, &out, &size);
  c.image_width = kWidth;
  c.image_height = kHeight;
  c.input_components = 3;
  c.in_color_space = JCS_RGB;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, 90, TRUE);
  if (progressive) jpeg_simple_progression(&c);
  jpeg_start_compress(&c, TRUE);
  Bytes row(size_t{kWidth} * 3);
  while (c.next_scanline < c.image_height) {
    const int y = static_cast<int>(c.next_scanline);
    for (int x = 0; x < kWidth; ++x)
      for (int k = 0; k < 3; ++k) row[static_cast<size_t>(x) * 3 + k] = Shade(x, y, k);
    JSAMPROW rows[1] = {row.data()};
    jpeg_write_scanlines(&c, rows, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  Bytes file(out, out + size);
  std::free(out);
  return file;
}

const Bytes& Baseline() {
  static const Bytes file = Write(false);
  return file;
}
const Bytes& Progressive() {
  static const Bytes file = Write(true);
  return file;
}

void Ours(benchmark::State& state, const Bytes& (*file)(), TIOJPEGScale scale) {
  bench::OursDecode(
      state, file(),
      [scale](TZEStream& stream, TZEBitmap& bitmap, TIOParams& params, TProgressRec& progress) {
        params.JPEG_Scale = scale;
        DecodeJpegStream(stream, bitmap, params, progress);
        return true;
      });
}

// The viewer's way: the loader with the hints for the view, content detection included.
void OursView(benchmark::State& state, const Bytes& (*file)()) {
  const Bytes& bytes = file();
  TZEBitmap bitmap;
  bitmap.SetOrigin(zeboTOPLEFT);
  TZetIO io(&bitmap);
  for (auto _ : state) {
    io.Params.OptimizeLoadingParams(kViewW, kViewH, true);
    if (!io.LoadFromBuffer(bytes.data(), bytes.size())) state.SkipWithError("decoding failed");
    benchmark::DoNotOptimize(bitmap.ScanLine(0));
  }
  state.SetLabel(std::to_string(bitmap.Width()) + "x" + std::to_string(bitmap.Height()));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}

// TurboJPEG into one buffer of blue-green-red rows, as our bitmap holds them.
void Turbo(benchmark::State& state, const Bytes& (*file)(), int scale) {
  const Bytes& bytes = file();
  const int w = (kWidth + scale - 1) / scale, h = (kHeight + scale - 1) / scale;
  const int pitch = (w * 3 + 3) & ~3;
  Bytes out(static_cast<size_t>(pitch) * h);
  tjhandle handle = tjInitDecompress();
  for (auto _ : state) {
    if (tjDecompress2(handle, bytes.data(), static_cast<unsigned long>(bytes.size()), out.data(), w,
                      pitch, h, TJPF_BGR, 0) != 0)
      state.SkipWithError(tjGetErrorStr2(handle));
    benchmark::DoNotOptimize(out.data());
  }
  tjDestroy(handle);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}

// The 6b API with the library's memory source into a plain buffer, all rows at once.
void Libjpeg(benchmark::State& state, const Bytes& (*file)(), int scale) {
  const Bytes& bytes = file();
  const int w = (kWidth + scale - 1) / scale, h = (kHeight + scale - 1) / scale;
  const size_t pitch = static_cast<size_t>((w * 3 + 3) & ~3);
  Bytes out(pitch * h);
  std::vector<JSAMPROW> rows(static_cast<size_t>(h));
  for (int y = 0; y < h; ++y) rows[static_cast<size_t>(y)] = out.data() + pitch * y;
  for (auto _ : state) {
    jpeg_decompress_struct d{};
    jpeg_error_mgr err{};
    d.err = jpeg_std_error(&err);
    jpeg_create_decompress(&d);
    jpeg_mem_src(&d, bytes.data(), static_cast<unsigned long>(bytes.size()));
    jpeg_read_header(&d, TRUE);
    d.out_color_space = JCS_EXT_BGR;
    d.scale_num = 1;
    d.scale_denom = static_cast<unsigned>(scale);
    jpeg_start_decompress(&d);
    while (d.output_scanline < d.output_height)
      jpeg_read_scanlines(&d, rows.data() + d.output_scanline, d.output_height - d.output_scanline);
    jpeg_finish_decompress(&d);
    jpeg_destroy_decompress(&d);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}

#define JPEG_CASE(Case, file, ourScale, factor)  \
  BENCHMARK_CAPTURE(Ours, Case, file, ourScale)  \
      ->Name("JPEG/Ours/" #Case)                 \
      ->Unit(benchmark::kMillisecond);           \
  BENCHMARK_CAPTURE(Turbo, Case, file, factor)   \
      ->Name("JPEG/TurboJPEG/" #Case)            \
      ->Unit(benchmark::kMillisecond);           \
  BENCHMARK_CAPTURE(Libjpeg, Case, file, factor) \
      ->Name("JPEG/Libjpeg6b/" #Case)            \
      ->Unit(benchmark::kMillisecond);

JPEG_CASE(Baseline, Baseline, ioJPEG_FULLSIZE, 1)
JPEG_CASE(BaselineEighth, Baseline, ioJPEG_EIGHTH, 8)
JPEG_CASE(Progressive, Progressive, ioJPEG_FULLSIZE, 1)
JPEG_CASE(ProgressiveEighth, Progressive, ioJPEG_EIGHTH, 8)

// 6000 x 4000 in a 1000 x 600 view: OptimizeLoadingParams asks for 1/4 (1500 x 1000).
BENCHMARK_CAPTURE(OursView, ViewFit, Baseline)
    ->Name("JPEG/Ours/ViewFit")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Turbo, ViewFit, Baseline, 4)
    ->Name("JPEG/TurboJPEG/ViewFit")
    ->Unit(benchmark::kMillisecond);

}  // namespace
