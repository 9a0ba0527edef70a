// The whole load path under libFuzzer: content detection picks the reader, as for a file
// of unknown type. The parameters query runs first; the readers' own size limits are all
// that keep the decoded pictures small.
#include <cstddef>
#include <cstdint>

#include "imaging/streams.h"
#include "loader/io.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace zet;
  TZetIO io;
  TZEMemoryStream query(data, size);
  if (!io.ParamsFromStream(query)) return 0;
  io.Params.SetImageIndex(size > 0 ? data[size - 1] % 4 : 0);
  io.LoadFromBuffer(data, size, 0);
  return 0;
}
