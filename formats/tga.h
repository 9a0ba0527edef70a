// Targa pictures (TGA): colour-mapped, true-colour and gray, uncompressed or run-length
// encoded, with the optional version 2 footer and extension area.
#pragma once

#include <memory>

#include "imaging/bitmap.h"
#include "imaging/params.h"
#include "imaging/streams.h"

namespace zet {

// Reads the Targa picture that starts at the stream's position; the stream's end is the
// file's end (where the footer is looked for).
// 1-bit pictures become ze1g, all others ze24RGB. Depths 1, 8, 16, 24 and 32 are decoded;
// 4-bit and run-length 1-bit pictures give a black picture of the right size.
// 16-bit gray pictures hold a gray and an alpha byte per pixel; other 16-bit pictures
// hold 5-bit colours, which come out as multiples of 8.
// alphaMask: in, a mask to reuse (or none); out, unless ignoreAlpha, the alpha of 32-bit
//   pictures, of 16-bit gray pictures and of pictures with a 32-bit colour map, or none
//   when every alpha value is 0.
// preview: fill params only; the bitmap is not touched.
// Bad data sets progress.Aborting; pixels the data does not reach are black (and
// transparent where the picture has alpha).
void TGAReadStream(TZEStream& stream, TZEBitmap& bitmap, TIOParams& params, bool ignoreAlpha,
                   std::unique_ptr<TZEMask>& alphaMask, bool preview, TProgressRec& progress);

// The loader's Targa reader: the picture's alpha becomes the bitmap's alpha channel.
void ReadTGAStream(TZEStream& stream, TZEBitmap& bitmap, TIOParams& params, TProgressRec& progress,
                   bool preview);

}  // namespace zet
