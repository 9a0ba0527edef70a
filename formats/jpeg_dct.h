// Sequential DCT JPEG (baseline and extended, Huffman-coded) of 8 or 12 bits per sample, for
// the 12-bit pictures the system's JPEG library does not decode: one to four components,
// any sampling factors, interleaved or one scan per component, restart intervals.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace zet {

struct TDctJpegImage {
  int Width = 0;
  int Height = 0;
  int Components = 0;
  int Precision = 0;              // bits per sample: 8 or 12
  std::vector<uint16_t> Samples;  // top row first, components interleaved per pixel
};

// The sample precision of the JPEG stream's frame header, 0 when there is none.
int JpegFramePrecision(const uint8_t* data, size_t size);

// Decodes the JPEG stream in data[0, size). Components are returned as coded (no colour
// conversion), subsampled ones repeated over the pixels they cover. False with *error set
// for anything it cannot decode: progressive, arithmetic-coded or lossless data, bad tables,
// coded data that runs out before the last block. The picture may hold at most 2^28
// samples and no more blocks than the data could code.
bool DecodeDctJpeg(const uint8_t* data, size_t size, TDctJpegImage& image, std::string* error);

}  // namespace zet
