// TIFF structure reader under libFuzzer: the parameters query walks the page chain and
// maps every tag; the input's last byte picks the page, a sub-image and a tile.
#include <cstddef>
#include <cstdint>

#include "formats/tiff_ifd.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace zet;
  const uint8_t flags = size > 0 ? data[size - 1] : 0;
  TIOParams params;
  params.SetImageIndex(flags & 3);
  params.TIFF_SubIndex = (flags & 4) ? 0 : -1;
  params.TIFF_GetTile = (flags & 8) ? 1 : -1;
  bool aborting = false;
  TProgressRec progress;
  progress.Aborting = &aborting;
  TZEMemoryStream stream(data, size);
  ReadTIFFImage(stream, nullptr, params, progress, true);
  TZEBitmap bitmap;
  TZEMemoryStream again(data, size);
  aborting = false;
  ReadTIFFImage(again, &bitmap, params, progress, false);
  return 0;
}
