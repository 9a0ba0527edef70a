// Fax row decoders under libFuzzer: the first two bytes give the row width, the third the
// fill order and whether Group 3 end-of-line scanning is on; the rest is a strip that all
// three decoders read row after row, as the TIFF reader would. The data is copied into a
// buffer of its exact size, and rows get exactly their bytes, so any stray access shows.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "formats/ccitt.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace zet;
  if (size < 3) return 0;
  const int width = (data[0] << 8 | data[1]) + 1;
  const int fillOrder = (data[2] & 1) ? 2 : 1;
  const bool eolScan = (data[2] & 2) != 0;
  const size_t length = size - 3;
  std::unique_ptr<uint8_t[]> strip(new uint8_t[length]);
  std::memcpy(strip.get(), data + 3, length);
  const size_t rowBytes = CCITTRowBytes(width);
  std::unique_ptr<uint8_t[]> row(new uint8_t[rowBytes]), ref(new uint8_t[rowBytes]);
  // No more rows than the bits could ever end (each row takes at least one bit or ends the
  // data), and a cap so wide pages stay quick.
  const int rows = static_cast<int>(std::min<size_t>(length * 8 + 2, 4096));

  size_t offset = 0;
  for (int y = 0; y < rows && offset < length; ++y) {
    const size_t used =
        DecodeCCITTHuffmanRow(row.get(), strip.get() + offset, length - offset, fillOrder, width);
    if (used > length - offset) __builtin_trap();
    if (used == 0) break;
    offset += used;
  }
  const int64_t end = static_cast<int64_t>(length) * 8;
  int64_t bitPos = 0;
  for (int y = 0; y < rows; ++y) {
    const int64_t next = DecodeCCITT1DRow(row.get(), strip.get(), length, fillOrder, bitPos, width);
    // Every row moves on, until the data is used up.
    if (next > end || (next <= bitPos && next != end)) __builtin_trap();
    if (next == bitPos) break;
    bitPos = next;
  }
  std::memset(ref.get(), 0xFF, rowBytes);
  bitPos = 0;
  for (int y = 0; y < rows; ++y) {
    const int64_t next = DecodeCCITT2DRow(row.get(), strip.get(), length, eolScan, fillOrder,
                                          bitPos, ref.get(), width);
    if (next > end || (next <= bitPos && next != end)) __builtin_trap();
    if (std::memcmp(row.get(), ref.get(), rowBytes) != 0) __builtin_trap();
    if (next == bitPos) break;
    bitPos = next;
  }
  return 0;
}
