// DDS reader under libFuzzer: the header query first, then a full decode of the page
// the input's last byte picks; the reader's own size limits keep the pictures small.
#include <cstddef>
#include <cstdint>

#include "formats/dds.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace zet;
  TIOParams params;
  params.SetImageIndex(size > 0 ? data[size - 1] % 3 : 0);
  params.NativePixelFormat = size > 1 && (data[size - 2] & 1) != 0;
  bool aborting = false;
  TProgressRec progress;
  progress.Aborting = &aborting;
  TZEBitmap bitmap;
  TZEMemoryStream header(data, size);
  ReadDDSStream(header, bitmap, params, progress, true);
  if (aborting) return 0;
  TZEMemoryStream stream(data, size);
  ReadDDSStream(stream, bitmap, params, progress, false);
  return 0;
}
