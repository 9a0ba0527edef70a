// JPEG XL pictures, still and animated, decoded by libjxl.
#pragma once

#include "imaging/bitmap.h"
#include "imaging/params.h"
#include "imaging/streams.h"

namespace zet {

// Whether this build links libjxl.
bool JxlAvailable();

// Content test: a bare codestream (FF 0A) or the container's signature box. The stream's
// position is unchanged.
bool IsJxlStream(TZEStream& stream);

// Decodes the JPEG XL file that starts at the stream's position.
//
// Frames: an animation's frames are its pages, each as the animation shows it (composed
// over the frames before it); params.ImageIndex picks one, params.ImageCount receives
// their number (1 for a still picture) and params.GIF_DelayTime the frame's display time
// in hundredths of a second.
//
// The picture comes out upright: libjxl applies the file's orientation, so
// params.EXIF_Orientation is 1 after the EXIF box has been read.
//
// paramsOnly: the headers and the metadata boxes before the first frame into `params`;
// the bitmap is not touched. Otherwise the bitmap is allocated once at the picture's
// size: ze48RGB for more than 8 bits per sample with params.NativePixelFormat, ze24RGB
// otherwise (gray pictures too). Alpha becomes the bitmap's alpha channel.
//
// `params` receives ImageCount, Width, Height, OriginalWidth, OriginalHeight,
// BitsPerSample, SamplesPerPixel (3, or 4 with alpha), the EXIF fields and EXIF_Bitmap
// (the Exif box, through our parser), XMP_Info (the xml box), InputICCProfile (the
// profile of the decoded samples), DpiX and DpiY (the process-wide defaults).
//
// Failures set progress.Aborting: an empty or oversized stream, data libjxl cannot decode
// (a truncated file included), an index past the last frame, a picture larger than
// ZEMaxPixels, a bitmap that cannot be allocated, an abort from the progress handler.
void ReadJXLStream(TZEStream& stream, TZEBitmap& bitmap, TIOParams& params, TProgressRec& progress,
                   bool preview);

}  // namespace zet
