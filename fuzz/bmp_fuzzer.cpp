// BMP reader under libFuzzer: the header query first, then a full decode; the reader's
// own size limits are all that keep the pictures small. The input's last byte picks the
// reader's options.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "formats/bmp.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace zet;
  const uint8_t flags = size > 0 ? data[size - 1] : 0;
  const bool noFileHeader = (flags & 0x0C) == 0x0C;
  TIOParams params;
  params.NativePixelFormat = (flags & 1) != 0;
  bool aborting = false;
  TProgressRec progress;
  progress.Aborting = &aborting;
  TZEBitmap bitmap;
  std::unique_ptr<TZEMask> mask;
  TZEMemoryStream header(data, size);
  BMPReadStream(header, bitmap, static_cast<int64_t>(size), true, mask, noFileHeader, true,
                progress, params);
  if (aborting) return 0;
  TZEMemoryStream stream(data, size);
  BMPReadStream(stream, bitmap, 0, (flags & 2) != 0, mask, noFileHeader, false, progress, params);
  return 0;
}
