// Lossless JPEG (the Huffman-coded lossless process of ITU-T T.81): predictors 1 to 7,
// point transform, restart intervals, 2 to 16 bits, any number of components without
// subsampling, interleaved or one scan per component.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace zet {

struct TLosslessJpegImage {
  int Width = 0;
  int Height = 0;
  int Components = 0;
  int Precision = 0;              // bits per sample
  std::vector<uint16_t> Samples;  // top row first, components interleaved per pixel
};

// Decodes the JPEG stream in data[0, size). False with *error set for anything it cannot
// decode: another JPEG process, subsampled components, bad tables, data that runs out
// before the last sample. The picture may hold at most 2^28 samples and no more than
// the data could code (one bit each at least).
bool DecodeLosslessJpeg(const uint8_t* data, size_t size, TLosslessJpegImage& image,
                        std::string* error);

}  // namespace zet
