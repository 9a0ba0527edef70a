// WebP adapter (libwebp) under libFuzzer (see reader_fuzz.h).
#include "codecs/webp.h"
#include "fuzz/reader_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return zet::FuzzReader(zet::ReadWebPStream, data, size);
}
