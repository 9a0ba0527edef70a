// TIFF reader under libFuzzer: the parameters query walks the page chain and maps every
// tag, then the page's pixels are decoded when the picture is of a size worth decoding.
// The input's last byte picks the page, a sub-image, a tile, native pixel formats and
// orientation.
#include <cstddef>
#include <cstdint>

#include "formats/gif_lzw.h"
#include "formats/tiff_ifd.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace zet;
  // Larger pictures only make each run slower, not the decoding different.
  constexpr int64_t kMaxPixels = 1 << 22;
  const uint8_t flags = size > 0 ? data[size - 1] : 0;
  TIOParams params;
  params.SetImageIndex(flags & 3);
  params.TIFF_SubIndex = (flags & 4) ? 0 : -1;
  params.TIFF_GetTile = (flags & 8) ? 1 : -1;
  params.NativePixelFormat = (flags & 16) != 0;
  params.TIFF_EnableAdjustOrientation = (flags & 32) != 0;
  params.TIFF_LZWDecompFunc = DecodeTIFFLZWRow;
  bool aborting = false;
  TProgressRec progress;
  progress.Aborting = &aborting;
  TZEMemoryStream stream(data, size);
  ReadTIFFImage(stream, nullptr, params, progress, true);
  if (aborting || static_cast<int64_t>(params.Width) * params.Height > kMaxPixels) return 0;
  TZEBitmap bitmap;
  TZEMemoryStream again(data, size);
  ReadTIFFImage(again, &bitmap, params, progress, false);
  return 0;
}
