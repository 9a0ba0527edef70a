/*
 * Decodes a Targa picture from a stream into a 1-bit or 24-bit bitmap with an optional 8-bit alpha
 * mask, and fills the TGA fields of the parameters. TgaReader::Run drives the whole read.
 * ReadFooter seeks to the stream's end for the footer and extension area, and Run then seeks back.
 * ReadHeader, which calls ReadPalette, reads the header, the ID text and the colour map through
 * one buffered stream. After checking that the stream holds enough data for the claimed size, Run
 * fills rows in stored order with DecodeRow, ConvertRow and MirrorRow. DecodeRow keeps a
 * run-length packet's remaining count and pixel, and an ended-data flag, in the reader between
 * rows, so rows must be decoded in order by one reader.
 */
#include "formats/tga.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "imaging/byte_order.h"
#include "imaging/settings.h"

namespace zet {

namespace {

// The fixed sizes of the header at the picture's start, of the footer at the stream's end and of
// the extension area the footer points to.
constexpr int64_t kHeaderSize = 18;
constexpr int64_t kFooterSize = 26;
constexpr int64_t kExtensionSize = 495;
// Compared without its terminating zero: its 17 characters sit at byte 8 of the footer, after the
// 4-byte extension offset and four bytes this reader skips.
constexpr char kSignature[] = "TRUEVISION-XFILE.";
// Size of the buffer that the header, ID text, colour map and pixel data are read through.
constexpr int kReadBuffer = 64 * 1024;

// A picture may ask for at most this much pixel data per byte the stream holds (plus the
// slack): uncompressed files cut short still show what they have, a run packet gives at
// most 128 pixels from its header byte and one pixel value, and a few bytes cannot make us
// allocate gigabytes.
constexpr int64_t kMaxRawExpansion = 8;
// Pixels a single run-length packet can cover: its count is the low seven bits plus one.
constexpr int64_t kMaxRunPixels = 128;
// Allowance on top of either bound, 1 << 20 = 1048576, so that small files are never refused by
// the ratio alone.
constexpr int64_t kExpansionSlack = 1 << 20;

// A fixed-size text field: the bytes before the first zero.
std::string Text(const uint8_t* p, size_t n) {
  // When no zero byte occurs, all n bytes are kept, because std::find then returns p + n.
  return std::string(reinterpret_cast<const char*>(p),
                     static_cast<size_t>(std::find(p, p + n, 0) - p));
}

// Today's local date at midnight, the TGA_Date a file gets when it has no valid extension date.
TDateTime Today() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return EncodeDateTime(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, 0, 0, 0);
}

// 15- and 16-bit colours: five bits a channel, the top bit unused.
void Put555(uint8_t* dst, uint32_t v) {
  // Each five-bit field is shifted into the top of a byte, so the values run from 0 to 248 in
  // steps of 8, and 0x7FFF gives 248 in all three bytes. Bits 0-4 go to the first byte, the
  // position that blue takes in palette_.
  dst[0] = static_cast<uint8_t>((v & 31) << 3);
  dst[1] = static_cast<uint8_t>(((v >> 5) & 31) << 3);
  dst[2] = static_cast<uint8_t>(((v >> 10) & 31) << 3);
}

// Reads one picture. Each call uses a new instance, because the packet state, the flags and the
// stream offsets live in its members.
class TgaReader {
 public:
  TgaReader(TZEStream& stream, TZEBitmap& bitmap, TIOParams& params, TProgressRec& progress)
      : stream_(stream), bitmap_(bitmap), params_(params), progress_(progress) {}

  // Fills params and, unless preview, the bitmap; it also fills alphaMask when the picture carries
  // alpha.
  void Run(bool ignoreAlpha, std::unique_ptr<TZEMask>& alphaMask, bool preview);

 private:
  void ReadFooter();
  bool ReadHeader(TZEBufferedReadStream& in);
  bool ReadPalette(TZEBufferedReadStream& in);
  // Pixels of the next row as stored (bpp_ bytes each) into `px`; returns how many the data
  // held.
  int64_t DecodeRow(TZEBufferedReadStream& in, uint8_t* px);
  // Colours (and alpha) of pixels [0, got) from the stored pixels; the rest black.
  void ConvertRow(const uint8_t* px, int64_t got, uint8_t* row, uint8_t* alpha);
  void MirrorRow(uint8_t* row, uint8_t* alpha);

  TZEStream& stream_;
  TZEBitmap& bitmap_;
  TIOParams& params_;
  TProgressRec& progress_;

  // Stream positions of the picture's start and of the stream's end. Footer and extension offsets
  // count from start_, and end_ bounds the data checks.
  int64_t start_ = 0;
  int64_t end_ = 0;
  int colourMapType_ = 0;
  int imageType_ = 0;
  int firstIndex_ = 0;
  int mapLength_ = 0;
  int mapEntryBits_ = 0;
  int64_t width_ = 0;
  int64_t height_ = 0;
  int depth_ = 0;
  int descriptor_ = 0;
  bool rle_ = false;
  int bpp_ = 0;  // bytes a stored pixel takes (depths 8 to 32)
  // Set when the colour map has 32-bit entries: their fourth byte goes into paletteA_ and from
  // there into the pixels' alpha.
  bool paletteAlpha_ = false;
  bool grayAlpha_ = false;
  std::array<uint32_t, 256> palette_{};  // blue | green << 8 | red << 16
  std::array<uint8_t, 256> paletteA_{};

  // A run-length packet that crosses into the next row.
  int packetLeft_ = 0;
  bool packetIsRun_ = false;
  std::array<uint8_t, 4> runPixel_{};
  // Set once a read comes up short. Every later DecodeRow call then gives no pixels, so ConvertRow
  // blacks out the remaining rows.
  bool dataEnded_ = false;
};

void TgaReader::ReadFooter() {
  // Defaults are set first, so every early return leaves the extension fields defined. The stream
  // must hold at least the header and the footer beyond start_, and the footer is its last 26
  // bytes.
  params_.TGA_Author.clear();
  params_.TGA_ImageName.clear();
  params_.TGA_Background = TRGB{0, 0, 0};
  params_.TGA_Date = Today();
  params_.TGA_AspectRatio = 1.0;
  params_.TGA_Gamma = 2.2;
  uint8_t f[kFooterSize];
  if (end_ - start_ < kHeaderSize + kFooterSize) return;
  stream_.Seek(end_ - kFooterSize, TSeekOrigin::soBeginning);
  if (!stream_.ReadExact(f, kFooterSize) ||
      std::memcmp(f + 8, kSignature, sizeof kSignature - 1) != 0)
    return;
  // Offset 0 means the file has no extension area.
  const uint32_t offset = U32(f);
  // The extension area must fit between start_ and the stream's end. When the stream is shorter
  // than the area, the right side is negative and any offset fails.
  if (offset == 0 || offset > end_ - start_ - kExtensionSize) return;
  uint8_t e[kExtensionSize];
  stream_.Seek(start_ + offset, TSeekOrigin::soBeginning);
  if (!stream_.ReadExact(e, kExtensionSize)) return;
  // The text fields are 41 bytes each, cut at their first zero byte, and the background is the
  // three bytes from 471.
  params_.TGA_Author = Text(e + 2, 41);
  params_.TGA_ImageName = Text(e + 379, 41);
  params_.TGA_Background = CreateRGB(e[471], e[472], e[473]);
  const int month = U16(e + 367), day = U16(e + 369), year = U16(e + 371);
  const int hour = U16(e + 373), minute = U16(e + 375), second = U16(e + 377);
  // Each part must be in range before EncodeDateTime sees it; a rejected date keeps today's date.
  if (month >= 1 && month <= 12 && day >= 1 && day <= 31 && year >= 1 && year <= 2499 &&
      hour < 24 && minute < 60 && second < 60) {
    // A day the month does not have (31 February) is no date either.
    if (const TDateTime date = EncodeDateTime(year, month, day, hour, minute, second); date != 0)
      params_.TGA_Date = date;
  }
  // A ratio counts only when both parts are non-zero: 4 and 3 give an aspect of 1.333…, while 0 in
  // either part keeps 1.0.
  const int aspectNum = U16(e + 474), aspectDen = U16(e + 476);
  if (aspectNum != 0 && aspectDen != 0)
    params_.TGA_AspectRatio = static_cast<double>(aspectNum) / aspectDen;
  const int gammaNum = U16(e + 478), gammaDen = U16(e + 480);
  if (gammaNum != 0 && gammaDen != 0) params_.TGA_Gamma = static_cast<double>(gammaNum) / gammaDen;
}

bool TgaReader::ReadPalette(TZEBufferedReadStream& in) {
  // A 3-3-2 colour cube stands in for entries the file does not give.
  for (int i = 0; i < 256; ++i) {
    // The fallback colours: bits 7-5 pick red, bits 4-2 green and bits 1-0 blue, each placed near
    // the middle of its step. Index 0 gives blue 60, green 28 and red 28; index 255 gives 252 in
    // all three.
    const int r = i >> 5, g = (i >> 2) & 7, b = i & 3;
    palette_[i] = uint32_t(b * 64 + 60) | uint32_t(g * 32 + 28) << 8 | uint32_t(r * 32 + 28) << 16;
  }
  paletteA_.fill(255);
  params_.FreeColorMap();
  params_.TGA_GrayLevel = false;
  if (colourMapType_ == 1) {
    const int entryBytes = (mapEntryBits_ + 7) / 8;
    paletteAlpha_ = mapEntryBits_ == 32;
    // The whole map is read, including entries past index 255, so that the stream ends up at the
    // pixel data. That is at most 65535 entries of 4 bytes.
    std::vector<uint8_t> map(static_cast<size_t>(mapLength_) * entryBytes);
    if (!in.ReadExact(map.data(), static_cast<int64_t>(map.size()))) return false;
    // Entries land from firstIndex_ onwards. Any entry that would fall at 256 or beyond is
    // dropped, and indices below firstIndex_ keep their cube colour.
    for (int i = 0; i < mapLength_ && firstIndex_ + i < 256; ++i) {
      const uint8_t* e = map.data() + static_cast<size_t>(i) * entryBytes;
      const size_t at = static_cast<size_t>(firstIndex_ + i);
      switch (mapEntryBits_) {
        case 15:
        case 16: {
          uint8_t c[3];
          Put555(c, U16(e));
          palette_[at] = c[0] | uint32_t{c[1]} << 8 | uint32_t{c[2]} << 16;
          break;
        }
        case 24:
          palette_[at] = e[0] | uint32_t{e[1]} << 8 | uint32_t{e[2]} << 16;
          break;
        case 32:
          palette_[at] = e[0] | uint32_t{e[1]} << 8 | uint32_t{e[2]} << 16;
          paletteA_[at] = e[3];
          break;
        default:
          break;  // an entry size Targa does not have: the cube's colour stays
      }
    }
    // ColorMap lists palette_ from index 0, not from firstIndex_, so with a first index of 10 its
    // first ten entries are cube colours.
    const int keep = std::min(mapLength_, 256);
    for (int i = 0; i < keep; ++i) {
      const uint32_t c = palette_[static_cast<size_t>(i)];
      params_.ColorMap.push_back(TRGB{static_cast<uint8_t>(c), static_cast<uint8_t>(c >> 8),
                                      static_cast<uint8_t>(c >> 16)});
    }
  } else if (depth_ == 8) {
    // An 8-bit picture without a map is gray: index i becomes i in all three channels, so 128
    // gives 0x808080.
    for (uint32_t i = 0; i < 256; ++i) palette_[i] = i * 0x010101;
    params_.TGA_GrayLevel = true;
  }
  return true;
}

bool TgaReader::ReadHeader(TZEBufferedReadStream& in) {
  uint8_t h[kHeaderSize];
  if (!in.ReadExact(h, kHeaderSize)) return false;
  // Header layout: byte 0 is the ID length, 1 the map type, 2 the image type, 3-7 describe the
  // map, 8-11 the origin, 12-15 the size, 16 the depth and 17 the descriptor.
  colourMapType_ = h[1];
  imageType_ = h[2];
  firstIndex_ = U16(h + 3);
  mapLength_ = U16(h + 5);
  mapEntryBits_ = h[7];
  params_.TGA_XPos = U16(h + 8);
  params_.TGA_YPos = U16(h + 10);
  width_ = U16(h + 12);
  height_ = U16(h + 14);
  depth_ = h[16];
  descriptor_ = h[17];
  // Types 9 to 11 are the run-length counterparts of 1 to 3, which is why rle_ is simply "type 9
  // or above".
  const bool typeOk = imageType_ == 1 || imageType_ == 2 || imageType_ == 3 || imageType_ == 9 ||
                      imageType_ == 10 || imageType_ == 11;
  const bool depthOk =
      depth_ == 1 || depth_ == 4 || depth_ == 8 || depth_ == 16 || depth_ == 24 || depth_ == 32;
  if (!typeOk || !depthOk) return false;
  rle_ = imageType_ >= 9;
  // bpp_ is 0 for depths 1 and 4; Run keeps both of those away from DecodeRow.
  bpp_ = depth_ / 8;
  // Gray pictures of 16 bits hold gray and alpha bytes, not 5-bit colours.
  grayAlpha_ = depth_ == 16 && (imageType_ == 3 || imageType_ == 11);

  // The ID text, up to 255 bytes, comes before the colour map and must be read to reach the map
  // and the pixels.
  std::vector<uint8_t> id(h[0]);
  if (!in.ReadExact(id.data(), static_cast<int64_t>(id.size()))) return false;
  params_.TGA_Descriptor = Text(id.data(), id.size());
  if (!ReadPalette(in)) return false;

  params_.TGA_Compressed = rle_;
  params_.Width = params_.OriginalWidth = static_cast<int>(width_);
  params_.Height = params_.OriginalHeight = static_cast<int>(height_);
  params_.SetDpiX(ZEGlobalSettings().DefaultDPIX);
  params_.SetDpiY(ZEGlobalSettings().DefaultDPIY);
  params_.SetImageCount(1);
  switch (depth_) {
    case 1:
    case 4:
    case 8:
      params_.BitsPerSample = depth_;
      params_.SamplesPerPixel = 1;
      break;
    case 16:
      // A 16-bit pixel is either 8+8 gray and alpha or 5-5-5 colour. The other depths give one
      // sample (1, 4 or 8 bits) or depth/8 samples of 8 bits (3 for 24, 4 for 32).
      params_.BitsPerSample = grayAlpha_ ? 8 : 5;
      params_.SamplesPerPixel = grayAlpha_ ? 2 : 3;
      break;
    default:
      params_.BitsPerSample = 8;
      params_.SamplesPerPixel = depth_ / 8;
      break;
  }
  return true;
}

int64_t TgaReader::DecodeRow(TZEBufferedReadStream& in, uint8_t* px) {
  if (dataEnded_) return 0;
  const int bpp = bpp_;
  if (!rle_) {
    // An uncompressed row is one read of width_ * bpp_ bytes, and a short read keeps only its
    // whole pixels: 20 bytes of a 10-pixel 24-bit row give 6 pixels.
    const int64_t got = std::max<int64_t>(0, in.Read(px, width_ * bpp));
    if (got < width_ * bpp) dataEnded_ = true;
    return got / bpp;
  }
  int64_t x = 0;
  while (x < width_) {
    // A new packet header: the low seven bits give 1 to 128 pixels, and the top bit marks a run of
    // one stored pixel; otherwise that many raw pixels follow.
    if (packetLeft_ == 0) {
      const int h = in.ReadByte();
      // No more bytes: the row stops at x, and dataEnded_ is set below.
      if (h < 0) break;
      packetLeft_ = (h & 0x7F) + 1;
      packetIsRun_ = (h & 0x80) != 0;
      if (packetIsRun_ && !in.ReadExact(runPixel_.data(), bpp)) break;
    }
    // A packet that crosses the end of the row goes on at the start of the next one.
    const int64_t n = std::min<int64_t>(packetLeft_, width_ - x);
    if (packetIsRun_) {
      if (bpp == 1) {
        // Single-byte run pixels are filled with memset; wider ones are copied one by one.
        std::memset(px + x, runPixel_[0], static_cast<size_t>(n));
      } else {
        for (int64_t i = 0; i < n; ++i)
          std::memcpy(px + (x + i) * bpp, runPixel_.data(), static_cast<size_t>(bpp));
      }
    } else {
      // A raw packet cut short by the stream keeps its whole pixels and ends the row.
      const int64_t got = std::max<int64_t>(0, in.Read(px + x * bpp, n * bpp));
      if (got < n * bpp) {
        x += got / bpp;
        break;
      }
    }
    x += n;
    // Example: a 100-pixel packet starting at x = 90 of a 100-pixel row fills 10 pixels here and
    // leaves packetLeft_ at 90 for the next row.
    packetLeft_ -= static_cast<int>(n);
  }
  if (x < width_) dataEnded_ = true;
  return x;
}

void TgaReader::ConvertRow(const uint8_t* px, int64_t got, uint8_t* row, uint8_t* alpha) {
  switch (depth_) {
    case 8:
      // Each palette entry is copied by its first three bytes in memory into the three bytes of
      // the output pixel.
      for (int64_t x = 0; x < got; ++x) std::memcpy(row + x * 3, &palette_[px[x]], 3);
      if (alpha != nullptr) {
        if (paletteAlpha_) {
          for (int64_t x = 0; x < got; ++x) alpha[x] = paletteA_[px[x]];
        } else {
          // Without per-entry alpha, every pixel is opaque.
          std::memset(alpha, 255, static_cast<size_t>(got));
        }
      }
      break;
    case 16:
      if (grayAlpha_) {
        // The gray byte fills all three channels, and the second byte is the alpha.
        for (int64_t x = 0; x < got; ++x) std::memset(row + x * 3, px[x * 2], 3);
        if (alpha != nullptr)
          for (int64_t x = 0; x < got; ++x) alpha[x] = px[x * 2 + 1];
        break;
      }
      for (int64_t x = 0; x < got; ++x) Put555(row + x * 3, U16(px + x * 2));
      if (alpha != nullptr) std::memset(alpha, 255, static_cast<size_t>(got));
      break;
    case 24:
      // Run passes the row itself as px for 24-bit pictures, so the copy is skipped in that case.
      if (px != row) std::memcpy(row, px, static_cast<size_t>(got * 3));
      if (alpha != nullptr) std::memset(alpha, 255, static_cast<size_t>(got));
      break;
    case 32:
      // The fourth byte of each 32-bit pixel is split off into alpha.
      for (int64_t x = 0; x < got; ++x) {
        row[x * 3] = px[x * 4];
        row[x * 3 + 1] = px[x * 4 + 1];
        row[x * 3 + 2] = px[x * 4 + 2];
      }
      if (alpha != nullptr)
        for (int64_t x = 0; x < got; ++x) alpha[x] = px[x * 4 + 3];
      break;
  }
  // Pixels no data reached: black, and transparent where the picture has alpha.
  std::memset(row + got * 3, 0, static_cast<size_t>((width_ - got) * 3));
  // got may be 0, which blanks the whole row.
  if (alpha != nullptr) std::memset(alpha + got, 0, static_cast<size_t>(width_ - got));
}

void TgaReader::MirrorRow(uint8_t* row, uint8_t* alpha) {
  const int64_t w = width_;
  if (depth_ == 1) {
    // 1-bit rows are packed most significant bit first. The bits are copied aside, and each pixel
    // x takes the bit of pixel w - 1 - x, so with w = 10 pixel 0 gets pixel 9's bit.
    std::vector<uint8_t> bits(row, row + (w + 7) / 8);
    std::memset(row, 0, bits.size());
    for (int64_t x = 0; x < w; ++x) {
      const int64_t from = w - 1 - x;
      if (bits[static_cast<size_t>(from / 8)] & (0x80 >> (from % 8)))
        row[x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
    }
    return;
  }
  // Other rows are already 24-bit: three-byte pixels and their alpha swap from both ends inward,
  // and the middle pixel of an odd width stays in place.
  for (int64_t a = 0, b = w - 1; a < b; ++a, --b) {
    std::swap_ranges(row + a * 3, row + a * 3 + 3, row + b * 3);
    if (alpha != nullptr) std::swap(alpha[a], alpha[b]);
  }
}

void TgaReader::Run(bool ignoreAlpha, std::unique_ptr<TZEMask>& alphaMask, bool preview) {
  // The footer is read first, from the stream's end, and then the header from start_. The buffered
  // stream is created only after the seek back.
  start_ = stream_.Position();
  end_ = stream_.Size();
  ReadFooter();
  stream_.Seek(start_, TSeekOrigin::soBeginning);
  TZEBufferedReadStream in(stream_, false, kReadBuffer);
  if (!ReadHeader(in)) {
    SetAborting(progress_);
    return;
  }

  // The picture must be one that the data can justify.
  const int64_t rest = std::max<int64_t>(0, end_ - in.Position());
  // 4-bit and run-length 1-bit pictures pass the checks and yield black rows of the right size.
  const bool decodable = (depth_ != 4) && !(depth_ == 1 && rle_);
  const int64_t pixels = width_ * height_;
  const int64_t packetBytes = 1 + std::max(bpp_, 1);  // the smallest run packet
  // Worked numbers: 1000 remaining bytes of 24-bit run-length data allow 1000 / 4 packets of 128
  // pixels, i.e. 32000 pixels, plus 1048576. Uncompressed, a 100-pixel-wide 24-bit row needs 300
  // bytes, so 1000 bytes allow (8000 + 1048576) / 300, i.e. 3521 rows.
  const bool justified =
      pixels <= ZEMaxPixels &&
      (rle_ ? pixels <= kMaxRunPixels * rest / packetBytes + kExpansionSlack
            : (width_ * depth_ + 7) / 8 * height_ <= kMaxRawExpansion * rest + kExpansionSlack);
  if (!justified) {
    SetAborting(progress_);
    return;
  }
  // A preview stops here: params are filled and no bitmap is allocated, yet an unjustified size
  // still sets the abort flag.
  if (preview) return;
  if (width_ == 0 || height_ == 0) {
    SetAborting(progress_);  // no picture to allocate
    return;
  }

  // Every depth except 1 is converted to 24-bit rows.
  const TZEPixelFormat format = depth_ == 1 ? ze1g : ze24RGB;
  if (!bitmap_.Allocate(static_cast<int>(width_), static_cast<int>(height_), format)) {
    SetAborting(progress_);
    return;
  }
  TZEMask* mask = nullptr;
  // A mask is made only for decodable pictures whose depth or colour map carries alpha. It starts
  // opaque, and a mask the caller passes in is reused.
  if (!ignoreAlpha && decodable && (depth_ == 32 || paletteAlpha_ || grayAlpha_)) {
    if (!alphaMask) alphaMask = std::make_unique<TZEMask>();
    mask = alphaMask.get();
    mask->AllocateBits(static_cast<int>(width_), static_cast<int>(height_), 8);
    mask->Fill(255);
  }
  // per1 is the percentage each row adds, which is why DoProgress is given k + 1 rows done.
  progress_.per1 = 100.0 / static_cast<double>(height_);

  // Descriptor bit 5 puts the first stored row at the top, and bit 4 stores rows right to left. By
  // default rows run bottom up, so k = 0 fills row height_ - 1.
  const bool topDown = (descriptor_ & 0x20) != 0;
  const bool rightToLeft = (descriptor_ & 0x10) != 0;
  // Staging buffer for stored pixels. 1-bit rows do not use it, since they are read straight into
  // the bitmap.
  std::vector<uint8_t> stored(decodable && depth_ != 1 ? static_cast<size_t>(width_ * bpp_) : 0);
  std::vector<uint8_t> alphaRow(mask != nullptr ? static_cast<size_t>(width_) : 0);
  bool sawNonZero = false;
  int64_t k = 0;
  for (; k < height_; ++k) {
    const int y = static_cast<int>(topDown ? k : height_ - 1 - k);
    uint8_t* row = bitmap_.ScanLine(y);
    if (row == nullptr) {
      SetAborting(progress_);
      return;
    }
    uint8_t* alpha = mask != nullptr ? alphaRow.data() : nullptr;
    if (!decodable) {
      std::memset(row, 0, static_cast<size_t>(bitmap_.Rowlen()));
    } else if (depth_ == 1) {
      const int64_t bytes = (width_ + 7) / 8;
      // 1-bit rows are copied as packed bytes; a short read blanks the rest of the row and stops
      // later reads.
      const int64_t got = dataEnded_ ? 0 : std::max<int64_t>(0, in.Read(row, bytes));
      if (got < bytes) dataEnded_ = true;
      std::memset(row + got, 0, static_cast<size_t>(bytes - got));
    } else {
      // Stored 24-bit pixels are the bitmap's: they go straight into the row.
      uint8_t* px = depth_ == 24 ? row : stored.data();
      ConvertRow(px, DecodeRow(in, px), row, alpha);
    }
    if (rightToLeft) MirrorRow(row, alpha);
    if (mask != nullptr) {
      uint8_t* m = mask->GetScanLine(y);
      if (m == nullptr) {
        // No memory for the mask: the picture still loads, without transparency.
        alphaMask.reset();
        mask = nullptr;
      } else {
        std::memcpy(m, alpha, static_cast<size_t>(width_));
        // Records whether any alpha value was non-zero, for the check after the loop.
        sawNonZero = sawNonZero || std::any_of(alpha, alpha + width_, [](uint8_t v) { return v; });
      }
    }
    // When DoProgress asks to stop, row k is already complete, so k is advanced before leaving.
    if (!DoProgress(progress_, static_cast<double>(k + 1))) {
      ++k;
      break;
    }
  }
  // An abort keeps the rows decoded; the others must not stay uninitialised.
  for (; k < height_; ++k) {
    uint8_t* row = bitmap_.ScanLine(static_cast<int>(topDown ? k : height_ - 1 - k));
    // A row the bitmap cannot give ends the blanking.
    if (row == nullptr) break;
    std::memset(row, 0, static_cast<size_t>(bitmap_.Rowlen()));
  }
  // A mask that survived is kept and synchronised only when some alpha value was non-zero.
  if (mask != nullptr) {
    // All zeros is what writers leave in alpha they do not use.
    if (!sawNonZero)
      alphaMask.reset();
    else
      mask->SyncFull();
  }
}

}  // namespace

// Each call builds a new reader, so no packet state carries over between pictures.
void TGAReadStream(TZEStream& stream, TZEBitmap& bitmap, TIOParams& params, bool ignoreAlpha,
                   std::unique_ptr<TZEMask>& alphaMask, bool preview, TProgressRec& progress) {
  TgaReader(stream, bitmap, params, progress).Run(ignoreAlpha, alphaMask, preview);
}

// The mask starts empty here; when Run leaves one, it is copied into the bitmap's alpha channel.
void ReadTGAStream(TZEStream& stream, TZEBitmap& bitmap, TIOParams& params, TProgressRec& progress,
                   bool preview) {
  std::unique_ptr<TZEMask> mask;
  TGAReadStream(stream, bitmap, params, false, mask, preview, progress);
  if (mask) bitmap.AlphaChannel()->CopyFromTZEMask(mask.get());
}

}  // namespace zet
