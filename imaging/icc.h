// ICC profiles: an embedded or built-in profile held as its bytes and as a Little CMS
// handle, with the transform that maps it onto an output profile.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "imaging/color_convert.h"

namespace zet {

class TIOParams;
class TZEBitmap;

// One profile object serves one load at a time: its transform is not shared between
// threads. The process-wide CMYK transform (CMYKPressTransform) is.
class TZEICC {
 public:
  TZEICC();
  ~TZEICC();
  // Copies the profile and the applied flag; the copy builds its own transform.
  TZEICC(const TZEICC& other);
  TZEICC& operator=(const TZEICC& other);

  // Takes a copy of the profile's bytes; false (and an empty object) when Little CMS
  // refuses them.
  bool LoadFromBuffer(const uint8_t* data, size_t size);
  // The built-in profiles: "sRGB IEC61966-2.1" and "Adobe RGB (1998)", made from their
  // published primaries, white point and tone curves, and the CMYK press profile
  // (coated offset) kept compressed in the program.
  void LoadSRGB();
  void LoadAdobeRGB();
  void LoadCMYKPress();
  void Clear();

  bool IsValid() const;
  const std::vector<uint8_t>& Raw() const { return raw_; }
  // The profile's description tag (empty when it has none).
  std::string Description() const;

  // Converts `width` pixels from `inputSpace` under this profile to `outputSpace`
  // (zecmsBGR or zecmsRGB, 8 bits) under `output`. The transform is built on the first
  // call and kept for the next rows while the spaces and the output profile stay the
  // same. False, with the output untouched, when either profile is not valid or does not
  // fit the colour spaces (an RGB profile for CMYK data, Lab or YCbCr input).
  bool Transform(const uint8_t* input, TZECMSColorSpace inputSpace, uint8_t* output,
                 TZECMSColorSpace outputSpace, int width, const TZEICC& outputProfile);

  // Transform bookkeeping: a transform is built when the profile is applied to pixels,
  // and freed once the pixels no longer need the profile.
  bool HasTransform() const;
  void FreeTransform();
  // The pixels already carry this profile's conversion.
  bool IsApplied() const { return applied_; }
  void SetApplied(bool applied) { applied_ = applied; }

  // The Little CMS profile handle (cmsHPROFILE), null when not valid; owned here.
  void* Handle() const;

  struct Impl;

 private:
  void Adopt(void* handle);

  std::vector<uint8_t> raw_;
  std::unique_ptr<Impl> impl_;
  bool applied_ = false;
};

// Built-in profiles shared by the whole process (made on first use).
const TZEICC& BuiltInSRGB();
const TZEICC& BuiltInCMYKPress();

// The process-wide transform (cmsHTRANSFORM) from the built-in CMYK press profile to the
// built-in sRGB: 8-bit CMYK stored as 255 = no ink in, each byte v read as the 16-bit ink
// amount (255 - v) * 257; 16-bit blue, green, red out. Created once, on first use, under
// a lock; null when it cannot be built. Safe to use from several threads at once.
void* CMYKPressTransform();

// ---- profile bookkeeping of a decode

// An EXIF interoperability index "R03" marks Adobe RGB pictures: when the file brought no
// profile and the settings ask for it, the built-in Adobe RGB (1998) profile becomes the
// input profile.
void ApplyInteropIndexProfile(TIOParams& params);

// Colour management is active for a decode when it is enabled and the file has a profile.
bool ColorManagementActive(const TIOParams& params);

// After a decode. When the input profile was applied to the pixels and
// `discardAppliedProfile` is set, its transform is freed, the interoperability index is
// cleared when the settings say so, and the result is true: the caller then drops the
// markers that carried the profile. Otherwise the input profile (if any) is copied into
// the bitmap's ColorProfile, marked applied when the pixels already carry it so that the
// view does not convert them a second time. A profile the bitmap held from an earlier
// picture is dropped in every case.
bool SettleInputProfile(TIOParams& params, TZEBitmap& bitmap, bool discardAppliedProfile,
                        bool cmsActive);

}  // namespace zet
