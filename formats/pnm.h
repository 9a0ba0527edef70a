// Portable anymaps (PBM, PGM, PPM: P1 to P6) and wireless bitmaps (WBMP, type 0).
#pragma once

#include "imaging/bitmap.h"
#include "imaging/params.h"
#include "imaging/streams.h"

namespace zet {

// Reads the portable anymap at the stream's position. Header comments go to
// params.PXM_Comments. Bitmaps (P1, P4) become ze1g; graymaps and pixmaps ze24RGB, with
// samples scaled to 0..255 by their maximum; with params.NativePixelFormat, 16-bit
// graymaps become ze16g and 16-bit pixmaps ze48RGB, scaled to 0..65535.
// preview: fill params only; the bitmap is not touched.
// A bad header sets progress.Aborting; a raster that ends early leaves the rest white
// (bitmaps) or black.
void PXMReadStream(TZEStream& stream, TZEBitmap& bitmap, TIOParams& params, bool preview,
                   TProgressRec& progress);

// Reads the type-0 wireless bitmap at the stream's position into a ze1g picture.
// A bad header sets progress.Aborting; a raster that ends early leaves the rest black.
void WBMPReadStream(TZEStream& stream, TZEBitmap& bitmap, TIOParams& params, bool preview,
                    TProgressRec& progress);

// The loader's readers.
void ReadPXMStream(TZEStream& stream, TZEBitmap& bitmap, TIOParams& params, TProgressRec& progress,
                   bool preview);
void ReadWBMPStream(TZEStream& stream, TZEBitmap& bitmap, TIOParams& params, TProgressRec& progress,
                    bool preview);

}  // namespace zet
