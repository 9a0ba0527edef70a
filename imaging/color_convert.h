// Row colour conversion shared by the JPEG, TIFF and PSD readers, and the orientation
// transform of camera pictures.
#pragma once

#include <cstdint>

namespace zet {

class TIOParams;
class TZEBitmap;

enum TZECMSColorSpace : int {
  zecmsRGB = 0,
  zecmsBGR = 1,
  zecmsCMYK = 2,
  zecmsCMYK6 = 3,
  zecmsCIELab = 4,
  zecmsGray8 = 5,
  zecmsGray16 = 6,
  zecmsRGB48 = 7,
  zecmsRGB48_SE = 8,
  zecmsYCBCR = 9,
};

// Converts `width` pixels of `input` (in `inputSpace`) into `output` (in `outputSpace`;
// the readers ask for zecmsBGR). Goes through an ICC transform when colour management is
// on and the parameters' input profile allows it, else through the fixed conversions.
using TZEConvertColorFunction = void (*)(const uint8_t* input, TZECMSColorSpace inputSpace,
                                         uint8_t* output, TZECMSColorSpace outputSpace, int width,
                                         TIOParams& params);

// The built-in conversion (the settings' ConvertColorFunction starts as this one).
// ICC path: EnableCMS on, a valid input profile (else the parameters' default profile)
// not yet applied to the pixels, a valid output profile (the built-in sRGB unless the
// parameters name one) and a transform for the input space. Fixed path, per pixel:
//   zecmsRGB, zecmsBGR   3 bytes, reordered or copied
//   zecmsCMYK            4 bytes, 255 = no ink: through the built-in press profile to
//                        sRGB when UseCMYKProfile is on, else R = C*K/255, G = M*K/255,
//                        B = Y*K/255
//   zecmsCMYK6           6 bytes, the first 4 CMYK ink amounts (0 = no ink), as zecmsCMYK
//   zecmsCIELab          L (L* = L*100/255), a, b signed: D65 to sRGB, rounded
//   zecmsGray8/16        the byte, or the high byte of the native 16-bit sample
//   zecmsRGB48           the high bytes of native red, green, blue words
//   zecmsRGB48_SE        the first byte of each word (byte-swapped words)
//   zecmsYCBCR           R = Y + 1.402 (Cr-128), G = Y - 0.34414 (Cb-128) - 0.71414 (Cr-128),
//                        B = Y + 1.772 (Cb-128), truncated and clamped
// The output spaces are zecmsBGR and zecmsRGB; others leave the output as it was.
void DefaultConvertColor(const uint8_t* input, TZECMSColorSpace inputSpace, uint8_t* output,
                         TZECMSColorSpace outputSpace, int width, TIOParams& params);

// Calls the conversion the process-wide settings hold.
void ConvertColor(const uint8_t* input, TZECMSColorSpace inputSpace, uint8_t* output,
                  TZECMSColorSpace outputSpace, int width, TIOParams& params);

// Turns a picture upright by an EXIF/TIFF orientation value (where row 0 and column 0 of
// the stored picture belong): 2 mirror left-right, 3 turn 180°, 4 mirror top-bottom,
// 5 transpose (mirror left-right, then rotate 90° anticlockwise), 6 rotate 90° clockwise,
// 7 transverse (mirror left-right, then rotate 90° clockwise), 8 rotate 90° anticlockwise;
// 1 and any other value leave it as it is. Every pixel format turns, the alpha channel
// with it; the palette stays. False, with the picture unchanged, when the turned picture
// cannot be stored.
bool AdjustOrientation(TZEBitmap& bitmap, int orientation);

}  // namespace zet
