/*
 * Tests the Targa reader. MakeTga writes a file byte by byte from a TgaFixture, and Decode runs
 * TGAReadStream over an in-memory stream, collecting the bitmap, parameters, alpha mask and the
 * abort flag the reader sets. Tables of cases compare decoded pixels and alpha with expected
 * values through the shared helpers; further tests check parameters from the header and extension
 * area, rejection of bad input, every truncated prefix of valid files, the loader path and
 * agreement with Pillow on files from other writers.
 */
#include "formats/tga.h"

#include <gtest/gtest.h>

#include <array>
#include <ctime>
#include <string>
#include <vector>

#include "loader/io.h"
#include "pillow_oracle.h"
#include "tests/test_support.h"

// Fixtures name only the fields that matter; the rest keep their defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace zet {
namespace {

// ---- a tiny Targa writer

struct Extension {
  // Strings and numbers written at fixed offsets inside the 495-byte extension area.
  std::string author;
  std::string jobName;
  std::array<int, 6> date{};  // month, day, year, hour, minute, second
  std::array<int, 3> key{};   // red, green, blue
  // Numerator then denominator; {3, 2} is expected as aspect 1.5 and gamma {10, 4} as 2.5.
  std::array<int, 2> aspect{};
  std::array<int, 2> gamma{};
};

// Defaults give a 1 x 1 uncompressed (type 2) 24-bit picture with no colour map, no identification
// field, no footer and no pixel data.
struct TgaFixture {
  int w = 1;
  int h = 1;
  int type = 2;
  int depth = 24;
  // The tests use bit 5 (0x20) for top row first and bit 4 (0x10) for right to left.
  int descriptor = 0;
  int mapType = 0;
  int firstIndex = 0;
  // Each map entry takes (mapBits + 7) / 8 bytes: 2 for 16, 3 for 24, 4 for 32.
  int mapBits = 24;
  std::vector<uint32_t> map;  // entries as stored: 0xAARRGGBB, or 16-bit values
  std::string id;
  Bytes data;  // pixels as stored
  int xpos = 0;
  int ypos = 0;
  bool footer = false;
  Extension extension;
};

// Little-endian write into bytes that already exist.
void Set16(Bytes& b, size_t at, uint32_t v) {
  b[at] = v & 0xFF;
  b[at + 1] = (v >> 8) & 0xFF;
}

// The 18-byte header is id length, map type, image type, first index, entry count, entry bits, x
// and y origin, width, height, depth and descriptor; the id, colour map and pixel data follow in
// that order.
Bytes MakeTga(const TgaFixture& s) {
  Bytes out = {static_cast<uint8_t>(s.id.size()), static_cast<uint8_t>(s.mapType),
               static_cast<uint8_t>(s.type)};
  Put16(out, s.firstIndex);
  // The count is the number of entries given, so firstIndex only moves where they start.
  Put16(out, static_cast<uint32_t>(s.map.size()));
  out.push_back(static_cast<uint8_t>(s.mapBits));
  Put16(out, s.xpos);
  Put16(out, s.ypos);
  Put16(out, s.w);
  Put16(out, s.h);
  out.push_back(static_cast<uint8_t>(s.depth));
  out.push_back(static_cast<uint8_t>(s.descriptor));
  out.insert(out.end(), s.id.begin(), s.id.end());
  for (uint32_t e : s.map)
    for (int i = 0; i < (s.mapBits + 7) / 8; ++i) out.push_back((e >> (8 * i)) & 0xFF);
  out.insert(out.end(), s.data.begin(), s.data.end());
  if (s.footer) {
    // The extension area starts right after the pixel data and the footer points to it.
    const uint32_t offset = static_cast<uint32_t>(out.size());
    // The area's first two bytes hold its own size; author is at 2, date at 367, job name at 379,
    // key colour bytes at 471, aspect at 474 and gamma at 478.
    Bytes e(495, 0);
    Set16(e, 0, 495);
    std::copy(s.extension.author.begin(), s.extension.author.end(), e.begin() + 2);
    std::copy(s.extension.jobName.begin(), s.extension.jobName.end(), e.begin() + 379);
    for (int i = 0; i < 6; ++i) Set16(e, 367 + 2 * i, s.extension.date[i]);
    for (int i = 0; i < 3; ++i) e[471 + i] = static_cast<uint8_t>(s.extension.key[i]);
    for (int i = 0; i < 2; ++i) Set16(e, 474 + 2 * i, s.extension.aspect[i]);
    for (int i = 0; i < 2; ++i) Set16(e, 478 + 2 * i, s.extension.gamma[i]);
    out.insert(out.end(), e.begin(), e.end());
    // Footer: extension offset, a zero second offset and the 18-byte signature, 26 bytes in all,
    // which the bad-footer test relies on.
    Put32(out, offset);
    Put32(out, 0);
    const char sig[] = "TRUEVISION-XFILE.";
    out.insert(out.end(), sig, sig + sizeof sig);  // with its zero byte
  }
  return out;
}

// n must not exceed the size.
Bytes Prefix(const Bytes& b, size_t n) {
  return Bytes(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(n));
}

// 0xRRGGBB written as blue, green, red, the order 24-bit pixels are stored in.
Bytes Bgr(std::initializer_list<uint32_t> colours) {
  Bytes out;
  for (uint32_t c : colours) {
    out.push_back(c & 0xFF);
    out.push_back((c >> 8) & 0xFF);
    out.push_back((c >> 16) & 0xFF);
  }
  return out;
}
// Put32 of 0xAARRGGBB gives blue, green, red, alpha.
Bytes Bgra(std::initializer_list<uint32_t> colours) {
  Bytes out;
  for (uint32_t c : colours) Put32(out, c);
  return out;
}

// ---- decoding

struct Decoded {
  bool aborted = false;
  // Made up front because the reader fills a bitmap passed by reference; mask stays null unless
  // the reader creates one.
  std::unique_ptr<TZEBitmap> bitmap = std::make_unique<TZEBitmap>();
  TIOParams params;
  std::unique_ptr<TZEMask> mask;
};

// The reader reports failure through the flag progress points to, read back after the call;
// preview leaves the bitmap empty, and ignoreAlpha must leave the mask null.
Decoded Decode(const Bytes& bytes, bool preview = false, bool ignoreAlpha = false) {
  Decoded d;
  TZEMemoryStream stream(bytes.data(), bytes.size());
  bool aborting = false;
  TProgressRec progress;
  progress.Aborting = &aborting;
  TGAReadStream(stream, *d.bitmap, d.params, ignoreAlpha, d.mask, preview, progress);
  d.aborted = aborting;
  return d;
}

// ---- pixels

TEST(TGA, DecodesPixels) {
  struct Case {
    const char* name;
    Bytes file;
    TZEPixelFormat format;
    std::vector<uint32_t> pixels;  // top row first
    std::vector<uint8_t> alpha;    // empty: no mask
  };
  const Bytes rows2x2 = Bgr({kRed, kGreen, kBlue, kWhite});
  // In the run case 0x83 has its high bit set, so it repeats one BGR value 00 00 FF (red) (0x83 &
  // 0x7F) + 1 = 4 times; 0x01 is a raw packet of 2 pixels, blue then green. In the 16-bit case
  // 0x7C00 has red 31, shifted to 248.
  const Case cases[] = {
      {"24-bit bottom-up: the first stored row is the bottom row",
       MakeTga({.w = 2, .h = 2, .data = rows2x2}),
       ze24RGB,
       {kBlue, kWhite, kRed, kGreen}},
      {"descriptor bit 5: the first stored row is the top row",
       MakeTga({.w = 2, .h = 2, .descriptor = 0x20, .data = rows2x2}),
       ze24RGB,
       {kRed, kGreen, kBlue, kWhite}},
      {"descriptor bit 4: pixels stored right to left",
       MakeTga({.w = 2, .h = 2, .descriptor = 0x30, .data = rows2x2}),
       ze24RGB,
       {kGreen, kRed, kWhite, kBlue}},
      {"16-bit right to left: 0x7C00 is red at 248",
       MakeTga({.w = 2, .h = 1, .depth = 16, .descriptor = 0x10, .data = {0x00, 0x7C, 0x1F, 0x80}}),
       ze24RGB,
       {0x0000F8, 0xF80000}},
      {"run packet 0x83 gives four equal pixels; packets cross rows",
       MakeTga({.w = 3,
                .h = 2,
                .type = 10,
                .descriptor = 0x20,
                .data = {0x83, 0, 0, 0xFF, 0x01, 0xFF, 0, 0, 0, 0xFF, 0}}),
       ze24RGB,
       {kRed, kRed, kRed, kRed, kBlue, kGreen}},
      {"8-bit without colour map is gray",
       MakeTga({.w = 2, .h = 1, .type = 3, .depth = 8, .data = {0x10, 0xF0}}),
       ze24RGB,
       {0x101010, 0xF0F0F0}},
      {"8-bit run-length gray",
       MakeTga({.w = 3, .h = 1, .type = 11, .depth = 8, .data = {0x81, 0x40, 0x00, 0x80}}),
       ze24RGB,
       {0x404040, 0x404040, 0x808080}},
      {"colour map of 16-bit entries from index 2; other entries are the colour cube",
       MakeTga({.w = 3,
                .h = 1,
                .type = 1,
                .depth = 8,
                .mapType = 1,
                .firstIndex = 2,
                .mapBits = 16,
                .map = {0x7C00, 0x001F},
                .data = {2, 3, 0xFF}}),
       ze24RGB,
       {0xF80000, 0x0000F8, 0xFCFCFC}},
      {"32-bit colour map carries alpha",
       MakeTga({.w = 2,
                .h = 1,
                .type = 1,
                .depth = 8,
                .mapType = 1,
                .mapBits = 32,
                .map = {0x80FF0000, 0xFF00FF00},
                .data = {0, 1}}),
       ze24RGB,
       {kRed, kGreen},
       {0x80, 0xFF}},
      {"32-bit with alpha",
       MakeTga({.w = 2, .h = 1, .depth = 32, .data = Bgra({0x40FF0000, 0xFF0000FF})}),
       ze24RGB,
       {kRed, kBlue},
       {0x40, 0xFF}},
      {"32-bit whose alpha is all 0 has no alpha",
       MakeTga({.w = 2, .h = 1, .depth = 32, .data = Bgra({0x00FF0000, 0x000000FF})}),
       ze24RGB,
       {kRed, kBlue}},
      {"32-bit whose alpha is all 255 keeps an opaque alpha",
       MakeTga({.w = 2, .h = 1, .depth = 32, .data = Bgra({0xFFFF0000, 0xFF0000FF})}),
       ze24RGB,
       {kRed, kBlue},
       {0xFF, 0xFF}},
      {"32-bit run-length: a run repeats its alpha",
       MakeTga({.w = 3, .h = 1, .type = 10, .depth = 32, .data = {0x82, 0, 0xFF, 0, 0x20}}),
       ze24RGB,
       {kGreen, kGreen, kGreen},
       {0x20, 0x20, 0x20}},
      {"16-bit gray holds a gray and an alpha byte",
       MakeTga({.w = 2, .h = 1, .type = 3, .depth = 16, .data = {0x40, 0x80, 0xFF, 0x00}}),
       ze24RGB,
       {0x404040, kWhite},
       {0x80, 0x00}},
      {"1-bit rows as they are",
       MakeTga({.w = 10, .h = 1, .type = 3, .depth = 1, .data = {0xA0, 0x40}}),
       ze1g,
       {kWhite, kBlack, kWhite, kBlack, kBlack, kBlack, kBlack, kBlack, kBlack, kWhite}},
      {"1-bit right to left",
       MakeTga({.w = 3, .h = 1, .type = 3, .depth = 1, .descriptor = 0x10, .data = {0xC0}}),
       ze1g,
       {kBlack, kWhite, kWhite}},
      {"4-bit: a black picture of the right size",
       MakeTga({.w = 2, .h = 1, .type = 3, .depth = 4, .data = {0xFF}}),
       ze24RGB,
       {kBlack, kBlack}},
      {"data that ends early: the rest is black",
       MakeTga({.w = 2, .h = 2, .descriptor = 0x20, .data = Bgr({kRed})}),
       ze24RGB,
       {kRed, kBlack, kBlack, kBlack}},
      {"a run-length stream that ends early: the rest is black, and transparent",
       MakeTga({.w = 2, .h = 1, .type = 10, .depth = 32, .data = {0x80, 0, 0, 0xFF, 0x80}}),
       ze24RGB,
       {kRed, kBlack},
       {0x80, 0}},
  };
  // Each case is decoded a second time with alpha ignored, which must never yield a mask.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Decoded d = Decode(c.file);
    ASSERT_FALSE(d.aborted);
    EXPECT_EQ(d.bitmap->PixelFormat(), c.format);
    EXPECT_EQ(AllRgb(*d.bitmap), c.pixels);
    // Fatal so AllAlpha is never called on a missing mask.
    ASSERT_EQ(d.mask != nullptr, !c.alpha.empty());
    if (d.mask) {
      EXPECT_EQ(AllAlpha(*d.mask), c.alpha);
    }
    EXPECT_EQ(Decode(c.file, false, true).mask, nullptr);
  }
}

// ---- parameters

TEST(TGA, FillsParametersFromHeaderAndExtensionArea) {
  // The id holds a zero byte at 7, and the expected descriptor stops there; run packet 0x85
  // repeats one 16-bit pixel 6 times, filling 3 x 2.
  const Bytes withFooter = MakeTga({.w = 3,
                                    .h = 2,
                                    .type = 10,
                                    .depth = 16,
                                    .id = std::string("picture\0x", 9),
                                    .data = {0x85, 0, 0},
                                    .xpos = 7,
                                    .ypos = 9,
                                    .footer = true,
                                    .extension = {.author = "Ann Author",
                                                  .jobName = "the job",
                                                  .date = {12, 24, 2001, 18, 30, 15},
                                                  .key = {10, 20, 30},
                                                  .aspect = {3, 2},
                                                  .gamma = {10, 4}}});
  // Preview and full decoding must fill the same parameters; only a full decode fills the bitmap.
  for (bool preview : {true, false}) {
    SCOPED_TRACE(preview);
    Decoded d = Decode(withFooter, preview);
    ASSERT_FALSE(d.aborted);
    const TIOParams& p = d.params;
    EXPECT_EQ(p.Width, 3);
    EXPECT_EQ(p.OriginalHeight, 2);
    EXPECT_EQ(p.BitsPerSample, 5);
    EXPECT_EQ(p.SamplesPerPixel, 3);
    EXPECT_EQ(p.ImageCount(), 1);
    EXPECT_EQ(p.DpiX(), 300);
    EXPECT_TRUE(p.TGA_Compressed);
    EXPECT_EQ(p.TGA_XPos, 7);
    EXPECT_EQ(p.TGA_YPos, 9);
    EXPECT_EQ(p.TGA_Descriptor, "picture");
    EXPECT_EQ(p.TGA_Author, "Ann Author");
    EXPECT_EQ(p.TGA_ImageName, "the job");
    EXPECT_EQ(p.TGA_Date, EncodeDateTime(2001, 12, 24, 18, 30, 15));
    EXPECT_EQ(p.TGA_Background, CreateRGB(10, 20, 30));
    EXPECT_DOUBLE_EQ(p.TGA_AspectRatio, 1.5);
    EXPECT_DOUBLE_EQ(p.TGA_Gamma, 2.5);
    EXPECT_FALSE(p.TGA_GrayLevel);
    EXPECT_EQ(p.ColorMapCount(), 0);
    EXPECT_EQ(d.bitmap->IsEmpty(), preview);
  }

  // Without footer, and with an extension area whose values are out of range: today, 2.2.
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  // Expected fallback date: today at midnight, local time.
  const TDateTime today =
      EncodeDateTime(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, 0, 0, 0);
  // With no footer, and with February 31, aspect 1/0 and gamma 0/1, the reader falls back to
  // today, 1.0 and 2.2; map entry 0x123456 is stored 56 34 12 and read back as red 0x12.
  for (const Bytes& file :
       {MakeTga({.type = 1, .depth = 8, .mapType = 1, .map = {0x123456}, .data = {0}}),
        MakeTga({.type = 1,
        .depth = 8,
        .mapType = 1,
        .map = {0x123456},
        .data = {0},
        .footer = true,
        .extension = {.date = {2, 31, 2001, 0, 0, 0}, .aspect = {1, 0}, .gamma = {0, 1}}})}) {
    Decoded d = Decode(file, true);
    ASSERT_FALSE(d.aborted);
    EXPECT_EQ(d.params.TGA_Date, today);
    EXPECT_DOUBLE_EQ(d.params.TGA_Gamma, 2.2);
    EXPECT_DOUBLE_EQ(d.params.TGA_AspectRatio, 1.0);
    EXPECT_FALSE(d.params.TGA_Compressed);
    EXPECT_EQ(d.params.BitsPerSample, 8);
    EXPECT_EQ(d.params.SamplesPerPixel, 1);
    ASSERT_EQ(d.params.ColorMapCount(), 1);
    EXPECT_EQ(d.params.ColorMap[0], CreateRGB(0x12, 0x34, 0x56));
  }
  // Image type 3 sets the gray flag.
  EXPECT_TRUE(Decode(MakeTga({.type = 3, .depth = 8, .data = {0}}), true).params.TGA_GrayLevel);
}

// ---- bad input

TEST(TGA, RejectsBadHeadersAndAbsurdSizes) {
  struct Case {
    const char* name;
    Bytes file;
  };
  // Each case must abort and leave the bitmap empty, in preview and in full.
  const Case cases[] = {
      {"empty", {}},
      {"one byte", {0}},
      {"header cut short", Prefix(MakeTga({}), 10)},
      {"image type 0", MakeTga({.type = 0, .data = Bgr({kRed})})},
      {"image type 5", MakeTga({.type = 5, .data = Bgr({kRed})})},
      {"depth 15", MakeTga({.depth = 15, .data = {0, 0}})},
      {"identification field past the end",
       Bytes{200, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 1, 0, 24, 0}},
      {"colour map past the end",
       Prefix(MakeTga({.type = 1, .depth = 8, .mapType = 1, .map = std::vector<uint32_t>(200, 0)}),
              100)},
      {"65535 x 65535 from a few bytes", MakeTga({.w = 65535, .h = 65535, .data = Bgr({kRed})})},
      {"65535 x 65535 run-length from a few bytes",
       MakeTga({.w = 65535, .h = 65535, .type = 10, .data = {0xFF, 1, 2, 3}})},
      {"65535 x 65535 4-bit from a few bytes",
       MakeTga({.w = 65535, .h = 65535, .type = 3, .depth = 4, .data = {0xFF, 1, 2, 3}})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (bool preview : {true, false}) {
      Decoded d = Decode(c.file, preview);
      EXPECT_TRUE(d.aborted);
      EXPECT_TRUE(d.bitmap->IsEmpty());
    }
  }
  // A footer that points outside the file is no footer.
  Bytes badFooter = MakeTga({.data = Bgr({kRed}), .footer = true, .extension = {.author = "x"}});
  // The last byte of the footer's extension offset becomes 0x7F, pointing far past the end.
  badFooter[badFooter.size() - 26 + 3] = 0x7F;
  Decoded d = Decode(badFooter);
  EXPECT_FALSE(d.aborted);
  // The footer is ignored yet the pixel still decodes.
  EXPECT_EQ(d.params.TGA_Author, "");
  EXPECT_EQ(Rgb(*d.bitmap, 0, 0), kRed);
}

TEST(TGA, EveryPrefixOfAValidFileDecodesCleanly) {
  // 32-bit with footer; run-length top-down right to left; colour-mapped run-length with a 32-bit
  // map; 1-bit rows of 9 pixels, 2 bytes each.
  const Bytes files[] = {
      MakeTga({.w = 3, .h = 2, .depth = 32, .data = Bytes(24, 0x7F), .footer = true}),
      MakeTga({.w = 4,
               .h = 3,
               .type = 10,
               .descriptor = 0x30,
               .data = {0x82, 1, 2, 3, 0x02, 4, 5, 6, 7, 8, 9, 1, 2, 3, 0x85, 9, 9, 9}}),
      MakeTga({.w = 3,
               .h = 2,
               .type = 9,
               .depth = 8,
               .mapType = 1,
               .mapBits = 32,
               .map = {0x10203040, 0x50607080},
               .data = {0x81, 1, 0x01, 0, 1, 0x80, 0}}),
      MakeTga({.w = 9, .h = 2, .type = 3, .depth = 1, .data = Bytes(4, 0x5A)}),
  };
  for (const Bytes& file : files) {
    ASSERT_FALSE(Decode(file).aborted);
    for (size_t n = 0; n <= file.size(); ++n) {
      SCOPED_TRACE(n);
      Decoded d = Decode(Prefix(file, n));
      // Every truncated prefix must either abort or give a bitmap whose pixels can all be read;
      // the result is discarded.
      if (!d.aborted) AllRgb(*d.bitmap);
    }
  }
}

// ---- through the loader

TEST(TGA, LoaderMovesAlphaIntoTheBitmap) {
  // The 32-bit alpha must end up in the bitmap's own alpha channel.
  const Bytes file = MakeTga({.w = 2, .h = 1, .depth = 32, .data = Bgra({0x40FF0000, 0xFF0000FF})});
  TZetIO io;
  ASSERT_TRUE(io.LoadFromBuffer(file.data(), file.size()));
  EXPECT_EQ(io.Params.FileType, ioTGA);
  TZEBitmap& b = *io.AttachedBitmap();
  ASSERT_TRUE(b.HasAlphaChannel());
  EXPECT_EQ(b.Alpha(0, 0), 0x40);
  EXPECT_EQ(b.Alpha(1, 0), 0xFF);
  EXPECT_EQ(Rgb(b, 0, 0), kRed);
}

// ---- conformance with Pillow on files made by other programs

void CompareWithPillow(const char* what, const std::vector<std::filesystem::path>& files,
                       std::initializer_list<oracle::Deliberate> deliberate) {
  // Each file is read by our reader and by the Pillow helper and compared pixel by pixel.
  std::vector<oracle::Request> requests;
  for (const auto& f : files) requests.push_back({f, -1});
  const auto pillow = oracle::PillowPictures(requests, "TGA");
  ASSERT_EQ(pillow.size(), requests.size()) << "the Pillow helper did not answer for every file";
  oracle::Tally tally(what, deliberate);
  for (size_t i = 0; i < files.size(); ++i) {
    oracle::Picture ours;
    Decoded d = Decode(oracle::ReadFile(files[i]));
    // ours stays not ok when the reader aborts or gives an empty bitmap.
    if (!d.aborted && !d.bitmap->IsEmpty()) {
      ours.ok = true;
      ours.w = d.bitmap->Width();
      ours.h = d.bitmap->Height();
      ours.rgb = AllRgb(*d.bitmap);
      // Without a mask every pixel counts as opaque, 255.
      ours.alpha = d.mask ? AllAlpha(*d.mask) : std::vector<uint8_t>(ours.rgb.size(), 255);
    }
    tally.Check(files[i].string(), files[i].filename().string(), oracle::Compare(ours, pillow[i]),
                ours, pillow[i]);
  }
}

TEST(TGAConformance, MatchesPillowOnFilesWrittenByPillowAndImageMagick) {
  ZET_REQUIRE_PILLOW();
  oracle::PeerFiles peers("tga");
  // The peer files must exist, or the comparison would pass with nothing checked.
  ASSERT_FALSE(peers.files.empty());
  CompareWithPillow("TGA, written by peers", peers.files, {});
}

}  // namespace
}  // namespace zet
