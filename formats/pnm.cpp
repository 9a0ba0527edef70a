#include "formats/pnm.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "imaging/settings.h"

namespace zet {

namespace {

constexpr int kReadBuffer = 64 * 1024;
// A picture may ask for at most this much data per byte the stream still holds (plus the
// slack): rasters cut short still show what they have, while a few bytes cannot make us
// allocate gigabytes. Every sample takes at least one byte in the plain forms.
constexpr int64_t kMaxExpansion = 8;
constexpr int64_t kExpansionSlack = 1 << 20;
// Comments kept per file; a header of endless tiny comments does not fill the memory.
constexpr size_t kMaxComments = 4096;
// Longer tokens are no numbers anyone writes.
constexpr size_t kMaxTokenLength = 64;

bool IsTokenChar(int c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// A decimal number that fits in 32 bits, else -1.
int64_t ParseDecimal(const std::string& token) {
  if (token.empty() || token.size() > 10) return -1;
  int64_t v = 0;
  for (char c : token) {
    if (c < '0' || c > '9') return -1;
    v = v * 10 + (c - '0');
  }
  return v <= INT32_MAX ? v : -1;
}

std::string TrimBlanks(const std::string& text) {
  size_t b = 0, e = text.size();
  while (b < e && (text[b] == ' ' || text[b] == '\t')) ++b;
  while (e > b && (text[e - 1] == ' ' || text[e - 1] == '\t')) --e;
  return text.substr(b, e - b);
}

// Tokens of a portable anymap: runs of letters and digits; any other character separates
// them and is consumed with the token it ends. "#" starts a comment that runs to the end of
// the line, also right after a token.
class Tokens {
 public:
  explicit Tokens(TZEBufferedReadStream& in) : in_(in) {}

  // Where comments go; none: they are skipped.
  void KeepComments(std::vector<std::string>* comments) { comments_ = comments; }

  // The next token; false at the end of the stream.
  bool Next(std::string& token) {
    token.clear();
    for (;;) {
      const int c = in_.ReadByte();
      if (c < 0) return !token.empty();
      if (IsTokenChar(c)) {
        if (token.size() <= kMaxTokenLength) token += static_cast<char>(c);
        continue;
      }
      if (c == '#') SkipComment();
      if (!token.empty()) return true;
    }
  }

  // The next token as a number: -1 when it is not one (or above 32 bits), -2 at the end
  // of the stream. The raster's many samples are read without building strings.
  int64_t NextNumber() {
    int64_t v = 0;
    bool any = false, number = true;
    for (;;) {
      const int c = in_.ReadByte();
      if (c < 0) break;
      if (IsTokenChar(c)) {
        any = true;
        if (c >= '0' && c <= '9' && number) {
          v = v * 10 + (c - '0');
          number = v <= INT32_MAX;
        } else {
          number = false;
        }
        continue;
      }
      if (c == '#') SkipComment();
      if (any) break;
    }
    if (!any) return -2;
    return number ? v : -1;
  }

  // Reads to the end of the line (the line end is consumed too).
  void SkipComment() {
    std::string text;
    const bool keep = comments_ != nullptr && comments_->size() < kMaxComments;
    for (int c = in_.ReadByte(); c >= 0 && c != '\n' && c != '\r'; c = in_.ReadByte())
      if (keep) text += static_cast<char>(c);
    if (keep) comments_->push_back(TrimBlanks(text));
  }

 private:
  TZEBufferedReadStream& in_;
  std::vector<std::string>* comments_ = nullptr;
};

enum class Kind { kNone, kP1, kP2, kP3, kP4, kP5, kP6 };

class PnmReader {
 public:
  PnmReader(TZEStream& stream, TZEBitmap& bitmap, TIOParams& params, TProgressRec& progress)
      : in_(stream, false, kReadBuffer),
        tokens_(in_),
        bitmap_(bitmap),
        params_(params),
        progress_(progress) {}

  void Run(bool preview);

 private:
  bool ReadHeader();
  uint8_t* Row(int64_t y) {
    uint8_t* row = bitmap_.ScanLine(static_cast<int>(y));
    if (row == nullptr) SetAborting(progress_);
    return row;
  }
  void RowDone(int64_t y) {
    // The raster is not polled for an abort; the load's result still reports it.
    DoProgress(progress_, static_cast<double>(y + 1));
  }
  // Bytes of a raw row; what the stream no longer holds is 0.
  void ReadRaw(uint8_t* dst, int64_t n) {
    const int64_t got = std::max<int64_t>(0, in_.Read(dst, n));
    if (got < n) std::memset(dst + got, 0, static_cast<size_t>(n - got));
  }
  uint8_t To255(int64_t s) const {
    return static_cast<uint8_t>(std::min<int64_t>(255, s * 255 / maxval_));
  }
  uint16_t To65535(int64_t s) const {
    return static_cast<uint16_t>(std::min<int64_t>(65535, s * 65535 / maxval_));
  }

  void DecodePlainBitmap();
  void DecodePlainSamples(int samples);
  void DecodeRawBitmap();
  void DecodeRaw8(int samples);
  void DecodeRaw16(int samples, bool native);

  TZEBufferedReadStream in_;
  Tokens tokens_;
  TZEBitmap& bitmap_;
  TIOParams& params_;
  TProgressRec& progress_;

  std::string magic_;
  Kind kind_ = Kind::kNone;
  int64_t width_ = -1;
  int64_t height_ = -1;
  int64_t maxval_ = -1;
};

bool PnmReader::ReadHeader() {
  params_.PXM_Comments.clear();
  tokens_.KeepComments(&params_.PXM_Comments);
  std::string token;
  if (!tokens_.Next(token)) return false;
  magic_ = token;
  const bool bitmap = magic_ == "P1" || magic_ == "P4";
  if (bitmap) maxval_ = 1;
  std::array<int64_t*, 3> fields = {&width_, &height_, &maxval_};
  for (int i = 0; i < (bitmap ? 2 : 3); ++i) {
    if (!tokens_.Next(token)) break;
    *fields[static_cast<size_t>(i)] = ParseDecimal(token);
  }
  tokens_.KeepComments(nullptr);
  return width_ > 0 && height_ > 0;
}

void PnmReader::DecodePlainBitmap() {
  const int64_t bytes = (width_ + 7) / 8;
  bool end = false;
  for (int64_t y = 0; y < height_; ++y) {
    uint8_t* row = Row(y);
    if (row == nullptr) return;
    // Pixels the raster does not reach stay white, as samples "0" would be.
    std::memset(row, 0xFF, static_cast<size_t>(bytes));
    for (int64_t x = 0; x < width_ && !end;) {
      const int c = in_.ReadByte();
      if (c < 0) {
        end = true;
      } else if (c == '0') {
        ++x;
      } else if (c == '1') {
        row[x / 8] &= static_cast<uint8_t>(~(0x80 >> (x % 8)));
        ++x;
      } else if (c == '#') {
        tokens_.SkipComment();
      }
    }
    RowDone(y);
  }
}

void PnmReader::DecodePlainSamples(int samples) {
  for (int64_t y = 0; y < height_; ++y) {
    uint8_t* row = Row(y);
    if (row == nullptr) return;
    for (int64_t x = 0; x < width_; ++x) {
      std::array<uint8_t, 3> v{};
      for (int c = 0; c < samples; ++c)
        v[static_cast<size_t>(c)] = To255(std::max<int64_t>(0, tokens_.NextNumber()));
      if (samples == 1) {
        std::memset(row + x * 3, v[0], 3);
      } else {
        row[x * 3] = v[2];
        row[x * 3 + 1] = v[1];
        row[x * 3 + 2] = v[0];
      }
    }
    RowDone(y);
  }
}

void PnmReader::DecodeRawBitmap() {
  const int64_t bytes = (width_ + 7) / 8;
  for (int64_t y = 0; y < height_; ++y) {
    uint8_t* row = Row(y);
    if (row == nullptr) return;
    ReadRaw(row, bytes);
    // The file's 1 is black, the bitmap's white.
    for (int64_t i = 0; i < bytes; ++i) row[i] = static_cast<uint8_t>(~row[i]);
    RowDone(y);
  }
}

void PnmReader::DecodeRaw8(int samples) {
  std::array<uint8_t, 256> lut;
  std::array<uint32_t, 256> gray;
  for (int i = 0; i < 256; ++i) {
    lut[static_cast<size_t>(i)] = maxval_ >= 255 ? i : To255(i);
    gray[static_cast<size_t>(i)] = lut[static_cast<size_t>(i)] * 0x010101u;
  }
  std::vector<uint8_t> src(static_cast<size_t>(width_ * samples));
  const int64_t w = width_;
  for (int64_t y = 0; y < height_; ++y) {
    uint8_t* row = Row(y);
    if (row == nullptr) return;
    ReadRaw(src.data(), w * samples);
    const uint8_t* s = src.data();
    if (samples == 1) {
      // Gray into three channels: 4-byte stores, each next pixel overwriting the spare byte.
      for (int64_t x = 0; x + 1 < w; ++x) std::memcpy(row + x * 3, &gray[s[x]], 4);
      std::memcpy(row + (w - 1) * 3, &gray[s[w - 1]], 3);
    } else if (maxval_ == 255) {
      for (int64_t x = 0; x < w; ++x) {
        row[x * 3] = s[x * 3 + 2];
        row[x * 3 + 1] = s[x * 3 + 1];
        row[x * 3 + 2] = s[x * 3];
      }
    } else {
      for (int64_t x = 0; x < w; ++x) {
        row[x * 3] = lut[s[x * 3 + 2]];
        row[x * 3 + 1] = lut[s[x * 3 + 1]];
        row[x * 3 + 2] = lut[s[x * 3]];
      }
    }
    RowDone(y);
  }
}

void PnmReader::DecodeRaw16(int samples, bool native) {
  std::vector<uint8_t> src(static_cast<size_t>(width_ * samples * 2));
  const int64_t n = width_ * samples;
  for (int64_t y = 0; y < height_; ++y) {
    uint8_t* row = Row(y);
    if (row == nullptr) return;
    ReadRaw(src.data(), n * 2);
    for (int64_t i = 0; i < n; ++i) {
      const int64_t s = src[static_cast<size_t>(i * 2)] << 8 | src[static_cast<size_t>(i * 2 + 1)];
      if (native) {
        // ze16g and ze48RGB words are little-endian, red first.
        const uint16_t v = To65535(s);
        row[i * 2] = static_cast<uint8_t>(v);
        row[i * 2 + 1] = static_cast<uint8_t>(v >> 8);
      } else if (samples == 1) {
        std::memset(row + i * 3, To255(s), 3);
      } else {
        // Red, green, blue samples go to the bitmap's blue, green, red order.
        const int64_t x = i / 3, c = i % 3;
        row[x * 3 + 2 - c] = To255(s);
      }
    }
    RowDone(y);
  }
}

void PnmReader::Run(bool preview) {
  if (!ReadHeader()) {
    SetAborting(progress_);
    return;
  }
  params_.Width = params_.OriginalWidth = static_cast<int>(width_);
  params_.Height = params_.OriginalHeight = static_cast<int>(height_);
  params_.SetDpiX(ZEGlobalSettings().DefaultDPIX);
  params_.SetDpiY(ZEGlobalSettings().DefaultDPIY);
  params_.SetImageCount(1);
  params_.FreeColorMap();
  if (maxval_ < 1 || maxval_ > 65535) {
    SetAborting(progress_);
    return;
  }
  static constexpr std::array<std::pair<const char*, Kind>, 6> kMagics = {{{"P1", Kind::kP1},
                                                                           {"P2", Kind::kP2},
                                                                           {"P3", Kind::kP3},
                                                                           {"P4", Kind::kP4},
                                                                           {"P5", Kind::kP5},
                                                                           {"P6", Kind::kP6}}};
  for (const auto& [name, kind] : kMagics)
    if (magic_ == name) kind_ = kind;
  if (kind_ == Kind::kNone) {
    SetAborting(progress_);
    return;
  }
  const bool wide = maxval_ > 255;
  const int samples = (kind_ == Kind::kP3 || kind_ == Kind::kP6) ? 3 : 1;
  params_.SamplesPerPixel = samples;
  params_.BitsPerSample = (kind_ == Kind::kP1 || kind_ == Kind::kP4)             ? 1
                          : (wide && (kind_ == Kind::kP5 || kind_ == Kind::kP6)) ? 16
                                                                                 : 8;

  // The picture must be one that the data can justify.
  const int64_t rest = std::max<int64_t>(0, in_.Size() - in_.Position());
  const int64_t rowBytes =
      kind_ == Kind::kP4 ? (width_ + 7) / 8 : width_ * samples * (wide ? 2 : 1);
  int64_t need = 0;
  if (__builtin_mul_overflow(rowBytes, height_, &need) ||
      need > kMaxExpansion * rest + kExpansionSlack || width_ * height_ > ZEMaxPixels) {
    SetAborting(progress_);
    return;
  }
  if (preview) return;

  const bool native = params_.NativePixelFormat && params_.BitsPerSample == 16;
  TZEPixelFormat format = ze24RGB;
  if (kind_ == Kind::kP1 || kind_ == Kind::kP4)
    format = ze1g;
  else if (native)
    format = samples == 1 ? ze16g : ze48RGB;
  if (!bitmap_.Allocate(static_cast<int>(width_), static_cast<int>(height_), format)) {
    SetAborting(progress_);
    return;
  }
  progress_.per1 = 100.0 / static_cast<double>(height_);
  switch (kind_) {
    case Kind::kP1:
      DecodePlainBitmap();
      break;
    case Kind::kP2:
    case Kind::kP3:
      DecodePlainSamples(samples);
      break;
    case Kind::kP4:
      DecodeRawBitmap();
      break;
    case Kind::kP5:
    case Kind::kP6:
      if (wide)
        DecodeRaw16(samples, native);
      else
        DecodeRaw8(samples);
      break;
    case Kind::kNone:
      break;
  }
}

// A WBMP multi-byte integer: 7 bits a byte, most significant first, 0x80 on every byte
// but the last; at most four bytes. -1 when malformed or cut short.
int64_t ReadMultiByte(TZEBufferedReadStream& in) {
  int64_t v = 0;
  for (int i = 0; i < 4; ++i) {
    const int c = in.ReadByte();
    if (c < 0) return -1;
    v = v << 7 | (c & 0x7F);
    if ((c & 0x80) == 0) return v;
  }
  return -1;
}

void ReadWbmp(TZEStream& stream, TZEBitmap& bitmap, TIOParams& params, bool preview,
              TProgressRec& progress) {
  TZEBufferedReadStream in(stream, false, kReadBuffer);
  const int64_t type = ReadMultiByte(in);
  const int64_t fixed = ReadMultiByte(in);
  const int64_t width = ReadMultiByte(in);
  const int64_t height = ReadMultiByte(in);
  if (type != 0 || fixed != 0 || width <= 0 || height <= 0) {
    SetAborting(progress);
    return;
  }
  params.BitsPerSample = 1;
  params.SamplesPerPixel = 1;
  params.Width = params.OriginalWidth = static_cast<int>(width);
  params.Height = params.OriginalHeight = static_cast<int>(height);
  params.SetDpiX(ZEGlobalSettings().DefaultDPIX);
  params.SetDpiY(ZEGlobalSettings().DefaultDPIY);
  params.SetImageCount(1);
  params.FreeColorMap();
  const int64_t bytes = (width + 7) / 8;
  const int64_t rest = std::max<int64_t>(0, in.Size() - in.Position());
  if (bytes * height > kMaxExpansion * rest + kExpansionSlack || width * height > ZEMaxPixels) {
    SetAborting(progress);
    return;
  }
  if (preview) return;

  if (!bitmap.Allocate(static_cast<int>(width), static_cast<int>(height), ze1g)) {
    SetAborting(progress);
    return;
  }
  progress.per1 = 100.0 / static_cast<double>(height);
  for (int64_t y = 0; y < height; ++y) {
    uint8_t* row = bitmap.ScanLine(static_cast<int>(y));
    if (row == nullptr) {
      SetAborting(progress);
      return;
    }
    // The file's 1 is white, as the bitmap's.
    const int64_t got = std::max<int64_t>(0, in.Read(row, bytes));
    if (got < bytes) std::memset(row + got, 0, static_cast<size_t>(bytes - got));
    DoProgress(progress, static_cast<double>(y));
  }
}

}  // namespace

void PXMReadStream(TZEStream& stream, TZEBitmap& bitmap, TIOParams& params, bool preview,
                   TProgressRec& progress) {
  PnmReader(stream, bitmap, params, progress).Run(preview);
}

void WBMPReadStream(TZEStream& stream, TZEBitmap& bitmap, TIOParams& params, bool preview,
                    TProgressRec& progress) {
  ReadWbmp(stream, bitmap, params, preview, progress);
}

void ReadPXMStream(TZEStream& stream, TZEBitmap& bitmap, TIOParams& params, TProgressRec& progress,
                   bool preview) {
  PXMReadStream(stream, bitmap, params, preview, progress);
}

void ReadWBMPStream(TZEStream& stream, TZEBitmap& bitmap, TIOParams& params, TProgressRec& progress,
                    bool preview) {
  WBMPReadStream(stream, bitmap, params, preview, progress);
}

}  // namespace zet
