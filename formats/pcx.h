// PaintBrush pictures (PCX) and multi-page PCX files (DCX: a page table followed by
// complete PCX pictures).
#pragma once

#include <cstdint>

#include "imaging/bitmap.h"
#include "imaging/params.h"
#include "imaging/streams.h"

namespace zet {

// Reads one PCX picture from the stream's current position (its 128-byte header).
// dataSize: bytes of the picture from the header on; the 256-colour palette of 8-bit
//   pictures is its last 768 bytes.
// Decodes 1-bit, 4-bit (nibbles or four 1-bit planes), 8-bit paletted and 24-bit (three
// 8-bit planes) pictures, uncompressed or run-length encoded. Other plane and depth
// combinations give a black picture of the right size. Bad data sets progress.Aborting;
// rows the data does not reach are palette entry 0 (black for 24-bit pictures).
void PCXReadStream(TZEStream& stream, TZEBitmap& bitmap, TIOParams& params, bool preview,
                   TProgressRec& progress, int64_t dataSize);

// Reads page params.DCX_ImageIndex of a DCX file, clamped to the pages there are (the
// clamped index is stored back through params.SetImageIndex). ImageCount is the page count.
void DCXReadStream(TZEStream& stream, TZEBitmap& bitmap, TIOParams& params, bool preview,
                   TProgressRec& progress);

// Pages of a DCX file: its table entries before the first 0, at most 1,024; 0 when the
// stream is not a DCX file. The stream position is kept.
int DCXPageCount(TZEStream& stream);

// The loader's readers. With params.StreamHeaders the PCX picture may be preceded by the
// small header a stream writer puts in front of it: "PCX" and a zero byte (the picture
// runs to the end of the stream), or "PCX2", four zero bytes and the picture's size as a
// 32-bit little-endian number.
void ReadPCXStream(TZEStream& stream, TZEBitmap& bitmap, TIOParams& params, TProgressRec& progress,
                   bool preview);
void ReadDCXStream(TZEStream& stream, TZEBitmap& bitmap, TIOParams& params, TProgressRec& progress,
                   bool preview);

}  // namespace zet
