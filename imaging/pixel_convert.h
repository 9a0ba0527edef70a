// Pixel-format conversion of whole pictures, and the small pixel helpers the bitmap
// shares with it.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

#include "imaging/bitmap.h"

namespace zet::pixel {

inline uint8_t ClampByte(int64_t v) {
  return static_cast<uint8_t>(std::clamp<int64_t>(v, 0, 255));
}

inline uint8_t RoundByte(double v) {
  if (!(v > 0)) return 0;  // also NaN
  if (v >= 255) return 255;
  return static_cast<uint8_t>(v + 0.5);
}

inline uint16_t RoundWord(double v) {
  if (!(v > 0)) return 0;
  if (v >= 65535) return 65535;
  return static_cast<uint16_t>(v + 0.5);
}

inline uint16_t LoadWord(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

inline void StoreWord(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}

inline float LoadFloat(const uint8_t* p) {
  float f;
  std::memcpy(&f, p, sizeof f);
  return f;
}

inline void StoreFloat(uint8_t* p, float f) {
  std::memcpy(p, &f, sizeof f);
}

struct GrayCoefs {
  int r, g, b;
};
// The settings' weights for turning colour into gray.
GrayCoefs CurrentGrayCoefs();
uint8_t Gray8(const GrayCoefs& k, const TRGB& c);
uint16_t Gray16(const TRGB& c);  // luminance on 0..65535
float GrayFloat(const TRGB& c);  // luminance on 0..1

// Reads the rows of any pixel format as ze24RGB colours (gray levels stretched between
// the bitmap's BlackValue and WhiteValue when they differ).
class RGBReader {
 public:
  explicit RGBReader(TZEBitmap& source);
  // False when the row cannot be reached.
  bool Read(int y, TRGB* out);

 private:
  TZEBitmap& source_;
  TZEPixelFormat format_;
  std::array<TRGB, 256> palette_{};
  std::array<uint8_t, 256> gray8_{};
  std::vector<uint8_t> gray16_;
};

// Writes `width` pixels of format `format` from ze24RGB colours. Not for ze1g and ze8p,
// which need the whole picture.
void WriteFromRGB(TZEPixelFormat format, const TRGB* in, uint8_t* out, int width,
                  const GrayCoefs& k);

// Fills `target` (already allocated in its new format, same size) from `source`.
void ConvertPixels(TZEBitmap& source, TZEBitmap& target);

}  // namespace zet::pixel
