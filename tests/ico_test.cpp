/*
 * Tests the icon and cursor readers by building files byte by byte in memory, decoding them, and
 * checking pixels, transparency and the reported parameters. MakePng, Rows, Dib and MakeIcon form
 * a small writer: a Picture describes one entry, Dib turns it into a picture header with palette,
 * colour rows and mask rows, and MakeIcon puts a directory in front. Decode sets the options on a
 * fresh TIOParams, calls the cursor or icon reader, and reports failure through the progress
 * record's aborting flag. AllAlpha and the helpers from test support flatten the result for
 * comparison. The last tests go through the loader and compare against Pillow on files written by
 * other programs.
 */
#include "formats/ico.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "loader/io.h"
#include "pillow_oracle.h"
#include "tests/test_support.h"

// Fixtures name only the fields that matter; the rest keep their defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace zet {
namespace {

// Writes the most significant byte first, as PNG lengths and checksums need: 13 becomes 00 00 00
// 0D.
void PutBE32(Bytes& b, uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) b.push_back((v >> s) & 0xFF);
}

// ---- a tiny PNG writer (8-bit RGBA)

Bytes MakePng(int w, int h, const std::vector<uint32_t>& rgba) {  // 0xRRGGBBAA, top row first
  // Each scanline starts with filter byte 0 and then holds R, G, B, A for each pixel, so a 2 x 1
  // picture gives 1 + 8 = 9 raw bytes.
  Bytes raw;
  for (int y = 0; y < h; ++y) {
    raw.push_back(0);  // no filter
    for (int x = 0; x < w; ++x)
      for (int s = 24; s >= 0; s -= 8)
        raw.push_back((rgba[static_cast<size_t>(y * w + x)] >> s) & 0xFF);
  }
  // compressBound gives the worst-case size, compress lowers size to the bytes it wrote, and the
  // resize trims the buffer to match.
  uLongf size = compressBound(static_cast<uLong>(raw.size()));
  Bytes packed(size);
  compress(packed.data(), &size, raw.data(), static_cast<uLong>(raw.size()));
  packed.resize(size);
  // The fixed eight-byte PNG signature.
  Bytes out = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  // A chunk's length counts only its data, while its CRC covers the four type bytes and the data,
  // so both are gathered into body first.
  auto chunk = [&](const char* type, const Bytes& data) {
    PutBE32(out, static_cast<uint32_t>(data.size()));
    Bytes body(type, type + 4);
    body.insert(body.end(), data.begin(), data.end());
    out.insert(out.end(), body.begin(), body.end());
    PutBE32(out, static_cast<uint32_t>(crc32(0, body.data(), static_cast<uInt>(body.size()))));
  };
  Bytes ihdr;
  PutBE32(ihdr, static_cast<uint32_t>(w));
  PutBE32(ihdr, static_cast<uint32_t>(h));
  // Bit depth 8, colour type 6 (RGBA), then compression, filter and interlace all 0.
  ihdr.insert(ihdr.end(), {8, 6, 0, 0, 0});
  chunk("IHDR", ihdr);
  chunk("IDAT", packed);
  // An empty IEND chunk has length 0 and a CRC taken over the type bytes alone.
  chunk("IEND", {});
  return out;
}

// ---- a tiny icon writer

// Rows given top row first, stored bottom row first and padded to 32 bits.
Bytes Rows(int stride, const std::vector<Bytes>& topFirst) {
  // Walks the rows backwards so the bottom row is stored first, and zero-fills each row to the
  // stride: with stride 4, the row {0x50} becomes 50 00 00 00.
  Bytes out;
  for (auto it = topFirst.rbegin(); it != topFirst.rend(); ++it) {
    Bytes row = *it;
    row.resize(static_cast<size_t>(stride), 0);
    out.insert(out.end(), row.begin(), row.end());
  }
  return out;
}

// One picture of a test icon or cursor; its defaults give a 1 x 1, 24-bit picture with an
// all-opaque mask. The entry fields let the directory disagree with the picture header, which the
// size and error tests rely on.
struct Picture {
  int w = 1;
  int h = 1;
  int bits = 24;
  std::vector<uint32_t> palette;  // 0xRRGGBB, padded to 2^bits entries unless exactPalette
  std::vector<Bytes> colour;      // colour rows, top first, unpadded
  std::vector<Bytes> mask;        // mask rows, top first, unpadded; empty: all 0
  int entryW = -1;                // directory bytes; -1: w, h
  int entryH = -1;
  // Written as the directory's colour count byte; 0 leaves it for the reader to work out.
  int entryColours = 0;
  int entryBits = -1;  // -1: bits (icons); cursors write the hot spot instead
  // Used only when MakeIcon writes a cursor, in the slots an icon uses for planes and bit count.
  int hotX = 0;
  int hotY = 0;
  int headerBits = -1;  // -1: bits
  // Pixels per metre, written to both resolution fields of the header.
  int ppm = 0;
  Bytes png;  // when not empty, the picture's data
  // Keeps the palette at the length given, so a short palette matches a directory colour count
  // instead of 2^bits.
  bool exactPalette = false;
};

// Builds a 40-byte BITMAPINFOHEADER, then palette, colour rows and mask rows; multi-byte fields go
// least significant byte first, as the offsets patched by the error tests assume.
Bytes Dib(const Picture& p) {
  if (!p.png.empty()) return p.png;
  Bytes out;
  Put32(out, 40);
  Put32(out, static_cast<uint32_t>(p.w));
  // The height counts colour rows and mask rows together, so an h-row picture writes 2h.
  Put32(out, static_cast<uint32_t>(p.h * 2));
  Put16(out, 1);
  Put16(out, static_cast<uint32_t>(p.headerBits >= 0 ? p.headerBits : p.bits));
  // Compression 0 and image size 0; the reader must size the data from width, height and depth.
  Put32(out, 0);
  Put32(out, 0);
  Put32(out, static_cast<uint32_t>(p.ppm));
  Put32(out, static_cast<uint32_t>(p.ppm));
  // Colours used and colours important both 0.
  Put32(out, 0);
  Put32(out, 0);
  std::vector<uint32_t> palette = p.palette;
  // A 4-bit picture gets 16 entries of four bytes each, 64 bytes; each 0xRRGGBB value lands as
  // blue, green, red, 0.
  if (!p.exactPalette && p.bits <= 8) palette.resize(size_t{1} << p.bits, 0);
  for (uint32_t c : palette) Put32(out, c);
  // Rows are padded to 32 bits: 3 pixels at 4 bits give (12 + 31) / 32 * 4 = 4 bytes.
  const Bytes colour = Rows((p.w * p.bits + 31) / 32 * 4, p.colour);
  out.insert(out.end(), colour.begin(), colour.end());
  std::vector<Bytes> mask = p.mask;
  // With no mask given, h empty rows are zero-filled by Rows, so every pixel is opaque.
  if (mask.empty()) mask.assign(static_cast<size_t>(p.h), Bytes{});
  // One bit per pixel, so 9 pixels still take (9 + 31) / 32 * 4 = 4 bytes.
  const Bytes m = Rows((p.w + 31) / 32 * 4, mask);
  out.insert(out.end(), m.begin(), m.end());
  return out;
}

// Writes the 6-byte header (reserved 0, type 1 for icons or 2 for cursors, entry count), then one
// 16-byte entry per picture, then the pictures in order.
Bytes MakeIcon(const std::vector<Picture>& pictures, bool cursor = false) {
  Bytes out;
  Put16(out, 0);
  Put16(out, cursor ? 2 : 1);
  Put16(out, static_cast<uint32_t>(pictures.size()));
  // Picture data starts after the header and all entries; with one picture that is 22, the base
  // the error tests add to.
  uint32_t offset = static_cast<uint32_t>(6 + 16 * pictures.size());
  Bytes data;
  for (const Picture& p : pictures) {
    const Bytes dib = Dib(p);
    // Only the low byte is written, so a width of 256 would also come out as 0.
    out.push_back(static_cast<uint8_t>(p.entryW >= 0 ? p.entryW : p.w));
    out.push_back(static_cast<uint8_t>(p.entryH >= 0 ? p.entryH : p.h));
    out.push_back(static_cast<uint8_t>(p.entryColours));
    out.push_back(0);
    // Icons store 1 plane here; cursors store the hot spot X.
    Put16(out, cursor ? p.hotX : 1);
    Put16(out, static_cast<uint32_t>(cursor ? p.hotY : (p.entryBits >= 0 ? p.entryBits : p.bits)));
    Put32(out, static_cast<uint32_t>(dib.size()));
    Put32(out, offset);
    // Each picture follows the previous one directly, so offsets accumulate the sizes of the
    // pictures before it.
    offset += static_cast<uint32_t>(dib.size());
    data.insert(data.end(), dib.begin(), dib.end());
  }
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

// Each 0xAARRGGBB value goes through Put32, giving bytes B, G, R, A, the layout of a 32-bit
// picture pixel.
Bytes Bgra(std::initializer_list<uint32_t> pixels) {  // 0xAARRGGBB
  Bytes out;
  for (uint32_t p : pixels) Put32(out, p);
  return out;
}
// Keeps the low three bytes, blue first, and drops any alpha byte, as a 24-bit picture stores
// them.
Bytes Bgr(std::initializer_list<uint32_t> pixels) {
  Bytes out;
  for (uint32_t p : pixels) {
    out.push_back(p & 0xFF);
    out.push_back((p >> 8) & 0xFF);
    out.push_back((p >> 16) & 0xFF);
  }
  return out;
}

// ---- decoding

struct Options {
  // Chooses CURReadStream instead of ICOReadStream.
  bool cursor = false;
  bool native = false;
  bool ignore = false;
  bool preview = false;
  // The picture to read, passed through SetImageIndex.
  int index = 0;
  TRGB background{255, 255, 255};
  bool resource = false;
  // Passed only to ICOReadStream; cursor reads ignore it.
  bool check256 = false;
};

// The bitmap is created up front because the readers fill the one they are given; mask stays null
// unless a reader hands one back.
struct Decoded {
  bool aborted = false;
  std::unique_ptr<TZEBitmap> bitmap = std::make_unique<TZEBitmap>();
  TIOParams params;
  std::unique_ptr<TZEMask> mask;
};

// Every option is set on the parameters before the reader runs, so the reader sees the index,
// background and resource flag.
Decoded Decode(const Bytes& bytes, const Options& o = {}) {
  Decoded d;
  TZEMemoryStream stream(bytes.data(), bytes.size());
  bool aborting = false;
  TProgressRec progress;
  progress.Aborting = &aborting;
  d.params.NativePixelFormat = o.native;
  d.params.SetImageIndex(o.index);
  d.params.ICO_Background = d.params.CUR_Background = o.background;
  d.params.IsResource = o.resource;
  if (o.cursor)
    CURReadStream(stream, *d.bitmap, d.params, o.ignore, d.mask, progress, o.preview);
  else
    ICOReadStream(stream, *d.bitmap, d.params, o.check256, o.ignore, d.mask, progress, o.preview);
  // Failure is reported through the progress record's aborting flag, which is copied out here; the
  // 256-pixel check instead raises.
  d.aborted = aborting;
  return d;
}

// The transparency a decode produced: its mask, else the bitmap's alpha channel, else 255.
std::vector<uint8_t> AllAlpha(Decoded& d) {
  // Row by row, top row first; a mask wins over an alpha channel.
  std::vector<uint8_t> out;
  for (int y = 0; y < d.bitmap->Height(); ++y)
    for (int x = 0; x < d.bitmap->Width(); ++x)
      out.push_back(d.mask                        ? d.mask->GetPixel(x, y)
                    : d.bitmap->HasAlphaChannel() ? d.bitmap->Alpha(x, y)
                                                  : 255);
  return out;
}

// ---- pixels

TEST(ICO, DecodesPixelsAndTransparency) {
  // pixels and alpha are compared as flat lists, top row first, against AllRgb and AllAlpha.
  struct Case {
    const char* name;
    Bytes file;
    Options options;
    TZEPixelFormat format;
    std::vector<uint32_t> pixels;  // top row first
    std::vector<uint8_t> alpha;    // empty: no mask
  };
  // 1-bit, 4 x 1: colour bits 0 1 0 1, mask bits 1 1 0 0.
  const Picture mono = {
      .w = 4, .bits = 1, .palette = {kBlack, kWhite}, .colour = {{0x50}}, .mask = {{0xC0}}};
  // 0x12 0x10 hold indices 1, 2 and 1 (red, green, red); mask 0x20 makes the third pixel
  // transparent.
  const Picture nibbles = {.w = 3,
                           .bits = 4,
                           .palette = {kGray, kRed, kGreen},
                           .colour = {{0x12, 0x10}},
                           .mask = {{0x20}}};
  // Top row indices 1, 2, 3 (red, green, blue), bottom row 3, 2, 1; mask 0x80 makes only the
  // top-left pixel transparent.
  const Picture bytes8 = {.w = 3,
                          .h = 2,
                          .bits = 8,
                          .palette = {kGray, kRed, kGreen, kBlue},
                          .colour = {{1, 2, 3}, {3, 2, 1}},
                          .mask = {{0x80}, {0x00}}};
  // Mask 0x40 marks the second pixel transparent, so the expected alpha is 255, 0.
  const Picture rgb = {.w = 2, .colour = {Bgr({kRed, kBlue})}, .mask = {{0x40}}};
  const Picture argb = {.w = 2, .bits = 32, .colour = {Bgra({0x80FF0000, 0xFF0000FF})}};
  // Both alpha bytes are 0, so the mask's 0x80 decides: the first pixel transparent, the second
  // opaque.
  const Picture clearArgb = {
      .w = 2, .bits = 32, .colour = {Bgra({0x00FF0000, 0x000000FF})}, .mask = {{0x80}}};
  const Picture opaqueArgb = {.w = 2, .bits = 32, .colour = {Bgra({0xFFFF0000, 0xFF0000FF})}};
  // In the 8-bit case the transparent top-left pixel takes the background 1, 2, 3, so it reads
  // 0x010203; natively it keeps red.
  const Case cases[] = {
      {"1-bit on white: transparent 0 is white, transparent 1 black",
       MakeIcon({mono}),
       {},
       ze1g,
       {kWhite, kBlack, kBlack, kWhite},
       {0, 0, 255, 255}},
      {"1-bit on another background keeps its bits",
       MakeIcon({mono}),
       {.background = CreateRGB(0, 0, 255)},
       ze1g,
       {kBlack, kWhite, kBlack, kWhite},
       {0, 0, 255, 255}},
      {"4-bit: transparent pixels take the background",
       MakeIcon({nibbles}),
       {},
       ze24RGB,
       {kRed, kGreen, kWhite},
       {255, 255, 0}},
      {"4-bit native keeps the indices",
       MakeIcon({nibbles}),
       {.native = true},
       ze8p,
       {kRed, kGreen, kRed},
       {255, 255, 0}},
      {"8-bit, bottom row stored first",
       MakeIcon({bytes8}),
       {.background = CreateRGB(1, 2, 3)},
       ze24RGB,
       {0x010203, kGreen, kBlue, kBlue, kGreen, kRed},
       {0, 255, 255, 255, 255, 255}},
      {"8-bit native",
       MakeIcon({bytes8}),
       {.native = true},
       ze8p,
       {kRed, kGreen, kBlue, kBlue, kGreen, kRed},
       {0, 255, 255, 255, 255, 255}},
      {"24-bit with its mask", MakeIcon({rgb}), {}, ze24RGB, {kRed, kBlue}, {255, 0}},
      {"32-bit alpha", MakeIcon({argb}), {}, ze24RGB, {kRed, kBlue}, {0x80, 0xFF}},
      {"32-bit whose alpha is all 0 takes the mask rows",
       MakeIcon({clearArgb}),
       {},
       ze24RGB,
       {kRed, kBlue},
       {0, 255}},
      {"32-bit whose alpha is all 255 has no alpha",
       MakeIcon({opaqueArgb}),
       {},
       ze24RGB,
       {kRed, kBlue}},
      {"transparency ignored", MakeIcon({argb}), {.ignore = true}, ze24RGB, {kRed, kBlue}},
      {"the entry says 32 wide, the header 48 x 96: 48 x 48",
       MakeIcon({{.w = 48,
                  .h = 48,
                  .colour = std::vector<Bytes>(48, Bgr({kGreen})),
                  .entryW = 32,
                  .entryH = 32}}),
       {},
       ze24RGB,
       {}},
      {"the entry says 16 x 32, the header 16 x 32 (two 16 x 16 halves): 16 x 16",
       MakeIcon(
           {{.w = 16, .h = 16, .colour = std::vector<Bytes>(16, Bgr({kGreen})), .entryH = 32}}),
       {},
       ze24RGB,
       {}},
      {"a PNG picture goes through the PNG reader",
       MakeIcon({{.w = 2, .h = 1, .png = MakePng(2, 1, {0xFF0000FF, 0x0000FF40})}}),
       {},
       ze24RGB,
       {kRed, kBlue},
       {0xFF, 0x40}},
  };
  // Each case is decoded with its own options; a case without pixels checks only the size and the
  // first pixel.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Decoded d = Decode(c.file, c.options);
    ASSERT_FALSE(d.aborted);
    EXPECT_EQ(d.bitmap->PixelFormat(), c.format);
    // The size cases expect a square picture whose first pixel is green, whatever the entry
    // claimed.
    if (c.pixels.empty()) {
      EXPECT_EQ(d.bitmap->Width(), d.bitmap->Height());
      EXPECT_EQ(Rgb(*d.bitmap, 0, 0), kGreen);
      continue;
    }
    EXPECT_EQ(AllRgb(*d.bitmap), c.pixels);
    // No expected alpha means neither a mask nor an alpha channel may be returned.
    if (c.alpha.empty()) {
      EXPECT_EQ(d.mask, nullptr);
      EXPECT_FALSE(d.bitmap->HasAlphaChannel());
    } else {
      EXPECT_EQ(AllAlpha(d), c.alpha);
    }
  }
}

// ---- directory and parameters

TEST(ICO, ReadsTheDirectoryAndThePictureAtTheIndex) {
  // Entry bit count 0 with 16 listed colours: the expected bit count 4 comes from the colour
  // count. 2835 pixels per metre is about 72 dots per inch, which the first case expects.
  const Picture small = {.w = 16,
                         .h = 16,
                         .bits = 4,
                         .colour = std::vector<Bytes>(16, {0x11}),
                         .entryColours = 16,
                         .entryBits = 0,
                         .ppm = 2835};
  // With ppm left at 0, this picture and the next are expected to report 300 dpi.
  const Picture mid = {.w = 32, .h = 32, .bits = 8, .colour = std::vector<Bytes>(32, {2})};
  // Entry size 0 stands for 256; with entry bits and colours both 0 the listed bit count falls
  // back to 24.
  const Picture big = {.w = 256,
                       .h = 256,
                       .bits = 32,
                       .colour = std::vector<Bytes>(256, Bgra({0xFF00FF00})),
                       .entryW = 0,
                       .entryH = 0,
                       .entryBits = 0};
  const Bytes file = MakeIcon({small, mid, big});
  struct Case {
    int index;
    int width, bitsPerSample, samplesPerPixel, colorMapCount, dpi;
  };
  for (const Case& c :
       {Case{0, 16, 4, 1, 16, 72}, Case{1, 32, 8, 1, 256, 300}, Case{2, 256, 8, 4, 0, 300}}) {
    SCOPED_TRACE(c.index);
    // A preview fills the parameters but leaves the bitmap empty; both runs must agree on every
    // parameter.
    for (bool preview : {true, false}) {
      Decoded d = Decode(file, {.preview = preview, .index = c.index});
      ASSERT_FALSE(d.aborted);
      const TIOParams& p = d.params;
      EXPECT_EQ(p.ImageCount(), 3);
      EXPECT_EQ(p.ICO_Sizes[0].Width, 16);
      EXPECT_EQ(p.ICO_Sizes[1].Height, 32);
      EXPECT_EQ(p.ICO_Sizes[2].Width, 256);
      EXPECT_EQ(p.ICO_Sizes[2].Height, 256);
      // Slots past the three entries read as zero.
      EXPECT_EQ(p.ICO_Sizes[3].Width, 0);
      // The entry's bits, else the bits its colour count needs, else 24.
      EXPECT_EQ(p.ICO_BitCount[0], 4);
      EXPECT_EQ(p.ICO_BitCount[1], 8);
      EXPECT_EQ(p.ICO_BitCount[2], 24);
      EXPECT_EQ(p.ICO_BitCount[3], 0);
      EXPECT_EQ(p.Width, c.width);
      EXPECT_EQ(p.OriginalHeight, c.width);
      EXPECT_EQ(p.BitsPerSample, c.bitsPerSample);
      EXPECT_EQ(p.SamplesPerPixel, c.samplesPerPixel);
      EXPECT_EQ(p.ColorMapCount(), c.colorMapCount);
      EXPECT_EQ(p.DpiX(), c.dpi);
      EXPECT_EQ(d.bitmap->IsEmpty(), preview);
      EXPECT_EQ(d.bitmap->Width(), preview ? 0 : c.width);
    }
  }
  // An index past the directory decodes nothing and is no failure.
  Decoded past = Decode(file, {.index = 3});
  EXPECT_FALSE(past.aborted);
  EXPECT_TRUE(past.bitmap->IsEmpty());
  EXPECT_EQ(past.params.ImageCount(), 0);
}

// The 14-byte file header: 'BM', file size 0, two reserved words 0, and pixel data at 54 = 14 +
// 40.
TEST(ICO, ReadsBitmapFilesAndResources) {
  // A bitmap file under an icon's name.
  Bytes bmp = {'B', 'M'};
  Put32(bmp, 0);
  Put32(bmp, 0);
  Put32(bmp, 54);
  // Dib gives 40 header bytes, a 4-byte colour row and a 4-byte mask row; keeping 44 drops the
  // mask row.
  Bytes dib = Dib({.w = 1, .colour = {Bgr({kRed})}});
  dib.resize(44);  // the header and one padded row, no mask
  Put32(dib, 0);
  // Byte 8 is the low byte of the header height, which Dib wrote as 2 for colour plus mask.
  dib[8] = 1;  // height 1
  bmp.insert(bmp.end(), dib.begin(), dib.end());
  Decoded fromBmp = Decode(bmp);
  ASSERT_FALSE(fromBmp.aborted);
  EXPECT_EQ(Rgb(*fromBmp.bitmap, 0, 0), kRed);
  EXPECT_EQ(fromBmp.params.BMP_Version, ioBMP_BM3);

  // A resource: the picture without directory.
  const Bytes resource =
      Dib({.w = 2, .h = 1, .bits = 32, .colour = {Bgra({0xFF00FF00, 0x40FF0000})}});
  // Index 5 is given on purpose: a resource holds one picture, so the reader is expected to report
  // index 0.
  Decoded icon = Decode(resource, {.index = 5, .resource = true});
  ASSERT_FALSE(icon.aborted);
  EXPECT_EQ(icon.params.ImageIndex(), 0);
  EXPECT_EQ(icon.params.ICO_Sizes[0].Width, 2);
  EXPECT_EQ(icon.params.ICO_Sizes[0].Height, 1);
  EXPECT_EQ(AllRgb(*icon.bitmap), (std::vector<uint32_t>{kGreen, kRed}));
  EXPECT_EQ(AllAlpha(icon), (std::vector<uint8_t>{0xFF, 0x40}));

  // A cursor resource leads with the hot spot as two little-endian 16-bit values, 7 and 9.
  Bytes cursorResource = {7, 0, 9, 0};
  cursorResource.insert(cursorResource.end(), resource.begin(), resource.end());
  Decoded cursor = Decode(cursorResource, {.cursor = true, .resource = true});
  ASSERT_FALSE(cursor.aborted);
  EXPECT_EQ(cursor.params.CUR_XHotSpot, 7);
  EXPECT_EQ(cursor.params.CUR_YHotSpot, 9);
  EXPECT_EQ(AllRgb(*cursor.bitmap), (std::vector<uint32_t>{kGreen, kRed}));
}

// The directory's colour count of 2 sizes the palette at two entries, so the colour rows start
// where the reader expects them.
TEST(CUR, ReadsHotSpotsPalettesAndMasks) {
  // The colour count sizes the palette; the directory's size holds.
  const Picture twoColours = {.w = 2,
                              .h = 1,
                              .bits = 1,
                              .palette = {kBlack, kWhite},
                              .colour = {{0x40}},
                              .mask = {{0x80}},
                              .entryColours = 2,
                              .hotX = 3,
                              .hotY = 4,
                              .exactPalette = true};
  // Indices 1 and 3 give red and blue; mask 0x40 makes the second pixel transparent, so it takes
  // the background 9, 9, 9.
  const Picture fourColours = {.w = 2,
                               .h = 1,
                               .bits = 8,
                               .palette = {kGray, kRed, kGreen, kBlue},
                               .colour = {{1, 3}},
                               .mask = {{0x40}},
                               .entryColours = 4,
                               .hotX = 5,
                               .exactPalette = true};
  // No mask rows given, so the mask is all opaque.
  const Picture opaque = {.w = 1, .colour = {Bgr({kBlue})}};
  const Bytes file = MakeIcon({twoColours, fourColours, opaque}, true);

  // Entry 0: colour bits 0 and 1 (black, white); mask 0x80 makes the first pixel transparent, and
  // on the default white background it reads white.
  Decoded mono = Decode(file, {.cursor = true});
  ASSERT_FALSE(mono.aborted);
  EXPECT_EQ(mono.params.ImageCount(), 3);
  EXPECT_EQ(mono.params.CUR_XHotSpot, 3);
  EXPECT_EQ(mono.params.CUR_YHotSpot, 4);
  EXPECT_EQ(mono.params.SamplesPerPixel, 1);
  EXPECT_EQ(mono.bitmap->PixelFormat(), ze1g);
  EXPECT_EQ(AllRgb(*mono.bitmap), (std::vector<uint32_t>{kWhite, kWhite}));
  EXPECT_EQ(AllAlpha(mono), (std::vector<uint8_t>{0, 255}));

  Decoded paletted =
      Decode(file, {.cursor = true, .native = true, .index = 1, .background = CreateRGB(9, 9, 9)});
  ASSERT_FALSE(paletted.aborted);
  EXPECT_EQ(paletted.params.CUR_XHotSpot, 5);
  EXPECT_EQ(paletted.params.ColorMapCount(), 4);
  EXPECT_EQ(paletted.bitmap->PixelFormat(), ze24RGB);  // cursors have no native formats
  EXPECT_EQ(AllRgb(*paletted.bitmap), (std::vector<uint32_t>{kRed, 0x090909}));

  // A cursor hands back its mask even when it is opaque.
  Decoded solid = Decode(file, {.cursor = true, .index = 2});
  ASSERT_FALSE(solid.aborted);
  ASSERT_NE(solid.mask, nullptr);
  EXPECT_EQ(AllAlpha(solid), (std::vector<uint8_t>{255}));

  // The depth chooses the pixel format, whatever number of colours the directory lists.
  struct DepthCase {
    const char* name;
    Picture picture;
    TZEPixelFormat format;
    std::vector<uint32_t> pixels;
  };
  // The 1-bit case expects black and white though every palette entry is red; the 4-bit case reads
  // indices 1, 0, 2 as blue, red and, past the two-entry palette, black.
  const DepthCase depths[] = {
      {"1 bit listing 16 colours",
       {.w = 2,
        .h = 1,
        .bits = 1,
        .palette = std::vector<uint32_t>(16, kRed),
        .colour = {{0x40}},
        .entryColours = 16,
        .exactPalette = true},
       ze1g,
       {kBlack, kWhite}},
      {"4 bits listing 2 colours",
       {.w = 3,
        .h = 1,
        .bits = 4,
        .palette = {kRed, kBlue},
        .colour = {{0x10, 0x20}},
        .entryColours = 2,
        .exactPalette = true},
       ze24RGB,
       {kBlue, kRed, kBlack}},
  };
  for (const DepthCase& c : depths) {
    SCOPED_TRACE(c.name);
    Decoded d = Decode(MakeIcon({c.picture}, true), {.cursor = true});
    ASSERT_FALSE(d.aborted);
    EXPECT_EQ(d.bitmap->PixelFormat(), c.format);
    EXPECT_EQ(AllRgb(*d.bitmap), c.pixels);
  }

  // A PNG cursor picture.
  const Bytes png = MakeIcon({{.w = 1, .png = MakePng(1, 1, {0x00FF0080})}}, true);
  Decoded fromPng = Decode(png, {.cursor = true});
  ASSERT_FALSE(fromPng.aborted);
  EXPECT_EQ(AllRgb(*fromPng.bitmap), (std::vector<uint32_t>{kGreen}));
  EXPECT_EQ(AllAlpha(fromPng), (std::vector<uint8_t>{0x80}));
}

TEST(ICO, ChecksSystemIconsOf256Pixels) {
  // Visible pixels only in the top rows of a 256 x 256 picture whose entry says 256 wide.
  std::vector<Bytes> rows(256, Bgra({0}));
  rows[10] = Bgra({0xFF00FF00});
  const Bytes topHeavy =
      MakeIcon({{.w = 256, .h = 256, .bits = 32, .colour = rows, .entryW = 0, .entryH = 0}});
  // The check raises rather than setting the aborting flag, and runs only when asked for.
  EXPECT_THROW(Decode(topHeavy, {.check256 = true}), EZEInvalidIcon);
  EXPECT_NO_THROW(Decode(topHeavy));
  // A visible pixel further down makes the same picture pass the check.
  rows[100] = Bgra({0xFF00FF00});
  const Bytes fine =
      MakeIcon({{.w = 256, .h = 256, .bits = 32, .colour = rows, .entryW = 0, .entryH = 0}});
  EXPECT_FALSE(Decode(fine, {.check256 = true}).aborted);
}

// ---- bad input

TEST(ICO, RejectsBadDirectoriesAndHeaders) {
  struct Case {
    const char* name;
    Bytes file;
    bool cursor = false;
  };
  const Bytes good = MakeIcon({{.w = 2, .colour = {Bgr({kRed, kRed})}}});
  Bytes offsetPast = good;
  // Byte 19 is the second byte of the first entry's offset; 0x10 there adds 4096 to 22.
  offsetPast[6 + 12 + 1] = 0x10;  // offset 4096 + 22
  Bytes noBits =
      MakeIcon({{.w = 2, .colour = {Bgr({kRed, kRed})}, .entryBits = 0, .headerBits = 0}});
  // Entry width 0 makes the reader take the header's width.
  Bytes hugeWidth = MakeIcon({{.w = 2, .colour = {Bgr({kRed, kRed})}, .entryW = 0}});
  // Bytes 26 to 29 are the header width, low byte first.
  hugeWidth[22 + 4] = 0;
  hugeWidth[22 + 7] = 0x40;  // the header's width: 2^30
  Bytes negativeHeight = good;
  // Byte 33 is the high byte of the header height, so its sign bit makes the height negative.
  negativeHeight[22 + 11] = 0x80;
  negativeHeight[7] = 0;  // entry height 0: the header's height
  Bytes cursorPast = MakeIcon({{.w = 2, .colour = {Bgr({kRed, kRed})}}}, true);
  cursorPast[6 + 12 + 1] = 0x10;
  // An 8-bit picture carries a 1024-byte palette after the header that ends at 62, so cutting at
  // 100 lands inside it.
  const Bytes paletted = MakeIcon({{.w = 2, .bits = 8, .colour = {{0, 0}}}});
  const Case cases[] = {
      {"empty", {}},
      {"one byte", {0}},
      {"directory cut short", Bytes(good.begin(), good.begin() + 14)},
      {"offset past the end", offsetPast},
      {"no bit count anywhere", noBits},
      {"a header width the data cannot fill", hugeWidth},
      {"a negative header height", negativeHeight},
      {"picture header cut short", Bytes(good.begin(), good.begin() + 50)},
      {"palette cut short", Bytes(paletted.begin(), paletted.begin() + 100)},
      {"cursor offset past the end", cursorPast, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case must fail and leave the bitmap empty both with and without preview.
    for (bool preview : {true, false}) {
      Decoded d = Decode(c.file, {.cursor = c.cursor, .preview = preview});
      EXPECT_TRUE(d.aborted);
      EXPECT_TRUE(d.bitmap->IsEmpty());
    }
  }
  // A depth with no native form fails instead of raising.
  const Bytes depth16 = MakeIcon({{.w = 2, .bits = 16, .colour = {{0, 0, 0, 0}}}});
  EXPECT_TRUE(Decode(depth16, {.native = true}).aborted);
  Decoded black = Decode(depth16);
  EXPECT_FALSE(black.aborted);
  EXPECT_EQ(AllRgb(*black.bitmap), (std::vector<uint32_t>{kBlack, kBlack}));
}

// Each valid file is decoded at every length from 0 to its full size; a cut file may fail or
// decode, but what it decodes must be readable in full.
TEST(ICO, EveryPrefixOfAValidFileDecodesCleanly) {
  struct Case {
    Bytes file;
    Options options;
  };
  // The 9-wide 1-bit picture has colour and mask rows that cross a byte boundary.
  const Case cases[] = {
      {MakeIcon({{.w = 3,
                  .h = 2,
                  .bits = 32,
                  .colour = {Bgra({1, 2, 3}), Bgra({4, 5, 6})},
                  .mask = {{0xA0}, {0x40}}}}),
       {}},
      {MakeIcon({{.w = 5,
                  .h = 2,
                  .bits = 4,
                  .palette = {kRed, kBlue},
                  .colour = {{0x01, 0x10, 0x11}, {0x11}},
                  .mask = {{0x88}, {0x08}}}}),
       {}},
      {MakeIcon({{.w = 9,
                  .h = 2,
                  .bits = 1,
                  .colour = {{0xFF, 0x80}, {0x12, 0}},
                  .mask = {{0x0F}, {0xF0}}}}),
       {}},
      {MakeIcon({{.w = 2,
                  .h = 2,
                  .bits = 24,
                  .colour = {Bgr({1, 2}), Bgr({3, 4})},
                  .mask = {{0x40}, {0x80}}}}),
       {}},
      {MakeIcon({{.w = 2,
                  .bits = 8,
                  .palette = {kRed, kBlue},
                  .colour = {{0, 1}},
                  .entryColours = 2,
                  .exactPalette = true}},
                true),
       {.cursor = true}},
      {MakeIcon({{.w = 2, .h = 1, .png = MakePng(2, 1, {0xFF0000FF, 0x0000FF40})}}), {}},
  };
  for (const Case& c : cases) {
    ASSERT_FALSE(Decode(c.file, c.options).aborted);
    for (size_t n = 0; n <= c.file.size(); ++n) {
      SCOPED_TRACE(n);
      Decoded d =
          Decode(Bytes(c.file.begin(), c.file.begin() + static_cast<std::ptrdiff_t>(n)), c.options);
      // Only a decode that neither failed nor came back empty has pixels to read.
      if (!d.aborted && !d.bitmap->IsEmpty()) {
        AllRgb(*d.bitmap);
        AllAlpha(d);
      }
    }
  }
}

// ---- through the loader

TEST(ICO, LoaderReadsEachPictureAndItsAlpha) {
  // Picture 0 is 1 x 1 at alpha 0x80; picture 1 is a 2 x 1 PNG whose first pixel is opaque red.
  const Bytes file = MakeIcon({{.w = 1, .bits = 32, .colour = {Bgra({0x80FF0000})}},
                               {.w = 2, .h = 1, .png = MakePng(2, 1, {0xFF0000FF, 0x0000FF40})}});
  // The same loader object is reused, so each load must replace the previous picture and
  // parameters.
  TZetIO io;
  for (int index : {0, 1}) {
    SCOPED_TRACE(index);
    io.Params.SetImageIndex(index);
    ASSERT_TRUE(io.LoadFromBuffer(file.data(), file.size()));
    EXPECT_EQ(io.Params.FileType, ioICO);
    EXPECT_EQ(io.Params.ImageCount(), 2);
    TZEBitmap& b = *io.AttachedBitmap();
    ASSERT_TRUE(b.HasAlphaChannel());
    EXPECT_EQ(b.Alpha(0, 0), index == 0 ? 0x80 : 0xFF);
    EXPECT_EQ(Rgb(b, 0, 0), kRed);
    EXPECT_EQ(b.Width(), index + 1);
  }
  // A header query leaves the shown picture alone, PNG pictures included.
  io.Params.SetImageIndex(0);
  ASSERT_TRUE(io.LoadFromBuffer(file.data(), file.size()));
  TZEMemoryStream stream(file.data(), file.size());
  io.Params.SetImageIndex(1);
  // The query reads entry 1's parameters: width 2 in the parameters while the attached bitmap
  // stays 1 wide.
  ASSERT_TRUE(io.ParamsFromStream(stream));
  EXPECT_EQ(io.Params.Width, 2);
  EXPECT_EQ(io.Params.ImageCount(), 2);
  EXPECT_EQ(io.AttachedBitmap()->Width(), 1);

  const Bytes cursor = MakeIcon({{.w = 1, .colour = {Bgr({kBlue})}, .hotX = 1, .hotY = 2}}, true);
  io.Params.SetImageIndex(0);
  // The file type is given explicitly as ioCUR for this load.
  ASSERT_TRUE(io.LoadFromBuffer(cursor.data(), cursor.size(), ioCUR));
  EXPECT_EQ(io.Params.FileType, ioCUR);
  EXPECT_EQ(io.Params.CUR_YHotSpot, 2);
  EXPECT_EQ(Rgb(*io.AttachedBitmap(), 0, 0), kBlue);
}

// ---- conformance with Pillow on files made by other programs

oracle::Picture OurPicture(const Bytes& bytes, const Options& options) {
  // A failed or empty decode returns the default picture, whose ok flag stays false.
  oracle::Picture p;
  Decoded d = Decode(bytes, options);
  if (d.aborted || d.bitmap->IsEmpty()) return p;
  p.ok = true;
  p.w = d.bitmap->Width();
  p.h = d.bitmap->Height();
  p.rgb = AllRgb(*d.bitmap);
  p.alpha = AllAlpha(d);
  return p;
}

// The entry count sits at bytes 4 and 5, low byte first; files shorter than the header count as 0.
int EntryCount(const Bytes& file) {
  return file.size() >= 6 ? file[4] | file[5] << 8 : 0;
}

void CompareIconsWithPillow(const char* what, const std::vector<std::filesystem::path>& files) {
  std::vector<oracle::Request> requests;
  // At least one request per file, so a file whose header lists no entries is still compared once.
  for (const auto& f : files)
    for (int i = 0, n = std::max(1, EntryCount(oracle::ReadFile(f))); i < n; ++i)
      requests.push_back({f, i});
  const auto pillow = oracle::PillowPictures(requests, "ICO");
  // Results are matched to requests by position, so the counts must agree before the loop below.
  ASSERT_EQ(pillow.size(), requests.size()) << "the Pillow helper did not answer for every file";
  // Transparent pixels of paletted pictures take the background colour (white), where
  // Pillow keeps the palette's: under alpha 0 colours do not count.
  oracle::Tally tally(what, {});
  for (size_t i = 0; i < requests.size(); ++i) {
    const auto& r = requests[i];
    // Each file is decoded again with the request's index, and its result is set beside Pillow's
    // at the same position.
    const oracle::Picture ours = OurPicture(oracle::ReadFile(r.path), {.index = r.index});
    tally.Check(r.path.string() + " entry " + std::to_string(r.index),
                r.path.filename().string() + "#" + std::to_string(r.index),
                oracle::Compare(ours, pillow[i], 0, true, false), ours, pillow[i]);
  }
}

TEST(ICOConformance, MatchesPillowOnFilesWrittenByPillowAndImageMagick) {
  ZET_REQUIRE_PILLOW();
  oracle::PeerFiles peers("ico");
  ASSERT_FALSE(peers.files.empty());
  CompareIconsWithPillow("ICO, written by peers", peers.files);
}

}  // namespace
}  // namespace zet
