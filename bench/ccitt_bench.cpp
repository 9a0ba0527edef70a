// Fax decoding beside libtiff on a Group 4 page of 5000 x 7000 pixels (A4 at 600 dpi), made
// here at start-up: lines of glyph-like strokes with a little scanner speckle, encoded by
// libtiff into one strip. Ours decodes the strip's bytes row by row as the TIFF reader
// does; libtiff decodes the same strip with TIFFReadEncodedStrip from memory.
#include <benchmark/benchmark.h>
#include <tiffio.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "bench/peers.h"
#include "formats/ccitt.h"

namespace {

using namespace zet;
using Bytes = std::vector<uint8_t>;

constexpr int kWidth = 5000;
constexpr int kHeight = 7000;

// A page with black = set bits, as libtiff expects for WhiteIsZero.
Bytes MakePage() {
  // The page is a zero-filled buffer of CCITTRowBytes bytes per row, so it starts all white.
  const size_t rowBytes = CCITTRowBytes(kWidth);
  Bytes page(rowBytes * kHeight, 0);
  // Pixels outside the page are dropped, which lets strokes and speckle be placed near the edges
  // without bounds checks; bits are MSB first, so x = 9 sets 0x40 in byte 1 of its row.
  auto set = [&](int x, int y) {
    if (x >= 0 && x < kWidth && y >= 0 && y < kHeight)
      page[static_cast<size_t>(y) * rowBytes + x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
  };
  // A fixed seed makes every call produce the same page, which CcittOurs relies on when it
  // compares its decode against a second MakePage.
  std::mt19937 rng(7);
  // Sixty glyphs of 40 x 56 pixels, each a few thick strokes.
  constexpr int kGlyphW = 40, kGlyphH = 56, kGlyphs = 60;
  std::vector<std::vector<uint8_t>> glyphs(kGlyphs, std::vector<uint8_t>(kGlyphW * kGlyphH));
  for (auto& g : glyphs) {
    const int strokes = 2 + static_cast<int>(rng() % 3);
    for (int s = 0; s < strokes; ++s) {
      const float x0 = static_cast<float>(rng() % kGlyphW),
                  y0 = static_cast<float>(rng() % kGlyphH);
      const float x1 = static_cast<float>(rng() % kGlyphW),
                  y1 = static_cast<float>(rng() % kGlyphH);
      // 101 steps along the segment each stamp a disc with dx² + dy² <= 10, such as (3, 1), which
      // gives 10, but not (3, 2), which gives 13.
      for (int t = 0; t <= 100; ++t) {
        const float x = x0 + (x1 - x0) * t / 100, y = y0 + (y1 - y0) * t / 100;
        for (int dy = -3; dy <= 3; ++dy)
          for (int dx = -3; dx <= 3; ++dx) {
            const int gx = static_cast<int>(x) + dx, gy = static_cast<int>(y) + dy;
            if (gx >= 0 && gx < kGlyphW && gy >= 0 && gy < kGlyphH && dx * dx + dy * dy <= 10)
              g[static_cast<size_t>(gy * kGlyphW + gx)] = 1;
          }
      }
    }
  }
  // Text lines with word gaps inside 300-pixel margins, a heading rule, speckle.
  for (int line = 0, y = 400; y + kGlyphH < kHeight - 400; ++line, y += 96) {
    int x = 300;
    while (x + kGlyphW < kWidth - 300) {
      // One step in seven becomes a 30-pixel word gap instead of a glyph.
      if (rng() % 7 == 0) {
        x += 30;
        continue;
      }
      const auto& g = glyphs[rng() % kGlyphs];
      for (int gy = 0; gy < kGlyphH; ++gy)
        for (int gx = 0; gx < kGlyphW; ++gx)
          if (g[static_cast<size_t>(gy * kGlyphW + gx)]) set(x + gx, y + gy);
      x += kGlyphW + 6;
    }
  }
  // The heading rule is 10 rows thick, at y = 300 to 309.
  for (int y = 300; y < 310; ++y)
    for (int x = 300; x < kWidth - 300; ++x) set(x, y);
  // The 20,000 speckle points fall anywhere on the page, margins included.
  for (int i = 0; i < 20000; ++i)
    set(static_cast<int>(rng() % kWidth), static_cast<int>(rng() % kHeight));
  return page;
}

// A TIFF in memory for libtiff to write and read.
struct MemoryFile {
  Bytes bytes;
  toff_t pos = 0;
};

// Reads are clamped to what remains past `pos`; for example, 50 bytes with pos 40 and size 100
// gives n = 10, and a position at or past the end gives 0.
tmsize_t MemRead(thandle_t h, void* buf, tmsize_t size) {
  auto* f = static_cast<MemoryFile*>(h);
  const toff_t n = std::min<toff_t>(static_cast<toff_t>(size),
                                    f->bytes.size() - std::min<toff_t>(f->pos, f->bytes.size()));
  if (n > 0) std::memcpy(buf, f->bytes.data() + f->pos, n);
  f->pos += n;
  return static_cast<tmsize_t>(n);
}
// Writes past the end grow the buffer first, zero-filling any gap left by an earlier seek.
tmsize_t MemWrite(thandle_t h, void* buf, tmsize_t size) {
  auto* f = static_cast<MemoryFile*>(h);
  if (f->pos + static_cast<toff_t>(size) > f->bytes.size()) f->bytes.resize(f->pos + size);
  std::memcpy(f->bytes.data() + f->pos, buf, static_cast<size_t>(size));
  f->pos += static_cast<toff_t>(size);
  return size;
}
toff_t MemSeek(thandle_t h, toff_t off, int whence) {
  auto* f = static_cast<MemoryFile*>(h);
  // Any whence other than SEEK_SET or SEEK_CUR is taken relative to the end of the buffer.
  f->pos = whence == SEEK_SET ? off : whence == SEEK_CUR ? f->pos + off : f->bytes.size() + off;
  return f->pos;
}
int MemClose(thandle_t) {
  return 0;
}
toff_t MemSize(thandle_t h) {
  return static_cast<MemoryFile*>(h)->bytes.size();
}
// Reporting no mapping makes libtiff fetch data through MemRead.
int MemMap(thandle_t, void**, toff_t*) {
  return 0;
}
void MemUnmap(thandle_t, void*, toff_t) {}

// The position is reset on every open because Page's single MemoryFile is shared by the writer and
// each later reader.
TIFF* OpenMemory(MemoryFile& f, const char* mode) {
  f.pos = 0;
  return TIFFClientOpen("page", mode, &f, MemRead, MemWrite, MemSeek, MemClose, MemSize, MemMap,
                        MemUnmap);
}

MemoryFile& Page() {
  // The page is encoded once, the first time any case calls Page, and setting ROWSPERSTRIP to the
  // full height puts the whole page in strip 0.
  static MemoryFile file = [] {
    MemoryFile f;
    const Bytes page = MakePage();
    TIFF* tif = OpenMemory(f, "w");
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, kWidth);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, kHeight);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 1);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
    // MINISWHITE makes a set bit black, matching MakePage.
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, kHeight);
    TIFFWriteEncodedStrip(tif, 0, const_cast<uint8_t*>(page.data()),
                          static_cast<tmsize_t>(page.size()));
    TIFFClose(tif);
    return f;
  }();
  return file;
}

// Returns strip 0 still compressed: the exact input both our decoder and the copy baseline see.
Bytes RawStrip() {
  MemoryFile& f = Page();
  TIFF* tif = OpenMemory(f, "r");
  Bytes raw(static_cast<size_t>(TIFFRawStripSize(tif, 0)));
  TIFFReadRawStrip(tif, 0, raw.data(), static_cast<tmsize_t>(raw.size()));
  TIFFClose(tif);
  return raw;
}

// Each row is decoded against `ref`, and the returned bit position feeds the next row, so the rows
// must be decoded in order from the start of the strip.
void DecodeOurs(const Bytes& raw, Bytes& out, Bytes& ref) {
  const size_t rowBytes = CCITTRowBytes(kWidth);
  // Our convention has white as set bits, so an all-0xFF reference is a blank white line before
  // row 0; resetting it on every call gives each iteration the same starting state.
  std::memset(ref.data(), 0xFF, rowBytes);
  int64_t bitPos = 0;
  for (int y = 0; y < kHeight; ++y)
    bitPos = DecodeCCITT2DRow(out.data() + static_cast<size_t>(y) * rowBytes, raw.data(),
                              raw.size(), false, 1, bitPos, ref.data(), kWidth);
}

void CcittOurs(benchmark::State& state) {
  const Bytes raw = RawStrip();
  const size_t rowBytes = CCITTRowBytes(kWidth);
  Bytes out(rowBytes * kHeight), ref(rowBytes);
  // The page must come out as it went in (ours has white set, the page black set).
  DecodeOurs(raw, out, ref);
  const Bytes page = MakePage();
  // Our output has white set and the page has black set, so each decoded byte must equal the
  // bitwise complement of the page byte; any mismatch skips the case before timing.
  for (size_t i = 0; i < out.size(); ++i)
    if (static_cast<uint8_t>(~out[i]) != page[i]) {
      state.SkipWithError("decoded page differs");
      return;
    }
  for (auto _ : state) {
    DecodeOurs(raw, out, ref);
    benchmark::DoNotOptimize(out.data());
  }
  // Throughput is counted in compressed input bytes.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * raw.size()));
}

// One libtiff handle is opened for all iterations, and each iteration decodes strip 0 again into
// the same buffer.
void CcittLibtiff(benchmark::State& state) {
  MemoryFile& f = Page();
  TIFF* tif = OpenMemory(f, "r");
  Bytes out(CCITTRowBytes(kWidth) * kHeight);
  for (auto _ : state) {
    if (TIFFReadEncodedStrip(tif, 0, out.data(), static_cast<tmsize_t>(out.size())) < 0)
      state.SkipWithError("libtiff failed");
    benchmark::DoNotOptimize(out.data());
  }
  TIFFClose(tif);
}

void CcittCopy(benchmark::State& state) {
  zet::bench::CopyBytes(state, RawStrip());
}

}  // namespace

// Wall-clock time is reported for all three cases.
BENCHMARK(CcittOurs)->Name("CCITT/Ours/G4Page")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(CcittLibtiff)->Name("CCITT/Libtiff/G4Page")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(CcittCopy)->Name("CCITT/Memcpy/G4Page")->Unit(benchmark::kMillisecond)->UseRealTime();
