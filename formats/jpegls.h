// JPEG-LS pixel data, decoded by CharLS.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace zet {

struct TJpegLsImage {
  int Width = 0;
  int Height = 0;
  int Components = 0;
  int BitsPerSample = 0;
  bool Planar = false;        // one plane per component (no interleave)
  std::vector<uint8_t> Data;  // bytes up to 8 bits, little-endian words above
};

// False with *error set when CharLS cannot decode the stream, or its header does not
// announce a picture of the expected width, height and components (checked before any
// pixel is decoded, so that a few bytes cannot make it allocate and decode a huge one).
bool DecodeJpegLsBuffer(const uint8_t* data, size_t size, int width, int height, int components,
                        TJpegLsImage& image, std::string* error);

}  // namespace zet
