// The pixels of a TIFF page: strips and tiles, their decompression a row at a time, the
// predictors, and the conversion of each row from the page's photometric interpretation
// and sample layout into the bitmap's pixel format.
//
// Every strip and tile is read from the stream within its bounds: offsets past the end
// give no bytes, counts are cut to the stream, and decompressed data is never expanded
// beyond what the strip's rows can hold. Rows whose data is missing read as zeros, so a
// damaged page shows what it still holds.
#include <zlib.h>
#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "formats/ccitt.h"
#include "formats/jpeg.h"
#include "formats/tiff_ifd.h"
#include "imaging/color_convert.h"
#include "imaging/settings.h"

namespace zet {

namespace {

constexpr int kMaxThumbnailPixels = 400;
// Planes held at once for planar strips; pages with more samples are not decoded.
constexpr uint32_t kMaxPlanes = 10;
constexpr uint32_t kMaxSamples = 64, kMaxBitsPerSample = 64;

enum : int { kPhotoWhite = 0, kPhotoBlack = 1, kPhotoRGB = 2, kPhotoPalette = 3 };
enum : int { kPhotoCMYK = 5, kPhotoYCbCr = 6, kPhotoLab = 8 };

inline uint8_t ReverseBits(uint8_t b) {
  b = static_cast<uint8_t>((b & 0xF0) >> 4 | (b & 0x0F) << 4);
  b = static_cast<uint8_t>((b & 0xCC) >> 2 | (b & 0x33) << 2);
  return static_cast<uint8_t>((b & 0xAA) >> 1 | (b & 0x55) << 1);
}

// Leaves the elements a resize adds uninitialised: for buffers filled before they are read.
template <class T>
struct TUninitAllocator : std::allocator<T> {
  template <class U>
  struct rebind {
    using other = TUninitAllocator<U>;
  };
  TUninitAllocator() = default;
  template <class U>
  TUninitAllocator(const TUninitAllocator<U>&) noexcept {}
  template <class U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
  template <class U, class... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
};
// Compressed strips and tiles as read from the stream.
using TBlockBytes = std::vector<uint8_t, TUninitAllocator<uint8_t>>;

// A byte buffer that grows without clearing what it adds: for output that is written
// before it is read.
class TByteBuffer {
 public:
  uint8_t* data() { return data_.get(); }
  size_t size() const { return size_; }
  void clear() { size_ = 0; }
  // Resizes; throws std::bad_alloc as a vector would.
  void resize(size_t n) {
    if (n > capacity_) {
      auto* p = static_cast<uint8_t*>(std::realloc(data_.get(), n));
      if (!p) throw std::bad_alloc();
      (void)data_.release();
      data_.reset(p);
      capacity_ = n;
    }
    size_ = n;
  }

 private:
  struct Free {
    void operator()(uint8_t* p) const { std::free(p); }
  };
  std::unique_ptr<uint8_t, Free> data_;
  size_t size_ = 0, capacity_ = 0;
};

// The bytes of one strip or tile and the state of its row-by-row decompression.
struct TStripState {
  TBlockBytes data;  // the compressed bytes as read
  // The compressed bytes: `data`, or the stream's own memory when it lies in memory.
  const uint8_t* bytes = nullptr;
  size_t size = 0;
  size_t used = 0;           // bytes consumed so far
  std::vector<uint8_t> row;  // one decompressed row
  TByteBuffer inflated;
  bool inflatedDone = false;
  int rowIndex = 0;
  int rows = 0;  // rows the strip holds
  bool noPredictor = false;
  void* lzw = nullptr;
  TTIFFLZWDecompFunc lzwFunc = nullptr;
  int64_t bitPos = 0;
  std::vector<uint8_t> refLine;
  // Uncompressed strips read straight from the stream, a row at a time.
  TZEStream* direct = nullptr;
  int64_t directLeft = 0;

  TStripState() = default;
  TStripState(const TStripState&) = delete;
  TStripState& operator=(const TStripState&) = delete;
  ~TStripState() { CloseLzw(); }
  void CloseLzw() {
    if (lzw && lzwFunc) lzwFunc(nullptr, 0, 0, lzw, 1);
    lzw = nullptr;
  }
  // Ready for the next strip or tile; the buffers keep their memory.
  void Reset() {
    CloseLzw();
    data.clear();
    bytes = nullptr;
    size = 0;
    used = 0;
    inflated.clear();
    inflatedDone = false;
    rowIndex = 0;
    rows = 0;
    noPredictor = false;
    bitPos = 0;
    refLine.clear();
    std::fill(row.begin(), row.end(), uint8_t{0});
    direct = nullptr;
    directLeft = 0;
  }
};

class TTIFFImageDecoder {
 public:
  TTIFFImageDecoder(TTIFFReaderContext& c, TZEBitmap& bitmap, std::unique_ptr<TZEMask>& mask,
                    TIOParams& params, TProgressRec& progress)
      : c_(c), bitmap_(bitmap), maskOwner_(mask), params_(params), progress_(progress) {}

  void Run(bool thumbnail);

 private:
  // Stream access relative to the file's base; bytes outside the stream are not read.
  template <class Bytes>
  bool ReadBlock(uint64_t offset, uint64_t count, Bytes& out, uint64_t limit);
  // ReadBlock for a strip or tile; a stream in memory is read where it lies.
  bool ReadStripBlock(uint64_t offset, uint64_t count, TStripState& strip, uint64_t limit);

  void ReadStrips();
  void ReadTiles();
  void ReadOldJPEG();
  // Decodes `rows` rows of `width` pixels of one chunky strip or tile into the bitmap at
  // (firstCol, firstRow).
  void DecodeStripRows(int firstRow, int rows, int width, TStripState& strip, int firstCol);
  void DecodePlanarRows(int firstRow, int rows, int width, std::vector<TStripState>& planes,
                        int firstCol);
  // Chunky YCbCr with subsampled chroma: blocks of h x v luma samples and one Cb, Cr pair.
  void DecodeSubsampledRows(int firstRow, int rows, int width, TStripState& strip, int firstCol);
  template <class Bytes>
  void DecodeJpegBlock(int firstRow, int firstCol, const Bytes& data);

  // The next decompressed row of the strip, at least rowLen bytes; null on failure.
  // With `raw`, the row is left as the compression gives it (no predictor), and may be
  // the decompressor's own memory rather than a copy.
  const uint8_t* DecompressRow(TStripState& s, size_t rowLen, int width, int spp, bool raw = false);
  void ApplyHorizontalPredictor(uint8_t* row, int width, int spp);
  void ApplyFloatPredictor(uint8_t* row, int width, int spp);
  // Unpacks samples below 8 bits to one byte each (and scales gray levels).
  const uint8_t* UnpackSamples(const uint8_t* row, int width, int spp);
  // Converts one row of chunky samples into bitmap row y from column x.
  void ConvertRow(const uint8_t* src, int y, int x, int width);

  size_t RowLength(int width, uint32_t spp) const {
    return (static_cast<uint64_t>(width) * spp * c_.BitsPerSample + 7) / 8;
  }
  // The most compressed bytes a strip or tile of `raw` decompressed bytes can need. A count
  // beyond it (or a missing one, which reads to the end of the file) would only make every
  // strip copy the rest of the file.
  uint64_t DataLimit(uint64_t raw) const {
    switch (c_.Compression) {
      case 1:
        return raw;
      case 2:
      case 3:
      case 4:
        return raw * 16 + 4096;  // fax codes of alternating single pixels run long
      case 7:
        return raw * 4 + 65536;
      default:
        return raw * 2 + 4096;  // LZW, Deflate and PackBits grow incompressible data little
    }
  }
  void ClearRow(int y) {
    if (uint8_t* line = bitmap_.ScanLine(y))
      std::memset(line, 0, static_cast<size_t>(bitmap_.Rowlen()));
  }
  void MarkWritten(int y, int x, int width) {
    if (x == 0 && width == width_ && static_cast<size_t>(y) < written_.size()) written_[y] = 1;
  }
  bool Progress() {
    ++val_;
    return DoProgress(progress_, val_);
  }
  uint16_t Word(const uint8_t* p) const {
    return c_.LittleEndian ? static_cast<uint16_t>(p[0] | p[1] << 8)
                           : static_cast<uint16_t>(p[0] << 8 | p[1]);
  }
  void PutWord(uint8_t* p, uint16_t v) const {
    if (c_.LittleEndian) {
      p[0] = static_cast<uint8_t>(v);
      p[1] = static_cast<uint8_t>(v >> 8);
    } else {
      p[0] = static_cast<uint8_t>(v >> 8);
      p[1] = static_cast<uint8_t>(v);
    }
  }
  TRGB Palette(unsigned index) const {
    return index < c_.ColorMap.size() ? c_.ColorMap[index] : TRGB{0, 0, 0};
  }

  TTIFFReaderContext& c_;
  TZEBitmap& bitmap_;
  std::unique_ptr<TZEMask>& maskOwner_;
  TZEMask* mask_ = nullptr;
  TIOParams& params_;
  TProgressRec& progress_;
  TZEStream* stream_ = nullptr;
  uint64_t base_ = 0, streamSize_ = 0;
  int width_ = 0, height_ = 0;
  TZEPixelFormat format_ = ze24RGB;
  double val_ = 0;
  std::vector<uint8_t> unpacked_, planarRow_, convert_;
  std::vector<uint8_t> written_;  // rows a strip wrote whole
  bool plainRgb_ = false;         // RGB rows need no colour management
};

template <class Bytes>
bool TTIFFImageDecoder::ReadBlock(uint64_t offset, uint64_t count, Bytes& out, uint64_t limit) {
  out.clear();
  if (offset >= streamSize_ || base_ >= streamSize_ - offset) return false;
  const uint64_t room = streamSize_ - base_ - offset;
  if (count == 0 || count > room) count = room;
  count = std::min(count, limit);
  out.resize(static_cast<size_t>(count));
  stream_->Seek(static_cast<int64_t>(base_ + offset), TSeekOrigin::soBeginning);
  const int64_t got = stream_->Read(out.data(), static_cast<int64_t>(count));
  out.resize(static_cast<size_t>(std::max<int64_t>(got, 0)));
  return !out.empty();
}

bool TTIFFImageDecoder::ReadStripBlock(uint64_t offset, uint64_t count, TStripState& strip,
                                       uint64_t limit) {
  const auto* memory = c_.Compression != 7 ? dynamic_cast<TZEMemoryStream*>(stream_) : nullptr;
  if (memory && memory->Data() && streamSize_ == static_cast<uint64_t>(stream_->Size())) {
    strip.data.clear();
    if (offset >= streamSize_ || base_ >= streamSize_ - offset) return false;
    const uint64_t room = streamSize_ - base_ - offset;
    if (count == 0 || count > room) count = room;
    count = std::min(count, limit);
    strip.bytes = memory->Data() + base_ + offset;
    strip.size = static_cast<size_t>(count);
    return count > 0;
  }
  const bool ok = ReadBlock(offset, count, strip.data, limit);
  strip.bytes = strip.data.data();
  strip.size = strip.data.size();
  return ok;
}

// Whether a row conversion exists for the page's samples. Pages without one are refused
// rather than shown as an empty picture.
bool Decodable(const TTIFFReaderContext& c) {
  const uint32_t spp = c.SamplesPerPixel, bps = c.BitsPerSample;
  const int pi = c.PhotometricInterpretation;
  const bool gray = pi == kPhotoWhite || pi == kPhotoBlack;
  const bool isFloat = c.SampleFormat == 3;
  if (c.Compression == 7) return true;  // the JPEG decoder knows its own layouts
  if (c.Compression >= 2 && c.Compression <= 4) return spp == 1 && bps == 1;
  if (c.PlanarConfiguration == 2 && spp > 1 &&
      ((bps != 8 && bps != 16 && bps != 32) || spp > kMaxPlanes))
    return false;
  if (spp == 1 && bps == 1 && pi != kPhotoPalette) return true;
  if (isFloat && !(gray && spp == 1 && bps == 32)) return false;
  switch (pi) {
    case kPhotoRGB:
      return (bps == 8 && spp >= 3) || (bps == 16 && (spp == 3 || spp == 4 || spp == 1));
    case kPhotoPalette:
      return !c.ColorMap.empty() && ((spp == 1 && bps <= 8) || (spp == 2 && bps == 8));
    case kPhotoWhite:
    case kPhotoBlack:
      return (spp == 1 && bps < 8) || bps == 8 || bps == 16 || (spp == 1 && bps == 32) ||
             (pi == kPhotoBlack && spp == 1 && bps == 12);
    case kPhotoCMYK:
      return spp >= 4 && (bps == 8 || (bps == 16 && spp == 4));
    case kPhotoLab:
      return spp == 3 && bps == 8;
    case kPhotoYCbCr:
      return spp == 3 && bps == 8 &&
             (c.PlanarConfiguration != 2 ||
              (c.YCbCrSubSampling[0] == 1 && c.YCbCrSubSampling[1] == 1));
    default:
      return false;
  }
}

TZEPixelFormat ChoosePixelFormat(const TTIFFReaderContext& c, bool native) {
  const uint32_t spp = c.SamplesPerPixel, bps = c.BitsPerSample;
  const int pi = c.PhotometricInterpretation;
  const bool gray = pi == kPhotoWhite || pi == kPhotoBlack;
  if (spp == 1 && bps == 1 && pi != kPhotoPalette) return ze1g;
  if (!native) return ze24RGB;
  if (pi == kPhotoPalette && spp == 1 && bps == 8) return ze8p;
  if (gray && spp == 1 && bps == 8) return ze8g;
  if (gray && bps == 16) return ze16g;
  if (gray && bps == 32 && c.SampleFormat == 3) return ze32f;
  if (gray && spp == 1 && bps == 12) return ze16g;
  if (pi == kPhotoCMYK && bps == 8 && spp >= 4) return zeCMYK;
  if (pi == kPhotoCMYK && bps == 16 && spp == 4) return zeCMYK;
  if (pi == kPhotoRGB && bps == 16 && spp == 3) return ze48RGB;
  return ze24RGB;
}

void TTIFFImageDecoder::Run(bool thumbnail) {
  stream_ = c_.MainIFD.Stream;
  plainRgb_ = ZEGlobalSettings().ConvertColorFunction == DefaultConvertColor &&
              !ZEGlobalSettings().EnableCMS;
  base_ = static_cast<uint64_t>(std::max<int64_t>(0, c_.MainIFD.StreamBase));
  streamSize_ = static_cast<uint64_t>(std::max<int64_t>(0, stream_->Size()));
  width_ = static_cast<int>(c_.ImageWidth);
  height_ = static_cast<int>(c_.ImageHeight);

  const uint32_t spp = c_.SamplesPerPixel;
  const int extra0 = c_.ExtraSamplesCount > 0 ? c_.ExtraSamplesVal[0] : -1;
  // Extra samples of unspecified meaning (value 0) are data, not transparency.
  bool alphaExtra = false;
  for (int k = 0; k < c_.ExtraSamplesCount; ++k)
    alphaExtra = alphaExtra || c_.ExtraSamplesVal[k] == 1 || c_.ExtraSamplesVal[k] == 2;
  const bool unspecifiedOnly = c_.ExtraSamplesCount > 0 && !alphaExtra;
  const bool wantMask =
      !unspecifiedOnly && ((spp == 4 && extra0 == 2) || (spp >= 4 && c_.ExtraSamplesCount > 0) ||
                           (spp == 2 && c_.BitsPerSample == 8) || (spp >= 2 && extra0 == 1) ||
                           (spp == 4 && c_.PhotometricInterpretation == kPhotoRGB));
  if (maskOwner_) {
    mask_ = maskOwner_.get();
  } else if (!c_.IgnoreAlpha && wantMask && width_ > 0 && height_ > 0) {
    maskOwner_ = std::make_unique<TZEMask>();
    mask_ = maskOwner_.get();
  }
  if (mask_) {
    mask_->AllocateBits(width_, height_, 8);
    mask_->Fill(255);
  }

  if (thumbnail && (width_ > kMaxThumbnailPixels || height_ > kMaxThumbnailPixels)) {
    SetAborting(progress_);
    return;
  }
  if (c_.Compression == 6 ||
      (c_.JPEGInterchangeFormat > 0 && c_.Compression != 5 && c_.Compression != 7 &&
       c_.JPEGProc < 2 && c_.Compression != 1 && c_.Compression != 32773)) {
    ReadOldJPEG();
    return;
  }
  // No picture has samples this wide or this many of them: the directory is damaged.
  if (width_ <= 0 || height_ <= 0 || spp == 0 || spp > kMaxSamples || c_.BitsPerSample == 0 ||
      c_.BitsPerSample > kMaxBitsPerSample) {
    SetAborting(progress_);
    return;
  }
  // A compression this reader does not know would show as an empty page: refuse it.
  switch (c_.Compression) {
    case 1:
    case 2:
    case 3:
    case 4:
    case 5:
    case 7:
    case 8:
    case 32773:
    case 32946:
      break;
    default:
      SetAborting(progress_);
      return;
  }
  if (!Decodable(c_)) {
    SetAborting(progress_);
    return;
  }
  if (c_.PhotometricInterpretation == kPhotoRGB && spp == 1 && c_.BitsPerSample == 1) {
    c_.PhotometricInterpretation = kPhotoBlack;
    params_.TIFF_PhotometInterpret = ioTIFF_BLACKISZERO;
  }
  format_ = ChoosePixelFormat(c_, params_.NativePixelFormat);
  if (!bitmap_.Allocate(width_, height_, format_)) {
    SetAborting(progress_);
    return;
  }
  if (format_ == ze8p) {
    for (int k = 0; k < 256; ++k) bitmap_.SetPalette(k, Palette(static_cast<unsigned>(k)));
  }
  // Rows the data does not reach show black, never what the memory held before. Strips
  // write whole rows: only those they miss are cleared, afterwards.
  const bool tiled = c_.TileWidth > 0 || c_.TileLength > 0;
  if (tiled) {
    for (int y = 0; y < height_; ++y) ClearRow(y);
  } else {
    written_.assign(static_cast<size_t>(height_), 0);
  }
  if (tiled) {
    if (c_.TileOffsets.empty() && !c_.StripOffsets.empty()) {
      c_.TileOffsets = c_.StripOffsets;
      c_.TileByteCounts = c_.StripByteCounts;
    }
    if (!c_.TileOffsets.empty()) ReadTiles();
  } else if (c_.StripOffsets.empty()) {
    SetAborting(progress_);
  } else {
    ReadStrips();
  }
  for (size_t y = 0; y < written_.size(); ++y)
    if (!written_[y]) ClearRow(static_cast<int>(y));
}

void TTIFFImageDecoder::ReadStrips() {
  const uint32_t spp = c_.SamplesPerPixel;
  const uint32_t rowsPerStrip = std::max<uint32_t>(1, c_.RowsPerStrip);
  progress_.per1 = 100.0 / height_;
  progress_.per2 = 100.0 / static_cast<double>(c_.StripOffsets.size());
  val_ = 0;
  const bool jpeg = c_.Compression == 7;
  if (c_.PlanarConfiguration != 2 || spp == 1) {
    const size_t rowLen = RowLength(width_, spp);
    TStripState strip;
    for (size_t i = 0; i < c_.StripOffsets.size() && !IsAborting(progress_); ++i) {
      const uint64_t firstRow = static_cast<uint64_t>(i) * rowsPerStrip;
      if (firstRow >= static_cast<uint64_t>(height_)) break;
      const int rows = static_cast<int>(std::min<uint64_t>(rowsPerStrip, height_ - firstRow));
      const uint64_t offset = c_.StripOffsets[i];
      const uint64_t count = i < c_.StripByteCounts.size() ? c_.StripByteCounts[i] : 0;
      strip.Reset();
      if (c_.Compression == 1) {
        // Uncompressed rows are read as they are needed: no strip buffer at all.
        if (offset >= streamSize_ || base_ >= streamSize_ - offset) continue;
        stream_->Seek(static_cast<int64_t>(base_ + offset), TSeekOrigin::soBeginning);
        strip.direct = stream_;
        strip.directLeft = static_cast<int64_t>(
            std::min<uint64_t>(streamSize_ - base_ - offset, static_cast<uint64_t>(rowLen) * rows));
      } else {
        if (!ReadStripBlock(offset, count, strip, DataLimit(static_cast<uint64_t>(rowLen) * rows)))
          continue;
      }
      if (jpeg) {
        DecodeJpegBlock(static_cast<int>(firstRow), 0, strip.data);
        continue;
      }
      DecodeStripRows(static_cast<int>(firstRow), rows, width_, strip, 0);
    }
    return;
  }
  // Planar: strip k of plane j is entry k + j x strips per plane.
  if (spp > kMaxPlanes) return;
  const size_t perPlane = c_.StripOffsets.size() / spp;
  for (size_t k = 0; k < perPlane && !IsAborting(progress_); ++k) {
    const uint64_t firstRow = static_cast<uint64_t>(k) * rowsPerStrip;
    if (firstRow >= static_cast<uint64_t>(height_)) break;
    const int rows = static_cast<int>(std::min<uint64_t>(rowsPerStrip, height_ - firstRow));
    std::vector<TStripState> planes(spp);
    for (uint32_t j = 0; j < spp; ++j) {
      const size_t i = k + j * perPlane;
      const uint64_t count = i < c_.StripByteCounts.size() ? c_.StripByteCounts[i] : 0;
      ReadStripBlock(c_.StripOffsets[i], count, planes[j],
                     DataLimit(static_cast<uint64_t>(RowLength(width_, 1)) * rows));
    }
    for (TStripState& p : planes) p.rows = rows;
    DecodePlanarRows(static_cast<int>(firstRow), rows, width_, planes, 0);
  }
}

void TTIFFImageDecoder::ReadTiles() {
  const uint32_t spp = c_.SamplesPerPixel;
  const bool planar = c_.PlanarConfiguration == 2 && spp > 1;
  if (planar && spp > kMaxPlanes) return;
  const int64_t tw = c_.TileWidth, tl = c_.TileLength;
  // A tile wider or higher than anything a page can be is damage, not a picture.
  if (tw <= 0 || tl <= 0 || tw > (1 << 16) || tl > (1 << 16)) {
    SetAborting(progress_);
    return;
  }
  const bool oneTile = params_.TIFF_GetTile >= 0;
  // With one tile requested the picture is that tile; the grid is the page's.
  const int64_t pageWidth = oneTile ? c_.MainIFD.ReadInteger(256, 0) : width_;
  if (pageWidth <= 0) return;
  const int64_t across = (pageWidth + tw - 1) / tw;
  progress_.per1 = 100.0 / height_;
  progress_.per2 = 100.0 / static_cast<double>(c_.TileOffsets.size());
  val_ = 0;
  size_t first = oneTile ? static_cast<size_t>(params_.TIFF_GetTile) : 0;
  const size_t rowLen = RowLength(static_cast<int>(tw), planar ? 1 : spp);
  // Planar pages hold every tile of the first plane, then every tile of the next.
  const size_t tiles = planar ? c_.TileOffsets.size() / spp : c_.TileOffsets.size();
  TStripState strip;
  for (size_t i = first; i < tiles && !IsAborting(progress_); ++i) {
    const int64_t col = oneTile ? 0 : static_cast<int64_t>(i % across) * tw;
    const int64_t row = oneTile ? 0 : static_cast<int64_t>(i / across) * tl;
    if (row >= height_) break;
    const uint64_t limit = DataLimit(static_cast<uint64_t>(rowLen) * static_cast<uint64_t>(tl));
    if (planar) {
      std::vector<TStripState> planes(spp);
      for (uint32_t j = 0; j < spp; ++j) {
        const size_t t = i + j * tiles;
        const uint64_t count = t < c_.TileByteCounts.size() ? c_.TileByteCounts[t] : 0;
        ReadStripBlock(c_.TileOffsets[t], count, planes[j], limit);
        planes[j].rows = static_cast<int>(tl);
      }
      DecodePlanarRows(static_cast<int>(row), static_cast<int>(tl), static_cast<int>(tw), planes,
                       static_cast<int>(col));
      if (oneTile) break;
      continue;
    }
    const uint64_t count = i < c_.TileByteCounts.size() ? c_.TileByteCounts[i] : 0;
    strip.Reset();
    if (ReadStripBlock(c_.TileOffsets[i], count, strip, limit)) {
      if (c_.Compression == 7)
        DecodeJpegBlock(static_cast<int>(row), static_cast<int>(col), strip.data);
      else
        DecodeStripRows(static_cast<int>(row), static_cast<int>(tl), static_cast<int>(tw), strip,
                        static_cast<int>(col));
    }
    if (oneTile) break;
  }
}

// One row of PackBits runs; what the data does not reach reads as zeros.
void UnpackBitsRow(TStripState& s, uint8_t* row, size_t rowLen) {
  const uint8_t* data = s.bytes;
  const size_t size = s.size;
  size_t got = 0;
  while (got < rowLen && s.used < size) {
    const int n = static_cast<int8_t>(data[s.used++]);
    if (n >= 0) {
      const size_t len = std::min<size_t>(static_cast<size_t>(n) + 1, size - s.used);
      const size_t keep = std::min(len, rowLen - got);
      const size_t whole = (keep + 15) & ~size_t{15};
      if (got + whole <= rowLen && s.used + whole <= size) {
        // Runs are short: 16 bytes at a time, the bytes past the run rewritten by the next.
        for (size_t k = 0; k < whole; k += 16) {
          uint8_t chunk[16];
          std::memcpy(chunk, data + s.used + k, 16);
          std::memcpy(row + got + k, chunk, 16);
        }
      } else {
        std::memcpy(row + got, data + s.used, keep);
      }
      got += keep;
      s.used += len;
    } else if (n != -128) {
      if (s.used >= size) break;
      const size_t len = static_cast<size_t>(1 - n);
      const size_t keep = std::min(len, rowLen - got);
      std::memset(row + got, data[s.used++], keep);
      got += keep;
    }
  }
  std::memset(row + got, 0, rowLen - got);
}

#if defined(__x86_64__)
// Five pixels a shuffle. The sixteenth byte keeps its place and value, so a row may be
// swapped where it stands. Answers the pixels done.
__attribute__((target("ssse3"))) size_t SwapRedBlue16(const uint8_t* src, uint8_t* dst,
                                                      size_t pixels) {
  const __m128i order = _mm_setr_epi8(2, 1, 0, 5, 4, 3, 8, 7, 6, 11, 10, 9, 14, 13, 12, 15);
  if (pixels < 6) return 0;
  // Each load comes before the store that overlaps it, which would otherwise stall it.
  __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src));
  size_t k = 0;
  for (; k + 11 <= pixels; k += 5, src += 15, dst += 15) {
    const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 15));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), _mm_shuffle_epi8(v, order));
    v = next;
  }
  _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), _mm_shuffle_epi8(v, order));
  return k + 5;
}
#endif

// Red, green, blue to blue, green, red; `dst` may be `src`. Without byte shuffles, two
// pixels at a time in a 64-bit word: green stays, red and blue trade places.
void SwapRedBlue(const uint8_t* src, uint8_t* dst, size_t pixels) {
  size_t k = 0;
#if defined(__x86_64__)
  static const bool shuffles = __builtin_cpu_supports("ssse3");
  if (shuffles) {
    k = SwapRedBlue16(src, dst, pixels);
    src += 3 * k;
    dst += 3 * k;
  }
#endif
  for (; k + 3 <= pixels; k += 2, src += 6, dst += 6) {
    uint64_t v;
    std::memcpy(&v, src, 8);
    if constexpr (__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__) {
      v = (v & 0x000000FF0000FF00u) | ((v >> 16) & 0x00000000FF0000FFu) |
          ((v << 16) & 0x0000FF0000FF0000u);
    } else {
      v = (v & 0x00FF0000FF000000u) | ((v << 16) & 0xFF0000FF00000000u) |
          ((v >> 16) & 0x0000FF0000FF0000u);
    }
    std::memcpy(dst, &v, 6);
  }
  for (; k < pixels; ++k, src += 3, dst += 3) {
    const uint8_t r = src[0], g = src[1], b = src[2];
    dst[0] = b;
    dst[1] = g;
    dst[2] = r;
  }
}

// Deflate cannot expand data by more than about a thousand times.
constexpr uint64_t kMaxDeflateRatio = 1032;

// Inflates the strip whole, never beyond `cap` bytes (what its rows can hold) nor beyond
// what its compressed size can expand to: data that would expand further ends there, and
// data that ends early leaves the rest zero. The buffer grows as the data fills it.
void Inflate(TStripState& s, uint64_t cap) {
  cap = std::min(cap, static_cast<uint64_t>(s.size) * kMaxDeflateRatio + 1024);
  z_stream z{};
  size_t produced = 0;
  // A plain zlib header (deflate, no preset dictionary) is skipped and the data inflated
  // raw: the checksum at its end costs a fifth of the time and a damaged one would only
  // discard rows that decoded well.
  const uint8_t* in = s.bytes;
  size_t inSize = s.size;
  const bool plain = inSize >= 2 && (in[0] & 0x0F) == 8 && (in[0] >> 4) <= 7 &&
                     ((in[0] << 8) | in[1]) % 31 == 0 && !(in[1] & 0x20);
  if (plain) {
    in += 2;
    inSize -= 2;
  }
  if ((plain ? inflateInit2(&z, -15) : inflateInit(&z)) == Z_OK) {
    z.next_in = const_cast<uint8_t*>(in);
    z.avail_in = static_cast<uInt>(std::min<size_t>(inSize, UINT32_MAX));
    uint64_t size = std::min<uint64_t>(cap, (s.size + 256) / 256 * 256 * 4);
    s.inflated.resize(static_cast<size_t>(size));
    while (produced < cap) {
      if (produced == s.inflated.size()) {
        size = std::min<uint64_t>(cap, size * 2);
        s.inflated.resize(static_cast<size_t>(size));
      }
      z.next_out = s.inflated.data() + produced;
      const size_t room =
          static_cast<size_t>(std::min<uint64_t>(s.inflated.size() - produced, UINT32_MAX));
      z.avail_out = static_cast<uInt>(room);
      const int r = inflate(&z, Z_NO_FLUSH);
      produced += room - z.avail_out;
      if (r != Z_OK) break;
    }
    inflateEnd(&z);
  }
  s.inflated.resize(produced);
}

const uint8_t* TTIFFImageDecoder::DecompressRow(TStripState& s, size_t rowLen, int width, int spp,
                                                bool raw) {
  const int bps = static_cast<int>(c_.BitsPerSample);
  const bool reverse = c_.FillOrder == 2 && bps <= 8;
  if (s.row.size() < rowLen + 8) s.row.assign(rowLen + 8, 0);
  uint8_t* row = s.row.data();
  const uint8_t* data = s.bytes;
  const size_t size = s.size;
  const uint8_t* out = row;
  switch (c_.Compression) {
    case 1:
      if (s.direct) {
        if (s.directLeft < static_cast<int64_t>(rowLen)) return nullptr;
        if (!s.direct->ReadExact(row, static_cast<int64_t>(rowLen))) return nullptr;
        s.directLeft -= static_cast<int64_t>(rowLen);
      } else {
        if (s.used >= size) return nullptr;
        const size_t n = std::min(rowLen, size - s.used);
        std::memcpy(row, data + s.used, n);
        std::memset(row + n, 0, rowLen - n);
        s.used += rowLen;
      }
      if (reverse)
        for (size_t k = 0; k < rowLen; ++k) row[k] = ReverseBits(row[k]);
      break;
    case 2: {
      if (s.used >= size) return nullptr;
      s.used += DecodeCCITTHuffmanRow(row, data + s.used, size - s.used, c_.FillOrder, width);
      break;
    }
    case 3:
    case 4: {
      if (s.refLine.empty()) s.refLine.assign(CCITTRowBytes(width) + 4, 0xFF);
      if (c_.Compression == 3 && !(c_.T4Options & 1))
        s.bitPos = DecodeCCITT1DRow(row, data, size, c_.FillOrder, s.bitPos, width);
      else
        s.bitPos =
            DecodeCCITT2DRow(row, data, size, c_.Compression == 3 ? true : (c_.T4Options & 4) != 0,
                             c_.FillOrder, s.bitPos, s.refLine.data(), width);
      break;
    }
    case 5: {
      if (!c_.LZWDecompFunc || size == 0) return nullptr;
      s.lzwFunc = c_.LZWDecompFunc;
      const uint8_t* r = c_.LZWDecompFunc(data, static_cast<int64_t>(size),
                                          static_cast<int>(rowLen), s.lzw, c_.FillOrder);
      if (!r) return nullptr;
      if (raw)
        out = r;
      else
        std::memcpy(row, r, rowLen);
      break;
    }
    case 8:
    case 32946: {
      if (!s.inflatedDone) {
        s.inflatedDone = true;
        Inflate(s, static_cast<uint64_t>(rowLen) * static_cast<uint64_t>(std::max(1, s.rows)));
      }
      const size_t at = static_cast<size_t>(s.rowIndex) * rowLen;
      if (raw && at + rowLen <= s.inflated.size()) {
        out = s.inflated.data() + at;
      } else if (at < s.inflated.size()) {
        const size_t n = std::min(rowLen, s.inflated.size() - at);
        std::memcpy(row, s.inflated.data() + at, n);
        std::memset(row + n, 0, rowLen - n);
      } else {
        std::memset(row, 0, rowLen);
      }
      break;
    }
    case 32773: {
      UnpackBitsRow(s, row, rowLen);
      if (reverse)
        for (size_t k = 0; k < rowLen; ++k) row[k] = ReverseBits(row[k]);
      break;
    }
    default:
      break;
  }
  ++s.rowIndex;
  if (s.noPredictor || raw) {
    // Subsampled blocks have no pixels to difference against.
  } else if (c_.Predictor == 2 &&
             (c_.Compression == 5 || c_.Compression == 8 || c_.Compression == 32946))
    ApplyHorizontalPredictor(row, width, spp);
  else if (c_.Predictor == 3 && bps == 32)
    ApplyFloatPredictor(row, width, spp);
  if (bps < 8 && bps != 1 && (c_.Compression < 2 || c_.Compression > 4))
    out = UnpackSamples(row, width, spp);
  return out;
}

void TTIFFImageDecoder::ApplyHorizontalPredictor(uint8_t* row, int width, int spp) {
  const int bps = static_cast<int>(c_.BitsPerSample);
  const size_t n = static_cast<size_t>(width) * spp;
  if (bps == 8) {
    // The running sums stay in registers for the common layouts.
    if (spp == 3 && n >= 3) {
      uint8_t r = row[0], g = row[1], b = row[2];
      for (size_t k = 3; k + 2 < n; k += 3) {
        row[k] = r = static_cast<uint8_t>(r + row[k]);
        row[k + 1] = g = static_cast<uint8_t>(g + row[k + 1]);
        row[k + 2] = b = static_cast<uint8_t>(b + row[k + 2]);
      }
    } else if (spp == 1 && n >= 1) {
      uint8_t v = row[0];
      for (size_t k = 1; k < n; ++k) row[k] = v = static_cast<uint8_t>(v + row[k]);
    } else {
      for (size_t k = spp; k < n; ++k) row[k] = static_cast<uint8_t>(row[k] + row[k - spp]);
    }
  } else if (bps == 16) {
    for (size_t k = spp; k < n; ++k)
      PutWord(row + 2 * k, static_cast<uint16_t>(Word(row + 2 * k) + Word(row + 2 * (k - spp))));
  }
}

void TTIFFImageDecoder::ApplyFloatPredictor(uint8_t* row, int width, int spp) {
  // Bytes were differenced across the row after being split into planes of most to
  // least significant bytes.
  const size_t n = static_cast<size_t>(width) * spp, bytes = n * 4;
  for (size_t k = static_cast<size_t>(spp); k < bytes; ++k)
    row[k] = static_cast<uint8_t>(row[k] + row[k - spp]);
  if (convert_.size() < bytes) convert_.resize(bytes);
  std::memcpy(convert_.data(), row, bytes);
  for (size_t k = 0; k < n; ++k) {
    for (int b = 0; b < 4; ++b) {
      const uint8_t v = convert_[static_cast<size_t>(b) * n + k];
      row[4 * k + (c_.LittleEndian ? 3 - b : b)] = v;
    }
  }
}

const uint8_t* TTIFFImageDecoder::UnpackSamples(const uint8_t* row, int width, int spp) {
  const int bps = static_cast<int>(c_.BitsPerSample);
  const size_t n = static_cast<size_t>(width) * spp;
  if (unpacked_.size() < n) unpacked_.resize(n);
  const bool gray =
      c_.PhotometricInterpretation == kPhotoWhite || c_.PhotometricInterpretation == kPhotoBlack;
  const unsigned maxValue = (1u << bps) - 1;
  size_t bit = 0;
  for (size_t k = 0; k < n; ++k, bit += static_cast<size_t>(bps)) {
    unsigned v = 0;
    for (int b = 0; b < bps; ++b) {
      const size_t at = bit + static_cast<size_t>(b);
      v = v << 1 | ((row[at >> 3] >> (7 - (at & 7))) & 1);
    }
    if (gray) v = bps == 7 ? v * 2 : v * 255 / maxValue;
    unpacked_[k] = static_cast<uint8_t>(v);
  }
  return unpacked_.data();
}

void TTIFFImageDecoder::DecodeStripRows(int firstRow, int rows, int width, TStripState& strip,
                                        int firstCol) {
  const int spp = static_cast<int>(c_.SamplesPerPixel);
  const size_t rowLen = RowLength(width, static_cast<uint32_t>(spp));
  strip.rows = rows;
  if (c_.PhotometricInterpretation == kPhotoYCbCr && spp == 3 && c_.BitsPerSample == 8 &&
      (c_.YCbCrSubSampling[0] != 1 || c_.YCbCrSubSampling[1] != 1)) {
    DecodeSubsampledRows(firstRow, rows, width, strip, firstCol);
    return;
  }
  const int lastRow = std::min(firstRow + rows, height_);
  if (format_ == ze24RGB && plainRgb_ && c_.PhotometricInterpretation == kPhotoRGB && spp == 3 &&
      c_.BitsPerSample == 8 && c_.Compression >= 5 && c_.Compression != 7) {
    // 8-bit RGB, the common case: the predictor's sums and the swap to the bitmap's blue,
    // green, red order in one pass, from the decompressor's row straight into the bitmap.
    const bool predictor = c_.Predictor == 2 && c_.Compression != 32773;
    const int visible = std::min(width, width_ - firstCol);
    // Whole rows of PackBits runs are unpacked in the bitmap and swapped where they are.
    const bool inPlace =
        c_.Compression == 32773 && c_.FillOrder != 2 && firstCol == 0 && width == width_;
    for (int y = firstRow; y < lastRow && !IsAborting(progress_); ++y) {
      if (inPlace) {
        if (uint8_t* line = bitmap_.ScanLine(y)) {
          UnpackBitsRow(strip, line, rowLen);
          SwapRedBlue(line, line, static_cast<size_t>(width));
          MarkWritten(y, 0, width);
        }
        if (!Progress()) break;
        continue;
      }
      const uint8_t* src = DecompressRow(strip, rowLen, width, spp, true);
      if (!src) {
        SetAborting(progress_);
        break;
      }
      uint8_t* line = bitmap_.ScanLine(y);
      if (visible > 0 && line) {
        MarkWritten(y, firstCol, visible);
        uint8_t* bgr = line + static_cast<size_t>(firstCol) * 3;
        if (predictor) {
          uint8_t r = 0, g = 0, b = 0;
          for (int k = 0; k < visible; ++k, src += 3, bgr += 3) {
            r = static_cast<uint8_t>(r + src[0]);
            g = static_cast<uint8_t>(g + src[1]);
            b = static_cast<uint8_t>(b + src[2]);
            bgr[0] = b;
            bgr[1] = g;
            bgr[2] = r;
          }
        } else {
          SwapRedBlue(src, bgr, static_cast<size_t>(visible));
        }
      }
      if (!Progress()) break;
    }
    return;
  }
  for (int y = firstRow; y < lastRow && !IsAborting(progress_); ++y) {
    if (c_.Compression == 1 && !strip.direct && strip.used >= strip.size) break;
    if ((c_.Compression == 2 || c_.Compression == 32773) && strip.used >= strip.size &&
        c_.BitsPerSample == 1)
      break;
    const uint8_t* src = DecompressRow(strip, rowLen, width, spp);
    if (!src) {
      // Uncompressed data that ends early is a short strip, not a failure.
      if (c_.Compression != 1 && c_.Compression != 2) SetAborting(progress_);
      break;
    }
    ConvertRow(src, y, firstCol, std::min(width, width_ - firstCol));
    if (!Progress()) break;
  }
}

void TTIFFImageDecoder::DecodeSubsampledRows(int firstRow, int rows, int width, TStripState& strip,
                                             int firstCol) {
  const int h = c_.YCbCrSubSampling[0], v = c_.YCbCrSubSampling[1];
  auto valid = [](int f) { return f == 1 || f == 2 || f == 4; };
  if (!valid(h) || !valid(v)) {
    SetAborting(progress_);
    return;
  }
  const size_t blocks = (static_cast<size_t>(width) + h - 1) / h;
  const size_t blockLen = static_cast<size_t>(h * v + 2);
  const size_t rowLen = blocks * blockLen;
  strip.noPredictor = true;
  // Deflate strips hold rows / v block rows.
  strip.rows = (rows + v - 1) / v;
  if (convert_.size() < static_cast<size_t>(width) * 3) convert_.resize(width * 3u);
  const int visible = std::min(width, width_ - firstCol);
  const int lastRow = std::min(firstRow + rows, height_);
  for (int y = firstRow; y < lastRow && !IsAborting(progress_); y += v) {
    const uint8_t* src = DecompressRow(strip, rowLen, width, 3);
    if (!src) {
      if (c_.Compression != 1) SetAborting(progress_);
      break;
    }
    for (int r = 0; r < v && y + r < lastRow; ++r) {
      for (size_t b = 0; b < blocks; ++b) {
        const uint8_t* p = src + b * blockLen;
        for (int i = 0; i < h; ++i) {
          const size_t x = b * h + i;
          if (x >= static_cast<size_t>(width)) break;
          uint8_t* d = convert_.data() + 3 * x;
          d[0] = p[r * h + i];
          d[1] = p[h * v];
          d[2] = p[h * v + 1];
        }
      }
      if (visible > 0) {
        uint8_t* line = bitmap_.ScanLine(y + r);
        MarkWritten(y + r, firstCol, visible);
        if (line)
          ConvertColor(convert_.data(), zecmsYCBCR, line + 3 * static_cast<size_t>(firstCol),
                       zecmsBGR, visible, params_);
      }
      if (!Progress()) return;
    }
  }
}

void TTIFFImageDecoder::DecodePlanarRows(int firstRow, int rows, int width,
                                         std::vector<TStripState>& planes, int firstCol) {
  const int spp = static_cast<int>(c_.SamplesPerPixel);
  const int bps = static_cast<int>(c_.BitsPerSample);
  if (bps != 8 && bps != 16 && bps != 32) return;
  const size_t bytes = static_cast<size_t>(bps / 8);
  const size_t planeLen = RowLength(width, 1);
  planarRow_.resize(planeLen * static_cast<size_t>(spp));
  const int lastRow = std::min(firstRow + rows, height_);
  const int visible = std::min(width, width_ - firstCol);
  for (int y = firstRow; y < lastRow && !IsAborting(progress_); ++y) {
    for (int j = 0; j < spp; ++j) {
      TStripState& plane = planes[static_cast<size_t>(j)];
      const uint8_t* src = plane.size == 0 ? nullptr : DecompressRow(plane, planeLen, width, 1);
      // A missing plane, or one whose data ran out, leaves its samples zero.
      if (!src) plane.size = 0;
      uint8_t* dst = planarRow_.data() + static_cast<size_t>(j) * bytes;
      for (int x = 0; x < width; ++x) {
        if (src)
          std::memcpy(dst, src + static_cast<size_t>(x) * bytes, bytes);
        else
          std::memset(dst, 0, bytes);
        dst += bytes * static_cast<size_t>(spp);
      }
    }
    ConvertRow(planarRow_.data(), y, firstCol, visible);
    if (!Progress()) break;
  }
}

void TTIFFImageDecoder::ConvertRow(const uint8_t* src, int y, int x, int width) {
  if (width <= 0 || y < 0 || y >= height_) return;
  uint8_t* line = bitmap_.ScanLine(y);
  if (!line) return;
  MarkWritten(y, x, width);
  uint8_t* m = mask_ ? mask_->GetScanLine(y) : nullptr;
  if (m) m += x;
  const int spp = static_cast<int>(c_.SamplesPerPixel);
  const int bps = static_cast<int>(c_.BitsPerSample);
  const int pi = c_.PhotometricInterpretation;
  const bool gray = pi == kPhotoWhite || pi == kPhotoBlack;
  const bool white = pi == kPhotoWhite;
  uint8_t* bgr = line + static_cast<size_t>(x) * 3;
  const int comp = c_.Compression;

  if (format_ == ze1g) {
    // ze1g keeps 1 = white; fax decoders already give white as 1.
    const bool invert =
        (white && (comp == 1 || comp >= 5)) || (pi == kPhotoBlack && (comp >= 2 && comp <= 4));
    uint8_t* d = line + x / 8;
    const size_t n = (static_cast<size_t>(width) + 7) / 8;
    for (size_t k = 0; k < n; ++k) d[k] = invert ? static_cast<uint8_t>(~src[k]) : src[k];
    return;
  }
  if (pi == kPhotoRGB && bps == 8 && spp >= 3) {
    if (spp == 3) {
      if (plainRgb_) {
        // Without colour management the conversion is a swap of red and blue.
        for (int k = 0; k < width; ++k, src += 3, bgr += 3) {
          const uint8_t r = src[0], g = src[1], b = src[2];
          bgr[0] = b;
          bgr[1] = g;
          bgr[2] = r;
        }
      } else {
        ConvertColor(src, zecmsRGB, bgr, zecmsBGR, width, params_);
      }
      return;
    }
    const int extra0 = c_.ExtraSamplesCount > 0 ? c_.ExtraSamplesVal[0] : 0;
    for (int k = 0; k < width; ++k, src += spp, bgr += 3) {
      uint8_t r = src[0], g = src[1], b = src[2];
      if (spp >= 4 && m) {
        const uint8_t a = src[3];
        m[k] = a;
        // Associated alpha: colours were multiplied by it.
        if (extra0 == 1 && a != 0 && a != 255) {
          r = static_cast<uint8_t>(std::min(255, r * 255 / a));
          g = static_cast<uint8_t>(std::min(255, g * 255 / a));
          b = static_cast<uint8_t>(std::min(255, b * 255 / a));
        }
      }
      bgr[0] = b;
      bgr[1] = g;
      bgr[2] = r;
    }
    return;
  }
  if (pi == kPhotoRGB && bps == 16 && (spp == 3 || spp == 4)) {
    if (format_ == ze48RGB) {
      uint16_t* d = reinterpret_cast<uint16_t*>(line) + static_cast<size_t>(x) * 3;
      for (int k = 0; k < width; ++k, src += 2 * spp)
        for (int s = 0; s < 3; ++s) d[3 * k + s] = Word(src + 2 * s);
      return;
    }
    if (convert_.size() < static_cast<size_t>(width) * 6) convert_.resize(width * 6u);
    for (int k = 0; k < width; ++k)
      for (int s = 0; s < 3; ++s) {
        const uint16_t v = Word(src + 2 * (k * spp + s));
        convert_[6 * k + 2 * s] = static_cast<uint8_t>(v);
        convert_[6 * k + 2 * s + 1] = static_cast<uint8_t>(v >> 8);
      }
    ConvertColor(convert_.data(), zecmsRGB48, bgr, zecmsBGR, width, params_);
    if (m && spp == 4) {
      const bool associated = c_.ExtraSamplesCount > 0 && c_.ExtraSamplesVal[0] == 1;
      for (int k = 0; k < width; ++k) {
        const unsigned a = Word(src + 2 * (k * 4 + 3)) >> 8;
        m[k] = static_cast<uint8_t>(a);
        // Associated alpha: colours were multiplied by it.
        if (associated && a != 0 && a != 255)
          for (int c = 0; c < 3; ++c)
            bgr[3 * k + c] = static_cast<uint8_t>(std::min(255u, bgr[3 * k + c] * 255u / a));
      }
    }
    return;
  }
  if (pi == kPhotoRGB && bps == 16 && spp == 1) {
    for (int k = 0; k < width; ++k, bgr += 3) {
      const unsigned v = static_cast<unsigned>(src[2 * k] | src[2 * k + 1] << 8);
      bgr[2] = static_cast<uint8_t>(((v >> 10) & 31) * 8);
      bgr[1] = static_cast<uint8_t>(((v >> 5) & 31) * 8);
      bgr[0] = static_cast<uint8_t>((v & 31) * 8);
    }
    return;
  }
  if (pi == kPhotoPalette) {
    if (spp == 1 && bps == 1) {
      for (int k = 0; k < width; ++k, bgr += 3) {
        const TRGB c = Palette((src[k >> 3] >> (7 - (k & 7))) & 1);
        std::memcpy(bgr, &c, 3);
      }
    } else if (spp == 2 && bps == 8) {
      for (int k = 0; k < width; ++k, bgr += 3) {
        const TRGB c = Palette(src[2 * k]);
        std::memcpy(bgr, &c, 3);
        if (m) m[k] = src[2 * k + 1];
      }
    } else if (spp == 1 && bps <= 8) {
      if (format_ == ze8p) {
        std::memcpy(line + x, src, static_cast<size_t>(width));
      } else {
        for (int k = 0; k < width; ++k, bgr += 3) {
          const TRGB c = Palette(src[k]);
          std::memcpy(bgr, &c, 3);
        }
      }
    }
    return;
  }
  if (gray && spp == 1 && bps < 8) {
    for (int k = 0; k < width; ++k) {
      const uint8_t g = white ? static_cast<uint8_t>(255 - src[k]) : src[k];
      if (format_ == ze8g) {
        line[x + k] = g;
      } else {
        bgr[3 * k] = bgr[3 * k + 1] = bgr[3 * k + 2] = g;
      }
    }
    return;
  }
  if (gray && bps == 8) {
    if (format_ == ze8g && spp == 1) {
      if (white)
        for (int k = 0; k < width; ++k) line[x + k] = static_cast<uint8_t>(255 - src[k]);
      else
        std::memcpy(line + x, src, static_cast<size_t>(width));
      return;
    }
    for (int k = 0; k < width; ++k, bgr += 3) {
      const uint8_t g = white ? static_cast<uint8_t>(255 - src[k * spp]) : src[k * spp];
      bgr[0] = bgr[1] = bgr[2] = g;
      if (m && spp >= 2) m[k] = src[k * spp + 1];
    }
    return;
  }
  if (gray && bps == 16) {
    const int shift = c_.Software.compare(0, 15, "Look@Molli v1.1") == 0 ? 4 : 8;
    for (int k = 0; k < width; ++k) {
      uint16_t v = Word(src + 2 * static_cast<size_t>(k) * spp);
      if (!white && c_.SampleFormat == 2) v = static_cast<uint16_t>(v + 32768);
      if (white) v = static_cast<uint16_t>(65535 - v);
      if (format_ == ze16g) {
        uint8_t* d = line + 2 * static_cast<size_t>(x + k);
        d[0] = static_cast<uint8_t>(v);
        d[1] = static_cast<uint8_t>(v >> 8);
      } else {
        const uint8_t g = static_cast<uint8_t>(std::min<unsigned>(v >> shift, 255));
        bgr[3 * k] = bgr[3 * k + 1] = bgr[3 * k + 2] = g;
      }
      if (m && spp >= 2) m[k] = src[2 * static_cast<size_t>(k) * spp + (c_.LittleEndian ? 3 : 2)];
    }
    return;
  }
  if (pi == kPhotoBlack && spp == 1 && bps == 12) {
    for (int k = 0; k < width; ++k) {
      const uint8_t* p = src + (k / 2) * 3;
      const unsigned v = (k & 1) ? ((p[1] & 15u) << 8 | p[2]) : (p[0] << 4 | p[1] >> 4);
      if (format_ == ze16g) {
        const unsigned w = v * 16;
        line[2 * (x + k)] = static_cast<uint8_t>(w);
        line[2 * (x + k) + 1] = static_cast<uint8_t>(w >> 8);
      } else {
        bgr[3 * k] = bgr[3 * k + 1] = bgr[3 * k + 2] = static_cast<uint8_t>(v / 16);
      }
    }
    return;
  }
  if (pi == kPhotoBlack && spp == 1 && bps == 32 && c_.SampleFormat == 3) {
    for (int k = 0; k < width; ++k) {
      const uint8_t* p = src + 4 * k;
      const uint32_t bits = c_.LittleEndian ? static_cast<uint32_t>(p[0] | p[1] << 8 | p[2] << 16) |
                                                  static_cast<uint32_t>(p[3]) << 24
                                            : static_cast<uint32_t>(p[3] | p[2] << 8 | p[1] << 16) |
                                                  static_cast<uint32_t>(p[0]) << 24;
      float f;
      std::memcpy(&f, &bits, 4);
      if (format_ == ze32f) {
        std::memcpy(line + 4 * static_cast<size_t>(x + k), &f, 4);
      } else {
        const float v = std::isnan(f) ? 0.0f : std::clamp(f, 0.0f, 1.0f);
        bgr[3 * k] = bgr[3 * k + 1] = bgr[3 * k + 2] = static_cast<uint8_t>(v * 255.0f);
      }
    }
    return;
  }
  if (gray && spp == 1 && bps == 32 && c_.SampleFormat != 3) {
    // 32-bit integers: the most significant byte, signed values moved to 0 .. 2^32 - 1.
    for (int k = 0; k < width; ++k) {
      const uint8_t* p = src + 4 * k;
      uint8_t g = c_.LittleEndian ? p[3] : p[0];
      if (c_.SampleFormat == 2) g = static_cast<uint8_t>(g + 128);
      if (white) g = static_cast<uint8_t>(255 - g);
      bgr[3 * k] = bgr[3 * k + 1] = bgr[3 * k + 2] = g;
    }
    return;
  }
  if (pi == kPhotoCMYK && spp >= 4 && (bps == 8 || (bps == 16 && spp == 4))) {
    const size_t step = static_cast<size_t>(spp) * (bps / 8);
    if (convert_.size() < static_cast<size_t>(width) * 4) convert_.resize(width * 4u);
    uint8_t* inks = format_ == zeCMYK ? line + static_cast<size_t>(x) * 4 : convert_.data();
    for (int k = 0; k < width; ++k) {
      const uint8_t* p = src + k * step;
      for (int s = 0; s < 4; ++s) {
        const uint8_t v = bps == 8 ? p[s] : static_cast<uint8_t>(Word(p + 2 * s) >> 8);
        inks[4 * k + s] = static_cast<uint8_t>(255 - v);
      }
      if (m && bps == 8 && spp >= 5 && c_.ExtraSamplesCount > 0 && c_.ExtraSamplesVal[0] >= 1)
        m[k] = p[4];
    }
    if (format_ != zeCMYK) ConvertColor(inks, zecmsCMYK, bgr, zecmsBGR, width, params_);
    return;
  }
  if (pi == kPhotoLab && spp == 3 && bps == 8) {
    ConvertColor(src, zecmsCIELab, bgr, zecmsBGR, width, params_);
    return;
  }
  if (pi == kPhotoYCbCr && spp == 3 && bps == 8) {
    // Subsampled rows are decoded by blocks before they get here.
    if (c_.YCbCrSubSampling[0] == 1 && c_.YCbCrSubSampling[1] == 1)
      ConvertColor(src, zecmsYCBCR, bgr, zecmsBGR, width, params_);
    return;
  }
}

template <class Bytes>
void TTIFFImageDecoder::DecodeJpegBlock(int firstRow, int firstCol, const Bytes& data) {
  if (data.empty()) return;
  TZEMemoryStream input(data.data(), data.size());
  TZEMemoryStream tables(c_.JPEGTables.data(), c_.JPEGTables.size());
  const bool haveTables = !c_.JPEGTables.empty();
  TIOParams jp;
  jp.JPEG_Scale = ioJPEG_FULLSIZE;
  jp.GetMetaData = false;
  jp.InputICCProfile = params_.InputICCProfile;
  TZEBitmap block;
  // The decoder shares the page's abort flag: a strip it cannot decode fails the page,
  // keeping the strips before it.
  TProgressRec rec;
  rec.Aborting = progress_.Aborting;
  TJpegDecodeOptions options;
  options.TablesStream = haveTables ? &tables : nullptr;
  options.NativePixelFormat = params_.NativePixelFormat;
  options.ReadICCProfile = true;
  options.DiscardAppliedProfile = false;
  options.InvertCMYK = true;
  options.ReadMetadata = false;
  options.RawComponents = haveTables && c_.PhotometricInterpretation == kPhotoRGB;
  DecodeJpegStream(input, block, jp, rec, options);
  if (block.IsEmpty()) return;
  const bool swap = options.RawComponents && block.PixelFormat() == ze24RGB;
  const int rows = std::min(block.Height(), height_ - firstRow);
  const int cols = std::min(block.Width(), width_ - firstCol);
  if (rows <= 0 || cols <= 0) return;
  const TZEPixelFormat bf = block.PixelFormat();
  for (int y = 0; y < rows; ++y) {
    uint8_t* d = bitmap_.ScanLine(firstRow + y);
    if (bf == format_ || (bf == ze8g && format_ == ze24RGB) || (bf == ze24RGB && format_ == ze8g))
      MarkWritten(firstRow + y, firstCol, cols);
    uint8_t* s = block.ScanLine(y);
    if (!d || !s) continue;
    if (bf == format_ && (bf == ze24RGB || bf == ze8g || bf == zeCMYK)) {
      const size_t px = static_cast<size_t>(ZEBitsPerPixel[bf] / 8);
      std::memcpy(d + px * firstCol, s, px * cols);
      if (swap)
        for (int k = 0; k < cols; ++k) std::swap(d[3 * (firstCol + k)], d[3 * (firstCol + k) + 2]);
    } else if (bf == ze8g && format_ == ze24RGB) {
      for (int k = 0; k < cols; ++k)
        d[3 * (firstCol + k)] = d[3 * (firstCol + k) + 1] = d[3 * (firstCol + k) + 2] = s[k];
    } else if (bf == ze24RGB && format_ == ze8g) {
      for (int k = 0; k < cols; ++k) d[firstCol + k] = s[3 * k + 1];
    }
  }
  if (!Progress()) return;
}

// Length of the JPEG data at p: up to and including its end-of-image marker, 0 when
// there is none.
size_t MeasureJpeg(const uint8_t* p, size_t n) {
  size_t i = 0;
  while (i + 1 < n) {
    if (p[i] != 0xFF) {
      ++i;
      continue;
    }
    const uint8_t code = p[i + 1];
    if (code == 0xD9) return i + 2;
    if ((code >= 0xC0 && code <= 0xCF) || (code >= 0xDA && code <= 0xFE)) {
      if (i + 3 >= n) return 0;
      i += 2 + static_cast<size_t>(p[i + 2] << 8 | p[i + 3]);
    } else {
      i += 2;
    }
  }
  return 0;
}

void TTIFFImageDecoder::ReadOldJPEG() {
  TIOParams jp;
  jp.NativePixelFormat = false;
  jp.JPEG_Scale = ioJPEG_FULLSIZE;
  jp.GetMetaData = false;
  bool aborting = false;
  TProgressRec rec;
  rec.Aborting = &aborting;
  const uint64_t header = static_cast<uint64_t>(std::max<int64_t>(0, c_.JPEGInterchangeFormat));
  if (c_.StripByteCounts.empty()) {
    // One JPEG datastream for the whole page, at the interchange offset or the first strip.
    const uint64_t at = header > 0 ? header : (c_.StripOffsets.empty() ? 0 : c_.StripOffsets[0]);
    std::vector<uint8_t> data;
    if (at == 0 || !ReadBlock(at, 0, data, std::numeric_limits<uint64_t>::max())) {
      SetAborting(progress_);
      return;
    }
    const size_t len = MeasureJpeg(data.data(), data.size());
    if (len == 0) {
      SetAborting(progress_);
      return;
    }
    TZEMemoryStream input(data.data(), len);
    DecodeJpegStream(input, bitmap_, jp, progress_, {.ReadICCProfile = true});
    return;
  }
  if (width_ <= 0 || height_ <= 0 || !bitmap_.Allocate(width_, height_, ze24RGB)) {
    SetAborting(progress_);
    return;
  }
  for (int y = 0; y < height_; ++y) ClearRow(y);
  // Each strip is a scan that needs the tables at the interchange offset; strips after
  // the first also repeat the scan header that only the first one carries.
  std::vector<uint8_t> tables, scanHeader;
  if (header > 0 && c_.JPEGInterchangeFormatLength > 0)
    ReadBlock(header, static_cast<uint64_t>(c_.JPEGInterchangeFormatLength), tables,
              std::numeric_limits<uint64_t>::max());
  // Where the frame header's height lies within the tables, 0 when they have none.
  size_t sofHeight = 0;
  for (size_t i = 2; i + 8 < tables.size();) {
    if (tables[i] != 0xFF) break;
    const uint8_t code = tables[i + 1];
    if (code >= 0xC0 && code <= 0xCF && code != 0xC4 && code != 0xC8 && code != 0xCC) {
      sofHeight = i + 5;
      break;
    }
    i += 2 + static_cast<size_t>(tables[i + 2] << 8 | tables[i + 3]);
  }
  const uint32_t rowsPerStrip = std::max<uint32_t>(1, c_.RowsPerStrip);
  const size_t strips = c_.StripOffsets.size();
  for (size_t i = 0; i < strips && !IsAborting(progress_); ++i) {
    const uint64_t firstRow = static_cast<uint64_t>(i) * rowsPerStrip;
    if (firstRow >= static_cast<uint64_t>(height_)) break;
    std::vector<uint8_t> strip;
    const uint64_t count = i < c_.StripByteCounts.size() ? c_.StripByteCounts[i] : 0;
    if (!ReadBlock(c_.StripOffsets[i], count, strip, std::numeric_limits<uint64_t>::max()))
      continue;
    if (i == 0 && strip.size() >= 4 && strip[0] == 0xFF) {
      const size_t len = std::min(strip.size(), 2 + static_cast<size_t>(strip[2] << 8 | strip[3]));
      scanHeader.assign(strip.begin(), strip.begin() + static_cast<std::ptrdiff_t>(len));
    }
    std::vector<uint8_t> joined = tables;
    // The frame header gives the page's height: make it the strip's, so that the decoder
    // allocates and decodes one strip and not the whole page each time.
    const int stripRows =
        std::min<int>(static_cast<int>(rowsPerStrip), height_ - static_cast<int>(firstRow));
    if (sofHeight > 0 && sofHeight + 1 < joined.size()) {
      joined[sofHeight] = static_cast<uint8_t>(stripRows >> 8);
      joined[sofHeight + 1] = static_cast<uint8_t>(stripRows);
    }
    if (i > 0) joined.insert(joined.end(), scanHeader.begin(), scanHeader.end());
    joined.insert(joined.end(), strip.begin(), strip.end());
    TZEMemoryStream input(joined.data(), joined.size());
    TZEBitmap part;
    aborting = false;
    const int rows = DecodeJpegStream(input, part, jp, rec,
                                      {.MaxRows = static_cast<int>(rowsPerStrip),
                                       .ReadICCProfile = false,
                                       .ReadMetadata = false});
    // A strip that decoded mostly is kept; the decoder's complaint about the rest is not
    // the page's failure.
    if (aborting && rows * 2 <= static_cast<int>(rowsPerStrip)) continue;
    if (part.IsEmpty() || part.PixelFormat() != ze24RGB) continue;
    const int n = std::min<int>({part.Height(), rows, height_ - static_cast<int>(firstRow)});
    const int cols = std::min(part.Width(), width_);
    for (int y = 0; y < n; ++y)
      std::memcpy(bitmap_.ScanLine(static_cast<int>(firstRow) + y), part.ScanLine(y),
                  static_cast<size_t>(cols) * 3);
    progress_.per1 = 100.0 / static_cast<double>(strips);
    DoProgress(progress_, static_cast<double>(i));
  }
}

}  // namespace

void ReadTIFFPixels(TTIFFReaderContext& context, TZEBitmap& bitmap, std::unique_ptr<TZEMask>& mask,
                    TIOParams& params, TProgressRec& progress, bool thumbnail) {
  TTIFFImageDecoder(context, bitmap, mask, params, progress).Run(thumbnail);
}

}  // namespace zet
