// Lossless JPEG decoder under libFuzzer: any bytes, decoded whole.
#include <cstddef>
#include <cstdint>
#include <string>

#include "formats/jpeg_lossless.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zet::TLosslessJpegImage image;
  std::string error;
  zet::DecodeLosslessJpeg(data, size, image, &error);
  return 0;
}
