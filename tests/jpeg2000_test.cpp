// JPEG 2000 reader: fixtures are encoded in the test by OpenJPEG (lossless, so the
// decoded samples are the ones written).
#include <gtest/gtest.h>
#include <openjpeg.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "formats/jpeg2000.h"
#include "jpeg2000_fixture.h"
#include "loader/io.h"
#include "test_support.h"

namespace zet {
namespace {

using namespace j2ktest;

struct Result {
  bool ok = false;
  std::string error;
};

// Runs the JPEG 2000 reader over bytes in memory; success means the reader did not set the abort
// flag, and any message it gives lands in error.
Result Decode(const Bytes& bytes, TZEBitmap& bitmap, TIOParams& params, bool paramsOnly = false,
              TJpeg2000Options options = {}) {
  Result r;
  TZEMemoryStream stream(bytes.data(), bytes.size());
  bool aborting = false;
  TProgressRec progress;
  progress.Aborting = &aborting;
  options.ErrorText = &r.error;
  DecodeJpeg2000Stream(stream, bitmap, params, paramsOnly, progress, options);
  r.ok = !aborting;
  return r;
}

// The codestream inside a JP2 file (its jp2c box).
Bytes Codestream(const Bytes& jp2) {
  // Walks the top-level boxes: a 4-byte big-endian length, then a 4-byte type. The codestream
  // follows the jp2c box's 8-byte header, and a length of 0 means that box runs to the end of the
  // file.
  for (size_t at = 0; at + 8 <= jp2.size();) {
    const size_t length =
        size_t{jp2[at]} << 24 | jp2[at + 1] << 16 | jp2[at + 2] << 8 | jp2[at + 3];
    if (std::memcmp(&jp2[at + 4], "jp2c", 4) == 0)
      return Bytes(jp2.begin() + static_cast<long>(at) + 8,
                   length == 0 ? jp2.end() : jp2.begin() + static_cast<long>(at + length));
    // A length below 8 cannot step past its own header, so the walk stops.
    if (length < 8) break;
    at += length;
  }
  ADD_FAILURE() << "no codestream box";
  return {};
}

// Maps a picture pixel to its subsampled component: with dx = 2, column 5 reads component column
// 2.
int Sample(const Spec& s, int c, int x, int y) {
  return s.value(c, x / s.comps[c].dx, y / s.comps[c].dy);
}

// ---- pixels and formats

struct PixelCase {
  const char* name;
  Spec spec;
  TZEPixelFormat format;
  int bitsPerSample, samplesPerPixel;
  // The expected pixel as 0xRRGGBB, or the 16-bit word for ze16g.
  std::function<uint32_t(const Spec&, int x, int y)> expected;
};

// Repeats an 8-bit level in all three channels: 0x40 becomes 0x404040.
uint32_t Gray(uint32_t v) {
  return v << 16 | v << 8 | v;
}

std::vector<PixelCase> PixelCases() {
  // Keeps the top 8 bits of each component, so a 16-bit sample of 0x1234 gives 0x12.
  auto rgb = [](int bits) {
    return [bits](const Spec& s, int x, int y) {
      const auto top = [&](int c) { return uint32_t(Sample(s, c, x, y)) >> (bits - 8); };
      return top(0) << 16 | top(1) << 8 | top(2);
    };
  };
  std::vector<PixelCase> cases;
  cases.push_back({"Gray8", Spec{}, ze8g, 8, 1,
                   [](const Spec& s, int x, int y) { return Gray(Sample(s, 0, x, y)); }});
  Spec gray12;
  gray12.comps = {Comp{.prec = 12}};
  gray12.value = [](int, int x, int y) { return (x * 500 + y * 37) % 4096; };
  cases.push_back({"Gray12InTopBits", gray12, ze16g, 12, 1,
                   [](const Spec& s, int x, int y) { return uint32_t(Sample(s, 0, x, y)) << 4; }});
  Spec gray4;
  gray4.comps = {Comp{.prec = 4}};
  gray4.value = [](int, int x, int y) { return (x + y) % 16; };
  cases.push_back({"Gray4ShiftedUp", gray4, ze24RGB, 4, 1, [](const Spec& s, int x, int y) {
                     // 4-bit levels are shifted up, so 15 shows as 240.
                     return Gray(uint32_t(Sample(s, 0, x, y)) << 4);
                   }});
  Spec gray1;
  gray1.comps = {Comp{.prec = 1}};
  gray1.value = [](int, int x, int y) { return (x ^ y) & 1; };
  cases.push_back({"Gray1", gray1, ze1g, 1, 1, [](const Spec& s, int x, int y) {
                     return Sample(s, 0, x, y) != 0 ? kWhite : kBlack;
                   }});
  Spec signedGray;
  signedGray.comps = {Comp{.sgnd = true}};
  signedGray.value = [](int, int x, int y) { return x * 30 + y - 128; };
  // Signed samples are moved up by 128: -128 shows as 0.
  cases.push_back({"SignedMovedUp", signedGray, ze8g, 8, 1, [](const Spec& s, int x, int y) {
                     return Gray(uint32_t(Sample(s, 0, x, y) + 128));
                   }});
  Spec rgb8;
  rgb8.comps = {Comp{}, Comp{}, Comp{}};
  rgb8.colour = OPJ_CLRSPC_SRGB;
  cases.push_back({"Rgb8", rgb8, ze24RGB, 8, 3, rgb(8)});
  Spec rgba = rgb8;
  rgba.comps.push_back(Comp{});
  // The opacity component is read but not kept: three samples and no alpha channel.
  cases.push_back({"RgbaDropsOpacity", rgba, ze24RGB, 8, 3, rgb(8)});
  Spec rgb16 = rgb8;
  rgb16.comps = {Comp{.prec = 16}, Comp{.prec = 16}, Comp{.prec = 16}};
  rgb16.value = [](int c, int x, int y) { return (x * 4099 + y * 311 + c * 20000) % 65536; };
  cases.push_back({"Rgb16TopByte", rgb16, ze24RGB, 16, 3, rgb(16)});
  // A subsampled component beside an opacity one: still read through the tables.
  Spec rgbaSub = rgba;
  // The third component has one column per two pixels, so blue at column x comes from component
  // column x / 2.
  rgbaSub.comps[2].dx = 2;
  cases.push_back({"RgbaSubsampled", rgbaSub, ze24RGB, 8, 3, rgb(8)});
  // 4:2:0 YCbCr in a bare codestream: chroma repeated over 2 x 2 pixels.
  Spec ycc;
  ycc.w = 9, ycc.h = 7;
  ycc.jp2 = false;
  ycc.colour = OPJ_CLRSPC_SYCC;
  ycc.comps = {Comp{}, Comp{.dx = 2, .dy = 2}, Comp{.dx = 2, .dy = 2}};
  // Luma rises with x and y; both chroma components rise with x and fall with y.
  ycc.value = [](int c, int x, int y) {
    return c == 0 ? 40 + x * 20 + y : 90 + c * 40 + x * 5 - y;
  };
  cases.push_back({"Ycc420", ycc, ze24RGB, 8, 3, [](const Spec& s, int x, int y) {
                     // Full-range YCbCr to RGB with chroma centred on 128; each product is rounded
                     // on its own before the sum is clamped to 0..255, and the reader must match
                     // this exactly.
                     const double Y = Sample(s, 0, x, y), cb = Sample(s, 1, x, y) - 128,
                                  cr = Sample(s, 2, x, y) - 128;
                     auto c8 = [](double v) { return uint32_t(std::clamp(v, 0.0, 255.0)); };
                     const int r = int(Y) + int(std::lround(1.402 * cr));
                     const int g =
                         int(Y) + int(std::lround(-0.34414 * cb)) + int(std::lround(-0.71414 * cr));
                     const int b = int(Y) + int(std::lround(1.772 * cb));
                     return c8(r) << 16 | c8(g) << 8 | c8(b);
                   }});
  return cases;
}

class PixelTest : public testing::TestWithParam<PixelCase> {};

TEST_P(PixelTest, DecodesSamplesAsDescribed) {
  const PixelCase& c = GetParam();
  const Bytes file = Encode(c.spec);
  TZEBitmap bitmap;
  TIOParams params;
  const Result r = Decode(file, bitmap, params);
  ASSERT_TRUE(r.ok) << r.error;
  ASSERT_EQ(bitmap.PixelFormat(), c.format);
  ASSERT_EQ(bitmap.Width(), c.spec.w);
  ASSERT_EQ(bitmap.Height(), c.spec.h);
  // None of these cases gives an alpha channel, the RGBA ones included.
  EXPECT_FALSE(bitmap.HasAlphaChannel());
  EXPECT_EQ(params.BitsPerSample, c.bitsPerSample);
  EXPECT_EQ(params.SamplesPerPixel, c.samplesPerPixel);
  EXPECT_EQ(params.ImageCount(), 1);
  EXPECT_EQ(params.OriginalWidth, c.spec.w);
  EXPECT_EQ(params.DpiX(), 300);
  for (int y = 0; y < c.spec.h; ++y) {
    for (int x = 0; x < c.spec.w; ++x) {
      // ze16g cases compare the 16-bit word, all others the packed RGB value.
      const uint32_t got = c.format == ze16g ? bitmap.Pixels_ze16g(x, y) : Rgb(bitmap, x, y);
      ASSERT_EQ(got, c.expected(c.spec, x, y)) << "at " << x << ", " << y;
    }
  }
  // The header query gives the same description without touching the bitmap.
  TZEBitmap untouched;
  TIOParams header;
  ASSERT_TRUE(Decode(file, untouched, header, true).ok);
  EXPECT_TRUE(untouched.IsEmpty());
  EXPECT_EQ(header.Width, c.spec.w);
  EXPECT_EQ(header.BitsPerSample, c.bitsPerSample);
  EXPECT_EQ(header.SamplesPerPixel, c.samplesPerPixel);
}

// Each case appears in the test output under its name field.
INSTANTIATE_TEST_SUITE_P(Jpeg2000, PixelTest, testing::ValuesIn(PixelCases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Jpeg2000Test, FileAndItsCodestreamGiveTheSamePixels) {
  Spec spec;
  spec.w = 13, spec.h = 11;
  spec.comps = {Comp{}, Comp{}, Comp{}};
  spec.colour = OPJ_CLRSPC_SRGB;
  const Bytes file = Encode(spec);
  TZEBitmap a, b;
  TIOParams pa, pb;
  ASSERT_TRUE(Decode(file, a, pa).ok);
  ASSERT_TRUE(Decode(Codestream(file), b, pb).ok);
  // The JP2 wrapper changes nothing in the pixels.
  EXPECT_EQ(AllRgb(a), AllRgb(b));
}

// ---- what is refused

Bytes Siz(uint32_t w, uint32_t h, uint32_t tileW, uint32_t tileH, int comps) {
  // A bare codestream that declares the given picture and tile sizes and component count, followed
  // by 64 zero bytes and no tile data.
  Bytes b = {0xFF, 0x4F, 0xFF, 0x51};
  auto be16 = [&](uint32_t v) {
    b.push_back(uint8_t(v >> 8));
    b.push_back(uint8_t(v));
  };
  auto be32 = [&](uint32_t v) {
    be16(v >> 16);
    be16(v & 0xFFFF);
  };
  // The segment's length field: 38 bytes plus 3 per component, 938 for 300 components.
  be16(uint32_t(38 + 3 * comps));
  be16(0);
  // Picture size, picture offset, tile size and tile offset, 32-bit big-endian each; both offsets
  // are zero.
  for (uint32_t v : {w, h, 0u, 0u, tileW, tileH, 0u, 0u}) be32(v);
  be16(uint32_t(comps));
  for (int c = 0; c < comps; ++c) b.insert(b.end(), {7, 1, 1});
  b.resize(b.size() + 64, 0);
  return b;
}

TEST(Jpeg2000Test, RefusesCleanly) {
  Spec cmyk;
  cmyk.comps = {Comp{}, Comp{}, Comp{}, Comp{}};
  cmyk.colour = OPJ_CLRSPC_CMYK;
  const Bytes gray = Encode(Spec{});
  Bytes wrongSignature = gray;
  // Corrupts the type field of the first box, bytes 4 to 7.
  wrongSignature[4] = 'x';
  // Each case must end with the abort flag, a message and an empty bitmap. The tiled cases
  // multiply out: 65535 one-column tiles of 8 components each, and 6000 x 10 = 60000 tiles with no
  // data behind them; 0xF0000000 does not fit an int.
  const struct {
    const char* name;
    Bytes bytes;
  } cases[] = {
      {"Empty", {}},
      {"OneByte", {0xFF}},
      {"NotJpeg2000", {'G', 'I', 'F', '8', '9', 'a', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"BrokenSignatureBox", wrongSignature},
      {"CodestreamWithoutSiz", {0xFF, 0x4F, 0xFF, 0x52, 0, 0, 0, 0}},
      {"Cmyk", Encode(cmyk)},
      {"TooManyComponents", Siz(64, 64, 64, 64, 300)},
      {"TooManyTileComponents", Siz(65535, 64, 1, 64, 8)},
      {"TilesWithoutData", Siz(60000, 1000, 10, 100, 1)},
      {"LargerThanABitmap", Siz(70000, 70000, 70000, 70000, 1)},
      {"WiderThanAnInteger", Siz(0xF0000000, 1, 0xF0000000, 1, 1)},
  };
  for (const auto& c : cases) {
    TZEBitmap bitmap;
    TIOParams params;
    const Result r = Decode(c.bytes, bitmap, params);
    EXPECT_FALSE(r.ok) << c.name;
    EXPECT_FALSE(r.error.empty()) << c.name;
    EXPECT_TRUE(bitmap.IsEmpty()) << c.name;
  }
}

TEST(Jpeg2000Test, EveryPrefixFailsOrDecodesCleanly) {
  Spec spec;
  spec.w = 20, spec.h = 12;
  spec.comps = {Comp{}, Comp{.dx = 2}, Comp{.dx = 2}};
  spec.colour = OPJ_CLRSPC_SYCC;
  // Both the JP2 file and its bare codestream are cut at every length.
  for (const bool jp2 : {true, false}) {
    spec.jp2 = jp2;
    const Bytes file = Encode(spec);
    for (size_t n = 0; n < file.size(); ++n) {
      TZEBitmap bitmap;
      TIOParams params;
      // Only the absence of a crash or hang is checked: a prefix may decode or fail.
      Decode(Bytes(file.begin(), file.begin() + static_cast<long>(n)), bitmap, params);
    }
  }
}

// ---- reduced resolution, progress and the loader

TEST(Jpeg2000Test, SmallViewsDecodeASmallerResolutionLevel) {
  Spec spec;
  spec.w = 256, spec.h = 200;
  spec.value = [](int, int x, int y) { return (x + y) % 256; };
  const Bytes file = Encode(spec);  // 6 levels: down to 8 x 7
  // The view picks the smallest level that still covers it in both directions: 100 x 50 needs 128
  // x 100, a quarter meets 64 x 50 exactly, 1 x 1 gets the smallest level, and no view or a larger
  // one gets full size.
  const struct {
    int viewW, viewH, width, height;
  } cases[] = {
      {0, 0, 256, 200}, {100, 50, 128, 100}, {64, 50, 64, 50}, {1, 1, 8, 7}, {300, 300, 256, 200}};
  for (const auto& c : cases) {
    TZetIO io;
    io.Params.OptimizeLoadingParams(c.viewW, c.viewH, true);
    ASSERT_TRUE(io.LoadFromBuffer(file.data(), file.size(), ioJP2)) << c.viewW;
    EXPECT_EQ(io.AttachedBitmap()->Width(), c.width) << c.viewW;
    EXPECT_EQ(io.AttachedBitmap()->Height(), c.height) << c.viewW;
    EXPECT_EQ(io.Params.Width, c.width);
    // The original size stays that of the full picture whatever level was decoded.
    EXPECT_EQ(io.Params.OriginalWidth, 256);
    EXPECT_EQ(io.Params.OriginalHeight, 200);
  }
}

TEST(Jpeg2000Test, LoaderReadsEitherKindUnderBothIdsAndStopsOnAbort) {
  Spec spec;
  spec.w = 16, spec.h = 40;
  const Bytes jp2 = Encode(spec);
  const Bytes codestream = Codestream(jp2);
  for (const Bytes* data : {&jp2, &codestream}) {
    for (const int format : {ioJP2, ioJ2K}) {
      TZetIO io;
      ASSERT_TRUE(io.LoadFromBuffer(data->data(), data->size(), format));
      // The file type reported is the id asked for, not the kind of data found.
      EXPECT_EQ(io.Params.FileType, format);
      EXPECT_EQ(io.AttachedBitmap()->PixelFormat(), ze8g);
    }
  }
  TZetIO io;
  std::vector<int> seen;
  io.OnProgress = [&](TZetIO& sender, int percent) {
    seen.push_back(percent);
    // Aborts at the first report of 10 or more.
    if (percent >= 10 && percent < 100) sender.Aborting = true;
  };
  EXPECT_FALSE(io.LoadFromBuffer(jp2.data(), jp2.size(), ioJP2));
  ASSERT_GE(seen.size(), 2u);
  EXPECT_EQ(seen[seen.size() - 2], 10);  // then 100 from the loader's finish
}

}  // namespace
}  // namespace zet
