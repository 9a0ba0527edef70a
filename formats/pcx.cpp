#include "formats/pcx.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "formats/palette_rows.h"
#include "imaging/byte_order.h"
#include "imaging/settings.h"

namespace zet {

namespace {

constexpr uint32_t kDcxMagic = 0x3ADE68B1;
constexpr int kDcxMaxPages = 1024;
constexpr int64_t kHeaderSize = 128;
constexpr int64_t kEndPaletteSize = 768;

// A picture may ask for at most this many line bytes per byte of data (plus the slack):
// a run gives 63 bytes from 2, and truncated files still show what they hold. Beyond that
// a few bytes would make us allocate gigabytes.
constexpr int64_t kMaxRleExpansion = 32;
constexpr int64_t kMaxRawExpansion = 2;
constexpr int64_t kExpansionSlack = 1 << 20;
constexpr int64_t kReadBlock = 64 * 1024;

// The picture's bytes, read from the stream in blocks and never past `size`.
class ByteSource {
 public:
  ByteSource(TZEStream& stream, int64_t size) : stream_(stream), left_(std::max<int64_t>(0, size)) {
    buffer_.resize(static_cast<size_t>(std::min(left_, kReadBlock)));
  }

  // The next byte, -1 at the end.
  int Next() {
    if (pos_ < fill_ || Refill()) return buffer_[pos_++];
    return -1;
  }

  // The bytes buffered and not yet taken; Skip(n) takes n of them.
  const uint8_t* Cursor() const { return buffer_.data() + pos_; }
  size_t Available() const { return fill_ - pos_; }
  void Skip(size_t n) { pos_ += n; }

  // Up to n bytes; returns how many there were.
  int64_t Take(uint8_t* dst, int64_t n) {
    int64_t done = 0;
    while (done < n && (pos_ < fill_ || Refill())) {
      const int64_t k = std::min(n - done, static_cast<int64_t>(fill_ - pos_));
      std::memcpy(dst + done, buffer_.data() + pos_, static_cast<size_t>(k));
      pos_ += static_cast<size_t>(k);
      done += k;
    }
    return done;
  }

 private:
  bool Refill() {
    if (left_ <= 0) return false;
    const int64_t got =
        stream_.Read(buffer_.data(), std::min(left_, static_cast<int64_t>(buffer_.size())));
    if (got <= 0) {
      left_ = 0;
      return false;
    }
    left_ -= got;
    fill_ = static_cast<size_t>(got);
    pos_ = 0;
    return true;
  }

  TZEStream& stream_;
  int64_t left_;
  std::vector<uint8_t> buffer_;
  size_t pos_ = 0;
  size_t fill_ = 0;
};

enum class Layout { kNone, kMono, kCrumbs, kNibbles, kPalette8, kPlanes4, kRgb };

class PcxReader {
 public:
  PcxReader(TZEStream& stream, TZEBitmap& bitmap, TIOParams& params, TProgressRec& progress)
      : stream_(stream), bitmap_(bitmap), params_(params), progress_(progress) {}

  void Run(int64_t dataSize, bool preview);

 private:
  bool ReadHeader(int64_t dataSize);
  // Decodes the next lineBytes_ bytes of the picture into line_; zeros where data ends.
  void DecodeLine();
  void ConvertRow(uint8_t* row);
  // Pixels [from, width) get what stands for "no data": palette entry 0, black for RGB.
  void FillRow(uint8_t* row, int64_t from);

  TZEStream& stream_;
  TZEBitmap& bitmap_;
  TIOParams& params_;
  TProgressRec& progress_;

  int64_t start_ = 0;
  int64_t dataEnd_ = 0;  // the pixel data ends here (before an end palette)
  bool rle_ = false;
  int bits_ = 0;
  int planes_ = 0;
  int64_t bytesPerLine_ = 0;
  int64_t width_ = 0;
  int64_t height_ = 0;
  Layout layout_ = Layout::kNone;
  std::array<TRGB, 16> headerPalette_{};
  std::array<TRGB, 256> endPalette_{};

  ByteSource* src_ = nullptr;
  bool dataEnded_ = false;
  bool lineCleared_ = false;
  std::vector<uint8_t> line_;  // all planes of one row
  int64_t lineBytes_ = 0;
  int runLeft_ = 0;  // a run that crosses into the next line
  uint8_t runValue_ = 0;
  std::array<uint32_t, 256> lut_{};  // palette as packed blue, green, red
};

bool PcxReader::ReadHeader(int64_t dataSize) {
  uint8_t h[kHeaderSize];
  if (dataSize < kHeaderSize || !stream_.ReadExact(h, kHeaderSize)) return false;
  const int encoding = h[2];
  bits_ = h[3];
  if (h[0] != 0x0A || bits_ > 8 || encoding > 1) return false;
  rle_ = encoding == 1;
  width_ = int64_t{U16(h + 8)} - U16(h + 4) + 1;
  height_ = int64_t{U16(h + 10)} - U16(h + 6) + 1;
  // A window whose end lies before its start holds no picture.
  if (width_ < 1 || height_ < 1) return false;
  planes_ = h[65];
  bytesPerLine_ = U16(h + 66);
  for (int i = 0; i < 16; ++i)
    headerPalette_[i] = CreateRGB(h[16 + 3 * i], h[17 + 3 * i], h[18 + 3 * i]);

  params_.SetImageCount(1);
  const int dpiX = U16(h + 12), dpiY = U16(h + 14);
  if (dpiX == 0 || dpiY == 0) {
    params_.SetDpiX(ZEGlobalSettings().DefaultDPIX);
    params_.SetDpiY(ZEGlobalSettings().DefaultDPIY);
  } else {
    params_.SetDpiX(dpiX);
    params_.SetDpiY(dpiY);
  }

  dataEnd_ = start_ + dataSize;
  if (planes_ == 1 && bits_ > 4) {
    // The 256-colour palette closes the picture; its marker byte is not trusted. A file
    // too short to hold one keeps a black palette.
    if (dataSize >= kHeaderSize + kEndPaletteSize) {
      uint8_t p[kEndPaletteSize];
      stream_.Seek(dataEnd_ - kEndPaletteSize, TSeekOrigin::soBeginning);
      if (stream_.ReadExact(p, kEndPaletteSize)) {
        for (int i = 0; i < 256; ++i)
          endPalette_[i] = CreateRGB(p[3 * i], p[3 * i + 1], p[3 * i + 2]);
      }
      dataEnd_ -= kEndPaletteSize;
    }
    stream_.Seek(start_ + kHeaderSize, TSeekOrigin::soBeginning);
  }

  params_.Width = params_.OriginalWidth = static_cast<int>(width_);
  params_.Height = params_.OriginalHeight = static_cast<int>(height_);
  params_.PCX_Version = h[1];
  params_.BitsPerSample = bits_;
  params_.SamplesPerPixel = planes_;
  params_.FreeColorMap();
  if (planes_ == 1 && bits_ == 8) {
    params_.ColorMap.assign(endPalette_.begin(), endPalette_.end());
  } else if (planes_ == 4 && bits_ == 1) {
    params_.ColorMap.assign(headerPalette_.begin(), headerPalette_.end());
    params_.BitsPerSample = 4;
    params_.SamplesPerPixel = 1;
  } else if (bits_ < 8) {
    params_.ColorMap.assign(headerPalette_.begin(),
                            headerPalette_.begin() + std::min(16, 1 << bits_));
  }

  if (planes_ == 1 && bits_ == 8)
    layout_ = Layout::kPalette8;
  else if (planes_ == 1 && bits_ == 4)
    layout_ = Layout::kNibbles;
  else if (planes_ == 1 && bits_ == 2)
    layout_ = Layout::kCrumbs;  // CGA pictures: four colours from the header palette
  else if (planes_ == 1 && bits_ == 1)
    layout_ = Layout::kMono;
  else if (planes_ == 3 && bits_ == 8)
    layout_ = Layout::kRgb;
  else if (planes_ == 4)
    layout_ = Layout::kPlanes4;  // read as 1-bit planes whatever the depth says
  return true;
}

void PcxReader::DecodeLine() {
  uint8_t* out = line_.data();
  const int64_t n = lineBytes_;
  if (dataEnded_) {
    // Lines past the end of the data are all zeros; clearing once is enough.
    if (!lineCleared_) std::memset(out, 0, static_cast<size_t>(n));
    lineCleared_ = true;
    return;
  }
  int64_t pos = 0;
  if (!rle_) {
    pos = src_->Take(out, n);
  } else {
    if (runLeft_ > 0) {
      const int k = static_cast<int>(std::min<int64_t>(runLeft_, n));
      std::memset(out, runValue_, static_cast<size_t>(k));
      pos = k;
      runLeft_ -= k;
    }
    // A run that crosses the end of the line goes on at the start of the next one.
    auto run = [&](int count, uint8_t v) {
      const int k = static_cast<int>(std::min<int64_t>(count, n - pos));
      std::memset(out + pos, v, static_cast<size_t>(k));
      pos += k;
      runLeft_ = count - k;
      runValue_ = v;
    };
    while (pos < n) {
      // Straight from the buffer while it holds a whole code.
      const uint8_t* const first = src_->Cursor();
      const uint8_t* p = first;
      const uint8_t* const last = first + src_->Available();
      while (pos < n && last - p >= 2) {
        const uint8_t b = *p++;
        if (b < 0xC0) {
          out[pos++] = b;
        } else {
          run(b & 0x3F, *p++);
        }
      }
      src_->Skip(static_cast<size_t>(p - first));
      if (pos >= n) break;
      // One code across the end of the buffer, or the end of the data.
      const int b = src_->Next();
      if (b < 0) break;
      if (b < 0xC0) {
        out[pos++] = static_cast<uint8_t>(b);
        continue;
      }
      const int v = src_->Next();
      if (v < 0) break;
      run(b & 0x3F, static_cast<uint8_t>(v));
    }
  }
  if (pos < n) {
    std::memset(out + pos, 0, static_cast<size_t>(n - pos));
    dataEnded_ = true;
  }
}

void PcxReader::FillRow(uint8_t* row, int64_t from) {
  if (from >= width_) return;
  if (layout_ == Layout::kMono) {
    std::memset(row + from / 8, 0, static_cast<size_t>((width_ + 7) / 8 - from / 8));
  } else if (lut_[0] == 0) {
    std::memset(row + from * 3, 0, static_cast<size_t>((width_ - from) * 3));
  } else {
    for (int64_t x = from; x < width_; ++x) std::memcpy(row + x * 3, &lut_[0], 3);
  }
}

void PcxReader::ConvertRow(uint8_t* row) {
  const uint8_t* line = line_.data();
  const int64_t bpl = bytesPerLine_;
  int64_t n = 0;  // pixels the line holds
  switch (layout_) {
    case Layout::kPalette8:
      n = std::min(width_, bpl);
      if (n > 0) LookUpRow(row, line, n, lut_.data());
      break;
    case Layout::kNibbles:
      n = std::min(width_, bpl * 2);
      for (int64_t x = 0; x < n; ++x) {
        const uint8_t b = line[x / 2];
        std::memcpy(row + x * 3, &lut_[(x & 1) ? b & 15 : b >> 4], 3);
      }
      break;
    case Layout::kCrumbs:
      n = std::min(width_, bpl * 4);
      for (int64_t x = 0; x < n; ++x) {
        const int shift = 6 - 2 * static_cast<int>(x & 3);
        std::memcpy(row + x * 3, &lut_[(line[x / 4] >> shift) & 3], 3);
      }
      break;
    case Layout::kMono: {
      const int64_t bytes = std::min((width_ + 7) / 8, bpl);
      std::memcpy(row, line, static_cast<size_t>(bytes));
      n = bytes * 8;
      break;
    }
    case Layout::kRgb:
      n = std::min(width_, bpl);
      for (int64_t x = 0; x < n; ++x) {
        row[x * 3] = line[2 * bpl + x];
        row[x * 3 + 1] = line[bpl + x];
        row[x * 3 + 2] = line[x];
      }
      break;
    case Layout::kPlanes4:
      n = std::min(width_, bpl * 8);
      for (int64_t x = 0; x < n; ++x) {
        const int shift = 7 - static_cast<int>(x & 7);
        const int64_t i = x >> 3;
        const int index = ((line[i] >> shift) & 1) | ((line[bpl + i] >> shift) & 1) << 1 |
                          ((line[2 * bpl + i] >> shift) & 1) << 2 |
                          ((line[3 * bpl + i] >> shift) & 1) << 3;
        std::memcpy(row + x * 3, &lut_[static_cast<size_t>(index)], 3);
      }
      break;
    case Layout::kNone:
      break;
  }
  FillRow(row, n);
}

void PcxReader::Run(int64_t dataSize, bool preview) {
  start_ = stream_.Position();
  dataSize = std::min(dataSize, stream_.Size() - start_);
  if (!ReadHeader(dataSize)) {
    SetAborting(progress_);
    return;
  }

  // The picture must be one that the data can justify.
  lineBytes_ = int64_t{planes_} * bytesPerLine_;
  const int64_t dataBytes = std::max<int64_t>(0, dataEnd_ - start_ - kHeaderSize);
  const int64_t limit = (rle_ ? kMaxRleExpansion : kMaxRawExpansion) * dataBytes + kExpansionSlack;
  const TZEPixelFormat format = layout_ == Layout::kMono ? ze1g : ze24RGB;
  const int64_t pictureBytes = format == ze1g ? (width_ + 7) / 8 * height_ : width_ * 3 * height_;
  if (width_ * height_ > ZEMaxPixels || lineBytes_ * height_ > limit || pictureBytes > 8 * limit) {
    SetAborting(progress_);
    return;
  }
  if (preview) return;

  if (!bitmap_.Allocate(static_cast<int>(width_), static_cast<int>(height_), format)) {
    SetAborting(progress_);
    return;
  }
  if (layout_ == Layout::kPalette8) {
    for (size_t i = 0; i < 256; ++i) lut_[i] = Pack(endPalette_[i]);
  } else if (layout_ == Layout::kNibbles || layout_ == Layout::kPlanes4 ||
             layout_ == Layout::kCrumbs) {
    for (size_t i = 0; i < 16; ++i) lut_[i] = Pack(headerPalette_[i]);
  }
  progress_.per1 = 100.0 / static_cast<double>(height_);

  ByteSource source(stream_, dataEnd_ - stream_.Position());
  src_ = &source;
  line_.assign(static_cast<size_t>(lineBytes_) + 1, 0);
  int64_t y = 0;
  for (; y < height_; ++y) {
    if (!DoProgress(progress_, static_cast<double>(y))) break;
    uint8_t* row = bitmap_.ScanLine(static_cast<int>(y));
    if (row == nullptr) {
      SetAborting(progress_);
      return;
    }
    if (layout_ == Layout::kNone) {
      FillRow(row, 0);
      continue;
    }
    DecodeLine();
    ConvertRow(row);
  }
  // An abort keeps the rows decoded; the others must not stay uninitialised.
  for (; y < height_; ++y) {
    uint8_t* row = bitmap_.ScanLine(static_cast<int>(y));
    if (row == nullptr) return;
    FillRow(row, 0);
  }
}

bool ReadDcxTable(TZEStream& stream, std::vector<uint32_t>& pages) {
  const int64_t start = stream.Position();
  const int64_t size = stream.Size() - start;
  uint8_t head[4];
  if (!stream.ReadExact(head, 4) || U32(head) != kDcxMagic) return false;
  std::vector<uint8_t> table(4 * kDcxMaxPages);
  const int64_t got = std::max<int64_t>(0, stream.Read(table.data(), 4 * kDcxMaxPages));
  for (int i = 0; i < kDcxMaxPages; ++i) {
    if (4 * i + 4 > got) return false;
    const uint32_t offset = U32(table.data() + 4 * i);
    if (offset == 0) break;
    if (offset >= size) return false;
    pages.push_back(offset);
  }
  return true;
}

}  // namespace

void PCXReadStream(TZEStream& stream, TZEBitmap& bitmap, TIOParams& params, bool preview,
                   TProgressRec& progress, int64_t dataSize) {
  PcxReader(stream, bitmap, params, progress).Run(dataSize, preview);
}

void DCXReadStream(TZEStream& stream, TZEBitmap& bitmap, TIOParams& params, bool preview,
                   TProgressRec& progress) {
  const int64_t start = stream.Position();
  const int64_t end = stream.Size();
  std::vector<uint32_t> pages;
  if (!ReadDcxTable(stream, pages) || pages.empty()) {
    SetAborting(progress);
    return;
  }
  const int count = static_cast<int>(pages.size());
  const int index = std::clamp(params.DCX_ImageIndex, 0, count - 1);
  params.SetImageIndex(index);
  const int64_t offset = pages[static_cast<size_t>(index)];
  // A page ends where the next page (by position) starts.
  int64_t pageEnd = end - start;
  for (uint32_t other : pages)
    if (other > offset) pageEnd = std::min<int64_t>(pageEnd, other);
  stream.Seek(start + offset, TSeekOrigin::soBeginning);
  PCXReadStream(stream, bitmap, params, preview, progress, pageEnd - offset);
  params.SetImageCount(count);
}

int DCXPageCount(TZEStream& stream) {
  const int64_t start = stream.Position();
  std::vector<uint32_t> pages;
  const bool ok = ReadDcxTable(stream, pages);
  stream.Seek(start, TSeekOrigin::soBeginning);
  return ok ? static_cast<int>(pages.size()) : 0;
}

void ReadPCXStream(TZEStream& stream, TZEBitmap& bitmap, TIOParams& params, TProgressRec& progress,
                   bool preview) {
  int64_t dataSize = stream.Size() - stream.Position();
  if (params.StreamHeaders) {
    const int64_t start = stream.Position();
    uint8_t h[12] = {};
    const int64_t got = stream.Read(h, sizeof h);
    if (got >= 12 && std::memcmp(h, "PCX2\0", 5) == 0) {
      dataSize = std::min<int64_t>(U32(h + 8), dataSize - 12);
      stream.Seek(start + 12, TSeekOrigin::soBeginning);
    } else if (got >= 4 && std::memcmp(h, "PCX\0", 4) == 0) {
      dataSize -= 4;
      stream.Seek(start + 4, TSeekOrigin::soBeginning);
    } else {
      stream.Seek(start, TSeekOrigin::soBeginning);  // a plain picture
    }
  }
  PCXReadStream(stream, bitmap, params, preview, progress, dataSize);
}

void ReadDCXStream(TZEStream& stream, TZEBitmap& bitmap, TIOParams& params, TProgressRec& progress,
                   bool preview) {
  DCXReadStream(stream, bitmap, params, preview, progress);
}

}  // namespace zet
