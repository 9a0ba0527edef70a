// PCX and DCX readers under libFuzzer: the header query first, then a full decode; the
// reader's own size limits are all that keep the pictures small. The input's last byte
// picks the reader.
#include <cstddef>
#include <cstdint>

#include "formats/pcx.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace zet;
  const uint8_t flags = size > 0 ? data[size - 1] : 0;
  const bool dcx = (flags & 1) != 0;
  TIOParams params;
  params.SetImageIndex(flags >> 1 & 7);
  bool aborting = false;
  TProgressRec progress;
  progress.Aborting = &aborting;
  TZEBitmap bitmap;
  auto run = [&](bool preview) {
    TZEMemoryStream stream(data, size);
    if (dcx)
      DCXReadStream(stream, bitmap, params, preview, progress);
    else
      PCXReadStream(stream, bitmap, params, preview, progress, static_cast<int64_t>(size));
  };
  run(true);
  if (aborting) return 0;
  run(false);
  return 0;
}
