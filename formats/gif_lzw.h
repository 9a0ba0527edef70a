// The two LZW decoders: GIF frames (whole frames, least significant bit first, with
// interlacing) and TIFF strips and tiles (a row per call, most significant bit first).
// They are reached through the hooks in TZEGlobalSettings and TIOParams, which start
// out pointing here.
#pragma once

#include <cstdint>

#include "imaging/settings.h"
#include "imaging/streams.h"

namespace zet {

// A TGIFLZWDecompFunc. Reads the minimum code size byte and the data sub-blocks up to
// and including the zero-length block, and writes width x height indices to `data`.
// Pixels the data does not reach become 0; pixels beyond width x height are dropped. A bad minimum
// code size, a code beyond the table, or a clear code followed by the end code while data remains,
// set the stream back to where it stood on entry.
void DecodeGIFRaster(TZEStream& stream, int height, int width, bool interlaced, uint8_t* data);

// A TTIFFLZWDecompFunc: see TTIFFLZWDecompFunc in imaging/settings.h. Bits past compSize
// read as missing: a code that would need them ends the row like an end-of-information
// code. An end-of-information code or a code beyond the table ends the current row early
// (its remaining bytes read as zeros; the next row starts with the next byte the data
// gives); clear codes in a row count as one; a code of 258 or more right after a clear
// code, or a table growing past 4096 entries, makes this and every later call of the
// strip answer null.
uint8_t* DecodeTIFFLZWRow(const uint8_t* compBuf, int64_t compSize, int lineSize, void*& id,
                          int fillOrder);

}  // namespace zet
