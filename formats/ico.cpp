#include "formats/ico.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <vector>

#include "formats/bmp.h"
#include "formats/png.h"
#include "imaging/byte_order.h"
#include "imaging/settings.h"

namespace zet {

namespace {

constexpr int64_t kDirectoryHeader = 6;
constexpr int64_t kEntrySize = 16;
constexpr int64_t kInfoHeader = 40;
constexpr uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
// The header's size wins over the directory's only for sizes a real icon can have.
constexpr int32_t kMaxHeaderSize = 2048;
// A picture may ask for at most this much colour data per byte the stream still holds
// (plus the slack): pictures cut short still show what they have, while a few bytes
// cannot make us allocate gigabytes.
constexpr int64_t kMaxExpansion = 8;
constexpr int64_t kExpansionSlack = 1 << 20;

// Pixels per metre to dots per inch, to the nearest integer with halves to the even
// neighbour; below 1 pixel per metre means "not stored".
int PpmToDpi(int32_t ppm, int fallback) {
  if (ppm < 1) return fallback;
  const int64_t num = int64_t{ppm} * 254;  // dpi = ppm * 2.54 / 100
  int64_t q = num / 10000;
  const int64_t r = num % 10000;
  if (r > 5000 || (r == 5000 && (q & 1) != 0)) ++q;
  return static_cast<int>(q);
}

// Bits needed for a colour count: the single set bit's position for a power of two,
// otherwise the highest set bit's position plus one.
int BitsForColours(uint32_t colours) {
  if (colours == 0) return 0;
  const int highest = std::bit_width(colours) - 1;
  return std::has_single_bit(colours) ? highest : highest + 1;
}

struct Entry {
  int width = 0;   // as stored: 0 means 256
  int height = 0;  // as stored: 0 means 256
  int colours = 0;
  int planesOrHotX = 0;
  int bitsOrHotY = 0;
  uint32_t offset = 0;
};

class IconReader {
 public:
  IconReader(TZEStream& stream, TZEBitmap& bitmap, TIOParams& params, TProgressRec& progress,
             bool cursor)
      : stream_(stream), bitmap_(bitmap), params_(params), progress_(progress), cursor_(cursor) {}

  void Run(bool check256, bool ignoreTransparency, std::unique_ptr<TZEMask>& alphaMask,
           bool preview);

 private:
  // Reads the directory and moves to the selected picture. False: stop (`fail` says
  // whether that is a failure).
  bool SelectPicture(bool& fail);
  // Bytes from the stream into dst; what it no longer holds is 0. Returns the bytes read.
  int64_t ReadPadded(uint8_t* dst, int64_t n) {
    const int64_t got = std::max<int64_t>(0, stream_.Read(dst, n));
    if (got < n) std::memset(dst + got, 0, static_cast<size_t>(n - got));
    return got;
  }
  void Decode(bool check256, bool ignoreTransparency, std::unique_ptr<TZEMask>& alphaMask);

  TZEStream& stream_;
  TZEBitmap& bitmap_;
  TIOParams& params_;
  TProgressRec& progress_;
  const bool cursor_;

  int64_t start_ = 0;
  int64_t end_ = 0;
  int count_ = 1;
  Entry entry_;
  bool everyWidthByteZero_ = true;

  int bits_ = 0;
  int64_t width_ = 0;
  int64_t height_ = 0;
  int64_t colourStride_ = 0;
  int64_t maskStride_ = 0;
  TRGB background_{255, 255, 255};
};

bool IconReader::SelectPicture(bool& fail) {
  fail = true;
  if (params_.IsResource) {
    if (cursor_) {
      uint8_t hot[4];
      if (!stream_.ReadExact(hot, 4)) return false;
      params_.CUR_XHotSpot = U16(hot);
      params_.CUR_YHotSpot = U16(hot + 2);
    }
    params_.SetImageCount(1);
    return true;
  }
  uint8_t head[kDirectoryHeader];
  if (!stream_.ReadExact(head, kDirectoryHeader)) return false;
  count_ = U16(head + 4);
  const int index = cursor_ ? params_.CUR_ImageIndex : params_.ICO_ImageIndex;
  if (index < 0 || index >= count_) {
    fail = false;  // no such picture: nothing to show, and no failure either
    return false;
  }
  params_.SetImageCount(count_);

  // The entries up to the selected one, the first 16 for the size list and, for the
  // 256 x 256 check, all of them where the stream has them.
  const int wanted = std::max(index + 1, std::min(count_, 16));
  std::vector<uint8_t> dir(static_cast<size_t>(count_ * kEntrySize));
  const int64_t got = std::max<int64_t>(0, stream_.Read(dir.data(), count_ * kEntrySize));
  if (got < wanted * kEntrySize) return false;
  for (int64_t i = 0; i < got / kEntrySize; ++i)
    if (dir[static_cast<size_t>(i * kEntrySize)] != 0) everyWidthByteZero_ = false;
  auto entryAt = [&](int i) {
    const uint8_t* e = dir.data() + static_cast<size_t>(i) * kEntrySize;
    return Entry{e[0], e[1], e[2], U16(e + 4), U16(e + 6), U32(e + 12)};
  };
  if (!cursor_) {
    params_.ICO_Sizes.fill({});
    params_.ICO_BitCount.fill(0);
    for (int i = 0; i < std::min(count_, 16); ++i) {
      const Entry e = entryAt(i);
      params_.ICO_Sizes[static_cast<size_t>(i)] = {e.width == 0 ? 256 : e.width,
                                                   e.height == 0 ? 256 : e.height};
      int bits =
          e.bitsOrHotY != 0 ? e.bitsOrHotY : BitsForColours(static_cast<uint32_t>(e.colours));
      params_.ICO_BitCount[static_cast<size_t>(i)] = bits != 0 ? bits : 24;
    }
  }
  entry_ = entryAt(index);
  if (cursor_) {
    params_.CUR_XHotSpot = entry_.planesOrHotX;
    params_.CUR_YHotSpot = entry_.bitsOrHotY;
  }
  // The picture's header must lie inside the stream.
  if (int64_t{entry_.offset} + kInfoHeader >= end_ - start_) return false;
  stream_.Seek(start_ + entry_.offset, TSeekOrigin::soBeginning);
  return true;
}

void IconReader::Run(bool check256, bool ignoreTransparency, std::unique_ptr<TZEMask>& alphaMask,
                     bool preview) {
  start_ = stream_.Position();
  end_ = stream_.Size();
  background_ = cursor_ ? params_.CUR_Background : params_.ICO_Background;

  if (!cursor_ && !params_.IsResource) {
    uint8_t magic[2];
    if (stream_.ReadExact(magic, 2) && magic[0] == 'B' && magic[1] == 'M') {
      // A bitmap file under an icon's name.
      stream_.Seek(start_, TSeekOrigin::soBeginning);
      BMPReadStream(stream_, bitmap_, end_ - start_, ignoreTransparency, alphaMask, false, preview,
                    progress_, params_);
      return;
    }
    stream_.Seek(start_, TSeekOrigin::soBeginning);
  }
  bool fail = false;
  if (!SelectPicture(fail)) {
    if (fail) SetAborting(progress_);
    return;
  }

  const int64_t dibStart = stream_.Position();
  uint8_t h[kInfoHeader];
  if (!stream_.ReadExact(h, kInfoHeader)) {
    SetAborting(progress_);
    return;
  }
  if (std::memcmp(h, kPngSignature, sizeof kPngSignature) == 0) {
    // A PNG image; a header query reads only its parameters.
    stream_.Seek(dibStart, TSeekOrigin::soBeginning);
    DecodePngStream(stream_, bitmap_, params_, preview, progress_);
    params_.SetImageCount(count_);
    return;
  }
  const int32_t headerWidth = I32(h + 4);
  const int32_t headerHeight = I32(h + 8) / 2;
  const int headerBits = U16(h + 14);
  if (params_.IsResource) {
    params_.SetImageIndex(0);
    if (!cursor_) params_.ICO_Sizes[0] = {headerWidth, headerHeight};
    entry_.width = headerWidth;
    entry_.height = headerHeight;
    entry_.bitsOrHotY = cursor_ ? 0 : headerBits;
    entry_.colours = 0;
  }
  params_.SetDpiX(PpmToDpi(I32(h + 24), ZEGlobalSettings().DefaultDPIX));
  params_.SetDpiY(PpmToDpi(I32(h + 28), ZEGlobalSettings().DefaultDPIY));

  bits_ = headerBits;
  if (bits_ == 0 && !cursor_) bits_ = entry_.bitsOrHotY;
  if (bits_ == 0) bits_ = BitsForColours(static_cast<uint32_t>(entry_.colours));
  if (bits_ == 0) {
    SetAborting(progress_);
    return;
  }
  params_.BitsPerSample = bits_ <= 8 ? bits_ : 8;
  params_.SamplesPerPixel = (cursor_ || bits_ <= 8) ? 1 : bits_ == 32 ? 4 : 3;

  if (params_.IsResource) {
    width_ = headerWidth;
    height_ = headerHeight;
  } else if (cursor_) {
    width_ = entry_.width == 0 ? 256 : entry_.width;
    height_ = entry_.height == 0 ? 256 : entry_.height;
  } else {
    width_ = entry_.width == 0 ? headerWidth : entry_.width;
    height_ = entry_.height == 0 ? headerHeight : entry_.height;
    // A directory that disagrees with the picture's own header (in either size) is wrong
    // more often than the header, as long as the header's size is one an icon can have.
    const bool widthDiffers = entry_.width != 0 && headerWidth != 0 && entry_.width != headerWidth;
    const bool heightDiffers =
        entry_.height != 0 && headerHeight != 0 && entry_.height != headerHeight;
    if ((widthDiffers || heightDiffers) && headerWidth > 0 && headerWidth < kMaxHeaderSize &&
        headerHeight > 0 && I32(h + 8) < kMaxHeaderSize) {
      width_ = headerWidth;
      height_ = headerHeight;
    }
  }
  if (width_ <= 0 || height_ <= 0) {
    SetAborting(progress_);
    return;
  }
  colourStride_ = (width_ * bits_ + 31) / 32 * 4;
  maskStride_ = (width_ + 31) / 32 * 4;

  params_.FreeColorMap();
  int64_t paletteSize = 0;
  if (cursor_) {
    paletteSize = entry_.colours == 255 ? 256 : entry_.colours;
    if (paletteSize == 0) paletteSize = bits_ < 31 ? int64_t{1} << bits_ : 0;
    if (paletteSize > 256) paletteSize = 0;
  } else if (bits_ <= 8) {
    paletteSize = int64_t{1} << bits_;
  }
  if (paletteSize > 0) {
    std::vector<uint8_t> raw(static_cast<size_t>(paletteSize * 4));
    if (!stream_.ReadExact(raw.data(), static_cast<int64_t>(raw.size()))) {
      SetAborting(progress_);
      return;
    }
    for (int64_t i = 0; i < paletteSize; ++i)
      params_.ColorMap.push_back(TRGB{raw[static_cast<size_t>(i * 4)],
                                      raw[static_cast<size_t>(i * 4 + 1)],
                                      raw[static_cast<size_t>(i * 4 + 2)]});
  }
  params_.Width = params_.OriginalWidth = static_cast<int>(width_);
  params_.Height = params_.OriginalHeight = static_cast<int>(height_);

  // The picture must be one that the data can justify.
  const int64_t rest = std::max<int64_t>(0, end_ - stream_.Position());
  int64_t need = 0;
  if (__builtin_mul_overflow(colourStride_, height_, &need) ||
      need > kMaxExpansion * rest + kExpansionSlack ||
      width_ * height_ > 8 * (kMaxExpansion * rest + kExpansionSlack) ||
      width_ * height_ > ZEMaxPixels) {
    SetAborting(progress_);
    return;
  }
  if (preview) return;
  Decode(check256, ignoreTransparency, alphaMask);
}

void IconReader::Decode(bool check256, bool ignoreTransparency,
                        std::unique_ptr<TZEMask>& alphaMask) {
  const bool native = !cursor_ && params_.NativePixelFormat;
  const bool paletted = bits_ == 4 || bits_ == 8;
  TZEPixelFormat format = ze24RGB;
  if (bits_ == 1)
    format = ze1g;
  else if (native && paletted)
    format = ze8p;
  if (native && bits_ != 1 && !paletted && bits_ != 24 && bits_ != 32) {
    SetAborting(progress_);  // no native form for this depth
    return;
  }
  const int w = static_cast<int>(width_), h = static_cast<int>(height_);
  if (!bitmap_.Allocate(w, h, format)) {
    SetAborting(progress_);
    return;
  }
  // A picture of the same size may have left its transparency in the bitmap.
  if (bitmap_.HasAlphaChannel()) bitmap_.RemoveAlphaChannel();
  std::array<TRGB, 256> lut{};  // black past the palette
  for (size_t i = 0; i < params_.ColorMap.size() && i < lut.size(); ++i)
    lut[i] = params_.ColorMap[i];
  if (format == ze8p) {
    for (int i = 0; i < 256; ++i) bitmap_.SetPalette(i, lut[static_cast<size_t>(i)]);
    bitmap_.SetPaletteUsed(1 << bits_);
  }
  TZEMask* mask = nullptr;
  if (!ignoreTransparency) {
    if (!alphaMask) alphaMask = std::make_unique<TZEMask>();
    mask = alphaMask.get();
    mask->AllocateBits(w, h, 8);
    mask->Fill(255);
  }
  progress_.per1 = 100.0 / static_cast<double>(height_);

  // Colour rows, then mask rows, both bottom row first.
  std::vector<uint8_t> colour(static_cast<size_t>(colourStride_ * height_));
  ReadPadded(colour.data(), static_cast<int64_t>(colour.size()));
  const int64_t maskBytes = maskStride_ * height_;
  const bool maskThere = end_ - stream_.Position() >= maskBytes;
  std::vector<uint8_t> maskRows(static_cast<size_t>(maskBytes));
  ReadPadded(maskRows.data(), maskBytes);
  auto masked = [&](int64_t fileRow, int64_t x) {
    return (maskRows[static_cast<size_t>(fileRow * maskStride_ + x / 8)] & (0x80 >> (x % 8))) != 0;
  };

  bool alphaAllZero = true;
  int lowestVisibleRow = -1;  // picture row of the first non-transparent pixel from the bottom
  const bool decodable = bits_ == 1 || paletted || bits_ == 24 || bits_ == 32;
  const bool whiteBackground = background_ == TRGB{255, 255, 255};
  for (int64_t k = 0; k < height_; ++k) {
    const int y = static_cast<int>(height_ - 1 - k);
    uint8_t* row = bitmap_.ScanLine(y);
    if (row == nullptr) {
      SetAborting(progress_);
      return;
    }
    uint8_t* a = mask != nullptr ? mask->GetScanLine(y) : nullptr;
    if (mask != nullptr && a == nullptr) {
      // No memory for the mask: the picture still loads, without transparency.
      alphaMask.reset();
      mask = nullptr;
    }
    const uint8_t* src = colour.data() + k * colourStride_;
    if (!decodable) {
      std::memset(row, 0, static_cast<size_t>(bitmap_.Rowlen()));
    } else if (bits_ == 1) {
      std::memcpy(row, src, static_cast<size_t>((width_ + 7) / 8));
      for (int64_t x = 0; x < width_; ++x) {
        if (!masked(k, x)) continue;
        if (a != nullptr) a[x] = 0;
        // Transparent pixels show the background, screen-inverting ones its opposite.
        if (whiteBackground) row[x / 8] ^= static_cast<uint8_t>(0x80 >> (x % 8));
      }
    } else if (paletted) {
      for (int64_t x = 0; x < width_; ++x) {
        const uint8_t index =
            bits_ == 8 ? src[x] : static_cast<uint8_t>((x & 1) ? src[x / 2] & 15 : src[x / 2] >> 4);
        const bool transparent = masked(k, x);
        if (native) {
          row[x] = index;
        } else {
          const TRGB c = transparent ? background_ : lut[index];
          row[x * 3] = c.b;
          row[x * 3 + 1] = c.g;
          row[x * 3 + 2] = c.r;
        }
        if (transparent && a != nullptr) a[x] = 0;
      }
    } else if (bits_ == 24) {
      std::memcpy(row, src, static_cast<size_t>(width_ * 3));
      if (a != nullptr && maskThere)
        for (int64_t x = 0; x < width_; ++x)
          if (masked(k, x)) a[x] = 0;
    } else {
      for (int64_t x = 0; x < width_; ++x) {
        row[x * 3] = src[x * 4];
        row[x * 3 + 1] = src[x * 4 + 1];
        row[x * 3 + 2] = src[x * 4 + 2];
        const uint8_t alpha = src[x * 4 + 3];
        if (a != nullptr) a[x] = alpha;
        if (alpha != 0) {
          alphaAllZero = false;
          if (lowestVisibleRow < 0) lowestVisibleRow = y;
        }
      }
    }
    DoProgress(progress_, static_cast<double>(k + 1));
  }
  // Pictures whose alpha bytes are all 0 keep their transparency in the mask rows.
  if (bits_ == 32 && alphaAllZero && mask != nullptr && maskThere) {
    for (int64_t k = 0; k < height_; ++k) {
      uint8_t* a = mask->GetScanLine(static_cast<int>(height_ - 1 - k));
      for (int64_t x = 0; a != nullptr && x < width_; ++x) a[x] = masked(k, x) ? 0 : 255;
    }
  }
  if (check256 && bits_ == 32 && height_ == 256 && everyWidthByteZero_ && lowestVisibleRow >= 0 &&
      lowestVisibleRow < 66)
    throw EZEInvalidIcon("Not valid 256x256 Icon");
  if (mask != nullptr) {
    mask->SyncFull();
    // An opaque icon needs no mask; cursors hand theirs back anyway.
    if (!cursor_ && mask->Full()) alphaMask.reset();
  }
}

}  // namespace

void ICOReadStream(TZEStream& stream, TZEBitmap& bitmap, TIOParams& params, bool check256,
                   bool ignoreTransparency, std::unique_ptr<TZEMask>& alphaMask,
                   TProgressRec& progress, bool preview) {
  IconReader(stream, bitmap, params, progress, false)
      .Run(check256, ignoreTransparency, alphaMask, preview);
}

void CURReadStream(TZEStream& stream, TZEBitmap& bitmap, TIOParams& params, bool ignoreTransparency,
                   std::unique_ptr<TZEMask>& alphaMask, TProgressRec& progress, bool preview) {
  IconReader(stream, bitmap, params, progress, true)
      .Run(false, ignoreTransparency, alphaMask, preview);
}

void ReadICOStream(TZEStream& stream, TZEBitmap& bitmap, TIOParams& params, TProgressRec& progress,
                   bool preview) {
  std::unique_ptr<TZEMask> mask;
  ICOReadStream(stream, bitmap, params, false, preview, mask, progress, preview);
  if (mask) bitmap.AlphaChannel()->CopyFromTZEMask(mask.get());
}

void ReadCURStream(TZEStream& stream, TZEBitmap& bitmap, TIOParams& params, TProgressRec& progress,
                   bool preview) {
  std::unique_ptr<TZEMask> mask;
  CURReadStream(stream, bitmap, params, preview, mask, progress, preview);
  if (mask) bitmap.AlphaChannel()->CopyFromTZEMask(mask.get());
}

}  // namespace zet
