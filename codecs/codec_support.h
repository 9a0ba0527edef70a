// Pieces the platform-codec adapters share: reading a whole file into memory with a cap,
// storing decoded rows (RGB, RGBA and 16-bit variants) into the bitmap, and the
// metadata hand-over to our own EXIF and XMP parsers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "imaging/bitmap.h"
#include "imaging/params.h"
#include "imaging/streams.h"

namespace zet::codecs {

// Files larger than this are refused before anything is read: no picture a decoder here
// accepts needs more, and the whole file is held in memory while it is decoded.
constexpr int64_t kMaxFileBytes = int64_t{1} << 30;

// The bytes from the stream's position to its end. False (and `out` empty) when the
// stream is empty, larger than kMaxFileBytes or cannot be read.
bool ReadRest(TZEStream& stream, std::vector<uint8_t>& out);

// Whether a width x height picture may be allocated: both sides above 0 and the pixel
// count within ZEMaxPixels.
bool AcceptableSize(int64_t width, int64_t height);

// Layout of the decoder's rows handed to StoreRows.
enum class TRowLayout {
  kRGB8,    // R, G, B bytes
  kBGR8,    // B, G, R bytes (the bitmap's own order)
  kRGBA8,   // R, G, B, A bytes
  kBGRA8,   // B, G, R, A bytes
  kRGB16,   // R, G, B little-endian words, `bits` significant bits
  kRGBA16,  // R, G, B, A little-endian words, `bits` significant bits
};

// Copies decoded rows into an allocated ze24RGB or ze48RGB bitmap (16-bit samples are
// widened to the whole word, or keep their top 8 bits for ze24RGB). Layouts with alpha
// also fill the bitmap's alpha channel (its Full flag is recomputed). Reports progress
// per row and stops when the load is aborted; false then.
bool StoreRows(const uint8_t* data, int64_t stride, TRowLayout layout, int bits, TZEBitmap& bitmap,
               TProgressRec& progress);

// An EXIF block as HEIF and WebP carry it: a TIFF structure, possibly behind "Exif" 00 00.
// Fills the EXIF fields of params; false when it holds no readable structure.
bool LoadExif(const uint8_t* data, size_t length, TIOParams& params);

// An ICC profile into params.InputICCProfile; a profile that cannot be read is dropped.
void LoadIcc(const uint8_t* data, size_t length, TIOParams& params);

}  // namespace zet::codecs
