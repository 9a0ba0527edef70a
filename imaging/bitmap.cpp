#include "imaging/bitmap.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <random>
#include <stdexcept>

#include "imaging/settings.h"

namespace zet {

namespace {

constexpr int64_t kBlockSlack = 128;  // room to align the start of a memory block
constexpr uintptr_t kBlockAlign = 64;
constexpr int64_t kFragmentFloor = 10485760;        // smaller fragments are not worth it
constexpr int64_t kFallbackMinFileSize = 33554432;  // when physical memory is unknown
constexpr int kTempNameAttempts = 100;

int64_t gMaxHeapBlock = 0;

// Every large block goes through here, so a failure is a null pointer.
void* HeapAlloc(int64_t bytes) {
  if (bytes <= 0 || static_cast<uint64_t>(bytes) > SIZE_MAX) return nullptr;
  if (gMaxHeapBlock > 0 && bytes > gMaxHeapBlock) return nullptr;
  return std::malloc(static_cast<size_t>(bytes));
}

uint8_t* AlignUp(void* p) {
  const auto v = reinterpret_cast<uintptr_t>(p);
  return reinterpret_cast<uint8_t*>((v + kBlockAlign - 1) & ~(kBlockAlign - 1));
}

bool ValidFormat(int format) {
  return format > zenull && format < ZEPixelFormatCount;
}

uint8_t ClampByte(int64_t v) {
  return static_cast<uint8_t>(std::clamp<int64_t>(v, 0, 255));
}

uint8_t RoundByte(double v) {
  if (!(v > 0)) return 0;  // also NaN
  if (v >= 255) return 255;
  return static_cast<uint8_t>(v + 0.5);
}

uint16_t RoundWord(double v) {
  if (!(v > 0)) return 0;
  if (v >= 65535) return 65535;
  return static_cast<uint16_t>(v + 0.5);
}

uint16_t LoadWord(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

void StoreWord(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}

float LoadFloat(const uint8_t* p) {
  float f;
  std::memcpy(&f, p, sizeof f);
  return f;
}

void StoreFloat(uint8_t* p, float f) {
  std::memcpy(p, &f, sizeof f);
}

// ---- temporary file

bool ReadAt(int fd, uint8_t* buffer, int64_t count, int64_t offset) {
  while (count > 0) {
    const ssize_t n = pread(fd, buffer, static_cast<size_t>(std::min<int64_t>(count, 1 << 30)),
                            static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    buffer += n;
    count -= n;
    offset += n;
  }
  return true;
}

bool WriteAt(int fd, const uint8_t* buffer, int64_t count, int64_t offset) {
  while (count > 0) {
    const ssize_t n = pwrite(fd, buffer, static_cast<size_t>(std::min<int64_t>(count, 1 << 30)),
                             static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    buffer += n;
    count -= n;
    offset += n;
  }
  return true;
}

uint32_t RandomWord() {
  uint32_t v = 0;
  if (getrandom(&v, sizeof v, 0) == static_cast<ssize_t>(sizeof v)) return v;
  static std::mt19937 generator(static_cast<uint32_t>(std::time(nullptr)) ^
                                static_cast<uint32_t>(getpid()));
  return static_cast<uint32_t>(generator());
}

std::string TempFolder() {
  const std::string& configured = ZEGlobalSettings().DefTempPath;
  if (!configured.empty()) return configured;
  std::error_code ec;
  const auto folder = std::filesystem::temp_directory_path(ec);
  return ec || folder.empty() ? std::string("/tmp") : folder.string();
}

// Created exclusively so that nobody can plant the file first; a name already taken
// means drawing another.
int CreateTempFile(std::string& path) {
  std::string folder = TempFolder();
  if (folder.back() != '/') folder += '/';
  for (int attempt = 0; attempt < kTempNameAttempts; ++attempt) {
    char name[32];
    std::snprintf(name, sizeof name, "IMG-%08X.tmp", RandomWord());
    const std::string candidate = folder + name;
    const int fd = open(candidate.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
      path = candidate;
      return fd;
    }
    if (errno != EEXIST && errno != EINTR) return -1;
  }
  return -1;
}

// Reserves the blocks up front: a full disk must fail the allocation, not a later row
// write that nobody could report.
bool ReserveFile(int fd, int64_t size) {
  if (fallocate(fd, 0, 0, static_cast<off_t>(size)) == 0) return true;
  if (errno == EOPNOTSUPP || errno == ENOSYS) return ftruncate(fd, static_cast<off_t>(size)) == 0;
  return false;
}

// ---- colour arithmetic

struct GrayCoefs {
  int r, g, b;
};

GrayCoefs CurrentGrayCoefs() {
  const auto& s = ZEGlobalSettings();
  return {s.RedToGrayCoef, s.GreenToGrayCoef, s.BlueToGrayCoef};
}

uint8_t Gray8(const GrayCoefs& k, const TRGB& c) {
  return ClampByte((k.r * c.r + k.g * c.g + k.b * c.b) / 100);
}

uint16_t Gray16(const TRGB& c) {
  return static_cast<uint16_t>((54484 * c.r + 183241 * c.g + 19275 * c.b) / 1000);
}

float GrayFloat(const TRGB& c) {
  return static_cast<float>((0.2126 * c.r + 0.7152 * c.g + 0.0722 * c.b) / 255.0);
}

// CMYK bytes are inverted (255 = no ink); black takes the common part of the inks.
TCMYK RGBToCMYK(const TRGB& c) {
  const int k = std::max({c.r, c.g, c.b});
  if (k == 0) return {255, 255, 255, 0};
  auto ink = [k](int v) { return static_cast<uint8_t>((v * 255 + k / 2) / k); };
  return {ink(c.r), ink(c.g), ink(c.b), static_cast<uint8_t>(k)};
}

TRGB CMYKToRGB(const TCMYK& c) {
  auto channel = [&c](int v) { return static_cast<uint8_t>((v * c.k + 127) / 255); };
  return {channel(c.y), channel(c.m), channel(c.c)};
}

// CIELab through XYZ with the sRGB primaries and the D65 white; L is stored as 0..255
// for 0..100, a and b as signed bytes.
constexpr double kWhiteX = 0.95047, kWhiteY = 1.0, kWhiteZ = 1.08883;
constexpr double kLabEpsilon = 216.0 / 24389.0;  // (6/29)^3
constexpr double kLabDelta = 6.0 / 29.0;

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
  const double s = v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1.0 / 2.4) - 0.055;
  return RoundByte(s * 255.0);
}

double LabF(double t) {
  return t > kLabEpsilon ? std::cbrt(t) : t / (3 * kLabDelta * kLabDelta) + 4.0 / 29.0;
}

double LabFInverse(double t) {
  return t > kLabDelta ? t * t * t : 3 * kLabDelta * kLabDelta * (t - 4.0 / 29.0);
}

int8_t RoundSignedByte(double v) {
  return static_cast<int8_t>(std::clamp(std::lround(v), -128L, 127L));
}

TCIELab RGBToLab(const TRGB& c) {
  const auto& lin = SrgbToLinearTable();
  const double r = lin[c.r], g = lin[c.g], b = lin[c.b];
  const double x = 0.4124564 * r + 0.3575761 * g + 0.1804375 * b;
  const double y = 0.2126729 * r + 0.7151522 * g + 0.0721750 * b;
  const double z = 0.0193339 * r + 0.1191920 * g + 0.9503041 * b;
  const double fx = LabF(x / kWhiteX), fy = LabF(y / kWhiteY), fz = LabF(z / kWhiteZ);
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
  return {LinearToSrgb(b), LinearToSrgb(g), LinearToSrgb(r)};
}

// Maps [black, white] onto [0, 255] with clamping.
uint8_t Stretch(double v, double black, double white) {
  return RoundByte((v - black) * 255.0 / (white - black));
}

// Writes `width` pixels of format `format` from ze24RGB colours. Not for ze1g and ze8p,
// which need the whole picture.
void WriteFromRGB(TZEPixelFormat format, const TRGB* in, uint8_t* out, int width,
                  const GrayCoefs& k) {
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
class RGBReader {
 public:
  explicit RGBReader(TZEBitmap& source) : source_(source), format_(source.PixelFormat()) {
    for (int i = 0; i < std::min(256, source.GetPaletteLength()); ++i)
      palette_[i] = source.GetPalette(i);
    const bool stretch = source.WhiteValue != source.BlackValue;
    if (format_ == ze8g) {
      for (int v = 0; v < 256; ++v)
        gray8_[v] =
            stretch ? Stretch(v, source.BlackValue, source.WhiteValue) : static_cast<uint8_t>(v);
    } else if (format_ == ze16g) {
      gray16_.resize(65536);
      for (int v = 0; v < 65536; ++v)
        gray16_[v] = stretch ? Stretch(v, source.BlackValue, source.WhiteValue)
                             : static_cast<uint8_t>(v >> 8);
    }
  }

  // False when the row cannot be reached.
  bool Read(int y, TRGB* out) {
    const uint8_t* in = source_.ScanLine(y);
    const int width = source_.Width();
    if (in == nullptr) {
      std::memset(out, 0, static_cast<size_t>(width) * 3);
      return false;
    }
    switch (format_) {
      case ze1g:
        for (int x = 0; x < width; ++x) {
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
        std::memset(out, 0, static_cast<size_t>(width) * 3);
        return false;
    }
    return true;
  }

 private:
  TZEBitmap& source_;
  TZEPixelFormat format_;
  std::array<TRGB, 256> palette_{};
  std::array<uint8_t, 256> gray8_{};
  std::vector<uint8_t> gray16_;
};

bool IsGrayFormat(TZEPixelFormat f) {
  return f == ze1g || f == ze8g || f == ze16g || f == ze32f;
}

// Gray formats among themselves, and 16-bit gray with 48-bit colour, keep their depth
// instead of passing through 8-bit colour.
bool HasGrayPath(TZEPixelFormat from, TZEPixelFormat to) {
  if ((from == ze48RGB && to == ze16g) || (from == ze16g && to == ze48RGB)) return true;
  return IsGrayFormat(from) && IsGrayFormat(to) && to != ze1g;
}

void ConvertGrayRow(TZEPixelFormat from, TZEPixelFormat to, const uint8_t* in, uint8_t* out,
                    int width) {
  auto sample = [from, in](int x) -> double {  // 0..1
    switch (from) {
      case ze1g:
        return (in[x >> 3] & (0x80 >> (x & 7))) ? 1.0 : 0.0;
      case ze8g:
        return in[x] / 255.0;
      case ze16g:
        return LoadWord(in + 2 * x) / 65535.0;
      case ze32f:
        return std::isnan(LoadFloat(in + 4 * x)) ? 0.0 : LoadFloat(in + 4 * x);
      default:
        return 0.0;
    }
  };
  if (from == ze48RGB && to == ze16g) {
    for (int x = 0; x < width; ++x) {
      TRGB48 c;
      std::memcpy(&c, in + 6 * x, 6);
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
        if (from == ze16g)
          out[x] = static_cast<uint8_t>(LoadWord(in + 2 * x) >> 8);
        else
          out[x] = RoundByte(sample(x) * 255.0);
        break;
      case ze16g:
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
  const int width = target.Width(), height = target.Height();
  std::vector<TRGB> rgb(static_cast<size_t>(width));
  std::vector<uint8_t> gray(static_cast<size_t>(width));
  auto readGray = [&](int y) {
    reader.Read(y, rgb.data());
    for (int x = 0; x < width; ++x) gray[x] = Gray8(k, rgb[x]);
  };
  auto beginRow = [&](int y) -> uint8_t* {
    uint8_t* out = target.ScanLine(y);
    if (out != nullptr) std::memset(out, 0, static_cast<size_t>(target.Rowlen()));
    return out;
  };
  auto setWhite = [](uint8_t* out, int x) { out[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7)); };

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
    for (int y = 0; y < height; ++y) {
      readGray(y);
      std::fill(next.begin(), next.end(), 0);
      uint8_t* out = beginRow(y);
      for (int x = 0; x < width; ++x) {
        const int v = gray[x] + current[x + 1] / 16;
        const bool white = v >= 128;
        const int error = v - (white ? 255 : 0);
        if (white && out != nullptr) setWhite(out, x);
        current[x + 2] += error * 7;
        next[x] += error * 3;
        next[x + 1] += error * 5;
        next[x + 2] += error;
      }
      std::swap(current, next);
    }
  } else {
    uint64_t sum[3] = {0, 0, 0};
    for (int y = 0; y < height; ++y) {
      reader.Read(y, rgb.data());
      uint64_t row[3] = {0, 0, 0};
      for (int x = 0; x < width; ++x) {
        row[0] += rgb[x].r;
        row[1] += rgb[x].g;
        row[2] += rgb[x].b;
      }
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
  return (uint32_t{c.r} << 16) | (uint32_t{c.g} << 8) | c.b;
}

// Up to 256 colours by their 24-bit value, in order of first appearance.
class ExactColours {
 public:
  // False when the colour is new and the table already holds `limit` colours.
  bool Add(const TRGB& c, int limit) {
    const uint32_t key = ColourKey(c) + 1;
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
      if (keys_[i] == 0) return 0;
    }
  }
  const std::vector<TRGB>& Colours() const { return colours_; }

 private:
  static constexpr uint32_t kSlots = 1024, kMask = kSlots - 1;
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
  static int Bin(const TRGB& c) { return ((c.r >> 3) << 10) | ((c.g >> 3) << 5) | (c.b >> 3); }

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
    if (!Shrink(all)) return {};
    boxes.push_back(all);
    while (static_cast<int>(boxes.size()) < colours) {
      int best = -1;
      uint64_t bestScore = 0;
      for (size_t i = 0; i < boxes.size(); ++i) {
        const Box& b = boxes[i];
        const int side = std::max({b.hi[0] - b.lo[0], b.hi[1] - b.lo[1], b.hi[2] - b.lo[2]});
        const uint64_t score = b.count * static_cast<uint64_t>(side);
        if (side > 0 && score > bestScore) {
          bestScore = score;
          best = static_cast<int>(i);
        }
      }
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
      auto mean = [&](int c) { return static_cast<uint8_t>((s[c] + b.count / 2) / b.count); };
      palette.push_back(CreateRGB(mean(0), mean(1), mean(2)));
    }
    map.assign(kBins, 0);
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
    for (int r = b.lo[0]; r <= b.hi[0]; ++r)
      for (int g = b.lo[1]; g <= b.hi[1]; ++g)
        for (int bl = b.lo[2]; bl <= b.hi[2]; ++bl) {
          const int bin = (r << 10) | (g << 5) | bl;
          if (count_[bin] != 0) f(bin);
        }
  }

  // Tightens the box around its occupied bins; false when it holds none.
  bool Shrink(Box& b) const {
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
    int axis = 0;
    for (int c = 1; c < 3; ++c)
      if (low.hi[c] - low.lo[c] > low.hi[axis] - low.lo[axis]) axis = c;
    std::array<uint64_t, 32> perValue{};
    ForEachBin(low, [&](int bin) {
      const int v[3] = {bin >> 10, (bin >> 5) & 31, bin & 31};
      perValue[v[axis]] += count_[bin];
    });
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
  const int colours = std::clamp(paletteUsed, 1, 256);
  std::vector<TRGB> rgb(static_cast<size_t>(width));

  // Few enough colours: each keeps its own entry, in order of first appearance.
  ExactColours exact;
  bool fits = true;
  for (int y = 0; y < height && fits; ++y) {
    reader.Read(y, rgb.data());
    for (int x = 0; x < width && fits; ++x) fits = exact.Add(rgb[x], colours);
  }
  if (fits) {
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
      for (int x = 0; x < width; ++x) out[x] = nearest[rgb[x].r];
    }
    return;
  }

  std::vector<uint8_t> map;
  const std::vector<TRGB> palette = histogram.Build(colours, map);
  for (size_t i = 0; i < palette.size(); ++i) target.SetPalette(static_cast<int>(i), palette[i]);
  for (int y = 0; y < height; ++y) {
    reader.Read(y, rgb.data());
    uint8_t* out = target.ScanLine(y);
    if (out == nullptr) continue;
    for (int x = 0; x < width; ++x) out[x] = map[MedianCut::Bin(rgb[x])];
  }
}

void ConvertPixels(TZEBitmap& source, TZEBitmap& target) {
  const TZEPixelFormat from = source.PixelFormat(), to = target.PixelFormat();
  const int width = source.Width(), height = source.Height();
  const GrayCoefs k = CurrentGrayCoefs();

  if (HasGrayPath(from, to)) {
    for (int y = 0; y < height; ++y) {
      const uint8_t* in = source.ScanLine(y);
      uint8_t* out = target.ScanLine(y);
      if (in != nullptr && out != nullptr) ConvertGrayRow(from, to, in, out, width);
    }
    return;
  }
  if (to == ze8p && ConvertGrayToPalette(source, target)) return;

  RGBReader reader(source);
  if (to == ze1g) return ConvertToBilevel(reader, target, source.DefaultDitherMethod, k);
  if (to == ze8p) return ConvertToPalette(reader, target, source.GetPaletteUsed());
  std::vector<TRGB> rgb(static_cast<size_t>(width));
  for (int y = 0; y < height; ++y) {
    reader.Read(y, rgb.data());
    uint8_t* out = target.ScanLine(y);
    if (out != nullptr) WriteFromRGB(to, rgb.data(), out, width, k);
  }
}

uint8_t Blend(int value, int background, int alpha) {
  return static_cast<uint8_t>((value * alpha + background * (255 - alpha) + 127) / 255);
}

TZEPixelFormat CheckLegacyFormat(TZEPixelFormat format) {
  const char* name = nullptr;
  switch (format) {
    case ze16g:
      return ze8g;
    case ze32f:
      name = "ze32f";
      break;
    case zeCMYK:
      name = "zeCMYK";
      break;
    case ze48RGB:
      name = "zeRGB48";
      break;
    case zeCIELab:
      name = "zeCIELab";
      break;
    default:
      return format;
  }
  throw std::runtime_error(
      std::string(name) +
      " pixel format not allowed when Location=zeTBitmap. Please set TZetView.LegacyBitmap=false.");
}

}  // namespace

void ZESetMaxHeapBlockForTesting(int64_t bytes) {
  gMaxHeapBlock = bytes > 0 ? bytes : 0;
}

int64_t ZERowLen(int64_t width, int bitCount, int bitAlignment) {
  if (width <= 0 || bitCount <= 0 || bitAlignment < 8 || bitAlignment % 8 != 0) return 0;
  return (width * bitCount + bitAlignment - 1) / bitAlignment * (bitAlignment / 8);
}

// ======================================================================== TZEMask

void TZEMask::AllocateBits(int width, int height, int bitsPerPixel) {
  bits_.reset();
  width_ = std::max(width, 0);
  height_ = std::max(height, 0);
  bitsPerPixel_ = bitsPerPixel == 1 ? 1 : 8;
  rowlen_ = ZERowLen(width_, bitsPerPixel_);
  x1_ = y1_ = INT32_MAX;
  x2_ = y2_ = 0;
  full_ = false;
}

bool TZEMask::EnsureStorage() {
  if (bits_) return true;
  if (width_ <= 0 || height_ <= 0 || rowlen_ <= 0 || int64_t{width_} * height_ > ZEMaxPixels)
    return false;
  bits_.reset(static_cast<uint8_t*>(
      std::calloc(static_cast<size_t>(height_), static_cast<size_t>(rowlen_))));
  return bits_ != nullptr;
}

void TZEMask::Fill(uint8_t value) {
  if (!EnsureStorage()) return;
  std::memset(bits_.get(), value, static_cast<size_t>(height_ * rowlen_));
  if (bitsPerPixel_ == 8) full_ = value == 255;
  if (value != 0) {
    x1_ = y1_ = 0;
    x2_ = width_ - 1;
    y2_ = height_ - 1;
  } else {
    x1_ = y1_ = INT32_MAX;
    x2_ = y2_ = 0;
  }
}

uint8_t* TZEMask::GetScanLine(int row) {
  if (row < 0 || row >= height_ || !EnsureStorage()) return nullptr;
  return bits_.get() + (height_ - 1 - row) * rowlen_;
}

const uint8_t* TZEMask::GetScanLine(int row) const {
  if (row < 0 || row >= height_ || !bits_) return nullptr;
  return bits_.get() + (height_ - 1 - row) * rowlen_;
}

void TZEMask::SetPixel(int x, int y, uint8_t value) {
  if (x < 0 || y < 0 || x >= width_ || y >= height_) return;
  uint8_t* row = GetScanLine(y);
  if (row == nullptr) return;
  if (bitsPerPixel_ == 8) {
    row[x] = value;
    if (value != 255) full_ = false;
  } else {
    const auto bit = static_cast<uint8_t>(0x80 >> (x & 7));
    if (value != 0) {
      row[x >> 3] |= bit;
    } else {
      row[x >> 3] &= static_cast<uint8_t>(~bit);
      full_ = false;
    }
  }
  if (value != 0) {
    x1_ = std::min(x1_, x);
    y1_ = std::min(y1_, y);
    x2_ = std::max(x2_, x);
    y2_ = std::max(y2_, y);
  }
}

uint8_t TZEMask::GetPixel(int x, int y) const {
  if (x < 0 || y < 0 || x >= width_ || y >= height_) return 0;
  const uint8_t* row = GetScanLine(y);
  if (row == nullptr) return 0;
  if (bitsPerPixel_ == 8) return row[x];
  return (row[x >> 3] & (0x80 >> (x & 7))) ? 1 : 0;
}

void TZEMask::SyncFull() {
  full_ = false;
  if (!bits_) return;
  for (int y = 0; y < height_; ++y) {
    const uint8_t* row = GetScanLine(y);
    if (bitsPerPixel_ == 8) {
      for (int x = 0; x < width_; ++x)
        if (row[x] != 255) return;
    } else {
      for (int x = 0; x < width_ / 8; ++x)
        if (row[x] != 0xFF) return;
      const int rest = width_ & 7;
      const auto tail = static_cast<uint8_t>(0xFF00 >> rest);
      if (rest != 0 && (row[width_ / 8] & tail) != tail) return;
    }
  }
  full_ = true;
}

// ======================================================================== storage

struct TZEBitmap::Storage {
  enum class Kind { Block, Fragments, File };
  Kind kind = Kind::Block;

  // Block
  void* block = nullptr;
  uint8_t* start = nullptr;

  // Fragments
  std::vector<void*> fragments;
  int64_t rowsPerFragment = 1;

  // File: exactly one row is held in `row`; `heldRow` is its row in the file.
  int fd = -1;
  std::string path;
  int64_t rowlen = 0;
  void* row = nullptr;
  int64_t heldRow = -1;

  Storage() = default;
  Storage(const Storage&) = delete;
  Storage& operator=(const Storage&) = delete;
  ~Storage() {
    std::free(block);
    for (void* f : fragments) std::free(f);
    std::free(row);
    if (fd >= 0) close(fd);
    if (!path.empty()) unlink(path.c_str());
  }

  static std::unique_ptr<Storage> MakeBlock(int64_t size) {
    void* p = HeapAlloc(size + kBlockSlack);
    if (p == nullptr) return nullptr;
    auto s = std::make_unique<Storage>();
    s->block = p;
    s->start = AlignUp(p);
    return s;
  }

  static std::unique_ptr<Storage> MakeFragments(int height, int64_t rowlen) {
    for (int64_t n = 4;; n *= 2) {
      const int64_t rows = (height + n - 1) / n;
      const int64_t size = rows * rowlen;
      if (n > 4 && size < kFragmentFloor) return nullptr;
      auto s = std::make_unique<Storage>();
      s->kind = Kind::Fragments;
      s->rowsPerFragment = rows;
      // Only the fragments that hold rows: a short picture needs fewer than n.
      const int64_t needed = (height + rows - 1) / rows;
      s->fragments.reserve(static_cast<size_t>(needed));
      bool complete = true;
      for (int64_t i = 0; i < needed && complete; ++i) {
        void* f = HeapAlloc(size);
        if (f != nullptr)
          s->fragments.push_back(f);
        else
          complete = false;
      }
      if (complete) return s;
      if (n * 2 >= height) return nullptr;
    }
  }

  static std::unique_ptr<Storage> MakeFile(int64_t size, int64_t rowlen) {
    auto s = std::make_unique<Storage>();
    s->kind = Kind::File;
    s->rowlen = rowlen;
    s->row = std::malloc(static_cast<size_t>(rowlen));
    if (s->row == nullptr) return nullptr;
    s->fd = CreateTempFile(s->path);
    if (s->fd < 0 || !ReserveFile(s->fd, size)) return nullptr;
    return s;
  }

  uint8_t* FileRow(int64_t index) {
    auto* buffer = static_cast<uint8_t*>(row);
    if (index == heldRow) return buffer;
    WriteBack();
    if (!ReadAt(fd, buffer, rowlen, index * rowlen))
      std::memset(buffer, 0, static_cast<size_t>(rowlen));
    heldRow = index;
    return buffer;
  }

  void WriteBack() {
    if (heldRow < 0) return;
    WriteAt(fd, static_cast<uint8_t*>(row), rowlen, heldRow * rowlen);
    heldRow = -1;
  }
};

// ======================================================================== TZEBitmap

TZEBitmap::TZEBitmap() {
  const int64_t configured = ZEGlobalSettings().DefMinFileSize;
  if (configured >= 0) {
    minFileSize_ = configured;
  } else {
    const uint64_t memory = PhysicalMemoryBytes();
    minFileSize_ = memory == 0 ? kFallbackMinFileSize
                               : static_cast<int64_t>(static_cast<double>(memory) / 1.1);
  }
}

TZEBitmap::~TZEBitmap() = default;

void TZEBitmap::ReleaseStorage() {
  storage_.reset();
  memStart_ = nullptr;
}

bool TZEBitmap::ObtainStorage() {
  int64_t size = 0;
  if (__builtin_mul_overflow(rowlen_, static_cast<int64_t>(height_), &size) ||
      size > INT64_MAX - kBlockSlack)
    return false;
  if (location_ == zeTBitmap) {
    storage_ = Storage::MakeBlock(size);
  } else {
    const auto& settings = ZEGlobalSettings();
    TZELocation chosen = location_;
    if (chosen == zeFile && size <= minFileSize_) chosen = zeMemory;
    if (chosen == zeMemory && size > minFileSize_) chosen = zeFile;
    bool fileFailed = false;
    if (chosen == zeFile) {
      storage_ = Storage::MakeFile(size, rowlen_);
      fileFailed = storage_ == nullptr;
    }
    if (!storage_) {
      storage_ = Storage::MakeBlock(size);
      if (!storage_ && settings.AutoFragmentBitmap)
        storage_ = Storage::MakeFragments(height_, rowlen_);
      location_ = zeMemory;
      if (!storage_ && settings.AutoLocateOnDisk && !fileFailed) {
        storage_ = Storage::MakeFile(size, rowlen_);
        if (storage_) location_ = zeFile;
      }
    } else {
      location_ = zeFile;
    }
  }
  if (!storage_) return false;
  if (storage_->kind == Storage::Kind::Block) memStart_ = storage_->start;
  return true;
}

bool TZEBitmap::AllocateStorage(int width, int height, TZEPixelFormat format) {
  const bool valid = ValidFormat(format);
  if (!fullReallocPending_ && storage_ && valid && width == width_ && height == height_ &&
      format == pixelFormat_ && ZERowLen(width, bitCount_, bitAlignment_) == rowlen_)
    return true;

  ReleaseStorage();
  alpha_.reset();
  fullReallocPending_ = true;
  width_ = width;
  height_ = height;
  pixelFormat_ = valid ? format : zenull;
  bitCount_ = ZEBitsPerPixel[pixelFormat_];
  channelCount_ = ZEChannelsPerPixel[pixelFormat_];
  rowlen_ = ZERowLen(width, bitCount_, bitAlignment_);
  if (pixelFormat_ == ze8p)
    palette_.resize(256);
  else
    palette_.clear();
  if (width < 1 || height < 1 || !valid || rowlen_ <= 0 || int64_t{width} * height > ZEMaxPixels ||
      !ObtainStorage()) {
    width_ = height_ = 0;
    rowlen_ = 0;
    return false;
  }
  full_ = false;
  fullReallocPending_ = false;
  return true;
}

bool TZEBitmap::Allocate(int width, int height, TZEPixelFormat format) {
  if (location_ == zeTBitmap) format = CheckLegacyFormat(format);
  const bool ok = AllocateStorage(width, height, format);
  Changed();
  return ok;
}

bool TZEBitmap::Allocate(int width, int height, uint8_t alpha, TRGB fill) {
  if (!Allocate(width, height, ze24RGB)) return false;
  Fill(fill);
  // A plane kept from before must not keep its old values either.
  if (alpha < 255 || HasAlphaChannel()) {
    if (TZEBitmap* a = AlphaChannel()) a->Fill(static_cast<double>(alpha));
  }
  return true;
}

uint8_t* TZEBitmap::GetScanLine(int row) {
  if (!storage_ || static_cast<unsigned>(row) >= static_cast<unsigned>(height_)) return nullptr;
  const int64_t r = origin_ == zeboTOPLEFT ? height_ - 1 - row : row;
  switch (storage_->kind) {
    case Storage::Kind::Block:
      return storage_->start + (height_ - 1 - r) * rowlen_;
    case Storage::Kind::Fragments: {
      const int64_t per = storage_->rowsPerFragment;
      return static_cast<uint8_t*>(storage_->fragments[static_cast<size_t>(r / per)]) +
             (r % per) * rowlen_;
    }
    case Storage::Kind::File:
      return storage_->FileRow(r);
  }
  return nullptr;
}

void TZEBitmap::FreeRow(int row) {
  if (!storage_ || storage_->kind != Storage::Kind::File) return;
  if (static_cast<unsigned>(row) >= static_cast<unsigned>(height_)) return;
  const int64_t r = origin_ == zeboTOPLEFT ? height_ - 1 - row : row;
  if (storage_->heldRow == r) storage_->WriteBack();
}

uint8_t* TZEBitmap::GetSegment(int row, int col, int width) {
  (void)width;  // the whole row is at hand in every storage
  if (col < 0 || col >= width_) return nullptr;
  uint8_t* line = ScanLine(row);
  return line == nullptr ? nullptr : line + static_cast<int64_t>(col) * bitCount_ / 8;
}

int TZEBitmap::FragmentsCount() const {
  if (!storage_ || storage_->kind != Storage::Kind::Fragments) return 0;
  return static_cast<int>(storage_->fragments.size());
}

const std::string& TZEBitmap::TempFileName() const {
  static const std::string none;
  return storage_ && storage_->kind == Storage::Kind::File ? storage_->path : none;
}

void TZEBitmap::SetWidth(int width) {
  if (pixelFormat_ != zenull && height_ > 0)
    Allocate(width, height_, pixelFormat_);
  else
    width_ = std::max(width, 0);
}

void TZEBitmap::SetHeight(int height) {
  if (pixelFormat_ != zenull && width_ > 0)
    Allocate(width_, height, pixelFormat_);
  else
    height_ = std::max(height, 0);
}

TRGB TZEBitmap::GetPalette(int index) const {
  if (index < 0 || index >= static_cast<int>(palette_.size())) return {};
  return palette_[static_cast<size_t>(index)];
}

void TZEBitmap::SetPalette(int index, TRGB colour) {
  if (index < 0 || index >= static_cast<int>(palette_.size())) return;
  palette_[static_cast<size_t>(index)] = colour;
}

void TZEBitmap::CopyPaletteTo(TZEBaseBitmap& destination) const {
  if (&destination == this) return;
  for (int i = 0; i < static_cast<int>(palette_.size()); ++i)
    destination.SetPalette(i, palette_[static_cast<size_t>(i)]);
  destination.SetPaletteUsed(paletteUsed_);
  if (auto* target = dynamic_cast<TZEBitmap*>(&destination)) target->Changed();
}

// ---- typed pixels

uint8_t* TZEBitmap::PixelAt(int x, int y, int bytes) {
  if (x < 0 || x >= width_) return nullptr;
  const int64_t offset = static_cast<int64_t>(x) * bytes;
  if (offset + bytes > rowlen_) return nullptr;
  uint8_t* row = ScanLine(y);
  return row == nullptr ? nullptr : row + offset;
}

bool TZEBitmap::Pixels_ze1g(int x, int y) {
  if (x < 0 || x >= width_ || (x >> 3) >= rowlen_) return false;
  const uint8_t* row = ScanLine(y);
  return row != nullptr && (row[x >> 3] & (0x80 >> (x & 7))) != 0;
}

void TZEBitmap::SetPixels_ze1g(int x, int y, bool white) {
  if (x < 0 || x >= width_ || (x >> 3) >= rowlen_) return;
  uint8_t* row = ScanLine(y);
  if (row == nullptr) return;
  const auto bit = static_cast<uint8_t>(0x80 >> (x & 7));
  if (white) {
    row[x >> 3] |= bit;
  } else {
    row[x >> 3] &= static_cast<uint8_t>(~bit);
    full_ = false;
  }
}

uint8_t TZEBitmap::Pixels_ze8(int x, int y) {
  const uint8_t* p = PixelAt(x, y, 1);
  return p == nullptr ? 0 : *p;
}

void TZEBitmap::SetPixels_ze8(int x, int y, uint8_t value) {
  uint8_t* p = PixelAt(x, y, 1);
  if (p == nullptr) return;
  *p = value;
  if (value != 255) full_ = false;
}

uint16_t TZEBitmap::Pixels_ze16g(int x, int y) {
  const uint8_t* p = PixelAt(x, y, 2);
  return p == nullptr ? 0 : LoadWord(p);
}

void TZEBitmap::SetPixels_ze16g(int x, int y, uint16_t value) {
  if (uint8_t* p = PixelAt(x, y, 2)) StoreWord(p, value);
}

namespace {
template <typename T>
T LoadPixel(const uint8_t* p) {
  T v{};
  if (p != nullptr) std::memcpy(&v, p, sizeof v);
  return v;
}
template <typename T>
void StorePixel(uint8_t* p, const T& v) {
  if (p != nullptr) std::memcpy(p, &v, sizeof v);
}
}  // namespace

TRGB TZEBitmap::Pixels_ze24RGB(int x, int y) {
  return LoadPixel<TRGB>(PixelAt(x, y, 3));
}
void TZEBitmap::SetPixels_ze24RGB(int x, int y, TRGB value) {
  StorePixel(PixelAt(x, y, 3), value);
}
TRGBA TZEBitmap::Pixels_ze32RGB(int x, int y) {
  return LoadPixel<TRGBA>(PixelAt(x, y, 4));
}
void TZEBitmap::SetPixels_ze32RGB(int x, int y, TRGBA value) {
  StorePixel(PixelAt(x, y, 4), value);
}
float TZEBitmap::Pixels_ze32f(int x, int y) {
  return LoadPixel<float>(PixelAt(x, y, 4));
}
void TZEBitmap::SetPixels_ze32f(int x, int y, float value) {
  StorePixel(PixelAt(x, y, 4), value);
}
TCMYK TZEBitmap::Pixels_zeCMYK(int x, int y) {
  return LoadPixel<TCMYK>(PixelAt(x, y, 4));
}
void TZEBitmap::SetPixels_zeCMYK(int x, int y, TCMYK value) {
  StorePixel(PixelAt(x, y, 4), value);
}
TCIELab TZEBitmap::Pixels_zeCIELab(int x, int y) {
  return LoadPixel<TCIELab>(PixelAt(x, y, 3));
}
void TZEBitmap::SetPixels_zeCIELab(int x, int y, TCIELab value) {
  StorePixel(PixelAt(x, y, 3), value);
}
TRGB48 TZEBitmap::Pixels_ze48RGB(int x, int y) {
  return LoadPixel<TRGB48>(PixelAt(x, y, 6));
}
void TZEBitmap::SetPixels_ze48RGB(int x, int y, TRGB48 value) {
  StorePixel(PixelAt(x, y, 6), value);
}
TRGB* TZEBitmap::PPixels_ze24RGB(int x, int y) {
  return reinterpret_cast<TRGB*>(PixelAt(x, y, 3));
}
TRGBA* TZEBitmap::PPixels_ze32RGB(int x, int y) {
  return reinterpret_cast<TRGBA*>(PixelAt(x, y, 4));
}
TRGB48* TZEBitmap::PPixels_ze48RGB(int x, int y) {
  return reinterpret_cast<TRGB48*>(PixelAt(x, y, 6));
}

uint8_t TZEBitmap::Alpha(int x, int y) {
  TZEBitmap* a = AlphaChannel();
  if (a == nullptr) return 255;
  if (a->pixelFormat_ == ze1g) return a->Pixels_ze1g(x, y) ? 255 : 0;
  return a->Pixels_ze8(x, y);
}

void TZEBitmap::SetAlpha(int x, int y, uint8_t value) {
  TZEBitmap* a = AlphaChannel();
  if (a == nullptr) return;
  if (a->pixelFormat_ == ze1g)
    a->SetPixels_ze1g(x, y, value != 0);
  else
    a->SetPixels_ze8(x, y, value);
  if (value != 255) a->full_ = false;
}

// ---- whole picture

void TZEBitmap::FillPattern(const uint8_t* pixel, int bytes) {
  if (IsEmpty()) return;
  std::vector<uint8_t> row(static_cast<size_t>(rowlen_));
  for (int64_t x = 0; x + bytes <= rowlen_ && x / bytes < width_; x += bytes)
    std::memcpy(row.data() + x, pixel, static_cast<size_t>(bytes));
  for (int y = 0; y < height_; ++y)
    if (uint8_t* out = ScanLine(y)) std::memcpy(out, row.data(), row.size());
}

void TZEBitmap::Fill(double value) {
  if (IsEmpty()) return;
  uint8_t pixel[8] = {};
  switch (pixelFormat_) {
    case ze1g:
      pixel[0] = value != 0 ? 0xFF : 0;
      FillPattern(pixel, 1);
      full_ = value != 0;
      return;
    case ze8p:
    case ze8g:
      pixel[0] = RoundByte(value);
      FillPattern(pixel, 1);
      full_ = pixel[0] == 255;
      return;
    case ze16g:
      StoreWord(pixel, RoundWord(value));
      FillPattern(pixel, 2);
      return;
    case ze32f:
      StoreFloat(pixel, static_cast<float>(value));
      FillPattern(pixel, 4);
      return;
    default: {
      const uint8_t v = RoundByte(value);
      Fill(TRGB{v, v, v});
      return;
    }
  }
}

void TZEBitmap::Fill(TRGB colour) {
  if (IsEmpty()) return;
  const GrayCoefs k = CurrentGrayCoefs();
  switch (pixelFormat_) {
    case ze1g:
      Fill(Gray8(k, colour) >= 128 ? 1.0 : 0.0);
      return;
    case ze8p: {
      int best = 0, bestDistance = INT_MAX;
      for (int i = 0; i < static_cast<int>(palette_.size()); ++i) {
        const TRGB& p = palette_[static_cast<size_t>(i)];
        const int dr = p.r - colour.r, dg = p.g - colour.g, db = p.b - colour.b;
        if (dr * dr + dg * dg + db * db < bestDistance) {
          bestDistance = dr * dr + dg * dg + db * db;
          best = i;
        }
      }
      Fill(static_cast<double>(best));
      return;
    }
    default: {
      uint8_t pixel[8] = {};
      WriteFromRGB(pixelFormat_, &colour, pixel, 1, k);
      FillPattern(pixel, bitCount_ / 8);
      if (pixelFormat_ == ze8g) full_ = pixel[0] == 255;
      return;
    }
  }
}

void TZEBitmap::CopyPixelsFrom(const TZEBaseBitmap& source) {
  auto& src = const_cast<TZEBaseBitmap&>(source);  // file storage maps rows even to read
  const int width = src.GetWidth(), height = src.GetHeight();
  const TZEPixelFormat format = src.GetPixelFormat();
  if (width < 1 || height < 1 || !ValidFormat(format)) {
    FreeImage();
    return;
  }
  if (!Allocate(width, height, format)) return;
  const int64_t bytes = std::min({rowlen_, src.GetRowLen(), (int64_t{width} * bitCount_ + 7) / 8});
  for (int y = 0; y < height; ++y) {
    const uint8_t* in = src.GetScanLine(y);
    uint8_t* out = ScanLine(y);
    if (in != nullptr && out != nullptr) std::memcpy(out, in, static_cast<size_t>(bytes));
  }
  for (int i = 0; i < std::min<int>(src.GetPaletteLength(), GetPaletteLength()); ++i)
    palette_[static_cast<size_t>(i)] = src.GetPalette(i);
  paletteUsed_ = src.GetPaletteUsed();
}

void TZEBitmap::CopySettingsFrom(const TZEBitmap& source) {
  bitAlignment_ = source.bitAlignment_;
  origin_ = source.origin_;
  location_ = source.location_;
  memoryAllocator_ = source.memoryAllocator_;
  minFileSize_ = source.minFileSize_;
  DefaultDitherMethod = source.DefaultDitherMethod;
  BlackValue = source.BlackValue;
  WhiteValue = source.WhiteValue;
  ChannelOffset = source.ChannelOffset;
  Contrast = source.Contrast;
}

void TZEBitmap::Assign(const TZEBaseBitmap& source) {
  if (&source == this) return;
  const auto* src = dynamic_cast<const TZEBitmap*>(&source);
  if (src != nullptr) CopySettingsFrom(*src);
  fullReallocPending_ = true;
  CopyPixelsFrom(source);
  alpha_.reset();
  if (src != nullptr) {
    full_ = src->full_;
    if (src->alpha_ && !isAlpha_) {
      alpha_ = std::make_unique<TZEBitmap>();
      alpha_->isAlpha_ = true;
      alpha_->Assign(*src->alpha_);
    }
  }
  fullReallocPending_ = true;
  Changed();
}

void TZEBitmap::AssignImage(const TZEBaseBitmap& source) {
  if (&source == this) return;
  CopyPixelsFrom(source);
  Changed();
}

void TZEBitmap::FreeImage() {
  ReleaseStorage();
  alpha_.reset();
  width_ = height_ = 0;
  pixelFormat_ = zenull;
  bitCount_ = channelCount_ = 0;
  rowlen_ = 0;
  palette_.clear();
  full_ = false;
  fullReallocPending_ = true;
  Changed();
}

void TZEBitmap::TakeOverPixels(TZEBitmap& other) {
  if (&other == this) return;
  alpha_.reset();
  TakeOverStorage(other);
  width_ = other.width_;
  height_ = other.height_;
  origin_ = other.origin_;  // the storage's row order and padding come with it
  bitAlignment_ = other.bitAlignment_;
  full_ = false;
  other.FreeImage();
  Changed();
}

void TZEBitmap::TakeOverStorage(TZEBitmap& other) {
  std::swap(storage_, other.storage_);
  std::swap(memStart_, other.memStart_);
  pixelFormat_ = other.pixelFormat_;
  bitCount_ = other.bitCount_;
  channelCount_ = other.channelCount_;
  rowlen_ = other.rowlen_;
  location_ = other.location_;
  palette_ = std::move(other.palette_);
  fullReallocPending_ = false;
}

void TZEBitmap::SetPixelFormat(TZEPixelFormat format) {
  if (format == pixelFormat_) return;
  if (!ValidFormat(format)) {
    FreeImage();
    return;
  }
  if (!storage_) {  // nothing to convert yet
    pixelFormat_ = format;
    bitCount_ = ZEBitsPerPixel[format];
    channelCount_ = ZEChannelsPerPixel[format];
    return;
  }
  // The result is built beside the picture with the same storage rules, so a picture
  // kept in a file is converted through a file too.
  TZEBitmap target;
  target.CopySettingsFrom(*this);
  target.paletteUsed_ = paletteUsed_;
  if (!target.Allocate(width_, height_, format)) return;
  ConvertPixels(*this, target);
  TakeOverStorage(target);
  Changed();
}

// ---- alpha channel

TZEBitmap* TZEBitmap::AlphaChannel() {
  if (isAlpha_) return nullptr;
  if (!alpha_) {
    auto a = std::make_unique<TZEBitmap>();
    a->isAlpha_ = true;
    a->origin_ = origin_;
    a->memoryAllocator_ = memoryAllocator_;
    a->minFileSize_ = minFileSize_;
    if (location_ == zeTBitmap) {
      a->location_ = zeMemory;
      a->minFileSize_ = INT64_MAX;
    }
    if (!IsEmpty() && a->Allocate(width_, height_, ze8g)) a->Fill(255.0);
    a->full_ = true;
    alpha_ = std::move(a);
    Changed();
  }
  return alpha_.get();
}

void TZEBitmap::BlendOver(TRGB background) {
  if (pixelFormat_ == ze1g || pixelFormat_ == ze8p) SetPixelFormat(ze24RGB);
  if (pixelFormat_ == ze1g || pixelFormat_ == ze8p) return;  // could not convert
  TZEBitmap& a = *alpha_;
  const GrayCoefs k = CurrentGrayCoefs();
  const int bgGray = Gray8(k, background);
  const float bgFloat = GrayFloat(background);
  const uint16_t bgGray16 = Gray16(background);
  std::vector<uint8_t> alpha(static_cast<size_t>(width_));
  std::vector<TRGB> rgb(static_cast<size_t>(width_));
  RGBReader reader(*this);
  for (int y = 0; y < height_; ++y) {
    // Pixels outside a plane of another size count as opaque.
    std::fill(alpha.begin(), alpha.end(), 255);
    if (y < a.height_) {
      if (const uint8_t* in = a.ScanLine(y)) {
        const int n = std::min(width_, a.width_);
        for (int x = 0; x < n; ++x)
          alpha[x] = a.pixelFormat_ == ze1g ? ((in[x >> 3] & (0x80 >> (x & 7))) ? 255 : 0) : in[x];
      }
    }
    if (pixelFormat_ == zeCMYK || pixelFormat_ == zeCIELab) reader.Read(y, rgb.data());
    uint8_t* row = ScanLine(y);
    if (row == nullptr) continue;
    for (int x = 0; x < width_; ++x) {
      const int av = alpha[x];
      if (av == 255) continue;
      switch (pixelFormat_) {
        case ze8g:
          row[x] = Blend(row[x], bgGray, av);
          break;
        case ze16g:
          StoreWord(row + 2 * x,
                    static_cast<uint16_t>(
                        (LoadWord(row + 2 * x) * av + bgGray16 * (255 - av) + 127) / 255));
          break;
        case ze32f:
          StoreFloat(row + 4 * x,
                     LoadFloat(row + 4 * x) * (av / 255.0f) + bgFloat * (1.0f - av / 255.0f));
          break;
        case ze24RGB:
        case ze32RGB: {
          uint8_t* p = row + x * (bitCount_ / 8);
          p[0] = Blend(p[0], background.b, av);
          p[1] = Blend(p[1], background.g, av);
          p[2] = Blend(p[2], background.r, av);
          break;
        }
        case ze48RGB: {
          TRGB48 c;
          std::memcpy(&c, row + 6 * x, 6);
          auto mix = [av](int v, int bg) {
            return static_cast<uint16_t>((v * av + bg * 257 * (255 - av) + 127) / 255);
          };
          c = {mix(c.r, background.r), mix(c.g, background.g), mix(c.b, background.b)};
          std::memcpy(row + 6 * x, &c, 6);
          break;
        }
        default: {
          const TRGB mixed{Blend(rgb[x].b, background.b, av), Blend(rgb[x].g, background.g, av),
                           Blend(rgb[x].r, background.r, av)};
          WriteFromRGB(pixelFormat_, &mixed, row + x * (bitCount_ / 8), 1, k);
          break;
        }
      }
    }
  }
}

void TZEBitmap::RemoveAlphaChannel(bool merge, TRGB background) {
  if (!alpha_) return;
  if (merge && !IsEmpty()) BlendOver(background);
  alpha_.reset();
  Changed();
}

void TZEBitmap::CopyFromTZEMask(const TZEMask* mask) {
  if (mask == nullptr) {
    Fill(255.0);
    full_ = true;
    Changed();
    return;
  }
  if (!Allocate(mask->Width(), mask->Height(), mask->BitsPerPixel() == 1 ? ze1g : ze8g)) return;
  const int64_t bytes = std::min(rowlen_, mask->Rowlen());
  for (int y = 0; y < height_; ++y) {
    uint8_t* out = ScanLine(y);
    if (out == nullptr) continue;
    const uint8_t* in = mask->GetScanLine(y);
    if (in != nullptr)
      std::memcpy(out, in, static_cast<size_t>(bytes));
    else
      std::memset(out, 0, static_cast<size_t>(rowlen_));  // a mask never written is clear
  }
  full_ = mask->Full();
}

void TZEBitmap::SyncFull() {
  full_ = false;
  if (IsEmpty()) return;
  for (int y = 0; y < height_; ++y) {
    const uint8_t* row = ScanLine(y);
    if (row == nullptr) return;
    switch (pixelFormat_) {
      case ze1g:
        for (int x = 0; x < width_; ++x)
          if (!(row[x >> 3] & (0x80 >> (x & 7)))) return;
        break;
      case ze8p:
      case ze8g:
        for (int x = 0; x < width_; ++x)
          if (row[x] != 255) return;
        break;
      case ze32RGB:
        for (int x = 0; x < width_; ++x)
          if (row[4 * x + 3] != 255) return;
        break;
      default:
        return;
    }
  }
  full_ = true;
}

}  // namespace zet
