// DICOM reader under libFuzzer: the parameters first, then a full decode of the frame the
// input's last byte picks, in either range mode; the reader's own limits keep it small.
#include <cstddef>
#include <cstdint>

#include "formats/dicom.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace zet;
  const uint8_t flags = size > 0 ? data[size - 1] : 0;
  TIOParams params;
  params.SetImageIndex(flags & 7);
  params.DICOM_Range = (flags & 8) ? zedrSetBlackWhite : zedrAdjust;
  bool aborting = false;
  TProgressRec progress;
  progress.Aborting = &aborting;
  TZEBitmap bitmap;
  for (const bool paramsOnly : {true, false}) {
    TZEMemoryStream stream(data, size);
    DecodeDicomStream(stream, params, bitmap, paramsOnly, progress);
    if (aborting) break;
  }
  return 0;
}
