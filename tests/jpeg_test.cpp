/*
 * Checks the JPEG reader, DecodeJpegStream, against libjpeg itself. MakeJpeg writes fixtures with
 * the library from a JpegLayout, Decode decodes the same bytes with the library to give reference
 * rows, and Pixels strips the bitmap's row padding so the two compare byte for byte. DecodeJpeg
 * wraps the reader with a memory stream, an abort flag and an error text, and returns the rows it
 * decoded. Files are damaged by patching bytes found with FindMarker or by cutting them short, to
 * check limits, warnings and messages. Later tests go through TZetIO's JPEG entry points and edit
 * a TZEMarkerList directly.
 */
#include "formats/jpeg.h"

#include <gtest/gtest.h>

// jpeglib.h needs size_t and FILE declared first.
#include <cstddef>
#include <cstdio>
// clang-format off
#include <jpeglib.h>
#include <jerror.h>
// clang-format on

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "imaging/settings.h"
#include "loader/io.h"
#include "tests/test_support.h"

// Fixtures name only the fields that matter; the rest keep their defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace zet {
namespace {

using namespace std::string_literals;

// ---- a tiny JPEG writer over libjpeg (the fixtures are always valid: the library's
// default error handler is fine here)

struct Marker {
  // A segment to write: the marker code and its payload, without the length field.
  int type;
  Bytes data;
};

// What MakeJpeg writes; the default is a 37 x 23 RGB picture stored as YCbCr at quality 90,
// without JFIF.
struct JpegLayout {
  int w = 37;
  int h = 23;
  J_COLOR_SPACE input = JCS_RGB;  // JCS_GRAYSCALE, JCS_RGB or JCS_CMYK samples
  J_COLOR_SPACE stored = JCS_YCbCr;
  bool progressive = false;
  int quality = 90;
  int densityUnit = -1;  // -1: no JFIF marker
  int densityX = 1, densityY = 1;
  std::vector<Marker> markers;  // written after the library's own APP0/APP14
  bool tablesOnly = false;      // the tables alone, no picture
  bool abbreviated = false;     // the picture without its tables
};

int Components(J_COLOR_SPACE space) {
  return space == JCS_GRAYSCALE ? 1 : space == JCS_CMYK ? 4 : 3;
}

// Shading that differs per channel and position: enough structure for the IDCT to matter.
uint8_t Sample(int x, int y, int c) {
  // Sample(1, 1, 0) = (7 + 11 + 0) % 256 = 18.
  return static_cast<uint8_t>((x * (7 + 3 * c) + y * (11 - 2 * c) + (x ^ y) * c) % 256);
}

// Writes the layout with libjpeg into a buffer the library allocates; the bytes are copied out and
// the buffer freed.
Bytes MakeJpeg(const JpegLayout& s) {
  jpeg_compress_struct c{};
  jpeg_error_mgr err{};
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* out = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&c, &out, &size);
  c.image_width = static_cast<JDIMENSION>(s.w);
  c.image_height = static_cast<JDIMENSION>(s.h);
  c.input_components = Components(s.input);
  c.in_color_space = s.input;
  // Colour space, quality and progression are set after jpeg_set_defaults, which would reset them.
  jpeg_set_defaults(&c);
  jpeg_set_colorspace(&c, s.stored);
  jpeg_set_quality(&c, s.quality, TRUE);
  if (s.progressive) jpeg_simple_progression(&c);
  // The JFIF marker is written only for a density unit of 0 or more.
  c.write_JFIF_header = s.densityUnit >= 0;
  if (s.densityUnit >= 0) {
    c.density_unit = static_cast<UINT8>(s.densityUnit);
    c.X_density = static_cast<UINT16>(s.densityX);
    c.Y_density = static_cast<UINT16>(s.densityY);
  }
  if (s.tablesOnly) {
    // Writes a tables-only stream: the quantisation and Huffman tables and no frame.
    jpeg_write_tables(&c);
  } else {
    // Suppressing the tables and passing FALSE to jpeg_start_compress leaves them out, for a
    // picture that needs a separate tables stream.
    if (s.abbreviated) jpeg_suppress_tables(&c, TRUE);
    jpeg_start_compress(&c, s.abbreviated ? FALSE : TRUE);
    // Extra markers must go after jpeg_start_compress, which writes the library's own header
    // segments, and before the first scanline.
    for (const Marker& m : s.markers)
      jpeg_write_marker(&c, m.type, m.data.data(), static_cast<unsigned>(m.data.size()));
    const int n = Components(s.input);
    Bytes row(static_cast<size_t>(s.w) * n);
    while (c.next_scanline < c.image_height) {
      const int y = static_cast<int>(c.next_scanline);
      for (int x = 0; x < s.w; ++x)
        for (int k = 0; k < n; ++k) row[static_cast<size_t>(x) * n + k] = Sample(x, y, k);
      JSAMPROW rows[1] = {row.data()};
      jpeg_write_scanlines(&c, rows, 1);
    }
    jpeg_finish_compress(&c);
  }
  jpeg_destroy_compress(&c);
  Bytes file(out, out + size);
  std::free(out);
  return file;
}

// The library's own decode of the same bytes, rows packed.
struct Reference {
  int w = 0, h = 0, n = 0;
  Bytes pixels;
};

// The library's decode of the bytes: warnings are silenced, and the output colour space, the
// 1/scale size and the DCT method are chosen to match the reader's settings in each test.
Reference Decode(const Bytes& file, J_COLOR_SPACE out, int scale = 1,
                 J_DCT_METHOD dct = JDCT_ISLOW) {
  jpeg_decompress_struct d{};
  jpeg_error_mgr err{};
  d.err = jpeg_std_error(&err);
  err.emit_message = [](j_common_ptr, int) {};
  jpeg_create_decompress(&d);
  jpeg_mem_src(&d, file.data(), static_cast<unsigned long>(file.size()));
  jpeg_read_header(&d, TRUE);
  d.out_color_space = out;
  d.scale_num = 1;
  d.scale_denom = static_cast<unsigned>(scale);
  d.dct_method = dct;
  jpeg_start_decompress(&d);
  Reference r{
      static_cast<int>(d.output_width), static_cast<int>(d.output_height), d.output_components, {}};
  r.pixels.resize(static_cast<size_t>(r.w) * r.h * r.n);
  while (d.output_scanline < d.output_height) {
    JSAMPROW rows[1] = {r.pixels.data() + static_cast<size_t>(d.output_scanline) * r.w * r.n};
    jpeg_read_scanlines(&d, rows, 1);
  }
  jpeg_finish_decompress(&d);
  jpeg_destroy_decompress(&d);
  return r;
}

// The bitmap's rows packed, without their padding.
Bytes Pixels(TZEBitmap& b) {
  Bytes out;
  // Row bytes without padding: 37 pixels at 24 bits give 111.
  const size_t n = static_cast<size_t>(b.Width()) * b.BitCount() / 8;
  for (int y = 0; y < b.Height(); ++y) out.insert(out.end(), b.ScanLine(y), b.ScanLine(y) + n);
  return out;
}

struct Result {
  int rows = 0;
  bool aborted = false;
  std::string error;
};

// The caller's progress record is used when given, but its Aborting always points at r.aborted;
// rows is the reader's count of decoded rows.
Result DecodeJpeg(const Bytes& file, TZEBitmap& bitmap, TIOParams& params,
                  TJpegDecodeOptions options = {}, TProgressRec* progressIn = nullptr) {
  Result r;
  TProgressRec local;
  TProgressRec& progress = progressIn ? *progressIn : local;
  progress.Aborting = &r.aborted;
  options.ErrorText = &r.error;
  TZEMemoryStream stream(file.data(), file.size());
  r.rows = DecodeJpegStream(stream, bitmap, params, progress, options);
  return r;
}

// zero appends a terminating 0, as identifiers such as ICC_PROFILE need.
Bytes Text(const std::string& s, bool zero = false) {
  Bytes b(s.begin(), s.end());
  if (zero) b.push_back(0);
  return b;
}

// The offset of the first FF xx marker of the given type.
size_t FindMarker(const Bytes& file, uint8_t type) {
  for (size_t i = 0; i + 1 < file.size(); ++i)
    if (file[i] == 0xFF && file[i + 1] == type) return i;
  // Returns the file size when there is no such marker.
  return file.size();
}

// An APP2 ICC payload: the zero-terminated identifier, the one-based chunk number, the chunk count
// and the profile bytes.
Bytes IccChunk(int sequence, int count, const std::string& payload) {
  Bytes b = Text("ICC_PROFILE", true);
  b.push_back(static_cast<uint8_t>(sequence));
  b.push_back(static_cast<uint8_t>(count));
  b.insert(b.end(), payload.begin(), payload.end());
  return b;
}

// ---- colour spaces and pixels

struct ColourCase {
  const char* name;
  J_COLOR_SPACE input, stored;
  // native lets gray and CMYK files keep their own pixel format instead of 24-bit colour; raw
  // keeps the stored components without conversion.
  bool native, raw;
  TZEPixelFormat format;
  TIOJPEGColorspace colorSpace;
  int samples;
  J_COLOR_SPACE reference;  // the library's output that our bitmap must equal
};

TEST(JPEG, DecodesEveryColourSpaceStraightIntoTheBitmap) {
  // BGR is the reference because the 24-bit bitmap keeps blue first. Raw decodes keep the stored
  // order, YCbCr for YCbCr and red first for RGB, so they match the library's output in that
  // space.
  const ColourCase cases[] = {
      {"YCbCr", JCS_RGB, JCS_YCbCr, false, false, ze24RGB, ioJPEG_YCbCr, 3, JCS_EXT_BGR},
      {"YCbCr native", JCS_RGB, JCS_YCbCr, true, false, ze24RGB, ioJPEG_YCbCr, 3, JCS_EXT_BGR},
      {"YCbCr raw", JCS_RGB, JCS_YCbCr, false, true, ze24RGB, ioJPEG_YCbCr, 3, JCS_YCbCr},
      {"RGB", JCS_RGB, JCS_RGB, false, false, ze24RGB, ioJPEG_RGB, 3, JCS_EXT_BGR},
      {"RGB raw keeps red first", JCS_RGB, JCS_RGB, false, true, ze24RGB, ioJPEG_RGB, 3, JCS_RGB},
      {"gray", JCS_GRAYSCALE, JCS_GRAYSCALE, false, false, ze24RGB, ioJPEG_GRAYLEV, 1, JCS_EXT_BGR},
      {"gray native", JCS_GRAYSCALE, JCS_GRAYSCALE, true, false, ze8g, ioJPEG_GRAYLEV, 1,
       JCS_GRAYSCALE},
      {"CMYK native", JCS_CMYK, JCS_CMYK, true, false, zeCMYK, ioJPEG_CMYK, 4, JCS_CMYK},
      {"YCCK native", JCS_CMYK, JCS_YCCK, true, false, zeCMYK, ioJPEG_YCbCrK, 4, JCS_CMYK},
  };
  for (const ColourCase& t : cases) {
    SCOPED_TRACE(t.name);
    const Bytes file = MakeJpeg({.input = t.input, .stored = t.stored});
    TZEBitmap bitmap;
    TIOParams params;
    const Result r =
        DecodeJpeg(file, bitmap, params, {.NativePixelFormat = t.native, .RawComponents = t.raw});
    ASSERT_FALSE(r.aborted) << r.error;
    // 23 is the layout's default height: every row was decoded.
    EXPECT_EQ(r.rows, 23);
    EXPECT_EQ(bitmap.PixelFormat(), t.format);
    EXPECT_EQ(params.JPEG_ColorSpace, t.colorSpace);
    EXPECT_EQ(params.SamplesPerPixel, t.samples);
    EXPECT_EQ(params.BitsPerSample, 8);
    EXPECT_EQ(params.ImageCount(), 1);
    EXPECT_EQ(params.JPEG_WarningTot, 0);
    // Byte for byte equal to the library's decode in the reference space.
    EXPECT_EQ(Pixels(bitmap), Decode(file, t.reference).pixels);
  }
}

TEST(JPEG, GrayWithoutNativeFormatHasEqualChannels) {
  const Bytes file = MakeJpeg({.input = JCS_GRAYSCALE, .stored = JCS_GRAYSCALE});
  TZEBitmap bitmap;
  TIOParams params;
  ASSERT_FALSE(DecodeJpeg(file, bitmap, params).aborted);
  const Reference gray = Decode(file, JCS_GRAYSCALE);
  for (int i = 0; i < 37 * 23; ++i) {
    const uint8_t v = gray.pixels[static_cast<size_t>(i)];
    // 0x010101 repeats the gray level in all three channels.
    ASSERT_EQ(Rgb(bitmap, i % 37, i / 37), uint32_t{v} * 0x010101u) << i;
  }
}

// Records what the colour conversion receives: the four stored bytes of the first pixel.
TCMYK gSeen{};
// Counts calls, so only the first CMYK row is recorded and the per-row call count can be checked.
int gCalls = 0;
void RecordingConversion(const uint8_t* input, TZECMSColorSpace space, uint8_t* output,
                         TZECMSColorSpace, int width, TIOParams&) {
  if (space == zecmsCMYK && gCalls++ == 0) std::memcpy(&gSeen, input, 4);
  // Every output pixel becomes 0x55 in each channel, which marks the bitmap as written by this
  // conversion.
  std::memset(output, 0x55, static_cast<size_t>(width) * 3);
}

TEST(JPEG, CmykGoesThroughTheSettingsConversionInvertedOnRequest) {
  const Bytes file = MakeJpeg({.input = JCS_CMYK, .stored = JCS_CMYK});
  const Reference stored = Decode(file, JCS_CMYK);
  const TCMYK first{stored.pixels[0], stored.pixels[1], stored.pixels[2], stored.pixels[3]};
  TZEGlobalSettings& global = ZEGlobalSettings();
  // The conversion is process-wide, so the previous one is restored after the cases.
  const TZEConvertColorFunction saved = global.ConvertColorFunction;
  global.ConvertColorFunction = RecordingConversion;
  for (const bool invert : {false, true}) {
    SCOPED_TRACE(invert);
    gCalls = 0;
    TZEBitmap bitmap;
    TIOParams params;
    const Result r = DecodeJpeg(file, bitmap, params, {.InvertCMYK = invert});
    EXPECT_FALSE(r.aborted);
    EXPECT_EQ(bitmap.PixelFormat(), ze24RGB);
    EXPECT_EQ(Rgb(bitmap, 36, 22), 0x555555u);
    // Inversion stores 255 minus each byte, so 200 reaches the conversion as 55.
    const auto v = [invert](uint8_t b) { return static_cast<uint8_t>(invert ? 255 - b : b); };
    EXPECT_EQ(gSeen, (TCMYK{v(first.c), v(first.m), v(first.y), v(first.k)}));
    EXPECT_EQ(gCalls, 23);  // a row at a time
  }
  global.ConvertColorFunction = saved;
}

TEST(JPEG, IdctMethodAndScalesMatchTheLibrary) {
  // 64 x 48 divides by 8, so every scale gives whole sizes, down to 8 x 6.
  const Bytes file = MakeJpeg({.w = 64, .h = 48, .progressive = true});
  struct Case {
    TIOJPEGScale scale;
    TIOJPEGDCTMethod method;
    int factor;
    J_DCT_METHOD dct;
  };
  for (const Case& t : {Case{ioJPEG_FULLSIZE, ioJPEG_IFAST, 1, JDCT_IFAST},
                        Case{ioJPEG_HALF, ioJPEG_FLOAT, 2, JDCT_FLOAT},
                        Case{ioJPEG_QUARTER, ioJPEG_ISLOW, 4, JDCT_ISLOW},
                        Case{ioJPEG_EIGHTH, ioJPEG_ISLOW, 8, JDCT_ISLOW}}) {
    SCOPED_TRACE(t.factor);
    TZEBitmap bitmap;
    TIOParams params;
    params.JPEG_Scale = t.scale;
    params.JPEG_DCTMethod = t.method;
    ASSERT_FALSE(DecodeJpeg(file, bitmap, params).aborted);
    // JPEG_Scale_Used is the divisor, 2 for half.
    EXPECT_EQ(params.JPEG_Scale_Used, t.factor);
    EXPECT_EQ(params.Width, 64 / t.factor);
    EXPECT_EQ(params.Height, 48 / t.factor);
    EXPECT_EQ(params.OriginalWidth, 64);
    EXPECT_EQ(params.JPEG_OriginalHeight(), 48);
    EXPECT_TRUE(params.JPEG_Progressive);
    // Pixels must match the library at the same scale and DCT method.
    EXPECT_EQ(Pixels(bitmap), Decode(file, JCS_EXT_BGR, t.factor, t.dct).pixels);
  }
}

TEST(JPEG, AutocalcTakesTheSmallestScaleThatCoversTheView) {
  struct Case {
    int w, h, viewW, viewH, factor;
  };
  // Picks the largest divisor whose size still covers the view: 4000 x 3000 at an eighth is 500 x
  // 375, enough for 400 x 300; 3000 x 2000 at an eighth is 375 wide, too narrow, so a quarter; a
  // 2000-wide view needs full size, and no view means full size.
  for (const Case& t : {Case{4000, 3000, 400, 300, 8}, Case{3000, 2000, 400, 300, 4},
                        Case{3000, 2000, 2000, 300, 1}, Case{800, 600, 0, 0, 1}}) {
    SCOPED_TRACE(t.w);
    // Low-quality gray keeps these large fixtures small.
    const Bytes file = MakeJpeg(
        {.w = t.w, .h = t.h, .input = JCS_GRAYSCALE, .stored = JCS_GRAYSCALE, .quality = 10});
    TZEBitmap bitmap;
    TIOParams params;
    params.JPEG_Scale = ioJPEG_AUTOCALC;
    params.Width = t.viewW;
    params.Height = t.viewH;
    ASSERT_FALSE(DecodeJpeg(file, bitmap, params).aborted);
    EXPECT_EQ(params.JPEG_Scale_Used, t.factor);
    EXPECT_EQ(bitmap.Width(), t.w / t.factor);
    EXPECT_EQ(bitmap.Height(), t.h / t.factor);
  }
}

TEST(JPEG, ThumbnailModeWithoutAnEmbeddedThumbnailKeeps300Pixels) {
  const Bytes file = MakeJpeg({.w = 1200, .h = 900, .quality = 10});
  TZEBitmap bitmap;
  TIOParams params;
  // With no embedded thumbnail the reader still scales down, here to a half, and leaves the
  // requested JPEG_Scale as it was.
  params.SetGetThumbnail(true);
  params.JPEG_Scale = ioJPEG_FULLSIZE;
  params.Width = params.Height = 0;
  ASSERT_FALSE(DecodeJpeg(file, bitmap, params).aborted);
  EXPECT_EQ(bitmap.Width(), 600);  // 1/4 would be 300 x 225
  EXPECT_EQ(bitmap.Height(), 450);
  EXPECT_EQ(params.JPEG_Scale_Used, 2);
  EXPECT_EQ(params.JPEG_Scale, ioJPEG_FULLSIZE);
  EXPECT_TRUE(params.JPEG_GetExifThumbnail);
}

// ---- where the data starts, and how it ends

TEST(JPEG, FindsTheStartOfImageUpTo149BytesIn) {
  const Bytes file = MakeJpeg({});
  // Filler bytes before the file: up to 149 are passed over in the search for the start of image,
  // and 150 are refused.
  for (const auto& [junk, found] : {std::pair{0, true}, {128, true}, {149, true}, {150, false}}) {
    SCOPED_TRACE(junk);
    Bytes shifted(static_cast<size_t>(junk), 0x20);
    shifted.insert(shifted.end(), file.begin(), file.end());
    TZEBitmap bitmap;
    TIOParams params;
    const Result r = DecodeJpeg(shifted, bitmap, params);
    EXPECT_EQ(r.aborted, !found);
    EXPECT_EQ(r.rows, found ? 23 : 0);
  }
}

TEST(JPEG, StreamEndsRightAfterTheData) {
  Bytes file = MakeJpeg({});
  const size_t size = file.size();
  file.insert(file.end(), {1, 2, 3});
  TZEMemoryStream stream(file.data(), file.size());
  TZEBitmap bitmap;
  TIOParams params;
  bool aborting = false;
  TProgressRec progress;
  progress.Aborting = &aborting;
  DecodeJpegStream(stream, bitmap, params, progress);
  EXPECT_FALSE(aborting);
  // The reader leaves the stream right after the end of the JPEG, so the 3 trailing bytes are
  // still there for whatever reads next.
  EXPECT_EQ(stream.Position(), static_cast<int64_t>(size));
}

TEST(JPEG, TruncatedFilesDecodeWithWarnings) {
  for (const bool progressive : {false, true}) {
    SCOPED_TRACE(progressive);
    Bytes file = MakeJpeg({.w = 64, .h = 64, .progressive = progressive});
    // Cutting off the last third leaves the reader short of data; every row is still returned,
    // with a warning.
    file.resize(file.size() * 2 / 3);
    TZEBitmap bitmap;
    TIOParams params;
    const Result r = DecodeJpeg(file, bitmap, params);
    EXPECT_FALSE(r.aborted) << r.error;
    EXPECT_EQ(r.rows, 64);
    EXPECT_GT(params.JPEG_WarningTot, 0);
    EXPECT_EQ(params.JPEG_WarningCode, JWRN_HIT_MARKER);  // "premature end of data segment"
  }
}

TEST(JPEG, EveryPrefixOfAValidFileEndsCleanly) {
  // The ICC segment lets prefixes end inside an application segment too.
  const Bytes file = MakeJpeg(
      {.w = 16, .h = 16, .progressive = true, .markers = {{JPEG_APP0 + 2, IccChunk(1, 1, "abc")}}});
  // The first scan's data: cut there, the rest of the picture is filled in. A cut inside
  // a later table segment is an error of the library's, which must end cleanly too.
  const size_t scan = FindMarker(file, 0xDA) + 14;
  size_t scanEnd = scan;
  while (scanEnd + 1 < file.size() && !(file[scanEnd] == 0xFF && file[scanEnd + 1] != 0)) ++scanEnd;
  for (size_t n = 0; n <= file.size(); ++n) {
    const Bytes prefix(file.begin(), file.begin() + static_cast<ptrdiff_t>(n));
    TZEBitmap bitmap;
    TIOParams params;
    const Result r = DecodeJpeg(prefix, bitmap, params);
    // Any prefix either gives all 16 rows or fails with a message.
    if (!r.aborted) {
      EXPECT_EQ(r.rows, 16) << n;
    } else {
      EXPECT_FALSE(r.error.empty()) << n;
    }
    // A cut inside the first scan's data must decode with warnings.
    if (n > scan && n <= scanEnd) {
      EXPECT_FALSE(r.aborted) << n << ": " << r.error;
      EXPECT_GT(params.JPEG_WarningTot, 0) << n;
    }
  }
}

TEST(JPEG, RejectsWhatTheLibraryCannotDecodeWithItsMessage) {
  const Bytes good = MakeJpeg({});
  const size_t sof = FindMarker(good, 0xC0);
  Bytes twelveBit = good;
  // The frame header's precision byte follows the marker and the 2-byte length.
  twelveBit[sof + 4] = 12;
  Bytes lossless = good;
  // Changes the frame marker's type byte to a process the library does not decode.
  lossless[sof + 1] = 0xC3;
  Bytes bogusLength = good;
  const size_t dqt = FindMarker(good, 0xDB);
  // A length of 1 is shorter than the length field itself.
  bogusLength[dqt + 2] = 0;
  bogusLength[dqt + 3] = 1;
  // Everything before the frame header, then an end marker.
  Bytes noFrame(good.begin(), good.begin() + static_cast<ptrdiff_t>(sof));
  noFrame.insert(noFrame.end(), {0xFF, 0xD9});
  struct Case {
    const char* name;
    Bytes file;
    std::string message;
  };
  const Case cases[] = {
      {"empty", {}, "Not a JPEG file: no start of image"},
      {"start of image only", {0xFF, 0xD8, 0xFF}, "JPEG datastream contains no image"},
      {"bogus length", bogusLength, "Bogus marker length"},
      {"12-bit", twelveBit, "Unsupported JPEG data precision 12"},
      {"lossless", lossless, "Unsupported JPEG process: SOF type 0xc3"},
      {"no frame", noFrame, "JPEG datastream contains no image"},
  };
  for (const Case& t : cases) {
    SCOPED_TRACE(t.name);
    TZEBitmap bitmap;
    TIOParams params;
    const Result r = DecodeJpeg(t.file, bitmap, params);
    EXPECT_TRUE(r.aborted);
    EXPECT_EQ(r.rows, 0);
    // Only the start of the message is compared; the reader may add more after it.
    EXPECT_EQ(r.error.substr(0, t.message.size()), t.message);
  }
}

// Header fields patched after writing: the frame size.
Bytes WithSize(Bytes file, int w, int h) {
  // Height then width, 16-bit big-endian, at 5 and 7 bytes past the frame marker; the first frame
  // marker of either type is patched.
  const size_t sof =
      FindMarker(file, 0xC0) != file.size() ? FindMarker(file, 0xC0) : FindMarker(file, 0xC2);
  file[sof + 5] = static_cast<uint8_t>(h >> 8);
  file[sof + 6] = static_cast<uint8_t>(h);
  file[sof + 7] = static_cast<uint8_t>(w >> 8);
  file[sof + 8] = static_cast<uint8_t>(w);
  return file;
}

TEST(JPEG, BoundsTheWorkAHostileFileCanCause) {
  // A few hundred bytes claiming a huge picture.
  {
    TZEBitmap bitmap;
    TIOParams params;
    // An 8 x 8 file patched to claim 30000 x 30000 must be refused before a bitmap is allocated.
    const Result r = DecodeJpeg(WithSize(MakeJpeg({.w = 8, .h = 8}), 30000, 30000), bitmap, params);
    EXPECT_TRUE(r.aborted);
    EXPECT_NE(r.error.find("larger than its data"), std::string::npos) << r.error;
    EXPECT_TRUE(bitmap.IsEmpty());
  }
  // A progressive file with more than 500 scans: its last scan repeated.
  {
    const Bytes file = MakeJpeg({.w = 16, .h = 16, .progressive = true});
    size_t last = 0;
    for (size_t i = 0; i + 1 < file.size(); ++i)
      if (file[i] == 0xFF && file[i + 1] == 0xDA) last = i;
    // The last scan, up to but not including the final 2-byte end marker; 600 copies follow the
    // original scans and the end marker is added back.
    const Bytes scan(file.begin() + static_cast<ptrdiff_t>(last), file.end() - 2);
    Bytes many(file.begin(), file.end() - 2);
    for (int i = 0; i < 600; ++i) many.insert(many.end(), scan.begin(), scan.end());
    many.insert(many.end(), {0xFF, 0xD9});
    TZEBitmap bitmap;
    TIOParams params;
    const Result r = DecodeJpeg(many, bitmap, params);
    EXPECT_TRUE(r.aborted);
    EXPECT_NE(r.error.find("more than 500 scans"), std::string::npos) << r.error;
  }
}

// ---- parameters, markers, profile

TEST(JPEG, ResolutionFromTheJfifDensity) {
  struct Case {
    int unit, x, y, dpiX, dpiY;
  };
  // Unit 0 is an aspect ratio: 1:1 gives the default 300 dpi, and 3:2 is reported as it stands.
  // Unit 1 is dots per inch; unit 2 is dots per centimetre, 118 x 2.54 = 299.72 shown as 299. No
  // JFIF gives 300.
  for (const Case& t :
       {Case{0, 1, 1, 300, 300}, Case{1, 72, 96, 72, 96}, Case{2, 118, 118, 299, 299},
        Case{0, 3, 2, 3, 2}, Case{-1, 0, 0, 300, 300}}) {
    SCOPED_TRACE(t.unit);
    const Bytes file = MakeJpeg({.densityUnit = t.unit, .densityX = t.x, .densityY = t.y});
    TZetIO io;
    ASSERT_TRUE(io.LoadFromBuffer(file.data(), file.size(), ioJPEG));
    EXPECT_EQ(io.Params.DpiX(), t.dpiX);
    EXPECT_EQ(io.Params.DpiY(), t.dpiY);
  }
}

TEST(JPEG, MarkerListKeepsTheSegmentsInFileOrderWithoutTheFirstApp0) {
  const Bytes jfxx = Text("JFXX", true);
  const Bytes exif = Text("Exif\0\0MM"s);
  const Bytes comment = Text("hello");
  const Bytes xmp = Text("http://ns.adobe.com/xap/1.0/\0<x:xmpmeta>packet</x:xmpmeta>"s);
  // densityUnit 1 makes the library write its own JFIF APP0 first; that one is left out of the
  // list, while the added JFXX APP0 stays.
  const Bytes file = MakeJpeg(
      {.densityUnit = 1,
       .markers = {
           {JPEG_APP0, jfxx}, {JPEG_APP0 + 1, exif}, {JPEG_COM, comment}, {JPEG_APP0 + 1, xmp}}});
  TZEBitmap bitmap;
  TIOParams params;
  ASSERT_FALSE(DecodeJpeg(file, bitmap, params).aborted);
  const TZEMarkerList& m = params.JPEG_MarkerList;
  ASSERT_EQ(m.Count(), 4);
  const std::vector<std::pair<int, Bytes>> expected = {
      {0xE0, jfxx}, {0xE1, exif}, {0xFE, comment}, {0xE1, xmp}};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(m.MarkerType(i), expected[i].first);
    EXPECT_EQ(Bytes(m.MarkerData(i), m.MarkerData(i) + m.MarkerLength(i)), expected[i].second);
  }
  // The XMP packet is the APP1 payload after its namespace identifier and zero byte.
  EXPECT_EQ(params.XMP_Info, "<x:xmpmeta>packet</x:xmpmeta>");

  // Without metadata reading the markers stay, the packet is not taken.
  TIOParams quiet;
  ASSERT_FALSE(DecodeJpeg(file, bitmap, quiet, {.ReadMetadata = false}).aborted);
  EXPECT_EQ(quiet.JPEG_MarkerList.Count(), 4);
  EXPECT_EQ(quiet.XMP_Info, "");
}

TEST(JPEG, IccChunksJoinInSequenceOrder) {
  struct Case {
    const char* name;
    std::vector<Marker> markers;
    std::string profile;
  };
  // Chunks join by number whatever their order, other APP2 segments are skipped, a chunk numbered
  // 0 is dropped, and no chunk gives an empty profile.
  const Case cases[] = {
      {"in order",
       {{0xE2, IccChunk(1, 2, "first,")}, {0xE2, IccChunk(2, 2, "second")}},
       "first,second"},
      {"reversed",
       {{0xE2, IccChunk(2, 2, "second")}, {0xE2, IccChunk(1, 2, "first,")}},
       "first,second"},
      {"other APP2 between",
       {{0xE2, IccChunk(1, 2, "a")}, {0xE2, Text("FPXR")}, {0xE2, IccChunk(2, 2, "b")}},
       "ab"},
      {"sequence 0 dropped",
       {{0xE2, IccChunk(0, 2, "zero")}, {0xE2, IccChunk(1, 2, "one")}},
       "one"},
      {"none", {{0xE1, Text("Exif")}}, ""},
  };
  for (const Case& t : cases) {
    SCOPED_TRACE(t.name);
    const Bytes file = MakeJpeg({.markers = t.markers});
    TZEMemoryStream stream(file.data(), file.size());
    const std::vector<uint8_t> profile = ReadJpegIccProfile(stream);
    EXPECT_EQ(std::string(profile.begin(), profile.end()), t.profile);
    // The profile reader puts the stream back where it started.
    EXPECT_EQ(stream.Position(), 0);
  }
}

TEST(JPEG, BitmapProfileFollowsTheFile) {
  // A file without a profile leaves none behind from the picture before.
  const Bytes file = MakeJpeg({});
  TZEBitmap bitmap;
  // A profile left from a previous picture must be cleared.
  bitmap.ColorProfile = std::make_shared<TZEICC>();
  TIOParams params;
  ASSERT_FALSE(DecodeJpeg(file, bitmap, params).aborted);
  EXPECT_EQ(bitmap.ColorProfile, nullptr);
  EXPECT_EQ(params.InputICCProfile, nullptr);
}

TEST(JPEG, ParamsOnlyReadsTheHeaderAndLeavesTheBitmap) {
  const Bytes file =
      MakeJpeg({.w = 64, .h = 48, .progressive = true, .markers = {{JPEG_COM, Text("c")}}});
  TZEBitmap bitmap;
  // A 3 x 3 bitmap set beforehand must still be there afterwards.
  bitmap.Allocate(3, 3, ze8g);
  TIOParams params;
  params.JPEG_Scale = ioJPEG_HALF;
  const Result r = DecodeJpeg(file, bitmap, params, {.ParamsOnly = true});
  EXPECT_FALSE(r.aborted);
  EXPECT_EQ(r.rows, 0);
  EXPECT_EQ(bitmap.Width(), 3);
  // The header query reports the full 64 x 48 even with half scale requested.
  EXPECT_EQ(params.Width, 64);
  EXPECT_EQ(params.Height, 48);
  EXPECT_TRUE(params.JPEG_Progressive);
  // Markers are still collected in header-only mode.
  EXPECT_EQ(params.JPEG_MarkerList.Count(), 1);

  TZetIO io;
  TZEMemoryStream stream(file.data(), file.size());
  EXPECT_TRUE(io.ParamsFromStream(stream));
  EXPECT_EQ(io.Params.FileType, ioJPEG);
  EXPECT_EQ(io.Params.OriginalWidth, 64);
  EXPECT_TRUE(io.AttachedBitmap()->IsEmpty());
}

TEST(JPEG, TablesStreamServesAnAbbreviatedPicture) {
  const Bytes full = MakeJpeg({});
  const Bytes tables = MakeJpeg({.tablesOnly = true});
  const Bytes picture = MakeJpeg({.abbreviated = true});
  TZEBitmap bitmap;
  TIOParams params;
  EXPECT_TRUE(DecodeJpeg(picture, bitmap, params).aborted);  // no tables, no picture

  TZEMemoryStream tablesStream(tables.data(), tables.size());
  // Both fixtures use the same quality, so the tables stream holds the tables the picture was
  // coded with, and the result equals the complete file's.
  const Result r = DecodeJpeg(picture, bitmap, params, {.TablesStream = &tablesStream});
  ASSERT_FALSE(r.aborted) << r.error;
  EXPECT_EQ(Pixels(bitmap), Decode(full, JCS_EXT_BGR).pixels);
}

TEST(JPEG, MaxRowsStopsEarlyWithoutFailing) {
  const Bytes file = MakeJpeg({.w = 16, .h = 40});
  const Bytes all = Decode(file, JCS_EXT_BGR).pixels;
  // A cap of 9 stops after 9 rows; a cap at or above the height decodes all 40.
  for (const auto& [maxRows, rows] : {std::pair{9, 9}, {40, 40}, {1000, 40}}) {
    SCOPED_TRACE(maxRows);
    TZEBitmap bitmap;
    TIOParams params;
    const Result r = DecodeJpeg(file, bitmap, params, {.MaxRows = maxRows});
    EXPECT_FALSE(r.aborted) << r.error;
    EXPECT_EQ(r.rows, rows);
    const Bytes got = Pixels(bitmap);
    // Bytes of the decoded rows: 3 per pixel, 16 pixels a row.
    const size_t n = static_cast<size_t>(rows) * 16 * 3;
    EXPECT_TRUE(std::equal(got.begin(), got.begin() + static_cast<ptrdiff_t>(n), all.begin()));
    EXPECT_TRUE(std::all_of(got.begin() + static_cast<ptrdiff_t>(n), got.end(),
                            [](uint8_t b) { return b == 0; }));  // the rest black
  }
}

TEST(JPEG, ProgressRunsTo100AndAbortStopsTheRows) {
  const Bytes file = MakeJpeg({.w = 16, .h = 200});
  std::vector<int> seen;
  TProgressRec progress;
  progress.fOnProgress = [&](void*, int percent) { seen.push_back(percent); };
  TZEBitmap bitmap;
  TIOParams params;
  EXPECT_FALSE(DecodeJpeg(file, bitmap, params, {}, &progress).aborted);
  std::vector<int> every(101);
  for (int i = 0; i <= 100; ++i) every[static_cast<size_t>(i)] = i;
  EXPECT_EQ(seen, every);  // 200 rows: each percentage once

  // The handler aborts half way: the rows after it stay black.
  TProgressRec stopping;
  bool aborting = false;
  stopping.Aborting = &aborting;
  stopping.fOnProgress = [&](void*, int percent) {
    if (percent >= 50) aborting = true;
  };
  TZEMemoryStream stream(file.data(), file.size());
  // The same bitmap held the complete first decode, so the check on the last row needs this decode
  // to start from a cleared bitmap rather than the old rows.
  const int rows = DecodeJpegStream(stream, bitmap, params, stopping);
  EXPECT_TRUE(aborting);
  // The abort comes at the first report of 50 or more, near row 100 of 200; the rows then stop
  // short of the end.
  EXPECT_GE(rows, 100);
  EXPECT_LT(rows, 200);
  EXPECT_EQ(Rgb(bitmap, 5, 199), 0u);
}

TEST(JPEG, LoaderReadsFilesStreamsAndTheStreamHeader) {
  const Bytes file = MakeJpeg({.w = 20, .h = 10});
  const Bytes pixels = Decode(file, JCS_EXT_BGR).pixels;

  TZetIO io;
  ASSERT_TRUE(io.LoadFromBuffer(file.data(), file.size(), ioJPEG));
  EXPECT_EQ(Pixels(*io.AttachedBitmap()), pixels);
  EXPECT_EQ(io.Params.FileType, ioJPEG);
  ASSERT_TRUE(io.LoadFromBuffer(file.data(), file.size()));  // detected from the content
  EXPECT_EQ(io.Params.FileType, ioJPEG);

  // The stream writer's header: "JFIF", 0, padding, the length; then other data.
  Bytes wrapped = {'J', 'F', 'I', 'F', 0, 0, 0, 0};
  Put32(wrapped, static_cast<uint32_t>(file.size()));
  wrapped.insert(wrapped.end(), file.begin(), file.end());
  wrapped.insert(wrapped.end(), {9, 9, 9, 9});
  TZEMemoryStream stream(wrapped.data(), wrapped.size());
  ASSERT_TRUE(io.LoadFromStreamJpeg(stream));
  EXPECT_EQ(Pixels(*io.AttachedBitmap()), pixels);
  // The header is 12 bytes; reading stops after the JPEG, leaving the 4 trailing bytes.
  EXPECT_EQ(stream.Position(), static_cast<int64_t>(12 + file.size()));

  const std::string path = ::testing::TempDir() + "zet-jpeg-test.jpg";
  {
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(file.data(), 1, file.size(), f);
    std::fclose(f);
  }
  TZEBitmap view;
  view.SetOrigin(zeboTOPLEFT);
  TZetIO viewIO(&view);
  // A 10 x 5 view on the 20 x 10 file gives half scale, and the expected pixels come from the fast
  // integer DCT, which these loading settings select.
  viewIO.Params.OptimizeLoadingParams(10, 5, true);
  ASSERT_TRUE(viewIO.LoadFromFileJpeg(path));
  EXPECT_EQ(viewIO.Params.FileName, path);
  EXPECT_EQ(viewIO.Params.JPEG_Scale_Used, 2);
  EXPECT_EQ(view.Width(), 10);
  EXPECT_EQ(Pixels(view), Decode(file, JCS_EXT_BGR, 2, JDCT_IFAST).pixels);
  std::remove(path.c_str());
}

// ---- the marker list itself

TEST(MarkerList, EditsKeepTypesAndDataTogether) {
  TZEMarkerList m;
  const Bytes a = {1, 2}, b = {3}, c = {4, 5, 6};
  m.AddMarker(0xE1, a.data(), 2);
  m.AddMarker(0xFE, b.data(), 1);
  // Inserting at 0 puts the new segment first; an index past the end is ignored.
  m.InsertMarker(0, 0xE2, c.data(), 3);
  m.InsertMarker(9, 0xE3, c.data(), 3);  // outside: ignored
  ASSERT_EQ(m.Count(), 3);
  EXPECT_EQ(m.MarkerType(0), 0xE2);
  // IndexOf gives the first index with that type, or -1.
  EXPECT_EQ(m.IndexOf(0xFE), 2);
  EXPECT_EQ(m.IndexOf(0xED), -1);
  auto stream = m.MarkerStream(1);
  uint8_t got[2] = {};
  EXPECT_EQ(stream->Read(got, 2), 2);
  EXPECT_EQ(Bytes(got, got + 2), a);
  // Replaces both the type and the data at that index.
  m.SetMarker(1, 0xED, c.data(), 3);
  EXPECT_EQ(m.MarkerLength(1), 3);
  EXPECT_EQ(m.MarkerType(1), 0xED);
  m.AddMarker(0xE2, nullptr, 0);
  // Removes every segment of that type, the inserted one at index 0 and the empty one just added,
  // leaving ED and FE.
  m.DeleteMarkerInstances(0xE2);
  EXPECT_EQ(m.Count(), 2);
  m.ClearExcept({0xFE});
  ASSERT_EQ(m.Count(), 1);
  EXPECT_EQ(m.MarkerType(0), 0xFE);
  // An index out of range is ignored; reads at such indexes give null and 0.
  m.DeleteMarker(5);
  m.DeleteMarker(0);
  EXPECT_EQ(m.Count(), 0);
  EXPECT_EQ(m.MarkerData(0), nullptr);
  EXPECT_EQ(m.MarkerLength(-1), 0);
}

TEST(MarkerList, ResetKeepsTheProfileSegmentsOnlyWithTheProfile) {
  TIOParams params;
  const Bytes d = {1};
  params.JPEG_MarkerList.AddMarker(0xE2, d.data(), 1);
  params.JPEG_MarkerList.AddMarker(0xE1, d.data(), 1);
  // Resetting the markers alone keeps the APP2 segments, which carry the ICC profile; resetting
  // the profile as well removes them too.
  params.ResetInfo(ioResetJPEGMarkers);
  ASSERT_EQ(params.JPEG_MarkerList.Count(), 1);
  EXPECT_EQ(params.JPEG_MarkerList.MarkerType(0), 0xE2);
  params.ResetInfo(ioResetJPEGMarkers | ioResetInputICC);
  EXPECT_EQ(params.JPEG_MarkerList.Count(), 0);
}

}  // namespace
}  // namespace zet
