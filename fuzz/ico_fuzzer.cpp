// ICO and CUR readers under libFuzzer: the header query first, then a full decode; the
// reader's own size limits are all that keep the pictures small. The input's last byte
// picks the reader, the picture and the options.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "formats/ico.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace zet;
  const uint8_t flags = size > 0 ? data[size - 1] : 0;
  const bool cursor = (flags & 1) != 0;
  TIOParams params;
  params.NativePixelFormat = (flags & 2) != 0;
  params.IsResource = (flags & 0x0C) == 0x0C;
  params.SetImageIndex(flags >> 4 & 3);
  if (flags & 0x40) params.ICO_Background = params.CUR_Background = TRGB{1, 2, 3};
  bool aborting = false;
  TProgressRec progress;
  progress.Aborting = &aborting;
  TZEBitmap bitmap;
  std::unique_ptr<TZEMask> mask;
  auto run = [&](bool preview) {
    TZEMemoryStream stream(data, size);
    if (cursor)
      CURReadStream(stream, bitmap, params, preview, mask, progress, preview);
    else
      ICOReadStream(stream, bitmap, params, false, preview, mask, progress, preview);
  };
  run(true);
  if (aborting) return 0;
  run(false);
  return 0;
}
