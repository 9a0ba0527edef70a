// PSD reader under libFuzzer: the header and resources first, then the loader's full
// decode (layers merged where the document asks for it). The input's last byte picks
// whether layers are read and whether native pixel formats are kept; pictures of more
// than 4 megapixels are left at the header.
#include <cstddef>
#include <cstdint>

#include "formats/psd.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace zet;
  const uint8_t flags = size > 0 ? data[size - 1] : 0;
  TIOParams params;
  bool aborting = false;
  TProgressRec progress;
  progress.Aborting = &aborting;
  TZEBitmap bitmap;
  TZEMemoryStream header(data, size);
  ReadPSDStream(header, bitmap, params, progress, true);
  if (aborting || int64_t{params.Width} * params.Height > (int64_t{1} << 22)) return 0;
  params.PSD_LoadLayers = (flags & 1) != 0;
  params.NativePixelFormat = (flags & 2) != 0;
  TZEMemoryStream stream(data, size);
  ReadPSDStream(stream, bitmap, params, progress, false);
  return 0;
}
