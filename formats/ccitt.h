// Fax row decoders (ITU-T T.4 and T.6) for bilevel TIFF strips: modified Huffman
// (compression 2), Group 3 one- and two-dimensional (compression 3) and Group 4
// (compression 4). They know nothing of photometrics: a set bit is white, a clear bit
// black, the first pixel in the most significant bit of the row's first byte. None of
// them reports an error: invalid codes are skipped a bit at a time and data that runs
// out ends the row (the rest of it white), so a damaged page decodes to whatever its bits
// still say. Nothing is read or written outside the buffer and the row, and no returned
// position or byte count goes past the end of the data.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zet {

// Bytes of a row of `width` pixels, one bit each.
inline size_t CCITTRowBytes(int width) {
  return (static_cast<size_t>(width) + 7) / 8;
}

// One row of a compression-2 strip, from bit 0 of `data`. Returns the bytes consumed,
// the bits rounded up: each row of such a strip starts on a byte boundary.
size_t DecodeCCITTHuffmanRow(uint8_t* row, const uint8_t* data, size_t length, int fillOrder,
                             int width);

// One Group 3 one-dimensional row from bit `bitPos`; returns the bit position after it.
// End-of-line codes before the row and fill bits before them are skipped.
int64_t DecodeCCITT1DRow(uint8_t* row, const uint8_t* data, size_t length, int fillOrder,
                         int64_t bitPos, int width);

// One Group 3 two-dimensional or Group 4 row from bit `bitPos` against `refLine` (the
// previous row; all white, that is 0xFF bytes, before a strip's first row), which
// receives the decoded row. `eolScan` is set for Group 3 (rows end with end-of-line
// codes, each followed by the one-/two-dimensional tag bit). Returns the bit position.
// `row` and `refLine` may be one buffer.
int64_t DecodeCCITT2DRow(uint8_t* row, const uint8_t* data, size_t length, bool eolScan,
                         int fillOrder, int64_t bitPos, uint8_t* refLine, int width);

}  // namespace zet
