/*
 * Tests for the WebP reader that build their inputs with libwebp's encoders and muxer (lossless
 * stills, animations, files with EXIF, ICC and XMP chunks) and decode them through ReadWebPStream
 * via the Decode helper. Each test checks pixels, alpha, page count, scaling and parameter fields
 * on the result, and treats a set aborted flag as the reader's failure signal. Truncated and
 * corrupted inputs must set that flag, and the loader's format detection and extension lookup must
 * send WebP data to this reader. The fixture skips every test when the build reports no libwebp.
 */
#include "codecs/webp.h"

#include <gtest/gtest.h>
#include <lcms2.h>
#include <webp/encode.h>
#include <webp/mux.h>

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

// ---- fixtures, made by libwebp's own encoders

// RGBA pixels given as 0xAARRGGBB, top row first.
Bytes Rgba(const std::vector<uint32_t>& pixels) {
  // Each pixel becomes four bytes R, G, B, A in that order, e.g. 0x80FF0000 gives FF 00 00 80, the
  // layout that WebPEncodeLosslessRGBA and WebPPictureImportRGBA read.
  Bytes out;
  for (uint32_t p : pixels) {
    out.push_back((p >> 16) & 0xFF);
    out.push_back((p >> 8) & 0xFF);
    out.push_back(p & 0xFF);
    out.push_back(p >> 24);
  }
  return out;
}

Bytes Lossless(int w, int h, const std::vector<uint32_t>& pixels) {
  const Bytes rgba = Rgba(pixels);
  uint8_t* out = nullptr;
  // The stride is w * 4 because rows are packed RGBA with no padding, so pixels must hold at least
  // w * h entries.
  const size_t size = WebPEncodeLosslessRGBA(rgba.data(), w, h, w * 4, &out);
  Bytes file(out, out + size);
  // The encoder allocated out; it is copied into Bytes first so WebPFree can release it before
  // returning.
  WebPFree(out);
  return file;
}

struct Chunks {
  Bytes exif, icc;
  std::string xmp;
};

Bytes WithChunks(const Bytes& image, const Chunks& c) {
  WebPMux* mux = WebPMuxNew();
  const WebPData data{image.data(), image.size()};
  // Passing 1 as copy_data makes the mux keep its own copies of the image and chunk data, so the
  // WebPData views need not outlive these calls.
  WebPMuxSetImage(mux, &data, 1);
  const WebPData exif{c.exif.data(), c.exif.size()};
  const WebPData icc{c.icc.data(), c.icc.size()};
  const WebPData xmp{reinterpret_cast<const uint8_t*>(c.xmp.data()), c.xmp.size()};
  // Only non-empty fields become chunks, so a Chunks with just .exif yields a file with no ICCP or
  // XMP chunk.
  if (!c.exif.empty()) WebPMuxSetChunk(mux, "EXIF", &exif, 1);
  if (!c.icc.empty()) WebPMuxSetChunk(mux, "ICCP", &icc, 1);
  // Chunk tags are four characters, hence the trailing space in "XMP ".
  if (!c.xmp.empty()) WebPMuxSetChunk(mux, "XMP ", &xmp, 1);
  WebPData out{};
  WebPMuxAssemble(mux, &out);
  Bytes file(out.bytes, out.bytes + out.size);
  // WebPDataClear frees the assembled buffer once it has been copied; the mux is deleted last.
  WebPDataClear(&out);
  WebPMuxDelete(mux);
  return file;
}

// Lossless frames of one size; each shown for `delayMs`.
Bytes Animation(int w, int h, const std::vector<std::vector<uint32_t>>& frames, int delayMs) {
  WebPAnimEncoderOptions options;
  WebPAnimEncoderOptionsInit(&options);
  WebPAnimEncoder* encoder = WebPAnimEncoderNew(w, h, &options);
  WebPConfig config;
  WebPConfigInit(&config);
  // Lossless encoding keeps every colour exact, so the tests can compare pixels with plain
  // equality.
  config.lossless = 1;
  int timestamp = 0;
  for (const auto& frame : frames) {
    WebPPicture picture;
    WebPPictureInit(&picture);
    picture.width = w;
    picture.height = h;
    picture.use_argb = 1;
    const Bytes rgba = Rgba(frame);
    WebPPictureImportRGBA(&picture, rgba.data(), w * 4);
    WebPAnimEncoderAdd(encoder, &picture, timestamp, &config);
    WebPPictureFree(&picture);
    timestamp += delayMs;
  }
  // Frames are stamped 0, delayMs, 2 * delayMs and so on; this final call with no picture closes
  // the animation at the next timestamp, so the last frame also lasts delayMs. Three frames at 70
  // ms end at 210.
  WebPAnimEncoderAdd(encoder, nullptr, timestamp, nullptr);
  WebPData out{};
  WebPAnimEncoderAssemble(encoder, &out);
  Bytes file(out.bytes, out.bytes + out.size);
  WebPDataClear(&out);
  WebPAnimEncoderDelete(encoder);
  return file;
}

Bytes SrgbProfile() {
  cmsHPROFILE profile = cmsCreate_sRGBProfile();
  cmsUInt32Number size = 0;
  // The first call with a null buffer only reports the size; the second fills a buffer of that
  // size.
  cmsSaveProfileToMem(profile, nullptr, &size);
  Bytes out(size);
  cmsSaveProfileToMem(profile, out.data(), &size);
  cmsCloseProfile(profile);
  return out;
}

struct Decoded {
  std::unique_ptr<TZEBitmap> bitmap = std::make_unique<TZEBitmap>();
  TIOParams params;
  // Decode points the progress record's Aborting flag here, so a failed read shows up as true.
  bool aborted = false;
};

// Each call builds its own stream and progress record over file; index selects the page and
// preview is handed straight to ReadWebPStream.
Decoded Decode(const Bytes& file, int index = 0, bool preview = false) {
  Decoded d;
  d.params.SetImageIndex(index);
  TZEMemoryStream stream(file.data(), file.size());
  TProgressRec progress;
  progress.Aborting = &d.aborted;
  ReadWebPStream(stream, *d.bitmap, d.params, progress, preview);
  return d;
}

std::vector<uint8_t> Alpha(TZEBitmap& b) {
  std::vector<uint8_t> out;
  // A bitmap without an alpha channel counts as fully opaque, so its result compares equal to a
  // list of 255s.
  for (int y = 0; y < b.Height(); ++y)
    for (int x = 0; x < b.Width(); ++x) out.push_back(b.HasAlphaChannel() ? b.Alpha(x, y) : 255);
  return out;
}

class WebP : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!WebPAvailable()) GTEST_SKIP() << "this build has no libwebp";
  }
};

TEST_F(WebP, StillPicturesKeepTheirPixelsAndAlpha) {
  Decoded d = Decode(
      Lossless(3, 2, {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFFFFFFFF, 0xFF000000, 0xFF808080}));
  ASSERT_FALSE(d.aborted);
  // All six pixels are opaque, so the reader is expected to drop alpha and return a three-sample
  // 24-bit RGB bitmap.
  EXPECT_EQ(d.bitmap->PixelFormat(), ze24RGB);
  EXPECT_EQ(AllRgb(*d.bitmap), (std::vector<uint32_t>{kRed, kGreen, kBlue, kWhite, kBlack, kGray}));
  EXPECT_FALSE(d.bitmap->HasAlphaChannel());
  EXPECT_EQ(d.params.ImageCount(), 1);
  EXPECT_EQ(d.params.SamplesPerPixel, 3);
  EXPECT_EQ(d.params.OriginalWidth, 3);

  // Rows stored top row first (the viewer's logo bitmaps) come out the same.
  {
    // A one-pixel-wide column of three rows makes row order visible: red must come first both in
    // the top-left bitmap and in the default one from Decode.
    const Bytes file = Lossless(1, 3, {0xFFFF0000, 0xFF00FF00, 0xFF0000FF});
    TZEBitmap top;
    top.SetOrigin(zeboTOPLEFT);
    TIOParams params;
    bool aborted = false;
    TProgressRec progress;
    progress.Aborting = &aborted;
    TZEMemoryStream stream(file.data(), file.size());
    ReadWebPStream(stream, top, params, progress, false);
    ASSERT_FALSE(aborted);
    EXPECT_EQ(AllRgb(top), (std::vector<uint32_t>{kRed, kGreen, kBlue}));
    EXPECT_EQ(AllRgb(*Decode(file).bitmap), (std::vector<uint32_t>{kRed, kGreen, kBlue}));
  }

  // One half-transparent red pixel and one fully transparent pixel: alpha must survive exactly,
  // and SamplesPerPixel becomes 4.
  d = Decode(Lossless(2, 1, {0x80FF0000, 0x00000000}));
  ASSERT_FALSE(d.aborted);
  EXPECT_EQ(Rgb(*d.bitmap, 0, 0), kRed);
  EXPECT_EQ(Alpha(*d.bitmap), (std::vector<uint8_t>{0x80, 0}));
  EXPECT_EQ(d.params.SamplesPerPixel, 4);
}

// A small view gets a picture scaled while decoding, to the smallest size that covers it;
// animations and pictures no larger than the view come at their own size.
TEST_F(WebP, SmallViewsDecodeScaled) {
  const Bytes still = Lossless(40, 20, std::vector<uint32_t>(800, 0xFF00FF00));
  struct Case {
    int viewW, viewH, w, h;
  };
  // With the 40x20 picture, a 10x10 view gets 20x10 because 10x5 would be too short, and a 10x2
  // view gets 10x5; a view equal to or larger than the picture leaves 40x20.
  for (const Case& c :
       {Case{10, 10, 20, 10}, Case{10, 2, 10, 5}, Case{40, 20, 40, 20}, Case{100, 100, 40, 20}}) {
    Decoded d;
    d.params.OptimizeLoadingParams(c.viewW, c.viewH, true);
    TZEMemoryStream stream(still.data(), still.size());
    TProgressRec progress;
    progress.Aborting = &d.aborted;
    ReadWebPStream(stream, *d.bitmap, d.params, progress, false);
    ASSERT_FALSE(d.aborted);
    EXPECT_EQ(d.bitmap->Width(), c.w) << c.viewW << "x" << c.viewH;
    EXPECT_EQ(d.bitmap->Height(), c.h);
    EXPECT_EQ(d.params.Width, c.w);
    // OriginalWidth is expected to stay 40 in every case, while Width follows the decoded size.
    EXPECT_EQ(d.params.OriginalWidth, 40);
    EXPECT_EQ(Rgb(*d.bitmap, 0, 0), kGreen);
  }
}

TEST_F(WebP, MetadataChunksGoThroughOurParsers) {
  // The two IFD entries are expected back as EXIF_Make and EXIF_Orientation.
  const Bytes exif =
      tifftest::TiffFile{.Ifds = {{tifftest::Ascii(271, "Phone"), tifftest::Short(274, {6})}}}
          .Build();
  const Bytes file = WithChunks(Lossless(1, 1, {0xFF00FF00}),
                                {.exif = exif, .icc = SrgbProfile(), .xmp = "<x:xmpmeta/>"});
  // Both preview and full reads must parse all three chunks.
  for (bool preview : {true, false}) {
    Decoded d = Decode(file, 0, preview);
    ASSERT_FALSE(d.aborted);
    EXPECT_TRUE(d.params.EXIF_HasEXIFData);
    EXPECT_EQ(d.params.EXIF_Make, "Phone");
    // Reported as stored: nothing in this reader turns the picture.
    EXPECT_EQ(d.params.EXIF_Orientation, 6);
    EXPECT_EQ(d.params.XMP_Info, "<x:xmpmeta/>");
    EXPECT_NE(d.params.InputICCProfile, nullptr);
  }
  // An EXIF chunk that still has the JPEG-style header is read too.
  Bytes headed = {'E', 'x', 'i', 'f', 0, 0};
  headed.insert(headed.end(), exif.begin(), exif.end());
  EXPECT_EQ(Decode(WithChunks(Lossless(1, 1, {0xFF00FF00}), {.exif = headed})).params.EXIF_Make,
            "Phone");
}

TEST_F(WebP, AnimationFramesArePagesComposedAsShown) {
  // The second frame changes only its right pixel: the left one stays from the first.
  const Bytes file =
      Animation(2, 1, {{0xFFFF0000, 0xFFFF0000}, {0xFFFF0000, 0xFF0000FF}, {0, 0xFF00FF00}}, 70);
  Decoded d = Decode(file, 1);
  ASSERT_FALSE(d.aborted);
  EXPECT_EQ(d.params.ImageCount(), 3);
  EXPECT_EQ(AllRgb(*d.bitmap), (std::vector<uint32_t>{kRed, kBlue}));
  // Frames were encoded 70 ms apart, and the page is expected to report 7, in hundredths of a
  // second as GIF delays are.
  EXPECT_EQ(d.params.GIF_DelayTime, 7);
  // The third frame's left pixel is fully transparent, so page 2 must report alpha 0 there.
  d = Decode(file, 2);
  ASSERT_FALSE(d.aborted);
  EXPECT_EQ(Alpha(*d.bitmap), (std::vector<uint8_t>{0, 255}));
  EXPECT_EQ(Rgb(*d.bitmap, 1, 0), kGreen);
  // Pages run from 0 to 2, so both index 3 and a negative index must fail.
  EXPECT_TRUE(Decode(file, 3).aborted);
  EXPECT_TRUE(Decode(file, -1).aborted);
  TZEMemoryStream stream(file.data(), file.size());
  EXPECT_EQ(CountWebPFrames(stream), 3);
}

TEST_F(WebP, BadAndTruncatedFilesFailCleanly) {
  const Bytes still = Lossless(5, 4, std::vector<uint32_t>(20, 0xFF123456));
  const Bytes anim = Animation(
      3, 2, {std::vector<uint32_t>(6, 0xFFFF0000), std::vector<uint32_t>(6, 0x800000FF)}, 40);
  for (const Bytes& file : {still, anim}) {
    // Every proper prefix, from the empty one up to one byte short of the whole file, must make
    // the reader abort.
    for (size_t n = 0; n < file.size(); ++n) {
      SCOPED_TRACE(n);
      Decoded d = Decode(Bytes(file.begin(), file.begin() + static_cast<ptrdiff_t>(n)));
      EXPECT_TRUE(d.aborted);
    }
  }
  Bytes garbage = still;
  // Every byte from offset 30 to the end is altered, and the reader must reject the result.
  for (size_t i = 30; i < garbage.size(); ++i) garbage[i] ^= 0x5A;
  EXPECT_TRUE(Decode(garbage).aborted);
  EXPECT_TRUE(Decode({}).aborted);
}

TEST_F(WebP, LoaderDetectsItAndTakesItsExtension) {
  const Bytes file = Lossless(1, 1, {0xFF0000FF});
  TZEMemoryStream stream(file.data(), file.size());
  // Detection is expected to put the stream back at position 0 afterwards.
  EXPECT_EQ(DetectStreamFormat(stream), ioWIC);
  EXPECT_EQ(stream.Position(), 0);
  // The extension lookup ignores case, as .WebP shows.
  EXPECT_EQ(FormatFromExtension(".WebP"), ioWIC);
  TZetIO io;
  ASSERT_TRUE(io.LoadFromBuffer(file.data(), file.size()));
  EXPECT_EQ(io.Params.FileType, ioWIC);
  EXPECT_EQ(Rgb(*io.AttachedBitmap(), 0, 0), kBlue);
  // A RIFF file of another form is not WebP.
  Bytes wave = file;
  // Bytes 8 to 11 of a RIFF file hold its form type; writing WAVE there must make detection return
  // 0.
  std::copy_n("WAVE", 4, wave.begin() + 8);
  TZEMemoryStream other(wave.data(), wave.size());
  EXPECT_EQ(DetectStreamFormat(other), 0);
}

}  // namespace
}  // namespace zet
