// DirectDraw Surface files: uncompressed pixel masks and the block-compressed formats
// BC1 to BC5 (DXT1, DXT3, DXT5, ATI1, ATI2), with the legacy header or the DX10 one.
#pragma once

#include <string>

#include "imaging/bitmap.h"
#include "imaging/params.h"
#include "imaging/streams.h"

namespace zet {

// Content test: "DDS " and a header whose size field is 124. The stream's position is
// unchanged.
bool IsDDSStream(TZEStream& stream);

// Decodes the first surface (the largest mipmap level, a cube map's first face) of the DDS
// file at the stream's position.
//
// Pixel data read: uncompressed RGB, RGBA, luminance (with or without alpha) and alpha-only
// surfaces of 8 to 32 bits per pixel, each channel given by its bit mask and scaled to
// 8 bits; BC1 (DXT1; its transparent entry becomes alpha 0), BC2 (DXT3), BC3 (DXT5), BC4
// (ATI1, BC4U; gray) and BC5 (ATI2, BC5U; red and green, blue 0), as four-character codes
// or as the DX10 header's unsigned-normalised formats (the sRGB variants too, samples as
// stored), and the DX10 header's 8-bit RGBA and BGRA formats. Everything else (premultiplied
// DXT2 and DXT4, BC6H, BC7, floating-point and signed formats, volume textures) fails with
// a message naming the format.
//
// paramsOnly: the header into `params`; the bitmap is not touched.
// Otherwise the bitmap is allocated once as ze24RGB at the surface's size; formats with an
// alpha channel (BC2, BC3, masks with alpha, and BC1 where a block uses its transparent
// entry) fill the bitmap's alpha channel.
//
// `params` receives ImageCount 1, Width, Height, OriginalWidth, OriginalHeight,
// BitsPerSample 8, SamplesPerPixel (3, or 4 with alpha), DpiX and DpiY (the process-wide
// defaults).
//
// Failures set progress.Aborting and put a message in errorText when it is given: a bad
// signature or header, a format not read, sides above 65,536 or more than ZEMaxPixels, a
// surface larger than the data after the header (checked before allocating), a bitmap
// that cannot be allocated, an abort from the progress handler.
void DecodeDDSStream(TZEStream& stream, TZEBitmap& bitmap, TIOParams& params, bool paramsOnly,
                     TProgressRec& progress, std::string* errorText = nullptr);

// The loader's reader.
void ReadDDSStream(TZEStream& stream, TZEBitmap& bitmap, TIOParams& params, TProgressRec& progress,
                   bool preview);

}  // namespace zet
