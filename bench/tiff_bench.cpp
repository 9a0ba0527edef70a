// TIFF decoding beside libtiff on the same bytes: its whole-picture RGBA read, and its raw
// strip decode (decompression and predictor, no colour conversion) as the floor a reader
// of these files stands on. The files are written by libtiff in memory.
#include <benchmark/benchmark.h>
#include <tiffio.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "bench/peers.h"
#include "formats/gif_lzw.h"
#include "formats/tiff_ifd.h"

namespace {

using namespace zet;
using Bytes = std::vector<uint8_t>;

// A file in memory for libtiff's client I/O, readable and writable.
struct MemFile {
  // The file's bytes; writes past the end grow it.
  Bytes data;
  // Read and write offset, moved by MemRead, MemWrite and MemSeek.
  toff_t pos = 0;
};

// Copies at most what remains after pos: with 100 bytes, pos 90 and n 32, 10 bytes come back, and
// 0 once pos reaches the end.
tsize_t MemRead(thandle_t h, tdata_t buf, tsize_t n) {
  auto* f = static_cast<MemFile*>(h);
  const toff_t left = f->pos < f->data.size() ? f->data.size() - f->pos : 0;
  const tsize_t k = static_cast<tsize_t>(std::min<toff_t>(left, static_cast<toff_t>(n)));
  std::memcpy(buf, f->data.data() + f->pos, static_cast<size_t>(k));
  f->pos += static_cast<toff_t>(k);
  return k;
}
// A write past the end resizes first, so a gap left by seeking beyond the end is zero-filled.
tsize_t MemWrite(thandle_t h, tdata_t buf, tsize_t n) {
  auto* f = static_cast<MemFile*>(h);
  if (f->pos + static_cast<toff_t>(n) > f->data.size())
    f->data.resize(f->pos + static_cast<toff_t>(n));
  std::memcpy(f->data.data() + f->pos, buf, static_cast<size_t>(n));
  f->pos += static_cast<toff_t>(n);
  return n;
}
// Any other whence leaves pos unchanged; SEEK_END counts from the current size.
toff_t MemSeek(thandle_t h, toff_t off, int whence) {
  auto* f = static_cast<MemFile*>(h);
  if (whence == SEEK_SET) f->pos = off;
  if (whence == SEEK_CUR) f->pos += off;
  if (whence == SEEK_END) f->pos = f->data.size() + off;
  return f->pos;
}
// Nothing to release: the MemFile belongs to the caller.
int MemClose(thandle_t) {
  return 0;
}
toff_t MemSize(thandle_t h) {
  return static_cast<MemFile*>(h)->data.size();
}
// Reports no mapping, so libtiff reads through MemRead.
int MemMap(thandle_t, tdata_t*, toff_t*) {
  return 0;
}
void MemUnmap(thandle_t, tdata_t, toff_t) {}

// `f` must outlive the returned TIFF until TIFFClose, which still writes into it.
TIFF* OpenMem(MemFile& f, const char* mode) {
  return TIFFClientOpen("mem", mode, &f, MemRead, MemWrite, MemSeek, MemClose, MemSize, MemMap,
                        MemUnmap);
}

// A photo-like RGB picture: smooth gradients with some texture, as scans and photos are.
Bytes MakeFile(int w, int h, uint16_t compression, bool predictor) {
  MemFile f;
  TIFF* t = OpenMem(f, "w");
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, w);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, h);
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 3);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
  TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(t, TIFFTAG_COMPRESSION, compression);
  if (predictor) TIFFSetField(t, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
  // 16 rows per strip: 4000 rows make 250 strips; 3000 rows make 188, the last one 8 rows.
  TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 16);
  std::vector<uint8_t> row(static_cast<size_t>(w) * 3);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      // A value from 0 to 7 added to both gradients, so neighbouring pixels differ a little.
      const int texture = ((x * 7) ^ (y * 3)) & 7;
      row[3 * x] = static_cast<uint8_t>(x * 255 / w + texture);
      row[3 * x + 1] = static_cast<uint8_t>(y * 255 / h + texture);
      // Blue rises by 4 per 16-pixel block step in x or y.
      row[3 * x + 2] = static_cast<uint8_t>((x / 16 + y / 16) * 4);
    }
    // Rows go in order from 0; the encoder fills and compresses strips as they complete.
    TIFFWriteScanline(t, row.data(), static_cast<uint32_t>(y), 0);
  }
  // Flushes the last strip and the directory; only then does f.data hold a whole file.
  TIFFClose(t);
  return f.data;
}

const Bytes& LzwFile() {
  // Built once, on first call, so writing the 24-megapixel file stays outside the timed loop.
  static const Bytes file = MakeFile(6000, 4000, COMPRESSION_LZW, true);
  return file;
}
const Bytes& DeflateFile() {
  static const Bytes file = MakeFile(6000, 4000, COMPRESSION_ADOBE_DEFLATE, true);
  return file;
}
const Bytes& PackBitsFile() {
  // 12 megapixels without a predictor.
  static const Bytes file = MakeFile(4000, 3000, COMPRESSION_PACKBITS, false);
  return file;
}

void TiffOurs(benchmark::State& state, const Bytes& (*file)()) {
  // The lambda routes LZW strips through DecodeTIFFLZWRow and counts a non-empty bitmap as
  // success.
  bench::OursDecode(state, file(), [](TZEStream& s, TZEBitmap& b, TIOParams& p, TProgressRec& r) {
    p.TIFF_LZWDecompFunc = DecodeTIFFLZWRow;
    ReadTIFFStream(s, b, p, r, false);
    return !b.IsEmpty();
  });
}

void TiffLibtiffRGBA(benchmark::State& state, const Bytes& (*file)()) {
  // One copy of the file per benchmark; pos goes back to 0 each iteration because reads advance
  // it.
  MemFile f{file(), 0};
  std::vector<uint32_t> raster;
  for (auto _ : state) {
    f.pos = 0;
    TIFF* t = OpenMem(f, "r");
    uint32_t w = 0, h = 0;
    TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(t, TIFFTAG_IMAGELENGTH, &h);
    // One 32-bit pixel each: 6000 x 4000 is 24 million entries; the vector grows only on the first
    // iteration.
    raster.resize(static_cast<size_t>(w) * h);
    if (!TIFFReadRGBAImageOriented(t, w, h, raster.data(), ORIENTATION_TOPLEFT, 0))
      state.SkipWithError("libtiff failed");
    benchmark::DoNotOptimize(raster.data());
    TIFFClose(t);
  }
  // Throughput is in compressed input bytes, the same measure as TiffLibtiffStrips.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.data.size()));
}

void TiffLibtiffStrips(benchmark::State& state, const Bytes& (*file)()) {
  MemFile f{file(), 0};
  std::vector<uint8_t> strip;
  for (auto _ : state) {
    f.pos = 0;
    TIFF* t = OpenMem(f, "r");
    // The decoded size of a full 16-row strip, e.g. 16 x 6000 x 3 = 288000 bytes; every strip
    // reuses this buffer.
    strip.resize(static_cast<size_t>(TIFFStripSize(t)));
    for (tstrip_t s = 0; s < TIFFNumberOfStrips(t); ++s)
      if (TIFFReadEncodedStrip(t, s, strip.data(), static_cast<tmsize_t>(strip.size())) < 0)
        state.SkipWithError("libtiff failed");
    benchmark::DoNotOptimize(strip.data());
    TIFFClose(t);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.data.size()));
}

void TiffCopy(benchmark::State& state, const Bytes& (*file)()) {
  // The plain copy of the same bytes.
  bench::CopyBytes(state, file());
}

// Four runs per file, named TIFF/<runner>/<case>, all in milliseconds.
#define TIFF_CASE(NAME, FILE)                      \
  BENCHMARK_CAPTURE(TiffOurs, NAME, FILE)          \
      ->Name("TIFF/Ours/" #NAME)                   \
      ->Unit(benchmark::kMillisecond);             \
  BENCHMARK_CAPTURE(TiffLibtiffRGBA, NAME, FILE)   \
      ->Name("TIFF/LibtiffRGBA/" #NAME)            \
      ->Unit(benchmark::kMillisecond);             \
  BENCHMARK_CAPTURE(TiffLibtiffStrips, NAME, FILE) \
      ->Name("TIFF/LibtiffStrips/" #NAME)          \
      ->Unit(benchmark::kMillisecond);             \
  BENCHMARK_CAPTURE(TiffCopy, NAME, FILE)->Name("TIFF/Memcpy/" #NAME)->Unit(benchmark::kMillisecond)

// Each case gets the accessor, not the bytes, so a file is built only when its first benchmark
// runs.
TIFF_CASE(RgbLzwPredictor24MP, LzwFile);
TIFF_CASE(RgbDeflatePredictor24MP, DeflateFile);
TIFF_CASE(RgbPackBits12MP, PackBitsFile);

}  // namespace
