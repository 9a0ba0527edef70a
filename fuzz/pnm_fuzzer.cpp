// PNM and WBMP readers under libFuzzer: the header query first, then a full decode; the
// reader's own size limits are all that keep the pictures small. The input's last byte
// picks the reader and whether 16-bit samples stay 16-bit.
#include <cstddef>
#include <cstdint>

#include "formats/pnm.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace zet;
  const uint8_t flags = size > 0 ? data[size - 1] : 0;
  const bool wbmp = (flags & 0x81) == 0x81;
  TIOParams params;
  params.NativePixelFormat = (flags & 2) != 0;
  bool aborting = false;
  TProgressRec progress;
  progress.Aborting = &aborting;
  TZEBitmap bitmap;
  auto run = [&](bool preview) {
    TZEMemoryStream stream(data, size);
    if (wbmp)
      WBMPReadStream(stream, bitmap, params, preview, progress);
    else
      PXMReadStream(stream, bitmap, params, preview, progress);
  };
  run(true);
  if (aborting) return 0;
  run(false);
  return 0;
}
