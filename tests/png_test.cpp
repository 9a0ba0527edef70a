/*
 * Tests the PNG decoder by building PNG files in memory, decoding them through DecodePngStream and
 * checking pixels, alpha, pixel format, parameters, progress reports and abort flags. PngLayout
 * describes a picture, and MakePng turns it into signature, IHDR, optional pHYs, PLTE, tRNS and
 * bKGD, extra chunks, one zlib-compressed IDAT and IEND, with PutRow packing each plain or Adam7
 * row. DecodeInto gives each decode a fresh memory stream and gives the progress record its own
 * abort flag when the caller supplied none, and Decoded collects the bitmap, params, abort flag
 * and error text. Later tests feed cut, patched or over-claiming files and expect an abort with a
 * message and pixels that do not depend on what the bitmap held before. The last tests load
 * through TZetIO.
 */
#include "formats/png.h"

#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "loader/io.h"
#include "tests/test_support.h"

// Fixtures name only the fields that matter; the rest keep their defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace zet {
namespace {

namespace fs = std::filesystem;
using Chunks = std::vector<std::pair<std::string, Bytes>>;

// ---- a tiny PNG writer

enum : int { kGray = 0, kRGB = 2, kPalette = 3, kGrayAlpha = 4, kRGBA = 6 };

// The defaults make a 1 x 1, 8-bit RGB, non-interlaced picture. PLTE is written whenever palette
// is non-empty, even for true-colour types, which is how a suggested palette is built.
struct PngLayout {
  uint32_t w = 1;
  uint32_t h = 1;
  int depth = 8;
  int colorType = kRGB;
  bool interlaced = false;
  // Below 8 bits each value must fit in depth bits, because PutRow ORs it in shifted without
  // masking and a larger value would spill into its neighbours.
  std::vector<uint16_t> samples;  // w * h pixels of all their channels, top row first
  std::vector<uint32_t> palette;  // 0xRRGGBB
  Bytes trns;                     // tRNS body as stored
  Bytes bkgd;                     // bKGD body as stored
  // The value is written as an unsigned 32-bit field.
  int64_t ppmX = -1;              // pHYs when not negative
  int64_t ppmY = -1;              // -1: as ppmX
  // Unit 1 is per metre. Unit 0 means no unit, which the tests expect to give the default
  // resolution.
  int physUnit = 1;
  Chunks before;  // more chunks before the image data
  Chunks after;   // and after it
  int level = 6;  // zlib level; 0 stores the rows as they are
};

// Samples per pixel for a colour type. Gray, palette and any unlisted type, such as the invalid 1
// used by Claiming, count as one.
int Channels(int colorType) {
  switch (colorType) {
    case kRGB:
      return 3;
    case kGrayAlpha:
      return 2;
    case kRGBA:
      return 4;
    default:
      return 1;
  }
}

// Appends the most significant byte first, so 13 becomes 00 00 00 0D.
void PutBe32(Bytes& b, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) b.push_back(static_cast<uint8_t>(v >> shift));
}
// Only the low 16 bits of v are written.
void PutBe16(Bytes& b, uint32_t v) {
  b.push_back(static_cast<uint8_t>(v >> 8));
  b.push_back(static_cast<uint8_t>(v));
}
// tRNS and bKGD store gray and RGB values as 16-bit big-endian words whatever the depth, so
// Be16({255, 0, 0}) gives 00 FF 00 00 00 00.
Bytes Be16(std::initializer_list<uint16_t> words) {
  Bytes out;
  for (uint16_t w : words) PutBe16(out, w);
  return out;
}

// The length counts the data only, while the CRC covers type plus data. That is why the body is
// assembled first. Each chunk adds 12 bytes to its data.
void PutChunk(Bytes& out, const std::string& type, const Bytes& data) {
  PutBe32(out, static_cast<uint32_t>(data.size()));
  Bytes body(type.begin(), type.end());
  body.insert(body.end(), data.begin(), data.end());
  out.insert(out.end(), body.begin(), body.end());
  PutBe32(out, static_cast<uint32_t>(crc32(0, body.data(), static_cast<uInt>(body.size()))));
}

// compressBound gives the worst-case size, and compress2 shrinks size to what it wrote. The result
// is a zlib stream with header and checksum, as IDAT and zTXt require. A failed compress2 is only
// an EXPECT, so the test goes on with whatever bytes were produced.
Bytes Deflate(const Bytes& raw, int level) {
  uLongf size = compressBound(static_cast<uLong>(raw.size()));
  Bytes out(size);
  EXPECT_EQ(compress2(out.data(), &size, raw.data(), static_cast<uLong>(raw.size()), level), Z_OK);
  out.resize(size);
  return out;
}

// One filtered row (filter type 0) of the pixels at columns x0, x0 + dx, ... of row y.
void PutRow(Bytes& raw, const PngLayout& s, uint32_t y, uint32_t x0, uint32_t dx) {
  // For sub-byte depths only one channel exists, so the bit packing never has to cross channels
  // within a pixel.
  const int channels = Channels(s.colorType);
  // Filter type 0 (None) leads every row, so the samples follow unaltered.
  raw.push_back(0);
  // bits counts how many high bits of acc are already filled. At depth 2, samples 0, 1, 2, 3 pack
  // as 0<<6 | 1<<4 | 2<<2 | 3 = 0x1B.
  int bits = 0;
  uint8_t acc = 0;
  for (uint32_t x = x0; x < s.w; x += dx) {
    for (int c = 0; c < channels; ++c) {
      // The index is computed in size_t. Through at(), a samples vector shorter than w * h *
      // channels throws instead of reading past its end.
      const uint16_t v = s.samples.at((size_t{y} * s.w + x) * channels + c);
      if (s.depth == 16) {
        PutBe16(raw, v);
      } else if (s.depth == 8) {
        raw.push_back(static_cast<uint8_t>(v));
      } else {
        acc = static_cast<uint8_t>(acc | v << (8 - s.depth - bits));
        bits += s.depth;
        if (bits == 8) {
          raw.push_back(acc);
          acc = 0;
          bits = 0;
        }
      }
    }
  }
  // Flushes a partial last byte with its unused low bits zero. Nine 1-bit samples take two bytes,
  // and the second holds only its top bit.
  if (bits != 0) raw.push_back(acc);
}

// Chunks come in the order IHDR, pHYs, PLTE, tRNS, bKGD, the before list, one IDAT, the after
// list, IEND. This keeps PLTE ahead of tRNS and bKGD and all of them ahead of the image data.
Bytes MakePng(const PngLayout& s) {
  // The signature is 8 bytes and the IHDR chunk is 12 + 13, so the first chunk after IHDR starts
  // at offset 33. Claiming and RejectsBadInputCleanly rely on this.
  Bytes out = {0x89, 'P', 'N', 'G', 13, 10, 26, 10};
  Bytes ihdr;
  PutBe32(ihdr, s.w);
  PutBe32(ihdr, s.h);
  // Compression method 0 and filter method 0, then the interlace flag.
  ihdr.insert(ihdr.end(), {static_cast<uint8_t>(s.depth), static_cast<uint8_t>(s.colorType), 0, 0,
                           static_cast<uint8_t>(s.interlaced ? 1 : 0)});
  PutChunk(out, "IHDR", ihdr);
  if (s.ppmX >= 0) {
    Bytes phys;
    PutBe32(phys, static_cast<uint32_t>(s.ppmX));
    // A negative ppmY repeats ppmX.
    PutBe32(phys, static_cast<uint32_t>(s.ppmY >= 0 ? s.ppmY : s.ppmX));
    phys.push_back(static_cast<uint8_t>(s.physUnit));
    PutChunk(out, "pHYs", phys);
  }
  if (!s.palette.empty()) {
    Bytes plte;
    for (uint32_t c : s.palette)
      plte.insert(plte.end(), {uint8_t(c >> 16), uint8_t(c >> 8), uint8_t(c)});
    PutChunk(out, "PLTE", plte);
  }
  if (!s.trns.empty()) PutChunk(out, "tRNS", s.trns);
  if (!s.bkgd.empty()) PutChunk(out, "bKGD", s.bkgd);
  for (const auto& [type, data] : s.before) PutChunk(out, type, data);

  Bytes raw;
  if (!s.interlaced) {
    for (uint32_t y = 0; y < s.h; ++y) PutRow(raw, s, y, 0, 1);
  } else {
    // Adam7: pass p takes the rows y0, y0 + dy, ... and in them the columns x0, x0 + dx, ...
    const uint32_t x0[] = {0, 4, 0, 2, 0, 1, 0}, dx[] = {8, 8, 4, 4, 2, 2, 1};
    const uint32_t y0[] = {0, 0, 4, 0, 2, 0, 1}, dy[] = {8, 8, 8, 4, 4, 2, 2};
    // These are the seven Adam7 passes. A pass whose y0 is at or past h adds no rows on its own
    // through the loop condition.
    for (int p = 0; p < 7; ++p) {
      // With w = 1, passes 2, 4 and 6, whose x0 values are 4, 2 and 1, are skipped, so no filter
      // bytes are written for them.
      if (x0[p] >= s.w) continue;  // an empty pass has no rows at all
      for (uint32_t y = y0[p]; y < s.h; y += dy[p]) PutRow(raw, s, y, x0[p], dx[p]);
    }
  }
  // All rows, from every pass, go into a single IDAT chunk.
  PutChunk(out, "IDAT", Deflate(raw, s.level));
  for (const auto& [type, data] : s.after) PutChunk(out, type, data);
  PutChunk(out, "IEND", {});
  return out;
}

// tEXt, zTXt and iTXt bodies.
Bytes Text(const std::string& key, const std::string& text) {
  // A tEXt body is the keyword, a NUL, then the text bytes as given.
  Bytes b(key.begin(), key.end());
  b.push_back(0);
  b.insert(b.end(), text.begin(), text.end());
  return b;
}
Bytes CompressedText(const std::string& key, const std::string& text) {
  Bytes b(key.begin(), key.end());
  // The keyword's NUL and compression method 0, followed by the zlib stream of the text.
  b.insert(b.end(), {0, 0});
  const Bytes z = Deflate(Bytes(text.begin(), text.end()), 9);
  b.insert(b.end(), z.begin(), z.end());
  return b;
}
Bytes InternationalText(const std::string& key, const std::string& utf8) {
  Bytes b(key.begin(), key.end());
  // The keyword's NUL, compression flag 0 and compression method 0. Then come the language tag,
  // the translated keyword (each NUL-ended) and the uncompressed UTF-8 text. The tests check only
  // the keyword and the text.
  b.insert(b.end(), {0, 0, 0});
  const std::string lang = "de", translated =
                                     "Schl\xC3\xBC"
                                     "ssel";
  b.insert(b.end(), lang.begin(), lang.end());
  b.push_back(0);
  b.insert(b.end(), translated.begin(), translated.end());
  b.push_back(0);
  b.insert(b.end(), utf8.begin(), utf8.end());
  return b;
}

// Samples 0..255 that differ from pixel to pixel and channel to channel.
std::vector<uint16_t> Ramp(size_t count, int mul = 37, int max = 255) {
  std::vector<uint16_t> v(count);
  // The value is (i * mul + i / 7) mod (max + 1). With the defaults, i = 8 gives (296 + 1) % 256 =
  // 41. Ramp(n, 1, 1) alternates 0 and 1, with the phase shifting every seven samples, so 1-bit
  // rows are not simple stripes.
  for (size_t i = 0; i < count; ++i) v[i] = static_cast<uint16_t>((i * mul + i / 7) % (max + 1));
  return v;
}

// ---- decoding

struct Options {
  // Copied into params.NativePixelFormat before every decode.
  bool native = false;
  // Passed straight to the decoder. The tests expect a preview to fill params and leave the bitmap
  // empty.
  bool preview = false;
};

struct Decoded {
  // The value of the progress record's abort flag after the decode. It is set by the decoder on
  // failure or by a progress callback.
  bool aborted = false;
  std::unique_ptr<TZEBitmap> bitmap = std::make_unique<TZEBitmap>();
  TIOParams params;
  // Text the decoder writes when it fails. RejectsBadInputCleanly searches it for a message part.
  std::string error;
};

void DecodeInto(const Bytes& bytes, const Options& o, Decoded& d, TProgressRec* given = nullptr) {
  TZEMemoryStream stream(bytes.data(), bytes.size());
  bool aborting = false;
  TProgressRec local;
  // A caller's record is used as given so that its callback sees the reports.
  TProgressRec& progress = given ? *given : local;
  // The decoder always gets an abort flag to read and set. A caller that supplied one keeps seeing
  // it change.
  if (progress.Aborting == nullptr) progress.Aborting = &aborting;
  // Overwrites whatever NativePixelFormat the params held, so a reused Decoded takes the current
  // options.
  d.params.NativePixelFormat = o.native;
  DecodePngStream(stream, *d.bitmap, d.params, o.preview, progress, &d.error);
  d.aborted = *progress.Aborting;
}

// A new Decoded each time, so bitmap and params start from their defaults.
Decoded Decode(const Bytes& bytes, const Options& o = {}) {
  Decoded d;
  DecodeInto(bytes, o, d);
  return d;
}

// Empty when the bitmap has no alpha channel.
std::vector<uint8_t> AllAlpha(TZEBitmap& b) {
  std::vector<uint8_t> out;
  // A null alpha channel returns the empty vector. Otherwise alpha is read one byte per pixel, top
  // row first.
  TZEBitmap* alpha = b.AlphaChannelOpt();
  if (alpha == nullptr) return out;
  for (int y = 0; y < b.Height(); ++y)
    for (int x = 0; x < b.Width(); ++x) out.push_back(alpha->ScanLine(y)[x]);
  return out;
}

// Decodes `file` twice into bitmaps that already hold a same-sized picture of different
// garbage (and garbage alpha): what the reader leaves unwritten shows as a difference.
void ExpectDeterministic(const Bytes& file, const Options& o) {
  Decoded first = Decode(file, o);
  // An empty first result, as in a preview, leaves nothing to compare.
  if (first.bitmap->IsEmpty()) return;
  std::vector<uint32_t> pixels[2];
  std::vector<uint8_t> alpha[2];
  for (int pass = 0; pass < 2; ++pass) {
    Decoded d;
    ASSERT_TRUE(d.bitmap->Allocate(first.bitmap->Width(), first.bitmap->Height(),
                                   first.bitmap->PixelFormat()));
    for (int y = 0; y < d.bitmap->Height(); ++y)
      std::memset(d.bitmap->ScanLine(y), pass ? 0x5A : 0xA5, d.bitmap->Rowlen());
    DecodeInto(file, o, d);
    pixels[pass] = AllRgb(*d.bitmap);
    alpha[pass] = AllAlpha(*d.bitmap);
  }
  EXPECT_EQ(pixels[0], pixels[1]) << "pixels left unwritten";
  EXPECT_EQ(alpha[0], alpha[1]) << "alpha left unwritten";
}

// ---- pixels

struct PixelCase {
  const char* name;
  PngLayout layout;
  Options options;
  TZEPixelFormat format;
  std::vector<uint32_t> pixels;  // top row first
  std::vector<uint8_t> alpha;    // empty: no alpha channel
};

std::vector<PixelCase> PixelCases() {
  // The three-entry palette shared by several cases, so indices 0, 1 and 2 give red, green and
  // blue.
  const std::vector<uint32_t> rgb = {kRed, kGreen, kBlue};
  // Worked values in the cases below: 16-bit samples 0x12FF, 0x3400, 0x56AA give 0x123456 and
  // alpha 0x8001 gives 0x80. 2-bit gray 1 scales by 255 / 3 to 0x55, and 4-bit gray 5 scales by 17
  // to the same 0x55. tRNS Be16({255, 0, 0}) marks only pure red transparent. For 16-bit gray,
  // tRNS 0x1234 spares 0x1200, although both show as 0x121212.
  return {
      {"8-bit RGB", {.w = 2, .samples = {255, 0, 0, 0, 255, 0}}, {}, ze24RGB, {kRed, kGreen}},
      {"8-bit RGBA",
       {.w = 2, .colorType = kRGBA, .samples = {255, 0, 0, 128, 0, 0, 255, 0}},
       {},
       ze24RGB,
       {kRed, kBlue},
       {128, 0}},
      {"16-bit RGBA keeps the high bytes",
       {.depth = 16, .colorType = kRGBA, .samples = {0x12FF, 0x3400, 0x56AA, 0x8001}},
       {},
       ze24RGB,
       {0x123456},
       {0x80}},
      {"16-bit RGB keeps the high bytes",
       {.depth = 16, .samples = {0xFF00, 0x0101, 0x80FF}},
       {.native = true},
       ze24RGB,
       {0xFF0180}},
      {"8-bit RGB with tRNS",
       {.w = 2, .samples = {255, 0, 0, 0, 255, 0}, .trns = Be16({255, 0, 0})},
       {},
       ze24RGB,
       {kRed, kGreen},
       {0, 255}},
      {"8-bit gray",
       {.w = 3, .colorType = kGray, .samples = {0, 0x80, 255}},
       {},
       ze24RGB,
       {kBlack, 0x808080, kWhite}},
      {"8-bit gray native",
       {.w = 3, .colorType = kGray, .samples = {0, 0x80, 255}},
       {.native = true},
       ze8g,
       {kBlack, 0x808080, kWhite}},
      {"16-bit gray",
       {.w = 2, .depth = 16, .colorType = kGray, .samples = {0x1234, 0xFFFF}},
       {},
       ze24RGB,
       {0x121212, kWhite}},
      {"16-bit gray native",
       {.w = 2, .depth = 16, .colorType = kGray, .samples = {0x1234, 0xFFFF}},
       {.native = true},
       ze16g,
       {0x121212, kWhite}},
      {"1-bit gray",
       {.w = 9, .depth = 1, .colorType = kGray, .samples = {1, 0, 1, 0, 0, 0, 0, 0, 1}},
       {},
       ze1g,
       {kWhite, kBlack, kWhite, kBlack, kBlack, kBlack, kBlack, kBlack, kWhite}},
      {"1-bit gray keeps no tRNS",
       {.w = 2, .depth = 1, .colorType = kGray, .samples = {1, 0}, .trns = Be16({0})},
       {},
       ze1g,
       {kWhite, kBlack}},
      {"2-bit gray is scaled",
       {.w = 4, .depth = 2, .colorType = kGray, .samples = {0, 1, 2, 3}},
       {},
       ze24RGB,
       {kBlack, 0x555555, 0xAAAAAA, kWhite}},
      {"4-bit gray with tRNS",
       {.w = 3, .depth = 4, .colorType = kGray, .samples = {0, 5, 15}, .trns = Be16({5})},
       {},
       ze24RGB,
       {kBlack, 0x555555, kWhite},
       {255, 0, 255}},
      {"8-bit gray native keeps no tRNS",
       {.w = 2, .colorType = kGray, .samples = {0, 5}, .trns = Be16({5})},
       {.native = true},
       ze8g,
       {kBlack, 0x050505}},
      {"16-bit gray tRNS matches all 16 bits",
       {.w = 2,
        .depth = 16,
        .colorType = kGray,
        .samples = {0x1200, 0x1234},
        .trns = Be16({0x1234})},
       {},
       ze24RGB,
       {0x121212, 0x121212},
       {255, 0}},
      {"8-bit gray with alpha",
       {.w = 2, .colorType = kGrayAlpha, .samples = {0x40, 0x80, 255, 7}},
       {},
       ze24RGB,
       {0x404040, kWhite},
       {0x80, 7}},
      {"8-bit palette",
       {.w = 3, .colorType = kPalette, .samples = {2, 0, 1}, .palette = rgb},
       {},
       ze24RGB,
       {kBlue, kRed, kGreen}},
      {"8-bit palette native",
       {.w = 3, .colorType = kPalette, .samples = {2, 0, 1}, .palette = rgb},
       {.native = true},
       ze8p,
       {kBlue, kRed, kGreen}},
      {"index past the palette is black",
       {.w = 2, .colorType = kPalette, .samples = {0, 5}, .palette = {kRed}},
       {},
       ze24RGB,
       {kRed, kBlack}},
      {"index past the palette is black, native",
       {.w = 2, .colorType = kPalette, .samples = {0, 5}, .palette = {kRed}},
       {.native = true},
       ze8p,
       {kRed, kBlack}},
      {"palette with tRNS",
       {.w = 3, .colorType = kPalette, .samples = {0, 1, 2}, .palette = rgb, .trns = {0, 0x80}},
       {},
       ze24RGB,
       {kRed, kGreen, kBlue},
       {0, 0x80, 255}},
      {"palette with tRNS, native: the table's alpha",
       {.w = 3, .colorType = kPalette, .samples = {0, 1, 2}, .palette = rgb, .trns = {0, 0x80}},
       {.native = true},
       ze8p,
       {kRed, kGreen, kBlue},
       {0, 0x80, 255}},
      {"4-bit palette is expanded even when native",
       {.w = 3, .depth = 4, .colorType = kPalette, .samples = {1, 2, 0}, .palette = rgb},
       {.native = true},
       ze24RGB,
       {kGreen, kBlue, kRed}},
      {"1-bit palette",
       {.w = 3, .depth = 1, .colorType = kPalette, .samples = {1, 0, 1}, .palette = {kRed, kBlue}},
       {},
       ze24RGB,
       {kBlue, kRed, kBlue}},
      {"1-bit palette keeps no tRNS",
       {.w = 2,
        .depth = 1,
        .colorType = kPalette,
        .samples = {1, 0},
        .palette = {kRed, kBlue},
        .trns = {0, 0}},
       {},
       ze24RGB,
       {kBlue, kRed}},
      {"1-bit palette of one entry: index 1 is black",
       {.w = 2, .depth = 1, .colorType = kPalette, .samples = {1, 0}, .palette = {kRed}},
       {},
       ze24RGB,
       {kBlack, kRed}},
      {"gamma and sRGB chunks are not applied",
       {.w = 2,
        .samples = {0x80, 0x40, 0x20, 0x10, 0x08, 0x04},
        .before = {{"gAMA", {0, 0, 0x27, 0x10}}, {"sRGB", {0}}}},
       {},
       ze24RGB,
       {0x804020, 0x100804}},
  };
}

TEST(PNG, DecodesPixels) {
  for (const PixelCase& c : PixelCases()) {
    SCOPED_TRACE(c.name);
    Decoded d = Decode(MakePng(c.layout), c.options);
    // The decoder's message is printed when a case aborts.
    ASSERT_FALSE(d.aborted) << d.error;
    EXPECT_EQ(d.bitmap->PixelFormat(), c.format);
    EXPECT_EQ(AllRgb(*d.bitmap), c.pixels);
    EXPECT_EQ(AllAlpha(*d.bitmap), c.alpha);
    // Every case here that has alpha holds at least one value below 255, and Full() is expected
    // false for each of them.
    if (d.bitmap->HasAlphaChannel()) {
      EXPECT_FALSE(d.bitmap->AlphaChannel()->Full());
    }
  }
}

// PNG stores 16-bit samples big-endian. The native bitmap has to hold them so that Pixels_ze16g
// returns the full words 0x1234 and 0xABCD, not their high bytes.
TEST(PNG, NativeSixteenBitGrayIsLittleEndian) {
  Decoded d =
      Decode(MakePng({.w = 2, .depth = 16, .colorType = kGray, .samples = {0x1234, 0xABCD}}),
             {.native = true});
  ASSERT_FALSE(d.aborted) << d.error;
  ASSERT_EQ(d.bitmap->PixelFormat(), ze16g);
  EXPECT_EQ(d.bitmap->Pixels_ze16g(0, 0), 0x1234);
  EXPECT_EQ(d.bitmap->Pixels_ze16g(1, 0), 0xABCD);
}

// With a two-entry PLTE the native bitmap still reports 256 palette entries. The file's entries
// come first and every later entry is black.
TEST(PNG, NativePaletteFillsAllEntries) {
  Decoded d = Decode(MakePng({.colorType = kPalette, .samples = {0}, .palette = {kRed, kGreen}}),
                     {.native = true});
  ASSERT_FALSE(d.aborted) << d.error;
  EXPECT_EQ(d.bitmap->GetPaletteUsed(), 256);
  EXPECT_EQ(d.bitmap->GetPalette(1), CreateRGB(0, 255, 0));
  EXPECT_EQ(d.bitmap->GetPalette(2), CreateRGB(0, 0, 0));
  EXPECT_EQ(d.bitmap->GetPalette(255), CreateRGB(0, 0, 0));
}

TEST(PNG, DropsAStaleAlphaChannel) {
  Decoded d;
  ASSERT_TRUE(d.bitmap->Allocate(2, 1, ze24RGB));
  // The alpha plane is written before decoding. A plain RGB file without tRNS must still leave the
  // bitmap with no alpha channel.
  d.bitmap->AlphaChannel()->ScanLine(0)[0] = 0;
  DecodeInto(MakePng({.w = 2, .samples = Ramp(6)}), {}, d);
  ASSERT_FALSE(d.aborted);
  EXPECT_FALSE(d.bitmap->HasAlphaChannel());
}

// ---- interlacing

TEST(PNG, InterlacedPicturesMatchTheirPlainTwins) {
  struct Case {
    const char* name;
    PngLayout layout;
    Options options;
  };
  // 11 x 10 reaches every pass with partial blocks at the right and bottom edges.
  const uint32_t w = 11, h = 10;
  const size_t n = size_t{w} * h;
  // Each Ramp call keeps values inside the depth: 4099 and 65535 for 16 bits, max 3 for 2 bits,
  // max 1 for 1 bit and for the two-entry palette. The "one column" case makes the writer skip the
  // passes that start at column 4, 2 or 1.
  const Case cases[] = {
      {"8-bit RGBA", {.w = w, .h = h, .colorType = kRGBA, .samples = Ramp(n * 4)}, {}},
      {"8-bit RGB", {.w = w, .h = h, .samples = Ramp(n * 3)}, {}},
      {"16-bit gray native",
       {.w = w, .h = h, .depth = 16, .colorType = kGray, .samples = Ramp(n, 4099, 65535)},
       {.native = true}},
      {"2-bit gray",
       {.w = w, .h = h, .depth = 2, .colorType = kGray, .samples = Ramp(n, 1, 3)},
       {}},
      {"1-bit gray",
       {.w = w, .h = h, .depth = 1, .colorType = kGray, .samples = Ramp(n, 1, 1)},
       {}},
      {"1-bit palette",
       {.w = w,
        .h = h,
        .depth = 1,
        .colorType = kPalette,
        .samples = Ramp(n, 3, 1),
        .palette = {kRed, kBlue}},
       {}},
      {"8-bit palette with tRNS, native",
       {.w = w,
        .h = h,
        .colorType = kPalette,
        .samples = Ramp(n, 1, 3),
        .palette = {kRed, kGreen, kBlue, kWhite},
        .trns = {0, 50, 100}},
       {.native = true}},
      {"one column", {.w = 1, .h = h, .colorType = kRGBA, .samples = Ramp(h * 4)}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Only the interlace flag differs, so any difference in the results comes from the Adam7 path.
    PngLayout interlaced = c.layout;
    interlaced.interlaced = true;
    Decoded plain = Decode(MakePng(c.layout), c.options);
    Decoded adam7 = Decode(MakePng(interlaced), c.options);
    ASSERT_FALSE(plain.aborted) << plain.error;
    ASSERT_FALSE(adam7.aborted) << adam7.error;
    // PNG_Interlaced reports the IHDR interlace flag of the file just read.
    EXPECT_TRUE(adam7.params.PNG_Interlaced);
    EXPECT_FALSE(plain.params.PNG_Interlaced);
    EXPECT_EQ(adam7.bitmap->PixelFormat(), plain.bitmap->PixelFormat());
    EXPECT_EQ(AllRgb(*adam7.bitmap), AllRgb(*plain.bitmap));
    EXPECT_EQ(AllAlpha(*adam7.bitmap), AllAlpha(*plain.bitmap));
  }
}

// ---- progress and abort

TEST(PNG, ProgressRunsTo100OverAllPasses) {
  for (bool interlaced : {false, true}) {
    SCOPED_TRACE(interlaced);
    std::vector<int> seen;
    bool aborting = false;
    TProgressRec progress;
    progress.Aborting = &aborting;
    // Every reported percent is recorded in order, with no filtering, so the count checks the
    // decoder's own de-duplication.
    progress.fOnProgress = [&](void*, int percent) { seen.push_back(percent); };
    Decoded d;
    // A width of 9 keeps every Adam7 pass non-empty, since the largest starting column is 4.
    DecodeInto(MakePng({.w = 9,
                        .h = 30,
                        .colorType = kRGBA,
                        .interlaced = interlaced,
                        .samples = Ramp(9 * 30 * 4)}),
               {}, d, &progress);
    ASSERT_FALSE(d.aborted) << d.error;
    ASSERT_FALSE(seen.empty());
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
    EXPECT_EQ(seen.back(), 100);
    // One report per new value: every third percent for 30 rows, 0 to 100 for 7 x 30.
    EXPECT_EQ(seen.size(), interlaced ? 101u : 30u);
  }
}

TEST(PNG, StopsWhenAbortedAndFillsTheRest) {
  const uint32_t w = 4, h = 8;
  for (bool throws : {false, true}) {
    SCOPED_TRACE(throws);
    bool aborting = false;
    TProgressRec progress;
    progress.Aborting = &aborting;
    std::vector<int> seen;
    // Once a report reaches 50, the callback either sets the abort flag or throws. Both paths must
    // end with the flag set and the remaining rows filled.
    progress.fOnProgress = [&](void*, int percent) {
      seen.push_back(percent);
      if (percent < 50) return;
      if (throws) throw std::runtime_error("stop");
      aborting = true;
    };
    Decoded d;
    DecodeInto(
        MakePng(
            {.w = w, .h = h, .colorType = kRGBA, .samples = std::vector<uint16_t>(w * h * 4, 255)}),
        {}, d, &progress);
    // For both kinds of stop, rows 0 to 3 hold the decoded white pixels, while rows 4 to 7 are
    // black with alpha 255.
    EXPECT_TRUE(d.aborted);
    EXPECT_EQ(seen.back(), 50);
    EXPECT_EQ(Rgb(*d.bitmap, 0, 3), kWhite);
    EXPECT_EQ(Rgb(*d.bitmap, 0, 4), kBlack);
    EXPECT_EQ(Rgb(*d.bitmap, 3, 7), kBlack);
    EXPECT_EQ(d.bitmap->AlphaChannel()->ScanLine(7)[0], 255);
  }
}

TEST(PNG, FileCutInsideTheImageDataKeepsTheRowsBeforeTheCut) {
  // Stored rows of 1 + 64 * 3 bytes; libpng reads image data in 8 KB pieces, so the first
  // piece brings rows 0 to 41 and a cut after it leaves those in the bitmap.
  const uint32_t w = 64, h = 64;
  // Level 0 stores the rows uncompressed, so a byte offset maps straight to a row: 8106 bytes
  // cover rows 0 to 41.
  const Bytes file = MakePng({.w = w, .h = h, .samples = Ramp(w * h * 3), .level = 0});
  Decoded whole = Decode(file);
  ASSERT_FALSE(whole.aborted) << whole.error;
  // 10000 bytes lie past the first 8 KB piece but short of the roughly 12.4 KB of row data, so the
  // cut falls inside IDAT.
  const Bytes cut(file.begin(), file.begin() + 10000);
  Decoded d = Decode(cut);
  EXPECT_TRUE(d.aborted);
  EXPECT_FALSE(d.error.empty());
  // The bitmap keeps the full height claimed by IHDR, and rows never read come out black.
  ASSERT_EQ(d.bitmap->Height(), static_cast<int>(h));
  for (int y : {0, 20, 41})
    for (int x = 0; x < static_cast<int>(w); ++x)
      ASSERT_EQ(Rgb(*d.bitmap, x, y), Rgb(*whole.bitmap, x, y));
  EXPECT_EQ(Rgb(*d.bitmap, 5, 63), kBlack);
}

// ---- parameters

TEST(PNG, FillsParameters) {
  struct Case {
    const char* name;
    PngLayout layout;
    int bitsPerSample, samplesPerPixel, dpiX, dpiY;
  };
  // Resolution is ppm × 0.0254. 2835 gives 72.009, which becomes 72, and 3780 gives 96.012, which
  // becomes 96. 2500 gives exactly 63.5, rounded to the even 64. 7500 gives 190.5, rounded to the
  // even 190. With no pHYs, or with unit 0, the result is 300.
  const Case cases[] = {
      {"8-bit RGB at 2835 ppm is 72 dpi", {.samples = {1, 2, 3}, .ppmX = 2835}, 8, 3, 72, 72},
      {"3780 ppm is 96 dpi", {.samples = {1, 2, 3}, .ppmX = 3780}, 8, 3, 96, 96},
      {"no pHYs gives the default", {.samples = {1, 2, 3}}, 8, 3, 300, 300},
      {"unit 0 gives the default",
       {.samples = {1, 2, 3}, .ppmX = 2835, .physUnit = 0},
       8,
       3,
       300,
       300},
      {"63.5 dpi rounds to the even 64; sides apart",
       {.samples = {1, 2, 3}, .ppmX = 2500, .ppmY = 7500},
       8,
       3,
       64,
       190},
      {"16-bit gray", {.depth = 16, .colorType = kGray, .samples = {1}}, 16, 1, 300, 300},
      {"4-bit palette counts 8 bits",
       {.depth = 4, .colorType = kPalette, .samples = {0}, .palette = {kRed}},
       8,
       1,
       300,
       300},
      {"gray with alpha", {.colorType = kGrayAlpha, .samples = {1, 2}}, 8, 2, 300, 300},
      {"16-bit RGBA", {.depth = 16, .colorType = kRGBA, .samples = {1, 2, 3, 4}}, 16, 4, 300, 300},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Parameters must come out the same whether or not the pixels are read.
    for (bool preview : {false, true}) {
      Decoded d;
      d.params.SetDpi(17);  // a previous file's resolution must not survive
      DecodeInto(MakePng(c.layout), {.preview = preview}, d);
      ASSERT_FALSE(d.aborted) << d.error;
      EXPECT_EQ(d.params.BitsPerSample, c.bitsPerSample);
      EXPECT_EQ(d.params.SamplesPerPixel, c.samplesPerPixel);
      EXPECT_EQ(d.params.DpiX(), c.dpiX);
      EXPECT_EQ(d.params.DpiY(), c.dpiY);
      EXPECT_EQ(d.params.ImageCount(), 1);
      // Every layout here is 1 x 1 by default.
      EXPECT_EQ(d.params.Width, 1);
      EXPECT_EQ(d.params.OriginalHeight, 1);
      EXPECT_EQ(d.bitmap->IsEmpty(), preview);
    }
  }
}

TEST(PNG, PaletteBecomesColorMap) {
  Decoded d;
  // A stale entry that the file's PLTE must replace, not extend.
  d.params.ColorMap = {CreateRGB(9, 9, 9)};
  DecodeInto(MakePng({.w = 3,
                      .h = 2,
                      .colorType = kPalette,
                      .samples = Ramp(6, 1, 1),
                      .palette = {kRed, 0x123456}}),
             {.preview = true}, d);
  ASSERT_FALSE(d.aborted) << d.error;
  EXPECT_EQ(d.params.Width, 3);
  EXPECT_EQ(d.params.Height, 2);
  EXPECT_EQ(d.params.ColorMap,
            (std::vector<TRGB>{CreateRGB(255, 0, 0), CreateRGB(0x12, 0x34, 0x56)}));
  // A suggested palette in a true-colour file is no colour map.
  DecodeInto(MakePng({.samples = {1, 2, 3}, .palette = {kRed}}), {}, d);
  ASSERT_FALSE(d.aborted) << d.error;
  // The same Decoded is reused, so this also shows the previous file's colour map is cleared.
  EXPECT_EQ(d.params.ColorMapCount(), 0);
}

TEST(PNG, TextChunksBeforeTheImageData) {
  Decoded d;
  // Stale keys and values must be replaced, not appended to.
  d.params.PNG_TextKeys = {"stale"};
  d.params.PNG_TextValues = {"stale"};
  DecodeInto(MakePng({.samples = {1, 2, 3},
                      .before = {{"tEXt", Text("Title", "Caf\xE9")},
                                 {"zTXt", CompressedText("Comment", "made by a test")},
                                 {"iTXt", InternationalText("Author", "Zo\xC3\xAB")}},
                      .after = {{"tEXt", Text("Late", "after the pixels")}}}),
             {}, d);
  ASSERT_FALSE(d.aborted) << d.error;
  // Only chunks placed before IDAT are reported, so "Late" is missing. The three kinds keep their
  // file order.
  EXPECT_EQ(d.params.PNG_TextKeys, (std::vector<std::string>{"Title", "Comment", "Author"}));
  // The tEXt value's single byte 0xE9 is expected back as the two-byte UTF-8 form. The zTXt text
  // is inflated, and the iTXt text is returned as stored.
  EXPECT_EQ(d.params.PNG_TextValues,
            (std::vector<std::string>{"Caf\xC3\xA9", "made by a test", "Zo\xC3\xAB"}));
}

TEST(PNG, BackgroundFromBKGD) {
  struct Case {
    const char* name;
    PngLayout layout;
    TRGB expected;
  };
  const TRGB kept = CreateRGB(1, 2, 3);
  // 16-bit bKGD keeps the high bytes, so 0x1234, 0x5678, 0x9ABC become 12 56 9A. 2-bit gray 2
  // scales by 85 to 0xAA. A palette bKGD is a one-byte index, so 1 selects 0x102030 and 7 on a
  // one-entry palette leaves the preset colour.
  const Case cases[] = {
      {"8-bit RGB white",
       {.samples = {1, 2, 3}, .bkgd = Be16({255, 255, 255})},
       CreateRGB(255, 255, 255)},
      {"16-bit RGB by the high bytes",
       {.depth = 16, .samples = {1, 2, 3}, .bkgd = Be16({0x1234, 0x5678, 0x9ABC})},
       CreateRGB(0x12, 0x56, 0x9A)},
      {"2-bit gray is scaled",
       {.depth = 2, .colorType = kGray, .samples = {0}, .bkgd = Be16({2})},
       CreateRGB(0xAA, 0xAA, 0xAA)},
      {"gray with alpha",
       {.colorType = kGrayAlpha, .samples = {0, 0}, .bkgd = Be16({0x40})},
       CreateRGB(0x40, 0x40, 0x40)},
      {"palette entry",
       {.colorType = kPalette, .samples = {0}, .palette = {kRed, 0x102030}, .bkgd = {1}},
       CreateRGB(0x10, 0x20, 0x30)},
      {"palette index past the palette is ignored",
       {.colorType = kPalette, .samples = {0}, .palette = {kRed}, .bkgd = {7}},
       kept},
      {"no bKGD keeps the caller's colour", {.samples = {1, 2, 3}}, kept},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Decoded d;
    d.params.PNG_Background = kept;
    DecodeInto(MakePng(c.layout), {}, d);
    ASSERT_FALSE(d.aborted) << d.error;
    EXPECT_EQ(d.params.PNG_Background, c.expected);
  }

  // The loader takes a file's background colour and keeps its own for files without one.
  TZetIO io;
  // The preset colour must survive a file without bKGD and be replaced by one that has bKGD.
  io.Background = kept;
  const Bytes plain = MakePng({.samples = {1, 2, 3}});
  ASSERT_TRUE(io.LoadFromBuffer(plain.data(), plain.size(), ioPNG));
  EXPECT_EQ(io.Background, kept);
  const Bytes white = MakePng({.samples = {1, 2, 3}, .bkgd = Be16({255, 255, 255})});
  ASSERT_TRUE(io.LoadFromBuffer(white.data(), white.size(), ioPNG));
  EXPECT_EQ(io.Background, CreateRGB(255, 255, 255));
}

// ---- bad input

Bytes Patched(Bytes b, size_t at, std::initializer_list<uint8_t> bytes) {
  // Overwrites bytes in a copy, starting at `at`. at() throws if the patch would run past the end.
  for (uint8_t v : bytes) b.at(at++) = v;
  return b;
}

// A file whose IHDR claims w x h but whose data is a few bytes.
Bytes Claiming(uint32_t w, uint32_t h, int depth = 8, int colorType = kGray) {
  // A valid 1 x 1 file of the given depth and colour type, whose IDAT holds one row.
  Bytes file = MakePng({.depth = depth,
                        .colorType = colorType,
                        .samples = std::vector<uint16_t>(Channels(colorType), 0)});
  Bytes ihdr;
  PutBe32(ihdr, w);
  PutBe32(ihdr, h);
  ihdr.insert(ihdr.end(), {static_cast<uint8_t>(depth), static_cast<uint8_t>(colorType), 0, 0, 0});
  // The signature is kept, then a new IHDR with the claimed size is written with its own CRC, so
  // only the size is wrong.
  Bytes out(file.begin(), file.begin() + 8);
  PutChunk(out, "IHDR", ihdr);
  // Offset 33 skips the signature and the original IHDR, so the 1 x 1 image data and IEND follow
  // the new header.
  out.insert(out.end(), file.begin() + 33, file.end());
  return out;
}

TEST(PNG, RejectsBadInputCleanly) {
  struct Case {
    const char* name;
    Bytes file;
    bool previewAborts;
    const char* message;  // part of libpng's or our message
  };
  const Bytes good = MakePng({.w = 3, .h = 2, .samples = Ramp(18)});
  // IDAT starts right after the 8-byte signature and the 25-byte IHDR chunk.
  const size_t idat = 33;  // signature and IHDR
  Bytes badData = good;
  // +8 skips IDAT's length and type, and +2 skips the zlib header, landing on the first deflate
  // block header.
  badData[idat + 8 + 2] ^= 0xFF;  // the first deflate block header
  // Fix the chunk's CRC so that only the data is bad.
  {
    // The IDAT length as stored, big-endian.
    const uint32_t length = uint32_t{badData[idat]} << 24 | badData[idat + 1] << 16 |
                            badData[idat + 2] << 8 | badData[idat + 3];
    // The CRC covers the four type bytes plus the data, so it spans length + 4 bytes starting at
    // the type.
    const uint32_t crc = static_cast<uint32_t>(crc32(0, &badData[idat + 4], length + 4));
    const size_t at = idat + 8 + length;
    // Written back big-endian in place of the old CRC.
    badData[at] = crc >> 24, badData[at + 1] = crc >> 16, badData[at + 2] = crc >> 8,
    badData[at + 3] = static_cast<uint8_t>(crc);
  }
  // Signature and IHDR followed directly by IEND.
  Bytes noIdat(good.begin(), good.begin() + idat);
  PutChunk(noIdat, "IEND", {});
  // Offset 29 is the first byte of IHDR's CRC (8 + 4 + 4 + 13). size() - 13 is the last byte of
  // IDAT's CRC, since IEND takes the final 12 bytes, and end() - 12 drops IEND. previewAborts is
  // false where the fault lies in or after the image data or only in the pixel count, which a
  // preview does not reach.
  const Case cases[] = {
      {"empty", {}, true, "ends early"},
      {"one byte", {0x89}, true, "ends early"},
      {"signature only", Bytes(good.begin(), good.begin() + 8), true, "ends early"},
      {"wrong signature", Patched(good, 1, {'p'}), true, "Not a PNG"},
      {"IHDR CRC", Patched(good, 29, {0}), true, "CRC"},
      {"IDAT CRC", Patched(good, good.size() - 13, {0}), false, "CRC"},
      {"corrupt deflate data", badData, false, ""},
      {"width 0", Claiming(0, 1), true, "IHDR"},
      {"at the side limit", Claiming(300000, 1), false, ""},
      {"past the side limit", Claiming(1, 300001), true, "IHDR"},
      {"past the pixel limit", Claiming(40000, 40000), false, "larger than supported"},
      {"more pixels than the data can hold", Claiming(16000, 16000), false, "data can hold"},
      {"size overflow", Claiming(0x7FFFFFFF, 0x7FFFFFFF, 16, kRGBA), true, "IHDR"},
      {"colour type 1", Claiming(1, 1, 8, 1), true, "IHDR"},
      {"depth 3", Claiming(1, 1, 3, kGray), true, "IHDR"},
      {"RGB with 4 bits", Claiming(1, 1, 4, kRGB), true, "IHDR"},
      {"palette without PLTE", MakePng({.colorType = kPalette, .samples = {0}}), true, "PLTE"},
      {"no image data", noIdat, true, ""},
      {"cut after the image data", Bytes(good.begin(), good.end() - 12), false, "ends early"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Decoded preview = Decode(c.file, {.preview = true});
    EXPECT_EQ(preview.aborted, c.previewAborts) << preview.error;
    EXPECT_TRUE(preview.bitmap->IsEmpty());
    Decoded d = Decode(c.file);
    EXPECT_TRUE(d.aborted);
    // An empty message matches at position 0, so those cases check only that the full decode
    // aborted.
    EXPECT_NE(d.error.find(c.message), std::string::npos) << d.error;
  }
}

TEST(PNG, EveryPrefixOfAValidFileFailsCleanly) {
  struct Case {
    const char* name;
    PngLayout layout;
    Options options;
  };
  const Case cases[] = {
      {"8-bit RGBA", {.w = 3, .h = 3, .colorType = kRGBA, .samples = Ramp(36), .level = 0}, {}},
      {"interlaced RGBA",
       {.w = 5, .h = 5, .colorType = kRGBA, .interlaced = true, .samples = Ramp(100), .level = 0},
       {}},
      {"interlaced 1-bit palette",
       {.w = 9,
        .h = 4,
        .depth = 1,
        .colorType = kPalette,
        .interlaced = true,
        .samples = Ramp(36, 1, 1),
        .palette = {kRed, kBlue},
        .level = 0},
       {}},
      {"16-bit gray native",
       {.w = 3, .h = 2, .depth = 16, .colorType = kGray, .samples = Ramp(6, 999, 65535)},
       {.native = true}},
      {"palette with tRNS, native",
       {.w = 3,
        .h = 2,
        .colorType = kPalette,
        .samples = Ramp(6, 1, 2),
        .palette = {kRed, kGreen, kBlue},
        .trns = {7},
        .bkgd = {1},
        .before = {{"tEXt", Text("k", "v")}}},
       {.native = true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes file = MakePng(c.layout);
    ASSERT_FALSE(Decode(file, c.options).aborted);
    // Every length from 0 up to one byte short of the file must abort. The pixels left behind must
    // not depend on what the bitmap held before.
    for (size_t n = 0; n < file.size(); ++n) {
      SCOPED_TRACE(n);
      const Bytes prefix(file.begin(), file.begin() + n);
      Decoded d = Decode(prefix, c.options);
      EXPECT_TRUE(d.aborted);
      ExpectDeterministic(prefix, c.options);
    }
  }
}

// ---- as another reader's part, and through the loader

TEST(PNG, ReadsFromTheMiddleOfAStreamAndStopsAfterIEND) {
  const Bytes png = MakePng({.w = 2, .colorType = kRGBA, .samples = Ramp(8)});
  // Ten filler bytes before the PNG and twenty after it.
  Bytes container(10, 0xEE);
  container.insert(container.end(), png.begin(), png.end());
  container.insert(container.end(), 20, 0xEE);
  for (bool file : {false, true}) {
    SCOPED_TRACE(file);
    // mkstemp replaces the XXXXXX suffix in place, so name then holds the path it created.
    char name[] = "/tmp/zet-png-XXXXXX";
    const int fd = mkstemp(name);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, container.data(), container.size()),
              static_cast<ssize_t>(container.size()));
    close(fd);
    TZEMemoryStream memory(container.data(), container.size());
    TZEWideFileStream disk(name, fmOpenRead);
    // The same container is read from memory or from the temporary file, depending on the loop
    // pass.
    TZEStream& stream = file ? static_cast<TZEStream&>(disk) : memory;
    stream.SetPosition(10);
    TZEBitmap bitmap;
    TIOParams params;
    bool aborting = false;
    TProgressRec progress;
    progress.Aborting = &aborting;
    DecodePngStream(stream, bitmap, params, false, progress);
    EXPECT_FALSE(aborting);
    // Reading must start at the stream's current position and leave it just past IEND, not at the
    // end of the container.
    EXPECT_EQ(stream.Position(), static_cast<int64_t>(10 + png.size()));
    EXPECT_EQ(bitmap.Width(), 2);
    EXPECT_TRUE(bitmap.HasAlphaChannel());
    unlink(name);
  }
}

TEST(PNG, LoaderReadsPngFromBuffersStreamsAndFiles) {
  const Bytes rgba = MakePng(
      {.w = 2, .colorType = kRGBA, .samples = {255, 0, 0, 9, 0, 0, 255, 255}, .ppmX = 3780});
  const Bytes rgb = MakePng({.w = 2, .samples = {255, 0, 0, 0, 0, 255}});
  TZetIO io;
  TZEBitmap& b = *io.AttachedBitmap();
  ASSERT_TRUE(io.LoadFromBuffer(rgba.data(), rgba.size(), ioPNG));
  EXPECT_EQ(io.Params.FileType, ioPNG);
  EXPECT_TRUE(io.Params.FileName.empty());
  // The 3780 ppm pHYs gives 96 dpi, as in FillsParameters.
  EXPECT_EQ(io.Params.DpiX(), 96);
  EXPECT_EQ(AllRgb(b), (std::vector<uint32_t>{kRed, kBlue}));
  EXPECT_EQ(AllAlpha(b), (std::vector<uint8_t>{9, 255}));

  // Detected from the content; the previous picture's alpha is gone.
  TZEMemoryStream stream(rgb.data(), rgb.size());
  ASSERT_TRUE(io.LoadFromStream(stream));
  EXPECT_EQ(io.Params.FileType, ioPNG);
  EXPECT_FALSE(b.HasAlphaChannel());
  // This file has no pHYs, so the resolution falls back to 300 rather than keeping the previous
  // 96.
  EXPECT_EQ(io.Params.DpiX(), 300);

  // A PNG named .bmp loads through content detection.
  const fs::path dir = fs::temp_directory_path() / ("zet-png-" + std::to_string(getpid()));
  fs::create_directories(dir);
  const std::string path = (dir / "photo.bmp").string();
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(rgba.data()), static_cast<std::streamsize>(rgba.size()));
  ASSERT_TRUE(io.LoadFromFile(path, true));
  EXPECT_EQ(io.Params.FileType, ioPNG);
  EXPECT_EQ(io.Params.FileName, path);
  // Loading as PNG by name brings the RGBA alpha back after the true-colour load.
  ASSERT_TRUE(io.LoadFromFilePNG(path));
  EXPECT_EQ(AllAlpha(b), (std::vector<uint8_t>{9, 255}));
  // SamplesPerPixel 4 comes from the RGBA colour type.
  ASSERT_TRUE(io.ParamsFromFile(path));
  EXPECT_EQ(io.Params.SamplesPerPixel, 4);

  // The last 20 bytes are IEND, IDAT's CRC and four bytes of its data, so the cut lands inside the
  // image data and the load must fail with Aborting set.
  const Bytes cut(rgba.begin(), rgba.end() - 20);
  EXPECT_FALSE(io.LoadFromBuffer(cut.data(), cut.size(), ioPNG));
  EXPECT_TRUE(io.Aborting);
  fs::remove_all(dir);
}

}  // namespace
}  // namespace zet
