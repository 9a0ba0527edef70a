/*
 * Checks the BMP reader by building BMP files in memory and decoding them. BmpSpec describes a
 * picture; MakeBmp lays out the file header, info header, masks, palette and pixel bytes, with
 * Rows, Le16 and Le32 preparing the pixel data. DecodeInto runs BMPReadStream over a memory stream
 * and records whether the reader raised the abort flag; Decode wraps it for a fresh Decoded. The
 * tests compare pixel format, pixel colours, parameters, alpha masks, progress reports and abort
 * handling against fixed expectations. They also check that bad or truncated input decodes the
 * same way into differently pre-filled bitmaps, and compare results with Pillow on files from
 * other programs.
 */
#include "formats/bmp.h"
#include "pillow_oracle.h"
#include "tests/test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <stdlib.h>  // mkdtemp

// Fixtures name only the fields that matter; the rest keep their defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace zet {
namespace {

namespace fs = std::filesystem;

// ---- a tiny BMP writer

struct BmpSpec {
  // A negative height makes a top-down file, as the "top-down" cases use; the value is stored
  // through a uint32_t cast, and the 12-byte header keeps only 16 bits of it.
  int32_t w = 1;
  int32_t h = 1;
  int bpp = 24;
  // 12 selects the short layout with 16-bit width and height and 3-byte palette entries; any other
  // value gets the long layout, zero-padded up to this size.
  uint32_t headerSize = 40;
  uint32_t compression = 0;
  std::vector<uint32_t> palette;  // 0xRRGGBB
  int64_t colorsUsed = -1;        // -1: the palette's length
  std::vector<uint32_t> masks;    // after a 40- or 64-byte header, inside larger ones
  Bytes pixels;                   // as stored in the file
  // 0 is also accepted and is written as is into the file header, so the field can disagree with
  // where the pixels really start.
  int64_t dataOffset = -1;        // -1: right after the palette
  // Written for both the horizontal and the vertical resolution field.
  int32_t ppm = 2835;
  // False leaves out the 14-byte block starting with 'B' 'M', so the output begins with the info
  // header.
  bool fileHeader = true;
};

// Overwrites, not appends: b must already hold at least at + 4 bytes, and the least significant
// byte goes first.
void Set32(Bytes& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = (v >> (8 * i)) & 0xFF;
}

// Builds the info header, masks and palette into one buffer, then puts the file header in front,
// pads up to the data offset and appends the pixels, so the offset is known before the file header
// is written.
Bytes MakeBmp(const BmpSpec& s) {
  Bytes info;
  Put32(info, s.headerSize);
  // The 12-byte layout has no compression, image size, resolution or colour count fields, so those
  // spec fields are ignored here.
  if (s.headerSize == 12) {
    Put16(info, static_cast<uint32_t>(s.w));
    Put16(info, static_cast<uint32_t>(s.h));
    Put16(info, 1);
    Put16(info, s.bpp);
  } else {
    Put32(info, static_cast<uint32_t>(s.w));
    Put32(info, static_cast<uint32_t>(s.h));
    Put16(info, 1);
    Put16(info, s.bpp);
    Put32(info, s.compression);
    // The image size field is simply the byte count of the pixel data as given.
    Put32(info, static_cast<uint32_t>(s.pixels.size()));
    Put32(info, static_cast<uint32_t>(s.ppm));
    Put32(info, static_cast<uint32_t>(s.ppm));
    Put32(info, static_cast<uint32_t>(s.colorsUsed >= 0 ? s.colorsUsed : s.palette.size()));
    Put32(info, 0);
    // Never shrinks: a headerSize below 40 still yields the 40 bytes written above while the size
    // field says otherwise; 56 pads the 40 bytes with 16 zeros.
    info.resize(std::max<size_t>(info.size(), s.headerSize), 0);
  }
  // For 52, 56, 108 and 124 the masks are written into the header from byte 40 on, e.g. four masks
  // in a 56-byte header fill bytes 40 to 55; for 12, 40 and 64 they are appended after the header.
  const bool masksInside = s.headerSize >= 52 && s.headerSize != 64;
  for (size_t i = 0; i < s.masks.size(); ++i) {
    if (masksInside)
      Set32(info, 40 + 4 * i, s.masks[i]);
    else
      Put32(info, s.masks[i]);
  }
  // Each 0xRRGGBB entry is stored blue, green, red; the fourth zero byte is left out only for the
  // 12-byte header.
  for (uint32_t c : s.palette) {
    info.push_back(c & 0xFF);
    info.push_back((c >> 8) & 0xFF);
    info.push_back((c >> 16) & 0xFF);
    if (s.headerSize != 12) info.push_back(0);
  }
  const size_t headerBytes = s.fileHeader ? 14 : 0;
  // The default places the pixels right after headers, masks and palette.
  const size_t offset =
      s.dataOffset >= 0 ? static_cast<size_t>(s.dataOffset) : headerBytes + info.size();
  Bytes out;
  if (s.fileHeader) {
    out = {'B', 'M'};
    // Patched at the end once the whole file has been assembled.
    Put32(out, 0);  // file size, below
    Put32(out, 0);
    // Offset of the pixel data from the start of the file.
    Put32(out, static_cast<uint32_t>(offset));
  }
  out.insert(out.end(), info.begin(), info.end());
  // Only pads: when the offset is smaller than what was written, as with dataOffset 0, nothing is
  // cut and the pixels still follow the palette.
  if (offset > out.size()) out.resize(offset, 0);
  out.insert(out.end(), s.pixels.begin(), s.pixels.end());
  // Byte 2 is the file size field right after the signature.
  if (s.fileHeader) Set32(out, 2, static_cast<uint32_t>(out.size()));
  return out;
}

// File rows, each padded to whole 32-bit words.
Bytes Rows(std::initializer_list<Bytes> rows) {
  // Padding is computed on the running total, which works because every earlier row already ends
  // on a multiple of 4; a 6-byte row becomes (6 + 3) / 4 * 4 = 8 bytes.
  Bytes out;
  for (const Bytes& r : rows) {
    out.insert(out.end(), r.begin(), r.end());
    out.resize((out.size() + 3) / 4 * 4, 0);
  }
  return out;
}

// One Put16 per word, in order, for 16-bit pixel rows.
Bytes Le16(std::initializer_list<uint16_t> words) {
  Bytes out;
  for (uint16_t w : words) Put16(out, w);
  return out;
}
// One Put32 per word, in order; 32-bit rows need no padding.
Bytes Le32(std::initializer_list<uint32_t> words) {
  Bytes out;
  for (uint32_t w : words) Put32(out, w);
  return out;
}

// ---- decoding

struct Options {
  // Copied into params.NativePixelFormat before decoding, so the reader keeps palette and gray
  // formats instead of expanding to 24-bit RGB.
  bool native = false;
  // Passed to the reader negated, as its alpha-ignoring argument.
  bool handleAlpha = false;
  bool preview = false;
  // Tells the reader the stream starts at the info header.
  bool noFileHeader = false;
};

struct Decoded {
  bool aborted = false;
  // Allocated up front so the reader always gets an existing bitmap object to fill.
  std::unique_ptr<TZEBitmap> bitmap = std::make_unique<TZEBitmap>();
  TIOParams params;
  // Null unless a test puts a mask here before decoding.
  std::unique_ptr<TZEMask> mask;
};

// Takes the result by reference so a caller can set params, pre-fill the bitmap or supply a mask
// before the read, which ReadsWithoutFileHeader, ReusesTheMaskPassedIn and ExpectDeterministic
// rely on.
void DecodeInto(const Bytes& bytes, const Options& o, Decoded& d) {
  TZEMemoryStream stream(bytes.data(), bytes.size());
  // The reader reports failure by setting this flag through progress.Aborting; no progress
  // callback is installed here.
  bool aborting = false;
  TProgressRec progress;
  progress.Aborting = &aborting;
  d.params.NativePixelFormat = o.native;
  BMPReadStream(stream, *d.bitmap, 0, !o.handleAlpha, d.mask, o.noFileHeader, o.preview, progress,
                d.params);
  // The only failure signal the tests look at.
  d.aborted = aborting;
}

// Convenience for the common case of a fresh bitmap, default params and no mask.
Decoded Decode(const Bytes& bytes, const Options& o = {}) {
  Decoded d;
  DecodeInto(bytes, o, d);
  return d;
}

// ---- pixels

struct PixelCase {
  const char* name;
  Bytes file;
  Options options;
  TZEPixelFormat format;
  // Expected colours as 0xRRGGBB, also for native formats, so one list serves a case and its
  // native twin.
  std::vector<uint32_t> pixels;  // top row first
};

// Expected pixels are listed top row first, so a bottom-up file reverses the stored order: rgb2x2
// gives red, green, blue, white with h = 2 and blue, white, red, green with h = -2. Pixels that
// RLE codes skip or end early show palette entry 0.
std::vector<PixelCase> PixelCases() {
  // Bottom row (blue, white) first, then the top row (red, green).
  const Bytes rgb2x2 = Rows({{0xFF, 0, 0, 0xFF, 0xFF, 0xFF}, {0, 0, 0xFF, 0, 0xFF, 0}});
  // Runs, an absolute run, a delta and an early end of line on a 6 x 3 picture.
  const Bytes rle8 = {3, 1,              // row 2: three of colour 1
                      0, 0,              // end of line: the rest keeps entry 0
                      0, 3, 2, 1, 2, 0,  // row 1: absolute 2 1 2, padded
                      0, 2, 1, 1,        // delta: one right, one up
                      2, 2, 0, 1};       // row 0, from column 4: two of colour 2; end
  // Worked values: with palette white, black, 0xBF holds bits 1, 0, 1 and so picks black, white,
  // black. 0x7C00 has a red field of 31, shifted up 3 to 0xF8, and 0x0421 has 1 in every field,
  // giving 0x08 each. With 5-6-5 masks 0xFFFF gives 0xF8, 0xFC, 0xF8. The all-ones gray mask keeps
  // the high byte, so 0x1234 gives 0x12. RLE8 delta over a whole row: one red at the bottom left,
  // delta 0 right and 2 up to the top row, then one green at column 1.
  return {
      {"24-bit bottom-up",
       MakeBmp({.w = 2, .h = 2, .pixels = rgb2x2}),
       {},
       ze24RGB,
       {kRed, kGreen, kBlue, kWhite}},
      {"24-bit top-down",
       MakeBmp({.w = 2, .h = -2, .pixels = rgb2x2}),
       {},
       ze24RGB,
       {kBlue, kWhite, kRed, kGreen}},
      {"1-bit palette black, white",
       MakeBmp({.w = 3, .h = 1, .bpp = 1, .palette = {kBlack, kWhite}, .pixels = Rows({{0x40}})}),
       {},
       ze1g,
       {kBlack, kWhite, kBlack}},
      {"1-bit palette white, black shows the same picture",
       MakeBmp({.w = 3, .h = 1, .bpp = 1, .palette = {kWhite, kBlack}, .pixels = Rows({{0xBF}})}),
       {},
       ze1g,
       {kBlack, kWhite, kBlack}},
      {"1-bit palette red, blue shows black and white",
       MakeBmp({.w = 3, .h = 1, .bpp = 1, .palette = {kRed, kBlue}, .pixels = Rows({{0x40}})}),
       {},
       ze1g,
       {kBlack, kWhite, kBlack}},
      {"4-bit",
       MakeBmp({.w = 3,
                .h = 1,
                .bpp = 4,
                .palette = {kGray, kRed, kGreen},
                .pixels = Rows({{0x12, 0x00}})}),
       {},
       ze24RGB,
       {kRed, kGreen, kGray}},
      {"4-bit native",
       MakeBmp({.w = 3,
                .h = 1,
                .bpp = 4,
                .palette = {kGray, kRed, kGreen},
                .pixels = Rows({{0x12, 0x00}})}),
       {.native = true},
       ze8p,
       {kRed, kGreen, kGray}},
      {"8-bit index past the palette is black",
       MakeBmp({.w = 3, .h = 1, .bpp = 8, .palette = {kGray, kRed}, .pixels = Rows({{1, 0, 200}})}),
       {},
       ze24RGB,
       {kRed, kGray, kBlack}},
      {"8-bit native",
       MakeBmp({.w = 3, .h = 1, .bpp = 8, .palette = {kGray, kRed}, .pixels = Rows({{1, 0, 200}})}),
       {.native = true},
       ze8p,
       {kRed, kGray, kBlack}},
      {"16-bit without bit fields: 5-bit channels",
       MakeBmp({.w = 3, .h = 1, .bpp = 16, .pixels = Rows({Le16({0x7FFF, 0x7C00, 0x0421})})}),
       {},
       ze24RGB,
       {0xF8F8F8, 0xF80000, 0x080808}},
      {"16-bit 5-6-5 bit fields",
       MakeBmp({.w = 2,
                .h = 1,
                .bpp = 16,
                .compression = 3,
                .masks = {0xF800, 0x07E0, 0x001F},
                .pixels = Rows({Le16({0xFFFF, 0x07E0})})}),
       {},
       ze24RGB,
       {0xF8FCF8, 0x00FC00}},
      {"16-bit 5-6-5 masks inside a 56-byte header",
       MakeBmp({.w = 2,
                .h = 1,
                .bpp = 16,
                .headerSize = 56,
                .compression = 3,
                .masks = {0xF800, 0x07E0, 0x001F, 0},
                .pixels = Rows({Le16({0xFFFF, 0x07E0})})}),
       {},
       ze24RGB,
       {0xF8FCF8, 0x00FC00}},
      {"16-bit gray: a mask of all ones",
       MakeBmp({.w = 2,
                .h = 1,
                .bpp = 16,
                .compression = 3,
                .masks = {0xFFFFFFFF, 0, 0},
                .pixels = Rows({Le16({0x1234, 0xFF00})})}),
       {},
       ze24RGB,
       {0x121212, 0xFFFFFF}},
      {"16-bit gray native keeps the words",
       MakeBmp({.w = 2,
                .h = 1,
                .bpp = 16,
                .compression = 3,
                .masks = {0xFFFFFFFF, 0, 0},
                .pixels = Rows({Le16({0x1234, 0xFF00})})}),
       {.native = true},
       ze16g,
       {0x121212, 0xFFFFFF}},
      {"32-bit",
       MakeBmp({.w = 2, .h = 1, .bpp = 32, .pixels = Le32({0x80FF0000, 0x0000FF00})}),
       {},
       ze24RGB,
       {kRed, kGreen}},
      {"32-bit bit fields in x-b-g-r order",
       MakeBmp({.w = 2,
                .h = 1,
                .bpp = 32,
                .compression = 3,
                .masks = {0xFF, 0xFF00, 0xFF0000},
                .pixels = Le32({0x000000FF, 0x00FF0000})}),
       {},
       ze24RGB,
       {kRed, kBlue}},
      {"32-bit masks inside a version 4 header",
       MakeBmp({.w = 2,
                .h = 1,
                .bpp = 32,
                .headerSize = 108,
                .compression = 3,
                .masks = {0xFF000000, 0xFF0000, 0xFF00, 0xFF},
                .pixels = Le32({0xFF0000FF, 0x0000FFFF})}),
       {},
       ze24RGB,
       {kRed, kBlue}},
      {"OS/2 1.x header with a 3-byte palette",
       MakeBmp({.w = 2,
                .h = 1,
                .bpp = 1,
                .headerSize = 12,
                .palette = {kBlack, kWhite},
                .pixels = Rows({{0x80}})}),
       {},
       ze1g,
       {kWhite, kBlack}},
      {"data offset 0: the pixels follow the palette",
       MakeBmp({.w = 2,
                .h = 1,
                .bpp = 8,
                .palette = {kBlue, kRed},
                .pixels = Rows({{1, 0}}),
                .dataOffset = 0}),
       {},
       ze24RGB,
       {kRed, kBlue}},
      {"RLE8: runs, absolute run, delta, early end of line",
       MakeBmp({.w = 6,
                .h = 3,
                .bpp = 8,
                .compression = 1,
                .palette = {kGray, kRed, kGreen},
                .pixels = rle8}),
       {},
       ze24RGB,
       {kGray, kGray, kGray, kGray, kGreen, kGreen,  //
        kGreen, kRed, kGreen, kGray, kGray, kGray,   //
        kRed, kRed, kRed, kGray, kGray, kGray}},
      {"RLE8 native",
       MakeBmp({.w = 6,
                .h = 3,
                .bpp = 8,
                .compression = 1,
                .palette = {kGray, kRed, kGreen},
                .pixels = rle8}),
       {.native = true},
       ze8p,
       {kGray, kGray, kGray, kGray, kGreen, kGreen,  //
        kGreen, kRed, kGreen, kGray, kGray, kGray,   //
        kRed, kRed, kRed, kGray, kGray, kGray}},
      {"RLE8 delta over a whole row",
       MakeBmp({.w = 2,
                .h = 3,
                .bpp = 8,
                .compression = 1,
                .palette = {kGray, kRed, kGreen},
                .pixels = {1, 1, 0, 2, 0, 2, 1, 2, 0, 1}}),
       {},
       ze24RGB,
       {kGray, kGreen, kGray, kGray, kRed, kGray}},
      {"RLE8 pixels past the right edge are dropped",
       MakeBmp({.w = 3,
                .h = 2,
                .bpp = 8,
                .compression = 1,
                .palette = {kGray, kRed, kGreen},
                .pixels = {3, 1, 1, 2, 0, 0, 1, 1, 0, 1}}),
       {},
       ze24RGB,
       {kRed, kGray, kGray, kRed, kRed, kRed}},
      {"RLE8 of odd width whose rows are padded to an even number of pixels",
       MakeBmp({.w = 3,
                .h = 2,
                .bpp = 8,
                .compression = 1,
                .palette = {kGray, kRed, kGreen},
                .pixels = {0, 4, 1, 2, 1, 2, 0, 0,  // absolute run of four
                           4, 2, 0, 0, 0, 1}}),     // run of four
       {},
       ze24RGB,
       {kGreen, kGreen, kGreen, kRed, kGreen, kRed}},
      {"RLE4: runs and an absolute run; pixels past the edge are dropped",
       MakeBmp({.w = 3,
                .h = 2,
                .bpp = 4,
                .compression = 2,
                .palette = {kGray, kRed, kGreen},
                .pixels = {5, 0x12, 0, 0, 0, 3, 0x21, 0x20, 0, 1}}),
       {},
       ze24RGB,
       {kGreen, kRed, kGreen, kRed, kGreen, kRed}},
      {"RLE4: an odd absolute run and its padding, then a delta up",
       MakeBmp({.w = 6,
                .h = 2,
                .bpp = 4,
                .compression = 2,
                .palette = {kGray, kRed, kGreen},
                .pixels = {0, 5, 0x12, 0x12, 0x10, 0,  // five nibbles in three bytes, padded
                           0, 2, 0, 1,                 // delta: same column, one row up
                           1, 0x20, 0, 1}}),
       {},
       ze24RGB,
       {kGray, kGray, kGray, kGray, kGray, kGreen, kRed, kGreen, kRed, kGreen, kRed, kGray}},
      {"1-bit with a compression it cannot have: entry 0, no failure",
       MakeBmp({.w = 2,
                .h = 1,
                .bpp = 1,
                .compression = 1,
                .palette = {kWhite, kBlack},
                .pixels = {1, 1}}),
       {},
       ze1g,
       {kWhite, kWhite}},
  };
}

// An ASSERT inside the loop returns from the whole test, so an aborted case hides the cases after
// it; SCOPED_TRACE names the failing case.
TEST(BMP, DecodesPixels) {
  for (const PixelCase& c : PixelCases()) {
    SCOPED_TRACE(c.name);
    Decoded d = Decode(c.file, c.options);
    ASSERT_FALSE(d.aborted);
    EXPECT_EQ(d.bitmap->PixelFormat(), c.format);
    EXPECT_EQ(AllRgb(*d.bitmap), c.pixels);
  }
}

// ---- parameters

TEST(BMP, FillsParameters) {
  // bitsPerSample and samplesPerPixel are what the reader reports, e.g. 5 and 3 for 5-6-5 bit
  // fields and 8 and 4 for plain 32-bit.
  struct Case {
    const char* name;
    Bytes file;
    TIOBMPVersion version;
    TIOBMPCompression compression;
    int bitsPerSample, samplesPerPixel, dpi;
  };
  // One 24-bit pixel plus one padding byte, enough for the default 1 x 1 picture.
  const Bytes px = Rows({{0, 0, 0}});
  // 2835 pixels per metre is 72.009 dpi and comes out as 72; a zero or negative resolution, or the
  // 12-byte header that has none, gives 300.
  const Case cases[] = {
      {"40-byte header, 72 dpi", MakeBmp({.pixels = px}), ioBMP_BM3, ioBMP_UNCOMPRESSED, 8, 3, 72},
      {"12-byte header keeps the default resolution", MakeBmp({.headerSize = 12, .pixels = px}),
       ioBMP_BMOS2V1, ioBMP_UNCOMPRESSED, 8, 3, 300},
      {"64-byte header", MakeBmp({.headerSize = 64, .pixels = px}), ioBMP_BMOS2V2,
       ioBMP_UNCOMPRESSED, 8, 3, 72},
      {"52-byte header", MakeBmp({.headerSize = 52, .pixels = px}), ioBMP_BM, ioBMP_UNCOMPRESSED, 8,
       3, 72},
      {"108-byte header", MakeBmp({.headerSize = 108, .pixels = px}), ioBMP_V4, ioBMP_UNCOMPRESSED,
       8, 3, 72},
      {"124-byte header", MakeBmp({.headerSize = 124, .pixels = px}), ioBMP_V5, ioBMP_UNCOMPRESSED,
       8, 3, 72},
      {"RLE4", MakeBmp({.bpp = 4, .compression = 2, .palette = {kRed}, .pixels = {0, 1}}),
       ioBMP_BM3, ioBMP_RLE, 4, 1, 72},
      {"1 bit", MakeBmp({.bpp = 1, .palette = {kBlack, kWhite}, .pixels = Rows({{0}})}), ioBMP_BM3,
       ioBMP_UNCOMPRESSED, 1, 1, 72},
      {"8 bits, no resolution",
       MakeBmp({.bpp = 8, .palette = {kRed}, .pixels = Rows({{0}}), .ppm = 0}), ioBMP_BM3,
       ioBMP_UNCOMPRESSED, 8, 1, 300},
      {"16 bits, bit fields, 63.5 dpi rounds to 64",
       MakeBmp({.bpp = 16,
                .compression = 3,
                .masks = {0xF800, 0x7E0, 0x1F},
                .pixels = Rows({{0, 0}}),
                .ppm = 2500}),
       ioBMP_BM3, ioBMP_UNCOMPRESSED, 5, 3, 64},
      {"32 bits, 190.5 dpi rounds to 190", MakeBmp({.bpp = 32, .pixels = Le32({0}), .ppm = 7500}),
       ioBMP_BM3, ioBMP_UNCOMPRESSED, 8, 4, 190},
      {"negative resolution takes the default", MakeBmp({.pixels = px, .ppm = -2835}), ioBMP_BM3,
       ioBMP_UNCOMPRESSED, 8, 3, 300},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Parameters must come out the same with and without preview; only the bitmap differs.
    for (bool preview : {false, true}) {
      Decoded d = Decode(c.file, {.preview = preview});
      ASSERT_FALSE(d.aborted);
      EXPECT_EQ(d.params.BMP_Version, c.version);
      EXPECT_EQ(d.params.BMP_Compression, c.compression);
      EXPECT_EQ(d.params.BitsPerSample, c.bitsPerSample);
      EXPECT_EQ(d.params.SamplesPerPixel, c.samplesPerPixel);
      EXPECT_EQ(d.params.DpiX(), c.dpi);
      EXPECT_EQ(d.params.DpiY(), c.dpi);
      EXPECT_EQ(d.params.ImageCount(), 1);
      EXPECT_EQ(d.params.Width, 1);
      EXPECT_EQ(d.params.OriginalHeight, 1);
      // Preview fills parameters only, so the bitmap stays empty exactly then.
      EXPECT_EQ(d.bitmap->IsEmpty(), preview);
    }
  }
}

// A top-down height of -3 must come back as a positive 3 in both Height and OriginalHeight.
TEST(BMP, PaletteBecomesColorMap) {
  Decoded d = Decode(MakeBmp({.w = 1,
                              .h = -3,
                              .bpp = 4,
                              .palette = {kRed, 0x123456, kBlue},
                              .pixels = Rows({{0}, {0}, {0}})}));
  ASSERT_FALSE(d.aborted);
  EXPECT_EQ(d.params.Height, 3);
  EXPECT_EQ(d.params.OriginalHeight, 3);
  // Palette bytes were written blue, green, red, so 0x123456 reading back as 0x12, 0x34, 0x56
  // shows the order is undone.
  EXPECT_EQ(d.params.ColorMap, (std::vector<TRGB>{CreateRGB(255, 0, 0), CreateRGB(0x12, 0x34, 0x56),
                                                  CreateRGB(0, 0, 255)}));
  // A count above 256 means "all of them": 16 for 4 bits.
  d = Decode(MakeBmp({.bpp = 4,
                      .palette = std::vector<uint32_t>(16, kRed),
                      .colorsUsed = 1000,
                      .pixels = Rows({{0}})}));
  ASSERT_FALSE(d.aborted);
  // The colour map still has 16 entries, because that is how many the 4-bit palette holds.
  EXPECT_EQ(d.params.ColorMapCount(), 16);
}

// No pixel bytes are given and the width is 0; the read must not abort, must still report height,
// resolution and palette, and must leave the bitmap without a pixel format.
TEST(BMP, ZeroWidthFillsParametersOnly) {
  Decoded d = Decode(MakeBmp({.w = 0, .h = 5, .bpp = 8, .palette = {kRed}, .ppm = 3780}));
  EXPECT_FALSE(d.aborted);
  EXPECT_EQ(d.params.Width, 0);
  EXPECT_EQ(d.params.Height, 5);
  // 3780 pixels per metre is 96.012 dpi and comes out as 96.
  EXPECT_EQ(d.params.DpiX(), 96);
  EXPECT_EQ(d.params.ColorMapCount(), 1);
  EXPECT_EQ(d.bitmap->PixelFormat(), zenull);
}

TEST(BMP, ReadsWithoutFileHeader) {
  // The same DIB is read three ways: with the flag, as a resource, and with neither.
  const Bytes dib = MakeBmp({.w = 2,
                             .h = 1,
                             .bpp = 8,
                             .palette = {kBlue, kRed},
                             .pixels = Rows({{1, 0}}),
                             .fileHeader = false});
  Decoded viaFlag = Decode(dib, {.noFileHeader = true});
  ASSERT_FALSE(viaFlag.aborted);
  EXPECT_EQ(AllRgb(*viaFlag.bitmap), (std::vector<uint32_t>{kRed, kBlue}));

  Decoded viaResource;
  // Set before decoding, which is why this case uses DecodeInto rather than Decode.
  viaResource.params.IsResource = true;
  DecodeInto(dib, {}, viaResource);
  ASSERT_FALSE(viaResource.aborted);
  EXPECT_EQ(AllRgb(*viaResource.bitmap), (std::vector<uint32_t>{kRed, kBlue}));

  EXPECT_TRUE(Decode(dib).aborted);  // without the flag the signature is missing
}

// ---- alpha

TEST(BMP, AlphaOf32BitFiles) {
  // Each case runs once with the given alpha setting.
  struct Case {
    const char* name;
    Bytes file;
    bool handleAlpha;
    std::vector<uint8_t> alpha;  // top row first; empty: no mask
  };
  // Stored rows: first (0x10, 0x20), then (0x30, 0xFF).
  const Bytes mixed = Le32({0x10000000, 0x20000000, 0x30000000, 0xFF000000});
  // Bottom-up stores the bottom row first, so the top row reads 0x30, 0xFF. Uniform alpha of 0 or
  // 255 gives no mask. Three bit-field masks after a 40-byte header give none; a fourth, appended
  // after the header, does.
  const Case cases[] = {
      {"bottom-up",
       MakeBmp({.w = 2, .h = 2, .bpp = 32, .pixels = mixed}),
       true,
       {0x30, 0xFF, 0x10, 0x20}},
      {"top-down: the first stored pixel is the top-left one",
       MakeBmp({.w = 2, .h = -2, .bpp = 32, .pixels = mixed}),
       true,
       {0x10, 0x20, 0x30, 0xFF}},
      {"ignored", MakeBmp({.w = 2, .h = 2, .bpp = 32, .pixels = mixed}), false, {}},
      {"all 0 is no transparency",
       MakeBmp({.w = 2, .h = 1, .bpp = 32, .pixels = Le32({0x00FFFFFF, 0x00123456})}),
       true,
       {}},
      {"all 255 is no transparency",
       MakeBmp({.w = 2, .h = 1, .bpp = 32, .pixels = Le32({0xFFFFFFFF, 0xFF123456})}),
       true,
       {}},
      {"bit fields after a 40-byte header have no alpha mask",
       MakeBmp({.w = 2,
                .h = 1,
                .bpp = 32,
                .compression = 3,
                .masks = {0xFF0000, 0xFF00, 0xFF},
                .pixels = Le32({0x10FFFFFF, 0x80123456})}),
       true,
       {}},
      {"a fourth mask where the writer left room for it",
       MakeBmp({.w = 2,
                .h = 1,
                .bpp = 32,
                .compression = 3,
                .masks = {0xFF0000, 0xFF00, 0xFF, 0xFF000000},
                .pixels = Le32({0x10FFFFFF, 0x80123456})}),
       true,
       {0x10, 0x80}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Decoded d = Decode(c.file, {.handleAlpha = c.handleAlpha});
    ASSERT_FALSE(d.aborted);
    // A mask must exist exactly when an alpha list is expected.
    ASSERT_EQ(d.mask != nullptr, !c.alpha.empty());
    if (d.mask) {
      EXPECT_EQ(d.mask->BitsPerPixel(), 8);
      EXPECT_EQ(AllAlpha(*d.mask), c.alpha);
      // The alpha values here differ from pixel to pixel, so the mask must not report itself as
      // full.
      EXPECT_FALSE(d.mask->Full());
    }
  }
}

// A 7 x 7 one-bit mask is passed in; the reader must keep that object and size it to the 2 x 1
// picture with its alpha values.
TEST(BMP, ReusesTheMaskPassedIn) {
  Decoded d;
  d.mask = std::make_unique<TZEMask>();
  d.mask->AllocateBits(7, 7, 1);
  const TZEMask* given = d.mask.get();
  DecodeInto(MakeBmp({.w = 2, .h = 1, .bpp = 32, .pixels = Le32({0x10000000, 0xFF000000})}),
             {.handleAlpha = true}, d);
  ASSERT_EQ(d.mask.get(), given);
  EXPECT_EQ(d.mask->Width(), 2);
  EXPECT_EQ(AllAlpha(*d.mask), (std::vector<uint8_t>{0x10, 0xFF}));
}

// ReadBMPStream takes the alpha choice from params.BMP_HandleTransparency and must put alpha into
// the bitmap's own alpha channel, not a separate mask.
TEST(BMP, LoaderReaderMovesAlphaIntoTheBitmap) {
  const Bytes file =
      MakeBmp({.w = 2, .h = -1, .bpp = 32, .pixels = Le32({0x10FF0000, 0xFF00FF00})});
  for (bool handle : {false, true}) {
    SCOPED_TRACE(handle);
    TZEMemoryStream stream(file.data(), file.size());
    TZEBitmap bitmap;
    TIOParams params;
    params.BMP_HandleTransparency = handle;
    bool aborting = false;
    TProgressRec progress;
    progress.Aborting = &aborting;
    // A top-down single row, so ScanLine(0) holds the two stored pixels in order.
    ReadBMPStream(stream, bitmap, params, progress, false);
    ASSERT_FALSE(aborting);
    EXPECT_EQ(AllRgb(bitmap), (std::vector<uint32_t>{kRed, kGreen}));
    ASSERT_EQ(bitmap.HasAlphaChannel(), handle);
    if (handle) {
      EXPECT_EQ(bitmap.AlphaChannel()->ScanLine(0)[0], 0x10);
      EXPECT_EQ(bitmap.AlphaChannel()->ScanLine(0)[1], 0xFF);
    }
  }
}

// The bitmap starts with an alpha channel holding a 0; reading a 24-bit file into it must leave no
// alpha channel behind.
TEST(BMP, DropsAStaleAlphaChannel) {
  TZEBitmap bitmap;
  ASSERT_TRUE(bitmap.Allocate(2, 1, ze24RGB));
  bitmap.AlphaChannel()->ScanLine(0)[0] = 0;
  const Bytes file = MakeBmp({.w = 2, .h = 1, .pixels = Rows({{1, 2, 3, 4, 5, 6}})});
  TZEMemoryStream stream(file.data(), file.size());
  TIOParams params;
  TProgressRec progress;
  ReadBMPStream(stream, bitmap, params, progress, false);
  EXPECT_FALSE(bitmap.HasAlphaChannel());
}

// ---- progress and abort

TEST(BMP, ReportsProgressAndStopsWhenAborted) {
  // 8-bit files report after each row, the others before.
  const struct {
    Bytes file;
    uint32_t left;  // what the rows the abort left out show
  } cases[] = {
      {MakeBmp({.w = 4, .h = 8, .bpp = 8, .palette = {kRed, kWhite}, .pixels = Bytes(32, 1)}),
       kRed},
      {MakeBmp({.w = 1, .h = 8, .bpp = 32, .pixels = Bytes(32, 0xFF)}), kBlack},
  };
  // The callback raises the abort flag once 50 percent is reported, so about half the rows are
  // read.
  for (const auto& [file, left] : cases) {
    std::vector<int> seen;
    bool aborting = false;
    TProgressRec progress;
    progress.Aborting = &aborting;
    progress.fOnProgress = [&](void*, int percent) {
      seen.push_back(percent);
      if (percent >= 50) aborting = true;
    };
    TZEMemoryStream stream(file.data(), file.size());
    TZEBitmap bitmap;
    TIOParams params;
    std::unique_ptr<TZEMask> mask;
    BMPReadStream(stream, bitmap, 0, true, mask, false, false, progress, params);
    EXPECT_TRUE(aborting);
    ASSERT_FALSE(seen.empty());
    // Reports must never go backwards, and the last one must be the 50 that caused the abort, so
    // none follows it.
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
    EXPECT_EQ(seen.back(), 50);
    // Half the rows, from the bottom, were read; the others are not left as garbage.
    EXPECT_EQ(Rgb(bitmap, 0, 7), kWhite);
    // With y counted from the top, rows 7 to 4 are the bottom half read before the abort and rows
    // 3 to 0 are the part left out; the 8-bit case shows palette entry 0 there and the 32-bit case
    // black.
    EXPECT_EQ(Rgb(bitmap, 0, 4), kWhite);
    EXPECT_EQ(Rgb(bitmap, 0, 3), left);
    EXPECT_EQ(Rgb(bitmap, 0, 0), left);
  }
}

// Decodes `file` twice into bitmaps that already hold a same-sized picture of different
// garbage: what the reader leaves unwritten would show as a difference.
void ExpectDeterministic(const Bytes& file, const Options& o) {
  // A failed or empty first decode leaves nothing to compare, so the check is skipped.
  Decoded first = Decode(file, o);
  if (first.aborted || first.bitmap->IsEmpty()) return;
  std::vector<uint32_t> results[2];
  // Two passes fill the rows with different byte patterns, 0xA5 then 0x5A, before decoding.
  for (int pass = 0; pass < 2; ++pass) {
    Decoded d;
    // Same size and format as the first decode, so the reader writes into the garbage-filled rows.
    ASSERT_TRUE(d.bitmap->Allocate(first.bitmap->Width(), first.bitmap->Height(),
                                   first.bitmap->PixelFormat()));
    // Rowlen covers the whole stored row, padding included.
    for (int y = 0; y < d.bitmap->Height(); ++y)
      std::memset(d.bitmap->ScanLine(y), pass ? 0x5A : 0xA5, d.bitmap->Rowlen());
    DecodeInto(file, o, d);
    ASSERT_FALSE(d.aborted);
    results[pass] = AllRgb(*d.bitmap);
  }
  // Any pixel the reader leaves alone keeps its pass-specific garbage and makes the two results
  // differ.
  EXPECT_EQ(results[0], results[1]) << "pixels left unwritten";
}

// ---- bad input

Bytes WithField(Bytes b, size_t at, uint32_t v) {
  Set32(b, at, v);
  return b;
}

// Offsets follow MakeBmp's layout: 'B' 'M' at 0, the file size at 2, the data offset at 10, and
// the info header from 14, with its size at 14, width at 18 and height at 22.
TEST(BMP, RejectsBadInputCleanly) {
  struct Case {
    const char* name;
    Bytes file;
    bool aborts;
  };
  // A 2 x 2 8-bit picture whose rows take 4 bytes each after padding.
  const Bytes good = MakeBmp(
      {.w = 2, .h = 2, .bpp = 8, .palette = {kRed, kBlue}, .pixels = Rows({{0, 1}, {1, 0}})});
  // Two rows of four pixels of entry 1, each a run of four; 0, 0 ends a line and 0, 1 ends the
  // picture.
  const Bytes goodRle = MakeBmp({.w = 4,
                                 .h = 2,
                                 .bpp = 8,
                                 .compression = 1,
                                 .palette = {kRed, kBlue},
                                 .pixels = {4, 1, 0, 0, 4, 1, 0, 1}});
  // Header, size, offset, palette and depth problems must abort; RLE codes that overrun the rows,
  // the data or the picture must not, and those cases also go through the garbage-fill check.
  const Case cases[] = {
      {"empty", {}, true},
      {"one byte", {'B'}, true},
      {"file header only", Bytes(good.begin(), good.begin() + 14), true},
      {"wrong signature", WithField(good, 0, 0x4142), true},
      {"header size 0", WithField(good, 14, 0), true},
      {"header size past the end", WithField(good, 14, 0x7FFFFFF0), true},
      {"height -2^31", WithField(good, 22, 0x80000000), true},
      {"negative width", WithField(good, 18, 0xFFFFFFFE), true},
      {"absurd size for the data", WithField(WithField(good, 18, 100000), 22, 100000), true},
      {"size overflow", MakeBmp({.w = 0x7FFFFFFF, .h = 0x7FFFFFFF, .bpp = 32}), true},
      {"absurd RLE size for the data", WithField(WithField(goodRle, 18, 60000), 22, 60000), true},
      // Runs give at most 255 pixels from two bytes; ends of line cannot make up the rest.
      {"RLE picture larger than its codes can fill",
       MakeBmp({.w = 8192,
                .h = 4096,
                .bpp = 8,
                .compression = 1,
                .palette = {kRed},
                .pixels = Bytes(100000, 0)}),
       true},
      {"data offset past the end", WithField(good, 10, 0x10000), true},
      {"palette past the end", MakeBmp({.bpp = 8, .colorsUsed = 200}), true},
      {"2 bits per pixel",
       MakeBmp({.w = 4, .h = 1, .bpp = 2, .palette = {0, 0, 0, 0}, .pixels = {0, 0, 0, 0}}), true},
      {"JPEG data (no depth)", MakeBmp({.bpp = 0, .compression = 4, .pixels = {0xFF, 0xD8}}), true},
      {"RLE delta past the last row",
       MakeBmp({.w = 2,
                .h = 2,
                .bpp = 8,
                .compression = 1,
                .palette = {kRed, kBlue},
                .pixels = {2, 1, 0, 2, 0, 9, 2, 1}}),
       false},
      {"RLE end of line past the last row",
       MakeBmp({.w = 2,
                .h = 1,
                .bpp = 8,
                .compression = 1,
                .palette = {kRed, kBlue},
                .pixels = {0, 0, 0, 0, 2, 1}}),
       false},
      {"RLE absolute run past the data",
       MakeBmp({.w = 2,
                .h = 1,
                .bpp = 4,
                .compression = 2,
                .palette = {kRed, kBlue},
                .pixels = {0, 200, 0x11}}),
       false},
      {"RLE runs past the picture",
       MakeBmp({.w = 2,
                .h = 1,
                .bpp = 8,
                .compression = 1,
                .palette = {kRed, kBlue},
                .pixels = Bytes(64, 255)}),
       false},
      {"RLE with nothing after the header",
       MakeBmp({.w = 2, .h = 1, .bpp = 8, .compression = 1, .palette = {kRed, kBlue}}), false},
  };
  // Each case runs in preview and full mode with alpha handling on.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (bool preview : {true, false}) {
      Decoded d = Decode(c.file, {.handleAlpha = true, .preview = preview});
      EXPECT_EQ(d.aborted, c.aborts);
      // A full decode that aborts must leave the bitmap without a pixel format.
      if (d.aborted && !preview) {
        EXPECT_EQ(d.bitmap->PixelFormat(), zenull);
      }
    }
    // Cases that decode are read again into pre-filled bitmaps to catch unwritten pixels.
    if (!c.aborts) ExpectDeterministic(c.file, {});
  }
}

// Every valid file is also cut at every length from 0 bytes to its full size.
TEST(BMP, EveryPrefixOfAValidFileDecodesCleanly) {
  struct Case {
    const char* name;
    Bytes file;
    Options options;
  };
  std::vector<Case> cases = {
      {"24-bit", MakeBmp({.w = 3, .h = 3, .pixels = Bytes(36, 0x77)}), {}},
      {"8-bit",
       MakeBmp({.w = 5, .h = 2, .bpp = 8, .palette = {kRed, kBlue}, .pixels = Bytes(16, 1)}),
       {}},
      {"4-bit native",
       MakeBmp({.w = 5, .h = 2, .bpp = 4, .palette = {kRed, kBlue}, .pixels = Bytes(8, 0x11)}),
       {.native = true}},
      {"1-bit inverted",
       MakeBmp({.w = 9, .h = 2, .bpp = 1, .palette = {kWhite, kBlack}, .pixels = Bytes(8, 0x55)}),
       {}},
      {"16-bit", MakeBmp({.w = 3, .h = 2, .bpp = 16, .pixels = Bytes(16, 0x33)}), {}},
      {"32-bit with alpha",
       MakeBmp(
           {.w = 2, .h = -2, .bpp = 32, .pixels = Le32({1u << 24, 2u << 24, 3u << 24, 4u << 24})}),
       {.handleAlpha = true}},
      {"OS/2 1.x",
       MakeBmp({.w = 2,
                .h = 2,
                .bpp = 4,
                .headerSize = 12,
                .palette = std::vector<uint32_t>(16, kBlue),
                .pixels = Bytes(8, 0x12)}),
       {}},
      {"V5 bit fields",
       MakeBmp({.w = 2,
                .h = 2,
                .bpp = 16,
                .headerSize = 124,
                .compression = 3,
                .masks = {0xF800, 0x7E0, 0x1F},
                .pixels = Bytes(8, 0x99)}),
       {}},
      {"RLE8",
       MakeBmp({.w = 4,
                .h = 3,
                .bpp = 8,
                .compression = 1,
                .palette = {kRed, kBlue, kGreen},
                .pixels = {2, 1, 0, 3, 1, 2, 1, 0, 0, 0, 0, 2, 1, 1, 4, 2, 0, 1}}),
       {}},
      {"RLE4",
       MakeBmp({.w = 5,
                .h = 2,
                .bpp = 4,
                .compression = 2,
                .palette = {kRed, kBlue, kGreen},
                .pixels = {3, 0x12, 0, 0, 0, 5, 0x21, 0x12, 0x10, 0, 0, 1}}),
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The whole file must decode before its prefixes mean anything.
    ASSERT_FALSE(Decode(c.file, c.options).aborted);
    for (size_t n = 0; n <= c.file.size(); ++n) {
      SCOPED_TRACE(n);
      const Bytes prefix(c.file.begin(), c.file.begin() + n);
      Decoded d = Decode(prefix, c.options);
      // A prefix may abort or give an empty bitmap; when it does decode, every pixel must be
      // written.
      if (!d.aborted && !d.bitmap->IsEmpty()) ExpectDeterministic(prefix, c.options);
    }
  }
}

// ---- conformance with Pillow on files made by other programs

TEST(BMPConformance, MatchesPillowOnRunLengthFilesWrittenByImageMagick) {
  ZET_REQUIRE_PILLOW();
  oracle::PeerFiles peers("bmp");
  ASSERT_FALSE(peers.files.empty());
  std::vector<oracle::Request> requests;
  // One request per peer file.
  for (const auto& f : peers.files) requests.push_back({f, -1});
  const auto pillow = oracle::PillowPictures(requests, "BMP");
  // Results are matched to requests by index, so the counts must agree.
  ASSERT_EQ(pillow.size(), requests.size()) << "the Pillow helper did not answer for every file";
  oracle::Tally tally("BMP, written by peers", {});
  for (size_t i = 0; i < requests.size(); ++i) {
    oracle::Picture ours;
    // Decoded with default options, so no alpha mask is requested.
    Decoded d = Decode(oracle::ReadFile(requests[i].path));
    // A failed or empty decode leaves ours without ok set, and it is still compared with Pillow's
    // answer.
    if (!d.aborted && !d.bitmap->IsEmpty()) {
      ours.ok = true;
      ours.w = d.bitmap->Width();
      ours.h = d.bitmap->Height();
      ours.rgb = AllRgb(*d.bitmap);
      // Every alpha value is set to 255 because no alpha is read here.
      ours.alpha.assign(ours.rgb.size(), 255);
    }
    // The tally records each comparison under the file's full path and its file name.
    tally.Check(requests[i].path.string(), requests[i].path.filename().string(),
                oracle::Compare(ours, pillow[i]), ours, pillow[i]);
  }
}

}  // namespace
}  // namespace zet
