// Row colour conversion, ICC profiles and their bookkeeping, and the orientation
// transform.
#include <gtest/gtest.h>
#include <lcms2.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "imaging/bitmap.h"
#include "imaging/color_convert.h"
#include "imaging/icc.h"
#include "imaging/params.h"
#include "imaging/settings.h"
#include "tests/test_support.h"

namespace zet {
namespace {

// Restores the colour settings a test changes.
class ColorTest : public testing::Test {
 protected:
  void TearDown() override {
    auto& s = ZEGlobalSettings();
    s.EnableCMS = false;
    s.UseCMYKProfile = true;
    s.ConvertColorFunction = DefaultConvertColor;
    s.EXIFInteroperabilityIndexUsage = zeiiApplyAndReset;
  }
};

uint32_t Packed(const uint8_t* bgr) {
  return static_cast<uint32_t>(bgr[2]) << 16 | bgr[1] << 8 | bgr[0];
}

std::vector<uint32_t> ConvertRow(const Bytes& in, TZECMSColorSpace space, int width,
                                 TIOParams& params) {
  std::vector<uint8_t> out(static_cast<size_t>(width) * 3 + 1, 0xEE);
  ConvertColor(in.data(), space, out.data(), zecmsBGR, width, params);
  EXPECT_EQ(out.back(), 0xEE) << "wrote past the row";
  std::vector<uint32_t> pixels;
  for (int x = 0; x < width; ++x) pixels.push_back(Packed(out.data() + 3 * x));
  return pixels;
}

Bytes Words(std::initializer_list<uint16_t> words) {
  Bytes b(words.size() * 2);
  std::memcpy(b.data(), std::data(words), b.size());  // native order, as rows hold them
  return b;
}

TEST_F(ColorTest, FixedConversionsToBGR) {
  struct Case {
    const char* name;
    TZECMSColorSpace space;
    Bytes input;
    std::vector<uint32_t> expected;
  };
  const Case cases[] = {
      {"rgb", zecmsRGB, {10, 20, 30, 255, 0, 1}, {0x0A141E, 0xFF0001}},
      {"bgr", zecmsBGR, {30, 20, 10}, {0x0A141E}},
      {"gray8", zecmsGray8, {0, 0x80, 255}, {0, 0x808080, 0xFFFFFF}},
      {"gray16 high byte", zecmsGray16, Words({0x12FF, 0x00FF}), {0x121212, 0}},
      {"rgb48 high bytes", zecmsRGB48, Words({0xAB01, 0xCD02, 0xEF03}), {0xABCDEF}},
      {"rgb48 swapped", zecmsRGB48_SE, {0xAB, 1, 0xCD, 2, 0xEF, 3}, {0xABCDEF}},
      // Gray, white, red, an overflow, and a case where truncation differs from rounding.
      {"ycbcr",
       zecmsYCBCR,
       {128, 128, 128, 255, 128, 128, 76, 85, 255, 255, 128, 255, 100, 128, 130},
       {0x808080, 0xFFFFFF, 0xFE0000, 0xFFA4FF, 0x666264}},
      // L 100 white, L 0 black, L* 50 gray, a saturated red and a green.
      {"lab",
       zecmsCIELab,
       {255, 0, 0, 0, 0, 0, 128, 0, 0, 138, 80, 67, 200, static_cast<uint8_t>(-50), 40},
       {0xFFFFFF, 0, 0x777777, 0xFF0C04, 0x71D874}},
  };
  TIOParams params;
  for (const Case& c : cases) {
    const int width = static_cast<int>(c.expected.size());
    EXPECT_EQ(ConvertRow(c.input, c.space, width, params), c.expected) << c.name;
  }
}

TEST_F(ColorTest, CMYKWithoutProfileUsesTheInkFormula) {
  ZEGlobalSettings().UseCMYKProfile = false;
  TIOParams params;
  // Stored bytes: 255 = no ink. No ink, cyan, full black, half cyan at half black.
  const Bytes cmyk = {255, 255, 255, 255, 0, 255, 255, 255, 255, 255, 255, 0, 128, 255, 255, 128};
  const std::vector<uint32_t> expected = {0xFFFFFF, 0x00FFFF, 0, 0x408080};
  EXPECT_EQ(ConvertRow(cmyk, zecmsCMYK, 4, params), expected);
  // Six channels with ink amounts: complemented, then the same.
  const Bytes cmyk6 = {0, 0, 0, 0,   9, 9, 255, 0, 0, 0,   9, 9,
                       0, 0, 0, 255, 9, 9, 127, 0, 0, 127, 9, 9};
  EXPECT_EQ(ConvertRow(cmyk6, zecmsCMYK6, 4, params), expected);
}

TEST_F(ColorTest, CMYKThroughThePressProfile) {
  TIOParams params;
  const Bytes cmyk = {255, 255, 255, 255, 255, 255, 255, 0, 0, 0, 0, 0, 0, 255, 255, 255};
  const std::vector<uint32_t> rgb = ConvertRow(cmyk, zecmsCMYK, 4, params);
  const auto channel = [](uint32_t c, int shift) { return static_cast<int>((c >> shift) & 255); };
  for (int shift : {0, 8, 16}) {
    EXPECT_GE(channel(rgb[0], shift), 250) << "paper white";
    EXPECT_LE(channel(rgb[1], shift), 60) << "full black ink";
    EXPECT_LE(channel(rgb[2], shift), 10) << "all inks";
  }
  EXPECT_LE(std::abs(channel(rgb[1], 16) - channel(rgb[1], 0)), 6) << "black ink is neutral";
  EXPECT_LT(channel(rgb[3], 16), 100) << "cyan has little red";
  EXPECT_GT(channel(rgb[3], 0), 150) << "cyan is blue";

  // Exactly the 16-bit press transform fed (255 - v) * 257 with outputs shifted right by
  // 8, across rows longer than one conversion piece.
  const int width = 1500;
  std::mt19937 random(7);
  Bytes row(static_cast<size_t>(width) * 4);
  for (auto& v : row) v = static_cast<uint8_t>(random());
  std::vector<uint16_t> inks(row.size()), wide(static_cast<size_t>(width) * 3);
  for (size_t i = 0; i < row.size(); ++i) inks[i] = static_cast<uint16_t>((255 - row[i]) * 257);
  cmsHTRANSFORM reference =
      cmsCreateTransform(BuiltInCMYKPress().Handle(), TYPE_CMYK_16, BuiltInSRGB().Handle(),
                         TYPE_BGR_16, INTENT_PERCEPTUAL, 0);
  ASSERT_NE(reference, nullptr);
  cmsDoTransform(reference, inks.data(), wide.data(), width);
  cmsDeleteTransform(reference);
  std::vector<uint8_t> expected(wide.size()), out(wide.size());
  for (size_t i = 0; i < wide.size(); ++i) expected[i] = static_cast<uint8_t>(wide[i] >> 8);
  DefaultConvertColor(row.data(), zecmsCMYK, out.data(), zecmsBGR, width, params);
  EXPECT_EQ(out, expected);

  // Six channels: the first four are ink amounts.
  Bytes six(static_cast<size_t>(width) * 6);
  for (int x = 0; x < width; ++x)
    for (int c = 0; c < 6; ++c) six[6 * x + c] = c < 4 ? 255 - row[4 * x + c] : 0x55;
  DefaultConvertColor(six.data(), zecmsCMYK6, out.data(), zecmsBGR, width, params);
  EXPECT_EQ(out, expected);
}

TEST_F(ColorTest, ConvertColorCallsTheSettingsHook) {
  static int calls;
  calls = 0;
  ZEGlobalSettings().ConvertColorFunction = [](const uint8_t*, TZECMSColorSpace space, uint8_t* out,
                                               TZECMSColorSpace, int width, TIOParams&) {
    ++calls;
    out[0] = static_cast<uint8_t>(space + width);
  };
  TIOParams params;
  uint8_t in[3] = {}, out[3] = {};
  ConvertColor(in, zecmsYCBCR, out, zecmsBGR, 1, params);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(out[0], zecmsYCBCR + 1);
}

std::shared_ptr<TZEICC> Profile(void (TZEICC::*load)()) {
  auto p = std::make_shared<TZEICC>();
  ((*p).*load)();
  return p;
}

TEST(ICCProfile, BuiltInProfilesAndTheirBytes) {
  struct Case {
    void (TZEICC::*load)();
    const char* description;
  };
  for (const Case& c : {Case{&TZEICC::LoadSRGB, "sRGB IEC61966-2.1"},
                        Case{&TZEICC::LoadAdobeRGB, "Adobe RGB (1998)"},
                        Case{&TZEICC::LoadCMYKPress, "CMYK Coated Press (FOGRA39L)"}}) {
    const auto p = Profile(c.load);
    ASSERT_TRUE(p->IsValid()) << c.description;
    EXPECT_EQ(p->Description(), c.description);
    // The bytes stand on their own, and a copy is a working profile of its own.
    TZEICC reloaded;
    ASSERT_TRUE(reloaded.LoadFromBuffer(p->Raw().data(), p->Raw().size()));
    EXPECT_EQ(reloaded.Description(), c.description);
    p->SetApplied(true);
    const TZEICC copy(*p);
    EXPECT_TRUE(copy.IsValid());
    EXPECT_NE(copy.Handle(), p->Handle());
    EXPECT_TRUE(copy.IsApplied());
  }
}

TEST(ICCProfile, BuiltInSRGBMatchesTheStandardCurveAndPrimaries) {
  // Against Little CMS's own sRGB: an identity within rounding for every gray level and
  // the primaries.
  cmsHPROFILE standard = cmsCreate_sRGBProfile();
  cmsHTRANSFORM t = cmsCreateTransform(BuiltInSRGB().Handle(), TYPE_RGB_8, standard, TYPE_RGB_8,
                                       INTENT_RELATIVE_COLORIMETRIC, 0);
  ASSERT_NE(t, nullptr);
  Bytes in;
  for (int v = 0; v < 256; ++v) in.insert(in.end(), {uint8_t(v), uint8_t(v), uint8_t(v)});
  in.insert(in.end(), {255, 0, 0, 0, 255, 0, 0, 0, 255});
  Bytes out(in.size());
  cmsDoTransform(t, in.data(), out.data(), static_cast<cmsUInt32Number>(in.size() / 3));
  for (size_t i = 0; i < in.size(); ++i) EXPECT_NEAR(out[i], in[i], 1) << i;
  cmsDeleteTransform(t);
  cmsCloseProfile(standard);
}

TEST(ICCProfile, RefusesWhatIsNotAProfile) {
  const auto srgb = Profile(&TZEICC::LoadSRGB);
  const std::vector<uint8_t>& good = srgb->Raw();
  Bytes noise(300);
  std::mt19937 random(1);
  for (auto& v : noise) v = static_cast<uint8_t>(random());
  Bytes badMagic = good;  // "acsp" no longer where the header keeps it
  badMagic[36] = 'x';
  for (const Bytes& bytes :
       {Bytes{}, Bytes{0}, noise, Bytes(good.begin(), good.begin() + 100), badMagic}) {
    TZEICC p;
    EXPECT_FALSE(p.LoadFromBuffer(bytes.data(), bytes.size())) << bytes.size();
    EXPECT_FALSE(p.IsValid());
    EXPECT_TRUE(p.Raw().empty());
    EXPECT_EQ(p.Description(), "");
    uint8_t px[3] = {1, 2, 3}, out[3] = {};
    EXPECT_FALSE(p.Transform(px, zecmsRGB, out, zecmsBGR, 1, BuiltInSRGB()));
  }
}

TEST_F(ColorTest, ColourManagedConversion) {
  const Bytes green = {0, 200, 0};
  TIOParams params;
  params.InputICCProfile = Profile(&TZEICC::LoadAdobeRGB);

  // Off: the fixed conversion, no transform.
  EXPECT_EQ(ConvertRow(green, zecmsRGB, 1, params)[0], 0x00C800u);
  EXPECT_FALSE(params.InputICCProfile->HasTransform());

  // On: Adobe RGB green lies outside sRGB, so red and blue clip to 0 and green rises.
  ZEGlobalSettings().EnableCMS = true;
  const uint32_t managed = ConvertRow(green, zecmsRGB, 1, params)[0];
  EXPECT_NE(managed, 0x00C800u);
  EXPECT_GT((managed >> 8) & 255, 200u);
  EXPECT_TRUE(params.InputICCProfile->HasTransform());
  // The same colour given as BGR.
  EXPECT_EQ(ConvertRow({0, 200, 0}, zecmsBGR, 1, params)[0], managed);

  // An applied profile is not applied again.
  params.InputICCProfile->SetApplied(true);
  EXPECT_EQ(ConvertRow(green, zecmsRGB, 1, params)[0], 0x00C800u);

  // An invalid input profile gives way to the default profile.
  params.InputICCProfile = std::make_shared<TZEICC>();
  params.DefaultICCProfile = Profile(&TZEICC::LoadAdobeRGB);
  EXPECT_EQ(ConvertRow(green, zecmsRGB, 1, params)[0], managed);

  // A profile that does not fit the data (RGB profile, CMYK pixels): the fixed path.
  const Bytes cmyk = {0, 255, 255, 255};
  params.InputICCProfile = Profile(&TZEICC::LoadSRGB);
  const uint32_t viaPress = ConvertRow(cmyk, zecmsCMYK, 1, params)[0];
  ZEGlobalSettings().EnableCMS = false;
  EXPECT_EQ(viaPress, ConvertRow(cmyk, zecmsCMYK, 1, params)[0]);

  // An embedded CMYK profile (here the press profile itself) converts CMYK.
  ZEGlobalSettings().EnableCMS = true;
  params.InputICCProfile = Profile(&TZEICC::LoadCMYKPress);
  const uint32_t embedded = ConvertRow(cmyk, zecmsCMYK, 1, params)[0];
  for (int shift : {0, 8, 16}) EXPECT_NEAR((embedded >> shift) & 255, (viaPress >> shift) & 255, 1);

  // Another output profile: sRGB pixels into Adobe RGB come out less saturated.
  params.InputICCProfile = Profile(&TZEICC::LoadSRGB);
  params.OutputICCProfile = Profile(&TZEICC::LoadAdobeRGB);
  EXPECT_LT((ConvertRow(green, zecmsRGB, 1, params)[0] >> 8) & 255, 200u);
}

TEST_F(ColorTest, InteropIndexAndProfileBookkeeping) {
  auto& s = ZEGlobalSettings();
  // "R03" implies Adobe RGB unless the settings say no or the file has a profile.
  for (auto usage : {zeiiNone, zeiiApplyOnly, zeiiApplyAndReset}) {
    s.EXIFInteroperabilityIndexUsage = usage;
    TIOParams params;
    params.EXIF_InteropIndex = "R03";
    ApplyInteropIndexProfile(params);
    ASSERT_EQ(params.InputICCProfile != nullptr, usage != zeiiNone);
    if (params.InputICCProfile) {
      EXPECT_EQ(params.InputICCProfile->Description(), "Adobe RGB (1998)");
    }
  }
  TIOParams embedded;
  embedded.EXIF_InteropIndex = "R03";
  embedded.InputICCProfile = Profile(&TZEICC::LoadSRGB);
  ApplyInteropIndexProfile(embedded);
  EXPECT_EQ(embedded.InputICCProfile->Description(), "sRGB IEC61966-2.1");
  TIOParams other;
  other.EXIF_InteropIndex = "R98";
  ApplyInteropIndexProfile(other);
  EXPECT_EQ(other.InputICCProfile, nullptr);

  s.EnableCMS = true;
  for (auto usage : {zeiiApplyOnly, zeiiApplyAndReset}) {
    for (bool discard : {false, true}) {
      s.EXIFInteroperabilityIndexUsage = usage;
      TIOParams params;
      params.EXIF_InteropIndex = "R03";
      params.EXIF_InteropVersion = "0100";
      ApplyInteropIndexProfile(params);
      const bool active = ColorManagementActive(params);
      ASSERT_TRUE(active);
      ConvertRow({1, 2, 3}, zecmsRGB, 1, params);  // the decode applies the profile
      TZEBitmap bitmap;
      bitmap.ColorProfile = Profile(&TZEICC::LoadSRGB);  // from the picture before
      const bool dropped = SettleInputProfile(params, bitmap, discard, active);
      EXPECT_EQ(dropped, discard);
      EXPECT_EQ(params.InputICCProfile->HasTransform(), !discard);
      const bool reset = discard && usage == zeiiApplyAndReset;
      EXPECT_EQ(params.EXIF_InteropIndex, reset ? "" : "R03");
      EXPECT_EQ(params.EXIF_InteropVersion, reset ? "" : "0100");
      // Kept: the bitmap learns that its pixels already carry the profile.
      ASSERT_EQ(bitmap.ColorProfile != nullptr, !discard);
      if (!discard) {
        EXPECT_EQ(bitmap.ColorProfile->Description(), "Adobe RGB (1998)");
        EXPECT_TRUE(bitmap.ColorProfile->IsApplied());
        EXPECT_NE(bitmap.ColorProfile.get(), params.InputICCProfile.get());
      }
    }
  }

  // Without colour management the profile goes to the bitmap for the view to apply.
  s.EnableCMS = false;
  TIOParams params;
  params.InputICCProfile = Profile(&TZEICC::LoadAdobeRGB);
  EXPECT_FALSE(ColorManagementActive(params));
  TZEBitmap bitmap;
  EXPECT_FALSE(SettleInputProfile(params, bitmap, true, false));
  ASSERT_NE(bitmap.ColorProfile, nullptr);
  EXPECT_FALSE(bitmap.ColorProfile->IsApplied());
  EXPECT_EQ(bitmap.ColorProfile->Description(), "Adobe RGB (1998)");

  // The next file does not inherit the profile, neither in the parameters nor in the
  // bitmap.
  params.ResetInfo(ioResetInputICC);
  EXPECT_EQ(params.InputICCProfile, nullptr);
  EXPECT_FALSE(SettleInputProfile(params, bitmap, true, false));
  EXPECT_EQ(bitmap.ColorProfile, nullptr);
}

// ---------------------------------------------------------------- orientation

// A 3 x 2 picture of distinct pixels 1..6 (row-major), after each orientation.
struct Oriented {
  int orientation, width, height;
  std::vector<int> pixels;
};
const Oriented kOriented[] = {
    {1, 3, 2, {1, 2, 3, 4, 5, 6}}, {2, 3, 2, {3, 2, 1, 6, 5, 4}}, {3, 3, 2, {6, 5, 4, 3, 2, 1}},
    {4, 3, 2, {4, 5, 6, 1, 2, 3}}, {5, 2, 3, {1, 4, 2, 5, 3, 6}}, {6, 2, 3, {4, 1, 5, 2, 6, 3}},
    {7, 2, 3, {6, 3, 5, 2, 4, 1}}, {8, 2, 3, {3, 6, 2, 5, 1, 4}}, {0, 3, 2, {1, 2, 3, 4, 5, 6}},
    {9, 3, 2, {1, 2, 3, 4, 5, 6}},
};

// Pixel value v of every byte of the pixel (1-bit: set when v is odd).
void Paint(TZEBitmap& b, const std::vector<int>& values) {
  const int bytes = b.BitCount() / 8;
  for (int y = 0; y < b.Height(); ++y) {
    uint8_t* row = b.ScanLine(y);
    std::fill(row, row + b.Rowlen(), 0);
    for (int x = 0; x < b.Width(); ++x) {
      const int v = values[static_cast<size_t>(y * b.Width() + x)];
      if (b.BitCount() == 1) {
        if (v & 1) row[x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
      } else {
        for (int i = 0; i < bytes; ++i) row[x * bytes + i] = static_cast<uint8_t>(v * 16 + i);
      }
    }
    b.FreeRow(y);
  }
}

std::vector<int> Read(TZEBitmap& b) {
  const int bytes = b.BitCount() / 8;
  std::vector<int> values;
  for (int y = 0; y < b.Height(); ++y) {
    const uint8_t* row = b.ScanLine(y);
    for (int x = 0; x < b.Width(); ++x) {
      if (b.BitCount() == 1) {
        values.push_back((row[x / 8] >> (7 - x % 8)) & 1);
        continue;
      }
      for (int i = 1; i < bytes; ++i)
        if (row[x * bytes + i] != (row[x * bytes] & 0xF0) + i) ADD_FAILURE() << "pixel torn apart";
      values.push_back(row[x * bytes] / 16);
    }
  }
  return values;
}

std::vector<int> Odd(std::vector<int> v) {
  for (int& x : v) x &= 1;
  return v;
}

TEST(AdjustOrientation, EveryOrientationEveryPixelFormatWithAlpha) {
  const std::vector<int> source = {1, 2, 3, 4, 5, 6};
  for (const TZEPixelFormat format :
       {ze1g, ze8p, ze8g, ze16g, ze24RGB, ze32f, zeCMYK, ze48RGB, zeCIELab, ze32RGB}) {
    for (const bool inFile : {false, true}) {
      for (const Oriented& o : kOriented) {
        TZEBitmap b;
        b.SetOrigin(zeboTOPLEFT);
        if (inFile) b.SetMinFileSize(0);  // rows in a temporary file, one at a time
        ASSERT_TRUE(b.Allocate(3, 2, format));
        ASSERT_EQ(b.IsVirtual(), inFile);
        Paint(b, source);
        if (format == ze8p) b.SetPalette(5, CreateRGB(1, 2, 3));
        Paint(*b.AlphaChannel(), source);
        b.AlphaChannel()->SetFull(false);

        const std::string what = "format " + std::to_string(format) + " orientation " +
                                 std::to_string(o.orientation) + (inFile ? " in a file" : "");
        ASSERT_TRUE(AdjustOrientation(b, o.orientation)) << what;
        ASSERT_EQ(b.Width(), o.width) << what;
        ASSERT_EQ(b.Height(), o.height) << what;
        EXPECT_EQ(b.PixelFormat(), format) << what;
        EXPECT_EQ(Read(b), format == ze1g ? Odd(o.pixels) : o.pixels) << what;
        if (format == ze8p) {
          EXPECT_EQ(b.GetPalette(5), CreateRGB(1, 2, 3)) << what;
        }
        ASSERT_TRUE(b.HasAlphaChannel()) << what;
        EXPECT_EQ(Read(*b.AlphaChannel()), o.pixels) << what;
        EXPECT_FALSE(b.AlphaChannel()->Full()) << what;
      }
    }
  }
}

TEST(AdjustOrientation, OneBitAlphaAndSquarePictures) {
  // A 1-bit alpha plane from a mask keeps its depth; rows stored bottom-up stay in order.
  TZEBitmap b;
  ASSERT_TRUE(b.Allocate(3, 2, ze24RGB));
  Paint(b, {1, 2, 3, 4, 5, 6});
  TZEMask mask;
  mask.AllocateBits(3, 2, 1);
  mask.SetPixel(0, 0, 1);
  mask.SetPixel(2, 1, 1);
  b.AlphaChannel()->CopyFromTZEMask(&mask);
  ASSERT_TRUE(AdjustOrientation(b, 6));
  EXPECT_EQ(b.AlphaChannel()->PixelFormat(), ze1g);
  EXPECT_EQ(Read(b), (std::vector<int>{4, 1, 5, 2, 6, 3}));
  EXPECT_EQ(Read(*b.AlphaChannel()), (std::vector<int>{0, 1, 0, 0, 1, 0}));

  // Square pictures keep their size.
  TZEBitmap s;
  s.SetOrigin(zeboTOPLEFT);
  ASSERT_TRUE(s.Allocate(2, 2, ze8g));
  Paint(s, {1, 2, 3, 4});
  Paint(*s.AlphaChannel(), {1, 2, 3, 4});
  ASSERT_TRUE(AdjustOrientation(s, 8));
  EXPECT_EQ(Read(s), (std::vector<int>{2, 4, 1, 3}));
  EXPECT_EQ(Read(*s.AlphaChannel()), (std::vector<int>{2, 4, 1, 3}));

  TZEBitmap empty;
  EXPECT_TRUE(AdjustOrientation(empty, 6));
  EXPECT_TRUE(empty.IsEmpty());
}

TEST(AdjustOrientation, LargePicturesAcrossTilesComeBack) {
  // Sizes that are not multiples of the tiles, in both directions; every orientation
  // followed by its inverse gives the picture back.
  const int inverse[9] = {0, 1, 2, 3, 4, 5, 8, 7, 6};
  std::mt19937 random(3);
  for (const TZEPixelFormat format : {ze8g, ze24RGB, ze48RGB, ze1g}) {
    TZEBitmap b;
    b.SetOrigin(zeboTOPLEFT);
    ASSERT_TRUE(b.Allocate(150, 67, format));
    for (int y = 0; y < b.Height(); ++y) {
      uint8_t* row = b.ScanLine(y);
      for (int64_t i = 0; i < b.Rowlen(); ++i) row[i] = static_cast<uint8_t>(random());
      if (format == ze1g) row[18] &= 0xC0;  // padding beyond pixel 149
    }
    const std::vector<uint32_t> before = AllRgb(b);
    for (int o = 2; o <= 8; ++o) {
      ASSERT_TRUE(AdjustOrientation(b, o));
      if (o >= 5) {
        ASSERT_EQ(b.Width(), 67);
        // Orientation 6 turns clockwise: the old left column is the new top row.
        if (o == 6) {
          EXPECT_EQ(Rgb(b, 66, 0), before[0]);
        }
      }
      ASSERT_TRUE(AdjustOrientation(b, inverse[o]));
      EXPECT_EQ(AllRgb(b), before) << "format " << format << " orientation " << o;
    }
  }
}

}  // namespace
}  // namespace zet
