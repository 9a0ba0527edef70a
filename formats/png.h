// Portable Network Graphics files, decoded by libpng.
#pragma once

#include <string>

#include "imaging/bitmap.h"
#include "imaging/params.h"
#include "imaging/streams.h"

namespace zet {

// Decodes the PNG that starts at the stream's position. Other readers that hold a PNG
// inside their own files (icons and cursors) call this too.
//
// paramsOnly: read the signature and the chunks before the image data into `params`;
//   the bitmap is not touched.
// Otherwise the bitmap is allocated once at the picture's size:
//   1-bit gray                        ze1g
//   params.NativePixelFormat and
//     8-bit palette                   ze8p, 256 entries, those past the palette black
//     8- or 16-bit gray               ze8g or ze16g (little-endian words)
//   everything else                   ze24RGB; 16-bit samples keep their high byte
// Transparency (an alpha channel, or tRNS on a picture deeper than 1 bit) becomes the
// bitmap's alpha channel, marked not Full; a picture without it leaves the bitmap with
// no alpha channel. Gamma, sRGB and ICC chunks are not applied: pixels are as stored.
//
// `params` is filled as for a PNG file of its own: ImageCount 1, Width, Height,
// OriginalWidth, OriginalHeight, BitsPerSample, SamplesPerPixel, DpiX and DpiY (pHYs, or
// the process-wide defaults), ColorMap (palette pictures), PNG_Interlaced,
// PNG_TextKeys/PNG_TextValues (tEXt, zTXt and iTXt before the image data, as UTF-8) and
// PNG_Background (bKGD; left alone when the file has none). Callers that keep their own
// values in these fields pass a record of their own.
//
// The stream is read through a buffer; afterwards it stands right after the last byte
// libpng asked for (the end of the IEND chunk for a whole file).
// Malformed data, a short stream, a picture larger than a real one can be or than the
// stream could hold, a bitmap that cannot be allocated, or an exception from the progress
// handler set progress.Aborting; other failed allocations raise std::bad_alloc, which the
// loader takes as a failed load. Rows decoded before that stay; pixels no data reached are
// 0 (black) and opaque. errorText, when given, receives libpng's message for the failure.
void DecodePngStream(TZEStream& stream, TZEBitmap& bitmap, TIOParams& params, bool paramsOnly,
                     TProgressRec& progress, std::string* errorText = nullptr);

// The loader's PNG reader.
void ReadPNGStream(TZEStream& stream, TZEBitmap& bitmap, TIOParams& params, TProgressRec& progress,
                   bool preview);

}  // namespace zet
