/*
 * Checks the raw loader against LibRaw's own command-line decoder, dcraw_emu. Small DNG files are
 * built in memory with the TIFF fixture, written to a temporary folder for the oracle, and decoded
 * by us from a memory stream. The results must match sample for sample. Other tests cover argument
 * building, embedded preview shortcuts, resolution, the content test, broken input and the plug-in
 * version check. The engine choice, the preview minimums and the plug-in folder are process-global
 * settings, so every test that changes them restores them, either in TearDown or inline.
 */
#include "formats/raw.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "imaging/format_ids.h"
#include "imaging/settings.h"
#include "loader/detect.h"
#include "loader/io.h"
#include "tests/test_support.h"
#include "tests/tiff_fixture.h"

namespace zet {
namespace {

namespace fs = std::filesystem;
using tifftest::Ascii;
using tifftest::DataRef;
using tifftest::IfdRef;
using tifftest::Long;
using tifftest::Rational;
using tifftest::Short;
using tifftest::Tag;
using tifftest::TiffFile;
using tifftest::Undefined;

constexpr uint16_t kPixels = 65000;  // a private tag that carries the strip's bytes

// Builds a TIFF SRATIONAL (type 10) tag by packing each pair into one 64-bit value: the
// numerator's 32-bit pattern goes in the low half and the denominator's in the high half. For
// example, {-1, 2} becomes low 0xFFFFFFFF and high 2.
Tag SRational(uint16_t tag, std::vector<std::pair<int32_t, int32_t>> v) {
  Tag t{tag, 10, {}};
  for (auto [n, d] : v) t.values.push_back(uint32_t(n) | uint64_t(uint32_t(d)) << 32);
  return t;
}

// Defaults give a 64 x 48 mosaic behind a preview, with no resolution tags. Tests change single
// fields with designated initializers.
struct DngLayout {
  int width = 64, height = 48;
  int orientation = 1;
  uint32_t xResolution = 0;  // 0: none stored
  bool preview = true;       // IFD 0 is an RGB preview, the raw data a sub-image
  int claimedSide = 0;       // when set: the size the raw directory claims, both sides
};

// A small DNG: a Bayer mosaic (RGGB, 12 bits in 16-bit samples) of a smooth colour
// gradient with some texture, so that interpolation, white balance and the curves all
// leave their mark on the result.
Bytes MakeDng(const DngLayout& l = {}) {
  Bytes mosaic;
  for (int y = 0; y < l.height; ++y)
    for (int x = 0; x < l.width; ++x) {
      // For example, x = 1 and y = 1 give c = 3 (blue), and x = 1 and y = 0 give c = 1 (green).
      const int c = (y & 1) * 2 + (x & 1);  // 0 R, 1 and 2 G, 3 B
      // Red rises by 50 per column, blue by 60 per row and green by 20 per step of x + y, with a
      // texture of up to 150 added. For example, red at x = 10, y = 0 is 200 + 500, plus (70 % 11)
      // * 15 = 60, giving 760.
      int v = c == 0 ? 200 + x * 50 : c == 3 ? 200 + y * 60 : 600 + (x + y) * 20;
      v += ((x * 7 + y * 13) % 11) * 15;
      // Keeps samples within the 12-bit white level set by tag 50717. At the default 64 x 48 the
      // largest value is 3350 + 150 = 3500, so the clamp only acts on larger layouts.
      Put16(mosaic, uint32_t(std::min(v, 4095)));
    }
  // Make, Model and Orientation. They are shared by whichever directory holds the main tags.
  std::vector<Tag> common = {
      Ascii(271, "Zettest"),
      Ascii(272, "Sensor One"),
      Short(274, {uint64_t(l.orientation)}),
  };
  // XResolution, YResolution and ResolutionUnit 2 (inches) are written only when a resolution is
  // asked for, so the default file carries none.
  if (l.xResolution) {
    common.push_back(Rational(282, {{l.xResolution, 1}}));
    common.push_back(Rational(283, {{l.xResolution, 1}}));
    common.push_back(Short(296, {2}));
  }
  const std::vector<Tag> dng = {
      Undefined(50706, {1, 4, 0, 0}, 1),
      Ascii(50708, "Zettest Sensor One"),
      SRational(50721, {{1, 1}, {0, 1}, {0, 1}, {0, 1}, {1, 1}, {0, 1}, {0, 1}, {0, 1}, {1, 1}}),
      Rational(50728, {{1, 2}, {1, 1}, {2, 3}}),
      Short(50778, {21}),
  };
  // The raw directory: a main image (NewSubfileType 0) of 16-bit uncompressed CFA data in one
  // strip, with a 2 x 2 RGGB pattern, black level 0 and white level 4095. claimedSide lets the
  // stated size disagree with the bytes actually present.
  std::vector<Tag> raw = {
      Long(254, {0}),
      Long(256, {uint64_t(l.claimedSide ? l.claimedSide : l.width)}),
      Long(257, {uint64_t(l.claimedSide ? l.claimedSide : l.height)}),
      Short(258, {16}),
      Short(259, {1}),
      Short(262, {32803}),
      Long(273, {DataRef(l.preview ? 1 : 0, kPixels)}),
      Short(277, {1}),
      Long(278, {uint64_t(l.height)}),
      Long(279, {mosaic.size()}),
      Short(33421, {2, 2}),
      Undefined(33422, {0, 1, 1, 2}, 1),
      Long(50714, {0}),
      Long(50717, {4095}),
      Undefined(kPixels, mosaic),
  };
  TiffFile f;
  // Without a preview, the raw directory becomes IFD 0 and carries the common and DNG tags itself.
  if (!l.preview) {
    for (const Tag& t : common) raw.push_back(t);
    for (const Tag& t : dng) raw.push_back(t);
    f.Ifds = {raw};
    return f.Build();
  }
  // A 16 x 12 RGB preview with R = x * 16, G = y * 20 and B = 90.
  Bytes thumb;
  for (int y = 0; y < 12; ++y)
    for (int x = 0; x < 16; ++x) thumb.insert(thumb.end(), {uint8_t(x * 16), uint8_t(y * 20), 90});
  // IFD 0 is a reduced-resolution image (NewSubfileType 1) whose SubIFDs tag points at the raw
  // directory in IFD 1.
  std::vector<Tag> ifd0 = {
      Long(254, {1}),
      Long(256, {16}),
      Long(257, {12}),
      Short(258, {8, 8, 8}),
      Short(259, {1}),
      Short(262, {2}),
      Long(273, {DataRef(0, kPixels)}),
      Short(277, {3}),
      Long(278, {12}),
      Long(279, {thumb.size()}),
      Long(330, {IfdRef(1)}),
      Undefined(kPixels, thumb),
  };
  for (const Tag& t : common) ifd0.push_back(t);
  for (const Tag& t : dng) ifd0.push_back(t);
  f.Ifds = {ifd0, raw};
  return f.Build();
}

// Points the loader at the plug-in in the build folder (or elsewhere) and forgets any
// plug-in loaded before.
void UsePlugin(const std::string& folder) {
  ZEGlobalSettings().RawPluginFolder = folder;
  ResetRawPluginForTesting();
}

class RawTest : public ::testing::Test {
 protected:
  void SetUp() override {
    UsePlugin(ZET_RAW_PLUGIN_DIR);
    ASSERT_NE(RawPlugin(), nullptr) << "libzeraw.so not built in " ZET_RAW_PLUGIN_DIR;
    char pattern[] = "/tmp/zet-raw-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  // The engine and plug-in folder are global, so they are reset here to keep tests that switch to
  // LibRaw from leaking into the next test.
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
    ZEGlobalSettings().CameraRawEngine = zecrDCRaw;
    UsePlugin("");
  }

  // What LibRaw's own command-line decoder makes of the file with these options: the
  // samples of its PPM output (16-bit samples in host order), width and height.
  bool Oracle(const Bytes& file, const std::string& options, std::vector<uint16_t>& samples,
              int& width, int& height) {
    // The oracle writes its output next to the input as path + ".ppm". The old output is removed
    // first so a stale picture from an earlier case is never read.
    const std::string path = dir_ + "/in.dng";
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
    fs::remove(path + ".ppm");
    const std::string command = "dcraw_emu " + options + " " + path + " >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0) return false;
    std::ifstream in(path + ".ppm", std::ios::binary);
    std::string magic;
    int maxval = 0;
    in >> magic >> width >> height >> maxval;
    // Skips the single whitespace byte between the header and the binary samples.
    in.get();
    const size_t n = size_t(width) * height * 3;
    samples.resize(n);
    for (size_t i = 0; i < n; ++i) {
      // With a maxval above 255, PPM samples are two bytes, most significant first. For example,
      // the bytes 0x12 0x34 combine to 0x1234 in host order.
      if (maxval > 255) {
        const int hi = in.get(), lo = in.get();
        samples[i] = uint16_t(hi << 8 | lo);
      } else {
        samples[i] = uint16_t(in.get());
      }
    }
    // A short file leaves the stream failed and returns false. The magic is not checked.
    return bool(in);
  }

  std::string dir_;
};

// Flattens a bitmap into R, G, B order to compare with the PPM. 48-bit rows are already in that
// order, while 24-bit rows hold B, G, R, so those bytes are swapped.
std::vector<uint16_t> Samples(TZEBitmap& b) {
  std::vector<uint16_t> out;
  for (int y = 0; y < b.Height(); ++y) {
    const uint8_t* row = b.ScanLine(y);
    for (int x = 0; x < b.Width(); ++x) {
      if (b.PixelFormat() == ze48RGB) {
        const uint16_t* p = reinterpret_cast<const uint16_t*>(row) + 3 * x;
        out.insert(out.end(), {p[0], p[1], p[2]});
      } else {
        out.insert(out.end(), {row[3 * x + 2], row[3 * x + 1], row[3 * x]});
      }
    }
  }
  return out;
}

// Decodes from memory through the raw path directly, with no file on disk.
bool Load(TZetIO& io, const Bytes& file) {
  TZEMemoryStream stream(file.data(), int64_t(file.size()));
  return io.LoadFromStreamRAW(stream);
}

TEST(RawArguments, FollowTheParameters) {
  struct Case {
    const char* name;
    void (*set)(TIOParams&);
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"defaults", [](TIOParams&) {}, {"par.000", "-q", "0", "-t", "0", "par.111"}},
      {"half size",
       [](TIOParams& p) { p.RAW_HalfSize = true; },
       {"par.000", "-h", "-q", "0", "-t", "0", "par.111"}},
      {"everything",
       [](TIOParams& p) {
         p.NativePixelFormat = true;
         p.RAW_QuickInterpolate = false;
         p.RAW_UseAutoWB = p.RAW_UseCameraWB = true;
         p.RAW_Bright = 1.5;
         p.RAW_Gamma = 1.8;
         p.RAW_GammaToeSlope = 3;  // never passed: the toe is always 4.5
         p.RAW_BlueScale = 0.999;
         p.RAW_FourColorRGB = true;
         p.RAW_OutputColorSpace = zercsRAW;
         p.RAW_UserWhiteBalance[2] = 3;
         p.SetEnableAdjustOrientation(true);
         // Extra parameters are split on whitespace, so the leading, doubled and trailing spaces
         // vanish from the arguments.
         p.RAW_ExtraParams = " -n  100 ";
       },
       {"par.000", "-6", "-a", "-w", "-b", "1.5", "-g", "1.8", "4.5", "-C",  "1",      "0.999",
        "-f",      "-o", "0",  "-r", "0",  "0",   "3",  "0",   "-n",  "100", "par.111"}},
  };
  for (const Case& c : cases) {
    TIOParams p;
    c.set(p);
    EXPECT_EQ(RawArguments(p, false), c.expected) << c.name;
  }
  TIOParams p;
  p.RAW_HalfSize = true;
  // With the second argument true, only "-i" sits between the markers, and the half-size flag is
  // dropped.
  EXPECT_EQ(RawArguments(p, true), (std::vector<std::string>{"par.000", "-i", "par.111"}));
}

// Each option reaches LibRaw as its own command-line decoder passes it: the pictures are
// identical sample for sample.
TEST_F(RawTest, EveryOptionMatchesLibRawsDecoder) {
  struct Case {
    const char* name;
    void (*set)(TIOParams&);
    const char* options;  // dcraw_emu's for the same request
    DngLayout layout = {};
  };
  // Each case pairs a parameter change with dcraw_emu's flags for the same request. "-t 0" stops
  // the oracle turning the picture, so it is left out only where orientation adjustment is on, and
  // the extra words follow it.
  const Case cases[] = {
      {"defaults", [](TIOParams&) {}, "-q 0 -t 0"},
      {"half size", [](TIOParams& p) { p.RAW_HalfSize = true; }, "-h -q 0 -t 0"},
      {"best interpolation", [](TIOParams& p) { p.RAW_QuickInterpolate = false; }, "-t 0"},
      {"auto white balance", [](TIOParams& p) { p.RAW_UseAutoWB = true; }, "-q 0 -a -t 0"},
      {"camera white balance", [](TIOParams& p) { p.RAW_UseCameraWB = true; }, "-q 0 -w -t 0"},
      {"brightness", [](TIOParams& p) { p.RAW_Bright = 1.7; }, "-q 0 -b 1.7 -t 0"},
      {"gamma", [](TIOParams& p) { p.RAW_Gamma = 1.8; }, "-q 0 -g 1.8 4.5 -t 0"},
      {"aberration", [](TIOParams& p) { p.RAW_RedScale = 1.002, p.RAW_BlueScale = 0.998; },
       "-q 0 -C 1.002 0.998 -t 0"},
      {"four colours", [](TIOParams& p) { p.RAW_FourColorRGB = true; }, "-q 0 -f -t 0"},
      {"raw colour", [](TIOParams& p) { p.RAW_OutputColorSpace = zercsRAW; }, "-q 0 -o 0 -t 0"},
      {"Adobe RGB", [](TIOParams& p) { p.RAW_OutputColorSpace = zercsADOBE; }, "-q 0 -o 2 -t 0"},
      {"user multipliers",
       [](TIOParams& p) {
         p.RAW_UserWhiteBalance[0] = 2, p.RAW_UserWhiteBalance[1] = 1;
         p.RAW_UserWhiteBalance[2] = 3, p.RAW_UserWhiteBalance[3] = 1;
       },
       "-q 0 -r 2 1 3 1 -t 0"},
      {"16 bits", [](TIOParams& p) { p.NativePixelFormat = true; }, "-6 -q 0 -t 0"},
      {"turned by the file",
       [](TIOParams& p) { p.SetEnableAdjustOrientation(true); },
       "-q 0",
       {.orientation = 6}},
      {"file turn ignored", [](TIOParams&) {}, "-q 0 -t 0", {.orientation = 6}},
      {"extra words", [](TIOParams& p) { p.RAW_ExtraParams = "-t 3"; }, "-q 0 -t 0 -t 3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes file = MakeDng(c.layout);
    std::vector<uint16_t> expected;
    int w = 0, h = 0;
    ASSERT_TRUE(Oracle(file, c.options, expected, w, h));
    TZetIO io;
    // Orientation adjustment is switched off before each case, so only the case that turns it on
    // rotates the orientation-6 file.
    io.Params.SetEnableAdjustOrientation(false);
    c.set(io.Params);
    ASSERT_TRUE(Load(io, file));
    TZEBitmap& b = *io.AttachedBitmap();
    ASSERT_EQ(b.Width(), w);
    ASSERT_EQ(b.Height(), h);
    EXPECT_EQ(b.PixelFormat(), io.Params.NativePixelFormat ? ze48RGB : ze24RGB);
    EXPECT_EQ(io.Params.BitsPerSample, io.Params.NativePixelFormat ? 16 : 8);
    EXPECT_TRUE(Samples(b) == expected);
    EXPECT_EQ(io.Params.Width, w);
    EXPECT_EQ(io.Params.RAW_Camera, "Zettest Sensor One");
    EXPECT_EQ(io.Params.FileType, ioRAW);
  }
}

// The DCRaw engine's result is the reference. Switching the global engine then decoding the same
// file must give identical samples and an original width of 64.
TEST_F(RawTest, LibRawEngineDecodesAsTheDecoderDoes) {
  const Bytes file = MakeDng();
  TZetIO dcraw;
  ASSERT_TRUE(Load(dcraw, file));
  ZEGlobalSettings().CameraRawEngine = zecrLibRaw;
  TZetIO libraw;
  ASSERT_TRUE(Load(libraw, file));
  EXPECT_EQ(libraw.Params.OriginalWidth, 64);
  EXPECT_EQ(Samples(*libraw.AttachedBitmap()), Samples(*dcraw.AttachedBitmap()));
}

// The camera's preview replaces the decode when the view is small: in the LibRaw engine
// when it is large enough, in the decoder engine through the EXIF thumbnail request.
TEST_F(RawTest, EmbeddedPreviewShortcuts) {
  const Bytes file = MakeDng();
  TZEGlobalSettings& global = ZEGlobalSettings();
  // The minimums are global and are restored by hand below, since TearDown does not reset them.
  const int minW = global.MinimumRawEmbeddedJpegWidth, minH = global.MinimumRawEmbeddedJpegHeight;
  global.CameraRawEngine = zecrLibRaw;
  // At 800 the 16 x 12 preview fails both sides. At 16 it passes the width but fails the height of
  // 12. Both cases fall back to the full 64-wide decode.
  for (const int minimum : {800, 16}) {
    global.MinimumRawEmbeddedJpegWidth = global.MinimumRawEmbeddedJpegHeight = minimum;
    TZetIO io;
    io.Params.RAW_GetEmbeddedJpeg = true;
    ASSERT_TRUE(Load(io, file));
    // 16 x 12 is below 16 x 16 too: the preview must pass both sides.
    EXPECT_EQ(io.AttachedBitmap()->Width(), 64) << minimum;
  }
  // At 12 the preview passes both sides and replaces the decode.
  global.MinimumRawEmbeddedJpegWidth = global.MinimumRawEmbeddedJpegHeight = 12;
  TZetIO small;
  small.Params.RAW_GetEmbeddedJpeg = true;
  ASSERT_TRUE(Load(small, file));
  EXPECT_EQ(small.AttachedBitmap()->Width(), 16);
  // The thumbnail pixel at x = 3, y = 2: R = 3 * 16 = 48, G = 2 * 20 = 40, B = 90.
  EXPECT_EQ(Rgb(*small.AttachedBitmap(), 3, 2), uint32_t(48 << 16 | 40 << 8 | 90));
  global.MinimumRawEmbeddedJpegWidth = minW;
  global.MinimumRawEmbeddedJpegHeight = minH;

  // In the decoder engine, the thumbnail request gives the preview without touching the request
  // flag or the extra parameters.
  global.CameraRawEngine = zecrDCRaw;
  TZetIO thumb;
  thumb.Params.RAW_GetExifThumbnail = true;
  ASSERT_TRUE(Load(thumb, file));
  EXPECT_EQ(thumb.AttachedBitmap()->Width(), 16);
  EXPECT_TRUE(thumb.Params.RAW_GetExifThumbnail);
  EXPECT_TRUE(thumb.Params.RAW_ExtraParams.empty());
}

TEST_F(RawTest, ResolutionFromTheFileOrTheDefault) {
  // A dpi of 0 writes no resolution tags, and the loader falls back to 300.
  for (const uint32_t dpi : {240u, 0u}) {
    TZetIO io;
    ASSERT_TRUE(Load(io, MakeDng({.xResolution = dpi})));
    EXPECT_EQ(io.Params.DpiX(), dpi ? int(dpi) : 300);
    EXPECT_EQ(io.Params.DpiY(), dpi ? int(dpi) : 300);
  }
}

TEST_F(RawTest, ContentTestAndParametersOnly) {
  const Bytes file = MakeDng({.preview = false});
  TZEMemoryStream stream(file.data(), int64_t(file.size()));
  stream.SetPosition(0);
  // The content test must leave the stream at its starting position so the real load can follow.
  EXPECT_TRUE(IsRawStream(stream));
  EXPECT_EQ(stream.Position(), 0);
  const Bytes text(200, 'x');
  TZEMemoryStream other(text.data(), int64_t(text.size()));
  EXPECT_FALSE(IsRawStream(other));

  TIOParams params;
  TZEBitmap bitmap;
  bool aborting = false;
  TProgressRec progress;
  progress.Aborting = &aborting;
  // With the parameters-only flag, size is filled in without any pixels being decoded and without
  // aborting.
  DecodeRawStream(stream, bitmap, params, true, progress);
  EXPECT_FALSE(aborting);
  EXPECT_EQ(params.Width, 64);
  EXPECT_EQ(params.Height, 48);
  EXPECT_TRUE(bitmap.IsEmpty());
}

// Broken input fails as a load, never as a crash: cut files, stubs without pixel data,
// sizes beyond any allocation.
TEST_F(RawTest, BrokenFilesFailCleanly) {
  // Cases: 200 bytes keep the directories but no pixel data, 8 bytes keep only the TIFF header,
  // and 300 zero bytes have no header. The last claims 60000 x 60000, which at two bytes per
  // sample needs 7.2 GB against the 6144 bytes present.
  const Bytes good = MakeDng({.preview = false});
  std::vector<Bytes> files;
  files.push_back(Bytes(good.begin(), good.begin() + 200));  // directory, no pixels
  files.push_back(Bytes(good.begin(), good.begin() + 8));
  files.push_back(Bytes(300, 0));
  files.push_back(MakeDng({.preview = false, .claimedSide = 60000}));
  for (const Bytes& f : files) {
    TZetIO io;
    EXPECT_FALSE(Load(io, f)) << f.size();
  }
  // A cut mosaic still decodes: LibRaw fills what is missing, as its own decoder does.
  TZetIO cut;
  // The result is not checked: the load only has to return.
  Load(cut, Bytes(good.begin(), good.end() - 1000));
}

TEST(RawPlugin, MissingOrWrongVersion) {
  const Bytes file = MakeDng();
  // One folder holds no plug-in and the other holds the stub reporting 4.4.0.0. Both raise the
  // same exception, set Aborting and keep the file type as raw.
  for (const char* folder : {"/nonexistent", ZET_RAW_STUB_DIR}) {
    UsePlugin(folder);
    TZetIO io;
    try {
      Load(io, file);
      ADD_FAILURE() << "no exception for " << folder;
    } catch (const EZERAWException& e) {
      EXPECT_STREQ(e.what(), "libzeraw.so or libzelib.so outdated or not found");
    }
    EXPECT_TRUE(io.Aborting);
    EXPECT_EQ(io.Params.FileType, ioRAW);
    // Nothing is claimed by content without the plug-in.
    TZEMemoryStream stream(file.data(), int64_t(file.size()));
    EXPECT_FALSE(IsRawStream(stream));
  }
  EXPECT_EQ(RawPluginLog(),
            (std::vector<std::string>{"Version MISMATCH", "ZELib Expected Version: 4.5.0.0",
                                      "ZELib File Version: 4.4.0.0"}));
  // Leaves no plug-in folder set, as TearDown does for the fixture tests.
  UsePlugin("");
}

}  // namespace
}  // namespace zet
