/*
 * Converts a bitmap's pixels from one pixel format to another through ConvertPixels, which picks
 * one of three routes. Gray formats among themselves, and 16-bit gray with 48-bit colour, are
 * converted row by row at full depth by ConvertGrayRow; gray sources going to ze8p get a fixed
 * ramp palette. Every other pair goes through RGBReader, which turns each source row into 8-bit
 * TRGB colours. Those rows are then written by WriteFromRGB, reduced to one bit by
 * ConvertToBilevel, or reduced to a palette by ConvertToPalette. The gray coefficients come from
 * the global settings and are read once per conversion.
 */
#include "imaging/pixel_convert.h"

#include <cmath>
#include <map>

#include "imaging/settings.h"

namespace zet::pixel {

// ---- colour arithmetic

GrayCoefs CurrentGrayCoefs() {
  // Read from the global settings on each call; ConvertPixels takes one copy, so the whole picture
  // uses one set.
  const auto& s = ZEGlobalSettings();
  return {s.RedToGrayCoef, s.GreenToGrayCoef, s.BlueToGrayCoef};
}

uint8_t Gray8(const GrayCoefs& k, const TRGB& c) {
  // The weighted sum is divided by 100, so coefficients that sum to 100 map white (255,255,255) to
  // 255; ClampByte catches larger sums.
  return ClampByte((k.r * c.r + k.g * c.g + k.b * c.b) / 100);
}

uint16_t Gray16(const TRGB& c) {
  // The weights sum to 257000, so dividing by 1000 scales by 257: white gives 255 * 257 = 65535.
  return static_cast<uint16_t>((54484 * c.r + 183241 * c.g + 19275 * c.b) / 1000);
}

float GrayFloat(const TRGB& c) {
  // Fixed luminance weights, not the settings' coefficients; the result lies in 0..1 for 8-bit
  // input.
  return static_cast<float>((0.2126 * c.r + 0.7152 * c.g + 0.0722 * c.b) / 255.0);
}

// CMYK bytes are inverted (255 = no ink); black takes the common part of the inks.
TCMYK RGBToCMYK(const TRGB& c) {
  // Example: r=100, g=50, b=200 gives k=200 and channels (100*255+100)/200=128,
  // (50*255+100)/200=64 and 255. A pure black pixel takes the early return, which avoids dividing
  // by zero.
  const int k = std::max({c.r, c.g, c.b});
  if (k == 0) return {255, 255, 255, 0};
  auto ink = [k](int v) { return static_cast<uint8_t>((v * 255 + k / 2) / k); };
  return {ink(c.r), ink(c.g), ink(c.b), static_cast<uint8_t>(k)};
}

TRGB CMYKToRGB(const TCMYK& c) {
  // Inverse of RGBToCMYK: 128, 64, 255 with k=200 give back 100, 50 and 200. The fields are read
  // in reverse order because RGBToCMYK stored red's value in the first field.
  auto channel = [&c](int v) { return static_cast<uint8_t>((v * c.k + 127) / 255); };
  return {channel(c.y), channel(c.m), channel(c.c)};
}

// CIELab through XYZ with the sRGB primaries and the D65 white; L is stored as 0..255
// for 0..100, a and b as signed bytes.
constexpr double kWhiteX = 0.95047, kWhiteY = 1.0, kWhiteZ = 1.08883;
constexpr double kLabEpsilon = 216.0 / 24389.0;  // (6/29)^3
constexpr double kLabDelta = 6.0 / 29.0;

// The table is built once on first use, as a function-local static, and maps each 8-bit sRGB value
// to linear light in 0..1.
const std::array<double, 256>& SrgbToLinearTable() {
  static const std::array<double, 256> table = [] {
    std::array<double, 256> t{};
    for (int i = 0; i < 256; ++i) {
      const double v = i / 255.0;
      t[i] = v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    }
    return t;
  }();
  return table;
}

uint8_t LinearToSrgb(double v) {
  v = std::clamp(v, 0.0, 1.0);
  // The value is clamped first, so out-of-gamut results from LabToRGB's matrix become 0 or 255
  // instead of NaN or overflow.
  const double s = v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1.0 / 2.4) - 0.055;
  return RoundByte(s * 255.0);
}

double LabF(double t) {
  // The cube root above epsilon, and the linear segment below it that meets it at (6/29)^3.
  return t > kLabEpsilon ? std::cbrt(t) : t / (3 * kLabDelta * kLabDelta) + 4.0 / 29.0;
}

double LabFInverse(double t) {
  return t > kLabDelta ? t * t * t : 3 * kLabDelta * kLabDelta * (t - 4.0 / 29.0);
}

int8_t RoundSignedByte(double v) {
  // a and b can leave -128..127 for saturated colours; they are clamped instead of wrapping.
  return static_cast<int8_t>(std::clamp(std::lround(v), -128L, 127L));
}

TCIELab RGBToLab(const TRGB& c) {
  const auto& lin = SrgbToLinearTable();
  const double r = lin[c.r], g = lin[c.g], b = lin[c.b];
  const double x = 0.4124564 * r + 0.3575761 * g + 0.1804375 * b;
  const double y = 0.2126729 * r + 0.7151522 * g + 0.0721750 * b;
  const double z = 0.0193339 * r + 0.1191920 * g + 0.9503041 * b;
  const double fx = LabF(x / kWhiteX), fy = LabF(y / kWhiteY), fz = LabF(z / kWhiteZ);
  // For white, x/kWhiteX, y and z/kWhiteZ are all about 1, so fy is 1, L is 100 and is stored as
  // 255, and a and b round to 0.
  const double l = 116 * fy - 16;
  return {RoundByte(l * 255.0 / 100.0), RoundSignedByte(500 * (fx - fy)),
          RoundSignedByte(200 * (fy - fz))};
}

TRGB LabToRGB(const TCIELab& c) {
  const double l = c.l * 100.0 / 255.0;
  const double fy = (l + 16) / 116;
  const double fx = fy + c.a / 500.0, fz = fy - c.b / 200.0;
  const double x = kWhiteX * LabFInverse(fx), y = kWhiteY * LabFInverse(fy),
               z = kWhiteZ * LabFInverse(fz);
  const double r = 3.2404542 * x - 1.5371385 * y - 0.4985314 * z;
  const double g = -0.9692660 * x + 1.8760108 * y + 0.0415560 * z;
  const double b = 0.0556434 * x - 0.2040259 * y + 1.0572252 * z;
  // The brace order is the reverse of the r, g, b computation, in the same way as in CMYKToRGB, so
  // RGBToLab followed by LabToRGB keeps each channel.
  return {LinearToSrgb(b), LinearToSrgb(g), LinearToSrgb(r)};
}

// Maps [black, white] onto [0, 255] with clamping.
uint8_t Stretch(double v, double black, double white) {
  // Example: black 1000, white 3000, v 2000 gives 127.5 before RoundByte. Callers only use this
  // when white differs from black, so the division is never by zero.
  return RoundByte((v - black) * 255.0 / (white - black));
}

void WriteFromRGB(TZEPixelFormat format, const TRGB* in, uint8_t* out, int width,
                  const GrayCoefs& k) {
  // Only the formats listed are written. Any other target, ze1g and ze8p included, leaves `out`
  // untouched; ConvertPixels sends those two elsewhere.
  switch (format) {
    case ze8g:
      for (int x = 0; x < width; ++x) out[x] = Gray8(k, in[x]);
      break;
    case ze16g:
      for (int x = 0; x < width; ++x) StoreWord(out + 2 * x, Gray16(in[x]));
      break;
    case ze24RGB:
      std::memcpy(out, in, static_cast<size_t>(width) * 3);
      break;
    case ze32f:
      for (int x = 0; x < width; ++x) StoreFloat(out + 4 * x, GrayFloat(in[x]));
      break;
    case zeCMYK:
      for (int x = 0; x < width; ++x) {
        const TCMYK c = RGBToCMYK(in[x]);
        std::memcpy(out + 4 * x, &c, 4);
      }
      break;
    case ze48RGB:
      for (int x = 0; x < width; ++x) {
        // Multiplying by 257 spreads 0..255 over the full 0..65535 range (255 becomes 65535).
        const TRGB48 c{static_cast<uint16_t>(in[x].r * 257), static_cast<uint16_t>(in[x].g * 257),
                       static_cast<uint16_t>(in[x].b * 257)};
        std::memcpy(out + 6 * x, &c, 6);
      }
      break;
    case zeCIELab:
      for (int x = 0; x < width; ++x) {
        const TCIELab c = RGBToLab(in[x]);
        std::memcpy(out + 3 * x, &c, 3);
      }
      break;
    case ze32RGB:
      for (int x = 0; x < width; ++x) {
        const TRGBA c{in[x].b, in[x].g, in[x].r, 255};
        std::memcpy(out + 4 * x, &c, 4);
      }
      break;
    default:
      break;
  }
}

// Reads rows of any format as ze24RGB colours.
RGBReader::RGBReader(TZEBitmap& source) : source_(source), format_(source.PixelFormat()) {
  // At most 256 entries are copied; ze8p indexes are read through this copy.
  for (int i = 0; i < std::min(256, source.GetPaletteLength()); ++i)
    palette_[i] = source.GetPalette(i);
  // When black and white differ, 8- and 16-bit gray are stretched between them through precomputed
  // tables. Otherwise 8-bit gray passes through and 16-bit gray keeps its high byte.
  const bool stretch = source.WhiteValue != source.BlackValue;
  if (format_ == ze8g) {
    for (int v = 0; v < 256; ++v)
      gray8_[v] =
          stretch ? Stretch(v, source.BlackValue, source.WhiteValue) : static_cast<uint8_t>(v);
  } else if (format_ == ze16g) {
    // One byte for each of the 65536 possible 16-bit samples, so Read only needs a lookup per
    // pixel.
    gray16_.resize(65536);
    for (int v = 0; v < 65536; ++v)
      gray16_[v] =
          stretch ? Stretch(v, source.BlackValue, source.WhiteValue) : static_cast<uint8_t>(v >> 8);
  }
}

bool RGBReader::Read(int y, TRGB* out) {
  const uint8_t* in = source_.ScanLine(y);
  const int width = source_.Width();
  // A missing row is returned as black and reported with false.
  if (in == nullptr) {
    std::memset(out, 0, static_cast<size_t>(width) * 3);
    return false;
  }
  switch (format_) {
    case ze1g:
      for (int x = 0; x < width; ++x) {
        // Bits are packed most significant first: pixel 0 is bit 0x80 of byte 0, and pixel 9 is
        // bit 0x40 of byte 1.
        const uint8_t v = (in[x >> 3] & (0x80 >> (x & 7))) ? 255 : 0;
        out[x] = {v, v, v};
      }
      break;
    case ze8p:
      for (int x = 0; x < width; ++x) out[x] = palette_[in[x]];
      break;
    case ze8g:
      for (int x = 0; x < width; ++x) {
        const uint8_t v = gray8_[in[x]];
        out[x] = {v, v, v};
      }
      break;
    case ze16g:
      for (int x = 0; x < width; ++x) {
        const uint8_t v = gray16_[LoadWord(in + 2 * x)];
        out[x] = {v, v, v};
      }
      break;
    case ze24RGB:
      std::memcpy(out, in, static_cast<size_t>(width) * 3);
      break;
    case ze32f:
      for (int x = 0; x < width; ++x) {
        // Float gray is taken as 0..1 and scaled to a byte.
        const uint8_t v = RoundByte(LoadFloat(in + 4 * x) * 255.0);
        out[x] = {v, v, v};
      }
      break;
    case zeCMYK:
      for (int x = 0; x < width; ++x) {
        TCMYK c;
        std::memcpy(&c, in + 4 * x, 4);
        out[x] = CMYKToRGB(c);
      }
      break;
    case ze48RGB:
      for (int x = 0; x < width; ++x) {
        TRGB48 c;
        std::memcpy(&c, in + 6 * x, 6);
        out[x] = {static_cast<uint8_t>(c.b >> 8), static_cast<uint8_t>(c.g >> 8),
                  static_cast<uint8_t>(c.r >> 8)};
      }
      break;
    case zeCIELab:
      for (int x = 0; x < width; ++x) {
        TCIELab c;
        std::memcpy(&c, in + 3 * x, 3);
        out[x] = LabToRGB(c);
      }
      break;
    case ze32RGB:
      for (int x = 0; x < width; ++x) out[x] = {in[4 * x], in[4 * x + 1], in[4 * x + 2]};
      break;
    default:
      // Unknown formats give a black row and false, like a missing row.
      std::memset(out, 0, static_cast<size_t>(width) * 3);
      return false;
  }
  return true;
}

bool IsGrayFormat(TZEPixelFormat f) {
  return f == ze1g || f == ze8g || f == ze16g || f == ze32f;
}

// Gray formats among themselves, and 16-bit gray with 48-bit colour, keep their depth
// instead of passing through 8-bit colour.
bool HasGrayPath(TZEPixelFormat from, TZEPixelFormat to) {
  // These pairs skip the 8-bit colour route so they keep 16-bit precision. ze1g is never a target
  // here because reducing to one bit needs ConvertToBilevel's dithering.
  if ((from == ze48RGB && to == ze16g) || (from == ze16g && to == ze48RGB)) return true;
  return IsGrayFormat(from) && IsGrayFormat(to) && to != ze1g;
}

void ConvertGrayRow(TZEPixelFormat from, TZEPixelFormat to, const uint8_t* in, uint8_t* out,
                    int width) {
  // Normalises one sample of the source format to 0..1.
  auto sample = [from, in](int x) -> double {  // 0..1
    switch (from) {
      case ze1g:
        return (in[x >> 3] & (0x80 >> (x & 7))) ? 1.0 : 0.0;
      case ze8g:
        return in[x] / 255.0;
      case ze16g:
        return LoadWord(in + 2 * x) / 65535.0;
      case ze32f:
        // A NaN float sample is read as 0, so it becomes black.
        return std::isnan(LoadFloat(in + 4 * x)) ? 0.0 : LoadFloat(in + 4 * x);
      default:
        return 0.0;
    }
  };
  if (from == ze48RGB && to == ze16g) {
    for (int x = 0; x < width; ++x) {
      TRGB48 c;
      std::memcpy(&c, in + 6 * x, 6);
      // The weights sum to 257000, which both applies the weights and keeps the 16-bit scale:
      // three channels of 65535 give 65535.
      StoreWord(out + 2 * x, static_cast<uint16_t>(
                                 (54484ull * c.r + 183241ull * c.g + 19275ull * c.b) / 257000));
    }
    return;
  }
  if (from == ze16g && to == ze48RGB) {
    for (int x = 0; x < width; ++x) {
      const uint16_t v = LoadWord(in + 2 * x);
      const TRGB48 c{v, v, v};
      std::memcpy(out + 6 * x, &c, 6);
    }
    return;
  }
  for (int x = 0; x < width; ++x) {
    switch (to) {
      case ze8g:
        // 16-bit to 8-bit keeps the high byte, truncating, as RGBReader does without stretching.
        if (from == ze16g)
          out[x] = static_cast<uint8_t>(LoadWord(in + 2 * x) >> 8);
        else
          out[x] = RoundByte(sample(x) * 255.0);
        break;
      case ze16g:
        // 8-bit to 16-bit is exact: 255 * 257 = 65535.
        if (from == ze8g)
          StoreWord(out + 2 * x, static_cast<uint16_t>(in[x] * 257));
        else
          StoreWord(out + 2 * x, RoundWord(sample(x) * 65535.0));
        break;
      case ze32f:
        StoreFloat(out + 4 * x, static_cast<float>(sample(x)));
        break;
      default:
        return;
    }
  }
}

// ze1g, ze8g, ze16g and ze32f become ze8p with a black-and-white or gray ramp palette.
bool ConvertGrayToPalette(TZEBitmap& source, TZEBitmap& target) {
  // Returns false for colour sources so the caller can fall back to the general palette reduction.
  // The source's black and white values are not applied on this route.
  const TZEPixelFormat from = source.PixelFormat();
  if (!IsGrayFormat(from)) return false;
  if (from == ze1g) {
    target.SetPalette(0, {0, 0, 0});
    target.SetPalette(1, {255, 255, 255});
  } else {
    for (int i = 0; i < 256; ++i) {
      const auto v = static_cast<uint8_t>(i);
      target.SetPalette(i, {v, v, v});
    }
  }
  const int width = source.Width();
  for (int y = 0; y < source.Height(); ++y) {
    const uint8_t* in = source.ScanLine(y);
    uint8_t* out = target.ScanLine(y);
    // Rows either bitmap cannot supply are skipped and left as they were.
    if (in == nullptr || out == nullptr) continue;
    for (int x = 0; x < width; ++x) {
      switch (from) {
        case ze1g:
          out[x] = (in[x >> 3] & (0x80 >> (x & 7))) ? 1 : 0;
          break;
        case ze8g:
          out[x] = in[x];
          break;
        case ze16g:
          out[x] = static_cast<uint8_t>(LoadWord(in + 2 * x) >> 8);
          break;
        default:
          // The remaining gray format here is ze32f, taken as 0..1.
          out[x] = RoundByte(LoadFloat(in + 4 * x) * 255.0);
          break;
      }
    }
  }
  return true;
}

// ---- reduction to one bit

constexpr uint8_t kBayer[8][8] = {
    {0, 32, 8, 40, 2, 34, 10, 42},  {48, 16, 56, 24, 50, 18, 58, 26},
    {12, 44, 4, 36, 14, 46, 6, 38}, {60, 28, 52, 20, 62, 30, 54, 22},
    {3, 35, 11, 43, 1, 33, 9, 41},  {51, 19, 59, 27, 49, 17, 57, 25},
    {15, 47, 7, 39, 13, 45, 5, 37}, {63, 31, 55, 23, 61, 29, 53, 21},
};

void ConvertToBilevel(RGBReader& reader, TZEBitmap& target, TZEDitherMethod method,
                      const GrayCoefs& k) {
  // Each source row is first turned into 8-bit gray with the given coefficients. Bits are then set
  // only for white pixels of an output row that starts as all zeros.
  const int width = target.Width(), height = target.Height();
  std::vector<TRGB> rgb(static_cast<size_t>(width));
  std::vector<uint8_t> gray(static_cast<size_t>(width));
  auto readGray = [&](int y) {
    reader.Read(y, rgb.data());
    for (int x = 0; x < width; ++x) gray[x] = Gray8(k, rgb[x]);
  };
  auto beginRow = [&](int y) -> uint8_t* {
    uint8_t* out = target.ScanLine(y);
    // Clearing the whole row, padding included, means unset bits stay black.
    if (out != nullptr) std::memset(out, 0, static_cast<size_t>(target.Rowlen()));
    return out;
  };
  auto setWhite = [](uint8_t* out, int x) { out[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7)); };

  // gray/4 runs 0..63 against matrix values 0..63. Example: gray 128 gives 32, so the 32 cells
  // below 32 turn white, half of each 8x8 block.
  if (method == zeOrdered) {
    for (int y = 0; y < height; ++y) {
      readGray(y);
      uint8_t* out = beginRow(y);
      if (out == nullptr) continue;
      // Full white stays white: the matrix's 63 would otherwise dot a white page.
      for (int x = 0; x < width; ++x)
        if (gray[x] == 255 || kBayer[x & 7][y & 7] < gray[x] / 4) setWhite(out, x);
    }
  } else if (method == zeDithering) {
    // Floyd-Steinberg; errors are kept in sixteenths.
    std::vector<int> current(static_cast<size_t>(width) + 2), next(current.size());
    // The error rows have two extra cells, so index x+1 is pixel x and its left and right
    // neighbours are always in range.
    for (int y = 0; y < height; ++y) {
      readGray(y);
      std::fill(next.begin(), next.end(), 0);
      uint8_t* out = beginRow(y);
      for (int x = 0; x < width; ++x) {
        // Errors are stored multiplied by 16, so dividing here applies the 7/16, 3/16, 5/16 and
        // 1/16 shares. Integer division truncates toward zero.
        const int v = gray[x] + current[x + 1] / 16;
        const bool white = v >= 128;
        const int error = v - (white ? 255 : 0);
        if (white && out != nullptr) setWhite(out, x);
        // The weights 7+3+5+1 make 16, so the whole error is passed on: right, below-left, below
        // and below-right.
        current[x + 2] += error * 7;
        next[x] += error * 3;
        next[x + 1] += error * 5;
        next[x + 2] += error;
      }
      // The next row's errors become current; the old array is cleared at the start of the
      // following row.
      std::swap(current, next);
    }
  } else {
    // Threshold mode: the threshold is the gray of the picture's mean colour.
    uint64_t sum[3] = {0, 0, 0};
    for (int y = 0; y < height; ++y) {
      reader.Read(y, rgb.data());
      uint64_t row[3] = {0, 0, 0};
      for (int x = 0; x < width; ++x) {
        row[0] += rgb[x].r;
        row[1] += rgb[x].g;
        row[2] += rgb[x].b;
      }
      // Each row's sum is divided by the width before adding, so the totals stay small; each
      // division truncates.
      for (int c = 0; c < 3; ++c) sum[c] += row[c] / static_cast<uint64_t>(width);
    }
    const TRGB mean{static_cast<uint8_t>(sum[2] / static_cast<uint64_t>(height)),
                    static_cast<uint8_t>(sum[1] / static_cast<uint64_t>(height)),
                    static_cast<uint8_t>(sum[0] / static_cast<uint64_t>(height))};
    // A threshold of 0 would turn an all-black picture white; black stays black.
    const int threshold = std::max<int>(1, Gray8(k, mean));
    for (int y = 0; y < height; ++y) {
      readGray(y);
      uint8_t* out = beginRow(y);
      if (out == nullptr) continue;
      for (int x = 0; x < width; ++x)
        if (gray[x] >= threshold) setWhite(out, x);
    }
  }
}

// ---- reduction to a palette

uint32_t ColourKey(const TRGB& c) {
  // Packs a colour into 24 bits, red highest.
  return (uint32_t{c.r} << 16) | (uint32_t{c.g} << 8) | c.b;
}

// Up to 256 colours by their 24-bit value, in order of first appearance.
class ExactColours {
 public:
  // False when the colour is new and the table already holds `limit` colours.
  bool Add(const TRGB& c, int limit) {
    // One is added so that 0 can mark an empty slot; black's key 0 is stored as 1.
    const uint32_t key = ColourKey(c) + 1;
    // Linear probing over 1024 slots. At most 256 colours are stored, so an empty slot always
    // exists and the loop ends.
    for (uint32_t i = Hash(key);; i = (i + 1) & kMask) {
      if (keys_[i] == key) return true;
      if (keys_[i] == 0) {
        if (static_cast<int>(colours_.size()) >= limit) return false;
        keys_[i] = key;
        index_[i] = static_cast<uint8_t>(colours_.size());
        colours_.push_back(c);
        return true;
      }
    }
  }
  uint8_t IndexOf(const TRGB& c) const {
    const uint32_t key = ColourKey(c) + 1;
    for (uint32_t i = Hash(key);; i = (i + 1) & kMask) {
      if (keys_[i] == key) return index_[i];
      // A colour that was never added maps to index 0.
      if (keys_[i] == 0) return 0;
    }
  }
  const std::vector<TRGB>& Colours() const { return colours_; }

 private:
  static constexpr uint32_t kSlots = 1024, kMask = kSlots - 1;
  // Multiplicative hash; the top 10 of 32 bits give a slot in 0..1023.
  static uint32_t Hash(uint32_t key) { return (key * 2654435761u) >> 22; }
  std::array<uint32_t, kSlots> keys_{};
  std::array<uint8_t, kSlots> index_{};
  std::vector<TRGB> colours_;
};

// Median cut over a histogram of 5 bits per channel; each box's colour is the mean of
// the pixels that fell into it.
class MedianCut {
 public:
  static constexpr int kBins = 32768;
  // Keeps the top 5 bits of each channel: red in bits 10..14, green in bits 5..9, blue in bits
  // 0..4.
  static int Bin(const TRGB& c) { return ((c.r >> 3) << 10) | ((c.g >> 3) << 5) | (c.b >> 3); }

  // One count and three full 8-bit channel sums per bin, so box colours are exact means and not
  // bin centres.
  MedianCut() : count_(kBins), sum_(kBins * 3) {}

  void Add(const TRGB& c) {
    const int bin = Bin(c);
    ++count_[bin];
    sum_[3 * bin] += c.r;
    sum_[3 * bin + 1] += c.g;
    sum_[3 * bin + 2] += c.b;
  }

  // Returns the palette and fills `map` (bin → palette index).
  std::vector<TRGB> Build(int colours, std::vector<uint8_t>& map) {
    std::vector<Box> boxes;
    Box all{{0, 0, 0}, {31, 31, 31}, 0};
    // An empty histogram gives an empty palette and leaves `map` untouched.
    if (!Shrink(all)) return {};
    boxes.push_back(all);
    while (static_cast<int>(boxes.size()) < colours) {
      int best = -1;
      uint64_t bestScore = 0;
      for (size_t i = 0; i < boxes.size(); ++i) {
        const Box& b = boxes[i];
        // The box with the most pixels times its longest side is split next; single-bin boxes
        // (side 0) are never chosen.
        const int side = std::max({b.hi[0] - b.lo[0], b.hi[1] - b.lo[1], b.hi[2] - b.lo[2]});
        const uint64_t score = b.count * static_cast<uint64_t>(side);
        if (side > 0 && score > bestScore) {
          bestScore = score;
          best = static_cast<int>(i);
        }
      }
      // No box can be split any more, so the palette may hold fewer than `colours` entries.
      if (best < 0) break;
      Box low = boxes[best], high;
      if (!Split(low, high)) break;
      boxes[best] = low;
      boxes.push_back(high);
    }
    std::vector<TRGB> palette;
    for (const Box& b : boxes) {
      uint64_t s[3] = {0, 0, 0};
      ForEachBin(b, [&](int bin) {
        for (int c = 0; c < 3; ++c) s[c] += sum_[3 * bin + c];
      });
      // Rounded mean; b.count is never 0 because Shrink only keeps boxes with pixels.
      auto mean = [&](int c) { return static_cast<uint8_t>((s[c] + b.count / 2) / b.count); };
      palette.push_back(CreateRGB(mean(0), mean(1), mean(2)));
    }
    map.assign(kBins, 0);
    // Each occupied bin goes to the palette entry nearest its own mean by squared distance, which
    // need not be the box that held it. Empty bins map to 0.
    for (int bin = 0; bin < kBins; ++bin) {
      if (count_[bin] == 0) continue;
      const uint64_t n = count_[bin];
      const int r = static_cast<int>((sum_[3 * bin] + n / 2) / n);
      const int g = static_cast<int>((sum_[3 * bin + 1] + n / 2) / n);
      const int b = static_cast<int>((sum_[3 * bin + 2] + n / 2) / n);
      int bestIndex = 0, bestDistance = INT_MAX;
      for (size_t i = 0; i < palette.size(); ++i) {
        const int dr = r - palette[i].r, dg = g - palette[i].g, db = b - palette[i].b;
        const int d = dr * dr + dg * dg + db * db;
        if (d < bestDistance) {
          bestDistance = d;
          bestIndex = static_cast<int>(i);
        }
      }
      map[bin] = static_cast<uint8_t>(bestIndex);
    }
    return palette;
  }

 private:
  struct Box {
    int lo[3], hi[3];
    uint64_t count;
  };

  template <typename F>
  void ForEachBin(const Box& b, F f) const {
    // Visits only occupied bins inside the box's inclusive bounds.
    for (int r = b.lo[0]; r <= b.hi[0]; ++r)
      for (int g = b.lo[1]; g <= b.hi[1]; ++g)
        for (int bl = b.lo[2]; bl <= b.hi[2]; ++bl) {
          const int bin = (r << 10) | (g << 5) | bl;
          if (count_[bin] != 0) f(bin);
        }
  }

  // Tightens the box around its occupied bins; false when it holds none.
  bool Shrink(Box& b) const {
    // Bounds start inverted, so the first occupied bin sets them.
    int lo[3] = {31, 31, 31}, hi[3] = {0, 0, 0};
    uint64_t count = 0;
    ForEachBin(b, [&](int bin) {
      const int v[3] = {bin >> 10, (bin >> 5) & 31, bin & 31};
      for (int c = 0; c < 3; ++c) {
        lo[c] = std::min(lo[c], v[c]);
        hi[c] = std::max(hi[c], v[c]);
      }
      count += count_[bin];
    });
    if (count == 0) return false;
    for (int c = 0; c < 3; ++c) {
      b.lo[c] = lo[c];
      b.hi[c] = hi[c];
    }
    b.count = count;
    return true;
  }

  // Cuts along the longest side at the median pixel.
  bool Split(Box& low, Box& high) const {
    // The longest side is chosen, with ties going to red, then green.
    int axis = 0;
    for (int c = 1; c < 3; ++c)
      if (low.hi[c] - low.lo[c] > low.hi[axis] - low.lo[axis]) axis = c;
    std::array<uint64_t, 32> perValue{};
    ForEachBin(low, [&](int bin) {
      const int v[3] = {bin >> 10, (bin >> 5) & 31, bin & 31};
      perValue[v[axis]] += count_[bin];
    });
    // The cut stops before hi, so the high part always keeps the occupied hi value. Example:
    // counts 10,0,0,30 on values 0..3 end at cut 2, so low is 0..2 (shrunk to 0) and high is 3.
    int cut = low.lo[axis];
    uint64_t below = perValue[cut];
    while (cut + 1 < low.hi[axis] && below < low.count / 2) below += perValue[++cut];
    high = low;
    low.hi[axis] = cut;
    high.lo[axis] = cut + 1;
    return Shrink(low) && Shrink(high);
  }

  std::vector<uint64_t> count_;
  std::vector<uint64_t> sum_;
};

void ConvertToPalette(RGBReader& reader, TZEBitmap& target, int paletteUsed) {
  const int width = target.Width(), height = target.Height();
  // Any requested count is forced into 1..256.
  const int colours = std::clamp(paletteUsed, 1, 256);
  std::vector<TRGB> rgb(static_cast<size_t>(width));

  // Few enough colours: each keeps its own entry, in order of first appearance.
  ExactColours exact;
  bool fits = true;
  for (int y = 0; y < height && fits; ++y) {
    reader.Read(y, rgb.data());
    // The first pass stops at the first colour beyond the limit.
    for (int x = 0; x < width && fits; ++x) fits = exact.Add(rgb[x], colours);
  }
  if (fits) {
    // Palette entries follow the order in which colours first appear.
    for (size_t i = 0; i < exact.Colours().size(); ++i)
      target.SetPalette(static_cast<int>(i), exact.Colours()[i]);
    for (int y = 0; y < height; ++y) {
      reader.Read(y, rgb.data());
      uint8_t* out = target.ScanLine(y);
      if (out == nullptr) continue;
      for (int x = 0; x < width; ++x) out[x] = exact.IndexOf(rgb[x]);
    }
    return;
  }

  // A full pass records whether every pixel is gray and fills the median-cut histogram at the same
  // time.
  bool gray = true;
  MedianCut histogram;
  for (int y = 0; y < height; ++y) {
    reader.Read(y, rgb.data());
    for (int x = 0; x < width; ++x) {
      gray = gray && rgb[x].r == rgb[x].g && rgb[x].g == rgb[x].b;
      histogram.Add(rgb[x]);
    }
  }

  if (gray) {
    std::array<uint8_t, 256> nearest{};
    std::vector<int> ramp(static_cast<size_t>(colours));
    for (int i = 0; i < colours; ++i) {
      // Evenly spaced levels that truncate: 4 colours give 0, 64, 128 and 192, so 255 is never a
      // level.
      ramp[i] = static_cast<int>(256.0 / colours * i);
      const auto v = static_cast<uint8_t>(ramp[i]);
      target.SetPalette(i, {v, v, v});
    }
    for (int v = 0; v < 256; ++v) {
      int best = 0;
      for (int i = 1; i < colours; ++i)
        if (std::abs(ramp[i] - v) < std::abs(ramp[best] - v)) best = i;
      nearest[v] = static_cast<uint8_t>(best);
    }
    for (int y = 0; y < height; ++y) {
      reader.Read(y, rgb.data());
      uint8_t* out = target.ScanLine(y);
      if (out == nullptr) continue;
      // Red alone is enough here, because every pixel was found to be gray.
      for (int x = 0; x < width; ++x) out[x] = nearest[rgb[x].r];
    }
    return;
  }

  std::vector<uint8_t> map;
  // The palette may hold fewer than `colours` entries; each pixel is looked up through its 5-bit
  // bin.
  const std::vector<TRGB> palette = histogram.Build(colours, map);
  for (size_t i = 0; i < palette.size(); ++i) target.SetPalette(static_cast<int>(i), palette[i]);
  for (int y = 0; y < height; ++y) {
    reader.Read(y, rgb.data());
    uint8_t* out = target.ScanLine(y);
    if (out == nullptr) continue;
    for (int x = 0; x < width; ++x) out[x] = map[MedianCut::Bin(rgb[x])];
  }
}

// Both bitmaps must already have the same size and the target its new format. The gray and RGB row
// routes count rows and columns from source, the one-bit and palette routes from target.
void ConvertPixels(TZEBitmap& source, TZEBitmap& target) {
  const TZEPixelFormat from = source.PixelFormat(), to = target.PixelFormat();
  const int width = source.Width(), height = source.Height();
  const GrayCoefs k = CurrentGrayCoefs();

  // The full-depth gray route is tried first; RGBReader would reduce everything to 8 bits per
  // channel.
  if (HasGrayPath(from, to)) {
    for (int y = 0; y < height; ++y) {
      const uint8_t* in = source.ScanLine(y);
      uint8_t* out = target.ScanLine(y);
      if (in != nullptr && out != nullptr) ConvertGrayRow(from, to, in, out, width);
    }
    return;
  }
  // Gray sources become ze8p with a ramp palette and keep their values without quantising.
  if (to == ze8p && ConvertGrayToPalette(source, target)) return;

  RGBReader reader(source);
  // The dithering method and the palette size both come from the source bitmap.
  if (to == ze1g) return ConvertToBilevel(reader, target, source.DefaultDitherMethod, k);
  if (to == ze8p) return ConvertToPalette(reader, target, source.GetPaletteUsed());
  // All other targets are written row by row from 8-bit colour.
  std::vector<TRGB> rgb(static_cast<size_t>(width));
  for (int y = 0; y < height; ++y) {
    reader.Read(y, rgb.data());
    uint8_t* out = target.ScanLine(y);
    if (out != nullptr) WriteFromRGB(to, rgb.data(), out, width, k);
  }
}

}  // namespace zet::pixel
