#include "formats/jpeg2000.h"

namespace zet {

void DecodeJpeg2000Stream(TZEStream&, TZEBitmap&, TIOParams&, bool, TProgressRec& progress,
                          const TJpeg2000Options& options) {
  if (options.ErrorText != nullptr) *options.ErrorText = "not decoded yet";
  SetAborting(progress);
}

void ReadJP2Stream(TZEStream& stream, TZEBitmap& bitmap, TIOParams& params, TProgressRec& progress,
                   bool preview) {
  DecodeJpeg2000Stream(stream, bitmap, params, preview, progress);
}

void ReadJ2KStream(TZEStream& stream, TZEBitmap& bitmap, TIOParams& params, TProgressRec& progress,
                   bool preview) {
  DecodeJpeg2000Stream(stream, bitmap, params, preview, progress);
}

}  // namespace zet
