// GIF reader under libFuzzer: the parameters query first, then the composed load of a
// frame picked by the input's last byte, for screens and frames small enough to keep the
// runs fast. With the last byte's top bit set, the input is a TIFF LZW strip instead.
#include <algorithm>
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
  constexpr int64_t kMaxPixels = int64_t{1} << 18;
  TIOParams params;
  params.NativePixelFormat = (flags & 1) != 0;
  params.GIF_RAWLoad = (flags & 0x40) != 0;
  params.SetImageIndex((flags >> 1 & 7) == 7 ? -1 : flags >> 1 & 7);
  bool aborting = false;
  TProgressRec progress;
  progress.Aborting = &aborting;
  TZEBitmap bitmap;
  // Every frame the composition reads, and the screen they make together, must be
  // small; the parameters query tells each frame's size.
  const int index = params.ImageIndex();
  int64_t width = 0, height = 0;
  for (int i = 0;; ++i) {
    TIOParams frame;
    frame.SetImageIndex(i);
    TZEMemoryStream header(data, size);
    ReadGIFStream(header, bitmap, frame, progress, true);
    width = std::max<int64_t>({width, frame.Width, frame.GIF_WinWidth});
    height = std::max<int64_t>({height, frame.Height, frame.GIF_WinHeight});
    if (aborting || width * height > kMaxPixels || i >= 32) return 0;
    if (i + 1 >= frame.ImageCount() || i == index) break;
  }
  TZEMemoryStream stream(data, size);
  ReadGIFStream(stream, bitmap, params, progress, false);
  return 0;
}
