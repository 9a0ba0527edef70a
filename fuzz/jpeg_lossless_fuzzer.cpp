// Our own JPEG decoders under libFuzzer: any bytes, decoded whole as lossless JPEG and as
// 12-bit sequential JPEG (they share the entropy decoding).
#include <cstddef>
#include <cstdint>
#include <string>

#include "formats/jpeg_dct.h"
#include "formats/jpeg_lossless.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string error;
  zet::TLosslessJpegImage image;
  zet::DecodeLosslessJpeg(data, size, image, &error);
  zet::TDctJpegImage dct;
  zet::JpegFramePrecision(data, size);
  zet::DecodeDctJpeg(data, size, dct, &error);
  return 0;
}
