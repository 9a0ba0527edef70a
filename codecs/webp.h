// WebP pictures, still and animated, decoded by libwebp.
#pragma once

#include "imaging/bitmap.h"
#include "imaging/params.h"
#include "imaging/streams.h"

namespace zet {

// Whether this build links libwebp.
bool WebPAvailable();

// Content test: a RIFF container of form "WEBP". The stream's position is unchanged.
bool IsWebPStream(TZEStream& stream);

// Decodes the WebP file that starts at the stream's position.
//
// Frames: an animation's frames are its pages; params.ImageIndex picks one, composed over
// the frames before it as the animation shows it (the canvas starts transparent), and
// params.GIF_DelayTime receives its display time in hundredths of a second. ImageCount is
// the number of frames (1 for a still picture).
//
// Small views: with the display-size hints (params.JPEG_Scale ioJPEG_AUTOCALC with the
// size in Width and Height, as OptimizeLoadingParams sets them) a still picture larger
// than the view is scaled while decoding, to the smallest size that covers the view.
//
// paramsOnly: the headers and metadata into `params`; the bitmap is not touched.
// Otherwise the bitmap is allocated once as ze24RGB at the canvas size (or the scaled one); a
// picture with alpha (and every animation frame) gets the bitmap's alpha channel.
//
// `params` receives ImageCount, Width, Height (the decoded size), OriginalWidth, OriginalHeight,
// BitsPerSample 8, SamplesPerPixel (3, or 4 with alpha), the EXIF fields and EXIF_Bitmap
// (the EXIF chunk, through our parser), XMP_Info (the XMP chunk), InputICCProfile (the
// ICCP chunk), DpiX and DpiY (the process-wide defaults). EXIF orientation is reported,
// not applied, as for other formats without a turning option.
//
// Failures set progress.Aborting: an empty or oversized stream, data libwebp cannot
// parse or decode (a truncated file included), an index past the last frame, a canvas
// larger than ZEMaxPixels, a bitmap that cannot be allocated, an abort from the progress
// handler.
void ReadWebPStream(TZEStream& stream, TZEBitmap& bitmap, TIOParams& params, TProgressRec& progress,
                    bool preview);

// The number of frames of the WebP file at the stream's position; 0 when it cannot be
// read.
int CountWebPFrames(TZEStream& stream);

}  // namespace zet
