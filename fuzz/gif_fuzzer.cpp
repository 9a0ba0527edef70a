// GIF reader under libFuzzer: the parameters query first, then the composed load of a
// frame picked by the input's last byte; the reader's own size limits are all that keep
// the pictures small. With the last byte's top bit set, the input is a TIFF LZW strip
// instead.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "formats/gif.h"
#include "formats/gif_lzw.h"

namespace {

void FuzzTiffStrip(const uint8_t* data, size_t size, uint8_t flags) {
  using namespace zet;
  const int lineSize = 1 + (flags & 0x3F) * 7;
  void* id = nullptr;
  for (int row = 0; row < 64; ++row)
    if (DecodeTIFFLZWRow(data, static_cast<int64_t>(size), lineSize, id, flags & 0x40 ? 2 : 1) ==
        nullptr)
      break;
  DecodeTIFFLZWRow(nullptr, 0, 0, id, 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace zet;
  const uint8_t flags = size > 0 ? data[size - 1] : 0;
  if (flags & 0x80) {
    FuzzTiffStrip(data, size - 1, flags);
    return 0;
  }
  TIOParams params;
  params.NativePixelFormat = (flags & 1) != 0;
  params.GIF_RAWLoad = (flags & 0x40) != 0;
  params.SetImageIndex((flags >> 1 & 7) == 7 ? -1 : flags >> 1 & 7);
  bool aborting = false;
  TProgressRec progress;
  progress.Aborting = &aborting;
  TZEBitmap bitmap;
  TIOParams query;
  TZEMemoryStream header(data, size);
  ReadGIFStream(header, bitmap, query, progress, true);
  if (aborting) return 0;
  // Each frame up to the requested one reads the whole file again: the last of thousands
  // of tiny frames would take too long for a run.
  if (params.ImageIndex() < 0 && query.ImageCount() > 64) params.SetImageIndex(6);
  TZEMemoryStream stream(data, size);
  ReadGIFStream(stream, bitmap, params, progress, false);
  return 0;
}
