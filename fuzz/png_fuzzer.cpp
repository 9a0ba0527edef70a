// PNG reader under libFuzzer: the header query first, then a full decode; the reader's
// own size limits are all that keep the pictures small. Mutated chunks would almost
// always fail their CRC and stop libpng at once, so the CRCs are put right first, except
// when the input's last byte asks to keep them; that byte also picks native pixel
// formats.
#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "formats/png.h"

namespace {

void FixCrcs(std::vector<uint8_t>& b) {
  size_t at = 8;  // after the signature
  while (at + 12 <= b.size()) {
    const uint32_t length = uint32_t{b[at]} << 24 | b[at + 1] << 16 | b[at + 2] << 8 | b[at + 3];
    if (length > b.size() - at - 12) break;
    const uint32_t crc = static_cast<uint32_t>(crc32(0, &b[at + 4], length + 4));
    const size_t end = at + 8 + length;
    b[end] = static_cast<uint8_t>(crc >> 24);
    b[end + 1] = static_cast<uint8_t>(crc >> 16);
    b[end + 2] = static_cast<uint8_t>(crc >> 8);
    b[end + 3] = static_cast<uint8_t>(crc);
    at = end + 4;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace zet;
  const uint8_t flags = size > 0 ? data[size - 1] : 0;
  std::vector<uint8_t> bytes(data, data + size);
  if ((flags & 2) == 0) FixCrcs(bytes);
  TIOParams params;
  params.NativePixelFormat = (flags & 1) != 0;
  bool aborting = false;
  TProgressRec progress;
  progress.Aborting = &aborting;
  TZEBitmap bitmap;
  TZEMemoryStream header(bytes.data(), bytes.size());
  DecodePngStream(header, bitmap, params, true, progress);
  if (aborting) return 0;
  TZEMemoryStream stream(bytes.data(), bytes.size());
  DecodePngStream(stream, bitmap, params, false, progress);
  return 0;
}
