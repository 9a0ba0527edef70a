// EXIF block parser under libFuzzer: the block as a JPEG's APP1 marker hands it over, with
// or without the "Exif" header, and the same bytes as an IPTC buffer.
#include <cstddef>
#include <cstdint>

#include "formats/exif.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace zet;
  TIOParams params;
  const bool header = size > 0 && (data[size - 1] & 1) != 0;
  ParseExifBlock(data, size, params, header);
  params.IPTC_Info.LoadFromStandardBuffer(data, size);
  if (IsXmpBlock(data, size)) LoadXmpBlock(data, size, params);
  return 0;
}
