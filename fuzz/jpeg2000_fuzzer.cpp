// JPEG 2000 reader under libFuzzer: the header query first, then a full decode of pictures
// up to a million pixels, at a reduced resolution level when the input's last byte asks
// for a small view.
#include <cstddef>
#include <cstdint>

#include "formats/jpeg2000.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace zet;
  const uint8_t flags = size > 0 ? data[size - 1] : 0;
  TIOParams params;
  bool aborting = false;
  TProgressRec progress;
  progress.Aborting = &aborting;
  TZEBitmap bitmap;
  TZEMemoryStream header(data, size);
  DecodeJpeg2000Stream(header, bitmap, params, true, progress);
  if (aborting || int64_t{params.Width} * params.Height > (int64_t{1} << 20)) return 0;
  TJpeg2000Options options;
  if ((flags & 1) != 0) options.DisplayWidth = options.DisplayHeight = flags >> 1;
  TZEMemoryStream stream(data, size);
  DecodeJpeg2000Stream(stream, bitmap, params, false, progress, options);
  return 0;
}
