// DDS reader under libFuzzer (see reader_fuzz.h).
#include "formats/dds.h"
#include "fuzz/reader_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return zet::FuzzReader(zet::ReadDDSStream, data, size);
}
