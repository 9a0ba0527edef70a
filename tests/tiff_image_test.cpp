#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <functional>
#include <string>

#include "formats/gif_lzw.h"
#include "formats/tiff_ifd.h"
#include "imaging/streams.h"
#include "test_support.h"
#include "tiff_fixture.h"

namespace zet {
namespace {

using tifftest::Ascii;
using tifftest::DataRef;
using tifftest::Long;
using tifftest::Short;
using tifftest::Tag;
using tifftest::TiffFile;
using tifftest::Undefined;

// Strip data rides in private tags, so the fixture writer places it and resolves the
// offsets.
constexpr uint16_t kStripTag = 65000;

struct Page {
  uint32_t w = 2, h = 2;
  uint16_t spp = 1, bps = 8, photo = 1, comp = 1;
  std::vector<Bytes> strips = {};  // one entry per strip (or tile)
  uint32_t rowsPerStrip = 0;       // 0: the whole height
  std::vector<Tag> more = {};
  bool tiled = false;
  uint32_t tileW = 16, tileH = 16;
};

std::vector<Tag> PageTags(const Page& p, int ifd) {
  std::vector<Tag> tags = {
      Long(256, {p.w}),     Long(257, {p.h}),      Short(258, std::vector<uint64_t>(p.spp, p.bps)),
      Short(259, {p.comp}), Short(262, {p.photo}), Short(277, {p.spp})};
  std::vector<uint64_t> offsets, counts;
  for (size_t i = 0; i < p.strips.size(); ++i) {
    const uint16_t tag = static_cast<uint16_t>(kStripTag + i);
    // Data of up to four bytes sits inside the entry: give every strip at least five.
    Bytes data = p.strips[i];
    data.resize(std::max<size_t>(data.size(), 5), 0);
    tags.push_back(Undefined(tag, data));
    offsets.push_back(DataRef(ifd, tag));
    counts.push_back(p.strips[i].size());
  }
  if (p.tiled) {
    tags.push_back(Long(322, {p.tileW}));
    tags.push_back(Long(323, {p.tileH}));
    tags.push_back(Long(324, offsets));
    tags.push_back(Long(325, counts));
  } else {
    tags.push_back(Long(273, offsets));
    tags.push_back(Long(278, {p.rowsPerStrip ? p.rowsPerStrip : p.h}));
    tags.push_back(Long(279, counts));
  }
  tags.insert(tags.end(), p.more.begin(), p.more.end());
  return tags;
}

Bytes MakeTiff(const std::vector<Page>& pages, bool bigEndian = false) {
  TiffFile f;
  f.bigEndian = bigEndian;
  f.chain.clear();
  for (size_t i = 0; i < pages.size(); ++i) {
    f.Ifds.push_back(PageTags(pages[i], static_cast<int>(i)));
    f.chain.push_back(static_cast<int>(i));
  }
  return f.Build();
}

struct Decoded {
  TZEBitmap bitmap;
  TIOParams params;
  bool aborted = false;
  int pages = 0;
};

void Decode(const Bytes& file, Decoded& d, const std::function<void(TIOParams&)>& setup = {}) {
  d.params.TIFF_LZWDecompFunc = DecodeTIFFLZWRow;
  if (setup) setup(d.params);
  TZEMemoryStream stream(file.data(), file.size());
  TProgressRec progress;
  progress.Aborting = &d.aborted;
  d.pages = ReadTIFFImage(stream, &d.bitmap, d.params, progress, false);
}

std::vector<uint8_t> Alpha(TZEBitmap& b) {
  std::vector<uint8_t> out;
  TZEBitmap* a = b.HasAlphaChannel() ? b.AlphaChannel() : nullptr;
  for (int y = 0; y < b.Height(); ++y)
    for (int x = 0; x < b.Width(); ++x) out.push_back(a ? a->ScanLine(y)[x] : 255);
  return out;
}

Bytes Deflate(const Bytes& in) {
  uLongf size = compressBound(static_cast<uLong>(in.size()));
  Bytes out(size);
  compress2(out.data(), &size, in.data(), static_cast<uLong>(in.size()), 9);
  out.resize(size);
  return out;
}

// A valid LZW stream that codes every byte as its own literal (9-bit codes, most
// significant bit first): enough for fixtures of a few hundred bytes.
Bytes Lzw(const Bytes& in) {
  Bytes out;
  uint32_t acc = 0;
  int bits = 0;
  auto put = [&](uint32_t code) {
    acc = acc << 9 | code;
    bits += 9;
    while (bits >= 8) {
      out.push_back(static_cast<uint8_t>(acc >> (bits - 8)));
      bits -= 8;
    }
  };
  put(256);
  for (uint8_t b : in) put(b);
  put(257);
  if (bits > 0) out.push_back(static_cast<uint8_t>(acc << (8 - bits)));
  return out;
}

Bytes PackBitsLiteral(const Bytes& row) {
  Bytes out = {static_cast<uint8_t>(row.size() - 1)};
  out.insert(out.end(), row.begin(), row.end());
  return out;
}

// Horizontal differencing of 8-bit samples, `spp` to a pixel, per row.
Bytes Difference(Bytes data, size_t rowBytes, size_t spp) {
  for (size_t r = 0; r < data.size(); r += rowBytes)
    for (size_t k = rowBytes - 1; k >= spp; --k) data[r + k] -= data[r + k - spp];
  return data;
}

// RGB 2 x 2: red, green / blue, white.
const Bytes kRgb = {255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 255};
const std::vector<uint32_t> kRgbPixels = {kRed, kGreen, kBlue, kWhite};

// The same RGB picture through every compression and layout gives the same pixels.
TEST(TiffImageTest, RgbDecodesAlikeThroughEveryCompression) {
  struct Case {
    const char* name;
    Page page;
  };
  const Bytes rows0(kRgb.begin(), kRgb.begin() + 6), rows1(kRgb.begin() + 6, kRgb.end());
  Bytes planar;  // red plane, green plane, blue plane
  for (int c = 0; c < 3; ++c)
    for (int p = 0; p < 4; ++p) planar.push_back(kRgb[3 * p + c]);
  const std::vector<Tag> predictor = {Short(317, {2})};
  const Case cases[] = {
      {"none", {.spp = 3, .photo = 2, .strips = {kRgb}}},
      {"none, a strip a row", {.spp = 3, .photo = 2, .strips = {rows0, rows1}, .rowsPerStrip = 1}},
      {"lzw", {.spp = 3, .photo = 2, .comp = 5, .strips = {Lzw(kRgb)}}},
      {"lzw + predictor",
       {.spp = 3,
        .photo = 2,
        .comp = 5,
        .strips = {Lzw(Difference(kRgb, 6, 3))},
        .more = predictor}},
      {"deflate 8", {.spp = 3, .photo = 2, .comp = 8, .strips = {Deflate(kRgb)}}},
      {"deflate 32946 + predictor",
       {.spp = 3,
        .photo = 2,
        .comp = 32946,
        .strips = {Deflate(Difference(kRgb, 6, 3))},
        .more = predictor}},
      // PackBits ignores the predictor tag.
      {"packbits",
       {.spp = 3,
        .photo = 2,
        .comp = 32773,
        .strips = {[&] {
          Bytes b = PackBitsLiteral(rows0);
          for (uint8_t v : {1, 0, 0, 0xFD, 255}) b.push_back(v);  // 0, 0, then 255 four times
          return b;
        }()},
        .more = predictor}},
      {"planar",
       {.spp = 3,
        .photo = 2,
        .strips = {Bytes(planar.begin(), planar.begin() + 4),
                   Bytes(planar.begin() + 4, planar.begin() + 8),
                   Bytes(planar.begin() + 8, planar.end())},
        .more = {Short(284, {2})}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Decoded d;
    Decode(MakeTiff({c.page}), d);
    ASSERT_FALSE(d.aborted);
    ASSERT_EQ(d.bitmap.PixelFormat(), ze24RGB);
    EXPECT_EQ(AllRgb(d.bitmap), kRgbPixels);
  }
}

// Rows wide enough for the converters that take several pixels at a time, with a width
// that leaves some over, alike through every compression, in strips and in edge tiles.
TEST(TiffImageTest, WideRgbRowsDecodeAlike) {
  constexpr uint32_t kW = 37, kH = 2;
  auto sample = [](uint32_t x, uint32_t y, int c) {
    return static_cast<uint8_t>(c == 0 ? x * 7 + y : c == 1 ? x * 3 + 2 * y + 1 : 255 - x - y);
  };
  Bytes picture;
  for (uint32_t y = 0; y < kH; ++y)
    for (uint32_t x = 0; x < kW; ++x)
      for (int c = 0; c < 3; ++c) picture.push_back(sample(x, y, c));
  const size_t rowBytes = kW * 3;
  Bytes packed;
  for (uint32_t y = 0; y < kH; ++y)
    for (uint8_t b :
         PackBitsLiteral(Bytes(picture.begin() + static_cast<long>(y * rowBytes),
                               picture.begin() + static_cast<long>((y + 1) * rowBytes))))
      packed.push_back(b);
  // Tiles of 16 x 16: the third holds 5 columns of the page.
  std::vector<Bytes> tiles;
  for (uint32_t t = 0; t < 3; ++t) {
    Bytes tile;
    for (uint32_t y = 0; y < 16; ++y)
      for (uint32_t x = 16 * t; x < 16 * t + 16; ++x)
        for (int c = 0; c < 3; ++c) tile.push_back(x < kW && y < kH ? sample(x, y, c) : 0);
    tiles.push_back(Deflate(Difference(tile, 48, 3)));
  }
  const std::vector<Tag> predictor = {Short(317, {2})};
  struct Case {
    const char* name;
    Page page;
  };
  const Case cases[] = {
      {"none", {.w = kW, .h = kH, .spp = 3, .photo = 2, .strips = {picture}}},
      {"lzw + predictor",
       {.w = kW,
        .h = kH,
        .spp = 3,
        .photo = 2,
        .comp = 5,
        .strips = {Lzw(Difference(picture, rowBytes, 3))},
        .more = predictor}},
      {"lzw", {.w = kW, .h = kH, .spp = 3, .photo = 2, .comp = 5, .strips = {Lzw(picture)}}},
      {"deflate + predictor",
       {.w = kW,
        .h = kH,
        .spp = 3,
        .photo = 2,
        .comp = 8,
        .strips = {Deflate(Difference(picture, rowBytes, 3))},
        .more = predictor}},
      {"packbits", {.w = kW, .h = kH, .spp = 3, .photo = 2, .comp = 32773, .strips = {packed}}},
      {"deflate tiles + predictor",
       {.w = kW,
        .h = kH,
        .spp = 3,
        .photo = 2,
        .comp = 8,
        .strips = tiles,
        .more = predictor,
        .tiled = true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Decoded d;
    Decode(MakeTiff({c.page}), d);
    ASSERT_FALSE(d.aborted);
    ASSERT_EQ(d.bitmap.PixelFormat(), ze24RGB);
    for (uint32_t y = 0; y < kH; ++y)
      for (uint32_t x = 0; x < kW; ++x)
        ASSERT_EQ(
            Rgb(d.bitmap, static_cast<int>(x), static_cast<int>(y)),
            uint32_t{sample(x, y, 0)} << 16 | uint32_t{sample(x, y, 1)} << 8 | sample(x, y, 2))
            << x << "," << y;
  }
}

// Gray levels of every depth reach the full range, and WhiteIsZero turns them around.
TEST(TiffImageTest, GrayDepthsScaleToFullRange) {
  struct Case {
    uint16_t bps, photo;
    Bytes data;  // 2 x 1 pixels
    uint32_t first, second;
    std::vector<Tag> more = {};
  };
  const Case cases[] = {
      {8, 1, {0, 255}, kBlack, kWhite},
      {8, 0, {0, 255}, kWhite, kBlack},
      {4, 1, {0x0F}, kBlack, kWhite},
      {2, 1, {0x30}, kBlack, kWhite},
      {2, 0, {0x30}, kWhite, kBlack},
      {16, 1, {0xFF, 0x0F, 0x00, 0x80}, 0x0F0F0F, kGray},
      // A writer that stores 12-bit levels in 16-bit samples.
      {16, 1, {0xFF, 0x0F, 0x00, 0x00}, kWhite, kBlack, {Ascii(305, "Look@Molli v1.1")}},
      {12, 1, {0xFF, 0xF8, 0x00}, kWhite, kGray},
      // 0.5 and 2.0 as floats: clamped to white.
      {32, 1, {0, 0, 0, 0x3F, 0, 0, 0, 0x40}, 0x7F7F7F, kWhite, {Short(339, {3})}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.bps << " bits, photometric " << c.photo);
    Decoded d;
    Decode(
        MakeTiff(
            {{.w = 2, .h = 1, .bps = c.bps, .photo = c.photo, .strips = {c.data}, .more = c.more}}),
        d);
    ASSERT_FALSE(d.aborted);
    EXPECT_EQ(Rgb(d.bitmap, 0, 0), c.first);
    EXPECT_EQ(Rgb(d.bitmap, 1, 0), c.second);
  }
}

// Native pixel formats keep the samples: 8-bit gray, palette indices, 16-bit words,
// CMYK inks, 48-bit RGB.
TEST(TiffImageTest, NativeFormatsKeepSamples) {
  std::vector<uint64_t> map(3 * 256, 0);
  map[1] = 0xFFFF;  // index 1 is red
  const Tag colorMap = Short(320, map);
  struct Case {
    Page page;
    TZEPixelFormat format;
    std::vector<uint8_t> row0;  // the first bytes of row 0
  };
  const Case cases[] = {
      {{.w = 2, .h = 1, .strips = {{7, 9}}}, ze8g, {7, 9}},
      {{.w = 2, .h = 1, .photo = 3, .strips = {{1, 0}}, .more = {colorMap}}, ze8p, {1, 0}},
      {{.w = 1, .h = 1, .bps = 16, .strips = {{0x34, 0x12}}}, ze16g, {0x34, 0x12}},
      {{.w = 1, .h = 1, .spp = 4, .photo = 5, .strips = {{0, 255, 10, 20}}},
       zeCMYK,
       {255, 0, 245, 235}},
      {{.w = 1, .h = 1, .spp = 3, .bps = 16, .photo = 2, .strips = {{1, 2, 3, 4, 5, 6}}},
       ze48RGB,
       {1, 2, 3, 4, 5, 6}},
  };
  for (const Case& c : cases) {
    Decoded d;
    Decode(MakeTiff({c.page}), d, [](TIOParams& p) { p.NativePixelFormat = true; });
    ASSERT_FALSE(d.aborted);
    ASSERT_EQ(d.bitmap.PixelFormat(), c.format);
    EXPECT_EQ(std::vector<uint8_t>(d.bitmap.ScanLine(0), d.bitmap.ScanLine(0) + c.row0.size()),
              c.row0);
  }
  // The palette comes from the colour map; without native formats it is looked up.
  Decoded d;
  Decode(MakeTiff({{.w = 2, .h = 1, .photo = 3, .strips = {{1, 0}}, .more = {colorMap}}}), d);
  EXPECT_EQ(AllRgb(d.bitmap), (std::vector<uint32_t>{kRed, kBlack}));
}

// Extra samples: alpha when they say so, associated alpha divided out, unspecified data
// left alone.
TEST(TiffImageTest, ExtraSamplesBecomeAlpha) {
  constexpr uint32_t kAnyColour = ~0u;
  struct Case {
    const char* name;
    Page page;
    uint32_t colour;
    uint8_t alpha;
  };
  const Case cases[] = {
      {"rgba unassociated",
       {.w = 1,
        .h = 1,
        .spp = 4,
        .photo = 2,
        .strips = {{200, 100, 0, 128}},
        .more = {Short(338, {2})}},
       0xC86400,
       128},
      {"rgba associated",
       {.w = 1,
        .h = 1,
        .spp = 4,
        .photo = 2,
        .strips = {{100, 50, 0, 128}},
        .more = {Short(338, {1})}},
       0xC76300,
       128},
      {"rgb + unspecified",
       {.w = 1,
        .h = 1,
        .spp = 4,
        .photo = 2,
        .strips = {{200, 100, 0, 9}},
        .more = {Short(338, {0})}},
       0xC86400,
       255},
      {"gray + alpha",
       {.w = 1, .h = 1, .spp = 2, .strips = {{50, 7}}, .more = {Short(338, {2})}},
       0x323232,
       7},
      {"cmyk + alpha",
       {.w = 1,
        .h = 1,
        .spp = 5,
        .photo = 5,
        .strips = {{0, 0, 0, 0, 60}},
        .more = {Short(338, {2})}},
       kAnyColour,  // through the press profile
       60},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Decoded d;
    Decode(MakeTiff({c.page}), d);
    ASSERT_FALSE(d.aborted);
    if (c.colour != kAnyColour) {
      EXPECT_EQ(Rgb(d.bitmap, 0, 0), c.colour);
    }
    EXPECT_EQ(Alpha(d.bitmap)[0], c.alpha);
  }
}

// A tiled page whose edge tiles overhang it is cut back to its size; one tile alone can
// be asked for.
TEST(TiffImageTest, TilesFillThePageAndEdgeTilesAreCut) {
  Page page{.w = 20, .h = 18, .spp = 1, .tiled = true};
  for (int t = 0; t < 4; ++t)
    page.strips.push_back(Bytes(16 * 16, static_cast<uint8_t>(40 * (t + 1))));
  Decoded d;
  Decode(MakeTiff({page}), d);
  ASSERT_FALSE(d.aborted);
  ASSERT_EQ(d.bitmap.Width(), 20);
  ASSERT_EQ(d.bitmap.Height(), 18);
  EXPECT_EQ(Rgb(d.bitmap, 15, 15), 0x282828u);
  EXPECT_EQ(Rgb(d.bitmap, 16, 0), 0x505050u);
  EXPECT_EQ(Rgb(d.bitmap, 0, 16), 0x787878u);
  EXPECT_EQ(Rgb(d.bitmap, 19, 17), 0xA0A0A0u);

  Decoded one;
  Decode(MakeTiff({page}), one, [](TIOParams& p) { p.TIFF_GetTile = 3; });
  ASSERT_FALSE(one.aborted);
  EXPECT_EQ(one.bitmap.Width(), 16);
  EXPECT_EQ(Rgb(one.bitmap, 0, 0), 0xA0A0A0u);
}

// Fax pages: the decoders give white as set bits; BlackIsZero Group 4 pages come out
// inverted.
TEST(TiffImageTest, FaxPagesFollowPhotometric) {
  // Eight all-white rows of 8 pixels: each row is one V0 code.
  for (uint16_t photo : {0, 1}) {
    Decoded d;
    Decode(MakeTiff({{.w = 8, .h = 8, .bps = 1, .photo = photo, .comp = 4, .strips = {{0xFF}}}}),
           d);
    ASSERT_FALSE(d.aborted);
    ASSERT_EQ(d.bitmap.PixelFormat(), ze1g);
    EXPECT_EQ(Rgb(d.bitmap, 3, 7), photo == 0 ? kWhite : kBlack);
  }
}

// Subsampled YCbCr without JPEG: blocks of luma with one chroma pair.
TEST(TiffImageTest, SubsampledYCbCr) {
  // 4 x 2 at 2 x 2: two blocks of Y00 Y01 Y10 Y11 Cb Cr.
  Page page{.w = 4,
            .h = 2,
            .spp = 3,
            .photo = 6,
            .strips = {{10, 20, 30, 40, 128, 128, 200, 210, 220, 230, 128, 128}},
            .more = {Short(530, {2, 2})}};
  Decoded d;
  Decode(MakeTiff({page}), d);
  ASSERT_FALSE(d.aborted);
  EXPECT_EQ(AllRgb(d.bitmap), (std::vector<uint32_t>{0x0A0A0A, 0x141414, 0xC8C8C8, 0xD2D2D2,
                                                     0x1E1E1E, 0x282828, 0xDCDCDC, 0xE6E6E6}));
  // Subsampling factors other than 1, 2 and 4 are damage.
  page.more = {Short(530, {3, 1})};
  Decoded bad;
  Decode(MakeTiff({page}), bad);
  EXPECT_TRUE(bad.aborted);
}

// Floating-point predictor: bytes split into planes, then differenced.
TEST(TiffImageTest, FloatingPointPredictor) {
  const float values[2] = {0.25f, 1.0f};
  Bytes planes(8);
  for (int k = 0; k < 2; ++k) {
    uint32_t bits;
    std::memcpy(&bits, &values[k], 4);
    for (int b = 0; b < 4; ++b) planes[b * 2 + k] = static_cast<uint8_t>(bits >> (24 - 8 * b));
  }
  for (int k = 7; k >= 1; --k) planes[k] -= planes[k - 1];
  Decoded d;
  Decode(MakeTiff({{.w = 2,
                    .h = 1,
                    .bps = 32,
                    .comp = 8,
                    .strips = {Deflate(planes)},
                    .more = {Short(317, {3}), Short(339, {3})}}}),
         d);
  ASSERT_FALSE(d.aborted);
  EXPECT_EQ(Rgb(d.bitmap, 0, 0), 0x3F3F3Fu);
  EXPECT_EQ(Rgb(d.bitmap, 1, 0), kWhite);
}

// Every page of a file is reachable by its index, and the count is the file's.
TEST(TiffImageTest, PagesByIndex) {
  const Bytes file =
      MakeTiff({{.w = 1, .h = 1, .strips = {{10}}}, {.w = 1, .h = 1, .strips = {{200}}}});
  for (int index : {0, 1}) {
    Decoded d;
    Decode(file, d, [&](TIOParams& p) { p.SetImageIndex(index); });
    ASSERT_FALSE(d.aborted);
    EXPECT_EQ(d.pages, 2);
    EXPECT_EQ(Rgb(d.bitmap, 0, 0), index == 0 ? 0x0A0A0Au : 0xC8C8C8u);
  }
}

TEST(TiffImageTest, OrientationWhenAsked) {
  const Page page{.w = 2, .h = 1, .strips = {{0, 255}}, .more = {Short(274, {3})}};
  Decoded kept, turned;
  Decode(MakeTiff({page}), kept);
  Decode(MakeTiff({page}), turned, [](TIOParams& p) { p.TIFF_EnableAdjustOrientation = true; });
  EXPECT_EQ(AllRgb(kept.bitmap), (std::vector<uint32_t>{kBlack, kWhite}));
  EXPECT_EQ(AllRgb(turned.bitmap), (std::vector<uint32_t>{kWhite, kBlack}));
}

// Damaged pages fail cleanly or keep what they hold; nothing reads outside its buffers
// (the sanitizers watch) and nothing expands beyond the page.
TEST(TiffImageTest, DamagedPages) {
  struct Case {
    const char* name;
    Page page;
    bool aborts;
  };
  const Bytes bomb = Deflate(Bytes(4 << 20, 7));
  const Case cases[] = {
      {"deflate expanding far beyond its rows",
       {.w = 2, .h = 2, .comp = 8, .strips = {bomb}},
       false},
      {"deflate cut short",
       {.w = 2, .h = 2, .comp = 8, .strips = {Bytes(bomb.begin(), bomb.begin() + 3)}},
       false},
      {"packbits runs past the row",
       {.w = 2, .h = 2, .comp = 32773, .strips = {{0x81, 9, 0x7F, 1}}},
       false},
      {"uncompressed strip short", {.w = 4, .h = 4, .strips = {{1, 2, 3}}}, false},
      {"planes missing",
       {.w = 2, .h = 1, .spp = 3, .photo = 2, .strips = {{1, 2}}, .more = {Short(284, {2})}},
       false},
      {"palette without a whole colour map",
       {.w = 1,
        .h = 1,
        .bps = 8,
        .photo = 3,
        .strips = {{255}},
        .more = {Short(320, std::vector<uint64_t>(6, 0))}},
       true},
      {"lzw garbage",
       {.w = 2, .h = 2, .comp = 5, .strips = {{0x80, 0x7F, 0xFF, 0xFF, 0xFF, 0xFF}}},
       true},
      {"unknown compression", {.w = 2, .h = 2, .comp = 50000, .strips = {{1, 2, 3, 4}}}, true},
      {"samples beyond reason", {.w = 2, .h = 2, .spp = 5000, .strips = {{1, 2, 3, 4}}}, true},
      {"tile far larger than any page",
       {.w = 2, .h = 2, .strips = {{1, 2, 3, 4}}, .tiled = true, .tileW = 1u << 20, .tileH = 16},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Decoded d;
    Decode(MakeTiff({c.page}), d);
    EXPECT_EQ(d.aborted, c.aborts);
  }
  // A strip offset past the end of the file: the page stays as allocated.
  TiffFile f;
  f.Ifds.push_back({Long(256, {2}), Long(257, {2}), Short(258, {8}), Short(262, {1}),
                    Long(273, {1u << 30}), Long(279, {4})});
  Decoded past;
  Decode(f.Build(), past);
  EXPECT_EQ(AllRgb(past.bitmap), std::vector<uint32_t>(4, kBlack));
}

// Every prefix of a valid file decodes without touching memory it should not.
TEST(TiffImageTest, TruncatedFilesStaySafe) {
  const Bytes files[] = {
      MakeTiff(
          {{.spp = 3, .photo = 2, .comp = 5, .strips = {Lzw(kRgb)}, .more = {Short(317, {2})}}}),
      MakeTiff({{.spp = 3, .photo = 2, .comp = 8, .strips = {Deflate(kRgb)}}}),
      MakeTiff({{.w = 8, .h = 8, .bps = 1, .photo = 0, .comp = 4, .strips = {{0xFF}}}}),
  };
  for (const Bytes& file : files) {
    for (size_t n = 0; n < file.size(); ++n) {
      Decoded d;
      Decode(Bytes(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(n)), d);
    }
  }
}

}  // namespace
}  // namespace zet
