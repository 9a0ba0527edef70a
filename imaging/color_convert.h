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
                                         uint8_t* output, TZECMSColorSpace outputSpace,
                                         int width, TIOParams& params);

// The built-in conversion (the settings' ConvertColorFunction starts as this one).
void DefaultConvertColor(const uint8_t* input, TZECMSColorSpace inputSpace, uint8_t* output,
                         TZECMSColorSpace outputSpace, int width, TIOParams& params);

// Calls the conversion the process-wide settings hold.
void ConvertColor(const uint8_t* input, TZECMSColorSpace inputSpace, uint8_t* output,
                  TZECMSColorSpace outputSpace, int width, TIOParams& params);

// Turns a picture upright by an EXIF/TIFF orientation value: 2 mirror left-right, 3 180°,
// 4 mirror top-bottom, 5 rotate 90° anticlockwise then mirror left-right, 6 rotate 90°
// clockwise, 7 rotate 90° clockwise then mirror left-right, 8 rotate 90° anticlockwise;
// 1 and any other value leave it as it is. The alpha channel turns with it.
void AdjustOrientation(TZEBitmap& bitmap, int orientation);

}  // namespace zet
