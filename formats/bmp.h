// Windows and OS/2 bitmap files (BMP, DIB, RLE) and device-independent bitmaps held in
// memory without a file header.
#pragma once

#include <cstdint>
#include <memory>

#include "imaging/bitmap.h"
#include "imaging/params.h"
#include "imaging/streams.h"

namespace zet {

// Reads one bitmap from the stream's current position.
// dataSize: bytes of the file from that position, 0 to take the file header's size.
// alphaMask: in, a mask to reuse (or none); out, the alpha of a 32-bit file when
//   ignoreAlpha is false and the alpha bytes are neither all 0 nor all 255, else none.
// noFileHeader (or params.IsResource): the data starts with the information header and
//   the pixels follow the palette.
// preview: fill params only; the bitmap is not touched.
// Bad data sets progress.Aborting; pixels that no data reached are palette entry 0 or black.
void BMPReadStream(TZEStream& stream, TZEBitmap& bitmap, int64_t dataSize, bool ignoreAlpha,
                   std::unique_ptr<TZEMask>& alphaMask, bool noFileHeader, bool preview,
                   TProgressRec& progress, TIOParams& params);

// The loader's BMP reader: the file's alpha becomes the bitmap's alpha channel when
// params.BMP_HandleTransparency is set.
void ReadBMPStream(TZEStream& stream, TZEBitmap& bitmap, TIOParams& params, TProgressRec& progress,
                   bool preview);

}  // namespace zet
