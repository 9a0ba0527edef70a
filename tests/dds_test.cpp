/*
 * Builds DDS files in memory and runs them through DecodeDDSStream via Decode, comparing size,
 * pixels, alpha and error text with values worked out by hand. MakeDds writes a header from a
 * DdsFixture whose defaults describe a 1 x 1 32-bit RGB surface, so each case names only what it
 * changes. Bc1, Channel and Cat put compressed block data together. Rejection cases run both
 * header-only and in full, and the prefix test cuts valid files at every length. The last test
 * goes through format detection and the general loader instead of calling the decoder directly.
 */
#include "formats/dds.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "loader/detect.h"
#include "loader/io.h"
#include "loader/registry.h"
#include "tests/test_support.h"

// Fixtures name only the fields that matter; the rest keep their defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace zet {
namespace {

// ---- a tiny DDS writer

constexpr uint32_t FourCC(const char* s) {
  // Packs the four characters with the first in the low byte.
  return uint32_t(uint8_t(s[0])) | uint32_t(uint8_t(s[1])) << 8 | uint32_t(uint8_t(s[2])) << 16 |
         uint32_t(uint8_t(s[3])) << 24;
}

struct DdsFixture {
  uint32_t w = 1;
  uint32_t h = 1;
  uint32_t pfFlags = 0x40;  // RGB
  // With nullptr and dxgi below zero no code is written, so pfFlags, bits and masks describe the
  // pixels.
  const char* fourcc = nullptr;
  uint32_t bits = 32;
  uint32_t masks[4] = {0xFF0000, 0xFF00, 0xFF, 0};
  int dxgi = -1;  // >= 0: a DX10 header with this format
  uint32_t dimension = 3;
  uint32_t caps2 = 0;
  uint32_t depth = 0;
  Bytes data;
};

// Writes the 4-byte signature and the 124-byte header, then the 20-byte DX10 extension when dxgi
// >= 0, then the surface bytes as given.
Bytes MakeDds(const DdsFixture& s) {
  Bytes out = {'D', 'D', 'S', ' '};
  Put32(out, 124);
  Put32(out, 0x100F);  // caps, height, width, pitch, pixel format
  Put32(out, s.h);
  Put32(out, s.w);
  Put32(out, 0);
  Put32(out, s.depth);
  Put32(out, 1);
  for (int i = 0; i < 11; ++i) Put32(out, 0);
  Put32(out, 32);
  // A four-character code or a DX10 header writes flag 0x4 in place of pfFlags, so any RGB or
  // luminance flags in the fixture are dropped.
  Put32(out, s.fourcc || s.dxgi >= 0 ? 0x4 : s.pfFlags);
  Put32(out, s.dxgi >= 0 ? FourCC("DX10") : s.fourcc ? FourCC(s.fourcc) : 0);
  Put32(out, s.bits);
  for (uint32_t m : s.masks) Put32(out, m);
  Put32(out, 0x1000);
  Put32(out, s.caps2);
  for (int i = 0; i < 3; ++i) Put32(out, 0);
  if (s.dxgi >= 0) {
    Put32(out, static_cast<uint32_t>(s.dxgi));
    Put32(out, s.dimension);
    Put32(out, 0);
    Put32(out, 1);
    Put32(out, 0);
  }
  out.insert(out.end(), s.data.begin(), s.data.end());
  return out;
}

struct Decoded {
  std::unique_ptr<TZEBitmap> bitmap = std::make_unique<TZEBitmap>();
  TIOParams params;
  // The progress record's Aborting points here; a rejected file must leave it set, with a message
  // in error.
  bool aborted = false;
  std::string error;
};

Decoded Decode(const Bytes& file, bool paramsOnly = false) {
  Decoded d;
  TZEMemoryStream stream(file.data(), file.size());
  TProgressRec progress;
  progress.Aborting = &d.aborted;
  DecodeDDSStream(stream, *d.bitmap, d.params, paramsOnly, progress, &d.error);
  return d;
}

// Row by row, top row first, with 255 for every pixel when the bitmap has no alpha channel.
std::vector<uint8_t> Alpha(TZEBitmap& b) {
  std::vector<uint8_t> out;
  for (int y = 0; y < b.Height(); ++y)
    for (int x = 0; x < b.Width(); ++x) out.push_back(b.HasAlphaChannel() ? b.Alpha(x, y) : 255);
  return out;
}

// A BC1 colour block: two 5:6:5 end points and 16 two-bit indices, pixel 0 first.
Bytes Bc1(uint16_t c0, uint16_t c1, const std::vector<int>& idx) {
  Bytes b;
  Put16(b, c0);
  Put16(b, c1);
  uint32_t bits = 0;
  // Index i goes to bits 2i, so pixel 0 takes the lowest two bits; pixels with no index listed
  // keep 0, which selects c0.
  for (size_t i = 0; i < idx.size(); ++i) bits |= uint32_t(idx[i]) << (2 * i);
  Put32(b, bits);
  return b;
}

// An interpolated channel block (BC3 alpha, BC4, BC5): end points and 16 three-bit indices.
Bytes Channel(uint8_t a0, uint8_t a1, const std::vector<int>& idx) {
  Bytes b = {a0, a1};
  uint64_t bits = 0;
  // The 48 index bits are written as six bytes, lowest first; unlisted pixels take index 0, the
  // first end point.
  for (size_t i = 0; i < idx.size(); ++i) bits |= uint64_t(idx[i]) << (3 * i);
  for (int i = 0; i < 6; ++i) b.push_back((bits >> (8 * i)) & 0xFF);
  return b;
}

Bytes Cat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

constexpr uint16_t kRed565 = 0xF800, kBlue565 = 0x001F;

TEST(DDS, DecodesPixels) {
  struct Case {
    const char* name;
    Bytes file;
    int w, h;
    std::vector<uint32_t> pixels;  // top row first
    std::vector<uint8_t> alpha;    // empty: opaque, no alpha channel
  };
  // Worked values: the 5:6:5 blue field 16 of 31 becomes 0x84. BC1 with c0 <= c1 has three
  // colours, so index 2 is the midpoint 0x7F007F and index 3 is transparent black. BC3 end points
  // 255 and 0 give 6*255/7 = 218 for index 2 and 255/7 = 36 for index 7. BC4 end points 0 and 100
  // select six-value mode, where index 2 is 100/5 = 20 and indices 6 and 7 are 0 and 255.
  const Case cases[] = {
      {"32-bit BGRA masks",
       MakeDds({.w = 2,
                .pfFlags = 0x41,
                .masks = {0xFF0000, 0xFF00, 0xFF, 0xFF000000},
                .data = {0x30, 0x20, 0x10, 0x80, 1, 2, 3, 0xFF}}),
       2,
       1,
       {0x102030, 0x030201},
       {0x80, 0xFF}},
      {"24-bit RGB, two rows, top first",
       MakeDds({.w = 1, .h = 2, .bits = 24, .data = {0, 0, 0xFF, 0xFF, 0, 0}}),
       1,
       2,
       {kRed, kBlue},
       {}},
      {"16-bit 5:6:5 scaled to 8 bits",
       MakeDds({.w = 2,
                .bits = 16,
                .masks = {0xF800, 0x7E0, 0x1F, 0},
                .data = {0x00, 0xF8, 0x10, 0x00}}),
       2,
       1,
       {kRed, 0x000084},
       {}},
      {"8-bit luminance",
       MakeDds({.w = 2, .pfFlags = 0x20000, .bits = 8, .masks = {0xFF}, .data = {0x00, 0x80}}),
       2,
       1,
       {kBlack, kGray},
       {}},
      {"8-bit luminance with its mask at the top of the field",
       MakeDds({.w = 2, .pfFlags = 0x20000, .bits = 8, .masks = {0xFF000000}, .data = {0, 0xFF}}),
       2,
       1,
       {kBlack, kWhite},
       {}},
      {"BC1, four colours, 5 x 5 over four blocks",
       MakeDds({.w = 5,
                .h = 5,
                .fourcc = "DXT1",
                .data = Cat(Cat(Bc1(kRed565, kBlue565, {0, 1, 2, 3}), Bc1(kBlue565, kRed565, {})),
                            Cat(Bc1(kRed565, kRed565, {}), Bc1(0xFFFF, 0, {})))}),
       5,
       5,
       {},
       {}},
      {"BC1, three colours and transparent",
       MakeDds({.w = 4, .fourcc = "DXT1", .data = Bc1(kBlue565, kRed565, {0, 1, 2, 3})}),
       4,
       1,
       {kBlue, kRed, 0x7F007F, kBlack},
       {255, 255, 255, 0}},
      {"BC2 explicit alpha",
       MakeDds({.w = 2,
                .fourcc = "DXT3",
                .data = Cat(Bytes{0xF1, 0, 0, 0, 0, 0, 0, 0}, Bc1(kBlue565, kRed565, {0, 1}))}),
       2,
       1,
       {kBlue, kRed},
       {0x11, 0xFF}},
      {"BC3 interpolated alpha",
       MakeDds({.w = 4,
                .fourcc = "DXT5",
                .data = Cat(Channel(255, 0, {0, 1, 2, 7}), Bc1(kRed565, kRed565, {}))}),
       4,
       1,
       {kRed, kRed, kRed, kRed},
       {255, 0, 218, 36}},
      {"BC4 six-value mode",
       MakeDds({.w = 4, .fourcc = "ATI1", .data = Channel(0, 100, {0, 2, 6, 7})}),
       4,
       1,
       {kBlack, 0x141414, kBlack, kWhite},
       {}},
      {"BC5 red and green",
       MakeDds({.w = 1, .fourcc = "ATI2", .data = Cat(Channel(200, 0, {0}), Channel(0, 50, {1}))}),
       1,
       1,
       {0xC83200},
       {}},
      {"DX10 BC1",
       MakeDds({.w = 1, .dxgi = 71, .data = Bc1(kRed565, kBlue565, {1})}),
       1,
       1,
       {kBlue},
       {255}},
      {"DX10 B8G8R8A8", MakeDds({.w = 1, .dxgi = 87, .data = {1, 2, 3, 4}}), 1, 1, {0x030201}, {4}},
      {"DX10 R8G8B8A8", MakeDds({.w = 1, .dxgi = 28, .data = {1, 2, 3, 4}}), 1, 1, {0x010203}, {4}},
  };
  // An empty pixel list skips the colour check; the 5 x 5 case uses this and is checked pixel by
  // pixel below.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Decoded d = Decode(c.file);
    ASSERT_FALSE(d.aborted) << d.error;
    ASSERT_EQ(d.bitmap->Width(), c.w);
    ASSERT_EQ(d.bitmap->Height(), c.h);
    EXPECT_EQ(d.bitmap->PixelFormat(), ze24RGB);
    if (!c.pixels.empty()) {
      EXPECT_EQ(AllRgb(*d.bitmap), c.pixels);
    }
    if (c.alpha.empty()) {
      EXPECT_FALSE(d.bitmap->HasAlphaChannel());
    } else {
      EXPECT_EQ(Alpha(*d.bitmap), c.alpha);
    }
  }
  // Blocks at the edges are cut to the picture: the four blocks of a 5 x 5 picture land
  // in their own corners.
  Decoded d = Decode(cases[5].file);  // the 5 x 5 BC1 picture
  // Block 0 has c0 red above c1 blue, so four colours: indices 0 to 3 give red, blue, 2/3 red +
  // 1/3 blue = 0xAA0055, and its mirror 0x5500AA. x = 4 falls in block 1, whose c0 is blue; (0,4)
  // is block 2 and (4,4) is block 3, whose c0 0xFFFF is white.
  EXPECT_EQ(Rgb(*d.bitmap, 0, 0), kRed);
  EXPECT_EQ(Rgb(*d.bitmap, 1, 0), kBlue);
  EXPECT_EQ(Rgb(*d.bitmap, 2, 0), 0xAA0055u);
  EXPECT_EQ(Rgb(*d.bitmap, 3, 0), 0x5500AAu);
  EXPECT_EQ(Rgb(*d.bitmap, 4, 0), kBlue);
  EXPECT_EQ(Rgb(*d.bitmap, 0, 4), kRed);
  EXPECT_EQ(Rgb(*d.bitmap, 4, 4), kWhite);
}

// Every case must abort, leave the bitmap empty and carry the given word in its message, whether
// or not paramsOnly is set.
TEST(DDS, RejectsWhatItDoesNotReadWithAMessage) {
  struct Case {
    const char* name;
    Bytes file;
    const char* message;  // a part of the error text
  };
  // The two huge cases carry only a few bytes: the uncompressed one must fail on size, and the BC1
  // one, needing 4096 x 4096 blocks, must fail on the data ending. The last case gives 60 of the
  // 64 bytes a 4 x 4 32-bit surface needs.
  const Case cases[] = {
      {"empty", {}, "header"},
      {"bad signature", Cat(Bytes{'D', 'D', 'X', ' '}, Bytes(124, 0)), "header"},
      {"header size not 124",
       [] {
         Bytes b = MakeDds({.data = Bytes(4, 0)});
         // The header-size field follows the four signature bytes, so this turns 124 into 100.
         b[4] = 100;
         return b;
       }(),
       "header"},
      {"premultiplied DXT2", MakeDds({.fourcc = "DXT2", .data = Bytes(16, 0)}), "DXT2"},
      {"DX10 BC7", MakeDds({.dxgi = 98, .data = Bytes(16, 0)}), "98"},
      {"DX10 float", MakeDds({.dxgi = 2, .data = Bytes(16, 0)}), "2"},
      {"YUV", MakeDds({.pfFlags = 0x200, .data = Bytes(4, 0)}), "pixel format"},
      {"volume texture", MakeDds({.caps2 = 0x200000, .depth = 4, .data = Bytes(64, 0)}), "volume"},
      {"zero width", MakeDds({.w = 0, .data = Bytes(4, 0)}), "size"},
      {"65536 x 65536 from a few bytes", MakeDds({.w = 65536, .h = 65536, .data = Bytes(8, 0)}),
       "size"},
      {"BC1 16384 x 16384 from one block",
       MakeDds({.w = 16384, .h = 16384, .fourcc = "DXT1", .data = Bytes(8, 0)}), "ends"},
      {"surface cut short", MakeDds({.w = 4, .h = 4, .data = Bytes(60, 0)}), "ends"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (bool paramsOnly : {true, false}) {
      Decoded d = Decode(c.file, paramsOnly);
      EXPECT_TRUE(d.aborted);
      EXPECT_NE(d.error.find(c.message), std::string::npos) << d.error;
      EXPECT_TRUE(d.bitmap->IsEmpty());
    }
  }
}

TEST(DDS, EveryPrefixOfAValidFileDecodesCleanly) {
  // The DXT5 file holds two 16-byte blocks for 5 x 3 and the 24-bit file holds 3 x 2 x 3 = 18
  // bytes. The full file must decode and dropping even its last byte must abort, so each data
  // length is exactly what the decoder needs.
  const Bytes files[] = {
      MakeDds({.w = 5, .h = 3, .fourcc = "DXT5", .data = Bytes(32, 0x5A)}),
      MakeDds({.w = 3, .h = 2, .bits = 24, .data = Bytes(18, 0x7F)}),
      MakeDds({.w = 4, .h = 4, .dxgi = 83, .data = Bytes(16, 0x33)}),
  };
  for (const Bytes& file : files) {
    ASSERT_FALSE(Decode(file).aborted);
    // n runs from 0, the empty file, to one byte short; every cut, whether in the header or the
    // data, must abort.
    for (size_t n = 0; n < file.size(); ++n) {
      SCOPED_TRACE(n);
      Decoded d = Decode(Bytes(file.begin(), file.begin() + static_cast<ptrdiff_t>(n)));
      EXPECT_TRUE(d.aborted);
    }
  }
}

TEST(DDS, LoaderDetectsAndReadsIt) {
  // Pixel 0 reads as 0x40FF0000 under these masks: red with alpha 0x40. The alpha mask makes the
  // loader report four samples.
  const Bytes file = MakeDds({.w = 2,
                              .pfFlags = 0x41,
                              .masks = {0xFF0000, 0xFF00, 0xFF, 0xFF000000},
                              .data = {0, 0, 0xFF, 0x40, 0xFF, 0, 0, 0xFF}});
  TZEMemoryStream stream(file.data(), file.size());
  EXPECT_EQ(DetectStreamFormat(stream), ioDDS);
  // Detection must put the stream back where it started.
  EXPECT_EQ(stream.Position(), 0);
  TZetIO io;
  ASSERT_TRUE(io.LoadFromBuffer(file.data(), file.size()));
  EXPECT_EQ(io.Params.FileType, ioDDS);
  EXPECT_EQ(io.Params.SamplesPerPixel, 4);
  EXPECT_EQ(Rgb(*io.AttachedBitmap(), 0, 0), kRed);
  EXPECT_EQ(io.AttachedBitmap()->Alpha(0, 0), 0x40);
  EXPECT_EQ(FormatFromExtension(".DDS"), ioDDS);
}

}  // namespace
}  // namespace zet
