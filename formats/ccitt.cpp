#include "formats/ccitt.h"

#include <cstring>

namespace zet {

// Placeholder rows (all white) until the decoders land.
size_t DecodeCCITTHuffmanRow(uint8_t* row, const uint8_t*, size_t, int, int width) {
  std::memset(row, 0xFF, CCITTRowBytes(width));
  return 0;
}

int64_t DecodeCCITT1DRow(uint8_t* row, const uint8_t*, size_t, int, int64_t bitPos, int width) {
  std::memset(row, 0xFF, CCITTRowBytes(width));
  return bitPos;
}

int64_t DecodeCCITT2DRow(uint8_t* row, const uint8_t*, size_t, bool, int, int64_t bitPos,
                         uint8_t* refLine, int width) {
  std::memset(row, 0xFF, CCITTRowBytes(width));
  std::memcpy(refLine, row, CCITTRowBytes(width));
  return bitPos;
}

}  // namespace zet
