/*
 * Tests for a TIFF directory reader and the parameter query built on it, run against files that
 * TiffFile::Build writes from tag lists. Some tests drive TZETIFFIFDReader directly, and there
 * ReadTIFFHeader must fill the reader and the first directory offset before ReadIFD can use them.
 * Others go through Query, which runs ReadTIFFImage with no bitmap and reports failure only
 * through the flag that the progress record's Aborting points at. The cases cover byte orders,
 * classic and BigTIFF layouts, page chains, structural tags, colour tables, sub-directories,
 * resolution units, hostile headers and the loader's entry points.
 */
#include <gtest/gtest.h>

#include <functional>

#include "formats/tiff_ifd.h"
#include "imaging/streams.h"
#include "loader/io.h"
#include "tiff_fixture.h"

namespace zet {
namespace {

using namespace tifftest;

struct Result {
  TIOParams params;
  bool aborted = false;
  int pages = 0;
};

// The parameters query on the bytes, as the loader runs it.
Result Query(const Bytes& b, const std::function<void(TIOParams&)>& setup = {}) {
  Result r;
  // Setup runs before reading, so options such as the image index, sub index or tile number steer
  // which directory gets described.
  if (setup) setup(r.params);
  TZEMemoryStream stream(b.data(), b.size());
  TProgressRec progress;
  progress.Aborting = &r.aborted;
  // With a null bitmap and true as the last argument, only parameters are gathered, and the return
  // value is the number of pages found.
  r.pages = ReadTIFFImage(stream, nullptr, r.params, progress, true);
  return r;
}

// Builds a minimal page: width as LONG, height as SHORT, three 8-bit samples and SamplesPerPixel
// 3, with the extra tags appended after these four.
std::vector<Tag> Page(uint32_t w, uint32_t h, std::vector<Tag> more = {}) {
  std::vector<Tag> tags = {Long(256, {w}), Short(257, {h}), Short(258, {8, 8, 8}), Short(277, {3})};
  tags.insert(tags.end(), more.begin(), more.end());
  return tags;
}

// The same directory read from each layout gives the same values: inline and out-of-line,
// signed and unsigned, rationals, texts and arrays.
TEST(TiffIfdTest, ValuesReadAlikeInEveryLayout) {
  // XResolution 144/2 must read as 72. Tag 33000 has type 8, a signed 16-bit value, so the stored
  // 0xFFFE must come back as -2.
  const std::vector<Tag> tags = {
      Long(256, {640}),          Short(257, {480}),
      Short(258, {8, 8, 8}),  // inline in BigTIFF, out of line in classic
      Rational(282, {{144, 2}}), Ascii(305, "writer"),
      {33000, 8, {0xFFFE}},                             // SSHORT -2
      Rational(33001, {{5, 0}}), Short(33002, {1, 2}),  // inline in both
  };
  // Covers all four layouts: II and MM byte order, each with classic and BigTIFF offsets.
  for (bool be : {false, true}) {
    for (bool big : {false, true}) {
      SCOPED_TRACE(std::string(be ? "MM" : "II") + (big ? " BigTIFF" : ""));
      TiffFile f{.bigEndian = be, .bigTIFF = big, .Ifds = {tags}};
      const Bytes b = f.Build();
      TZEMemoryStream s(b.data(), b.size());
      TZETIFFIFDReader r;
      uint64_t first = 0;
      ASSERT_TRUE(ReadTIFFHeader(s, r, nullptr, first));
      int pages = 0;
      ASSERT_TRUE(r.ReadIFD(0, pages, first));
      EXPECT_EQ(pages, 1);
      EXPECT_EQ(r.IsBigTIFF, big);
      EXPECT_EQ(r.ReadInteger(256, 0), 640);
      EXPECT_EQ(r.ReadInteger(257, 0), 480);
      EXPECT_EQ(r.ReadArrayIntegers(258), (std::vector<uint64_t>{8, 8, 8}));
      // The third argument picks an element of the array: element 2 of {8, 8, 8} is 8.
      EXPECT_EQ(r.ReadInteger(258, 0, 2), 8);
      EXPECT_EQ(r.ReadInteger(258, 0, 3), 0);  // past the count
      EXPECT_DOUBLE_EQ(r.ReadRational(282, 0, 0), 72.0);
      // Reading a rational as an integer gives its quotient, 144 / 2 = 72.
      EXPECT_EQ(r.ReadInteger(282, 0), 72);
      EXPECT_EQ(r.ReadString(305), "writer");
      EXPECT_EQ(r.ReadInteger(33000, 0), -2);
      EXPECT_DOUBLE_EQ(r.ReadRational(33001, 0, 0), 5.0);  // a zero denominator counts as 1
      EXPECT_EQ(r.ReadInteger(33002, 0, 1), 2);
      // A tag the directory lacks returns the caller's default, here 7.
      EXPECT_EQ(r.ReadInteger(999, 7), 7);
      EXPECT_DOUBLE_EQ(r.ReadRational(999, 0, 1.5), 1.5);
      // GetItem returns a rational's raw pair with the numerator in the low 32 bits and the
      // denominator in the high 32.
      EXPECT_EQ(r.GetItem(r.FindTAG(282), 0), 144u | uint64_t{2} << 32);
    }
  }
}

TEST(TiffIfdTest, TextsAndRawData) {
  // UTF-16LE "Ti" followed by a two-byte terminator.
  const Bytes xpTitle = {'T', 0, 'i', 0, 0, 0};
  TiffFile f{.Ifds = {Page(1, 1,
                           {Undefined(40091, xpTitle, 1), Ascii(270, "abc\0def"),
                            Undefined(700, {'<', 'x', '/', '>'})})}};
  Result r = Query(f.Build());
  EXPECT_EQ(r.params.EXIF_XPTitle, "Ti");
  // The ASCII value stops at its embedded NUL, so only "abc" is kept, and the description lands in
  // both the TIFF and the EXIF field.
  EXPECT_EQ(r.params.TIFF_ImageDescription, "abc");
  EXPECT_EQ(r.params.EXIF_ImageDescription, "abc");
  EXPECT_EQ(r.params.XMP_Info, "<x/>");
}

TEST(TiffIfdTest, PageChainCountsAndStopsAtLoops) {
  // The chain links the directories 0 → 1 → 2, so page n has width 10 × (n + 1).
  TiffFile three{.Ifds = {Page(10, 1), Page(20, 2), Page(30, 3)}, .chain = {0, 1, 2}};
  for (int index = 0; index < 3; ++index) {
    Result r = Query(three.Build(), [&](TIOParams& p) { p.SetImageIndex(index); });
    EXPECT_FALSE(r.aborted);
    EXPECT_EQ(r.params.ImageCount(), 3);
    EXPECT_EQ(r.params.TIFF_ImageCount, 3);
    EXPECT_EQ(r.params.Width, 10 * (index + 1));
  }
  // Index 3 asks for a fourth page of a three-page file, and the query aborts.
  EXPECT_TRUE(Query(three.Build(), [](TIOParams& p) { p.SetImageIndex(3); }).aborted);

  struct Case {
    const char* name;
    std::vector<int> chain;
    int pages;
  };
  // The page count is the number of distinct directories reached before the chain revisits one.
  // For {0, 1, 2, 1}, directory 1 comes up again after three pages.
  const Case loops[] = {
      {"points at itself", {0, 0}, 1},
      {"back to the first through two steps", {0, 1, 2, 0}, 3},
      {"back to the second", {0, 1, 2, 1}, 3},
  };
  for (const Case& c : loops) {
    TiffFile f{.Ifds = {Page(1, 1), Page(2, 2), Page(3, 3)}, .chain = c.chain};
    EXPECT_EQ(Query(f.Build()).params.ImageCount(), c.pages) << c.name;
  }

  // A last directory whose next offset is cut off is still a page.
  Bytes cut = TiffFile{.Ifds = {{Long(256, {5}), Long(257, {5})}}}.Build();
  // Drops the last four bytes, which is the size of the classic-TIFF next-directory offset.
  cut.resize(cut.size() - 4);
  Result r = Query(cut);
  EXPECT_FALSE(r.aborted);
  EXPECT_EQ(r.params.ImageCount(), 1);
  EXPECT_EQ(r.params.Width, 5);
}

TEST(TiffIfdTest, StructuralTagsAndParameters) {
  // Compression 3 with T4Options bit 0 set (tag 292 = 1) means 2-D coding, hence G3FAX2D.
  // FillOrder 3 is not a valid value and comes back as 1. PageNumber {2, 5} splits into page 2 of
  // 5. With no tag 277, SamplesPerPixel defaults to 1.
  TiffFile f{.bigEndian = true,
             .Ifds = {{Long(256, {100}), Long(257, {50}), Short(258, {1}), Short(259, {3}),
                       Short(262, {2}), Long(278, {1000}), Short(266, {3}), Long(292, {1}),
                       Short(297, {2, 5}), Ascii(285, "page"), Long(254, {2})}}};
  Result r = Query(f.Build());
  ASSERT_FALSE(r.aborted);
  EXPECT_EQ(r.params.Width, 100);
  EXPECT_EQ(r.params.OriginalHeight, 50);
  EXPECT_EQ(r.params.BitsPerSample, 1);
  EXPECT_EQ(r.params.SamplesPerPixel, 1);
  EXPECT_EQ(r.params.TIFF_Compression, ioTIFF_G3FAX2D);
  EXPECT_EQ(r.params.TIFF_PhotometInterpret, ioTIFF_WHITEISZERO);  // 1-bit "RGB" is a fax page
  EXPECT_EQ(r.params.TIFF_FillOrder, 1);
  EXPECT_EQ(r.params.TIFF_ByteOrder, ioBigEndian);
  EXPECT_EQ(r.params.TIFF_PageNumber, 2);
  EXPECT_EQ(r.params.TIFF_PageCount, 5);
  EXPECT_EQ(r.params.TIFF_PageName, "page");
  EXPECT_EQ(r.params.TIFF_NewSubfileType, 2);

  // Samples of different depths are not a picture this reader describes.
  TiffFile mixed{
      .Ifds = {{Long(256, {1}), Long(257, {1}), Short(258, {8, 8, 16}), Short(277, {3})}}};
  // BitsPerSample {8, 8, 16} mixes sample depths, and the query aborts.
  EXPECT_TRUE(Query(mixed.Build()).aborted);
  TiffFile noSize{.Ifds = {{Short(258, {8})}}};
  // A directory with no width or height aborts.
  EXPECT_TRUE(Query(noSize.Build()).aborted);
}

TEST(TiffIfdTest, ColorMapsOfEitherScaleGiveTheSameColours) {
  // The colour map is stored channel by channel: four reds, then four greens, then four blues.
  // Multiplying by 257 maps 0..255 exactly onto 0..65535, so both scales must reduce to the same
  // 8-bit colours.
  std::vector<uint64_t> eight, sixteen;
  for (int c = 0; c < 3; ++c)
    for (int i = 0; i < 4; ++i) {
      const uint64_t v = static_cast<uint64_t>(i * 80 + c * 5);
      eight.push_back(v);
      sixteen.push_back(v * 257);
    }
  std::vector<TRGB> maps[2];
  int k = 0;
  for (const auto& values : {eight, sixteen}) {
    TiffFile f{.Ifds = {{Long(256, {1}), Long(257, {1}), Short(258, {2}), Short(262, {3}),
                         Short(320, values)}}};
    maps[k++] = Query(f.Build()).params.ColorMap;
  }
  ASSERT_EQ(maps[0].size(), 4u);
  EXPECT_EQ(maps[0], maps[1]);
  // Entry 3 has red 3·80 = 240, green 245 and blue 250, and TRGB stores them as blue, green, red.
  EXPECT_EQ(maps[0][3], (TRGB{250, 245, 240}));  // blue, green, red

  // A transfer function of one curve serves all three channels; three curves are kept apart.
  for (const auto& [values, last] :
       {std::pair{std::vector<uint64_t>{0, 1, 2, 3}, std::array<uint16_t, 3>{3, 3, 3}},
        std::pair{eight, std::array<uint16_t, 3>{240, 245, 250}}}) {
    const Bytes b =
        TiffFile{.Ifds = {{Long(256, {1}), Long(257, {1}), Short(258, {2}), Short(301, values)}}}
            .Build();
    TZEMemoryStream stream(b.data(), b.size());
    TTIFFReaderContext context;
    TIOParams params;
    bool aborted = false;
    TProgressRec progress;
    progress.Aborting = &aborted;
    int pages = 0;
    // The reader context is used directly here, because TransferFunction is visible only on it.
    context.ReadStream(nullptr, stream, {.ParamsOnly = true}, progress, params, pages);
    // Two bits per sample gives 2² = 4 entries per curve.
    ASSERT_EQ(context.TransferFunction.size(), 4u);
    const auto& t = context.TransferFunction[3];
    EXPECT_EQ((std::array<uint16_t, 3>{t.R, t.G, t.B}), last);
  }
}

TEST(TiffIfdTest, SubImagesAndTiles) {
  // SubIFDs (330) lists directory 1 and a zero offset. TileWidth 16 and TileLength 32 describe the
  // main page's tiles.
  TiffFile f{.Ifds = {Page(100, 100, {Long(330, {IfdRef(1), 0}), Long(322, {16}), Long(323, {32})}),
                      Page(25, 25)}};
  const Bytes b = f.Build();
  EXPECT_EQ(Query(b).params.Width, 100);
  // Sub index 0 follows the first SubIFDs entry to the 25-wide directory. Sub index 1 hits the
  // zero offset and leaves the main page described.
  EXPECT_EQ(Query(b, [](TIOParams& p) { p.TIFF_SubIndex = 0; }).params.Width, 25);
  EXPECT_EQ(Query(b, [](TIOParams& p) { p.TIFF_SubIndex = 1; }).params.Width, 100);
  // Asking for a tile makes the reported size that of one tile, 16 × 32.
  Result tile = Query(b, [](TIOParams& p) { p.TIFF_GetTile = 2; });
  EXPECT_EQ(tile.params.Width, 16);
  EXPECT_EQ(tile.params.Height, 32);
}

TEST(TiffIfdTest, ResolutionInInches) {
  struct Case {
    const char* name;
    std::vector<Tag> tags;
    int dpiX;
    double exifX;
  };
  // 2835/100 dots per centimetre × 2.54 gives 72.009, so DpiX is 72. A missing resolution gives
  // DpiX 300. 72.5 rounds to the even 72. A zero resolution falls back to 300 for DpiX while EXIF
  // keeps the 0.
  const Case cases[] = {
      {"centimetres", {Rational(282, {{2835, 100}}), Short(296, {3})}, 72, 72.009},
      {"inches", {Rational(282, {{96, 1}})}, 96, 96},
      {"none", {}, 300, 300},
      {"half rounds to even", {Rational(282, {{145, 2}})}, 72, 72.5},
      {"zero", {Rational(282, {{0, 1}})}, 300, 0},
  };
  for (const Case& c : cases) {
    Result r = Query(TiffFile{.Ifds = {Page(1, 1, c.tags)}}.Build());
    EXPECT_EQ(r.params.DpiX(), c.dpiX) << c.name;
    EXPECT_NEAR(r.params.EXIF_XResolution, c.exifX, 1e-9) << c.name;
  }
  Result pos =
      Query(TiffFile{.Ifds = {Page(1, 1, {Rational(286, {{15, 10}}), Short(296, {3})})}}.Build());
  EXPECT_EQ(pos.params.TIFF_XPos, 3);  // 1.5 cm = 3.81 in
}

// Exif, GPS and interoperability directories are read in the page's own layout and from
// the page's own base, also in BigTIFF files and in a TIFF that starts inside a stream.
TEST(TiffIfdTest, SubDirectoriesFollowThePage) {
  for (bool big : {false, true}) {
    // Directory 1 is Exif, 2 is GPS and 3 is interoperability, reached through tags 34665, 34853
    // and 40965. Ten leading bytes come before the header, so offsets must count from the header's
    // position.
    TiffFile f{.bigTIFF = big,
               .Ifds = {Page(8, 8, {Long(34665, {IfdRef(1)}), Long(34853, {IfdRef(2)})}),
                        {Ascii(36867, "2016:08:14 17:05:09"), Long(40965, {IfdRef(3)})},
                        {Ascii(1, "S"), Rational(2, {{48, 1}, {17, 2}, {0, 1}})},
                        {Ascii(1, "R03")}},
               .leading = 10};
    const Bytes b = f.Build();
    TZEMemoryStream stream(b.data(), b.size());
    // The stream starts at the header, and every stored offset is relative to this position.
    stream.SetPosition(10);
    TIOParams params;
    bool aborted = false;
    TProgressRec progress;
    progress.Aborting = &aborted;
    ReadTIFFImage(stream, nullptr, params, progress, true);
    EXPECT_FALSE(aborted);
    EXPECT_TRUE(params.EXIF_HasEXIFData);
    EXPECT_EQ(params.EXIF_DateTimeOriginal, "2016:08:14 17:05:09");
    EXPECT_EQ(params.EXIF_InteropIndex, "R03");
    EXPECT_EQ(params.EXIF_GPSLatitudeRef, "S");
    // Latitude 48° 8.5′ 0″ is 48 + 8.5 / 60 = 48.141667, made negative by the "S" reference.
    EXPECT_NEAR(params.EXIF_GPSLatitude(), -48.141667, 1e-6);
  }
}

// Whatever the file claims, reading stays inside it and allocates what it can hold.
TEST(TiffIfdTest, HostileStructures) {
  auto header = [](std::vector<uint8_t> b) { return b; };
  struct Case {
    const char* name;
    Bytes bytes;
  };
  // Each header violates one rule: an unknown byte order, a first IFD at 0, an offset of 0xF0 in a
  // 10-byte file, a BigTIFF offset size other than 8, 65535 entries in a 12-byte file, and an
  // 8-byte entry count of 2^60.
  const Case cases[] = {
      {"empty", {}},
      {"bad byte order", header({'I', 'M', 42, 0, 8, 0, 0, 0, 0, 0})},
      {"first IFD at 0", header({'I', 'I', 42, 0, 0, 0, 0, 0, 0, 0})},
      {"first IFD beyond the end", header({'I', 'I', 42, 0, 0xF0, 0, 0, 0, 1, 0})},
      {"BigTIFF offset size 4",
       header({'I', 'I', 43, 0, 4, 0, 0, 0, 16, 0, 0, 0, 0, 0, 0, 0, 0, 0})},
      {"entries beyond the end", header({'I', 'I', 42, 0, 8, 0, 0, 0, 0xFF, 0xFF, 1, 1})},
      {"BigTIFF entry count 2^60",
       header({'I', 'I', 43, 0, 8, 0, 0, 0, 16, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x10})},
  };
  for (const Case& c : cases) EXPECT_TRUE(Query(c.bytes).aborted) << c.name;

  // Counts and offsets far beyond the file: empty arrays and texts, zero values.
  TiffFile f{.Ifds = {Page(4, 4)}};
  Bytes b = f.Build();
  TZEMemoryStream s(b.data(), b.size());
  TZETIFFIFDReader r;
  uint64_t first = 0;
  int pages = 0;
  ASSERT_TRUE(ReadTIFFHeader(s, r, nullptr, first) && r.ReadIFD(0, pages, first));
  // Entries are appended straight to the parsed directory so that counts and offsets can exceed
  // anything the builder would write. 0xFFFFFFFF LONGs would need about 16 GB.
  TTIFFTAG& strips = r.IFD.emplace_back();
  strips.IdTag = 273;
  strips.DataType = ttLONG;
  strips.DataNum = 0xFFFFFFFF;
  strips.DataPos = 8;
  TTIFFTAG& text = r.IFD.emplace_back();
  text.IdTag = 305;
  text.DataType = ttASCII;
  text.DataNum = 16;
  text.DataPos = 0xFFFFFFF0;
  TTIFFTAG& huge = r.IFD.emplace_back();
  huge.IdTag = 306;
  huge.DataType = ttDOUBLE;
  huge.DataNum = uint64_t{1} << 62;
  EXPECT_TRUE(r.ReadArrayIntegers(273).empty());
  EXPECT_EQ(r.GetItem(r.FindTAG(273), 1000000), 0u);
  EXPECT_TRUE(r.ReadRawData(273).empty());
  EXPECT_EQ(r.ReadString(305), "");
  EXPECT_EQ(r.ReadInteger(305, 1), 0);
  EXPECT_TRUE(r.ReadRawData(306).empty());
  TTIFFTAG& none = r.IFD.emplace_back();
  none.IdTag = 270;
  none.DataType = ttASCII;
  EXPECT_EQ(r.ReadString(270), "");
  // 2^62 doubles of 8 bytes each is 2^65 bytes, which overflows 64 bits, so the length comes back
  // as UINT64_MAX.
  EXPECT_EQ(r.GetDataLengthInBytes(r.FindTAG(306)), UINT64_MAX);

  // Every prefix of a file with every kind of directory reads cleanly.
  TiffFile full{
      .Ifds = {Page(8, 8,
                    {Long(34665, {IfdRef(1)}), Long(34853, {IfdRef(2)}), Ascii(271, "maker")}),
               {Ascii(36867, "2016:08:14 17:05:09"), Long(40965, {IfdRef(3)})},
               {Ascii(1, "N"), Rational(2, {{48, 1}, {17, 2}, {0, 1}})},
               {Ascii(1, "R98")},
               Page(2, 2)},
      .chain = {0, 4}};
  const Bytes whole = full.Build();
  // Every prefix length from 0 to the full size is queried and the results ignored. The check is
  // that no read leaves the buffer. Directories 1–3 are reached only as sub-directories, and
  // directory 4 is the second page.
  for (size_t n = 0; n <= whole.size(); ++n) Query(Bytes(whole.begin(), whole.begin() + n));
}

TEST(TiffIfdTest, LoadReadsParametersAndStopsAtThePixels) {
  const Bytes b = TiffFile{.Ifds = {Page(3, 2, {Ascii(271, "maker")})}}.Build();
  TZetIO io;
  // LoadFromBuffer reports false, yet the parameters are already filled from the directory.
  EXPECT_FALSE(io.LoadFromBuffer(b.data(), b.size(), ioTIFF));
  EXPECT_EQ(io.Params.Width, 3);
  EXPECT_EQ(io.Params.EXIF_Make, "maker");
  TZEMemoryStream stream(b.data(), b.size());
  // ParamsFromStream succeeds and also records the file type and the page count.
  EXPECT_TRUE(io.ParamsFromStream(stream));
  EXPECT_EQ(io.Params.FileType, ioTIFF);
  EXPECT_EQ(io.Params.ImageCount(), 1);
}

}  // namespace
}  // namespace zet
