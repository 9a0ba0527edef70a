// Camera raw reader under libFuzzer with the raw plug-in loaded: the content test, the
// parameters, then a decode whose options and engine the input's last byte picks.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "formats/raw.h"
#include "imaging/settings.h"

// One decoder thread: worker threads still running at exit break the leak check, and a
// single thread is what the fuzzer measures best.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  setenv("OMP_NUM_THREADS", "1", 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace zet;
  TZEGlobalSettings& global = ZEGlobalSettings();
  global.RawPluginFolder = ZET_RAW_PLUGIN_DIR;
  if (!RawPlugin()) __builtin_trap();  // a run without the plug-in would test nothing
  const uint8_t flags = size > 0 ? data[size - 1] : 0;
  global.CameraRawEngine = (flags & 1) ? zecrLibRaw : zecrDCRaw;
  global.MinimumRawEmbeddedJpegWidth = global.MinimumRawEmbeddedJpegHeight = 1;
  TIOParams params;
  params.RAW_HalfSize = (flags & 2) != 0;
  params.RAW_GetExifThumbnail = (flags & 4) != 0;
  params.RAW_GetEmbeddedJpeg = (flags & 8) != 0;
  params.NativePixelFormat = (flags & 16) != 0;
  params.RAW_QuickInterpolate = (flags & 32) == 0;
  bool aborting = false;
  TProgressRec progress;
  progress.Aborting = &aborting;
  TZEBitmap bitmap;
  TZEMemoryStream probe(data, size);
  IsRawStream(probe);
  for (const bool paramsOnly : {true, false}) {
    TZEMemoryStream stream(data, size);
    DecodeRawStream(stream, bitmap, params, paramsOnly, progress);
    if (aborting) break;
  }
  return 0;
}
