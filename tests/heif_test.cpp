/*
 * Tests the HEIF reader against files encoded in-process by libheif from a HeifFixture
 * description: two colour halves, optional alpha, depth, orientation, metadata, thumbnail and
 * extra images. Decode sends the bytes through ReadHEIFStream, and the tests check size, pixel
 * format, colours and metadata. A global environment wraps the whole run in heif_init/heif_deinit.
 * Each test skips when the build lacks libheif, and the fixture-based tests return early when
 * encoding failed. Further tests cover page counting, thumbnail choice for small views, truncated
 * input, format detection, and a comparison of a corpus against its reference PNGs.
 */
#include "codecs/heif.h"

#include <gtest/gtest.h>
#include <lcms2.h>
#include <libheif/heif.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "imaging/params.h"
#include "loader/detect.h"
#include "loader/io.h"
#include "loader/registry.h"
#include "tests/test_support.h"
#include "tests/tiff_fixture.h"

// The HEVC encoder used for the fixtures keeps some tables for the life of the process.
extern "C" const char* __lsan_default_suppressions() {
  // LeakSanitizer ignores any leak whose stack passes through libx265, one pattern per line.
  return "leak:libx265\n";
}

// Fixtures name only the fields that matter; the rest keep their defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace zet {
namespace {

// ---- fixtures, encoded in the test by libheif

struct HeifFixture {
  heif_compression_format codec = heif_compression_HEVC;
  int w = 16;
  int h = 16;
  // Left and right halves, 0xAARRGGBB.
  uint32_t left = 0xFFFF0000;
  uint32_t right = 0xFF0000FF;
  // When true, each pixel gets a fourth sample taken from the top byte of left or right.
  bool alpha = false;
  int bits = 8;  // 8 or 10
  heif_orientation orientation = heif_orientation_normal;
  // Attached to the primary image only, and only when non-empty.
  Bytes exif;
  std::string xmp;
  // Stored as a raw colour profile of type "prof" when non-empty.
  Bytes icc;
  int thumbnail = 0;  // > 0: a thumbnail of at most this side
  // Each extra top-level image is solid green and 8 + 8 * (i + 1) wide, so the first two are 16
  // and 24 wide.
  int extraImages = 0;
};

// Picks the 8-bit channel at shift and rescales it to the target depth. At 10 bits, 0xFF gives 255
// * 1023 / 255 = 1023 and 0x40 gives 65472 / 255 = 256. At 8 bits the byte is returned as is.
uint16_t Channel(uint32_t colour, int shift, int bits) {
  const uint32_t v = (colour >> shift) & 0xFF;
  return static_cast<uint16_t>(bits == 8 ? v : v * ((1 << bits) - 1) / 255);
}

// Columns x < w / 2 take left and the rest take right, so for w = 16 columns 0–7 are left.
heif_image* MakeImage(const HeifFixture& f) {
  const bool deep = f.bits > 8;
  const heif_chroma chroma =
      deep ? (f.alpha ? heif_chroma_interleaved_RRGGBBAA_LE : heif_chroma_interleaved_RRGGBB_LE)
           : (f.alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB);
  heif_image* image = nullptr;
  heif_image_create(f.w, f.h, heif_colorspace_RGB, chroma, &image);
  heif_image_add_plane(image, heif_channel_interleaved, f.w, f.h, f.bits);
  int stride = 0;
  uint8_t* plane = heif_image_get_plane(image, heif_channel_interleaved, &stride);
  const int channels = f.alpha ? 4 : 3;
  for (int y = 0; y < f.h; ++y) {
    for (int x = 0; x < f.w; ++x) {
      const uint32_t c = x < f.w / 2 ? f.left : f.right;
      // Samples are ordered R, G, B, A. With three channels the alpha entry is never written.
      const uint16_t v[4] = {Channel(c, 16, f.bits), Channel(c, 8, f.bits), Channel(c, 0, f.bits),
                             Channel(c, 24, f.bits)};
      for (int k = 0; k < channels; ++k) {
        if (deep) {
          // Deep samples take two bytes each, low byte first, to match the _LE chroma chosen
          // above.
          uint8_t* p = plane + y * stride + (x * channels + k) * 2;
          p[0] = v[k] & 0xFF;
          p[1] = static_cast<uint8_t>(v[k] >> 8);
        } else {
          plane[y * stride + x * channels + k] = static_cast<uint8_t>(v[k]);
        }
      }
    }
  }
  if (!f.icc.empty()) heif_image_set_raw_color_profile(image, "prof", f.icc.data(), f.icc.size());
  return image;
}

// libheif writer callback: appends each chunk to the Bytes passed as userdata, so
// heif_context_write fills the output in order. It always reports success.
heif_error Write(heif_context*, const void* data, size_t size, void* userdata) {
  auto* out = static_cast<Bytes*>(userdata);
  out->insert(out->end(), static_cast<const uint8_t*>(data),
              static_cast<const uint8_t*>(data) + size);
  return heif_error{heif_error_Ok, heif_suberror_Unspecified, "ok"};
}

// An empty result when this libheif cannot encode the fixture.
Bytes MakeHeif(const HeifFixture& f) {
  // Later failures also yield an empty result, because the file is written only when every encode
  // step succeeded.
  if (!heif_have_encoder_for_format(f.codec)) return {};
  heif_context* context = heif_context_alloc();
  heif_encoder* encoder = nullptr;
  Bytes out;
  if (heif_context_get_encoder_for_format(context, f.codec, &encoder).code == heif_error_Ok) {
    heif_encoder_set_lossy_quality(encoder, 95);
    // HEVC is asked for full 4:4:4 chroma; AV1 gets 4:2:0 at speed 9.
    if (f.codec == heif_compression_HEVC) {
      heif_encoder_set_parameter_string(encoder, "chroma", "444");
    } else {
      heif_encoder_set_parameter_string(encoder, "chroma", "420");
      heif_encoder_set_parameter_string(encoder, "speed", "9");
    }
    heif_encoding_options* options = heif_encoding_options_alloc();
    // The options carry the orientation into the file for every image encoded with them: primary,
    // thumbnail and extras.
    options->image_orientation = f.orientation;
    heif_image* image = MakeImage(f);
    heif_image_handle* handle = nullptr;
    bool ok =
        heif_context_encode_image(context, image, encoder, options, &handle).code == heif_error_Ok;
    if (ok && !f.exif.empty())
      heif_context_add_exif_metadata(context, handle, f.exif.data(),
                                     static_cast<int>(f.exif.size()));
    if (ok && !f.xmp.empty())
      heif_context_add_XMP_metadata(context, handle, f.xmp.data(), static_cast<int>(f.xmp.size()));
    if (ok && f.thumbnail > 0) {
      heif_image_handle* thumb = nullptr;
      // The thumbnail's longer side is at most f.thumbnail, and it is linked to the primary
      // handle.
      ok = heif_context_encode_thumbnail(context, image, handle, encoder, options, f.thumbnail,
                                         &thumb)
               .code == heif_error_Ok;
      heif_image_handle_release(thumb);
    }
    for (int i = 0; ok && i < f.extraImages; ++i) {
      HeifFixture other = f;
      other.w = 8 + 8 * (i + 1);
      other.left = other.right = 0xFF00FF00;
      heif_image* extra = MakeImage(other);
      heif_image_handle* extraHandle = nullptr;
      ok = heif_context_encode_image(context, extra, encoder, options, &extraHandle).code ==
           heif_error_Ok;
      heif_image_handle_release(extraHandle);
      heif_image_release(extra);
    }
    // The handles and the source image are released whether or not encoding succeeded; the context
    // keeps the encoded data needed by the write below.
    heif_image_handle_release(handle);
    heif_image_release(image);
    heif_encoding_options_free(options);
    heif_encoder_release(encoder);
    heif_writer writer{1, Write};
    if (ok) heif_context_write(context, &writer, &out);
  }
  heif_context_free(context);
  return out;
}

// Two-call pattern: the first call, with no buffer, only reports the size; the second fills a
// buffer of that size.
Bytes SrgbProfile() {
  cmsHPROFILE profile = cmsCreate_sRGBProfile();
  cmsUInt32Number size = 0;
  cmsSaveProfileToMem(profile, nullptr, &size);
  Bytes out(size);
  cmsSaveProfileToMem(profile, out.data(), &size);
  cmsCloseProfile(profile);
  return out;
}

// The reader reports failure through aborted, which progress points at during Decode.
struct Decoded {
  std::unique_ptr<TZEBitmap> bitmap = std::make_unique<TZEBitmap>();
  TIOParams params;
  bool aborted = false;
};

// Only the image index, NativePixelFormat and JPEG_GetExifThumbnail are copied from start. Any
// other setting made on start has no effect on the decode.
Decoded Decode(const Bytes& file, bool preview = false, const TIOParams* start = nullptr) {
  Decoded d;
  if (start) {
    d.params.SetImageIndex(start->ImageIndex());
    d.params.NativePixelFormat = start->NativePixelFormat;
    d.params.JPEG_GetExifThumbnail = start->JPEG_GetExifThumbnail;
  }
  TZEMemoryStream stream(file.data(), file.size());
  TProgressRec progress;
  progress.Aborting = &d.aborted;
  ReadHEIFStream(stream, *d.bitmap, d.params, progress, preview);
  return d;
}

// Each channel within `tolerance` of the expected colour: the codecs are lossy.
::testing::AssertionResult Near(uint32_t got, uint32_t want, int tolerance = 12) {
  // Only the three low bytes (colour) are compared; the top byte is ignored. With tolerance 12,
  // 0xF4 against 0xFF passes and 0xF0 fails.
  for (int shift : {0, 8, 16}) {
    const int a = static_cast<int>((got >> shift) & 0xFF),
              b = static_cast<int>((want >> shift) & 0xFF);
    if (std::abs(a - b) > tolerance)
      return ::testing::AssertionFailure() << std::hex << got << " is not near " << want;
  }
  return ::testing::AssertionSuccess();
}

// The encoders' plug-ins keep caches until libheif is closed down.
class HeifLibrary : public ::testing::Environment {
 public:
  void SetUp() override { heif_init(nullptr); }
  void TearDown() override { heif_deinit(); }
};
// Registered during static initialisation, before any test runs. gtest takes ownership of the
// environment.
const auto* const kLibrary = ::testing::AddGlobalTestEnvironment(new HeifLibrary);

class Heif : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!HeifAvailable()) GTEST_SKIP() << "this build has no libheif";
  }
  // The fixture, or a skip when this libheif cannot encode it.
  Bytes Make(const HeifFixture& f) {
    Bytes file = MakeHeif(f);
    if (file.empty()) ADD_FAILURE() << "libheif could not encode the fixture";
    return file;
  }
};

TEST_F(Heif, DecodesBothCodecsWithAlphaAndDepth) {
  struct Case {
    const char* name;
    HeifFixture fixture;
    bool native;
    TZEPixelFormat format;
  };
  const Case cases[] = {
      {"HEVC", {}, false, ze24RGB},
      {"AV1", {.codec = heif_compression_AV1}, false, ze24RGB},
      {"AV1 with alpha",
       {.codec = heif_compression_AV1, .right = 0x400000FF, .alpha = true},
       false,
       ze24RGB},
      {"HEVC 10-bit, native", {.bits = 10}, true, ze48RGB},
      {"HEVC 10-bit, not native", {.bits = 10}, false, ze24RGB},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes file = Make(c.fixture);
    // An encoding failure is already recorded by Make; the case is simply dropped.
    if (file.empty()) continue;
    TIOParams start;
    start.NativePixelFormat = c.native;
    Decoded d = Decode(file, false, &start);
    ASSERT_FALSE(d.aborted);
    ASSERT_EQ(d.bitmap->Width(), 16);
    ASSERT_EQ(d.bitmap->Height(), 16);
    EXPECT_EQ(d.bitmap->PixelFormat(), c.format);
    // BitsPerSample reports the stored depth even when the decode went to 8-bit ze24RGB.
    EXPECT_EQ(d.params.BitsPerSample, c.fixture.bits);
    EXPECT_EQ(d.params.ImageCount(), 1);
    // Columns 3 and 12 lie on either side of the split at column 8.
    EXPECT_TRUE(Near(Rgb(*d.bitmap, 3, 8), kRed));
    EXPECT_TRUE(Near(Rgb(*d.bitmap, 12, 8), kBlue));
    EXPECT_EQ(d.bitmap->HasAlphaChannel(), c.fixture.alpha);
    if (c.fixture.alpha) {
      EXPECT_NEAR(d.bitmap->Alpha(3, 8), 255, 4);
      // The right half's alpha comes from the 0x40 top byte of the fixture's right colour.
      EXPECT_NEAR(d.bitmap->Alpha(12, 8), 0x40, 4);
    }
    if (c.format == ze48RGB) {
      // The 10-bit samples fill the whole word: red's top is near 65535, not 1023.
      EXPECT_GT(d.bitmap->PPixels_ze48RGB(3, 8)->r, 60000);
    }
  }
}

// libheif turns the picture as the file says; the EXIF orientation, which describes the
// stored samples, must not turn it a second time.
TEST_F(Heif, ComesOutUprightExactlyOnce) {
  // EXIF with Make (271) set to "Phone" and Orientation (274) set to 6, which contradicts the
  // picture as libheif delivers it.
  const Bytes exif =
      tifftest::TiffFile{.Ifds = {{tifftest::Ascii(271, "Phone"), tifftest::Short(274, {6})}}}
          .Build();
  // Stored as 16×8; the quarter turn makes it 8×16.
  const Bytes file = Make({.w = 16,
                           .h = 8,
                           .orientation = heif_orientation_rotate_90_cw,
                           .exif = exif,
                           .xmp = "<x:xmpmeta/>",
                           .icc = SrgbProfile()});
  if (file.empty()) return;
  // The preview pass checks size and metadata only; pixels are checked only for the full decode.
  for (bool preview : {true, false}) {
    Decoded d = Decode(file, preview);
    ASSERT_FALSE(d.aborted);
    EXPECT_EQ(d.params.Width, 8);
    EXPECT_EQ(d.params.Height, 16);
    EXPECT_EQ(d.params.EXIF_Make, "Phone");
    // Orientation must come back as 1, so that a later orientation adjustment leaves the picture
    // alone.
    EXPECT_EQ(d.params.EXIF_Orientation, 1);
    EXPECT_NE(d.params.XMP_Info.find("xmpmeta"), std::string::npos);
    EXPECT_NE(d.params.InputICCProfile, nullptr);
    if (!preview) {
      // Turned a quarter clockwise: the left half (red) is now on top.
      EXPECT_TRUE(Near(Rgb(*d.bitmap, 4, 2), kRed));
      EXPECT_TRUE(Near(Rgb(*d.bitmap, 4, 13), kBlue));
    }
  }
  // Through the loader with orientation adjustment on, as the viewer loads: still upright.
  TZetIO io;
  io.Params.SetEnableAdjustOrientation(true);
  ASSERT_TRUE(io.LoadFromBuffer(file.data(), file.size(), ioHEIF));
  EXPECT_EQ(io.AttachedBitmap()->Width(), 8);
  EXPECT_TRUE(Near(Rgb(*io.AttachedBitmap(), 4, 2), kRed));
}

TEST_F(Heif, TopLevelImagesArePagesAndSmallViewsTakeTheThumbnail) {
  // One 64×64 primary image plus two extras gives three top-level images.
  const Bytes file = Make({.w = 64, .h = 64, .thumbnail = 16, .extraImages = 2});
  if (file.empty()) return;
  TZEMemoryStream stream(file.data(), file.size());
  EXPECT_EQ(CountHeifImages(stream), 3);
  // Counting must rewind the stream so that the same stream can then be read.
  EXPECT_EQ(stream.Position(), 0);
  TIOParams start;
  for (int index : {0, 1, 2}) {
    start.SetImageIndex(index);
    Decoded d = Decode(file, false, &start);
    ASSERT_FALSE(d.aborted) << index;
    EXPECT_EQ(d.params.ImageCount(), 3);
    // Expected widths: index 0 → 64, index 1 → 16, index 2 → 24, matching the widths MakeHeif
    // gives its extra images.
    EXPECT_EQ(d.bitmap->Width(), index == 0 ? 64 : 8 + 8 * index);
  }
  start.SetImageIndex(3);
  // Index 3 is one past the last image, so the decode must abort.
  EXPECT_TRUE(Decode(file, false, &start).aborted);

  // A small view: the file's own thumbnail, with the picture's size kept as the original.
  start.SetImageIndex(0);
  // With these loading parameters the reader picks the 16-pixel thumbnail, while OriginalWidth
  // still reports 64.
  start.OptimizeLoadingParams(100, 100, true);
  Decoded d = Decode(file, false, &start);
  ASSERT_FALSE(d.aborted);
  EXPECT_EQ(d.bitmap->Width(), 16);
  EXPECT_EQ(d.params.OriginalWidth, 64);
  // Column 2 of the 16-wide thumbnail is in the left (red) half.
  EXPECT_TRUE(Near(Rgb(*d.bitmap, 2, 8), kRed));
}

TEST_F(Heif, BadAndTruncatedFilesFailCleanly) {
  const Bytes file = Make({.w = 8, .h = 8});
  if (file.empty()) return;
  // Every tenth prefix: each one makes libheif parse the boxes from scratch.
  for (size_t n = 0; n < file.size(); n += 10) {
    SCOPED_TRACE(n);
    Decoded d = Decode(Bytes(file.begin(), file.begin() + static_cast<ptrdiff_t>(n)));
    EXPECT_TRUE(d.aborted);
  }
  EXPECT_TRUE(Decode({}).aborted);
  // 100 zero bytes contain no valid box structure.
  EXPECT_TRUE(Decode(Bytes(100, 0)).aborted);
}

TEST_F(Heif, DetectionTellsHeicFromAvif) {
  const Bytes heic = Make({.w = 8, .h = 8});
  const Bytes avif = Make({.codec = heif_compression_AV1, .w = 8, .h = 8});
  if (heic.empty() || avif.empty()) return;
  TZEMemoryStream a(heic.data(), heic.size());
  EXPECT_EQ(DetectStreamFormat(a), ioHEIF);
  TZEMemoryStream b(avif.data(), avif.size());
  // AVIF is routed to ioWIC, both by content and by extension, and still loads through the generic
  // loader.
  EXPECT_EQ(DetectStreamFormat(b), ioWIC);
  EXPECT_EQ(FormatFromExtension(".heic"), ioHEIF);
  EXPECT_EQ(FormatFromExtension(".avif"), ioWIC);
  TZetIO io;
  ASSERT_TRUE(io.LoadFromBuffer(avif.data(), avif.size()));
  EXPECT_EQ(io.Params.FileType, ioWIC);
  EXPECT_TRUE(Near(Rgb(*io.AttachedBitmap(), 1, 4), kRed));
  // A QuickTime-style file-type box is no HEIF.
  Bytes movie = heic;
  // In the leading file-type box the major brand sits at bytes 8–11. The loop then overwrites the
  // compatible-brand slots at 16, 20, 24 and 28, so no HEIF brand remains within the first 32
  // bytes.
  std::copy_n("qt  ", 4, movie.begin() + 8);
  for (size_t i = 16; i + 4 <= 32; i += 4)
    std::copy_n("qt  ", 4, movie.begin() + static_cast<ptrdiff_t>(i));
  TZEMemoryStream c(movie.data(), movie.size());
  EXPECT_EQ(DetectStreamFormat(c), 0);
}

}  // namespace
}  // namespace zet

namespace zet {
namespace {

// The image-format plug-in tests' files carry the picture their decoder shows beside them
// (same name, PNG). Ours must match it closely: both come from libheif, but colour
// conversion and rounding may differ by a few levels.
TEST_F(Heif, CorpusFilesMatchTheirReferencePictures) {
  // ZET_CORPUS is a build-time path; the test skips when the tree is absent.
  const std::filesystem::path root =
      std::filesystem::path(ZET_CORPUS) / "KDE+kimageformats" / "autotests" / "read";
  if (!std::filesystem::is_directory(root)) GTEST_SKIP() << "no corpus";
  int compared = 0;
  for (const char* folder : {"heic", "heif", "avif"}) {
    if (!std::filesystem::is_directory(root / folder)) continue;
    for (const auto& entry : std::filesystem::directory_iterator(root / folder)) {
      const std::filesystem::path path = entry.path();
      std::filesystem::path reference = path;
      reference.replace_extension(".png");
      // PNGs are references, not inputs; files without a same-named PNG are skipped.
      if (path.extension() == ".png" || !std::filesystem::exists(reference)) continue;
      SCOPED_TRACE(path.filename().string());
      TZetIO ours, theirs;
      if (!ours.LoadFromFile(path.string(), true)) {
        // Features past this libheif (newer compression kinds): ImageMagick, on the same
        // library, must refuse the file too.
        const std::string command = "convert '" + path.string() + "' null: 2>/dev/null";
        EXPECT_NE(std::system(command.c_str()), 0) << "only ImageMagick reads it";
        continue;
      }
      ASSERT_TRUE(theirs.LoadFromFile(reference.string(), true));
      TZEBitmap& a = *ours.AttachedBitmap();
      TZEBitmap& b = *theirs.AttachedBitmap();
      ASSERT_EQ(a.Width(), b.Width());
      ASSERT_EQ(a.Height(), b.Height());
      int worst = 0, worstAlpha = 0;
      for (int y = 0; y < a.Height(); ++y) {
        for (int x = 0; x < a.Width(); ++x) {
          const uint32_t p = Rgb(a, x, y), q = Rgb(b, x, y);
          // A bitmap without alpha counts as fully opaque, 255.
          const int alphaP = a.HasAlphaChannel() ? a.Alpha(x, y) : 255;
          const int alphaQ = b.HasAlphaChannel() ? b.Alpha(x, y) : 255;
          worstAlpha = std::max(worstAlpha, std::abs(alphaP - alphaQ));
          // Colours under pixels that are fully transparent in both bitmaps are skipped, but their
          // alpha difference has already been counted.
          if (alphaP == 0 && alphaQ == 0) continue;  // hidden colours do not count
          for (int shift : {0, 8, 16})
            worst = std::max(worst, std::abs(static_cast<int>((p >> shift) & 0xFF) -
                                             static_cast<int>((q >> shift) & 0xFF)));
        }
      }
      // At most two levels of difference per colour channel, anywhere in the picture.
      EXPECT_LE(worst, 2);
      EXPECT_LE(worstAlpha, 2);
      ++compared;
    }
  }
  // At least one file must be compared, so a corpus with no readable pairs fails.
  EXPECT_GT(compared, 0);
}

}  // namespace
}  // namespace zet
