// EXIF block parser under libFuzzer: the block as a JPEG's APP1 marker hands it over. When
// the input holds an "Exif" header near its start (a JPEG from the seeds) the block starts
// there; otherwise the whole input is the TIFF structure. The same bytes also go to the
// IPTC and XMP readers.
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "formats/exif.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace zet;
  static constexpr uint8_t kHeader[] = {'E', 'x', 'i', 'f', 0, 0};
  const uint8_t* end = data + std::min<size_t>(size, 4096);
  const uint8_t* at = std::search(data, end, std::begin(kHeader), std::end(kHeader));
  TIOParams params;
  if (at != end)
    ParseExifBlock(at, size - static_cast<size_t>(at - data), params, true);
  else
    ParseExifBlock(data, size, params, false);
  params.IPTC_Info.LoadFromStandardBuffer(data, size);
  if (IsXmpBlock(data, size)) LoadXmpBlock(data, size, params);
  return 0;
}
