// JPEG reader under libFuzzer: the header query first, then a full decode of pictures
// small enough to keep the runs fast. The input's last byte picks the options: native
// pixel formats, raw components, inverted CMYK, the scale and the IDCT method.
#include <cstddef>
#include <cstdint>

#include "formats/jpeg.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace zet;
  const uint8_t flags = size > 0 ? data[size - 1] : 0;
  TIOParams params;
  bool aborting = false;
  TProgressRec progress;
  progress.Aborting = &aborting;
  TZEBitmap bitmap;
  TZEMemoryStream header(data, size);
  DecodeJpegStream(header, bitmap, params, progress, {.ParamsOnly = true});
  if (aborting || int64_t{params.Width} * params.Height > (int64_t{1} << 22)) return 0;
  params.JPEG_Scale = static_cast<TIOJPEGScale>((flags >> 3 & 7) % 5);
  params.JPEG_DCTMethod = static_cast<TIOJPEGDCTMethod>((flags >> 6) % 3);
  TZEMemoryStream stream(data, size);
  DecodeJpegStream(stream, bitmap, params, progress,
                   {.NativePixelFormat = (flags & 1) != 0,
                    .InvertCMYK = (flags & 4) != 0,
                    .RawComponents = (flags & 2) != 0});
  return 0;
}
