#include "imaging/color_convert.h"

#include <cstring>

#include "imaging/bitmap.h"
#include "imaging/params.h"
#include "imaging/settings.h"

// Placeholder until the full conversions land: RGB, BGR and gray only.
namespace zet {

void DefaultConvertColor(const uint8_t* input, TZECMSColorSpace inputSpace, uint8_t* output,
                         TZECMSColorSpace outputSpace, int width, TIOParams&) {
  if (outputSpace != zecmsBGR) return;
  for (int x = 0; x < width; ++x) {
    uint8_t* o = output + 3 * x;
    switch (inputSpace) {
      case zecmsRGB:
        o[0] = input[3 * x + 2], o[1] = input[3 * x + 1], o[2] = input[3 * x];
        break;
      case zecmsBGR:
        std::memcpy(o, input + 3 * x, 3);
        break;
      case zecmsGray8:
        o[0] = o[1] = o[2] = input[x];
        break;
      default:
        o[0] = o[1] = o[2] = 0;
    }
  }
}

void ConvertColor(const uint8_t* input, TZECMSColorSpace inputSpace, uint8_t* output,
                  TZECMSColorSpace outputSpace, int width, TIOParams& params) {
  ZEGlobalSettings().ConvertColorFunction(input, inputSpace, output, outputSpace, width, params);
}

void AdjustOrientation(TZEBitmap&, int) {}

}  // namespace zet
