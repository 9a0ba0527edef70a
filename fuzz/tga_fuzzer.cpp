// TGA reader under libFuzzer: the header query first, then a full decode; the reader's
// own size limits are all that keep the pictures small. The input's last byte picks
// whether alpha is read.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "formats/tga.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace zet;
  const uint8_t flags = size > 0 ? data[size - 1] : 0;
  TIOParams params;
  bool aborting = false;
  TProgressRec progress;
  progress.Aborting = &aborting;
  TZEBitmap bitmap;
  std::unique_ptr<TZEMask> mask;
  TZEMemoryStream header(data, size);
  TGAReadStream(header, bitmap, params, true, mask, true, progress);
  if (aborting) return 0;
  TZEMemoryStream stream(data, size);
  TGAReadStream(stream, bitmap, params, (flags & 1) != 0, mask, false, progress);
  return 0;
}
