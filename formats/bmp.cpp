#include "formats/bmp.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <vector>

#include "formats/palette_rows.h"
#include "imaging/byte_order.h"
#include "imaging/settings.h"

namespace zet {

namespace {

constexpr uint32_t kRGB = 0, kRLE8 = 1, kRLE4 = 2, kBitFields = 3;

// An uncompressed picture may claim at most twice the pixel data the stream still holds
// plus this slack: truncated files still show the rows they have, while a few bytes
// cannot make us allocate gigabytes.
constexpr int64_t kTruncationSlack = 64 * 1024;
// Pixels a run-length picture (or one we cannot decode) may have per byte of data: a run
// gives at most 255 pixels from two bytes. Deltas and early ends of line skip more, but
// writers use them for small gaps; the slack lets pictures of up to 4096 x 4096 skip
// freely.
constexpr int64_t kMaxRunExpansion = 128;
constexpr int64_t kMinRunPixels = int64_t{1} << 24;
// The converting row loops fetch about this many bytes from the stream at once.
constexpr int64_t kReadBlock = 256 * 1024;

constexpr std::array<uint32_t, 4> kMasks555 = {0x7C00, 0x03E0, 0x001F, 0};
constexpr std::array<uint32_t, 4> kMasks8888 = {0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000};

// Pixels per metre to dots per inch, to the nearest integer with halves to the even
// neighbour. Integer arithmetic keeps exact halves (2500 ppm = 63.5 dpi) exact.
int PpmToDpi(int32_t ppm, int fallback) {
  const int64_t num = int64_t{ppm} * 254;  // dpi = ppm * 2.54 / 100
  int64_t q = num / 10000;
  int64_t r = num % 10000;
  if (r < 0) {
    r += 10000;
    --q;
  }
  if (r > 5000 || (r == 5000 && (q & 1) != 0)) ++q;
  // A negative resolution means nothing; treat it like a missing one.
  return q > 0 ? static_cast<int>(q) : fallback;
}

int MaskShift(uint32_t mask) {
  return mask != 0 ? std::countr_zero(mask) : 0;
}
int MaskWidth(uint32_t mask) {
  return mask != 0 ? std::countr_one(mask >> MaskShift(mask)) : 0;
}
// Right shift by n, left shift for negative n; shifts of 32 or more give 0.
uint32_t ShiftRight(uint32_t v, int n) {
  if (n >= 32 || n <= -32) return 0;
  return n >= 0 ? v >> n : v << -n;
}

bool CheckedMul(int64_t a, int64_t b, int64_t& out) {
  return !__builtin_mul_overflow(a, b, &out);
}

void PutRGB(uint8_t* d, const TRGB& c) {
  d[0] = c.b;
  d[1] = c.g;
  d[2] = c.r;
}

// Hands out the rows of an uncompressed picture from large reads. At the end of the
// stream a row comes back short (or empty).
class RowBlocks {
 public:
  RowBlocks(TZEStream& stream, int64_t stride, int64_t rows) : stream_(stream), stride_(stride) {
    const int64_t perBlock =
        std::clamp<int64_t>(kReadBlock / stride, 1, std::max<int64_t>(rows, 1));
    buffer_.resize(static_cast<size_t>(perBlock * stride));
  }

  // Returns the bytes available for the next row (0 .. stride) and points `row` at them.
  int64_t Next(const uint8_t*& row) {
    if (offset_ >= filled_) {
      if (end_) return 0;
      filled_ = stream_.Read(buffer_.data(), static_cast<int64_t>(buffer_.size()));
      end_ = filled_ < static_cast<int64_t>(buffer_.size());
      offset_ = 0;
      if (filled_ <= 0) return 0;
    }
    row = buffer_.data() + offset_;
    const int64_t n = std::min(stride_, filled_ - offset_);
    offset_ += stride_;
    return n;
  }

 private:
  TZEStream& stream_;
  int64_t stride_;
  std::vector<uint8_t> buffer_;
  int64_t filled_ = 0;
  int64_t offset_ = 0;
  bool end_ = false;
};

enum class Decode { kNothing, kUncompressed, kRle };

class BmpReader {
 public:
  BmpReader(TZEStream& stream, TZEBitmap& bitmap, TProgressRec& progress, TIOParams& params)
      : stream_(stream), bitmap_(bitmap), progress_(progress), params_(params) {}

  void Run(int64_t dataSize, bool ignoreAlpha, std::unique_ptr<TZEMask>& alphaMask,
           bool noFileHeader, bool preview);

 private:
  bool ReadHeaders(int64_t& dataSize, bool noFileHeader);
  bool ReadPalette(int entrySize, int64_t count);
  int PictureRow(int64_t fileRow) const {
    return static_cast<int>(topDown_ ? fileRow : height_ - 1 - fileRow);
  }
  // The bitmap row of a file row; a row the bitmap cannot give ends the load.
  uint8_t* Row(int64_t fileRow) {
    uint8_t* row = bitmap_.ScanLine(PictureRow(fileRow));
    if (row == nullptr) SetAborting(progress_);
    return row;
  }
  // Fills a row (or its pixels from `from` on) with what stands for "no data".
  void FillRow(uint8_t* row, int64_t from) { FillSpan(row, from, width_); }
  // Pixels [from, to) of a row; ze1g rows are filled from the byte holding `from` on.
  void FillSpan(uint8_t* row, int64_t from, int64_t to);
  void FillRowsFrom(int64_t fileRow);

  void DecodeCopy(int64_t copyBytes, bool invert, bool progressAfter);
  template <class Convert>
  void DecodeRows(bool progressAfter, Convert convert);
  void Decode4(bool native);
  void Decode8(bool native);
  void Decode16();
  void Decode32(bool ignoreAlpha, std::unique_ptr<TZEMask>& alphaMask);
  void DecodeRle(bool rle4);

  TZEStream& stream_;
  TZEBitmap& bitmap_;
  TProgressRec& progress_;
  TIOParams& params_;

  int64_t start_ = 0;
  int64_t streamSize_ = 0;
  uint32_t dataOffset_ = 0;
  int64_t headerSize_ = 0;
  int64_t width_ = 0;
  int64_t height_ = 0;
  bool topDown_ = false;
  int bpp_ = 0;
  uint32_t compression_ = kRGB;
  uint32_t imageSize_ = 0;
  std::array<uint32_t, 4> masks_{};  // red, green, blue, alpha
  bool fileMasks_ = false;
  int64_t stride_ = 0;
  int64_t compressedSize_ = 0;

  TZEPixelFormat format_ = ze24RGB;
  std::array<TRGB, 256> lut_{};         // palette indices to colours; black past the palette
  std::array<uint32_t, 256> packed_{};  // lut_ as blue | green << 8 | red << 16
  uint8_t fillByte_ = 0;                // "no data" in one-byte-per-sample formats and ze1g
  std::vector<uint8_t> fillPattern_;    // a ze24RGB row of palette entry 0 unless that is black
};

bool BmpReader::ReadPalette(int entrySize, int64_t count) {
  std::vector<uint8_t> raw(static_cast<size_t>(count * entrySize));
  if (!stream_.ReadExact(raw.data(), static_cast<int64_t>(raw.size()))) return false;
  params_.ColorMap.resize(static_cast<size_t>(count));
  for (int64_t i = 0; i < count; ++i) {
    const uint8_t* e = raw.data() + i * entrySize;
    params_.ColorMap[static_cast<size_t>(i)] = TRGB{e[0], e[1], e[2]};
  }
  return true;
}

bool BmpReader::ReadHeaders(int64_t& dataSize, bool noFileHeader) {
  int64_t fileSize = 0;
  if (params_.IsResource || noFileHeader) {
    fileSize = streamSize_;
    dataOffset_ = 0;
  } else {
    uint8_t fh[14];
    if (!stream_.ReadExact(fh, sizeof fh) || U16(fh) != 0x4D42) return false;
    fileSize = U32(fh + 2);
    dataOffset_ = U32(fh + 10);
  }
  if (fileSize > 0 && dataSize < 1) dataSize = fileSize;

  const int64_t headerPos = stream_.Position();
  uint8_t h[124] = {};
  if (!stream_.ReadExact(h, 4)) return false;
  headerSize_ = U32(h);
  params_.FreeColorMap();
  // The header must hold at least the OS/2 fields and fit in the stream.
  if (headerSize_ < 12 || headerSize_ > streamSize_ - headerPos) return false;

  const int defaultDpiX = ZEGlobalSettings().DefaultDPIX;
  const int defaultDpiY = ZEGlobalSettings().DefaultDPIY;
  int dpiX = defaultDpiX;
  int dpiY = defaultDpiY;
  uint32_t colorsUsed = 0;
  if (headerSize_ == 12) {
    stream_.ReadExact(h + 4, 8);
    params_.BMP_Version = ioBMP_BMOS2V1;
    width_ = U16(h + 4);
    height_ = U16(h + 6);
    bpp_ = U16(h + 10);
    compression_ = kRGB;
  } else {
    const int64_t take = (headerSize_ == 108 || headerSize_ == 124)
                             ? headerSize_
                             : std::min<int64_t>(64, headerSize_);
    stream_.ReadExact(h + 4, take - 4);
    stream_.Seek(headerPos + headerSize_, TSeekOrigin::soBeginning);
    switch (headerSize_) {
      case 40:
        params_.BMP_Version = ioBMP_BM3;
        break;
      case 64:
        params_.BMP_Version = ioBMP_BMOS2V2;
        break;
      case 108:
        params_.BMP_Version = ioBMP_V4;
        break;
      case 124:
        params_.BMP_Version = ioBMP_V5;
        break;
      default:
        params_.BMP_Version = ioBMP_BM;
        break;
    }
    width_ = I32(h + 4);
    height_ = I32(h + 8);
    bpp_ = U16(h + 14);
    compression_ = U32(h + 16);
    imageSize_ = U32(h + 20);
    dpiX = PpmToDpi(I32(h + 24), defaultDpiX);
    dpiY = PpmToDpi(I32(h + 28), defaultDpiY);
    colorsUsed = U32(h + 32);
  }
  if (height_ < 0) {
    topDown_ = true;
    height_ = -height_;
  }
  // Sizes the record cannot hold are not pictures.
  if (width_ < 0 || width_ > INT32_MAX || height_ > INT32_MAX) return false;
  params_.Width = params_.OriginalWidth = static_cast<int>(width_);
  params_.Height = params_.OriginalHeight = static_cast<int>(height_);
  params_.SetDpiX(dpiX);
  params_.SetDpiY(dpiY);

  if (headerSize_ == 12) {
    if (bpp_ <= 8 && !ReadPalette(3, int64_t{1} << bpp_)) return false;
  } else {
    int64_t n = colorsUsed > 256 ? 0 : colorsUsed;
    if (n == 0 && bpp_ <= 8) n = int64_t{1} << bpp_;
    if (n > 0 && bpp_ <= 8 && !ReadPalette(4, n)) return false;
  }

  if (compression_ == kBitFields && (bpp_ == 16 || bpp_ == 32)) {
    fileMasks_ = true;
    if (headerSize_ >= 52 && headerSize_ != 64) {
      // Version 2 and later information headers carry the masks themselves.
      for (int i = 0; i < 3; ++i) masks_[i] = U32(h + 40 + 4 * i);
      if (headerSize_ >= 56) masks_[3] = U32(h + 52);
    } else {
      uint8_t m[16];
      if (!stream_.ReadExact(m, 12)) return false;
      for (int i = 0; i < 3; ++i) masks_[i] = U32(m + 4 * i);
      // A fourth (alpha) mask only where the writer left room for it before the pixels:
      // most files have three, and reading a fourth would eat the first pixel.
      const int64_t pos = stream_.Position();
      if (bpp_ == 32 && dataOffset_ != 0 && pos + 4 <= start_ + dataOffset_ &&
          stream_.ReadExact(m + 12, 4))
        masks_[3] = U32(m + 12);
    }
  }

  params_.SetImageCount(1);
  params_.BMP_Compression =
      (compression_ == kRLE8 || compression_ == kRLE4) ? ioBMP_RLE : ioBMP_UNCOMPRESSED;
  if (dataOffset_ != 0) {
    if (dataOffset_ > streamSize_ - start_) return false;
    stream_.Seek(start_ + dataOffset_, TSeekOrigin::soBeginning);
  }
  const int64_t pos = stream_.Position();
  const int64_t rest = std::max<int64_t>(0, streamSize_ - pos);
  compressedSize_ = dataSize > 0 ? dataSize - (pos - start_) : imageSize_;
  // A size field that says nothing useful means "the rest of the stream".
  if (compressedSize_ <= 0 || compressedSize_ > rest) compressedSize_ = rest;

  // Bits per sample and samples per pixel as the file stores them.
  static constexpr std::array<std::array<int, 3>, 6> kDepths = {
      {{1, 1, 1}, {4, 4, 1}, {8, 8, 1}, {16, 5, 3}, {24, 8, 3}, {32, 8, 4}}};
  for (const auto& d : kDepths) {
    if (d[0] == bpp_) {
      params_.BitsPerSample = d[1];
      params_.SamplesPerPixel = d[2];
    }
  }
  return true;
}

void BmpReader::FillSpan(uint8_t* row, int64_t from, int64_t to) {
  to = std::min(to, width_);
  if (from >= to) return;
  if (format_ == ze24RGB) {
    if (!fillPattern_.empty()) {
      std::memcpy(row + from * 3, fillPattern_.data(), static_cast<size_t>((to - from) * 3));
    } else {
      std::memset(row + from * 3, 0, static_cast<size_t>((to - from) * 3));
    }
  } else if (format_ == ze1g) {
    std::memset(row + from / 8, fillByte_, static_cast<size_t>((to + 7) / 8 - from / 8));
  } else {
    const int64_t size = format_ == ze16g ? 2 : 1;
    std::memset(row + from * size, fillByte_, static_cast<size_t>((to - from) * size));
  }
}

void BmpReader::FillRowsFrom(int64_t fileRow) {
  for (int64_t k = fileRow; k < height_; ++k) {
    uint8_t* row = Row(k);
    if (row == nullptr) return;
    FillRow(row, 0);
  }
}

// Rows whose file bytes are the bitmap's: 1 bit, 24 bits, 8 bits native. They are read
// straight into the bitmap.
void BmpReader::DecodeCopy(int64_t copyBytes, bool invert, bool progressAfter) {
  const bool direct = bitmap_.Rowlen() >= stride_;
  std::vector<uint8_t> scratch(direct ? 0 : static_cast<size_t>(stride_));
  bool end = false;
  int64_t k = 0;
  for (; k < height_; ++k) {
    if (!progressAfter && !DoProgress(progress_, static_cast<double>(k))) break;
    uint8_t* row = Row(k);
    if (row == nullptr) return;
    int64_t got = 0;
    if (!end) {
      if (direct) {
        got = stream_.Read(row, stride_);
      } else {
        got = stream_.Read(scratch.data(), stride_);
        std::memcpy(row, scratch.data(), static_cast<size_t>(std::min(got, copyBytes)));
      }
      end = got < stride_;
    }
    if (got < copyBytes) {
      // Whole pixels only: a partial 24-bit pixel is no colour.
      const int64_t pixels = format_ == ze1g ? got * 8 : got / (format_ == ze24RGB ? 3 : 1);
      if (format_ == ze1g) {
        std::memset(row + got, 0, static_cast<size_t>(copyBytes - got));
      } else {
        FillRow(row, pixels);
      }
    }
    if (invert)
      for (int64_t i = 0; i < copyBytes; ++i) row[i] = static_cast<uint8_t>(~row[i]);
    if (progressAfter && !DoProgress(progress_, static_cast<double>(k + 1))) {
      ++k;
      break;
    }
  }
  FillRowsFrom(k);
}

// Rows converted on the way: `convert(dst, src, bytes)` writes the pixels that `bytes` of
// file data hold and returns how many that were.
template <class Convert>
void BmpReader::DecodeRows(bool progressAfter, Convert convert) {
  RowBlocks blocks(stream_, stride_, height_);
  int64_t k = 0;
  for (; k < height_; ++k) {
    if (!progressAfter && !DoProgress(progress_, static_cast<double>(k))) break;
    const uint8_t* src = nullptr;
    const int64_t got = blocks.Next(src);
    uint8_t* row = Row(k);
    if (row == nullptr) return;
    const int64_t done = got > 0 ? convert(row, src, got, k) : 0;
    if (done < width_) FillRow(row, done);
    if (progressAfter && !DoProgress(progress_, static_cast<double>(k + 1))) {
      ++k;
      break;
    }
  }
  FillRowsFrom(k);
}

void BmpReader::Decode4(bool native) {
  const int64_t w = width_;
  const auto& lut = lut_;
  DecodeRows(false, [w, native, &lut](uint8_t* dst, const uint8_t* src, int64_t got, int64_t) {
    const int64_t n = std::min(w, got * 2);
    if (native) {
      for (int64_t x = 0; x + 1 < n; x += 2) {
        dst[x] = src[x / 2] >> 4;
        dst[x + 1] = src[x / 2] & 15;
      }
      if (n & 1) dst[n - 1] = src[n / 2] >> 4;
    } else {
      for (int64_t x = 0; x + 1 < n; x += 2) {
        PutRGB(dst + x * 3, lut[src[x / 2] >> 4]);
        PutRGB(dst + x * 3 + 3, lut[src[x / 2] & 15]);
      }
      if (n & 1) PutRGB(dst + (n - 1) * 3, lut[src[n / 2] >> 4]);
    }
    return n;
  });
}

void BmpReader::Decode8(bool native) {
  if (native) {
    DecodeCopy(width_, false, true);
    return;
  }
  const int64_t w = width_;
  const uint32_t* lut = packed_.data();
  DecodeRows(true, [w, lut](uint8_t* dst, const uint8_t* src, int64_t got, int64_t) {
    const int64_t n = std::min(w, got);
    if (n > 0) LookUpRow(dst, src, n, lut);
    return n;
  });
}

void BmpReader::Decode16() {
  const auto m = fileMasks_ ? masks_ : kMasks555;
  const int wr = MaskWidth(m[0]), wg = MaskWidth(m[1]), wb = MaskWidth(m[2]);
  const int64_t w = width_;
  if (wr == 32 || wg == 32 || wb == 32) {
    // A mask of all ones: the words are gray levels.
    const bool words = format_ == ze16g;
    DecodeRows(false, [w, words](uint8_t* dst, const uint8_t* src, int64_t got, int64_t) {
      const int64_t n = std::min(w, got / 2);
      if (words) {
        std::memcpy(dst, src, static_cast<size_t>(n * 2));
      } else {
        for (int64_t x = 0; x < n; ++x)
          dst[x * 3] = dst[x * 3 + 1] = dst[x * 3 + 2] = src[x * 2 + 1];
      }
      return n;
    });
    return;
  }
  // Channels land at the top of a byte, so 5-bit channels give 0, 8, ..., 248.
  const int sr = wr + wg + wb - 8, sg = wg + wb - 8, sb = wb - 8;
  DecodeRows(false, [=](uint8_t* dst, const uint8_t* src, int64_t got, int64_t) {
    const int64_t n = std::min(w, got / 2);
    for (int64_t x = 0; x < n; ++x) {
      const uint32_t p = U16(src + x * 2);
      dst[x * 3] = static_cast<uint8_t>(ShiftRight(p & m[2], sb));
      dst[x * 3 + 1] = static_cast<uint8_t>(ShiftRight(p & m[1], sg));
      dst[x * 3 + 2] = static_cast<uint8_t>(ShiftRight(p & m[0], sr));
    }
    return n;
  });
}

void BmpReader::Decode32(bool ignoreAlpha, std::unique_ptr<TZEMask>& alphaMask) {
  // Only bit fields bring their own masks; every other compression value reads as plain.
  const auto m = compression_ == kBitFields ? masks_ : kMasks8888;
  const int s0 = MaskShift(m[0]), s1 = MaskShift(m[1]), s2 = MaskShift(m[2]), s3 = MaskShift(m[3]);
  const bool plainColour = m[0] == kMasks8888[0] && m[1] == kMasks8888[1] && m[2] == kMasks8888[2];
  TZEMask* mask = nullptr;
  if (!ignoreAlpha) {
    if (!alphaMask) alphaMask = std::make_unique<TZEMask>();
    mask = alphaMask.get();
    mask->AllocateBits(static_cast<int>(width_), static_cast<int>(height_), 8);
    mask->Fill(255);
  }
  bool sawNotOpaque = false;  // a value other than 255
  bool sawNotClear = false;   // a value other than 0
  const int64_t w = width_;
  DecodeRows(false, [&](uint8_t* dst, const uint8_t* src, int64_t got, int64_t k) {
    const int64_t n = std::min(w, got / 4);
    if (plainColour) {
      for (int64_t x = 0; x < n; ++x) {
        dst[x * 3] = src[x * 4];
        dst[x * 3 + 1] = src[x * 4 + 1];
        dst[x * 3 + 2] = src[x * 4 + 2];
      }
    } else {
      for (int64_t x = 0; x < n; ++x) {
        const uint32_t p = U32(src + x * 4);
        dst[x * 3] = static_cast<uint8_t>((p & m[2]) >> s2);
        dst[x * 3 + 1] = static_cast<uint8_t>((p & m[1]) >> s1);
        dst[x * 3 + 2] = static_cast<uint8_t>((p & m[0]) >> s0);
      }
    }
    uint8_t* a = mask != nullptr ? mask->GetScanLine(PictureRow(k)) : nullptr;
    if (mask != nullptr && a == nullptr) {
      // No memory for the mask: the picture still loads, without transparency.
      alphaMask.reset();
      mask = nullptr;
    }
    if (a != nullptr) {
      for (int64_t x = 0; x < n; ++x) {
        const uint8_t v = static_cast<uint8_t>((U32(src + x * 4) & m[3]) >> s3);
        a[x] = v;
        sawNotOpaque |= v != 255;
        sawNotClear |= v != 0;
      }
    }
    return n;
  });
  if (mask != nullptr) {
    // Uniform alpha carries no transparency: all 0 is what most writers leave unused.
    if (!sawNotOpaque || !sawNotClear) {
      alphaMask.reset();
    } else {
      mask->SyncFull();
    }
  }
}

void BmpReader::DecodeRle(bool rle4) {
  std::vector<uint8_t> data(static_cast<size_t>(compressedSize_));
  data.resize(
      static_cast<size_t>(std::max<int64_t>(0, stream_.Read(data.data(), compressedSize_))));

  // Output only moves forward, so pixels that the codes skip (deltas, early ends of line,
  // rows never reached) are filled with palette entry 0 as the position passes them.
  const bool native = format_ == ze8p;
  const size_t size = data.size();
  const int64_t w = width_;
  int64_t fileRow = 0;
  int64_t x = 0;  // runs on past the right edge
  uint8_t* row = Row(0);
  if (row == nullptr) return;
  auto put = [&](uint8_t index) {
    const int64_t col = x++;
    // Pixels past the right edge are dropped: writers that keep rows to an even number
    // of pixels put one there on every row of an odd-width picture.
    if (col >= w) return;
    if (native) {
      row[col] = index;
    } else {
      PutRGB(row + col * 3, lut_[index]);
    }
  };

  size_t i = 0;
  while (i + 2 <= size) {
    const uint8_t count = data[i];
    const uint8_t value = data[i + 1];
    i += 2;
    if (count > 0) {
      if (!rle4 && x + count <= w) {  // the common case: a run inside the row
        if (native) {
          std::memset(row + x, value, count);
        } else {
          ColourRun(row + x * 3, count, packed_[value]);
        }
        x += count;
        continue;
      }
      for (int j = 0; j < count; ++j)
        put(rle4 ? static_cast<uint8_t>((j & 1) ? value & 15 : value >> 4) : value);
      continue;
    }
    if (value == 0) {  // end of line
      FillRow(row, x);
      x = 0;
      if (++fileRow >= height_) return;
      if ((row = Row(fileRow)) == nullptr) return;
      if (!DoProgress(progress_, static_cast<double>(fileRow))) break;
    } else if (value == 1) {  // end of bitmap
      break;
    } else if (value == 2) {  // delta
      if (i + 2 > size) break;
      const int64_t to = x + data[i];
      const int dy = data[i + 1];
      i += 2;
      if (dy > 0) {
        FillRow(row, x);
        x = 0;
        for (int r = 1; r < dy && fileRow + r < height_; ++r) {
          if ((row = Row(fileRow + r)) == nullptr) return;
          FillRow(row, 0);
        }
        fileRow += dy;
        if (fileRow >= height_) return;
        if ((row = Row(fileRow)) == nullptr) return;
      }
      FillSpan(row, x, to);
      x = to;
    } else {  // absolute run of `value` pixels, padded to a 16-bit boundary
      const size_t bytes = rle4 ? (value + 1u) / 2 : value;
      const size_t avail = std::min(bytes, size - i);
      for (size_t j = 0; j < (rle4 ? std::min<size_t>(value, avail * 2) : avail); ++j) {
        if (rle4) {
          const uint8_t b = data[i + j / 2];
          put(static_cast<uint8_t>((j & 1) ? b & 15 : b >> 4));
        } else {
          put(data[i + j]);
        }
      }
      i += bytes + (bytes & 1);
    }
  }
  FillRow(row, x);
  FillRowsFrom(fileRow + 1);
}

void BmpReader::Run(int64_t dataSize, bool ignoreAlpha, std::unique_ptr<TZEMask>& alphaMask,
                    bool noFileHeader, bool preview) {
  start_ = stream_.Position();
  streamSize_ = stream_.Size();
  if (!ReadHeaders(dataSize, noFileHeader)) {
    SetAborting(progress_);
    return;
  }
  if (width_ == 0 || height_ == 0) return;  // parameters only
  if (bpp_ != 1 && bpp_ != 4 && bpp_ != 8 && bpp_ != 16 && bpp_ != 24 && bpp_ != 32) {
    // No picture of this depth can be decoded (JPEG or PNG data, 2-bit rows).
    SetAborting(progress_);
    return;
  }

  Decode kind = Decode::kUncompressed;
  if ((bpp_ == 1 && compression_ != kRGB) ||
      (bpp_ == 4 && compression_ != kRGB && compression_ != kRLE4) ||
      (bpp_ == 8 && compression_ != kRGB && compression_ != kRLE8))
    kind = Decode::kNothing;
  else if ((bpp_ == 4 && compression_ == kRLE4) || (bpp_ == 8 && compression_ == kRLE8))
    kind = Decode::kRle;

  // The picture must be one that the data can justify.
  if (width_ * height_ > ZEMaxPixels) {
    SetAborting(progress_);
    return;
  }
  stride_ = (width_ * bpp_ + 31) / 32 * 4;
  const int64_t rest = std::max<int64_t>(0, streamSize_ - stream_.Position());
  int64_t need = 0;
  if (kind == Decode::kUncompressed) {
    if (!CheckedMul(stride_, height_, need) || need > 2 * rest + kTruncationSlack) {
      SetAborting(progress_);
      return;
    }
  } else {
    const int64_t dataBytes = kind == Decode::kRle ? compressedSize_ : rest;
    if (!CheckedMul(width_, height_, need) || need > dataBytes * kMaxRunExpansion + kMinRunPixels) {
      SetAborting(progress_);
      return;
    }
  }
  if (preview) return;

  const bool native = params_.NativePixelFormat;
  const auto& m = compression_ == kBitFields ? masks_ : kMasks555;
  const bool gray16 =
      bpp_ == 16 && (MaskWidth(m[0]) == 32 || MaskWidth(m[1]) == 32 || MaskWidth(m[2]) == 32);
  if (bpp_ == 1)
    format_ = ze1g;
  else if ((bpp_ == 4 || bpp_ == 8) && native)
    format_ = ze8p;
  else if (gray16 && native)
    format_ = ze16g;
  else
    format_ = ze24RGB;
  if (!bitmap_.Allocate(static_cast<int>(width_), static_cast<int>(height_), format_)) {
    SetAborting(progress_);
    return;
  }
  // A picture of the same size may have left its transparency in the bitmap.
  if (bitmap_.HasAlphaChannel()) bitmap_.RemoveAlphaChannel();
  progress_.per1 = 100.0 / static_cast<double>(height_);

  const auto& colorMap = params_.ColorMap;
  for (size_t i = 0; i < colorMap.size() && i < lut_.size(); ++i) lut_[i] = colorMap[i];
  for (size_t i = 0; i < lut_.size(); ++i) packed_[i] = Pack(lut_[i]);
  if (format_ == ze8p) {
    for (int i = 0; i < 256; ++i) bitmap_.SetPalette(i, lut_[static_cast<size_t>(i)]);
    bitmap_.SetPaletteUsed(bpp_ == 4 ? 16 : 256);
  }
  // A 1-bit file whose palette is (white, black) stores its picture inverted.
  const bool invert = bpp_ == 1 && colorMap.size() == 2 && colorMap[0] == TRGB{255, 255, 255} &&
                      colorMap[1] == TRGB{0, 0, 0};
  fillByte_ = invert ? 0xFF : 0;
  if (format_ == ze24RGB && bpp_ <= 8 && !(lut_[0] == TRGB{0, 0, 0})) {
    fillPattern_.resize(static_cast<size_t>(width_ * 3));
    for (int64_t x = 0; x < width_; ++x) PutRGB(fillPattern_.data() + x * 3, lut_[0]);
  }

  if (kind == Decode::kNothing) {
    FillRowsFrom(0);
    return;
  }
  if (kind == Decode::kRle) {
    DecodeRle(bpp_ == 4);
    return;
  }
  switch (bpp_) {
    case 1:
      DecodeCopy((width_ + 7) / 8, invert, false);
      break;
    case 4:
      Decode4(native);
      break;
    case 8:
      Decode8(native);
      break;
    case 16:
      Decode16();
      break;
    case 24:
      DecodeCopy(width_ * 3, false, false);
      break;
    case 32:
      Decode32(ignoreAlpha, alphaMask);
      break;
  }
}

}  // namespace

void BMPReadStream(TZEStream& stream, TZEBitmap& bitmap, int64_t dataSize, bool ignoreAlpha,
                   std::unique_ptr<TZEMask>& alphaMask, bool noFileHeader, bool preview,
                   TProgressRec& progress, TIOParams& params) {
  BmpReader(stream, bitmap, progress, params)
      .Run(dataSize, ignoreAlpha, alphaMask, noFileHeader, preview);
}

void ReadBMPStream(TZEStream& stream, TZEBitmap& bitmap, TIOParams& params, TProgressRec& progress,
                   bool preview) {
  std::unique_ptr<TZEMask> mask;
  BMPReadStream(stream, bitmap, 0, !params.BMP_HandleTransparency, mask, false, preview, progress,
                params);
  if (mask) bitmap.AlphaChannel()->CopyFromTZEMask(mask.get());
}

}  // namespace zet
