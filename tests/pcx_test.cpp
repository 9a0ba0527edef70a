/*
 * Tests the PCX and DCX readers on pictures built in memory. A small writer assembles headers,
 * run-length data and palettes. Decode runs a reader through a memory stream with a progress
 * record and reports whether the reader set the abort flag, and the tests then check pixels and
 * parameters. Further tests cover runs split by the reader's buffer, bad headers and tables, every
 * truncation of valid files, DCX page selection, loading through TZetIO and agreement with Pillow
 * on files written by other programs. A rejected file shows up as a set abort flag, so each test
 * checks that before looking at pixels.
 */
#include "formats/pcx.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "loader/io.h"
#include "pillow_oracle.h"
#include "tests/test_support.h"

// Fixtures name only the fields that matter; the rest keep their defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace zet {
namespace {

// ---- a tiny PCX writer

struct PcxFixture {
  // Size in pixels; the header stores the inclusive end coordinates xmin+w-1 and ymin+h-1.
  int w = 1;
  int h = 1;
  int xmin = 0;
  int ymin = 0;
  // Bits per pixel in one plane; with several planes the bits combine, so 1 bit in 4 planes reads
  // as one 4-bit, 16-colour sample.
  int bits = 8;
  int planes = 1;
  int bpl = -1;  // -1: just enough for the width, rounded up to even
  // 1 selects run-length data and 0 raw bytes; the reader rejects 2.
  int encoding = 1;
  int version = 5;
  // A zero in either makes the reader fall back to the default 300 for both.
  int dpiX = 72;
  int dpiY = 72;
  std::vector<uint32_t> headerPalette;  // 0xRRGGBB, up to 16
  Bytes data;                           // as stored after the header
  std::vector<uint32_t> endPalette;     // when not empty: 0x0C and 256 entries after the data
};

void Put16(Bytes& b, size_t at, uint32_t v) {
  b[at] = v & 0xFF;
  b[at + 1] = (v >> 8) & 0xFF;
}

// Fills a 128-byte header at fixed offsets, then appends the data and the optional end palette. It
// never checks that the data fits the declared size, so tests can pass short or oversized data.
Bytes MakePcx(const PcxFixture& s) {
  Bytes out(128, 0);
  out[0] = 0x0A;
  out[1] = static_cast<uint8_t>(s.version);
  out[2] = static_cast<uint8_t>(s.encoding);
  out[3] = static_cast<uint8_t>(s.bits);
  Put16(out, 4, s.xmin);
  Put16(out, 6, s.ymin);
  Put16(out, 8, s.xmin + s.w - 1);
  Put16(out, 10, s.ymin + s.h - 1);
  Put16(out, 12, s.dpiX);
  Put16(out, 14, s.dpiY);
  for (size_t i = 0; i < s.headerPalette.size(); ++i) {
    out[16 + 3 * i] = (s.headerPalette[i] >> 16) & 0xFF;
    out[17 + 3 * i] = (s.headerPalette[i] >> 8) & 0xFF;
    out[18 + 3 * i] = s.headerPalette[i] & 0xFF;
  }
  out[65] = static_cast<uint8_t>(s.planes);
  // The default line length is one plane line in bytes, rounded up to even. For example, w 3 at 8
  // bits is 3 bytes, rounded to 4, while w 10 at 1 bit is 2 bytes and stays 2.
  const int bpl = s.bpl >= 0 ? s.bpl : ((s.w * s.bits + 7) / 8 + 1) / 2 * 2;
  Put16(out, 66, bpl);
  out.insert(out.end(), s.data.begin(), s.data.end());
  if (!s.endPalette.empty()) {
    out.push_back(0x0C);
    for (int i = 0; i < 256; ++i) {
      // Entries beyond those given are black, so the palette always has 256 entries.
      const uint32_t c = i < static_cast<int>(s.endPalette.size()) ? s.endPalette[i] : 0;
      out.push_back((c >> 16) & 0xFF);
      out.push_back((c >> 8) & 0xFF);
      out.push_back(c & 0xFF);
    }
  }
  return out;
}

// Run-length encodes bytes the way writers do: runs of up to 63, literals below 0xC0.
Bytes Rle(const Bytes& raw) {
  Bytes out;
  for (size_t i = 0; i < raw.size();) {
    // A run is capped at 63, so 0xC0 | n always fits in one byte.
    size_t n = 1;
    while (i + n < raw.size() && raw[i + n] == raw[i] && n < 63) ++n;
    // A single byte goes out bare unless it is 0xC0 or above, since the reader would take such a
    // byte for a count: a lone 0xC5 becomes 0xC1 0xC5. Runs do not stop at line ends.
    if (n > 1 || raw[i] >= 0xC0) out.push_back(static_cast<uint8_t>(0xC0 | n));
    out.push_back(raw[i]);
    i += n;
  }
  return out;
}

// A DCX file holding the given PCX pictures.
Bytes MakeDcx(const std::vector<Bytes>& pages) {
  Bytes out = {0xB1, 0x68, 0xDE, 0x3A};
  // The first page follows the magic, one offset per page and a zero terminator; two pages put it
  // at 4 + 4*3 = 16.
  uint32_t offset = static_cast<uint32_t>(4 + 4 * (pages.size() + 1));
  for (const Bytes& p : pages) {
    for (int i = 0; i < 4; ++i) out.push_back((offset >> (8 * i)) & 0xFF);
    offset += static_cast<uint32_t>(p.size());
  }
  // The zero offset ends the table.
  out.insert(out.end(), 4, 0);
  for (const Bytes& p : pages) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// ---- decoding

struct Decoded {
  bool aborted = false;
  // The bitmap lives on the heap, so returning a Decoded moves only the pointer.
  std::unique_ptr<TZEBitmap> bitmap = std::make_unique<TZEBitmap>();
  TIOParams params;
};

// index chooses the DCX page by being set in the params before the call. preview asks only for the
// header information and leaves the bitmap empty.
Decoded Decode(const Bytes& bytes, bool preview = false, bool dcx = false, int index = 0) {
  Decoded d;
  TZEMemoryStream stream(bytes.data(), bytes.size());
  bool aborting = false;
  TProgressRec progress;
  progress.Aborting = &aborting;
  d.params.SetImageIndex(index);
  if (dcx)
    DCXReadStream(stream, *d.bitmap, d.params, preview, progress);
  else
    PCXReadStream(stream, *d.bitmap, d.params, preview, progress,
                  static_cast<int64_t>(bytes.size()));
  // The readers report rejection by setting the flag the progress record points to, so that flag
  // is copied out.
  d.aborted = aborting;
  return d;
}

// A 16-entry header palette with distinct colours only at indices 0, 1, 2, 4 and 15, the ones the
// tests reach; the rest are gray.
std::vector<uint32_t> Ega() {
  std::vector<uint32_t> p(16, kGray);
  p[0] = kBlack;
  p[1] = kRed;
  p[2] = kGreen;
  p[4] = kBlue;
  p[15] = kWhite;
  return p;
}

// ---- pixels

TEST(PCX, DecodesPixels) {
  struct Case {
    const char* name;
    Bytes file;
    TZEPixelFormat format;
    std::vector<uint32_t> pixels;  // top row first
  };
  // In the first case the data 5 0 1 maps to red, gray and blue, and the final 0 pads the line to
  // its even length of 4. In the 1-bit case 0xA0 0x40 holds the bits 1010 0000 01. In the 2-bit
  // case 0x1B holds the indices 0, 1, 2, 3 and 0x40 holds a 1.
  const Case cases[] = {
      {"8-bit: the end palette colours the indices",
       MakePcx({.w = 3,
                .h = 1,
                .data = Rle({5, 0, 1, 0}),
                .endPalette = {kGray, kBlue, 0, 0, 0, kRed}}),
       ze24RGB,
       {kRed, kGray, kBlue}},
      {"8-bit: a run that crosses the end of a line goes on in the next",
       // 4 x 2, 4 bytes a line: 1 1 then a run of three zeros, then 2 2 2.
       MakePcx(
           {.w = 4, .h = 2, .data = {1, 1, 0xC3, 0, 2, 2, 2}, .endPalette = {kGray, kRed, kBlue}}),
       ze24RGB,
       {kRed, kRed, kGray, kGray, kGray, kBlue, kBlue, kBlue}},
      {"8-bit uncompressed, odd line length",
       MakePcx({.w = 3,
                .h = 2,
                .bpl = 3,
                .encoding = 0,
                .data = {1, 2, 0, 2, 1, 0},
                .endPalette = {kGray, kRed, kBlue}}),
       ze24RGB,
       {kRed, kBlue, kGray, kBlue, kRed, kGray}},
      {"1-bit: bit 1 is white",
       MakePcx({.w = 10, .h = 1, .bits = 1, .data = Rle({0xA0, 0x40})}),
       ze1g,
       {kWhite, kBlack, kWhite, kBlack, kBlack, kBlack, kBlack, kBlack, kBlack, kWhite}},
      {"4-bit nibbles of odd width: the last low nibble is not stored",
       MakePcx({.w = 3, .h = 1, .bits = 4, .headerPalette = Ega(), .data = Rle({0x12, 0x4F})}),
       ze24RGB,
       {kRed, kGreen, kBlue}},
      {"four 1-bit planes index the header palette",
       // Pixel 0: plane 0 -> 1 (red); pixel 1: plane 1 -> 2 (green); pixel 2: plane 2 -> 4
       // (blue); pixel 3: all planes -> 15 (white).
       MakePcx({.w = 4,
                .h = 1,
                .bits = 1,
                .planes = 4,
                .headerPalette = Ega(),
                .data = Rle({0x90, 0, 0x50, 0, 0x30, 0, 0x10, 0})}),
       ze24RGB,
       {kRed, kGreen, kBlue, kWhite}},
      {"24-bit: red, green and blue planes",
       MakePcx({.w = 2, .h = 1, .planes = 3, .data = Rle({0xFF, 0, 0, 0, 0, 0xFF})}),
       ze24RGB,
       {kRed, kBlue}},
      {"x min 10 to x max 19 is 10 pixels wide",
       MakePcx({.w = 10, .h = 1, .xmin = 10, .data = Rle(Bytes(10, 1)), .endPalette = {0, kRed}}),
       ze24RGB, std::vector<uint32_t>(10, kRed)},
      {"lines shorter than the width: the rest is palette entry 0",
       MakePcx({.w = 3, .h = 1, .bpl = 2, .data = {1, 1}, .endPalette = {kGray, kRed}}),
       ze24RGB,
       {kRed, kRed, kGray}},
      {"data that ends early: the rest is black",
       MakePcx({.w = 2, .h = 2, .planes = 3, .data = {0xC1, 0xFF}}),
       ze24RGB,
       {kRed, kBlack, kBlack, kBlack}},
      {"2-bit CGA pictures take four colours from the header palette",
       MakePcx({.w = 5, .h = 1, .bits = 2, .headerPalette = Ega(), .data = Rle({0x1B, 0x40})}),
       ze24RGB,
       {kBlack, kRed, kGreen, kGray, kRed}},
      {"three 1-bit planes: a black picture of the right size",
       MakePcx({.w = 2,
                .h = 2,
                .bits = 1,
                .planes = 3,
                .headerPalette = Ega(),
                .data = Rle(Bytes(12, 0xFF))}),
       ze24RGB,
       {kBlack, kBlack, kBlack, kBlack}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Decoded d = Decode(c.file);
    ASSERT_FALSE(d.aborted);
    // Only the single-plane 1-bit picture stays bilevel; every other layout here is expanded to
    // 24-bit RGB.
    EXPECT_EQ(d.bitmap->PixelFormat(), c.format);
    EXPECT_EQ(AllRgb(*d.bitmap), c.pixels);
  }
}

TEST(PCX, DecodesRunsAcrossTheReadBuffer) {
  // 70 lines of 1000 bytes, alternating so that they stay literals, with a run of five
  // that the writer puts at data offsets 65535 and 65536: the reader's 64 KiB block ends
  // between its two bytes.
  Bytes raw(70000);
  // Alternating 1 and 2 keeps Rle from forming runs, so each raw byte before the run is one data
  // byte and the run's count lands exactly at data offset 65535.
  for (size_t i = 0; i < raw.size(); ++i) raw[i] = static_cast<uint8_t>(1 + i % 2);
  for (size_t i = 65535; i < 65540; ++i) raw[i] = 7;
  const Bytes data = Rle(raw);
  // Confirms the setup; if Rle's output shifted, the buffer split would not be exercised.
  ASSERT_EQ(data[65535], 0xC5);
  std::vector<uint32_t> grays(256);
  // A gray palette where index i has i in every channel, so each expected pixel is v * 0x010101.
  for (uint32_t i = 0; i < 256; ++i) grays[i] = i * 0x010101;
  Decoded d = Decode(MakePcx({.w = 1000, .h = 70, .data = data, .endPalette = grays}));
  ASSERT_FALSE(d.aborted);
  std::vector<uint32_t> expected;
  for (uint8_t v : raw) expected.push_back(v * 0x010101u);
  EXPECT_EQ(AllRgb(*d.bitmap), expected);
}

// ---- parameters

TEST(PCX, FillsParameters) {
  struct Case {
    const char* name;
    Bytes file;
    int bitsPerSample, samplesPerPixel, colorMapCount, dpiX, dpiY;
  };
  // The number of samples follows the planes: three 8-bit planes give 3 samples and no palette. A
  // single plane reports 2, 16 or 256 palette entries for 1, 4 or 8 bits.
  const Case cases[] = {
      {"8-bit", MakePcx({.dpiX = 150, .dpiY = 75, .data = {0}, .endPalette = {kRed}}), 8, 1, 256,
       150, 75},
      {"a zero resolution makes both the default", MakePcx({.dpiX = 72, .dpiY = 0, .data = {0}}), 8,
       1, 256, 300, 300},
      {"1-bit", MakePcx({.bits = 1, .headerPalette = Ega(), .data = {0}}), 1, 1, 2, 72, 72},
      {"4-bit nibbles", MakePcx({.bits = 4, .headerPalette = Ega(), .data = {0}}), 4, 1, 16, 72,
       72},
      {"four 1-bit planes count as one 4-bit sample",
       MakePcx({.bits = 1, .planes = 4, .headerPalette = Ega(), .data = Bytes(8, 0)}), 4, 1, 16, 72,
       72},
      {"24-bit has no palette", MakePcx({.planes = 3, .data = Bytes(6, 0)}), 8, 3, 0, 72, 72},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Preview and full decoding must report the same parameters; they differ only in the bitmap,
    // which stays empty in preview.
    for (bool preview : {true, false}) {
      Decoded d = Decode(c.file, preview);
      ASSERT_FALSE(d.aborted);
      EXPECT_EQ(d.params.BitsPerSample, c.bitsPerSample);
      EXPECT_EQ(d.params.SamplesPerPixel, c.samplesPerPixel);
      EXPECT_EQ(d.params.ColorMapCount(), c.colorMapCount);
      EXPECT_EQ(d.params.DpiX(), c.dpiX);
      EXPECT_EQ(d.params.DpiY(), c.dpiY);
      EXPECT_EQ(d.params.ImageCount(), 1);
      EXPECT_EQ(d.params.PCX_Version, 5);
      EXPECT_EQ(d.bitmap->IsEmpty(), preview);
    }
  }
  // Version 3 is kept as given, the end palette lands in ColorMap with entry 5 red, and
  // OriginalHeight reports the file's height.
  Decoded d = Decode(
      MakePcx({.w = 2, .h = 1, .version = 3, .data = {0, 0}, .endPalette = {0, 0, 0, 0, 0, kRed}}));
  EXPECT_EQ(d.params.PCX_Version, 3);
  EXPECT_EQ(d.params.ColorMap[5], CreateRGB(255, 0, 0));
  EXPECT_EQ(d.params.Width, 2);
  EXPECT_EQ(d.params.OriginalHeight, 1);
}

// ---- DCX

TEST(DCX, ReadsThePageAtTheIndexClampedToThePages) {
  std::vector<Bytes> pages;
  for (uint32_t colour : {kRed, kGreen, kBlue})
    pages.push_back(MakePcx({.w = 1 + static_cast<int>(pages.size()),
                             .h = 1,
                             .data = Rle({1, 1, 1}),
                             .endPalette = {0, colour}}));
  const Bytes dcx = MakeDcx(pages);
  // An index past the last page reads the last page and a negative one reads the first. The page
  // actually read is written back into ImageIndex and DCX_ImageIndex.
  for (int index : {0, 1, 2, 7, -1}) {
    SCOPED_TRACE(index);
    Decoded d = Decode(dcx, false, true, index);
    ASSERT_FALSE(d.aborted);
    const int page = std::clamp(index, 0, 2);
    EXPECT_EQ(d.params.ImageIndex(), page);
    EXPECT_EQ(d.params.DCX_ImageIndex, page);
    EXPECT_EQ(d.params.ImageCount(), 3);
    EXPECT_EQ(d.bitmap->Width(), page + 1);
    EXPECT_EQ(Rgb(*d.bitmap, 0, 0), (std::array{kRed, kGreen, kBlue}[page]));
  }
  // Preview still reads the chosen page's header, so Width is the second page's 2.
  Decoded preview = Decode(dcx, true, true, 1);
  EXPECT_FALSE(preview.aborted);
  EXPECT_EQ(preview.params.Width, 2);
  EXPECT_EQ(preview.params.ImageCount(), 3);

  TZEMemoryStream stream(dcx.data(), dcx.size());
  EXPECT_EQ(DCXPageCount(stream), 3);
  // DCXPageCount puts the stream back where it found it.
  EXPECT_EQ(stream.Position(), 0);
}

TEST(DCX, CountsAtMost1024Pages) {
  const Bytes page = MakePcx({.data = {0}});
  Bytes dcx = {0xB1, 0x68, 0xDE, 0x3A};
  // All 1500 table entries point at the one page right after the table, and no zero terminator
  // stops them.
  const uint32_t offset = 4 + 4 * 1500;
  for (int i = 0; i < 1500; ++i)
    for (int k = 0; k < 4; ++k) dcx.push_back((offset >> (8 * k)) & 0xFF);
  dcx.insert(dcx.end(), page.begin(), page.end());
  TZEMemoryStream stream(dcx.data(), dcx.size());
  // Counting stops at 1024 entries, and index 2000 is clamped to the last counted page, 1023.
  EXPECT_EQ(DCXPageCount(stream), 1024);
  Decoded d = Decode(dcx, false, true, 2000);
  EXPECT_FALSE(d.aborted);
  EXPECT_EQ(d.params.ImageCount(), 1024);
  EXPECT_EQ(d.params.ImageIndex(), 1023);
}

TEST(DCX, RejectsBadTables) {
  const Bytes page = MakePcx({.data = {0}});
  // A first offset of zero means no pages, so the valid picture after it is not read.
  Bytes empty = {0xB1, 0x68, 0xDE, 0x3A, 0, 0, 0, 0};
  empty.insert(empty.end(), page.begin(), page.end());
  Bytes pastEnd = MakeDcx({page});
  pastEnd[4] = 0xFF;                                 // the first page's offset lies beyond the file
  Bytes noEnd = {0xB1, 0x68, 0xDE, 0x3A, 12, 0, 0};  // the table is cut short
  Bytes wrongMagic = MakeDcx({page});
  wrongMagic[0] = 0;
  Bytes pageBroken = MakeDcx({page});
  // Offset 12 is the page's first byte: 4 bytes of magic, one 4-byte offset and the 4-byte
  // terminator.
  pageBroken[12] = 0x0B;  // the page's manufacturer byte
  // Every bad container and the empty buffer must abort and leave the bitmap empty, in preview and
  // in full decoding.
  for (const Bytes& file : {empty, pastEnd, noEnd, wrongMagic, pageBroken, Bytes{}}) {
    for (bool preview : {true, false}) {
      Decoded d = Decode(file, preview, true);
      EXPECT_TRUE(d.aborted);
      EXPECT_TRUE(d.bitmap->IsEmpty());
    }
  }
  TZEMemoryStream stream(empty.data(), empty.size());
  EXPECT_EQ(DCXPageCount(stream), 0);
}

// ---- bad input

TEST(PCX, RejectsBadHeadersAndAbsurdSizes) {
  struct Case {
    const char* name;
    Bytes file;
  };
  Bytes wrongManufacturer = MakePcx({.data = {0}});
  wrongManufacturer[0] = 0x0B;
  // In the x-max case, w 0 with xmin 5 stores x max 4. The last two cases declare pictures far
  // larger than their two data bytes; the second asks for 255 planes of 65535-byte lines over
  // 60000 rows. Each case must abort.
  const Case cases[] = {
      {"empty", {}},
      {"one byte", {0x0A}},
      {"header cut short", Bytes(100, 0x0A)},
      {"manufacturer not 0x0A", wrongManufacturer},
      {"more than 8 bits a plane", MakePcx({.bits = 16, .data = {0}})},
      {"encoding 2", MakePcx({.encoding = 2, .data = {0}})},
      {"x max before x min", MakePcx({.w = 0, .xmin = 5, .data = {0}})},
      {"65535 x 65535 from a few bytes", MakePcx({.w = 65535, .h = 65535, .data = {0xFF, 1}})},
      {"long lines in many planes from a few bytes",
       MakePcx({.w = 4, .h = 60000, .planes = 255, .bpl = 65535, .data = {0xFF, 1}})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (bool preview : {true, false}) {
      Decoded d = Decode(c.file, preview);
      EXPECT_TRUE(d.aborted);
      EXPECT_TRUE(d.bitmap->IsEmpty());
    }
  }
}

TEST(PCX, EveryPrefixOfAValidFileDecodesCleanly) {
  // The files cover a literal 0xC5, a 9-pixel-wide 1-bit picture, four bit planes and uncompressed
  // three-plane data.
  const Bytes files[] = {
      MakePcx({.w = 5,
               .h = 3,
               .data = Rle({1, 1, 1, 2, 2, 0, 3, 3, 3, 3, 3, 0, 0xC5, 1, 2, 3, 4, 5, 0}),
               .endPalette = {kRed, kGreen, kBlue, kWhite}}),
      MakePcx({.w = 9, .h = 2, .bits = 1, .data = Rle({0xFF, 0x80, 0x12, 0x34})}),
      MakePcx({.w = 3,
               .h = 2,
               .bits = 1,
               .planes = 4,
               .headerPalette = Ega(),
               .data = Rle(Bytes(16, 0xA5))}),
      MakePcx({.w = 3, .h = 2, .planes = 3, .encoding = 0, .data = Bytes(24, 0x7F)}),
  };
  for (const Bytes& file : files) {
    ASSERT_FALSE(Decode(file).aborted);
    // A prefix of any length, from 0 bytes to the whole file, may be rejected. When one is
    // accepted, AllRgb must still read every pixel of its bitmap.
    for (size_t n = 0; n <= file.size(); ++n) {
      SCOPED_TRACE(n);
      const Bytes prefix(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(n));
      Decoded d = Decode(prefix);
      if (!d.aborted) AllRgb(*d.bitmap);
    }
  }
}

// ---- through the loader

TEST(PCX, LoaderReadsPcxDcxAndStreamHeaders) {
  const Bytes pcx = MakePcx({.w = 2, .h = 1, .data = Rle({1, 1}), .endPalette = {0, kRed}});
  TZetIO io;
  // LoadFromBuffer recognises the format from the content and records it in FileType.
  EXPECT_TRUE(io.LoadFromBuffer(pcx.data(), pcx.size()));
  EXPECT_EQ(io.Params.FileType, ioPCX);
  EXPECT_EQ(Rgb(*io.AttachedBitmap(), 1, 0), kRed);

  std::vector<Bytes> pages = {
      pcx, MakePcx({.w = 3, .h = 1, .data = Rle({1, 1, 1}), .endPalette = {0, kBlue}})};
  const Bytes dcx = MakeDcx(pages);
  // The index set on Params before loading chooses the DCX page; page 1 is 3 pixels wide and blue.
  io.Params.SetImageIndex(1);
  EXPECT_TRUE(io.LoadFromBuffer(dcx.data(), dcx.size()));
  EXPECT_EQ(io.Params.FileType, ioDCX);
  EXPECT_EQ(io.Params.ImageCount(), 2);
  EXPECT_EQ(io.AttachedBitmap()->Width(), 3);
  EXPECT_EQ(Rgb(*io.AttachedBitmap(), 2, 0), kBlue);

  // Stream writers may put a small header in front of the picture.
  Bytes small = {'P', 'C', 'X', 0};
  small.insert(small.end(), pcx.begin(), pcx.end());
  // The longer header is 'PCX2', four zero bytes, then the picture's size as a 32-bit
  // little-endian value.
  Bytes sized = {'P', 'C', 'X', '2', 0, 0, 0, 0};
  const uint32_t size = static_cast<uint32_t>(pcx.size());
  for (int i = 0; i < 4; ++i) sized.push_back((size >> (8 * i)) & 0xFF);
  sized.insert(sized.end(), pcx.begin(), pcx.end());
  sized.insert(sized.end(), 100, 0xEE);  // whatever follows the picture is not its palette
  // With StreamHeaders on, LoadFromStreamPCX accepts either header or none; with it off, the
  // 4-byte prefix makes the load fail.
  io.StreamHeaders = true;
  for (const Bytes& file : {small, sized, pcx}) {
    TZEMemoryStream stream(file.data(), file.size());
    EXPECT_TRUE(io.LoadFromStreamPCX(stream));
    EXPECT_EQ(io.AttachedBitmap()->Width(), 2);
    EXPECT_EQ(Rgb(*io.AttachedBitmap(), 1, 0), kRed);
  }
  io.StreamHeaders = false;
  TZEMemoryStream stream(small.data(), small.size());
  EXPECT_FALSE(io.LoadFromStreamPCX(stream));
}

// ---- conformance with Pillow on files made by other programs

oracle::Picture OurPicture(const Bytes& bytes, bool dcx, int index) {
  // A rejected or empty decode stays not ok; a decoded picture gets alpha 255 everywhere so that
  // it compares with Pillow's opaque output.
  oracle::Picture p;
  Decoded d = Decode(bytes, false, dcx, index);
  if (d.aborted || d.bitmap->IsEmpty()) return p;
  p.ok = true;
  p.w = d.bitmap->Width();
  p.h = d.bitmap->Height();
  p.rgb = AllRgb(*d.bitmap);
  p.alpha.assign(p.rgb.size(), 255);
  return p;
}

// Every page of every file against Pillow.
void CompareWithPillow(const char* what, const std::vector<std::filesystem::path>& files,
                       std::initializer_list<oracle::Deliberate> deliberate) {
  std::vector<oracle::Request> requests;
  for (const auto& f : files) {
    // A DCX file becomes one request per page, counted with DCXPageCount; any other file gets
    // index -1, Pillow's default picture.
    if (f.extension() == ".dcx") {
      const Bytes bytes = oracle::ReadFile(f);
      TZEMemoryStream stream(bytes.data(), bytes.size());
      for (int i = 0, n = DCXPageCount(stream); i < n; ++i) requests.push_back({f, i});
    } else {
      requests.push_back({f, -1});
    }
  }
  const auto pillow = oracle::PillowPictures(requests, "PCX,DCX");
  // Answers are matched to requests by position, so a missing one would misalign every comparison
  // after it.
  ASSERT_EQ(pillow.size(), requests.size()) << "the Pillow helper did not answer for every file";
  oracle::Tally tally(what, deliberate);
  for (size_t i = 0; i < requests.size(); ++i) {
    const auto& r = requests[i];
    const oracle::Picture ours =
        OurPicture(oracle::ReadFile(r.path), r.index >= 0, std::max(r.index, 0));
    tally.Check(r.path.string() + (r.index >= 0 ? " page " + std::to_string(r.index) : ""),
                r.path.filename().string(), oracle::Compare(ours, pillow[i]), ours, pillow[i]);
  }
}

TEST(PCXConformance, MatchesPillowOnFilesWrittenByPillowAndImageMagick) {
  ZET_REQUIRE_PILLOW();
  // Both temporary folders and their files are removed when these objects go out of scope at the
  // end of the test.
  oracle::PeerFiles pcx("pcx"), dcx("dcx");
  std::vector<std::filesystem::path> files = pcx.files;
  files.insert(files.end(), dcx.files.begin(), dcx.files.end());
  ASSERT_FALSE(files.empty());
  // With no deliberate exceptions, every page must be identical or rejected by both, since
  // Compare's default tolerance is 0.
  CompareWithPillow("PCX and DCX, written by peers", files, {});
}

}  // namespace
}  // namespace zet
