// HEIF files (HEIC and AVIF), decoded by libheif.
#pragma once

#include <cstddef>
#include <cstdint>

#include "imaging/bitmap.h"
#include "imaging/params.h"
#include "imaging/streams.h"

namespace zet {

// Whether this build links libheif.
bool HeifAvailable();

// Content test: the file-type box names a brand libheif reads (HEIC, HEIF or AVIF).
// `avif` selects which family answers: AVIF for true, the HEVC-coded kinds otherwise.
// The stream's position is unchanged.
bool IsHeifStream(TZEStream& stream, bool avif);

// Decodes the HEIF file that starts at the stream's position.
//
// Pages: every top-level image of the file, the primary one first and the others in file
// order; params.ImageIndex picks one and params.ImageCount receives their number.
// With params.JPEG_GetExifThumbnail (set by OptimizeLoadingParams for small views) the
// image's own thumbnail is decoded instead when it has one.
//
// The picture comes out upright: libheif applies the file's rotation, mirroring and
// cropping, so params.EXIF_Orientation is 1 after the EXIF block has been read.
//
// paramsOnly: the headers and metadata into `params`; the bitmap is not touched.
// Otherwise the bitmap is allocated once at the picture's size: ze48RGB for 9 to 16 bits
// per sample with params.NativePixelFormat (samples widened to the whole word), ze24RGB
// otherwise (deeper samples keep their top 8 bits). An alpha plane becomes the bitmap's
// alpha channel.
//
// `params` receives ImageCount, Width, Height (the decoded picture's), OriginalWidth,
// OriginalHeight, BitsPerSample, SamplesPerPixel (3, or 4 with alpha), the EXIF fields
// and EXIF_Bitmap (the EXIF block, through our parser), XMP_Info, InputICCProfile (an
// embedded ICC profile), DpiX and DpiY (the process-wide defaults).
//
// Failures set progress.Aborting: an empty or oversized stream, data libheif cannot
// parse, an index past the last page, a picture larger than ZEMaxPixels, a decoding error,
// a bitmap that cannot be allocated, an abort from the progress handler.
void ReadHEIFStream(TZEStream& stream, TZEBitmap& bitmap, TIOParams& params, TProgressRec& progress,
                    bool preview);

// The number of top-level images in the file at the stream's position; 0 when it cannot
// be read. The stream's position is unchanged.
int CountHeifImages(TZEStream& stream);

}  // namespace zet
