/*
 * Tests the JPEG XL reader by encoding small fixtures losslessly with libjxl in memory, then
 * decoding them through ReadJXLStream. The tests check pixels, pixel format, alpha, bit depth,
 * orientation, metadata, animation pages, and failure on truncated or corrupted input. MakeJxl
 * turns a JxlFixture into file bytes. Decode feeds those bytes through a memory stream with an
 * image index, a preview flag and a native-format flag, and reports failure through the progress
 * record's aborting flag. The fixture class skips every test when JxlAvailable reports no libjxl,
 * and the last test goes through format detection and the generic loader instead.
 */
#include "codecs/jxl.h"

#include <gtest/gtest.h>
#include <jxl/encode.h>

#include <string>
#include <vector>

#include "loader/detect.h"
#include "loader/io.h"
#include "loader/registry.h"
#include "tests/test_support.h"
#include "tests/tiff_fixture.h"

// Fixtures name only the fields that matter; the rest keep their defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace zet {
namespace {

// ---- fixtures, encoded losslessly in the test by libjxl

struct JxlFixture {
  // The default image is 2 x 1 with a red pixel then a blue pixel, which the tests read back as
  // kRed, kBlue.
  int w = 2;
  int h = 1;
  // Frames of 0xAARRGGBB pixels, top row first.
  std::vector<std::vector<uint32_t>> frames = {{0xFFFF0000, 0xFF0000FF}};
  bool alpha = false;
  int bits = 8;  // 8 or 16
  int orientation = 1;
  int durationTicks = 0;  // animation: each frame's ticks at 1000 per second
  Bytes exif;
  std::string xmp;
};

Bytes MakeJxl(const JxlFixture& f) {
  JxlEncoder* enc = JxlEncoderCreate(nullptr);
  // Only a fixture with more than one frame is animated, so a single frame gets no frame header
  // and its durationTicks are ignored.
  const bool animated = f.frames.size() > 1;
  JxlBasicInfo info;
  JxlEncoderInitBasicInfo(&info);
  info.xsize = static_cast<uint32_t>(f.w);
  info.ysize = static_cast<uint32_t>(f.h);
  info.bits_per_sample = static_cast<uint32_t>(f.bits);
  info.num_color_channels = 3;
  info.num_extra_channels = f.alpha ? 1 : 0;
  info.alpha_bits = f.alpha ? static_cast<uint32_t>(f.bits) : 0;
  info.uses_original_profile = JXL_TRUE;
  info.orientation = static_cast<JxlOrientation>(f.orientation);
  info.have_animation = animated;
  info.animation.tps_numerator = 1000;
  info.animation.tps_denominator = 1;
  // Exif and XMP boxes need the container format, so the container and boxes are switched on only
  // when either is present.
  const bool boxes = !f.exif.empty() || !f.xmp.empty();
  if (boxes) {
    JxlEncoderUseContainer(enc, JXL_TRUE);
    JxlEncoderUseBoxes(enc);
  }
  JxlEncoderSetBasicInfo(enc, &info);
  JxlColorEncoding colour;
  JxlColorEncodingSetToSRGB(&colour, JXL_FALSE);
  JxlEncoderSetColorEncoding(enc, &colour);
  if (!f.exif.empty()) {
    // The Exif box payload starts with a four-byte offset to the TIFF header, and zero puts the
    // TIFF data right after it.
    Bytes exif = {0, 0, 0, 0};
    exif.insert(exif.end(), f.exif.begin(), f.exif.end());
    JxlEncoderAddBox(enc, "Exif", exif.data(), exif.size(), JXL_FALSE);
  }
  if (!f.xmp.empty())
    JxlEncoderAddBox(enc, "xml ", reinterpret_cast<const uint8_t*>(f.xmp.data()), f.xmp.size(),
                     JXL_FALSE);
  // Closing the boxes after the last one lets the encoder finish the file once input is closed.
  if (boxes) JxlEncoderCloseBoxes(enc);
  JxlEncoderFrameSettings* settings = JxlEncoderFrameSettingsCreate(enc, nullptr);
  JxlEncoderSetFrameLossless(settings, JXL_TRUE);
  const uint32_t channels = f.alpha ? 4 : 3;
  const JxlPixelFormat format{channels, f.bits > 8 ? JXL_TYPE_UINT16 : JXL_TYPE_UINT8,
                              JXL_LITTLE_ENDIAN, 0};
  for (const auto& frame : f.frames) {
    if (animated) {
      JxlFrameHeader header;
      JxlEncoderInitFrameHeader(&header);
      header.duration = static_cast<uint32_t>(f.durationTicks);
      JxlEncoderSetFrameHeader(settings, &header);
    }
    Bytes samples;
    for (uint32_t p : frame) {
      // Reorders 0xAARRGGBB into R, G, B, A samples, so 0x80FF0000 becomes {0xFF, 0, 0, 0x80}.
      // Without alpha only the first three are written.
      const uint32_t v[4] = {(p >> 16) & 0xFF, (p >> 8) & 0xFF, p & 0xFF, p >> 24};
      for (uint32_t k = 0; k < channels; ++k) {
        // Writing each byte twice into a little-endian 16-bit sample turns 0x12 into 0x1212, which
        // the deep-colour test expects.
        if (f.bits > 8) {
          samples.push_back(static_cast<uint8_t>(v[k]));  // low byte = high byte: v * 257
          samples.push_back(static_cast<uint8_t>(v[k]));
        } else {
          samples.push_back(static_cast<uint8_t>(v[k]));
        }
      }
    }
    JxlEncoderAddImageFrame(settings, &format, samples.data(), samples.size());
  }
  JxlEncoderCloseInput(enc);
  Bytes out(4096);
  uint8_t* next = out.data();
  size_t avail = out.size();
  JxlEncoderStatus status;
  // The buffer starts at 4096 bytes and doubles on demand. The write position is taken as an
  // offset because resize may move the storage.
  while ((status = JxlEncoderProcessOutput(enc, &next, &avail)) == JXL_ENC_NEED_MORE_OUTPUT) {
    const size_t used = static_cast<size_t>(next - out.data());
    out.resize(out.size() * 2);
    next = out.data() + used;
    avail = out.size() - used;
  }
  // A failed encode yields empty bytes, which the tests reject with ASSERT_FALSE(empty()).
  out.resize(status == JXL_ENC_SUCCESS ? static_cast<size_t>(next - out.data()) : 0);
  JxlEncoderDestroy(enc);
  return out;
}

struct Decoded {
  std::unique_ptr<TZEBitmap> bitmap = std::make_unique<TZEBitmap>();
  TIOParams params;
  bool aborted = false;
};

// index picks the frame, preview reads metadata without pixels, and native keeps 16-bit samples as
// 48-bit RGB.
Decoded Decode(const Bytes& file, int index = 0, bool preview = false, bool native = false) {
  Decoded d;
  d.params.SetImageIndex(index);
  d.params.NativePixelFormat = native;
  TZEMemoryStream stream(file.data(), file.size());
  TProgressRec progress;
  // The reader signals failure by setting aborted through this pointer, which is used only during
  // the call.
  progress.Aborting = &d.aborted;
  ReadJXLStream(stream, *d.bitmap, d.params, progress, preview);
  return d;
}

class Jxl : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!JxlAvailable()) GTEST_SKIP() << "this build has no libjxl";
  }
};

TEST_F(Jxl, DecodesPixelsAlphaAndDepth) {
  const Bytes plain = MakeJxl({});
  ASSERT_FALSE(plain.empty());
  Decoded d = Decode(plain);
  ASSERT_FALSE(d.aborted);
  EXPECT_EQ(d.bitmap->PixelFormat(), ze24RGB);
  EXPECT_EQ(AllRgb(*d.bitmap), (std::vector<uint32_t>{kRed, kBlue}));
  EXPECT_FALSE(d.bitmap->HasAlphaChannel());
  EXPECT_EQ(d.params.ImageCount(), 1);

  d = Decode(MakeJxl({.frames = {{0x80FF0000, 0x000000FF}}, .alpha = true}));
  ASSERT_FALSE(d.aborted);
  EXPECT_EQ(d.bitmap->Alpha(0, 0), 0x80);
  EXPECT_EQ(d.bitmap->Alpha(1, 0), 0);
  EXPECT_EQ(d.params.SamplesPerPixel, 4);

  const Bytes deep = MakeJxl({.frames = {{0xFF123456, 0xFFFFFFFF}}, .bits = 16});
  d = Decode(deep, 0, false, true);
  ASSERT_FALSE(d.aborted);
  EXPECT_EQ(d.bitmap->PixelFormat(), ze48RGB);
  EXPECT_EQ(d.params.BitsPerSample, 16);
  EXPECT_EQ(*d.bitmap->PPixels_ze48RGB(0, 0), (TRGB48{0x1212, 0x3434, 0x5656}));
  // Without the native flag, 16-bit data is reduced to 24-bit, so 0x1212 comes back as 0x12.
  d = Decode(deep);
  EXPECT_EQ(d.bitmap->PixelFormat(), ze24RGB);
  EXPECT_EQ(Rgb(*d.bitmap, 0, 0), 0x123456u);
}

TEST_F(Jxl, OrientationIsAppliedOnceAndMetadataIsRead) {
  const Bytes exif =
      tifftest::TiffFile{.Ifds = {{tifftest::Ascii(271, "Camera"), tifftest::Short(274, {6})}}}
          .Build();
  // Stored 2 x 1 (red, blue), to be turned a quarter clockwise: 1 x 2, red on top.
  const Bytes file = MakeJxl({.orientation = 6, .exif = exif, .xmp = "<x:xmpmeta/>"});
  ASSERT_FALSE(file.empty());
  Decoded d = Decode(file);
  ASSERT_FALSE(d.aborted);
  ASSERT_EQ(d.bitmap->Width(), 1);
  ASSERT_EQ(d.bitmap->Height(), 2);
  EXPECT_EQ(AllRgb(*d.bitmap), (std::vector<uint32_t>{kRed, kBlue}));
  EXPECT_EQ(d.params.EXIF_Make, "Camera");
  // The reader rotates the pixels itself and reports orientation 1, so a caller does not rotate
  // them a second time.
  EXPECT_EQ(d.params.EXIF_Orientation, 1);
  EXPECT_EQ(d.params.XMP_Info, "<x:xmpmeta/>");
  EXPECT_NE(d.params.InputICCProfile, nullptr);
  // In preview mode the metadata is still filled in but the bitmap stays empty.
  d = Decode(file, 0, true);
  EXPECT_FALSE(d.aborted);
  EXPECT_EQ(d.params.EXIF_Make, "Camera");
  EXPECT_TRUE(d.bitmap->IsEmpty());
}

TEST_F(Jxl, AnimationFramesArePages) {
  const Bytes file = MakeJxl(
      {.frames = {{0xFFFF0000, 0xFFFF0000}, {0xFF00FF00, 0xFF0000FF}}, .durationTicks = 250});
  ASSERT_FALSE(file.empty());
  // Index 1 selects the second frame. 250 ticks at 1000 per second is a quarter second, which
  // appears as 25 in GIF_DelayTime.
  Decoded d = Decode(file, 1);
  ASSERT_FALSE(d.aborted);
  EXPECT_EQ(d.params.ImageCount(), 2);
  EXPECT_EQ(AllRgb(*d.bitmap), (std::vector<uint32_t>{kGreen, kBlue}));
  EXPECT_EQ(d.params.GIF_DelayTime, 25);
  EXPECT_EQ(AllRgb(*Decode(file, 0).bitmap), (std::vector<uint32_t>{kRed, kRed}));
  // Index 2 is past the two frames, so the read must abort.
  EXPECT_TRUE(Decode(file, 2).aborted);
}

TEST_F(Jxl, BadAndTruncatedFilesFailCleanly) {
  const Bytes file = MakeJxl({.w = 3, .h = 2, .frames = {std::vector<uint32_t>(6, 0xFF336699)}});
  // Every proper prefix, from empty up to one byte short, must abort.
  for (size_t n = 0; n < file.size(); ++n) {
    SCOPED_TRACE(n);
    EXPECT_TRUE(Decode(Bytes(file.begin(), file.begin() + static_cast<ptrdiff_t>(n))).aborted);
  }
  Bytes garbage = file;
  // The first two bytes are left intact so the data still starts with the codestream signature,
  // while everything after is scrambled.
  for (size_t i = 2; i < garbage.size(); ++i) garbage[i] ^= 0xA5;
  EXPECT_TRUE(Decode(garbage).aborted);
}

TEST_F(Jxl, LoaderDetectsItAndTakesItsExtension) {
  const Bytes file = MakeJxl({});
  TZEMemoryStream stream(file.data(), file.size());
  // Content detection and the extension lookup must give the same format id.
  EXPECT_EQ(DetectStreamFormat(stream), ioWIC);
  EXPECT_EQ(FormatFromExtension(".jxl"), ioWIC);
  TZetIO io;
  ASSERT_TRUE(io.LoadFromBuffer(file.data(), file.size()));
  EXPECT_EQ(Rgb(*io.AttachedBitmap(), 1, 0), kBlue);
}

}  // namespace
}  // namespace zet
