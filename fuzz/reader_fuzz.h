// The body the platform codec targets share: the header query first, then a full decode
// of the page the input's last byte picks (16-bit output when the byte before it is odd);
// the readers' own size limits keep the pictures small.
#pragma once

#include <cstddef>
#include <cstdint>

#include "imaging/bitmap.h"
#include "imaging/params.h"
#include "imaging/streams.h"

namespace zet {

template <typename Read>
int FuzzReader(Read read, const uint8_t* data, size_t size) {
  TIOParams params;
  params.SetImageIndex(size > 0 ? data[size - 1] % 3 : 0);
  params.NativePixelFormat = size > 1 && (data[size - 2] & 1) != 0;
  bool aborting = false;
  TProgressRec progress;
  progress.Aborting = &aborting;
  TZEBitmap bitmap;
  TZEMemoryStream header(data, size);
  read(header, bitmap, params, progress, true);
  if (aborting) return 0;
  TZEMemoryStream stream(data, size);
  read(stream, bitmap, params, progress, false);
  return 0;
}

}  // namespace zet
