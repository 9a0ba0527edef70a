// Our own JPEG decoders under libFuzzer: any bytes, decoded whole as lossless JPEG and as
// 12-bit sequential JPEG (they share the entropy decoding). The seeds are mostly 8-bit
// pictures: their frame header is marked 12-bit in a copy, so that the 12-bit decoder walks
// their whole structure, and pictures above a few megapixels are left to the lossless
// decoder, which refuses them at once.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "formats/jpeg_dct.h"
#include "formats/jpeg_lossless.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string error;
  zet::TLosslessJpegImage image;
  zet::DecodeLosslessJpeg(data, size, image, &error);

  std::vector<uint8_t> copy(data, data + size);
  for (size_t i = 0; i + 9 < copy.size(); ++i)
    if (copy[i] == 0xFF && (copy[i + 1] == 0xC0 || copy[i + 1] == 0xC1)) {
      const int height = copy[i + 5] << 8 | copy[i + 6], width = copy[i + 7] << 8 | copy[i + 8];
      if (int64_t{width} * height > (int64_t{1} << 22)) return 0;
      copy[i + 4] = 12;
      break;
    }
  zet::JpegFramePrecision(copy.data(), copy.size());
  zet::TDctJpegImage dct;
  zet::DecodeDctJpeg(copy.data(), copy.size(), dct, &error);
  return 0;
}
