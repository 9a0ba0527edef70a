/*
 * Tests the anymap (P1 to P6) and wireless bitmap readers by building small files in memory with
 * File, decoding them through Decode, and checking pixel formats, pixel values, filled parameters
 * and header comments. Bad headers and sizes the data cannot back must end with the abort flag set
 * and an empty bitmap. Every prefix of a valid file must decode or abort without harm. One test
 * goes through TZetIO to check format detection, and a conformance test compares the reader with
 * Pillow on files written by other programs.
 */
#include "formats/pnm.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "loader/io.h"
#include "pillow_oracle.h"
#include "tests/test_support.h"

namespace zet {
namespace {

// A header (or a whole plain file) as text, followed by raw bytes.
Bytes File(const std::string& text, const Bytes& raw = {}) {
  // The text goes first and the raw bytes follow unchanged, so a binary raster starts right after
  // the header's last character: File("P5 1 1 255\n", {7}) is the eleven header bytes followed by
  // 7.
  Bytes out(text.begin(), text.end());
  out.insert(out.end(), raw.begin(), raw.end());
  return out;
}

// Result of one decode: aborted copies the flag the reader sets on failure, and params receives
// what the reader filled in.
struct Decoded {
  bool aborted = false;
  std::unique_ptr<TZEBitmap> bitmap = std::make_unique<TZEBitmap>();
  TIOParams params;
};

// preview is passed straight to the reader, and the parameter test expects an empty bitmap when it
// is true. native sets NativePixelFormat, which keeps 16-bit gray and 48-bit colour instead of
// 8-bit output. wbmp chooses the wireless bitmap reader instead of the anymap one.
Decoded Decode(const Bytes& bytes, bool preview = false, bool native = false, bool wbmp = false) {
  Decoded d;
  TZEMemoryStream stream(bytes.data(), bytes.size());
  // The reader reports failure only through the flag that progress.Aborting points to. It starts
  // false, so a true value after the call means the reader gave up.
  bool aborting = false;
  TProgressRec progress;
  progress.Aborting = &aborting;
  d.params.NativePixelFormat = native;
  if (wbmp)
    WBMPReadStream(stream, *d.bitmap, d.params, preview, progress);
  else
    PXMReadStream(stream, *d.bitmap, d.params, preview, progress);
  d.aborted = aborting;
  return d;
}

// ---- pixels

TEST(PNM, DecodesPixels) {
  // pixels lists every pixel row by row, and format is the pixel format the bitmap must have.
  struct Case {
    const char* name;
    Bytes file;
    bool native;
    TZEPixelFormat format;
    std::vector<uint32_t> pixels;  // top row first
  };
  // Worked numbers for the scaled cases: P2 with maximum 4 maps sample 2 to 2*255/4 = 127.5, which
  // shows as 0x7F. P5 with maximum 100 maps 50 to 0x7F the same way. P6 with maximum 15 maps 5 to
  // 5*255/15 = 85 = 0x55. In the 16-bit native case 0x01F4 is 500 of 1000, which is half again.
  // For P4 of width 10, the second byte of a row holds pixels 8 and 9, so 0x40 inks pixel 9.
  const Case cases[] = {
      {"P2 scaled by its maximum",
       File("P2\n# made by hand\n3 1\n4\n0 2 4\n"),
       false,
       ze24RGB,
       {0x000000, 0x7F7F7F, 0xFFFFFF}},
      {"P2: samples above the maximum are white, other tokens 0",
       File("P2 3 1 4 9 x1 4"),
       false,
       ze24RGB,
       {kWhite, kBlack, kWhite}},
      {"P1: 0 is white, 1 black", File("P1\n2 1\n0 1\n"), false, ze1g, {kWhite, kBlack}},
      {"P1 without separators, a comment in the raster",
       File("P1 3 2 01#1\n1 1x0 0"),
       false,
       ze1g,
       {kWhite, kBlack, kBlack, kBlack, kWhite, kWhite}},
      {"P3 in red, green, blue order",
       File("P3 2 1 255 255 0 0 0 0 255"),
       false,
       ze24RGB,
       {kRed, kBlue}},
      {"P4 of width 10: two bytes a row, 1 is black",
       File("P4 10 2\n", {0x80, 0x40, 0x7F, 0xC0}),
       false,
       ze1g,
       {kBlack, kWhite, kWhite, kWhite, kWhite, kWhite, kWhite, kWhite, kWhite, kBlack,
        kWhite, kBlack, kBlack, kBlack, kBlack, kBlack, kBlack, kBlack, kBlack, kBlack}},
      {"P5: the raster starts after one separator even if it looks like one",
       File("P5 2 1 255\n", {' ', '\n'}),
       false,
       ze24RGB,
       {0x202020, 0x0A0A0A}},
      {"P5 scaled, samples above the maximum white",
       File("P5 3 1 100\n", {50, 100, 200}),
       false,
       ze24RGB,
       {0x7F7F7F, kWhite, kWhite}},
      {"P5 16-bit keeps the high byte",
       File("P5 1 1 65535\n", {0x12, 0x34}),
       false,
       ze24RGB,
       {0x121212}},
      {"P5 16-bit native",
       File("P5 2 1 65535\n", {0x12, 0x34, 0xFF, 0x00}),
       true,
       ze16g,
       {0x121212, 0xFFFFFF}},
      {"P5 16-bit native, scaled by its maximum",
       File("P5 1 1 1000\n", {0x01, 0xF4}),
       true,
       ze16g,
       {0x7F7F7F}},
      {"P6 with maximum 15: 15 is 255",
       File("P6 1 1 15\n", {15, 0, 5}),
       false,
       ze24RGB,
       {0xFF0055}},
      {"P6 red, green, blue",
       File("P6 2 1 255\n", {255, 0, 0, 0, 255, 0}),
       false,
       ze24RGB,
       {kRed, kGreen}},
      {"P6 16-bit",
       File("P6 1 1 65535\n", {0xAB, 0xFF, 0x12, 0xFF, 0x34, 0xFF}),
       false,
       ze24RGB,
       {0xAB1234}},
      {"P6 16-bit native",
       File("P6 1 1 65535\n", {0xAB, 0xFF, 0x12, 0xFF, 0x34, 0xFF}),
       true,
       ze48RGB,
       {0xAB1234}},
      {"a comment right after a token",
       File("P5 2#two\n1 255\n", {1, 2}),
       false,
       ze24RGB,
       {0x010101, 0x020202}},
      {"a raw raster cut short: the rest is black",
       File("P6 2 1 255\n", {255, 0, 0}),
       false,
       ze24RGB,
       {kRed, kBlack}},
      {"P4 cut short: the rest is white",
       File("P4 3 2\n", {0xE0}),
       false,
       ze1g,
       {kBlack, kBlack, kBlack, kWhite, kWhite, kWhite}},
      {"P1 cut short: the rest is white",
       File("P1 2 2 1 1 1"),
       false,
       ze1g,
       {kBlack, kBlack, kBlack, kWhite}},
      {"P3 cut short: the rest is black",
       File("P3 2 1 255 255 255 255 255"),
       false,
       ze24RGB,
       {kWhite, 0xFF0000}},
  };
  // Every case uses the full decode and takes native from the case. SCOPED_TRACE makes a failure
  // name its case.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Decoded d = Decode(c.file, false, c.native);
    ASSERT_FALSE(d.aborted);
    EXPECT_EQ(d.bitmap->PixelFormat(), c.format);
    EXPECT_EQ(AllRgb(*d.bitmap), c.pixels);
  }
  // Words are scaled exactly, not through their high bytes.
  Decoded d = Decode(File("P6 1 1 1000\n", {0x03, 0xE8, 0x01, 0xF4, 0, 1}), false, true);
  // The samples are 1000, 500 and 1 with maximum 1000. Scaled exactly to 65535 they give 65535,
  // 500*65535/1000 = 32767.5 truncated to 32767, and 65.535 truncated to 65. Each word is read
  // back low byte first.
  const uint8_t* row = d.bitmap->ScanLine(0);
  EXPECT_EQ(row[0] | row[1] << 8, 65535);
  EXPECT_EQ(row[2] | row[3] << 8, 32767);
  EXPECT_EQ(row[4] | row[5] << 8, 65);
}

// ---- parameters

TEST(PNM, FillsParametersAndComments) {
  // comments holds the header comments in order, trimmed of surrounding spaces.
  struct Case {
    const char* name;
    Bytes file;
    int bitsPerSample, samplesPerPixel;
    std::vector<std::string> comments;
  };
  // The P2 case shows that a carriage return ends a comment as a line feed does, and that a
  // comment may sit between tokens on the size line. The 16-bit cases show that a maximum of 256,
  // which is just above 255, already means two bytes per sample.
  const Case cases[] = {
      {"P1", File("P1 1 1 0"), 1, 1, {}},
      {"P2 with comments",
       File("P2\n#  first  \n# second\r3 1 # third\n4\n0 2 4"),
       8,
       1,
       {"first", "second", "third"}},
      {"P3", File("P3 1 1 255 0 0 0"), 8, 3, {}},
      {"P4", File("P4 1 1\n", {0}), 1, 1, {}},
      {"P5 8-bit", File("P5 1 1 255\n", {0}), 8, 1, {}},
      {"P5 16-bit", File("P5 1 1 256\n", {0, 0}), 16, 1, {}},
      {"P6 16-bit", File("P6 1 1 65535\n", Bytes(6, 0)), 16, 3, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Preview and full decode must fill the same parameters. Only the bitmap differs, and it is
    // empty exactly when preview is set.
    for (bool preview : {true, false}) {
      Decoded d = Decode(c.file, preview);
      ASSERT_FALSE(d.aborted);
      EXPECT_EQ(d.params.BitsPerSample, c.bitsPerSample);
      EXPECT_EQ(d.params.SamplesPerPixel, c.samplesPerPixel);
      EXPECT_EQ(d.params.PXM_Comments, c.comments);
      EXPECT_EQ(d.params.Width, d.params.OriginalWidth);
      EXPECT_EQ(d.params.ImageCount(), 1);
      EXPECT_EQ(d.params.DpiX(), 300);
      EXPECT_EQ(d.bitmap->IsEmpty(), preview);
    }
  }
}

// ---- WBMP

TEST(WBMP, DecodesTypeZero) {
  // Width 300 as 0x82 0x2C, height 2; rows of 38 bytes, 1 is white.
  Bytes file = {0, 0, 0x82, 0x2C, 2};
  // 300 pixels take ceil(300/8) = 38 bytes per row, so two rows take 76 bytes. The width bytes
  // carry 7 bits each: (0x02 << 7) | 0x2C = 256 + 44 = 300.
  Bytes rows(76, 0);
  rows[0] = 0x80;
  // Pixel 299 lies in byte 299/8 = 37 at bit 299%8 = 3 counted from the top bit, and 0x80 >> 3 =
  // 0x10.
  rows[38 + 37] = 0x10;  // the last pixel of the second row
  file.insert(file.end(), rows.begin(), rows.end());
  Decoded d = Decode(file, false, false, true);
  ASSERT_FALSE(d.aborted);
  EXPECT_EQ(d.params.Width, 300);
  EXPECT_EQ(d.params.Height, 2);
  EXPECT_EQ(d.params.BitsPerSample, 1);
  EXPECT_EQ(d.bitmap->PixelFormat(), ze1g);
  EXPECT_EQ(Rgb(*d.bitmap, 0, 0), kWhite);
  EXPECT_EQ(Rgb(*d.bitmap, 1, 0), kBlack);
  EXPECT_EQ(Rgb(*d.bitmap, 299, 1), kWhite);
  EXPECT_EQ(Rgb(*d.bitmap, 298, 1), kBlack);

  // Width 9 and height 2 need two bytes per row, but only one raster byte is present. That byte
  // lights the first eight pixels, and the ten pixels with no data come out black.
  const Bytes shortRaster = {0, 0, 9, 2, 0xFF};
  Decoded cut = Decode(shortRaster, false, false, true);
  ASSERT_FALSE(cut.aborted);
  EXPECT_EQ(AllRgb(*cut.bitmap),
            (std::vector<uint32_t>{kWhite, kWhite, kWhite, kWhite, kWhite, kWhite, kWhite, kWhite,
                                   kBlack, kBlack, kBlack, kBlack, kBlack, kBlack, kBlack, kBlack,
                                   kBlack, kBlack}));
}

// ---- bad input

TEST(PNM, RejectsBadHeadersAndAbsurdSizes) {
  // wbmp picks the wireless bitmap reader for the cases at the end of the list.
  struct Case {
    const char* name;
    Bytes file;
    bool wbmp = false;
  };
  // The size cases give headers whose width times height cannot be backed by the few bytes that
  // follow. The reader has to refuse them instead of allocating the picture.
  const Case cases[] = {
      {"empty", {}},
      {"one byte", {'P'}},
      {"magic only", File("P6")},
      {"no height", File("P6 3")},
      {"width 0", File("P6 0 1 255\n", {0, 0, 0})},
      {"width not a number", File("P6 3a 1 255\n", {0, 0, 0})},
      {"width beyond 32 bits", File("P5 99999999999 1 255\n", {0})},
      {"a comment without end", File("P6 2 #" + std::string(100000, 'c'))},
      {"maxval 0", File("P5 1 1 0\n", {0})},
      {"maxval above 65535", File("P5 1 1 65536\n", {0, 0})},
      {"no maxval", File("P5 1 1")},
      {"P7", File("P7 1 1 255\n", {0})},
      {"not an anymap", File("XX 1 1 255\n", {0})},
      {"2 billion square from a few bytes", File("P6 2000000000 2000000000 255\n", {0})},
      {"a huge plain bitmap from a few bytes", File("P1 100000 100000 0 1")},
      {"WBMP empty", {}, true},
      {"WBMP type 1", {1, 0, 1, 1, 0}, true},
      {"WBMP fixed header 1", {0, 1, 1, 1, 0}, true},
      {"WBMP width 0", {0, 0, 0, 1, 0}, true},
      {"WBMP five-byte integer", {0, 0, 0x81, 0x81, 0x81, 0x81, 1, 1, 0}, true},
      {"WBMP 2^28 square from a few bytes",
       {0, 0, 0xFF, 0xFF, 0xFF, 0x7F, 0xFF, 0xFF, 0xFF, 0x7F, 0},
       true},
  };
  // Each bad file must abort in both preview and full decode, and must leave no pixels behind.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (bool preview : {true, false}) {
      Decoded d = Decode(c.file, preview, false, c.wbmp);
      EXPECT_TRUE(d.aborted);
      EXPECT_TRUE(d.bitmap->IsEmpty());
    }
  }
}

// Each case also decodes whole before its prefixes are tried. That way a case that failed on its
// own could not pass the prefix loop by aborting every time.
TEST(PNM, EveryPrefixOfAValidFileDecodesCleanly) {
  struct Case {
    Bytes file;
    bool native = false;
    bool wbmp = false;
  };
  const Case cases[] = {
      {File("P1\n# c\n3 2\n0 1 1\n1 0 0\n")},
      {File("P2 2 2 100 0 50 100 25")},
      {File("P3 2 1 255 255 0 0 0 255 0")},
      {File("P4 9 2\n", {0xFF, 0x80, 0x12, 0x34})},
      {File("P5 3 1 255\n", {1, 2, 3})},
      {File("P6 2 1 1000\n", Bytes(12, 0x42)), true},
      {File("P5 2 1 65535\n", Bytes(4, 0x42))},
      {{0, 0, 0x81, 0x01, 2, 0xFF, 0x80, 0x12, 0x34, 0x56, 0x78}, false, true},
  };
  for (const Case& c : cases) {
    ASSERT_FALSE(Decode(c.file, false, c.native, c.wbmp).aborted);
    // Prefixes run from zero bytes up to the whole file. A prefix that did not abort is read pixel
    // by pixel, so that a wrong size or stride shows up as a failure.
    for (size_t n = 0; n <= c.file.size(); ++n) {
      SCOPED_TRACE(n);
      Decoded d = Decode(Bytes(c.file.begin(), c.file.begin() + static_cast<std::ptrdiff_t>(n)),
                         false, c.native, c.wbmp);
      if (!d.aborted) AllRgb(*d.bitmap);
    }
  }
}

// ---- through the loader

TEST(PNM, LoaderReadsAnymapsAndWirelessBitmaps) {
  // LoadFromBuffer without a format has to recognise the anymap by its content.
  TZetIO io;
  const Bytes ppm = File("P6 2 1 255\n", {255, 0, 0, 0, 0, 255});
  ASSERT_TRUE(io.LoadFromBuffer(ppm.data(), ppm.size()));
  EXPECT_EQ(io.Params.FileType, ioPXM);
  EXPECT_EQ(Rgb(*io.AttachedBitmap(), 1, 0), kBlue);

  // Wireless bitmaps have no content test: they are read when the caller names the format.
  const Bytes wbmp = {0, 0, 2, 1, 0x40};
  // The same buffer is refused until ioWBMP is named. Its raster byte 0x40 sets only the second
  // pixel, which comes out white.
  EXPECT_FALSE(io.LoadFromBuffer(wbmp.data(), wbmp.size()));
  ASSERT_TRUE(io.LoadFromBuffer(wbmp.data(), wbmp.size(), ioWBMP));
  EXPECT_EQ(io.Params.FileType, ioWBMP);
  EXPECT_EQ(AllRgb(*io.AttachedBitmap()), (std::vector<uint32_t>{kBlack, kWhite}));
}

// ---- conformance with Pillow on files made by other programs

void CompareWithPillow(const char* what, const std::vector<std::filesystem::path>& files) {
  // Each file is requested with -1 as its second field. The helper must return exactly one answer
  // per request, in the same order.
  std::vector<oracle::Request> requests;
  for (const auto& f : files) requests.push_back({f, -1});
  const auto pillow = oracle::PillowPictures(requests, "PPM");
  ASSERT_EQ(pillow.size(), requests.size()) << "the Pillow helper did not answer for every file";
  oracle::Tally tally(what, {});
  for (size_t i = 0; i < files.size(); ++i) {
    oracle::Picture ours;
    // Files are decoded with default options. A failed or empty decode leaves ours as it was
    // constructed, and only a real picture fills in ok, size, colours and an opaque alpha, because
    // the anymap reader gives no alpha.
    Decoded d = Decode(oracle::ReadFile(files[i]));
    if (!d.aborted && !d.bitmap->IsEmpty()) {
      ours.ok = true;
      ours.w = d.bitmap->Width();
      ours.h = d.bitmap->Height();
      ours.rgb = AllRgb(*d.bitmap);
      ours.alpha.assign(ours.rgb.size(), 255);
    }
    // Pillow widens 16-bit samples before we bring them back to 8 bits: 1 apart at most.
    tally.Check(files[i].string(), files[i].filename().string(),
                oracle::Compare(ours, pillow[i], 1), ours, pillow[i]);
  }
}

// ZET_REQUIRE_PILLOW guards the test, and an empty set of peer files is a failure, not a pass.
TEST(PNMConformance, MatchesPillowOnFilesWrittenByPillowAndImageMagick) {
  ZET_REQUIRE_PILLOW();
  oracle::PeerFiles peers("pnm");
  ASSERT_FALSE(peers.files.empty());
  CompareWithPillow("PNM, written by peers", peers.files);
}

}  // namespace
}  // namespace zet
