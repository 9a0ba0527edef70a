// Tiny image files written by the tests: solid-colour BMP and PCX pictures, DCX files of
// several pages and GIF files of several frames.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace zet::testing {

struct Rgb {
  uint8_t r, g, b;
};

inline void Put16(std::vector<uint8_t>& v, uint32_t x) {
  v.push_back(static_cast<uint8_t>(x));
  v.push_back(static_cast<uint8_t>(x >> 8));
}
inline void Put32(std::vector<uint8_t>& v, uint32_t x) {
  Put16(v, x & 0xFFFF);
  Put16(v, x >> 16);
}

// 24-bit BMP, one colour.
inline std::vector<uint8_t> MakeBmp(int w, int h, Rgb c) {
  const uint32_t rowlen = (static_cast<uint32_t>(w) * 3 + 3) & ~3u;
  std::vector<uint8_t> v = {'B', 'M'};
  Put32(v, 54 + rowlen * h);
  Put32(v, 0);
  Put32(v, 54);
  Put32(v, 40);
  Put32(v, w);
  Put32(v, h);
  Put16(v, 1);
  Put16(v, 24);
  for (int i = 0; i < 6; ++i) Put32(v, 0);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) v.insert(v.end(), {c.b, c.g, c.r});
    v.resize(v.size() + rowlen - static_cast<uint32_t>(w) * 3, 0);
  }
  return v;
}

// Uncompressed 24-bit PCX (three planes), one colour; w even.
inline std::vector<uint8_t> MakePcx(int w, int h, Rgb c) {
  std::vector<uint8_t> v(128, 0);
  v[0] = 0x0A;
  v[1] = 5;
  v[2] = 0;  // no RLE
  v[3] = 8;
  v[8] = static_cast<uint8_t>(w - 1);
  v[9] = static_cast<uint8_t>((w - 1) >> 8);
  v[10] = static_cast<uint8_t>(h - 1);
  v[11] = static_cast<uint8_t>((h - 1) >> 8);
  v[65] = 3;
  v[66] = static_cast<uint8_t>(w);
  v[67] = static_cast<uint8_t>(w >> 8);
  v[68] = 1;
  for (int y = 0; y < h; ++y)
    for (const uint8_t plane : {c.r, c.g, c.b}) v.insert(v.end(), static_cast<size_t>(w), plane);
  return v;
}

// A DCX file of the given PCX pages.
inline std::vector<uint8_t> MakeDcxOf(const std::vector<std::vector<uint8_t>>& pcx) {
  std::vector<uint8_t> v;
  Put32(v, 987654321);
  uint32_t offset = 4 + 4 * static_cast<uint32_t>(pcx.size() + 1);
  for (const auto& p : pcx) {
    Put32(v, offset);
    offset += static_cast<uint32_t>(p.size());
  }
  Put32(v, 0);
  for (const auto& p : pcx) v.insert(v.end(), p.begin(), p.end());
  return v;
}

// A DCX file whose pages are solid PCX pictures of one size.
inline std::vector<uint8_t> MakeDcx(int w, int h, const std::vector<Rgb>& pages) {
  std::vector<std::vector<uint8_t>> pcx;
  for (const Rgb& c : pages) pcx.push_back(MakePcx(w, h, c));
  return MakeDcxOf(pcx);
}

// A GIF with a four-colour table; each frame fills the screen with one colour index.
// looping: the NETSCAPE2.0 extension stands right after the colour table.
inline std::vector<uint8_t> MakeGif(int w, int h, const std::vector<Rgb>& colours,
                                    const std::vector<int>& frames, bool looping) {
  std::vector<uint8_t> v = {'G', 'I', 'F', '8', '9', 'a'};
  Put16(v, w);
  Put16(v, h);
  v.insert(v.end(), {0x91, 0, 0});
  for (int i = 0; i < 4; ++i) {
    const Rgb c = i < static_cast<int>(colours.size()) ? colours[i] : Rgb{0, 0, 0};
    v.insert(v.end(), {c.r, c.g, c.b});
  }
  if (looping) {
    v.insert(v.end(), {0x21, 0xFF, 0x0B});
    for (const char ch : std::string("NETSCAPE2.0")) v.push_back(static_cast<uint8_t>(ch));
    v.insert(v.end(), {0x03, 0x01, 0x00, 0x00, 0x00});
  }
  for (const int index : frames) {
    v.insert(v.end(), {0x21, 0xF9, 0x04, 0x04, 10, 0, 0, 0});  // keep, 100 ms
    v.push_back(0x2C);
    Put16(v, 0);
    Put16(v, 0);
    Put16(v, w);
    Put16(v, h);
    v.push_back(0);
    v.push_back(2);  // minimum code size
    // Every pixel as clear code + literal keeps the code size at 3 bits.
    std::vector<uint8_t> data;
    uint32_t bits = 0;
    int count = 0;
    const auto put = [&](uint32_t code) {
      bits |= code << count;
      count += 3;
      while (count >= 8) {
        data.push_back(static_cast<uint8_t>(bits));
        bits >>= 8;
        count -= 8;
      }
    };
    for (int i = 0; i < w * h; ++i) {
      put(4);
      put(static_cast<uint32_t>(index));
    }
    put(5);
    if (count > 0) data.push_back(static_cast<uint8_t>(bits));
    for (size_t at = 0; at < data.size(); at += 255) {
      const size_t n = std::min<size_t>(255, data.size() - at);
      v.push_back(static_cast<uint8_t>(n));
      v.insert(v.end(), data.begin() + static_cast<long>(at),
               data.begin() + static_cast<long>(at + n));
    }
    v.push_back(0);
  }
  v.push_back(0x3B);
  return v;
}

}  // namespace zet::testing
