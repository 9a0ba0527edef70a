/*
 * Tests the DICOM reader and the JPEG decoders behind it on files built in memory. DataSet writes
 * elements in the byte order and VR mode that Make picks for a transfer syntax, and File wraps
 * them in a preamble, "DICM" and a transfer-syntax element; Load decodes a file through
 * DecodeDicomStream and flattens the bitmap into a Result. LosslessJpeg and DctJpeg write JPEG
 * streams from known samples or coefficients, and j2ktest::Encode supplies JPEG 2000, so decoded
 * values can be checked exactly. The cases cover windowing, rescale and LUTs, colour and bit
 * layouts, frames in native and encapsulated data, compressed and deflated syntaxes, refusals, and
 * damaged or truncated input.
 */
#include "formats/dicom.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "formats/jpeg_dct.h"
#include "formats/jpeg_lossless.h"
#include "imaging/settings.h"
#include "jpeg2000_fixture.h"
#include "loader/io.h"
#include "tests/test_support.h"

#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace zet {
namespace {

// ---- a tiny DICOM writer

const char kImplicit[] = "1.2.840.10008.1.2";
// Transfer syntax UIDs; Make derives byte order and VR handling from which one it gets, and File
// writes it into the meta header.
const char kExplicitLE[] = "1.2.840.10008.1.2.1";
const char kExplicitBE[] = "1.2.840.10008.1.2.2";
const char kRle[] = "1.2.840.10008.1.2.5";
const char kLossless[] = "1.2.840.10008.1.2.4.70";

// Builds a data set element by element into body in the byte order and VR mode Make set; Fragments
// writes its item and delimiter tags little-endian whatever that order is.
struct DataSet {
  std::string ts = kExplicitLE;  // empty: a bare implicit data set without preamble
  bool bigEndian = false;
  bool implicitVR = false;
  Bytes body;

  // Big-endian writes the high byte first; otherwise the work goes to the free zet::Put16 with the
  // body.
  void Put16(uint32_t v) {
    if (bigEndian) {
      body.push_back((v >> 8) & 0xFF);
      body.push_back(v & 0xFF);
    } else {
      zet::Put16(body, v);
    }
  }
  // A big-endian 32-bit value is its high half then its low half, each high byte first.
  void Put32(uint32_t v) {
    if (bigEndian) {
      Put16(v >> 16);
      Put16(v & 0xFFFF);
    } else {
      zet::Put32(body, v);
    }
  }
  // Tag group and element, then in implicit VR only a 32-bit length. In explicit VR the two VR
  // characters follow; the VRs listed below take two reserved zero bytes and a 32-bit length, any
  // other VR a 16-bit length.
  void Header(uint16_t g, uint16_t e, const char* vr, uint32_t length) {
    Put16(g);
    Put16(e);
    if (implicitVR) {
      Put32(length);
      return;
    }
    body.push_back(vr[0]);
    body.push_back(vr[1]);
    const std::string v = vr;
    // UC is not in this list, which the UC case later works around by rewriting the header.
    if (v == "OB" || v == "OW" || v == "OF" || v == "OD" || v == "SQ" || v == "UN" || v == "UT") {
      Put16(0);
      Put32(length);
    } else {
      Put16(length);
    }
  }
  // An odd-length value gets a trailing space so every text element has even length: "-1024" is
  // written as six bytes.
  DataSet& Text(uint16_t g, uint16_t e, const char* vr, std::string text) {
    if (text.size() % 2) text += ' ';
    Header(g, e, vr, static_cast<uint32_t>(text.size()));
    body.insert(body.end(), text.begin(), text.end());
    return *this;
  }
  DataSet& US(uint16_t g, uint16_t e, uint32_t v) {
    Header(g, e, "US", 2);
    Put16(v);
    return *this;
  }
  // The image pixel elements in tag order, with bits allocated and bits stored both set to bits;
  // the number of frames is written only when above 1. Callers that want fewer stored bits append
  // a second (0028,0101), and the tests expect the later value to count.
  DataSet& Image(int w, int h, int bits, int samples = 1, const char* photometric = "MONOCHROME2",
                 int signedPixels = 0, int frames = 1) {
    US(0x0028, 0x0002, samples);
    Text(0x0028, 0x0004, "CS", photometric);
    if (frames > 1) Text(0x0028, 0x0008, "IS", std::to_string(frames));
    US(0x0028, 0x0010, h);
    US(0x0028, 0x0011, w);
    US(0x0028, 0x0100, bits);
    US(0x0028, 0x0101, bits);
    US(0x0028, 0x0103, signedPixels);
    return *this;
  }
  // Native pixel data: 8-bit samples as bytes, wider ones as words in the data set's order.
  DataSet& Pixels(const std::vector<int>& samples, int bits) {
    // 16-bit words for more than 8 bits, single bytes otherwise; the length is the sample count
    // times that width and is not padded to even.
    Header(0x7FE0, 0x0010, bits > 8 ? "OW" : "OB",
           static_cast<uint32_t>(samples.size() * (bits > 8 ? 2 : 1)));
    for (int s : samples) {
      if (bits > 8)
        Put16(static_cast<uint16_t>(s));
      else
        body.push_back(static_cast<uint8_t>(s));
    }
    return *this;
  }
  // Encapsulated pixel data: an offset table (empty unless given) and one item per fragment.
  DataSet& Fragments(const std::vector<Bytes>& fragments, bool offsetTable) {
    Header(0x7FE0, 0x0010, "OB", 0xFFFFFFFF);
    Bytes table;
    // Offsets count from the first fragment's item: each item adds its 8-byte tag and length
    // before its data, so fragments of 66 and 1 bytes get offsets 0 and 74.
    uint32_t at = 0;
    for (const Bytes& f : fragments) {
      zet::Put32(table, at);
      at += 8 + static_cast<uint32_t>(f.size());
    }
    auto item = [&](const Bytes& data) {
      zet::Put16(body, 0xFFFE);
      zet::Put16(body, 0xE000);
      zet::Put32(body, static_cast<uint32_t>(data.size()));
      body.insert(body.end(), data.begin(), data.end());
    };
    // The first item is the offset table, zero-length unless asked for, then one item per fragment
    // and a zero-length sequence delimiter.
    item(offsetTable ? table : Bytes{});
    for (const Bytes& f : fragments) item(f);
    zet::Put16(body, 0xFFFE);
    zet::Put16(body, 0xE0DD);
    zet::Put32(body, 0);
    return *this;
  }

  // An empty ts returns body alone, with no preamble or meta header. Otherwise 128 zero bytes,
  // "DICM" and one explicit little-endian (0002,0010) UI element holding the UID, NUL-padded to
  // even length, come first: the 19-character kExplicitLE takes 20 bytes.
  Bytes File() const {
    if (ts.empty()) return body;
    Bytes out(128, 0);
    out.insert(out.end(), {'D', 'I', 'C', 'M'});
    std::string uid = ts;
    if (uid.size() % 2) uid += '\0';
    out.insert(out.end(), {0x02, 0x00, 0x10, 0x00, 'U', 'I'});
    zet::Put16(out, static_cast<uint32_t>(uid.size()));
    out.insert(out.end(), uid.begin(), uid.end());
    out.insert(out.end(), body.begin(), body.end());
    return out;
  }
};

// Only kExplicitBE is big-endian and only an empty ts or kImplicit uses implicit VR; every
// compressed syntax is written explicit little-endian.
DataSet Make(const std::string& ts) {
  DataSet d;
  d.ts = ts;
  d.bigEndian = ts == kExplicitBE;
  d.implicitVR = ts.empty() || ts == kImplicit;
  return d;
}

// ok only mirrors the aborting flag; error is the decoder's DICOM_ErrorText and count the image
// count it reports.
struct Result {
  bool ok = false;
  TZEPixelFormat format = zenull;
  std::vector<int> samples;  // gray samples (ze8g, ze16g) or 0xRRGGBB
  std::string error;
  int count = 0;
};

// Decodes frame index of the file with the given range mode and flattens the bitmap; when out is
// given, the window and tag tree the decoder filled in are copied to it.
Result Load(const Bytes& file, int index = 0, TZEDicomRange range = zedrAdjust,
            TIOParams* out = nullptr) {
  TZEBitmap bitmap;
  TIOParams params;
  params.SetImageIndex(index);
  params.DICOM_Range = range;
  bool aborting = false;
  TProgressRec progress;
  progress.Aborting = &aborting;
  TZEMemoryStream stream(file.data(), file.size());
  DecodeDicomStream(stream, params, bitmap, false, progress);
  Result r;
  r.ok = !aborting;
  r.format = bitmap.PixelFormat();
  r.error = params.DICOM_ErrorText;
  r.count = params.ImageCount();
  for (int y = 0; y < bitmap.Height(); ++y) {
    const uint8_t* row = bitmap.ScanLine(y);
    for (int x = 0; x < bitmap.Width(); ++x) {
      // ze16g samples are read as little-endian words; anything other than the two gray formats
      // goes through Rgb, as 0xRRGGBB.
      if (r.format == ze8g)
        r.samples.push_back(row[x]);
      else if (r.format == ze16g)
        r.samples.push_back(row[2 * x] | row[2 * x + 1] << 8);
      else
        r.samples.push_back(static_cast<int>(Rgb(bitmap, x, y)));
    }
  }
  if (out) {
    out->DICOM_WindowCenter = params.DICOM_WindowCenter;
    out->DICOM_WindowWidth = params.DICOM_WindowWidth;
    out->DICOM_Tags = params.DICOM_Tags;
  }
  return r;
}

// ---- data set and native pixels

TEST(DicomTest, SyntaxesGiveTheSamePicture) {
  // With no window the samples' own minimum and maximum, 0 and 4095, map to 0 and 65535: 1000 ×
  // 65535 / 4095 = 16003.7, kept as 16003.
  const std::vector<int> pixels = {0, 1000, 2000, 4095};
  // The bare implicit set, then implicit, explicit little-endian and explicit big-endian, all
  // expected to give the same samples.
  for (const std::string& ts : {std::string(), std::string(kImplicit), std::string(kExplicitLE),
                                std::string(kExplicitBE)}) {
    DataSet d = Make(ts);
    d.Text(0x0008, 0x0060, "CS", "CT").Image(2, 2, 16).Pixels(pixels, 16);
    const Result r = Load(d.File());
    ASSERT_TRUE(r.ok) << ts << ": " << r.error;
    EXPECT_EQ(r.format, ze16g) << ts;
    // No window: the whole sample range spreads over 0..65535.
    EXPECT_EQ(r.samples, (std::vector<int>{0, 16003, 32007, 65535})) << ts;
  }
}

TEST(DicomTest, WindowsRescaleAndInversion) {
  struct Case {
    const char* name;
    int bits;
    int signedPixels;
    const char* photometric;
    const char* intercept;
    const char* center;
    const char* width;
    std::vector<int> stored;
    std::vector<int> expected;
  };
  // The expected values follow the linear window, ((x − (c − 0.5)) / (w − 1) + 0.5) × 65535,
  // clamped. In the CT case 1064 − 1024 is 40 HU, giving (40 − 39.5) / 399 + 0.5 = 0.50125, which
  // is 32849. The signed case has no window, so the range −100 to 100 puts 0 at 32767 and 50 at
  // 49151.
  const std::vector<Case> cases = {
      // CT: -160 HU and below black, 240 HU and above white
      {"ct",
       16,
       1,
       "MONOCHROME2",
       "-1024",
       "40",
       "400",
       {1024 - 1024 + 864, 864 - 1, 1264, 1064},
       {0, 0, 65535, 32849}},
      // signed stored values: -100 is the darkest
      {"signed",
       16,
       1,
       "MONOCHROME2",
       nullptr,
       nullptr,
       nullptr,
       {0xFF9C, 0, 100, 50},
       {0, 32767, 65535, 49151}},
      {"monochrome1",
       8,
       0,
       "MONOCHROME1",
       nullptr,
       nullptr,
       nullptr,
       {0, 255, 0, 255},
       {255, 0, 255, 0}},
      // a window one value wide is a threshold, not a division by zero
      {"width one", 8, 0, "MONOCHROME2", nullptr, "100", "1", {0, 99, 100, 255}, {0, 0, 255, 255}},
  };
  for (const Case& c : cases) {
    DataSet d = Make(kExplicitLE);
    d.Image(2, 2, c.bits, 1, c.photometric, c.signedPixels);
    // A window width is added only with a centre, and a slope of 1 only with an intercept.
    if (c.center) d.Text(0x0028, 0x1050, "DS", c.center).Text(0x0028, 0x1051, "DS", c.width);
    if (c.intercept) d.Text(0x0028, 0x1052, "DS", c.intercept).Text(0x0028, 0x1053, "DS", "1");
    d.Pixels(c.stored, c.bits);
    const Result r = Load(d.File());
    ASSERT_TRUE(r.ok) << c.name << ": " << r.error;
    EXPECT_EQ(r.samples, c.expected) << c.name;
  }
}

TEST(DicomTest, SmallestAndLargestValuesAreRescaledForTheWindow) {
  // Implicit VR: the dictionary says "US or SS" for these two, the length decides.
  DataSet d = Make(kImplicit);
  // With intercept −100 the smallest and largest become 0 and 200, and the expected values match a
  // window of centre 100 and width 200 in the linear formula: stored 200 gives (100 − 99.5) / 199
  // + 0.5 = 0.5025, which is 32932; stored 0 lies below it and is black.
  d.Image(2, 2, 16).US(0x0028, 0x0106, 100).US(0x0028, 0x0107, 300);
  d.Text(0x0028, 0x1052, "DS", "-100").Pixels({100, 200, 300, 0}, 16);
  const Result r = Load(d.File());
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.samples, (std::vector<int>{0, 32932, 65535, 0}));
}

// A modality LUT takes the place of the rescale before the window: entries by stored value
// from the first value mapped, the ends held beyond the table.
TEST(DicomTest, ModalityLutReplacesTheRescale) {
  DataSet item = Make(kExplicitLE);
  // The LUT descriptor: 4 entries, first value mapped −2 written as a 16-bit word, and 16 bits per
  // entry; the table that follows holds 0, 100, 200 and 300.
  item.Header(0x0028, 0x3002, "US", 6);
  item.Put16(4), item.Put16(static_cast<uint16_t>(-2)), item.Put16(16);
  item.Header(0x0028, 0x3006, "OW", 8);
  for (int v : {0, 100, 200, 300}) item.Put16(static_cast<uint16_t>(v));
  DataSet d = Make(kExplicitLE);
  // Signed, 12 bits stored. The window of 150.5 and 301 spans the LUT's 0 to 300, so 100 maps to
  // (100 − 150) / 300 + 0.5 = 1/3, which is 21845; the intercept of −1024 must be ignored, or
  // every value would fall below the window.
  d.Image(6, 1, 16, 1, "MONOCHROME2", 1)
      .US(0x0028, 0x0101, 12)
      .Text(0x0028, 0x1050, "DS", "150.5")
      .Text(0x0028, 0x1051, "DS", "301")
      .Text(0x0028, 0x1052, "DS", "-1024");
  // A sequence of undefined length holding one item of defined length, closed by a sequence
  // delimiter.
  d.Header(0x0028, 0x3000, "SQ", 0xFFFFFFFF);
  d.Put16(0xFFFE), d.Put16(0xE000), d.Put32(static_cast<uint32_t>(item.body.size()));
  d.body.insert(d.body.end(), item.body.begin(), item.body.end());
  d.Put16(0xFFFE), d.Put16(0xE0DD), d.Put32(0);
  // -2, -1, 0, 1, then 5 past the table's end and -7 (0xFFF9 in 12 bits) before its start
  d.Pixels({0xFFFE, 0xFFFF, 0, 1, 5, 0x0FF9}, 16);
  const Result r = Load(d.File());
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.samples, (std::vector<int>{0, 21845, 43690, 65535, 65535, 0}));
}

// With zedrSetBlackWhite the stored samples stay as they are and the window becomes the bitmap's
// black and white values, centre minus and plus half the width: 1000 ± 250 gives 750 and 1250.
TEST(DicomTest, SetBlackWhiteKeepsSamplesAndHandsOverTheWindow) {
  DataSet d = Make(kExplicitLE);
  d.Image(2, 1, 16)
      .US(0x0028, 0x0101, 12)
      .Text(0x0028, 0x1050, "DS", "1000")
      .Text(0x0028, 0x1051, "DS", "500");
  d.Pixels({100, 3000}, 16);
  TZEBitmap bitmap;
  TIOParams params;
  params.DICOM_Range = zedrSetBlackWhite;
  bool aborting = false;
  TProgressRec progress;
  progress.Aborting = &aborting;
  const Bytes file = d.File();
  TZEMemoryStream stream(file.data(), file.size());
  DecodeDicomStream(stream, params, bitmap, false, progress);
  ASSERT_FALSE(aborting);
  EXPECT_EQ(bitmap.Pixels_ze16g(0, 0), 100);
  EXPECT_EQ(bitmap.Pixels_ze16g(1, 0), 3000);
  EXPECT_EQ(bitmap.BlackValue, 750);
  EXPECT_EQ(bitmap.WhiteValue, 1250);
}

TEST(DicomTest, ColourLayouts) {
  {
    DataSet d = Make(kExplicitLE);
    // Planar configuration 1 stores a red plane, then green, then blue: {255, 0}, {0, 255} and {0,
    // 0} make a red pixel and a green one.
    d.Image(2, 1, 8, 3, "RGB").US(0x0028, 0x0006, 1).Pixels({255, 0, 0, 255, 0, 0}, 8);
    const Result r = Load(d.File());
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.samples, (std::vector<int>{kRed, kGreen}));
  }
  {
    DataSet d = Make(kExplicitLE);
    // full-range YCbCr: white and a mid gray
    d.Image(2, 1, 8, 3, "YBR_FULL").Pixels({255, 128, 128, 128, 128, 128}, 8);
    const Result r = Load(d.File());
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.samples, (std::vector<int>{0xFFFFFF, 0x808080}));
  }
}

TEST(DicomTest, FramesOfNativeAndEncapsulatedData) {
  std::vector<int> all;
  for (int f = 0; f < 10; ++f) all.insert(all.end(), {f * 10, 255 - f});
  DataSet native = Make(kExplicitLE);
  // A window of 128 and 256 maps an 8-bit value x to (x − 127.5) / 255 + 0.5 = x / 255 of full
  // scale, so 8-bit output equals the stored value; several tests rely on that.
  native.Image(2, 1, 8, 1, "MONOCHROME2", 0, 10)
      .Text(0x0028, 0x1050, "DS", "128")
      .Text(0x0028, 0x1051, "DS", "256")
      .Pixels(all, 8);
  // Frame f holds {10f, 255 − f}, so frame 3 of ten is {30, 252}.
  Result r = Load(native.File(), 3);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.count, 10);
  EXPECT_EQ(r.samples, (std::vector<int>{30, 252}));

  // RLE frames: a header with one segment, then a literal run of the two samples.
  std::vector<Bytes> frames;
  for (int f = 0; f < 10; ++f) {
    Bytes frame(64, 0);
    // frame[0] is the segment count and frame[4] the first segment's offset, both little-endian
    // 32-bit words; 64 puts the segment right after the 64-byte header, where control byte 1
    // copies the next two bytes.
    frame[0] = 1;
    frame[4] = 64;
    frame.insert(frame.end(), {1, static_cast<uint8_t>(f * 10), static_cast<uint8_t>(255 - f), 0});
    frames.push_back(frame);
  }
  // Frame 3 must be found both through the offset table and, without one, by taking one fragment
  // per frame.
  for (const bool table : {true, false}) {
    DataSet rle = Make(kRle);
    rle.Image(2, 1, 8, 1, "MONOCHROME2", 0, 10)
        .Text(0x0028, 0x1050, "DS", "128")
        .Text(0x0028, 0x1051, "DS", "256")
        .Fragments(frames, table);
    r = Load(rle.File(), 3);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.samples, (std::vector<int>{30, 252})) << "offset table " << table;
  }
}

TEST(DicomTest, RleSixteenBitsCombinesHighAndLowSegments) {
  Bytes frame(64, 0);
  // Two segments, at offsets 64 and 67. The first copies 00 and FF as high bytes; in the second,
  // control byte 0xFF repeats 0x10 twice, so the samples are 0x0010 and 0xFF10.
  frame[0] = 2;
  frame[4] = 64;
  frame[8] = 64 + 3;
  frame.insert(frame.end(), {1, 0x00, 0xFF});  // high bytes
  frame.insert(frame.end(), {0xFF, 0x10});     // low bytes: a run of two
  DataSet d = Make(kRle);
  // A window of 32768 and 65536 maps a 16-bit x to about x + 0.5, hence the tolerance of one
  // level.
  d.Image(2, 1, 16)
      .Text(0x0028, 0x1050, "DS", "32768")
      .Text(0x0028, 0x1051, "DS", "65536")
      .Fragments({frame}, false);
  const Result r = Load(d.File());
  ASSERT_TRUE(r.ok) << r.error;
  ASSERT_EQ(r.samples.size(), 2u);
  EXPECT_NEAR(r.samples[0], 0x0010, 1);
  EXPECT_NEAR(r.samples[1], 0xFF10, 1);
}

// Palette colour through plain tables and through segmented ones (discrete entries, a
// linear ramp, an indirect segment replaying the first), which give the same colours.
TEST(DicomTest, PaletteTablesPlainAndSegmented) {
  const std::vector<uint16_t> plain = {0x0000, 0x1000, 0x2000, 0x3000, 0x0000, 0x1000};
  // A discrete segment (opcode 0) of two entries, 0x0000 and 0x1000; a linear segment (1) of two
  // steps ending at 0x3000, giving 0x2000 and 0x3000; an indirect segment (2) replaying one
  // segment from offset 0, written as two words, giving 0x0000 and 0x1000 again: the six plain
  // entries.
  const std::vector<uint16_t> segmented = {0, 2, 0x0000, 0x1000, 1, 2, 0x3000, 2, 1, 0, 0};
  for (const bool isSegmented : {false, true}) {
    DataSet d = Make(kExplicitLE);
    d.Image(4, 1, 8, 1, "PALETTE COLOR");
    for (uint16_t e = 0x1101; e <= 0x1103; ++e) {
      // Red, green and blue descriptors alike: 6 entries, first mapped 0, 16 bits; with identical
      // tables every colour is gray.
      d.Header(0x0028, e, "US", 6);
      d.Put16(6), d.Put16(0), d.Put16(16);
    }
    const std::vector<uint16_t>& words = isSegmented ? segmented : plain;
    for (uint16_t e = 0; e < 3; ++e) {
      d.Header(0x0028, static_cast<uint16_t>((isSegmented ? 0x1221 : 0x1201) + e), "OW",
               static_cast<uint32_t>(words.size() * 2));
      for (uint16_t w : words) d.Put16(w);
    }
    // Indices 1, 2, 3 and 5 pick 0x1000, 0x2000, 0x3000 and 0x1000; the high byte of each entry
    // gives 0x101010, 0x202020, 0x303030 and 0x101010.
    d.Pixels({1, 2, 3, 5}, 8);
    const Result r = Load(d.File());
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.samples, (std::vector<int>{0x101010, 0x202020, 0x303030, 0x101010}))
        << (isSegmented ? "segmented" : "plain");
  }
}

TEST(DicomTest, LayoutsBeyondTheCommonOnes) {
  {
    // One bit per pixel, packed across rows, the first pixel in the lowest bit.
    DataSet d = Make(kExplicitLE);
    // 0b00100101 read from the lowest bit is 1, 0, 1, 0, 0, 1: the first row white, black, white,
    // the second black, black, white.
    d.Image(3, 2, 1).Pixels({0b00100101}, 8);
    const Result r = Load(d.File());
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.samples, (std::vector<int>{kWhite, kBlack, kWhite, kBlack, kBlack, kWhite}));
  }
  {
    // 32-bit samples become 0.0 to 1.0 through the window, not raw values.
    DataSet d = Make(kExplicitLE);
    d.Image(2, 1, 32).Text(0x0028, 0x1050, "DS", "500").Text(0x0028, 0x1051, "DS", "1000");
    // Written by hand because Pixels writes only bytes or 16-bit words: two 32-bit samples, 0 and
    // 100000.
    d.Header(0x7FE0, 0x0010, "OB", 8);
    zet::Put32(d.body, 0), zet::Put32(d.body, 100000);
    TZEBitmap bitmap;
    TIOParams params;
    bool aborting = false;
    TProgressRec progress;
    progress.Aborting = &aborting;
    const Bytes file = d.File();
    TZEMemoryStream stream(file.data(), file.size());
    DecodeDicomStream(stream, params, bitmap, false, progress);
    ASSERT_FALSE(aborting) << params.DICOM_ErrorText;
    EXPECT_EQ(bitmap.PixelFormat(), ze32f);
    // Through a window of 500 and 1000, 0 lands at the bottom and 100000 far past the top, clamped
    // to 1.0.
    EXPECT_FLOAT_EQ(bitmap.Pixels_ze32f(0, 0), 0.0f);
    EXPECT_FLOAT_EQ(bitmap.Pixels_ze32f(1, 0), 1.0f);
  }
  {
    // A later VR with a 32-bit length (UC) before the picture.
    DataSet d = Make(kExplicitLE);
    // Header writes UC with a 2-byte length, since UC is not among its long-length VRs; the resize
    // below drops that length.
    d.Header(0x0008, 0x0119, "UC", 0);
    d.body.resize(d.body.size() - 2);  // UC has reserved bytes and a 32-bit length
    zet::Put16(d.body, 0), zet::Put32(d.body, 4);
    d.body.insert(d.body.end(), {'a', 'b', 'c', 'd'});
    d.Image(2, 1, 8).Text(0x0028, 0x1050, "DS", "128").Text(0x0028, 0x1051, "DS", "256");
    d.Pixels({7, 9}, 8);
    TIOParams params;
    const Result r = Load(d.File(), 0, zedrAdjust, &params);
    ASSERT_TRUE(r.ok) << r.error;
    // The value must be read past the 32-bit length and kept in the tag tree.
    EXPECT_EQ(params.DICOM_Tags.GetString(0x0008, 0x0119), "abcd");
    EXPECT_EQ(r.samples, (std::vector<int>{7, 9}));
  }
  {
    // One frame spread over two fragments, without an offset table.
    Bytes frame(64, 0);
    frame[0] = 1;
    frame[4] = 64;
    frame.insert(frame.end(), {1, 40, 80});
    // The split leaves the header, the control byte and 40 in the first fragment and 80 alone in
    // the second, so one frame spans two fragments.
    const Bytes first(frame.begin(), frame.begin() + 66), second(frame.begin() + 66, frame.end());
    DataSet d = Make(kRle);
    d.Image(2, 1, 8).Text(0x0028, 0x1050, "DS", "128").Text(0x0028, 0x1051, "DS", "256");
    d.Fragments({first, second}, false);
    const Result r = Load(d.File());
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.samples, (std::vector<int>{40, 80}));
  }
  {
    // Two samples per pixel is no layout we show: a failure, not an empty success.
    DataSet d = Make(kExplicitLE);
    d.Image(1, 1, 8, 2, "RGB").Pixels({1, 2}, 8);
    const Result r = Load(d.File());
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.error.find("not supported"), std::string::npos) << r.error;
  }
}

// Float and double pixel data go through the window like 32-bit samples; not-a-number
// shows as black.
TEST(DicomTest, FloatAndDoublePixelData) {
  for (const bool isDouble : {false, true}) {
    DataSet d = Make(kExplicitLE);
    // Written without Image: only samples, photometric, rows, columns and bits allocated, no bits
    // stored or pixel representation.
    d.US(0x0028, 0x0002, 1).Text(0x0028, 0x0004, "CS", "MONOCHROME2");
    d.US(0x0028, 0x0010, 1).US(0x0028, 0x0011, 4).US(0x0028, 0x0100, isDouble ? 64 : 32);
    d.Text(0x0028, 0x1050, "DS", "0.5").Text(0x0028, 0x1051, "DS", "1");
    const double values[] = {-3.5, 0.25, 7e10, std::nan("")};
    // Float pixel data (7FE0,0008) or double (7FE0,0009): four values of 4 or 8 bytes.
    d.Header(0x7FE0, isDouble ? 0x0009 : 0x0008, isDouble ? "OD" : "OF", isDouble ? 32 : 16);
    for (const double v : values) {
      uint8_t bytes[8];
      if (isDouble) {
        std::memcpy(bytes, &v, 8);
      } else {
        const float f = static_cast<float>(v);
        std::memcpy(bytes, &f, 4);
      }
      d.body.insert(d.body.end(), bytes, bytes + (isDouble ? 8 : 4));
    }
    TZEBitmap bitmap;
    TIOParams params;
    bool aborting = false;
    TProgressRec progress;
    progress.Aborting = &aborting;
    const Bytes file = d.File();
    TZEMemoryStream stream(file.data(), file.size());
    DecodeDicomStream(stream, params, bitmap, false, progress);
    ASSERT_FALSE(aborting) << params.DICOM_ErrorText;
    ASSERT_EQ(bitmap.PixelFormat(), ze32f);
    // The expected values equal (v − (0.5 − 1 / 2)) / 1 clamped to 0..1: −3.5 gives 0, 0.25 stays,
    // 7e10 gives 1, and not-a-number 0.
    EXPECT_FLOAT_EQ(bitmap.Pixels_ze32f(0, 0), 0.0f);
    EXPECT_FLOAT_EQ(bitmap.Pixels_ze32f(1, 0), 0.25f);
    EXPECT_FLOAT_EQ(bitmap.Pixels_ze32f(2, 0), 1.0f);
    EXPECT_FLOAT_EQ(bitmap.Pixels_ze32f(3, 0), 0.0f);
  }
}

TEST(DicomTest, SequencesAndTagsAreKept) {
  DataSet d = Make(kExplicitLE);
  // A VOI sequence of undefined length with one item of undefined length.
  d.Header(0x0028, 0x3110, "SQ", 0xFFFFFFFF);
  // The item has undefined length too; an item delimiter (E00D) and a sequence delimiter (E0DD),
  // both of zero length, close them.
  zet::Put16(d.body, 0xFFFE), zet::Put16(d.body, 0xE000), zet::Put32(d.body, 0xFFFFFFFF);
  d.Text(0x0028, 0x1050, "DS", "10\\20").Text(0x0028, 0x1051, "DS", "4");
  zet::Put16(d.body, 0xFFFE), zet::Put16(d.body, 0xE00D), zet::Put32(d.body, 0);
  zet::Put16(d.body, 0xFFFE), zet::Put16(d.body, 0xE0DD), zet::Put32(d.body, 0);
  d.Text(0x0029, 0x0010, "LO", "PRIVATE").Image(2, 1, 8).Pixels({8, 12}, 8);
  TIOParams params;
  const Result r = Load(d.File(), 0, zedrAdjust, &params);
  ASSERT_TRUE(r.ok) << r.error;
  // The window comes from the VOI sequence's item, the first of its two centres; with 10 and 4, 8
  // gives (8 − 9.5) / 3 + 0.5 = 0 and 12 lies above the top.
  EXPECT_EQ(params.DICOM_WindowCenter, 10);
  EXPECT_EQ(params.DICOM_WindowWidth, 4);
  EXPECT_EQ(r.samples, (std::vector<int>{0, 255}));
  const TZEDicomTag* voi = params.DICOM_Tags.Find(0x0028, 0x3110);
  ASSERT_NE(voi, nullptr);
  ASSERT_EQ(voi->Items.size(), 1u);
  EXPECT_EQ(voi->Items[0].GetString(0x0028, 0x1050), "10\\20");
  // Private elements are kept in the tag tree as well.
  EXPECT_EQ(params.DICOM_Tags.GetString(0x0029, 0x0010), "PRIVATE");
}

// ---- compressed syntaxes

// A lossless JPEG writer: one Huffman table where every category has a 5-bit code.
Bytes LosslessJpeg(int w, int h, int precision, int predictor, int pt, int restart,
                   const std::vector<int>& samples) {
  // Start of image, then a lossless frame header (0xC3) of length 11: precision, height and width
  // as big-endian words, and one component with id 1, sampling 0x11 and table 0.
  Bytes out = {0xFF,
               0xD8,
               0xFF,
               0xC3,
               0,
               11,
               static_cast<uint8_t>(precision),
               static_cast<uint8_t>(h >> 8),
               static_cast<uint8_t>(h),
               static_cast<uint8_t>(w >> 8),
               static_cast<uint8_t>(w),
               1,
               1,
               0x11,
               0};
  // The Huffman table: class 0, id 0, seventeen codes of length 5 for categories 0 to 16.
  // Canonical codes of one length count up from zero, so category v's code is v itself, which lets
  // bits(cat, 5) write it directly.
  out.insert(out.end(), {0xFF, 0xC4, 0, 3 + 16 + 17, 0x00});
  for (int l = 1; l <= 16; ++l) out.push_back(l == 5 ? 17 : 0);
  for (int v = 0; v <= 16; ++v) out.push_back(static_cast<uint8_t>(v));
  // The restart interval in samples, written in one byte, so restart must stay under 256.
  if (restart) out.insert(out.end(), {0xFF, 0xDD, 0, 4, 0, static_cast<uint8_t>(restart)});
  // A one-component scan using table 0; the predictor goes in the start-of-selection byte and the
  // point transform in the low nibble of the last byte.
  out.insert(out.end(), {0xFF, 0xDA, 0, 8, 1, 1, 0x00, static_cast<uint8_t>(predictor), 0,
                         static_cast<uint8_t>(pt)});
  uint32_t acc = 0;
  int count = 0;
  // A data byte of 0xFF is followed by a stuffed zero so the decoder does not take it for a
  // marker.
  auto flushByte = [&](uint8_t b) {
    out.push_back(b);
    if (b == 0xFF) out.push_back(0);
  };
  auto bits = [&](uint32_t v, int n) {
    for (int i = n - 1; i >= 0; --i) {
      acc = acc << 1 | (v >> i & 1);
      if (++count == 8) flushByte(static_cast<uint8_t>(acc)), acc = 0, count = 0;
    }
  };
  // The last partial byte is filled with 1 bits before a marker or the end.
  auto pad = [&]() {
    while (count) bits(1, 1);
  };
  std::vector<int> r(samples.size());
  // The point transform drops pt low bits before prediction; the caller passes samples already
  // rounded to multiples of 1 << pt, so the decoder's shift back restores them exactly.
  for (size_t i = 0; i < samples.size(); ++i) r[i] = samples[i] >> pt;
  int n = 0, rst = 0, firstRow = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x, ++n) {
      // The first sample of the scan and of each restart interval is predicted from half the
      // reduced range: 1 << (16 − 2 − 1) = 8192 for precision 16 and pt 2.
      bool start = n == 0;
      if (restart && n > 0 && n % restart == 0) {
        pad();
        out.insert(out.end(), {0xFF, static_cast<uint8_t>(0xD0 + (rst++ & 7))});
        start = true;
        // The row holding a restart is then treated like a first row, predicted from the left;
        // from the next row on, the first column is predicted from above.
        firstRow = y;
      }
      const int i = y * w + x;
      int pred;
      if (start)
        pred = 1 << (precision - pt - 1);
      else if (y == firstRow)
        pred = r[i - 1];
      else if (x == 0)
        pred = r[i - w];
      else {
        const int a = r[i - 1], b = r[i - w], c = r[i - w - 1];
        // The seven predictors by index, with 0 unused; a is the left neighbour, b the one above
        // and c the one above-left.
        const int p[] = {0,           a, b, c, a + b - c, a + ((b - c) >> 1), b + ((a - c) >> 1),
                         (a + b) >> 1};
        pred = p[predictor];
      }
      // The difference is taken modulo 65536 and read as signed 16 bits: sample 65535 against
      // prediction 0 gives −1.
      const int diff = static_cast<int16_t>(static_cast<uint16_t>(r[i] - pred));
      // The category is the bit length of the difference's magnitude; −32768 has category 16 and
      // carries no extra bits.
      int cat = 0;
      while ((diff < 0 ? -diff : diff) >> cat) ++cat;
      bits(static_cast<uint32_t>(cat), 5);
      // Negative differences are sent as diff + 2^cat − 1: −3 has category 2 and extra bits 00.
      if (cat > 0 && cat < 16)
        bits(static_cast<uint32_t>(diff < 0 ? diff + (1 << cat) - 1 : diff), cat);
    }
  pad();
  out.insert(out.end(), {0xFF, 0xD9});
  return out;
}

TEST(DicomTest, LosslessJpegPredictorsPointTransformAndRestarts) {
  const int w = 5, h = 4;
  std::vector<int> samples;
  // Pseudo-random 16-bit samples with large jumps between neighbours, so the differences reach
  // high categories.
  for (int i = 0; i < w * h; ++i) samples.push_back((i * 2749 + (i % 3) * 40000) & 0xFFFF);
  for (int predictor = 1; predictor <= 7; ++predictor)
    for (const int pt : {0, 2})
      for (const int restart : {0, 3}) {
        std::vector<int> expected = samples;
        // Rounded to the point transform, since the decoder cannot return anything finer.
        for (int& s : expected) s = (s >> pt) << pt;
        const Bytes jpeg = LosslessJpeg(w, h, 16, predictor, pt, restart, expected);
        TLosslessJpegImage image;
        std::string error;
        ASSERT_TRUE(DecodeLosslessJpeg(jpeg.data(), jpeg.size(), image, &error))
            << predictor << " " << pt << " " << restart << ": " << error;
        EXPECT_EQ(std::vector<int>(image.Samples.begin(), image.Samples.end()), expected)
            << "predictor " << predictor << " pt " << pt << " restart " << restart;
      }
}

TEST(DicomTest, LosslessJpegRejectsBadStreams) {
  std::vector<int> samples(64 * 64);
  for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<int>((i * 7919) % 4096);
  // A 64 by 64, 12-bit image with predictor 1 and no restarts, the base each bad case changes in
  // one byte or truncates.
  const Bytes good = LosslessJpeg(64, 64, 12, 1, 0, 0, samples);
  auto with = [&](size_t at, uint8_t value) {
    Bytes b = good;
    b[at] = value;
    return b;
  };
  // Offsets in the writer's layout: 9/10 width, 20 the count of 1-bit codes, 36 the first
  // value, 59 the scan's table selector.
  const struct {
    const char* name;
    Bytes data;
  } cases[] = {
      {"codes overflow their length", with(20, 3)},
      {"category above 16", with(36, 17)},
      {"scan uses a table never defined", with(59, 0x10)},
      {"frame larger than its data could code", with(9, 0xFF)},
      {"data cut in half", Bytes(good.begin(), good.begin() + static_cast<long>(good.size() / 2))},
      {"not a JPEG", Bytes(100, 0x42)},
  };
  for (const auto& c : cases) {
    TLosslessJpegImage image;
    std::string error;
    EXPECT_FALSE(DecodeLosslessJpeg(c.data.data(), c.data.size(), image, &error)) << c.name;
    EXPECT_FALSE(error.empty()) << c.name;
    // A failed decode must explain itself and leave no samples behind.
    EXPECT_TRUE(image.Samples.empty()) << c.name;
  }
}

TEST(DicomTest, LosslessJpegFramesDecodeThroughTheReader) {
  // With 12 bits stored and a window of 2048 and 4096, 0 maps to black and 4095 to (4095 − 2047.5)
  // / 4095 + 0.5 = 1.0, full white.
  const Bytes jpeg = LosslessJpeg(2, 2, 12, 1, 0, 0, {0, 4095, 2048, 1});
  DataSet d = Make(kLossless);
  d.Image(2, 2, 16)
      .US(0x0028, 0x0101, 12)
      .Text(0x0028, 0x1050, "DS", "2048")
      .Text(0x0028, 0x1051, "DS", "4096")
      .Fragments({jpeg}, false);
  Result r = Load(d.File());
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.samples[0], 0);
  EXPECT_EQ(r.samples[1], 65535);

  // JPEG frames split over several fragments, without an offset table: a frame starts with
  // the fragment that starts a JPEG stream.
  std::vector<Bytes> pieces;
  for (int f = 0; f < 3; ++f) {
    const Bytes jpeg = LosslessJpeg(2, 1, 8, 1, 0, 0, {f * 10, 255 - f});
    const auto half = jpeg.begin() + static_cast<long>(jpeg.size() / 2);
    pieces.emplace_back(jpeg.begin(), half);
    pieces.emplace_back(half, jpeg.end());
  }
  DataSet split = Make(kLossless);
  split.Image(2, 1, 8, 1, "MONOCHROME2", 0, 3)
      .Text(0x0028, 0x1050, "DS", "128")
      .Text(0x0028, 0x1051, "DS", "256")
      .Fragments(pieces, false);
  // Frame 2 was {20, 253} before its stream was split over two fragments.
  r = Load(split.File(), 2);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.samples, (std::vector<int>{20, 253}));
}

// ---- 12-bit sequential JPEG

// A sequential JPEG written from its quantised coefficients (natural order), all tables
// flat: DC categories take 5-bit codes, AC symbols 8-bit ones (EOB, ZRL, then run/size
// pairs), every quantiser is `q`. `sampling` holds each component's H << 4 | V.
struct DctSpec {
  // Defaults: a 16 by 8, 12-bit image, quantiser 2, one component sampled 1 by 1, in one scan
  // without restarts, under an extended sequential frame marker (0xC1).
  int w = 16, h = 8, precision = 12, q = 2;
  std::vector<uint8_t> sampling = {0x11};
  bool interleaved = true;
  int restart = 0;
  uint8_t sof = 0xC1;
  // Supplies the 64 quantised coefficients of component c's block at (bx, by), in natural order,
  // index v × 8 + u.
  std::function<std::array<int, 64>(int c, int bx, int by)> block;
};

// The natural-order index of each zigzag position; code reads b[kZigzag[k]] to send coefficients
// in zigzag order.
constexpr uint8_t kZigzag[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
                                 12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
                                 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
                                 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

Bytes DctJpeg(const DctSpec& spec) {
  const int nc = static_cast<int>(spec.sampling.size());
  // Start of image and one quantisation table of length 67, 8-bit precision and id 0, every entry
  // q.
  Bytes out = {0xFF, 0xD8, 0xFF, 0xDB, 0, 67, 0x00};
  for (int k = 0; k < 64; ++k) out.push_back(static_cast<uint8_t>(spec.q));
  // AC symbols: EOB, ZRL, then run << 4 | size for runs 0 to 15 and sizes 1 to 11, 178 in all; a
  // symbol's index is also its 8-bit code.
  std::vector<uint8_t> acSymbols = {0x00, 0xF0};
  for (int r = 0; r < 16; ++r)
    for (int sz = 1; sz <= 11; ++sz) acSymbols.push_back(static_cast<uint8_t>(r << 4 | sz));
  // Both tables in one segment: 2 length bytes, 1 + 16 counts + 16 DC symbols, then 1 + 16 counts
  // + 178 AC symbols, 230 bytes.
  const int dht = 2 + 17 + 16 + 17 + static_cast<int>(acSymbols.size());
  out.insert(out.end(), {0xFF, 0xC4, static_cast<uint8_t>(dht >> 8), static_cast<uint8_t>(dht)});
  out.push_back(0x00);
  // Sixteen DC codes of length 5 for categories 0 to 15, so a category is its own code, as in the
  // lossless writer.
  for (int l = 1; l <= 16; ++l) out.push_back(l == 5 ? 16 : 0);
  for (int v = 0; v < 16; ++v) out.push_back(static_cast<uint8_t>(v));
  out.push_back(0x10);
  for (int l = 1; l <= 16; ++l) out.push_back(l == 8 ? static_cast<uint8_t>(acSymbols.size()) : 0);
  out.insert(out.end(), acSymbols.begin(), acSymbols.end());
  const int sofLength = 8 + 3 * nc;
  out.insert(out.end(), {0xFF, spec.sof, 0, static_cast<uint8_t>(sofLength),
                         static_cast<uint8_t>(spec.precision), static_cast<uint8_t>(spec.h >> 8),
                         static_cast<uint8_t>(spec.h), static_cast<uint8_t>(spec.w >> 8),
                         static_cast<uint8_t>(spec.w), static_cast<uint8_t>(nc)});
  int hMax = 1, vMax = 1;
  for (int c = 0; c < nc; ++c) {
    // Component id c + 1, its sampling byte and quantisation table 0; the largest factors set the
    // MCU size.
    out.insert(out.end(), {static_cast<uint8_t>(c + 1), spec.sampling[c], 0});
    hMax = std::max(hMax, spec.sampling[c] >> 4);
    vMax = std::max(vMax, spec.sampling[c] & 15);
  }
  if (spec.restart)
    out.insert(out.end(), {0xFF, 0xDD, 0, 4, 0, static_cast<uint8_t>(spec.restart)});

  uint32_t acc = 0;
  int count = 0;
  // Bits go out most significant first, with a zero stuffed after each 0xFF byte.
  auto bits = [&](uint32_t v, int n) {
    for (int i = n - 1; i >= 0; --i) {
      acc = acc << 1 | (v >> i & 1);
      if (++count == 8) {
        out.push_back(static_cast<uint8_t>(acc));
        if ((acc & 0xFF) == 0xFF) out.push_back(0);
        acc = 0, count = 0;
      }
    }
  };
  // Returns the extra bits of v and sets cat to its bit length; negatives become v + 2^cat − 1.
  auto value = [&](int v, int& cat) {
    cat = 0;
    while ((v < 0 ? -v : v) >> cat) ++cat;
    return static_cast<uint32_t>(v < 0 ? v + (1 << cat) - 1 : v);
  };
  // One DC predictor per component, zeroed at every scan and restart.
  std::vector<int> pred(static_cast<size_t>(nc), 0);
  auto code = [&](int c, int bx, int by) {
    const std::array<int, 64> b = spec.block(c, bx, by);
    int cat;
    const uint32_t dc = value(b[0] - pred[static_cast<size_t>(c)], cat);
    pred[static_cast<size_t>(c)] = b[0];
    bits(static_cast<uint32_t>(cat), 5);
    bits(dc, cat);
    int run = 0;
    for (int k = 1; k < 64; ++k) {
      const int v = b[kZigzag[k]];
      if (v == 0) {
        ++run;
        continue;
      }
      // Runs of 16 zeros or more are sent as ZRL, symbol index 1, before the coefficient they
      // precede.
      for (; run >= 16; run -= 16) bits(1, 8);  // ZRL
      const uint32_t extra = value(v, cat);
      const auto at = std::find(acSymbols.begin(), acSymbols.end(), run << 4 | cat);
      bits(static_cast<uint32_t>(at - acSymbols.begin()), 8);
      bits(extra, cat);
      run = 0;
    }
    // EOB only when zeros remain; a block whose last coefficient is non-zero ends without one.
    if (run) bits(0, 8);  // EOB
  };
  int mcus = 0, rst = 0;
  // Called before each MCU; at every restart-interval boundary it fills the partial byte, writes
  // the next RST marker in the cycle of eight and clears the DC predictors.
  auto mcuStart = [&]() {
    if (spec.restart && mcus > 0 && mcus % spec.restart == 0) {
      while (count) bits(1, 1);
      out.insert(out.end(), {0xFF, static_cast<uint8_t>(0xD0 + (rst++ & 7))});
      std::fill(pred.begin(), pred.end(), 0);
    }
    ++mcus;
  };
  // A scan header naming the components, each using DC and AC table 0, with spectral selection 0
  // to 63 and no approximation, as a sequential scan needs.
  auto scanHeader = [&](const std::vector<int>& comps) {
    out.insert(out.end(), {0xFF, 0xDA, 0, static_cast<uint8_t>(6 + 2 * comps.size()),
                           static_cast<uint8_t>(comps.size())});
    for (int c : comps) out.insert(out.end(), {static_cast<uint8_t>(c + 1), 0x00});
    out.insert(out.end(), {0, 63, 0});
    mcus = 0, rst = 0;
    std::fill(pred.begin(), pred.end(), 0);
  };
  auto finishScan = [&]() {
    while (count) bits(1, 1);
  };
  // MCUs across and down, rounded up: 32 wide with hMax 2 gives 2 across.
  const int mcusX = (spec.w + 8 * hMax - 1) / (8 * hMax);
  const int mcusY = (spec.h + 8 * vMax - 1) / (8 * vMax);
  // Only several components interleave; a single component, or interleaved false, codes each
  // component in its own scan with one block per MCU.
  if (spec.interleaved && nc > 1) {
    std::vector<int> all;
    for (int c = 0; c < nc; ++c) all.push_back(c);
    scanHeader(all);
    for (int my = 0; my < mcusY; ++my)
      for (int mx = 0; mx < mcusX; ++mx) {
        mcuStart();
        for (int c = 0; c < nc; ++c) {
          const int hc = spec.sampling[c] >> 4, vc = spec.sampling[c] & 15;
          for (int by = 0; by < vc; ++by)
            for (int bx = 0; bx < hc; ++bx) code(c, mx * hc + bx, my * vc + by);
        }
      }
    finishScan();
  } else {
    for (int c = 0; c < nc; ++c) {
      scanHeader({c});
      const int hc = spec.sampling[c] >> 4, vc = spec.sampling[c] & 15;
      // A component's size in samples, scaled by its factors and rounded up: 20 wide with factor 1
      // against hMax 2 gives 10, so 2 blocks across.
      const int cw = (spec.w * hc + hMax - 1) / hMax, ch = (spec.h * vc + vMax - 1) / vMax;
      for (int by = 0; by < (ch + 7) / 8; ++by)
        for (int bx = 0; bx < (cw + 7) / 8; ++bx) {
          mcuStart();
          code(c, bx, by);
        }
      finishScan();
    }
  }
  out.insert(out.end(), {0xFF, 0xD9});
  return out;
}

// Blocks of DC only: every sample of a block is 2048 + DC x q / 8.
TEST(DicomTest, TwelveBitJpegBlocksLandWhereTheyBelong) {
  auto dcOnly = [](int c, int bx, int by) {
    std::array<int, 64> b{};
    // DC values are multiples of 4 from −120 to 116, so DC × q / 8 with q 2 is a whole number:
    // −120 gives 2048 − 30 = 2018.
    b[0] = 4 * ((c * 37 + bx * 11 + by * 5) % 60) - 120;
    return b;
  };
  struct Case {
    const char* name;
    int w, h;
    std::vector<uint8_t> sampling;
    bool interleaved;
    int restart;
  };
  const Case cases[] = {
      {"gray", 24, 16, {0x11}, true, 0},
      {"gray with restarts", 24, 16, {0x11}, true, 2},
      {"gray of partial blocks", 13, 9, {0x11}, true, 0},
      {"colour 4:2:0 interleaved", 32, 16, {0x22, 0x11, 0x11}, true, 0},
      {"colour 4:2:0 with restarts", 32, 32, {0x22, 0x11, 0x11}, true, 1},
      {"colour 4:2:2 one scan per component", 20, 13, {0x21, 0x11, 0x11}, false, 0},
      {"colour 4:2:0 one scan each, restarts", 20, 13, {0x22, 0x11, 0x11}, false, 3},
  };
  for (const Case& c : cases) {
    DctSpec spec;
    spec.w = c.w;
    spec.h = c.h;
    spec.sampling = c.sampling;
    spec.interleaved = c.interleaved;
    spec.restart = c.restart;
    spec.block = dcOnly;
    const Bytes jpeg = DctJpeg(spec);
    ASSERT_EQ(JpegFramePrecision(jpeg.data(), jpeg.size()), 12) << c.name;
    TDctJpegImage image;
    std::string error;
    ASSERT_TRUE(DecodeDctJpeg(jpeg.data(), jpeg.size(), image, &error)) << c.name << ": " << error;
    const int nc = static_cast<int>(c.sampling.size());
    ASSERT_EQ(image.Width, c.w);
    ASSERT_EQ(image.Height, c.h);
    ASSERT_EQ(image.Components, nc);
    int hMax = 1, vMax = 1;
    for (uint8_t s : c.sampling) hMax = std::max(hMax, s >> 4), vMax = std::max(vMax, s & 15);
    int wrong = 0;
    for (int y = 0; y < c.h; ++y)
      for (int x = 0; x < c.w; ++x)
        for (int k = 0; k < nc; ++k) {
          // The block holding sample x of component k: x scaled by its factor, then divided by 8;
          // for 4:2:0 chroma, x 13 falls in block 13 / 2 / 8 = 0.
          const int bx = x * (c.sampling[k] >> 4) / hMax / 8;
          const int by = y * (c.sampling[k] & 15) / vMax / 8;
          const int expected = 2048 + dcOnly(k, bx, by)[0] * spec.q / 8;
          // Samples are interleaved per pixel, component fastest.
          wrong += image.Samples[(static_cast<size_t>(y) * c.w + x) * nc + k] != expected;
        }
    EXPECT_EQ(wrong, 0) << c.name;
  }
}

// AC coefficients (with a run past 16 zeros) through the inverse DCT, against its formula.
TEST(DicomTest, TwelveBitJpegInverseTransform) {
  DctSpec spec;
  spec.w = spec.h = 8;
  spec.q = 3;
  spec.block = [](int, int, int) {
    std::array<int, 64> b{};
    b[0] = 100;
    b[1] = -40;     // u 1, v 0
    b[8 + 2] = 25;  // u 2, v 1
    // Coefficient 63 is also last in zigzag order, so it follows a run long enough to need ZRL.
    b[63] = 7;      // the last coefficient, after a long run of zeros
    return b;
  };
  const Bytes jpeg = DctJpeg(spec);
  TDctJpegImage image;
  std::string error;
  ASSERT_TRUE(DecodeDctJpeg(jpeg.data(), jpeg.size(), image, &error)) << error;
  const std::array<int, 64> coef = spec.block(0, 0, 0);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) {
      double s = 0;
      for (int v = 0; v < 8; ++v)
        for (int u = 0; u < 8; ++u) {
          // The reference inverse DCT with orthonormal scaling: each coefficient times q, the sum
          // divided by 4 and shifted by 2048; 0.51 allows for the decoder rounding to whole
          // samples.
          const double cu = u ? 1 : std::sqrt(0.5), cv = v ? 1 : std::sqrt(0.5);
          s += cu * cv * coef[v * 8 + u] * spec.q * std::cos((2 * x + 1) * u * M_PI / 16) *
               std::cos((2 * y + 1) * v * M_PI / 16);
        }
      const double expected = 2048 + s / 4;
      EXPECT_NEAR(image.Samples[static_cast<size_t>(y) * 8 + x], expected, 0.51) << x << "," << y;
    }
}

TEST(DicomTest, TwelveBitJpegRejectsWhatItCannotDecode) {
  DctSpec spec;
  spec.w = spec.h = 256;
  spec.block = [](int, int bx, int by) {
    std::array<int, 64> b{};
    // DC and the first AC coefficient vary with the block's position across the 256 by 256 image.
    b[0] = bx * 8 - by * 4;
    b[1] = bx - by;
    return b;
  };
  const Bytes good = DctJpeg(spec);
  DctSpec progressive = spec;
  progressive.sof = 0xC2;
  DctSpec lossless = spec;
  lossless.sof = 0xC3;
  // The byte at 2 + 69 + 4 + 17 + 16 = 108 is the AC table's class and id, 0x10; making it 0x11
  // defines AC table 1 while the scan still asks for table 0.
  Bytes noAc = good;
  // the AC table's class and id byte: after SOI, the DQT (69 bytes) and the DC table
  noAc[2 + 69 + 4 + 17 + 16] = 0x11;
  const struct {
    const char* name;
    Bytes data;
    const char* message;
  } cases[] = {
      {"progressive", DctJpeg(progressive), "progressive"},
      {"lossless", DctJpeg(lossless), "not a sequential"},
      {"scan uses an AC table never defined", noAc, "missing Huffman table"},
      {"data cut in half", Bytes(good.begin(), good.begin() + static_cast<long>(good.size() / 2)),
       "ends early"},
      {"not a JPEG", Bytes(100, 0x42), "start of image"},
  };
  for (const auto& c : cases) {
    TDctJpegImage image;
    std::string error;
    EXPECT_FALSE(DecodeDctJpeg(c.data.data(), c.data.size(), image, &error)) << c.name;
    EXPECT_NE(error.find(c.message), std::string::npos) << c.name << ": " << error;
    EXPECT_TRUE(image.Samples.empty()) << c.name;
  }
}

// A 12-bit JPEG frame (marked baseline, as some writers do) shows as its samples would native.
TEST(DicomTest, TwelveBitJpegFramesDecodeThroughTheReader) {
  DctSpec spec;
  spec.w = 16;
  spec.h = 8;
  spec.block = [](int, int bx, int) {
    std::array<int, 64> b{};
    b[0] = bx ? 400 : -400;  // samples 2148 and 1948
    return b;
  };
  // The window of 2048 and 101 puts 1948 below its bottom, (1948 − 2047.5) / 100 + 0.5 < 0, and
  // 2148 above its top, so the first block is black and sample 15, in the second block, white.
  DataSet d = Make("1.2.840.10008.1.2.4.50");
  d.Image(16, 8, 16)
      .US(0x0028, 0x0101, 12)
      .Text(0x0028, 0x1050, "DS", "2048")
      .Text(0x0028, 0x1051, "DS", "101")
      .Fragments({DctJpeg(spec)}, false);
  const Result r = Load(d.File());
  ASSERT_TRUE(r.ok) << r.error;
  ASSERT_EQ(r.format, ze16g);
  EXPECT_EQ(r.samples[0], 0);
  EXPECT_EQ(r.samples[15], 65535);
}

// JPEG 2000 frames hold the stored values: signed data, rescale, window and inversion then
// work as they do on native pixels.
TEST(DicomTest, Jpeg2000FramesGiveTheNativePicture) {
  struct Case {
    const char* name;
    const char* ts;
    int bits, stored, samples;
    const char* photometric;
    bool isSigned, mct;
  };
  const Case cases[] = {
      {"signed 12-bit CT", "1.2.840.10008.1.2.4.90", 16, 12, 1, "MONOCHROME2", true, false},
      {"unsigned 16-bit", "1.2.840.10008.1.2.4.91", 16, 16, 1, "MONOCHROME2", false, false},
      {"8-bit MONOCHROME1", "1.2.840.10008.1.2.4.90", 8, 8, 1, "MONOCHROME1", false, false},
      {"colour with the component transform", "1.2.840.10008.1.2.4.90", 8, 8, 3, "YBR_RCT", false,
       true},
  };
  const int w = 5, h = 3;
  for (const Case& c : cases) {
    // A deterministic pattern over the stored range; signed cases shift it down by half the range,
    // so 12 bits give −2048 to 2047.
    auto value = [&](int comp, int x, int y) {
      const int range = 1 << c.stored;
      const int v = (x * 977 + y * 1543 + comp * 401) % range;
      return c.isSigned ? v - range / 2 : v;
    };
    j2ktest::Spec spec;
    spec.w = w;
    spec.h = h;
    spec.jp2 = false;
    spec.mct = c.mct;
    spec.comps.assign(static_cast<size_t>(c.samples), j2ktest::Comp{c.stored, c.isSigned});
    spec.value = value;
    std::vector<int> native;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        for (int comp = 0; comp < c.samples; ++comp) native.push_back(value(comp, x, y));
    // For kExplicitLE the same values go in as native pixels, colour labelled RGB; otherwise the
    // pixel data is two copies of the encoded picture behind an offset table, under the case's
    // photometric, and frame 1, the second, is loaded.
    auto build = [&](const std::string& ts) {
      const bool colour = c.samples == 3;
      DataSet d = Make(ts);
      d.Image(w, h, c.bits, c.samples, colour ? "RGB" : c.photometric, c.isSigned ? 1 : 0)
          .US(0x0028, 0x0101, c.stored)
          .Text(0x0028, 0x1052, "DS", "-1024")
          .Text(0x0028, 0x1053, "DS", "2");
      if (ts == kExplicitLE) {
        d.Pixels(native, c.bits);
      } else {
        DataSet e = Make(ts);
        e.Image(w, h, c.bits, c.samples, c.photometric, c.isSigned ? 1 : 0)
            .US(0x0028, 0x0101, c.stored)
            .Text(0x0028, 0x1052, "DS", "-1024")
            .Text(0x0028, 0x1053, "DS", "2")
            .Fragments({j2ktest::Encode(spec), j2ktest::Encode(spec)}, true);
        return e.File();
      }
      return d.File();
    };
    // The native picture is the reference: both must decode and agree in format and every sample.
    const Result expected = Load(build(kExplicitLE));
    const Result r = Load(build(c.ts), 1);
    ASSERT_TRUE(expected.ok) << c.name << ": " << expected.error;
    ASSERT_TRUE(r.ok) << c.name << ": " << r.error;
    EXPECT_EQ(r.format, expected.format) << c.name;
    EXPECT_EQ(r.samples, expected.samples) << c.name;
  }
}

TEST(DicomTest, DeflatedDataSetIsInflated) {
  DataSet inner = Make(kExplicitLE);
  inner.Image(2, 1, 8)
      .Text(0x0028, 0x1050, "DS", "128")
      .Text(0x0028, 0x1051, "DS", "256")
      .Pixels({0, 200}, 8);
  // Room for the whole deflated body; Z_FINISH must complete in one call, as the Z_STREAM_END
  // check requires.
  Bytes packed(inner.body.size() + 64);
  z_stream z{};
  // Negative window bits make zlib write raw deflate data with no header or checksum; only the
  // body is packed, and File still writes the meta header uncompressed ahead of it.
  ASSERT_EQ(deflateInit2(&z, 9, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
  z.next_in = inner.body.data();
  z.avail_in = static_cast<uInt>(inner.body.size());
  z.next_out = packed.data();
  z.avail_out = static_cast<uInt>(packed.size());
  ASSERT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  packed.resize(z.total_out);
  deflateEnd(&z);
  DataSet d = Make("1.2.840.10008.1.2.1.99");
  d.body = packed;
  const Result r = Load(d.File());
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.samples, (std::vector<int>{0, 200}));
}

// ---- what is refused, and bad input

TEST(DicomTest, RefusesWhatItCannotDecode) {
  struct Case {
    const char* name;
    Bytes file;
    const char* message;
  };
  auto encapsulated = [](const char* ts) {
    DataSet d = Make(ts);
    // One fragment of sixteen 0x55 bytes, valid data for none of these syntaxes.
    d.Image(2, 1, 8).Fragments({Bytes(16, 0x55)}, false);
    return d.File();
  };
  DataSet shortData = Make(kExplicitLE);
  // 64 × 64 8-bit pixels need 4096 bytes but only 3 follow.
  shortData.Image(64, 64, 8).Pixels({1, 2, 3}, 8);
  DataSet cut = Make(kExplicitLE);
  // The element declares 4096 bytes but the file ends after 100.
  cut.Image(64, 64, 8).Header(0x7FE0, 0x0010, "OB", 64 * 64);
  cut.body.insert(cut.body.end(), 100, 0x22);
  DataSet noItem = Make(kRle);
  // Undefined-length pixel data followed by bytes that are not an item tag.
  noItem.Image(2, 1, 8).Header(0x7FE0, 0x0010, "OB", 0xFFFFFFFF);
  noItem.body.insert(noItem.body.end(), 16, 0x11);
  const std::vector<Case> cases = {
      {"MPEG", encapsulated("1.2.840.10008.1.2.4.100"), "MPEG"},
      {"unknown compression", encapsulated("1.2.840.10008.1.2.4.999"), "cannot be decoded"},
      {"JPEG 2000 garbage", encapsulated("1.2.840.10008.1.2.4.90"), "JPEG 2000"},
      {"JPEG-LS garbage", encapsulated("1.2.840.10008.1.2.4.80"), "JPEG-LS"},
      {"lossless garbage", encapsulated(kLossless), "lossless JPEG"},
      {"RLE garbage", encapsulated(kRle), "RLE"},
      {"frame longer than the pixel data", shortData.File(), "disagrees"},
      {"pixels past the end", cut.File(), "does not fit"},
      {"no item tag", noItem.File(), "item tag"},
  };
  for (const Case& c : cases) {
    const Result r = Load(c.file);
    EXPECT_FALSE(r.ok) << c.name;
    EXPECT_NE(r.error.find(c.message), std::string::npos) << c.name << ": " << r.error;
  }
}

TEST(DicomTest, BadInputFailsCleanly) {
  std::vector<Bytes> files;
  // sequences nested far deeper than any real file
  DataSet deep = Make(kExplicitLE);
  // 200 nested sequences and items, all of undefined length and never closed.
  for (int i = 0; i < 200; ++i) {
    deep.Header(0x0008, 0x1115, "SQ", 0xFFFFFFFF);
    zet::Put16(deep.body, 0xFFFE), zet::Put16(deep.body, 0xE000), zet::Put32(deep.body, 0xFFFFFFFF);
  }
  files.push_back(deep.File());
  // an undefined length that never closes, and a length past the file
  DataSet open = Make(kExplicitLE);
  open.Image(2, 1, 8).Header(0x0008, 0x1115, "SQ", 0xFFFFFFFF);
  files.push_back(open.File());
  DataSet past = Make(kExplicitLE);
  // A length near 2 GiB in a file of a few hundred bytes.
  past.Header(0x0008, 0x0060, "UT", 0x7FFFFFF0);
  files.push_back(past.File());
  // offset tables pointing anywhere
  DataSet table = Make(kRle);
  table.Image(2, 1, 8, 1, "MONOCHROME2", 0, 2).Header(0x7FE0, 0x0010, "OB", 0xFFFFFFFF);
  // An 8-byte offset table with entries 0xFFFFFF00 and 7 for two frames, then a single 4-byte
  // fragment.
  zet::Put16(table.body, 0xFFFE), zet::Put16(table.body, 0xE000), zet::Put32(table.body, 8);
  zet::Put32(table.body, 0xFFFFFF00), zet::Put32(table.body, 7);
  zet::Put16(table.body, 0xFFFE), zet::Put16(table.body, 0xE000), zet::Put32(table.body, 4);
  zet::Put32(table.body, 0);
  files.push_back(table.File());
  // an offset table with fewer entries than frames
  DataSet shortTable = Make(kRle);
  shortTable.Image(2, 1, 8, 1, "MONOCHROME2", 0, 2).Header(0x7FE0, 0x0010, "OB", 0xFFFFFFFF);
  zet::Put16(shortTable.body, 0xFFFE), zet::Put16(shortTable.body, 0xE000);
  // A 4-byte offset table, one entry for two frames, then one 4-byte fragment.
  zet::Put32(shortTable.body, 4), zet::Put32(shortTable.body, 0);
  zet::Put16(shortTable.body, 0xFFFE), zet::Put16(shortTable.body, 0xE000);
  zet::Put32(shortTable.body, 4), zet::Put32(shortTable.body, 0);
  files.push_back(shortTable.File());
  // an absurd frame count and size against a tiny pixel value
  DataSet frames = Make(kExplicitLE);
  // Frames of 65535 by 65535 samples, a million of them, over 4 bytes of pixel data.
  frames.Image(65535, 65535, 16, 1, "MONOCHROME2", 0, 1000000).Pixels({1, 2}, 16);
  files.push_back(frames.File());
  for (size_t i = 0; i < files.size(); ++i) {
    // Asks for frame index 1; none of these files may produce samples.
    const Result r = Load(files[i], 1);
    EXPECT_TRUE(r.samples.empty()) << "file " << i;
  }
  // every prefix of a valid file: a clean result, never a crash
  DataSet good = Make(kExplicitLE);
  good.Image(3, 2, 16, 1, "MONOCHROME2", 1)
      .Text(0x0028, 0x1052, "DS", "-5")
      .Pixels({1, 2, 3, 4, 5, 6}, 16);
  const Bytes file = good.File();
  // Results are ignored; every truncation of the file must simply return.
  for (size_t n = 0; n < file.size(); ++n) Load(Bytes(file.begin(), file.begin() + n));
}

TEST(DicomTest, LoaderPagesThroughFrames) {
  std::vector<int> all;
  for (int f = 0; f < 3; ++f) all.insert(all.end(), {f * 100, f * 100});
  DataSet d = Make(kExplicitLE);
  d.Image(2, 1, 8, 1, "MONOCHROME2", 0, 3)
      .Text(0x0028, 0x1050, "DS", "128")
      .Text(0x0028, 0x1051, "DS", "256")
      .Pixels(all, 8);
  const Bytes file = d.File();
  TZetIO io;
  // Frame index 2 of three is {200, 200}; the window leaves 200 as stored, and the loader records
  // the image count and the file type.
  io.Params.SetImageIndex(2);
  ASSERT_TRUE(io.LoadFromBuffer(file.data(), file.size(), ioDICOM));
  EXPECT_EQ(io.Params.ImageCount(), 3);
  EXPECT_EQ(io.AttachedBitmap()->Pixels_ze8(0, 0), 200);
  EXPECT_EQ(io.Params.FileType, ioDICOM);
}

}  // namespace
}  // namespace zet
