/*
 * Checks the EXIF, IPTC and XMP readers and the JPEG loader that hands their results to TZetIO.
 * TIFF structures are built with the tifftest TiffFile helpers, given the six-byte "Exif\0\0"
 * header by ExifBlock, and parsed with ParseExifBlock into a TIOParams whose fields are then
 * compared. kPicture is a small complete JPEG with known colours; it serves both as an EXIF
 * thumbnail and, through Jpeg(), as the body of files assembled around chosen APPn segments.
 * Several tests reuse one TIOParams or one TZetIO across calls, so they also check what a later
 * parse or load resets and what it keeps.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "formats/exif.h"
#include "imaging/iptc.h"
#include "loader/io.h"
#include "tiff_fixture.h"

namespace zet {
namespace {

using namespace tifftest;

// With expectHeader left at true, Parse wants exactly this layout: the six header bytes, then the
// TIFF byte-order mark at offset 6.
Bytes ExifBlock(const TiffFile& f) {
  Bytes b = {'E', 'x', 'i', 'f', 0, 0};
  const Bytes tiff = f.Build();
  b.insert(b.end(), tiff.begin(), tiff.end());
  return b;
}

bool Parse(const Bytes& b, TIOParams& params, bool expectHeader = true) {
  return ParseExifBlock(b.data(), b.size(), params, expectHeader);
}

// An 8 x 4 JPEG: left half red, right half blue; JFIF density 1 x 1 without unit.
const Bytes kPicture = {
    0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 0x4A, 0x46, 0x49, 0x46, 0x00, 0x01, 0x01, 0x00, 0x00, 0x01,
    0x00, 0x01, 0x00, 0x00, 0xFF, 0xDB, 0x00, 0x43, 0x00, 0x03, 0x02, 0x02, 0x03, 0x02, 0x02, 0x03,
    0x03, 0x03, 0x03, 0x04, 0x03, 0x03, 0x04, 0x05, 0x08, 0x05, 0x05, 0x04, 0x04, 0x05, 0x0A, 0x07,
    0x07, 0x06, 0x08, 0x0C, 0x0A, 0x0C, 0x0C, 0x0B, 0x0A, 0x0B, 0x0B, 0x0D, 0x0E, 0x12, 0x10, 0x0D,
    0x0E, 0x11, 0x0E, 0x0B, 0x0B, 0x10, 0x16, 0x10, 0x11, 0x13, 0x14, 0x15, 0x15, 0x15, 0x0C, 0x0F,
    0x17, 0x18, 0x16, 0x14, 0x18, 0x12, 0x14, 0x15, 0x14, 0xFF, 0xDB, 0x00, 0x43, 0x01, 0x03, 0x04,
    0x04, 0x05, 0x04, 0x05, 0x09, 0x05, 0x05, 0x09, 0x14, 0x0D, 0x0B, 0x0D, 0x14, 0x14, 0x14, 0x14,
    0x14, 0x14, 0x14, 0x14, 0x14, 0x14, 0x14, 0x14, 0x14, 0x14, 0x14, 0x14, 0x14, 0x14, 0x14, 0x14,
    0x14, 0x14, 0x14, 0x14, 0x14, 0x14, 0x14, 0x14, 0x14, 0x14, 0x14, 0x14, 0x14, 0x14, 0x14, 0x14,
    0x14, 0x14, 0x14, 0x14, 0x14, 0x14, 0x14, 0x14, 0x14, 0x14, 0x14, 0x14, 0x14, 0x14, 0xFF, 0xC0,
    0x00, 0x11, 0x08, 0x00, 0x04, 0x00, 0x08, 0x03, 0x01, 0x11, 0x00, 0x02, 0x11, 0x01, 0x03, 0x11,
    0x01, 0xFF, 0xC4, 0x00, 0x14, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x08, 0xFF, 0xC4, 0x00, 0x18, 0x10, 0x00, 0x02, 0x03, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x07, 0x45, 0x83,
    0xC2, 0xFF, 0xC4, 0x00, 0x15, 0x01, 0x01, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x07, 0x08, 0xFF, 0xC4, 0x00, 0x18, 0x11, 0x00, 0x02, 0x03,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x08, 0x45,
    0x83, 0xC3, 0xFF, 0xDA, 0x00, 0x0C, 0x03, 0x01, 0x00, 0x02, 0x11, 0x03, 0x11, 0x00, 0x3F, 0x00,
    0x1B, 0x35, 0x62, 0xED, 0xC0, 0xE0, 0xB2, 0xCC, 0x51, 0xB1, 0x46, 0xB0, 0xD1, 0x57, 0x64, 0x7F,
    0xFF, 0xD9,
};

// Whether a pixel is mostly red (or else mostly blue).
bool Reddish(TZEBitmap& b, int x, int y) {
  // Reads a 3-byte-per-pixel scanline with the red sample at byte 2 and blue at byte 0; green is
  // not looked at, so both checks only tell the two halves of kPicture apart.
  const uint8_t* p = b.ScanLine(y) + 3 * x;
  return p[2] > 128 && p[0] < 128;
}
bool Bluish(TZEBitmap& b, int x, int y) {
  const uint8_t* p = b.ScanLine(y) + 3 * x;
  return p[0] > 128 && p[2] < 128;
}

// Uses four directories. IFD 0 points to the EXIF IFD (1) through tag 34665 and to the GPS IFD (2)
// through tag 34853. The EXIF IFD points to the interoperability IFD (3) through tag 40965. The
// resolution is 2835/100 = 28.35 with unit 3, and the latitude's minutes are 17/2 = 8.5, so the
// parser has to turn fractional minutes into seconds.
TiffFile Camera(bool bigEndian) {
  return TiffFile{
      .bigEndian = bigEndian,
      .Ifds = {
          {Ascii(271, "Maker"), Ascii(272, "Model 1"), Short(274, {6}),
           Rational(282, {{2835, 100}}), Rational(283, {{2835, 100}}), Short(296, {3}),
           Ascii(306, "2016:08:15 10:00:00"), Long(34665, {IfdRef(1)}), Long(34853, {IfdRef(2)})},
          {Rational(33434, {{1, 250}}), Short(34855, {400}), Ascii(36867, "2016:08:14 17:05:09"),
           Undefined(36864, {'0', '2', '3', '0'}), Short(41989, {28}), Long(40965, {IfdRef(3)})},
          {Undefined(0, {2, 3, 0, 0}, 1), Ascii(1, "N"), Rational(2, {{48, 1}, {17, 2}, {0, 1}}),
           Ascii(3, "W"), Rational(4, {{11, 1}, {30, 1}, {36, 1}}), Undefined(5, {1}, 1),
           Rational(6, {{1205, 10}})},
          {Ascii(1, "R03"), Undefined(2, {'0', '1', '0', '0'})},
      }};
}

// Width and DPI are set before parsing and must come out unchanged: the EXIF reader may touch only
// EXIF_ fields. Both byte orders are run from the same layout.
TEST(ExifTest, BlockFillsTheExifFieldsOnly) {
  for (bool be : {false, true}) {
    SCOPED_TRACE(be ? "MM" : "II");
    TIOParams p;
    p.Width = 123;
    p.SetDpi(96);
    ASSERT_TRUE(Parse(ExifBlock(Camera(be)), p));
    EXPECT_EQ(p.Width, 123);
    EXPECT_EQ(p.DpiX(), 96);
    EXPECT_TRUE(p.EXIF_HasEXIFData);
    EXPECT_EQ(p.EXIF_Make, "Maker");
    EXPECT_EQ(p.EXIF_Model, "Model 1");
    EXPECT_EQ(p.EXIF_Orientation, 6);
    // 28.35 per centimetre × 2.54 = 72.009, so the resolution is reported per inch, while
    // EXIF_ResolutionUnit still holds 3 from the file.
    EXPECT_NEAR(p.EXIF_XResolution, 72.009, 1e-9);
    EXPECT_EQ(p.EXIF_ResolutionUnit, 3);
    // 1/250 = 0.004. Flash -1 and BrightnessValue -1000 are the values the parser leaves for tags
    // the block does not hold.
    EXPECT_DOUBLE_EQ(p.EXIF_ExposureTime, 0.004);
    EXPECT_EQ(p.EXIF_ISOSpeedRatings[0], 400);
    EXPECT_EQ(p.EXIF_ExifVersion, "0230");
    EXPECT_EQ(p.EXIF_FocalLengthIn35mmFilm, 28);
    EXPECT_EQ(p.EXIF_Flash, -1);
    EXPECT_EQ(p.EXIF_BrightnessValue, -1000);
    // DateTimeOriginal comes from the EXIF IFD and DateTime from IFD 0; the two must stay apart.
    // DateTimeDigitized is absent and reads as 0.
    EXPECT_EQ(p.EXIF_DateTimeOriginal2(), EncodeDateTime(2016, 8, 14, 17, 5, 9));
    EXPECT_EQ(p.EXIF_DateTime2(), EncodeDateTime(2016, 8, 15, 10, 0, 0));
    EXPECT_EQ(p.EXIF_DateTimeDigitized2(), 0);
    EXPECT_EQ(p.EXIF_InteropIndex, "R03");
    EXPECT_EQ(p.EXIF_InteropVersion, "0100");
    EXPECT_EQ(p.EXIF_GPSVersionID, "2.3.0.0");
    EXPECT_EQ(p.EXIF_GPSLatitudeRef, "N");
    EXPECT_EQ(p.EXIF_GPSLatitudeDegrees, 48);
    EXPECT_EQ(p.EXIF_GPSLatitudeMinutes, 8);
    EXPECT_NEAR(p.EXIF_GPSLatitudeSeconds, 30, 1e-6);
    // 48 + 8.5/60 = 48.141667 and, for the west reference, -(11 + 30/60 + 36/3600) = -11.51. The
    // 8.5 minutes split into 8 minutes and 30 seconds above.
    EXPECT_NEAR(p.EXIF_GPSLatitude(), 48.141667, 1e-6);
    EXPECT_NEAR(p.EXIF_GPSLongitude(), -11.51, 1e-9);
    EXPECT_EQ(p.EXIF_GPSLongitudeRef, "W");
    EXPECT_EQ(p.EXIF_GPSAltitudeRef, "1");
    EXPECT_DOUBLE_EQ(p.EXIF_GPSAltitude, 120.5);
    ASSERT_TRUE(p.EXIF_Bitmap);
    EXPECT_TRUE(p.EXIF_Bitmap->IsEmpty());  // no IFD 1, no thumbnail
  }
}

// An EXIF block whose IFD 1 holds the picture above as its thumbnail.
TiffFile WithThumbnail(int orientation, const Bytes& thumbnail) {
  // chain {0, 1} makes directory 1 the next IFD after IFD 0, where a thumbnail lives. Compression
  // is 6, and the offset tag 513 refers through DataRef to the bytes carried by tag 50000 of
  // directory 1, with tag 514 holding their length.
  return TiffFile{
      .Ifds = {{Short(274, {static_cast<uint64_t>(orientation)}), Rational(282, {{72, 1}}),
                Rational(283, {{72, 1}}), Ascii(36867, "2016:08:14 17:05:09")},
               {Short(259, {6}), Long(513, {DataRef(1, 50000)}), Long(514, {thumbnail.size()}),
                Undefined(50000, thumbnail)}},
      .chain = {0, 1}};
}

// Orientation 6 on the 8 × 4 thumbnail gives a 4 × 8 picture with the red left half at the top,
// hence red at (1, 1) and blue at (1, 6). EXIF_Orientation itself stays 6.
TEST(ExifTest, ThumbnailIsDecodedUpright) {
  TIOParams p;
  ASSERT_TRUE(Parse(ExifBlock(WithThumbnail(6, kPicture)), p));
  ASSERT_TRUE(p.EXIF_Bitmap);
  TZEBitmap& t = *p.EXIF_Bitmap;
  ASSERT_EQ(t.Width(), 4);  // turned 90 degrees clockwise
  ASSERT_EQ(t.Height(), 8);
  EXPECT_TRUE(Reddish(t, 1, 1));
  EXPECT_TRUE(Bluish(t, 1, 6));
  EXPECT_EQ(p.EXIF_Orientation, 6);

  // A thumbnail that does not decode leaves the fields and no picture.
  Bytes broken = kPicture;
  // Cutting the JPEG to 40 bytes makes it undecodable. The same p is reused, so EXIF_Bitmap must
  // become empty rather than keep the earlier thumbnail, and the block still parses.
  broken.resize(40);
  ASSERT_TRUE(Parse(ExifBlock(WithThumbnail(1, broken)), p));
  EXPECT_TRUE(p.EXIF_Bitmap->IsEmpty());
  EXPECT_EQ(p.EXIF_DateTimeOriginal, "2016:08:14 17:05:09");
}

// A JPEG file: SOI, the given segments, then the rest of the picture above.
Bytes Jpeg(const std::vector<std::pair<uint8_t, Bytes>>& segments) {
  // Each segment's length field is big-endian and counts its own two bytes, so 20 data bytes are
  // written as 0x00 0x16. The picture is then appended without its own SOI, which leaves its JFIF
  // segment after the given ones.
  Bytes b = {0xFF, 0xD8};
  for (const auto& [marker, data] : segments) {
    const size_t n = data.size() + 2;
    b.insert(b.end(), {0xFF, marker, static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)});
    b.insert(b.end(), data.begin(), data.end());
  }
  b.insert(b.end(), kPicture.begin() + 2, kPicture.end());
  return b;
}

TEST(ExifTest, JpegReaderHandsOverItsMetadata) {
  // An XMP APP1 segment is the namespace URI, a NUL, then the packet. The loader must strip the
  // prefix, as XMP_Info shows.
  const std::string xmp = std::string("http://ns.adobe.com/xap/1.0/") + '\0' + "<x:xmpmeta/>";
  // A Photoshop resource holding one IPTC record; the checks below read it back as record 2,
  // dataset 120, text "cap".
  const Bytes iptc = {'P', 'h', 'o',  't', 'o', 's', 'h', 'o', 'p', ' ', '3', '.',
                      '0', 0,   '8',  'B', 'I', 'M', 4,   4,   0,   0,   0,   0,
                      0,   8,   0x1C, 2,   120, 0,   3,   'c', 'a', 'p'};
  const Bytes file = Jpeg({{0xE1, ExifBlock(WithThumbnail(6, kPicture))},
                           {0xE1, Bytes(xmp.begin(), xmp.end())},
                           {0xED, iptc}});
  TZetIO io;
  TZEMemoryStream stream(file.data(), file.size());
  ASSERT_TRUE(io.ParamsFromStream(stream));
  EXPECT_EQ(io.Params.FileType, ioJPEG);
  EXPECT_EQ(io.Params.EXIF_DateTimeOriginal2(), EncodeDateTime(2016, 8, 14, 17, 5, 9));
  EXPECT_EQ(io.Params.DpiX(), 72);  // JFIF 1 x 1 is an aspect ratio: EXIF's resolution counts
  EXPECT_EQ(io.Params.XMP_Info, "<x:xmpmeta/>");
  ASSERT_EQ(io.Params.IPTC_Info.Count(), 1);
  EXPECT_EQ(io.Params.IPTC_Info.StringItem(2, 120), "cap");

  // Orientation 6 turns the 8 x 4 photo upright when asked to, and is then 1.
  for (bool adjust : {false, true}) {
    io.Params.SetEnableAdjustOrientation(adjust);
    ASSERT_TRUE(io.LoadFromBuffer(file.data(), file.size()));
    TZEBitmap& b = *io.AttachedBitmap();
    EXPECT_EQ(b.Width(), adjust ? 4 : 8);
    EXPECT_EQ(io.Params.EXIF_Orientation, adjust ? 1 : 6);
    EXPECT_TRUE(Reddish(b, 1, 1));
  }

  // Thumbnail mode hands back the EXIF thumbnail (upright even without adjusting) instead
  // of decoding the photo; without a thumbnail the photo is decoded.
  io.Params.SetEnableAdjustOrientation(false);
  // After OptimizeLoadingParams(100, 100, true) the loader returns the EXIF thumbnail. Its width
  // 4, even with adjusting off, shows that the thumbnail is already turned upright.
  io.Params.OptimizeLoadingParams(100, 100, true);
  ASSERT_TRUE(io.LoadFromBuffer(file.data(), file.size()));
  EXPECT_EQ(io.AttachedBitmap()->Width(), 4);
  // Jpeg({}) carries no EXIF segment, so thumbnail mode has to decode the 8-wide photo itself.
  const Bytes plain = Jpeg({});
  ASSERT_TRUE(io.LoadFromBuffer(plain.data(), plain.size()));
  EXPECT_EQ(io.AttachedBitmap()->Width(), 8);
}

// Three blocks are refused under the default expectHeader: one without the "Exif" header, one
// whose byte-order mark is spoiled at offset 6, and a header with nothing after it; a null buffer
// is refused too. None of them may touch p, so Make keeps "kept" and HasEXIFData stays false. The
// same headerless bytes are accepted once expectHeader is false.
TEST(ExifTest, BlocksThatAreNotExif) {
  TIOParams p;
  p.EXIF_Make = "kept";
  const Bytes good = ExifBlock(Camera(false));
  Bytes noHeader(good.begin() + 6, good.end());
  Bytes badOrder = good;
  badOrder[6] = 'X';
  EXPECT_FALSE(Parse(noHeader, p));
  EXPECT_FALSE(Parse(badOrder, p));
  EXPECT_FALSE(Parse(Bytes{'E', 'x', 'i', 'f', 0, 0}, p));
  EXPECT_FALSE(ParseExifBlock(nullptr, 0, p, false));
  EXPECT_EQ(p.EXIF_Make, "kept");
  EXPECT_FALSE(p.EXIF_HasEXIFData);
  EXPECT_TRUE(Parse(noHeader, p, false));
  EXPECT_EQ(p.EXIF_Make, "Maker");
}

// Parsing a second block into the same p must reset every EXIF field first. Orientation falls back
// to 1 and the GPS and interop strings to empty, even though the second block has no GPS
// directory. DateTimeOriginal is also found when it sits in IFD 0 instead of the EXIF IFD.
TEST(ExifTest, TagsWithoutAnExifDirectoryAndWithoutGps) {
  TIOParams p;
  ASSERT_TRUE(Parse(ExifBlock(Camera(false)), p));
  // A second block replaces every field: GPS fields fall back to the reset values.
  TiffFile flat{.Ifds = {{Ascii(271, "Flat"), Ascii(36867, "2001:02:03 04:05:06")}}};
  ASSERT_TRUE(Parse(ExifBlock(flat), p));
  EXPECT_EQ(p.EXIF_Make, "Flat");
  EXPECT_EQ(p.EXIF_DateTimeOriginal, "2001:02:03 04:05:06");
  EXPECT_EQ(p.EXIF_Orientation, 1);
  EXPECT_EQ(p.EXIF_GPSVersionID, "");
  EXPECT_EQ(p.EXIF_GPSLatitudeRef, "");
  EXPECT_EQ(p.EXIF_GPSLatitude(), 0);
  EXPECT_EQ(p.EXIF_InteropIndex, "");
}

// UserComment values start with an eight-byte character code. The cases check three conversions:
// UNICODE text is read as UTF-16 in the file's byte order and converted to UTF-8 (0xE9 becomes C3
// A9), a trailing odd byte is dropped, and trailing NULs are cut from ASCII text.
TEST(ExifTest, UserComments) {
  struct Case {
    const char* name;
    Bytes value;
    bool bigEndian;
    std::string code, comment;
  };
  const std::string unicode("UNICODE\0", 8), ascii("ASCII\0\0\0", 8);
  auto bytes = [](const std::string& s) { return Bytes(s.begin(), s.end()); };
  const Case cases[] = {
      {"eight bytes", bytes(ascii), false, unicode, ""},
      {"ascii", bytes(ascii + "hello\0\0"), false, ascii, "hello"},
      {"unicode little-endian", bytes(unicode + std::string("h\0\xE9\0", 4)), false, unicode,
       "h\xC3\xA9"},
      {"unicode big-endian", bytes(unicode + std::string("\0h\0i", 4)), true, unicode, "hi"},
      {"unicode odd length", bytes(unicode + std::string("h\0i", 3)), false, unicode, "hi"},
  };
  for (const Case& c : cases) {
    TiffFile f{.bigEndian = c.bigEndian,
               .Ifds = {{Long(34665, {IfdRef(1)})}, {Undefined(37510, c.value)}}};
    TIOParams p;
    ASSERT_TRUE(Parse(ExifBlock(f), p)) << c.name;
    EXPECT_EQ(p.EXIF_UserCommentCode, c.code) << c.name;
    EXPECT_EQ(p.EXIF_UserComment, c.comment) << c.name;
  }
}

// Pointers that lead back into directories already read end cleanly.
TEST(ExifTest, PointerCycles) {
  TiffFile f{.Ifds = {{Long(34665, {IfdRef(1)}), Long(34853, {IfdRef(1)}), Ascii(271, "M")},
                      {Long(40965, {IfdRef(0)}), Long(34665, {IfdRef(0)})}},
             .chain = {0, 1, 0}};
  TIOParams p;
  EXPECT_TRUE(Parse(ExifBlock(f), p));
  EXPECT_EQ(p.EXIF_Make, "M");
}

TEST(ExifTest, IptcRecords) {
  // An IPTC record is the 0x1C marker, record number, dataset number, a 16-bit big-endian length
  // and the text.
  auto record = [](uint8_t rec, uint8_t set, const std::string& text) {
    Bytes b = {0x1C, rec, set, static_cast<uint8_t>(text.size() >> 8),
               static_cast<uint8_t>(text.size())};
    b.insert(b.end(), text.begin(), text.end());
    return b;
  };
  auto join = [](std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
  };
  const Bytes photoshop = {'P', 'h', 'o', 't', 'o', 's', 'h', 'o', 'p', ' ', '3', '.', '0',
                           0,   '8', 'B', 'I', 'M', 4,   4,   0,   0,   0,   0,   0,   30};
  const Bytes caption = record(2, 120, "A caption"), k1 = record(2, 25, "one"),
              k2 = record(2, 25, "two");
  Bytes extended = {0x1C, 2, 120, 0x80, 4, 0, 0, 0, 2, 'h', 'i'};
  // Dropping the last byte leaves the second record's length running past the buffer, so only the
  // caption survives.
  Bytes truncated = join({caption, k1});
  truncated.resize(truncated.size() - 1);

  struct Case {
    const char* name;
    Bytes buffer;
    std::vector<std::string> texts;
  };
  const Case cases[] = {
      {"photoshop resource", join({photoshop, caption, k1, k2}), {"A caption", "one", "two"}},
      {"bare records after leading markers", join({{0x1C, 0x1C}, caption}), {"A caption"}},
      {"extended length", extended, {"hi"}},
      {"last record past the end", truncated, {"A caption"}},
      {"photoshop without IPTC resource",
       join({Bytes(photoshop.begin(), photoshop.begin() + 14), caption}),
       {}},
      {"empty", {}, {}},
  };
  for (const Case& c : cases) {
    TZEIPTCInfoList list;
    // UserChanged is set beforehand so that each load is seen to clear it, whatever the result.
    list.UserChanged = true;
    // The return value is true exactly when at least one record was read; an empty buffer gives
    // false and no items.
    EXPECT_EQ(list.LoadFromStandardBuffer(c.buffer.data(), c.buffer.size()), !c.texts.empty())
        << c.name;
    ASSERT_EQ(list.Count(), static_cast<int>(c.texts.size())) << c.name;
    for (int i = 0; i < list.Count(); ++i)
      EXPECT_EQ(std::string(list.Item(i).Data.begin(), list.Item(i).Data.end()), c.texts[i]);
    EXPECT_FALSE(list.UserChanged);
  }
  TZEIPTCInfoList list;
  // Records keep the file's order, so item 1 is the first keyword (2:25). StringItem looks a
  // record up by its record and dataset numbers.
  list.LoadFromStandardBuffer(cases[0].buffer.data(), cases[0].buffer.size());
  EXPECT_EQ(list.Item(1).Record, 2);
  EXPECT_EQ(list.Item(1).DataSet, 25);
  EXPECT_EQ(list.StringItem(2, 120), "A caption");
}

TEST(ExifTest, XmpAndAnnotationBlocks) {
  const std::string xmp = std::string("http://ns.adobe.com/xap/1.0/") + '\0' + "<x:xmpmeta/>";
  TIOParams p;
  const auto* data = reinterpret_cast<const uint8_t*>(xmp.data());
  EXPECT_TRUE(IsXmpBlock(data, xmp.size()));
  // The URI is 28 characters; with its NUL that makes 29 bytes, a header with no packet, and this
  // is not accepted as an XMP block.
  EXPECT_FALSE(IsXmpBlock(data, 29));
  LoadXmpBlock(data, xmp.size(), p);
  EXPECT_EQ(p.XMP_Info, "<x:xmpmeta/>");
  EXPECT_FALSE(
      IsXmpBlock(reinterpret_cast<const uint8_t*>("Exif\0\0 and thirty more bytes..."), 32));
  // The 12-byte marker is recognised; a different 11-byte string is not.
  EXPECT_TRUE(BufferContainsZetAnnot(reinterpret_cast<const uint8_t*>("ZENVIEWANNOT"), 12));
  EXPECT_FALSE(BufferContainsZetAnnot(reinterpret_cast<const uint8_t*>("ZETVIEWANNO"), 11));
}

}  // namespace
}  // namespace zet
