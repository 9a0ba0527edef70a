#include "imaging/icc.h"

#include <lcms2.h>
#include <zlib.h>

#include <cstring>
#include <mutex>

#include "imaging/bitmap.h"
#include "imaging/params.h"
#include "imaging/settings.h"

namespace zet {
namespace {

#include "cmyk_press_icc.inc"

// Size of the inflated press profile; the inflate refuses anything larger.
constexpr size_t kCMYKPressMaxSize = 1 << 20;

// Embedded profiles are mapped perceptually, as most viewers do; the press profile's
// perceptual table also maps the darkest ink onto sRGB black.
constexpr cmsUInt32Number kIntent = INTENT_PERCEPTUAL;

struct ProfileCloser {
  void operator()(void* h) const noexcept {
    if (h != nullptr) cmsCloseProfile(h);
  }
};
using ProfileHandle = std::unique_ptr<void, ProfileCloser>;

struct TransformDeleter {
  void operator()(void* t) const noexcept {
    if (t != nullptr) cmsDeleteTransform(t);
  }
};
using TransformHandle = std::unique_ptr<void, TransformDeleter>;

// An RGB matrix-shaper profile from the chromaticities of its white point and primaries
// and one tone curve for all three channels.
ProfileHandle MakeRGBProfile(const cmsCIExyY& white, const cmsCIExyYTRIPLE& primaries,
                             cmsToneCurve* curve, const char* description, const char* copyright) {
  cmsToneCurve* curves[3] = {curve, curve, curve};
  ProfileHandle h(cmsCreateRGBProfile(&white, &primaries, curves));
  cmsFreeToneCurve(curve);
  if (!h) return h;
  const auto writeText = [&](cmsTagSignature tag, const char* text) {
    cmsMLU* mlu = cmsMLUalloc(nullptr, 1);
    bool ok =
        mlu != nullptr && cmsMLUsetASCII(mlu, "en", "US", text) && cmsWriteTag(h.get(), tag, mlu);
    cmsMLUfree(mlu);
    return ok;
  };
  if (!writeText(cmsSigProfileDescriptionTag, description) ||
      !writeText(cmsSigCopyrightTag, copyright))
    h.reset();
  return h;
}

ProfileHandle MakeSRGB() {
  // IEC 61966-2-1: D65 white, the ITU-R BT.709 primaries, and the piecewise curve of
  // exponent 2.4 with its linear segment below 0.04045.
  const cmsCIExyY d65 = {0.3127, 0.3290, 1.0};
  const cmsCIExyYTRIPLE primaries = {
      {0.6400, 0.3300, 1.0}, {0.3000, 0.6000, 1.0}, {0.1500, 0.0600, 1.0}};
  const cmsFloat64Number curve[5] = {2.4, 1.0 / 1.055, 0.055 / 1.055, 1.0 / 12.92, 0.04045};
  return MakeRGBProfile(d65, primaries, cmsBuildParametricToneCurve(nullptr, 4, curve),
                        "sRGB IEC61966-2.1", "No copyright, use freely");
}

ProfileHandle MakeAdobeRGB() {
  // Adobe RGB (1998): D65 white, its own green primary and a pure gamma of 563/256.
  const cmsCIExyY d65 = {0.3127, 0.3290, 1.0};
  const cmsCIExyYTRIPLE primaries = {
      {0.6400, 0.3300, 1.0}, {0.2100, 0.7100, 1.0}, {0.1500, 0.0600, 1.0}};
  return MakeRGBProfile(d65, primaries, cmsBuildGamma(nullptr, 563.0 / 256.0), "Adobe RGB (1998)",
                        "No copyright, use freely");
}

std::vector<uint8_t> InflateCMYKPress() {
  std::vector<uint8_t> out(kCMYKPressMaxSize);
  uLongf size = static_cast<uLongf>(out.size());
  if (uncompress(out.data(), &size, kCMYKPressProfileZ, sizeof(kCMYKPressProfileZ)) != Z_OK)
    return {};
  out.resize(size);
  return out;
}

// Little CMS pixel layout of an input colour space, 0 when profiles cannot serve it, and
// the profile colour space it needs.
cmsUInt32Number InputType(TZECMSColorSpace space, cmsColorSpaceSignature& needs) {
  needs = cmsSigRgbData;
  switch (space) {
    case zecmsRGB:
      return TYPE_RGB_8;
    case zecmsBGR:
      return TYPE_BGR_8;
    case zecmsRGB48:
      return TYPE_RGB_16;
    case zecmsRGB48_SE:
      return TYPE_RGB_16_SE;
    case zecmsCMYK:  // stored as 255 = no ink
      needs = cmsSigCmykData;
      return TYPE_CMYK_8_REV;
    case zecmsCMYK6:  // ink amounts, two further channels ignored
      needs = cmsSigCmykData;
      return COLORSPACE_SH(PT_CMYK) | CHANNELS_SH(4) | EXTRA_SH(2) | BYTES_SH(1);
    case zecmsGray8:
      needs = cmsSigGrayData;
      return TYPE_GRAY_8;
    case zecmsGray16:
      needs = cmsSigGrayData;
      return TYPE_GRAY_16;
    case zecmsCIELab:  // our Lab bytes have no Little CMS layout
    case zecmsYCBCR:
      return 0;
  }
  return 0;
}

cmsUInt32Number OutputType(TZECMSColorSpace space) {
  return space == zecmsBGR ? TYPE_BGR_8 : space == zecmsRGB ? TYPE_RGB_8 : 0;
}

}  // namespace

struct TZEICC::Impl {
  ProfileHandle profile;
  TransformHandle transform;
  // What the transform was built (or found impossible) for; no output profile: nothing
  // tried yet.
  TZECMSColorSpace inputSpace = zecmsRGB;
  TZECMSColorSpace outputSpace = zecmsBGR;
  const void* outputProfile = nullptr;
};

TZEICC::TZEICC() : impl_(std::make_unique<Impl>()) {}
TZEICC::~TZEICC() = default;

TZEICC::TZEICC(const TZEICC& other) : TZEICC() {
  *this = other;
}

TZEICC& TZEICC::operator=(const TZEICC& other) {
  if (this == &other) return *this;
  const bool applied = other.applied_;
  if (other.IsValid())
    LoadFromBuffer(other.raw_.data(), other.raw_.size());
  else
    Clear();
  applied_ = applied;
  return *this;
}

void TZEICC::Adopt(void* handle) {
  Clear();
  if (handle == nullptr) return;
  impl_->profile.reset(handle);
  cmsUInt32Number size = 0;
  if (!cmsSaveProfileToMem(handle, nullptr, &size) || size == 0) {
    Clear();
    return;
  }
  raw_.resize(size);
  if (!cmsSaveProfileToMem(handle, raw_.data(), &size)) Clear();
}

bool TZEICC::LoadFromBuffer(const uint8_t* data, size_t size) {
  Clear();
  if (data == nullptr || size == 0 || size > UINT32_MAX) return false;
  ProfileHandle h(cmsOpenProfileFromMem(data, static_cast<cmsUInt32Number>(size)));
  if (!h) return false;
  raw_.assign(data, data + size);
  impl_->profile = std::move(h);
  return true;
}

void TZEICC::LoadSRGB() {
  Adopt(MakeSRGB().release());
}

void TZEICC::LoadAdobeRGB() {
  // Every camera photo marked "R03" asks for it: built once, then read from its bytes.
  static const std::vector<uint8_t> bytes = [] {
    TZEICC built;
    built.Adopt(MakeAdobeRGB().release());
    return built.raw_;
  }();
  LoadFromBuffer(bytes.data(), bytes.size());
}

void TZEICC::LoadCMYKPress() {
  const std::vector<uint8_t> data = InflateCMYKPress();
  LoadFromBuffer(data.data(), data.size());
}

void TZEICC::Clear() {
  impl_->transform.reset();
  impl_->profile.reset();
  impl_->outputProfile = nullptr;
  raw_.clear();
  applied_ = false;
}

bool TZEICC::IsValid() const {
  return impl_->profile != nullptr;
}

std::string TZEICC::Description() const {
  if (!IsValid()) return {};
  const cmsUInt32Number n =
      cmsGetProfileInfoASCII(impl_->profile.get(), cmsInfoDescription, "en", "US", nullptr, 0);
  if (n == 0) return {};
  std::string text(n, '\0');
  cmsGetProfileInfoASCII(impl_->profile.get(), cmsInfoDescription, "en", "US", text.data(), n);
  text.resize(std::strlen(text.c_str()));
  return text;
}

bool TZEICC::Transform(const uint8_t* input, TZECMSColorSpace inputSpace, uint8_t* output,
                       TZECMSColorSpace outputSpace, int width, const TZEICC& outputProfile) {
  if (!IsValid() || !outputProfile.IsValid()) return false;
  void* out = outputProfile.Handle();
  Impl& d = *impl_;
  if (d.inputSpace != inputSpace || d.outputSpace != outputSpace || d.outputProfile != out) {
    // A transform that cannot be built is not tried again for every row.
    d.transform.reset();
    d.inputSpace = inputSpace;
    d.outputSpace = outputSpace;
    d.outputProfile = out;
    cmsColorSpaceSignature needs{};
    const cmsUInt32Number inType = InputType(inputSpace, needs);
    const cmsUInt32Number outType = OutputType(outputSpace);
    if (inType != 0 && outType != 0 && cmsGetColorSpace(d.profile.get()) == needs &&
        cmsGetColorSpace(out) == cmsSigRgbData)
      d.transform.reset(cmsCreateTransform(d.profile.get(), inType, out, outType, kIntent, 0));
  }
  if (!d.transform) return false;
  if (width > 0)
    cmsDoTransform(d.transform.get(), input, output, static_cast<cmsUInt32Number>(width));
  return true;
}

bool TZEICC::HasTransform() const {
  return impl_->transform != nullptr;
}

void TZEICC::FreeTransform() {
  impl_->transform.reset();
  impl_->outputProfile = nullptr;
}

void* TZEICC::Handle() const {
  return impl_->profile.get();
}

const TZEICC& BuiltInSRGB() {
  static const TZEICC profile = [] {
    TZEICC p;
    p.LoadSRGB();
    return p;
  }();
  return profile;
}

const TZEICC& BuiltInCMYKPress() {
  static const TZEICC profile = [] {
    TZEICC p;
    p.LoadCMYKPress();
    return p;
  }();
  return profile;
}

void* CMYKPressTransform() {
  // Little CMS transforms may be used by several threads at once once they exist; only
  // their creation needs the lock.
  static std::once_flag once;
  static TransformHandle transform;
  std::call_once(once, [] {
    const TZEICC& cmyk = BuiltInCMYKPress();
    const TZEICC& srgb = BuiltInSRGB();
    if (cmyk.IsValid() && srgb.IsValid())
      transform.reset(cmsCreateTransform(cmyk.Handle(), TYPE_CMYK_8_REV, srgb.Handle(), TYPE_BGR_16,
                                         kIntent, 0));
  });
  return transform.get();
}

void ApplyInteropIndexProfile(TIOParams& params) {
  if (params.EXIF_InteropIndex != "R03" || params.InputICCProfile ||
      ZEGlobalSettings().EXIFInteroperabilityIndexUsage == zeiiNone)
    return;
  auto profile = std::make_shared<TZEICC>();
  profile->LoadAdobeRGB();
  params.InputICCProfile = std::move(profile);
}

bool ColorManagementActive(const TIOParams& params) {
  return ZEGlobalSettings().EnableCMS && params.InputICCProfile != nullptr;
}

bool SettleInputProfile(TIOParams& params, TZEBitmap& bitmap, bool discardAppliedProfile,
                        bool cmsActive) {
  TZEICC* input = params.InputICCProfile.get();
  const bool applied = cmsActive && input != nullptr && input->HasTransform();
  // Whatever the bitmap held describes the picture it held before.
  bitmap.ColorProfile.reset();
  if (applied && discardAppliedProfile) {
    input->FreeTransform();
    if (ZEGlobalSettings().EXIFInteroperabilityIndexUsage == zeiiApplyAndReset) {
      params.EXIF_InteropIndex.clear();
      params.EXIF_InteropVersion.clear();
    }
    return true;
  }
  if (input != nullptr) {
    auto copy = std::make_shared<TZEICC>(*input);
    if (applied) copy->SetApplied(true);
    bitmap.ColorProfile = std::move(copy);
  }
  return false;
}

}  // namespace zet
