/*
 * Reads layered documents whose header starts with "8BPS", both the version-1 kind and the
 * version-2 kind with 8-byte section lengths, into a flattened bitmap, a list of layers or both.
 * DecodePsdStream runs one PsdReader, whose Run takes the sections in stream order: header, colour
 * mode data (the palette), image resources (resolution, profiles, metadata, thumbnail,
 * transparency hints), layer section, then the merged picture. Every read goes through Input, a
 * buffered window on the stream that never reads past a given end and keeps a sticky failure flag
 * instead of throwing. Channel rows pass through DecodeRows or Inflate and are written into
 * bitmaps by PlaceRow according to a Placement chosen from the target pixel format. ReadPSDStream
 * is the loader's entry: it merges the layers when there is no merged picture, and it can give the
 * picture the transparency of a lone layer.
 */
#include "formats/psd.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <numeric>
#include <string>
#include <vector>

#include <zlib.h>

#include "formats/exif.h"
#include "formats/jpeg.h"
#include "imaging/color_convert.h"
#include "imaging/icc.h"

namespace zet {

namespace {

// The header bytes: signature 4, version 2, six unread bytes, channels 2, rows 4, columns 4, depth
// 2 and mode 2, which adds up to 26.
constexpr int64_t kHeaderSize = 26;
// The largest side either variant allows.
constexpr int64_t kMaxSide = 300000;
constexpr int kMaxNameLength = 1023;
// Input reads at least this much per refill, so the many small reads of lengths and counts are
// served from memory.
constexpr int64_t kReadBlock = 256 * 1024;
// A run of two bytes gives at most 128 bytes: a picture may not ask for more pixel bytes
// than that per byte the stream still holds (plus the slack), whatever its header says.
// Raw data cut short shows what it has, within the same bound.
constexpr int64_t kMaxExpansion = 128;
// Lets small pictures with very little data pass the expansion checks. For example, a 1000 by 1000
// 8-bit layer channel (1,000,000 bytes) passes with 906 data bytes, since 906 × 1032 + 65536 ≥
// 1,000,000.
constexpr int64_t kExpansionSlack = 1 << 16;
// Deflated layer channels reach about a thousand bytes per byte.
constexpr int64_t kMaxZipExpansion = 1032;

// The header's mode field. Modes 5 and 6 have no name here, so Format gives them zenull.
enum ColourMode {
  kBitmap = 0,
  kGray = 1,
  kIndexed = 2,
  kRgb = 3,
  kCmyk = 4,
  kMulti = 7,
  kDuotone = 8,
  kLab = 9
};

// The stream's bytes from a start to an end, read in blocks; never past the end.
class Input {
 public:
  // The buffer starts empty at the stream's current position; the first Get fills it.
  Input(TZEStream& stream, int64_t end) : stream_(stream), end_(end) {
    bufPos_ = stream.Position();
  }

  // The failure flag is sticky. Reads after a failure return zeros, so callers check Ok() after a
  // run of reads, and Clear() lets a later section be read after a broken one.
  bool Ok() const { return ok_; }
  void Fail() { ok_ = false; }
  void Clear() { ok_ = true; }
  // The logical position: the stream offset of the buffer plus the read offset inside it.
  int64_t Pos() const { return bufPos_ + static_cast<int64_t>(off_); }
  int64_t End() const { return end_; }
  int64_t Left() const { return std::max<int64_t>(0, end_ - Pos()); }

  // A target outside 0..end sets the failure flag and lands on the end. A target inside the
  // buffered bytes, even behind the read offset, only moves the offset. Any other target drops the
  // buffer, and the next Get refills from there.
  void Seek(int64_t pos) {
    if (pos > end_ || pos < 0) {
      ok_ = false;
      pos = end_;
    }
    if (pos >= bufPos_ && pos <= bufPos_ + static_cast<int64_t>(fill_)) {
      off_ = static_cast<size_t>(pos - bufPos_);
      return;
    }
    bufPos_ = pos;
    off_ = fill_ = 0;
  }
  // Negative counts count as zero, so Skip never moves backwards.
  void Skip(int64_t n) { Seek(Pos() + std::max<int64_t>(0, n)); }

  // The next n bytes, contiguous; null (and a failure) when the data ends before them.
  const uint8_t* Get(int64_t n) {
    // Asking for more than Left() fails without touching the stream, so corrupt lengths cannot
    // trigger huge reads.
    if (n < 0 || n > Left()) {
      ok_ = false;
      return nullptr;
    }
    if (static_cast<int64_t>(fill_ - off_) < n && !Fill(static_cast<size_t>(n))) {
      ok_ = false;
      return nullptr;
    }
    const uint8_t* p = buffer_.data() + off_;
    off_ += static_cast<size_t>(n);
    return p;
  }

  // Each reader returns 0 on failure, with the failure flag set by Get.
  uint32_t U8() {
    const uint8_t* p = Get(1);
    return p ? p[0] : 0;
  }
  uint32_t U16() {
    const uint8_t* p = Get(2);
    // Big-endian, as are all multi-byte numbers in these documents.
    return p ? (p[0] << 8) | p[1] : 0;
  }
  uint32_t U32() {
    const uint8_t* p = Get(4);
    return p ? (uint32_t{p[0]} << 24) | (p[1] << 16) | (p[2] << 8) | p[3] : 0;
  }
  // The high half comes first. The two calls are separate statements, so they run in that order.
  uint64_t U64() {
    const uint64_t hi = U32();
    return (hi << 32) | U32();
  }
  int32_t I32() { return static_cast<int32_t>(U32()); }
  // A length of 4 bytes, or of 8 in a large document.
  uint64_t Length(bool wide) { return wide ? U64() : U32(); }

 private:
  // Moves the unread bytes to the front of the buffer, grows the buffer to at least max(n,
  // kReadBlock), then reads as much as fits before end_. The result says whether n contiguous
  // bytes are now available.
  bool Fill(size_t n) {
    // Keep the unread bytes, then read behind them.
    const size_t keep = fill_ - off_;
    if (off_ > 0) {
      std::memmove(buffer_.data(), buffer_.data() + off_, keep);
      bufPos_ += static_cast<int64_t>(off_);
      off_ = 0;
      fill_ = keep;
    }
    const size_t want = std::max(n, static_cast<size_t>(kReadBlock));
    if (buffer_.size() < want) buffer_.resize(want);
    // Limited by both the free buffer space and the bytes left before end_.
    const int64_t room = std::min<int64_t>(static_cast<int64_t>(buffer_.size() - fill_),
                                           end_ - bufPos_ - static_cast<int64_t>(fill_));
    if (room > 0) {
      stream_.Seek(bufPos_ + static_cast<int64_t>(fill_), TSeekOrigin::soBeginning);
      const int64_t got = stream_.Read(buffer_.data() + fill_, room);
      if (got > 0) fill_ += static_cast<size_t>(got);
      // A short read means the stream is shorter than end_ claimed. Shrinking end_ makes Left()
      // and later Seek calls use the real length.
      if (got < room) end_ = bufPos_ + static_cast<int64_t>(fill_);  // the stream is shorter
    }
    return fill_ >= n;
  }

  TZEStream& stream_;
  int64_t end_;
  int64_t bufPos_ = 0;
  std::vector<uint8_t> buffer_;
  size_t off_ = 0;
  size_t fill_ = 0;
  bool ok_ = true;
};

// PackBits: n < 128 copies n + 1 bytes, n > 128 repeats the next byte 257 - n times, 128
// is skipped. Returns the bytes written; the rest of dst is left alone.
size_t UnpackBits(const uint8_t* src, size_t srcLen, uint8_t* dst, size_t dstLen) {
  // Example: src {2, a, b, c, 254, x} copies a b c (n = 2 gives 3 bytes), then repeats x 257 − 254
  // = 3 times, so 6 bytes come out. A literal cut short by srcLen copies only what exists; i still
  // moves past it, and that ends the loop.
  size_t i = 0, o = 0;
  while (i < srcLen && o < dstLen) {
    const int n = src[i++];
    if (n < 128) {
      const size_t k = std::min({static_cast<size_t>(n) + 1, srcLen - i, dstLen - o});
      std::memcpy(dst + o, src + i, k);
      i += static_cast<size_t>(n) + 1;
      o += k;
    } else if (n > 128) {
      // A repeat header in the last byte has no value to repeat, so decoding stops.
      if (i >= srcLen) break;
      const size_t k = std::min(static_cast<size_t>(257 - n), dstLen - o);
      std::memset(dst + o, src[i++], k);
      o += k;
    }
  }
  return o;
}

// Inflates a deflated channel into `out` (its full size); false when the data is broken
// or ends before `out` is filled.
bool Inflate(const uint8_t* data, size_t size, std::vector<uint8_t>& out) {
  // A single-shot zlib inflate into the preset size of `out`. The sizes are capped at UINT32_MAX
  // because zlib's counters are uInt.
  z_stream z{};
  if (inflateInit(&z) != Z_OK) return false;
  z.next_in = const_cast<Bytef*>(data);
  z.avail_in = static_cast<uInt>(std::min<size_t>(size, UINT32_MAX));
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(std::min<size_t>(out.size(), UINT32_MAX));
  const int result = inflate(&z, Z_FINISH);
  // The output must be completely filled: a stream that ends early, even cleanly, fails the
  // total_out check.
  const bool full = z.avail_out == 0 || result == Z_STREAM_END;
  inflateEnd(&z);
  return full && z.total_out == out.size();
}

// Undoes the row prediction of deflated channels: each sample is stored as the
// difference to the one on its left (16-bit samples as words; 32-bit samples byte by
// byte, with each row holding first bytes, then second bytes and so on).
void Unpredict(std::vector<uint8_t>& plane, int64_t rowBytes, int depth) {
  // Only whole rows are processed. A 16-bit row is a running sum of big-endian words from the
  // second word on, wrapping at 16 bits. Any other depth first gets a running sum of bytes over
  // the row. A 32-bit row is then regrouped: with width 2, the stored bytes [s0b0 s1b0 s0b1 s1b1
  // s0b2 s1b2 s0b3 s1b3] become s0b0 s0b1 s0b2 s0b3 s1b0 and so on.
  const int64_t rows = rowBytes > 0 ? static_cast<int64_t>(plane.size()) / rowBytes : 0;
  std::vector<uint8_t> bytes(depth == 32 ? static_cast<size_t>(rowBytes) : 0);
  for (int64_t y = 0; y < rows; ++y) {
    uint8_t* row = plane.data() + y * rowBytes;
    if (depth == 16) {
      for (int64_t x = 2; x + 1 < rowBytes; x += 2) {
        const int v = ((row[x] << 8) | row[x + 1]) + ((row[x - 2] << 8) | row[x - 1]);
        row[x] = static_cast<uint8_t>(v >> 8);
        row[x + 1] = static_cast<uint8_t>(v);
      }
    } else {
      for (int64_t x = 1; x < rowBytes; ++x) row[x] = static_cast<uint8_t>(row[x] + row[x - 1]);
      if (depth == 32) {
        const int64_t width = rowBytes / 4;
        for (int64_t x = 0; x < width; ++x)
          for (int b = 0; b < 4; ++b) bytes[static_cast<size_t>(x * 4 + b)] = row[b * width + x];
        std::memcpy(row, bytes.data(), static_cast<size_t>(width * 4));
      }
    }
  }
}

// PackBits straight into every `step`-th byte of dst (the channel's place in interleaved
// pixels); with `high`, only the first byte of each 16-bit sample is kept. Bytes the data
// does not reach are zero.
template <bool high>
void UnpackInterleaved(const uint8_t* src, size_t srcLen, uint8_t* dst, size_t step, uint8_t flip,
                       size_t rowBytes) {
  // o counts decoded bytes of the row; rowBytes is that count, so 2 × width for 16-bit samples.
  // With `high`, only even o (the first, high byte of each big-endian sample) is written, at
  // dst[(o / 2) × step].
  size_t i = 0, o = 0;
  const auto put = [&](uint8_t v) {
    if (!high)
      dst[o * step] = v ^ flip;
    else if ((o & 1) == 0)
      dst[(o >> 1) * step] = v ^ flip;
    ++o;
  };
  while (i < srcLen && o < rowBytes) {
    const int n = src[i++];
    if (n < 128) {
      const size_t k = std::min({static_cast<size_t>(n) + 1, srcLen - i, rowBytes - o});
      for (size_t j = 0; j < k; ++j) put(src[i + j]);
      i += static_cast<size_t>(n) + 1;
    } else if (n > 128) {
      if (i >= srcLen) break;
      const size_t k = std::min(static_cast<size_t>(257 - n), rowBytes - o);
      const uint8_t v = src[i++];
      for (size_t j = 0; j < k; ++j) put(v);
    }
  }
  while (o < rowBytes) put(0);
}

// Where the samples of one channel go.
enum class Put { kSkip, kBits, kByte, kHighByte, kWord, kFloatWord, kFloatByte };

// How one decoded channel row lands in a bitmap row: sample x goes to offset + x × step. Both
// count bytes, or words for the word kinds.
struct Placement {
  Put put = Put::kSkip;
  TZEBitmap* bitmap = nullptr;
  int offset = 0;  // in bytes, or in words for kWord and kFloatWord
  int step = 1;
  uint8_t flip = 0;  // Lab a and b: stored with 128 as zero
};

// Big-endian IEEE single-precision bits, reinterpreted through memcpy.
float FloatAt(const uint8_t* p) {
  const uint32_t v = (uint32_t{p[0]} << 24) | (p[1] << 16) | (p[2] << 8) | p[3];
  float f;
  std::memcpy(&f, &v, 4);
  return f;
}

// Clamps to 0..1 and rounds to 16 bits. For example, 0.5 gives 0.5 × 65535 + 0.5 = 32768.
uint16_t FloatToWord(float f) {
  if (!(f > 0)) return 0;  // also NaN
  if (f >= 1) return 65535;
  return static_cast<uint16_t>(f * 65535.0f + 0.5f);
}

// Writes one decoded channel row into row y of the Placement's bitmap. A null scan line is
// skipped.
void PlaceRow(const Placement& pl, int y, const uint8_t* src, int width) {
  if (pl.put == Put::kSkip) return;
  uint8_t* row = pl.bitmap->ScanLine(y);
  if (!row) return;
  switch (pl.put) {
    case Put::kBits: {
      const int bytes = (width + 7) / 8;
      // Copies (width + 7) / 8 bytes, each inverted.
      for (int i = 0; i < bytes; ++i) row[i] = static_cast<uint8_t>(~src[i]);
      break;
    }
    case Put::kByte: {
      uint8_t* d = row + pl.offset;
      // When the channel fills the whole row unflipped, one copy does it.
      if (pl.step == 1 && !pl.flip) {
        std::memcpy(d, src, static_cast<size_t>(width));
      } else {
        for (int x = 0; x < width; ++x) d[x * pl.step] = src[x] ^ pl.flip;
      }
      break;
    }
    case Put::kHighByte: {
      uint8_t* d = row + pl.offset;
      for (int x = 0; x < width; ++x) d[x * pl.step] = src[2 * x] ^ pl.flip;
      break;
    }
    // Words are stored in native byte order. For ze48RGB channel 2, d starts 4 bytes into the row
    // and pixel x goes at x × 6 bytes further on.
    case Put::kWord: {
      uint8_t* d = row + pl.offset * 2;
      for (int x = 0; x < width; ++x) {
        const uint16_t v = static_cast<uint16_t>((src[2 * x] << 8) | src[2 * x + 1]);
        std::memcpy(d + static_cast<size_t>(x) * pl.step * 2, &v, 2);
      }
      break;
    }
    case Put::kFloatWord: {
      uint8_t* d = row + pl.offset * 2;
      for (int x = 0; x < width; ++x) {
        const uint16_t v = FloatToWord(FloatAt(src + 4 * x));
        std::memcpy(d + static_cast<size_t>(x) * pl.step * 2, &v, 2);
      }
      break;
    }
    case Put::kFloatByte: {
      uint8_t* d = row + pl.offset;
      // Keeps the high byte of the 16-bit value, so 0.5 becomes 128.
      for (int x = 0; x < width; ++x) d[x * pl.step] = FloatToWord(FloatAt(src + 4 * x)) >> 8;
      break;
    }
    case Put::kSkip:
      break;
  }
}

// Maps a 4-character blend key to a render operation. The match is exact, trailing spaces
// included. Any key not listed gives zelNormal.
TZERenderOperation OperationFromKey(const std::string& key) {
  static const std::array<std::pair<const char*, TZERenderOperation>, 19> kKeys = {{
      {"diff", zelSub},        {"fdiv", zelDiv},    {"mul ", zelMul},        {"lite", zelMAX},
      {"dark", zelMIN},        {"scrn", zelScreen}, {"smud", zelExclusion},  {"over", zelOverlay},
      {"hLit", zelHardLight},  {"sLit", zelXFader}, {"div ", zelColorEdge},  {"idiv", zelColorBurn},
      {"vLit", zelGlow},       {"pLit", zelEat},    {"lLit", zelStamp},      {"hue ", zelHue},
      {"sat ", zelSaturation}, {"colr", zelColor},  {"lum ", zelLuminosity},
  }};
  for (const auto& [name, op] : kKeys)
    if (key == name) return op;
  return zelNormal;
}

// id: 0 and up are colour channels, −1 the transparency, −2 the layer mask. length covers the
// channel's data, including its 2-byte compression field.
struct ChannelInfo {
  int id = 0;
  uint64_t length = 0;
};

// A layer's rectangle is given by its edges. Width and height come from their differences and may
// be zero or negative in broken records.
struct LayerRecord {
  int64_t top = 0, left = 0, bottom = 0, right = 0;
  std::vector<ChannelInfo> channels;
  std::string key;
  int opacity = 255;
  int clipping = 0;
  int flags = 0;
  bool hasMask = false;
  int64_t mTop = 0, mLeft = 0, mBottom = 0, mRight = 0;
  int maskDefault = 0;
  int maskFlags = 0;
  std::string name;
  int section = 0;  // 1, 2: a group (its top), 3: the end of a group (below its layers)
  int64_t Width() const { return right - left; }
  int64_t Height() const { return bottom - top; }
  // Only rectangles with positive sides up to kMaxSide get pixel data.
  bool Sized() const {
    return Width() > 0 && Height() > 0 && Width() <= kMaxSide && Height() <= kMaxSide;
  }
  bool MaskSized() const {
    const int64_t w = mRight - mLeft, h = mBottom - mTop;
    return hasMask && w > 0 && h > 0 && w <= kMaxSide && h <= kMaxSide;
  }
};

// Takes back the white a flattened picture's colours were blended over, where it is
// partly transparent: c = (c' + a - 1) / a on values scaled to 0..1.
void RemoveWhite(TZEBitmap& bitmap) {
  // Works only on ze24RGB and ze48RGB pictures with transparency. Example for 8 bits: a = 128 and
  // v = 200 give (200 + 128 − 255) × 255 / 128 = 145, and 145 blended at 128/255 over white gives
  // back about 200.
  TZEBitmap* alpha = bitmap.AlphaChannelOpt();
  const bool wide = bitmap.PixelFormat() == ze48RGB;
  if (!alpha || (!wide && bitmap.PixelFormat() != ze24RGB)) return;
  for (int y = 0; y < bitmap.Height(); ++y) {
    uint8_t* row = bitmap.ScanLine(y);
    const uint8_t* arow = alpha->ScanLine(y);
    for (int x = 0; x < bitmap.Width(); ++x) {
      const int a = arow[x];
      // Opaque pixels are left as they are; a = 0 would divide by zero and has no colour to
      // recover.
      if (a == 0 || a == 255) continue;
      for (int c = 0; c < 3; ++c) {
        if (wide) {
          uint16_t v;
          std::memcpy(&v, row + (x * 3 + c) * 2, 2);
          // Multiplying by 257 scales the alpha to 16 bits: 255 × 257 = 65535.
          const int64_t a16 = a * 257;
          v = static_cast<uint16_t>(std::max<int64_t>(0, v + a16 - 65535) * 65535 / a16);
          std::memcpy(row + (x * 3 + c) * 2, &v, 2);
        } else {
          uint8_t& v = row[x * 3 + c];
          v = static_cast<uint8_t>(std::max(0, v + a - 255) * 255 / a);
        }
      }
    }
  }
}

// One reader per decode. The header fields and what the resources reveal (palette, alpha
// identifiers, transparent index, loaded thumbnail) are kept here for the layer and merged-picture
// steps that follow.
class PsdReader {
 public:
  PsdReader(TZEStream& stream, TIOParams& params, TProgressRec& progress)
      : stream_(stream), params_(params), progress_(progress) {}

  void Run(TZEBitmap* bitmap, TZEImageLayerList* layers, bool loadLayers, bool paramsOnly);

 private:
  bool ReadHeader(Input& in);
  void ReadResources(Input& in, TZEBitmap* bitmap);
  void HandleResource(int id, const uint8_t* data, size_t size, TZEBitmap* bitmap);
  void ReadLayerSection(Input& in, TZEImageLayerList* layers, bool loadLayers);
  void ReadLayerInfo(Input& in, int64_t end, TZEImageLayerList& layers);
  bool ReadRecord(Input& in, LayerRecord& r);
  void ReadLayerChannel(Input& in, const ChannelInfo& ch, int64_t end, const LayerRecord& r,
                        TZEImageLayer& layer, TZEImageLayer* mask);
  void ReadMerged(Input& in, TZEBitmap& bitmap);
  // Decodes `rows` rows of a channel, each through `put`; rows the data does not reach
  // come out as zeros. False when the data ended early.
  bool DecodeRows(Input& in, bool rle, const uint32_t* counts, int64_t dataEnd, int rows, int width,
                  const Placement& pl);
  Placement Place(TZEBitmap& bitmap, int channel, bool alpha);
  // The pixel format of this document's pictures, zenull when its mode and depth have none.
  TZEPixelFormat Format() const;
  int ColourChannels() const;
  void ToRgb(TZEBitmap& bitmap);
  bool Row(int64_t rows);

  TZEStream& stream_;
  TIOParams& params_;
  TProgressRec& progress_;

  // Version 2: the layer section's lengths and the RLE row counts are 8 and 4 bytes wide instead
  // of 4 and 2.
  bool psb_ = false;
  int channels_ = 0;
  int rows_ = 0;
  int columns_ = 0;
  int depth_ = 0;
  int mode_ = 0;
  // Bytes in one row of one channel of the merged picture.
  int64_t rowBytes_ = 0;
  std::vector<TRGB> palette_;
  // From resource 1053, one identifier per extra channel; ReadMerged finds the transparency by the
  // zero entry.
  std::vector<uint32_t> alphaIds_;
  // From resource 1047; −1 when absent.
  int transpIndex_ = -1;
  // Set when the thumbnail became the picture; Run then skips the layers and the merged picture.
  bool thumbnailLoaded_ = false;
  // Whether colour management is on for this read. It decides whether 16-bit colour keeps its
  // depth for conversion and whether ze24RGB goes through ConvertColor.
  bool cms_ = false;
  // Scratch space for one decoded row, grown to the widest row seen.
  std::vector<uint8_t> rowBuffer_;
  // Rows done in the current phase; progress_.per1 turns it into a percentage.
  int64_t rowsDone_ = 0;
};

// Rounds bits up to whole bytes: width 10 at depth 1 gives 2, at depth 16 gives 20.
int64_t RowBytes(int64_t width, int depth) {
  return (width * depth + 7) / 8;
}

// The fields are stored before they are checked. Version 1 allows sides up to 30000, version 2 up
// to kMaxSide. Mode values 10 and up and any depth other than 1, 8, 16 or 32 are refused.
bool PsdReader::ReadHeader(Input& in) {
  const uint8_t* h = in.Get(kHeaderSize);
  if (!h || std::memcmp(h, "8BPS", 4) != 0) return false;
  const int version = (h[4] << 8) | h[5];
  channels_ = (h[12] << 8) | h[13];
  const uint32_t rows = (uint32_t{h[14]} << 24) | (h[15] << 16) | (h[16] << 8) | h[17];
  const uint32_t cols = (uint32_t{h[18]} << 24) | (h[19] << 16) | (h[20] << 8) | h[21];
  depth_ = (h[22] << 8) | h[23];
  mode_ = (h[24] << 8) | h[25];
  if (version != 1 && version != 2) return false;
  psb_ = version == 2;
  if (channels_ < 1) return false;
  if (depth_ != 1 && depth_ != 8 && depth_ != 16 && depth_ != 32) return false;
  if (mode_ >= 10) return false;
  const uint32_t maxSide = psb_ ? kMaxSide : 30000;
  if (rows < 1 || cols < 1 || rows > maxSide || cols > maxSide) return false;
  rows_ = static_cast<int>(rows);
  columns_ = static_cast<int>(cols);
  rowBytes_ = RowBytes(columns_, depth_);
  return true;
}

// Indexed needs depth 8, and bitmap mode needs depth 1. Gray, multichannel and duotone share the
// gray formats. 32-bit CMYK and 32-bit Lab have no format.
TZEPixelFormat PsdReader::Format() const {
  switch (depth_) {
    case 1:
      return mode_ == kBitmap ? ze1g : zenull;
    case 8:
      switch (mode_) {
        case kGray:
        case kMulti:
        case kDuotone:
          return ze8g;
        case kIndexed:
          return ze8p;
        case kRgb:
          return ze24RGB;
        case kCmyk:
          return zeCMYK;
        case kLab:
          return zeCIELab;
        default:
          return zenull;
      }
    case 16:
    case 32:
      switch (mode_) {
        case kGray:
        case kMulti:
        case kDuotone:
          return ze16g;
        case kRgb:
          return ze48RGB;
        case kCmyk:
          return depth_ == 16 ? zeCMYK : zenull;
        case kLab:
          return depth_ == 16 ? zeCIELab : zenull;
        default:
          return zenull;
      }
    default:
      return zenull;
  }
}

// Gray, indexed, bitmap, multichannel and duotone documents have one colour channel.
int PsdReader::ColourChannels() const {
  switch (mode_) {
    case kRgb:
    case kLab:
      return 3;
    case kCmyk:
      return 4;
    default:
      return 1;
  }
}

// Transparency always goes to an 8-bit alpha plane: copied at depth 8, high byte at 16, converted
// float at 32, and skipped at depth 1. A null from AlphaChannel() leaves kSkip.
Placement PsdReader::Place(TZEBitmap& bitmap, int channel, bool alpha) {
  Placement pl;
  if (alpha) {
    TZEBitmap* a = bitmap.AlphaChannel();
    if (!a) return pl;
    pl.bitmap = a;
    pl.put = depth_ == 8 ? Put::kByte : depth_ == 16 ? Put::kHighByte : Put::kFloatByte;
    if (depth_ == 1) pl.put = Put::kSkip;
    return pl;
  }
  pl.bitmap = &bitmap;
  const TZEPixelFormat f = bitmap.PixelFormat();
  switch (f) {
    case ze1g:
      pl.put = Put::kBits;
      break;
    case ze8g:
    case ze8p:
      pl.put = Put::kByte;
      break;
    case ze24RGB:  // also 16- and 32-bit colours shown without colour management
      pl.put = depth_ == 8 ? Put::kByte : depth_ == 16 ? Put::kHighByte : Put::kFloatByte;
      // Channel 0 goes to byte 2 and channel 2 to byte 0: the zecmsBGR order that ToRgb converts
      // from.
      pl.offset = 2 - channel;
      pl.step = 3;
      break;
    case zeCMYK:
    case zeCIELab:
      pl.put = depth_ == 8 ? Put::kByte : Put::kHighByte;
      pl.offset = channel;
      pl.step = f == zeCMYK ? 4 : 3;
      // Lab a and b are XORed with 0x80, which maps the stored 128 to zero.
      pl.flip = f == zeCIELab && channel > 0 ? 0x80 : 0;
      break;
    case ze16g:
    case ze48RGB:
      pl.put = depth_ == 16 ? Put::kWord : Put::kFloatWord;
      pl.offset = channel;
      pl.step = f == ze48RGB ? 3 : 1;
      break;
    default:
      break;
  }
  return pl;
}

// Adds the rows to the count and reports progress. The result of DoProgress decides whether
// decoding goes on.
bool PsdReader::Row(int64_t rows) {
  rowsDone_ += rows;
  return DoProgress(progress_, static_cast<double>(rowsDone_));
}

// Each row takes counts[y] bytes when RLE, or rowBytes bytes when raw. The row width comes from
// depth_, which ReadLayerChannel sets to 8 for masks. From the first row that cannot be read, the
// rows are written as zeros and no further progress is reported.
bool PsdReader::DecodeRows(Input& in, bool rle, const uint32_t* counts, int64_t dataEnd, int rows,
                           int width, const Placement& pl) {
  const int64_t rowBytes = RowBytes(width, depth_);
  if (static_cast<int64_t>(rowBuffer_.size()) < rowBytes)
    rowBuffer_.resize(static_cast<size_t>(rowBytes));
  uint8_t* buf = rowBuffer_.data();
  bool ok = true;
  for (int y = 0; y < rows; ++y) {
    if (ok) {
      const int64_t n = rle ? counts[y] : rowBytes;
      // Checking against dataEnd keeps a row from reading into the next channel's bytes; Get alone
      // only stops at the stream's end.
      const uint8_t* src = n <= dataEnd - in.Pos() ? in.Get(n) : nullptr;
      if (!src) {
        ok = false;
        std::memset(buf, 0, static_cast<size_t>(rowBytes));
      } else if (rle && pl.step > 1 && (pl.put == Put::kByte || pl.put == Put::kHighByte)) {
        // The common case: runs go straight into the pixels.
        if (uint8_t* row = pl.bitmap->ScanLine(y)) {
          if (pl.put == Put::kByte)
            UnpackInterleaved<false>(src, static_cast<size_t>(n), row + pl.offset,
                                     static_cast<size_t>(pl.step), pl.flip,
                                     static_cast<size_t>(rowBytes));
          else
            UnpackInterleaved<true>(src, static_cast<size_t>(n), row + pl.offset,
                                    static_cast<size_t>(pl.step), pl.flip,
                                    static_cast<size_t>(rowBytes));
        }
        // A false from Row also returns false, so the caller checks IsAborting to tell the two
        // cases apart.
        if (!Row(1)) return false;
        continue;
      } else if (rle) {
        const size_t got =
            UnpackBits(src, static_cast<size_t>(n), buf, static_cast<size_t>(rowBytes));
        if (got < static_cast<size_t>(rowBytes))
          std::memset(buf + got, 0, static_cast<size_t>(rowBytes) - got);
        PlaceRow(pl, y, buf, width);
        if (!Row(1)) return false;
        continue;
      } else {
        PlaceRow(pl, y, src, width);
        if (!Row(1)) return false;
        continue;
      }
    }
    // The failing row and every row after it come here. buf was zeroed at the failing row and is
    // not touched again.
    PlaceRow(pl, y, buf, width);
  }
  return ok;
}

// Known resource ids fill params_; unknown ones are ignored. Resources can only read within their
// given size.
void PsdReader::HandleResource(int id, const uint8_t* data, size_t size, TZEBitmap* bitmap) {
  const auto u32 = [data](size_t at) {
    return (uint32_t{data[at]} << 24) | (data[at + 1] << 16) | (data[at + 2] << 8) | data[at + 3];
  };
  switch (id) {
    case 1005:  // resolution, 16.16 fixed
      if (size >= 16) {
        // The integer half of a 16.16 value: 0x00480000 gives 72. The vertical value starts 8
        // bytes in.
        params_.SetDpiX(static_cast<int>(u32(0) >> 16));
        params_.SetDpiY(static_cast<int>(u32(8) >> 16));
      }
      break;
    case 1028:
      params_.IPTC_Info.LoadFromStandardBuffer(data, size);
      break;
    // Decoded with its own progress record and aborting flag, so a broken thumbnail cannot abort
    // the document.
    case 1036: {  // thumbnail: a 28-byte header, then JPEG data
      if (size < 28) break;
      TZEMemoryStream jpeg(data + 28, size - 28);
      auto thumb = std::make_shared<TZEBitmap>();
      TIOParams jpegParams;
      jpegParams.GetMetaData = false;
      bool aborting = false;
      TProgressRec jpegProgress;
      jpegProgress.Aborting = &aborting;
      DecodeJpegStream(jpeg, *thumb, jpegParams, jpegProgress,
                       {.ReadICCProfile = false, .ReadMetadata = false});
      if (aborting || thumb->IsEmpty()) break;
      params_.EXIF_Bitmap = thumb;
      if (params_.GetThumbnail() && bitmap) {
        bitmap->Assign(*thumb);
        thumbnailLoaded_ = true;
      }
      break;
    }
    case 1039: {
      auto icc = std::make_shared<TZEICC>();
      if (icc->LoadFromBuffer(data, size)) params_.InputICCProfile = icc;
      break;
    }
    case 1047:
      if (size >= 2) transpIndex_ = (data[0] << 8) | data[1];
      break;
    case 1053:  // alpha channel identifiers, 0 for the transparency
      alphaIds_.clear();
      for (size_t at = 0; at + 4 <= size; at += 4) alphaIds_.push_back(u32(at));
      break;
    case 1057:
      if (size >= 5) params_.PSD_HasMergedImage = data[4] != 0;
      break;
    case 1058:
      // EXIF parsing can replace the resolution and the thumbnail, so both are saved and then put
      // back.
      if (params_.GetMetaData) {
        const int dpiX = params_.DpiX(), dpiY = params_.DpiY();
        const std::shared_ptr<TZEBitmap> thumb = params_.EXIF_Bitmap;
        ParseExifBlock(data, size, params_, false);
        params_.SetDpiX(dpiX);
        params_.SetDpiY(dpiY);
        if (thumb) params_.EXIF_Bitmap = thumb;
      }
      break;
    case 1060:
      params_.XMP_Info.assign(reinterpret_cast<const char*>(data), size);
      break;
    default:
      break;
  }
}

// Each block is "8BIM", a 2-byte id, a name padded to an even size, a 4-byte size and the data.
// Blocks start at even offsets from the section start. The scan stops at the first bad block;
// afterwards the position is the section's declared end whatever happened.
void PsdReader::ReadResources(Input& in, TZEBitmap* bitmap) {
  const int64_t length = in.U32();
  const int64_t start = in.Pos();
  const int64_t end = start + std::min(length, in.Left());
  while (in.Ok() && in.Pos() < end) {
    if ((in.Pos() - start) & 1) in.Skip(1);
    if (end - in.Pos() < 12) break;
    const uint8_t* sig = in.Get(4);
    if (!sig || std::memcmp(sig, "8BIM", 4) != 0) break;
    const int id = static_cast<int>(in.U16());
    const uint32_t nameLength = in.U8();
    // The length byte and the name together take an even number of bytes: length 0 skips 1 more
    // byte, length 3 skips 3.
    in.Skip(nameLength + ((nameLength & 1) ? 0 : 1));  // the name, padded to an even size
    const int64_t size = in.U32();
    // A resource of size zero, or one larger than the section, ends the scan.
    if (!in.Ok() || size < 1 || size > end - in.Pos()) break;
    const uint8_t* data = in.Get(size);
    if (!data) break;
    HandleResource(id, data, static_cast<size_t>(size), bitmap);
  }
  in.Clear();  // a broken resource section does not stop what follows
  in.Seek(start + length);
}

// Reads one record: rectangle, channel list, signature, blend key, opacity, clipping, flags, then
// the extra data (mask, blending ranges, name and tagged blocks). The extra data's length bounds
// every read after it, and the position finally lands on its end. False means the record cannot be
// trusted.
bool PsdReader::ReadRecord(Input& in, LayerRecord& r) {
  r.top = in.I32();
  r.left = in.I32();
  r.bottom = in.I32();
  r.right = in.I32();
  const int count = static_cast<int>(in.U16());
  // Each channel entry takes at least 6 bytes, so an absurd count fails before any allocation.
  if (count * int64_t{6} > in.Left()) return false;
  for (int c = 0; c < count; ++c) {
    ChannelInfo ch;
    // Read as signed 16 bits, so −1 and −2 survive.
    ch.id = static_cast<int16_t>(in.U16());
    ch.length = in.Length(psb_);
    r.channels.push_back(ch);
  }
  const uint8_t* sig = in.Get(4);
  if (!sig || (std::memcmp(sig, "8BIM", 4) != 0 && std::memcmp(sig, "8B64", 4) != 0)) return false;
  const uint8_t* key = in.Get(4);
  if (!key) return false;
  r.key.assign(reinterpret_cast<const char*>(key), 4);
  r.opacity = static_cast<int>(in.U8());
  r.clipping = static_cast<int>(in.U8());
  r.flags = static_cast<int>(in.U8());
  in.Skip(1);
  const int64_t extra = in.U32();
  const int64_t extraEnd = in.Pos() + extra;
  if (!in.Ok() || extra > in.Left()) return false;
  const int64_t maskLength = in.U32();
  const int64_t maskEnd = in.Pos() + maskLength;
  if (maskLength > extraEnd - in.Pos()) return false;
  // 18 bytes: four 4-byte edges plus the default and flag bytes. Anything longer is skipped by the
  // seek to maskEnd.
  if (maskLength >= 18) {
    r.hasMask = true;
    r.mTop = in.I32();
    r.mLeft = in.I32();
    r.mBottom = in.I32();
    r.mRight = in.I32();
    r.maskDefault = static_cast<int>(in.U8());
    r.maskFlags = static_cast<int>(in.U8());
  }
  in.Seek(maskEnd);
  const int64_t blendLength = in.U32();
  if (blendLength > extraEnd - in.Pos()) return false;
  in.Skip(blendLength);
  const int nameLength = static_cast<int>(in.U8());
  if (const uint8_t* name = nameLength > 0 ? in.Get(nameLength) : nullptr)
    r.name.assign(reinterpret_cast<const char*>(name),
                  static_cast<size_t>(std::min(nameLength, kMaxNameLength)));
  // The length byte and name are padded to a multiple of 4: a name of 5 skips 2 bytes (1 + 5 + 2 =
  // 8), an empty name 3.
  in.Skip(((nameLength + 4) & ~3) - (nameLength + 1));
  // Additional information: only the group markers matter here.
  while (in.Ok() && extraEnd - in.Pos() >= 12) {
    const uint8_t* s = in.Get(8);
    if (!s || (std::memcmp(s, "8BIM", 4) != 0 && std::memcmp(s, "8B64", 4) != 0)) break;
    const std::string k(reinterpret_cast<const char*>(s + 4), 4);
    const int64_t length = in.U32();
    if (length > extraEnd - in.Pos()) break;
    const int64_t next = in.Pos() + length;
    // The section value is taken from the section divider blocks.
    if ((k == "lsct" || k == "lsdk") && length >= 4) r.section = static_cast<int>(in.U32());
    in.Seek(next);
  }
  in.Seek(extraEnd);
  return in.Ok();
}

// Decodes one channel of a layer, whose data lies between the position and `end`. Unknown ids, and
// a mask channel without a mask layer, are left unread. The target bitmap is created at the first
// channel that reaches it and zeroed, so channels that are missing or fail leave zeros.
void PsdReader::ReadLayerChannel(Input& in, const ChannelInfo& ch, int64_t end,
                                 const LayerRecord& r, TZEImageLayer& layer, TZEImageLayer* mask) {
  const bool isMask = ch.id == -2;
  if (isMask && !mask) return;
  if (!isMask && ch.id != -1 && ch.id >= ColourChannels()) return;
  if (ch.id < -2) return;
  const int64_t width = isMask ? r.mRight - r.mLeft : r.Width();
  const int64_t height = isMask ? r.mBottom - r.mTop : r.Height();
  const int depth = isMask ? 8 : depth_;
  const int64_t rowBytes = RowBytes(width, depth);
  // The data must be able to describe the rows it claims.
  if (rowBytes * height > (end - in.Pos()) * kMaxZipExpansion + kExpansionSlack) return;
  TZEImageLayer& target = isMask ? *mask : layer;
  if (!target.Bitmap) {
    auto bitmap = std::make_unique<TZEBitmap>();
    const TZEPixelFormat format = isMask ? ze8g : Format();
    if (!bitmap->Allocate(static_cast<int>(width), static_cast<int>(height), format)) return;
    if (format == ze8p) {
      for (size_t i = 0; i < palette_.size(); ++i)
        bitmap->SetPalette(static_cast<int>(i), palette_[i]);
    }
    for (int y = 0; y < bitmap->Height(); ++y)
      std::memset(bitmap->ScanLine(y), 0, static_cast<size_t>(bitmap->Rowlen()));
    target.Bitmap = std::move(bitmap);
  }
  const int compression = static_cast<int>(in.U16());
  // Place, DecodeRows and RowBytes read depth_, so masks are decoded as 8-bit by swapping depth_
  // until the end of the call.
  const int saved = depth_;
  depth_ = depth;
  // A mask fills its own ze8g bitmap byte by byte: offset 0, step 1.
  Placement pl = isMask ? Placement{Put::kByte, target.Bitmap.get()}
                        : Place(*target.Bitmap, ch.id, ch.id == -1);
  std::vector<uint32_t> counts;
  // 0 is raw, 1 RLE with a table of row byte counts, 2 deflated, 3 deflated with row prediction.
  // Any other value leaves the bitmap zeroed.
  if (compression == 1) {
    const int entry = psb_ ? 4 : 2;
    // The row count table must fit in the channel's data.
    if (height * entry <= end - in.Pos()) {
      counts.resize(static_cast<size_t>(height));
      for (auto& c : counts) c = psb_ ? in.U32() : in.U16();
      DecodeRows(in, true, counts.data(), end, static_cast<int>(height), static_cast<int>(width),
                 pl);
    }
  } else if (compression == 0) {
    DecodeRows(in, false, nullptr, end, static_cast<int>(height), static_cast<int>(width), pl);
  } else if (compression == 2 || compression == 3) {
    // Sized to the exact plane, since Inflate accepts only complete output.
    std::vector<uint8_t> plane(static_cast<size_t>(rowBytes * height));
    const int64_t packed = end - in.Pos();
    const uint8_t* data = in.Get(packed);
    if (data && Inflate(data, static_cast<size_t>(packed), plane)) {
      if (compression == 3) Unpredict(plane, rowBytes, depth);
      for (int64_t y = 0; y < height; ++y)
        PlaceRow(pl, static_cast<int>(y), plane.data() + y * rowBytes, static_cast<int>(width));
      // All of the plane's rows are reported at once.
      Row(height);
    }
  }
  depth_ = saved;
  if (ch.id == -1 && pl.bitmap) pl.bitmap->SyncFull();
}

// The layer count is signed: a negative count sets PSD_HasPremultipliedAlpha and its magnitude is
// used. All records are read before any channel data, since the data of all layers follows the
// last record.
void PsdReader::ReadLayerInfo(Input& in, int64_t end, TZEImageLayerList& layers) {
  int count = static_cast<int16_t>(in.U16());
  if (count < 0) {
    params_.PSD_HasPremultipliedAlpha = true;
    count = -count;
  }
  // The smallest record takes 34 bytes.
  if (!in.Ok() || count * int64_t{34} > end - in.Pos()) {
    in.Fail();
    return;
  }
  std::vector<LayerRecord> records(static_cast<size_t>(count));
  for (LayerRecord& r : records) {
    if (!ReadRecord(in, r) || in.Pos() > end) {
      in.Fail();
      return;
    }
  }
  // Layers inside a hidden group are hidden (the group's record stands above them).
  std::vector<bool> visible(records.size());
  std::vector<bool> groups{true};
  for (size_t i = records.size(); i-- > 0;) {
    const LayerRecord& r = records[i];
    const bool own = (r.flags & 2) == 0;
    if (r.section == 1 || r.section == 2) {
      groups.push_back(groups.back() && own);
    } else if (r.section == 3) {
      // An unmatched end marker never pops the root entry.
      if (groups.size() > 1) groups.pop_back();
    }
    visible[i] = own && groups.back();
  }
  // PSD_Layers lists every record, groups included, with its own visibility flag only.
  for (const LayerRecord& r : records) {
    TPSDLayerInfo info;
    info.Name = r.name;
    info.PosX = static_cast<int>(std::clamp<int64_t>(r.left, INT32_MIN, INT32_MAX));
    info.PosY = static_cast<int>(std::clamp<int64_t>(r.top, INT32_MIN, INT32_MAX));
    info.Width = static_cast<int>(std::clamp<int64_t>(r.Width(), 0, INT32_MAX));
    info.Height = static_cast<int>(std::clamp<int64_t>(r.Height(), 0, INT32_MAX));
    info.BlendKey = r.key;
    info.Opacity = r.opacity;
    info.Visible = (r.flags & 2) == 0;
    params_.PSD_Layers.push_back(info);
  }
  // The total counts rows times channels over all layers: two layers of 100 rows and 4 channels
  // give 800, so each row adds 0.125%.
  double total = 0;
  for (const LayerRecord& r : records) {
    const int64_t h =
        std::max<int64_t>(r.Sized() ? r.Height() : 0, r.MaskSized() ? r.mBottom - r.mTop : 0);
    total += static_cast<double>(h) * static_cast<double>(r.channels.size());
  }
  progress_.per1 = total > 0 ? 100.0 / total : 0;
  rowsDone_ = 0;

  for (size_t i = 0; i < records.size(); ++i) {
    const LayerRecord& r = records[i];
    auto layer = std::make_unique<TZEImageLayer>();
    layer->PosX = static_cast<int>(std::clamp<int64_t>(r.left, INT32_MIN / 2, INT32_MAX / 2));
    layer->PosY = static_cast<int>(std::clamp<int64_t>(r.top, INT32_MIN / 2, INT32_MAX / 2));
    layer->Operation = OperationFromKey(r.key);
    layer->Opacity = r.opacity / 255.0;
    layer->Name = r.name;
    layer->Visible = visible[i];
    // Cropped only when the clipping byte is 0.
    layer->Cropped = r.clipping == 0;
    std::unique_ptr<TZEImageLayer> mask;
    if (r.MaskSized()) {
      mask = std::make_unique<TZEImageLayer>();
      mask->IsMask = true;
      mask->Visible = false;
      mask->PosX = static_cast<int>(r.mLeft);
      mask->PosY = static_cast<int>(r.mTop);
      mask->MaskDefault = static_cast<uint8_t>(r.maskDefault);
      mask->MaskDisabled = (r.maskFlags & 2) != 0;
      mask->Name = r.name;
    }
    // With PSD_SelectLayer set, only layers with exactly that name are decoded; the others are
    // still read past.
    const bool wanted = params_.PSD_SelectLayer.empty() || params_.PSD_SelectLayer == r.name;
    for (const ChannelInfo& ch : r.channels) {
      const int64_t start = in.Pos();
      // A channel longer than the rest of the section stops all layer reading.
      if (ch.length > static_cast<uint64_t>(end - start)) {
        in.Fail();
        break;
      }
      const int64_t next = start + static_cast<int64_t>(ch.length);
      // Data under 2 bytes has no compression field. A colour or transparency channel needs a
      // sized rectangle; a mask channel is sized by the mask's own rectangle.
      if (wanted && (r.Sized() || ch.id == -2) && ch.length >= 2)
        ReadLayerChannel(in, ch, next, r, *layer, mask.get());
      if (IsAborting(progress_)) return;
      // A broken channel does not stop the next: the flag is cleared and the position goes to the
      // channel's given end.
      in.Clear();
      in.Seek(next);
    }
    // Layers without pixels (group markers, empty or unselected layers) are dropped. A mask is
    // pushed right after its layer.
    const bool kept = layer->Bitmap && !layer->Bitmap->IsEmpty();
    if (kept) {
      if (TZEBitmap* a = layer->Bitmap->AlphaChannelOpt()) a->SyncFull();
      layers.push_back(std::move(layer));
      if (mask && mask->Bitmap) layers.push_back(std::move(mask));
    }
    if (!in.Ok()) return;
  }
}

// The section's end is capped at the stream's end; declaredEnd saturates on huge lengths. finish()
// returns the position to the declared end (or the stream's end), so ReadMerged starts after the
// section whatever happened inside it.
void PsdReader::ReadLayerSection(Input& in, TZEImageLayerList* layers, bool loadLayers) {
  const uint64_t length = in.Length(psb_);
  const int64_t start = in.Pos();
  if (!in.Ok()) return;
  const int64_t end = start + static_cast<int64_t>(std::min<uint64_t>(length, in.Left()));
  const int64_t declaredEnd = length > static_cast<uint64_t>(INT64_MAX / 2)
                                  ? INT64_MAX / 2
                                  : start + static_cast<int64_t>(length);
  // An empty section leaves the position right after its length field, which is already the
  // section's end.
  if (length == 0) return;
  const auto finish = [&] {
    in.Clear();
    in.Seek(std::min(declaredEnd, in.End()));
  };
  if (!layers) return finish();
  const uint64_t infoLength = in.Length(psb_);
  const int64_t infoStart = in.Pos();
  const int64_t infoEnd =
      infoStart + static_cast<int64_t>(std::min<uint64_t>(infoLength, end - infoStart));
  if (infoLength > 0 && infoEnd - infoStart >= 2) {
    in.Seek(infoStart);
    const uint8_t* peek = in.Get(2);
    const int stored = peek ? static_cast<int16_t>((peek[0] << 8) | peek[1]) : 0;
    if (stored < 0) params_.PSD_HasPremultipliedAlpha = true;
    // With loadLayers false, documents with more than one layer skip the layers, while a single
    // layer is still read; ReadPSDStream can then take its transparency for the picture.
    if (std::abs(stored) > 1 && !loadLayers) return finish();
    in.Seek(infoStart);
    ReadLayerInfo(in, infoEnd, *layers);
  } else if (infoLength == 0) {
    // Deeper documents keep their layers in a tagged block after the global mask.
    in.Seek(infoStart);
    const int64_t globalLength = in.U32();
    if (in.Ok() && globalLength <= end - in.Pos()) {
      in.Skip(globalLength);
      while (in.Ok() && end - in.Pos() >= 12) {
        const uint8_t* s = in.Get(8);
        if (!s || (std::memcmp(s, "8BIM", 4) != 0 && std::memcmp(s, "8B64", 4) != 0)) break;
        const std::string k(reinterpret_cast<const char*>(s + 4), 4);
        const bool wide =
            psb_ && (k == "Lr16" || k == "Lr32" || k == "Layr" || k == "LMsk" || k == "Mt16" ||
                     k == "Mt32" || k == "Mtrn" || k == "Alph" || k == "FMsk" || k == "lnk2" ||
                     k == "FEid" || k == "FXid" || k == "PxSD");
        const uint64_t blockLength = in.Length(wide);
        if (!in.Ok() || blockLength > static_cast<uint64_t>(end - in.Pos())) break;
        const int64_t next = in.Pos() + static_cast<int64_t>(blockLength);
        if (k == "Lr16" || k == "Lr32" || k == "Layr") {
          const uint8_t* peek = in.Get(2);
          const int count = peek ? std::abs(static_cast<int16_t>((peek[0] << 8) | peek[1])) : 0;
          if (count > 1 && !loadLayers) break;
          // next − blockLength is the block's start, before the peeked count.
          in.Seek(next - static_cast<int64_t>(blockLength));
          ReadLayerInfo(in, next, *layers);
          // Only the first layer block is read.
          break;
        }
        in.Seek(next);
      }
    }
  }
  finish();
}

// Turns a picture into ze24RGB for display. ze1g stays as it is and ze8p only changes its format.
// ze24RGB is converted in place, and only with colour management on. Every other format is
// converted into a new ze24RGB bitmap whose pixels then replace the old ones.
void PsdReader::ToRgb(TZEBitmap& bitmap) {
  const TZEPixelFormat f = bitmap.PixelFormat();
  if (f == ze1g || bitmap.IsEmpty()) return;
  if (f == ze8p) {
    bitmap.SetPixelFormat(ze24RGB);
    return;
  }
  TZECMSColorSpace space;
  switch (f) {
    case ze24RGB:
      if (!cms_) return;
      space = zecmsBGR;
      break;
    case ze8g:
      space = zecmsGray8;
      break;
    case ze16g:
      space = zecmsGray16;
      break;
    case ze48RGB:
      space = zecmsRGB48;
      break;
    case zeCMYK:
      space = zecmsCMYK;
      break;
    case zeCIELab:
      space = zecmsCIELab;
      break;
    default:
      return;
  }
  const int w = bitmap.Width(), h = bitmap.Height();
  if (f == ze24RGB) {
    // ConvertColor writes into this row, which then replaces the scan line.
    std::vector<uint8_t> row(static_cast<size_t>(w) * 3);
    for (int y = 0; y < h; ++y) {
      uint8_t* line = bitmap.ScanLine(y);
      ConvertColor(line, space, row.data(), zecmsBGR, w, params_);
      std::memcpy(line, row.data(), row.size());
    }
    return;
  }
  TZEBitmap rgb;
  if (!rgb.Allocate(w, h, ze24RGB)) return;
  for (int y = 0; y < h; ++y)
    ConvertColor(bitmap.ScanLine(y), space, rgb.ScanLine(y), zecmsBGR, w, params_);
  // The alpha channel stays with the picture.
  std::vector<uint8_t> alpha;
  if (TZEBitmap* a = bitmap.AlphaChannelOpt()) {
    alpha.resize(static_cast<size_t>(w) * static_cast<size_t>(h));
    for (int y = 0; y < h; ++y)
      std::memcpy(&alpha[static_cast<size_t>(y) * w], a->ScanLine(y), static_cast<size_t>(w));
  }
  bitmap.TakeOverPixels(rgb);
  if (!alpha.empty()) {
    if (TZEBitmap* a = bitmap.AlphaChannel()) {
      for (int y = 0; y < h; ++y)
        std::memcpy(a->ScanLine(y), &alpha[static_cast<size_t>(y) * w], static_cast<size_t>(w));
      a->SyncFull();
    }
  }
}

// A flattened picture that cannot be read leaves no picture behind.
void Refuse(TZEBitmap& bitmap, TProgressRec& progress) {
  bitmap.FreeImage();
  SetAborting(progress);
}

// Decodes the flattened picture that follows the layer section: a compression field, an RLE count
// table for all channels when compressed, then the channel planes one after the other. Formats the
// document cannot have, or unknown compression, refuse the picture.
void PsdReader::ReadMerged(Input& in, TZEBitmap& bitmap) {
  const TZEPixelFormat format = Format();
  if (format == zenull) {
    Refuse(bitmap, progress_);
    return;
  }
  const int compression = static_cast<int>(in.U16());
  if (!in.Ok() || (compression != 0 && compression != 1)) {
    Refuse(bitmap, progress_);
    return;
  }
  const bool rle = compression == 1;
  const int colour = std::min(ColourChannels(), channels_);
  // The transparency: the first channel after the colours, unless the alpha channel
  // identifiers say which one it is, or that the extra channels are saved selections.
  int alpha = -1;
  // Example: 5 channels in RGB with identifiers {7, 0} put the zero at index 1, so the
  // transparency is channel 5 − 2 + 1 = 4. Without a zero entry, the document has no transparency.
  if (mode_ != kMulti && depth_ != 1 && channels_ > colour) {
    alpha = colour;
    if (!alphaIds_.empty()) {
      const auto zero = std::find(alphaIds_.begin(), alphaIds_.end(), 0u);
      const int64_t at =
          zero == alphaIds_.end()
              ? -1
              : channels_ - static_cast<int64_t>(alphaIds_.size()) + (zero - alphaIds_.begin());
      alpha = at >= colour && at < channels_ ? static_cast<int>(at) : -1;
    }
  }
  // Channels after `last` are never decoded. The RLE table still lists every channel, so all of it
  // is read, but only counts up to `last` are kept.
  const int last = alpha >= 0 ? alpha : colour - 1;
  std::vector<uint32_t> counts;
  if (rle) {
    const int entry = psb_ ? 4 : 2;
    // For example, 4 channels × 1000 rows × 2 bytes = 8000 bytes of table.
    const int64_t table = int64_t{channels_} * rows_ * entry;
    if (table > in.Left()) {
      SetAborting(progress_);
      return;
    }
    counts.resize(static_cast<size_t>(last + 1) * static_cast<size_t>(rows_));
    for (int c = 0; c < channels_; ++c) {
      for (int y = 0; y < rows_; ++y) {
        const uint32_t n = psb_ ? in.U32() : in.U16();
        if (c <= last) counts[static_cast<size_t>(c) * rows_ + y] = n;
      }
    }
  }
  // The data left must be able to describe the picture.
  if (rowBytes_ * rows_ > in.Left() * kMaxExpansion + kExpansionSlack) {
    Refuse(bitmap, progress_);
    return;
  }
  TZEBitmap work;
  // Deeper colours shown without colour management need only their high bytes.
  const TZEPixelFormat stored =
      format == ze48RGB && !params_.NativePixelFormat && !cms_ ? ze24RGB : format;
  // Formats not needing a separate conversion step are decoded into the caller's bitmap. The
  // others go into `work`, which ToRgb converts before it replaces the picture.
  const bool direct =
      params_.NativePixelFormat || stored == ze24RGB || format == ze1g || format == ze8p;
  TZEBitmap& target = direct ? bitmap : work;
  if (!target.Allocate(columns_, rows_, stored)) {
    SetAborting(progress_);
    return;
  }
  if (format == ze8p) {
    for (size_t i = 0; i < palette_.size(); ++i)
      target.SetPalette(static_cast<int>(i), palette_[i]);
  }
  const int used = colour + (alpha >= 0 ? 1 : 0);
  // Progress per decoded row over the channels actually decoded.
  progress_.per1 = 100.0 / (static_cast<double>(rows_) * used);
  rowsDone_ = 0;
  bool ok = true;
  for (int c = 0; c <= last; ++c) {
    const uint32_t* rowCounts = rle ? &counts[static_cast<size_t>(c) * rows_] : nullptr;
    // Extra channels before the transparency are skipped by their byte count: the sum of their RLE
    // counts, or a full raw plane.
    if (c >= colour && c != alpha) {
      int64_t bytes = rowBytes_ * rows_;
      if (rle) bytes = std::accumulate(rowCounts, rowCounts + rows_, int64_t{0});
      in.Skip(std::min(bytes, in.Left()));
      continue;
    }
    const Placement pl = Place(target, c, c == alpha);
    // A channel that ends early does not stop the next; the picture is kept and the read is marked
    // aborted at the end.
    if (!DecodeRows(in, rle, rowCounts, in.End(), rows_, columns_, pl)) ok = false;
    if (IsAborting(progress_)) return;
  }
  if (alpha >= 0) {
    if (TZEBitmap* a = target.AlphaChannelOpt()) {
      a->SyncFull();
      // The colours of a transparent document's picture are blended over white.
      if (mode_ == kRgb && !a->Full()) RemoveWhite(target);
    }
  }
  // Indexed transparency from resource 1047: pixels of that index get alpha 0, all others 255.
  if (format == ze8p && transpIndex_ >= 0 && transpIndex_ < 256) {
    if (TZEBitmap* a = target.AlphaChannel()) {
      for (int y = 0; y < rows_; ++y) {
        const uint8_t* idx = target.ScanLine(y);
        uint8_t* arow = a->ScanLine(y);
        for (int x = 0; x < columns_; ++x) arow[x] = idx[x] == transpIndex_ ? 0 : 255;
      }
      a->SyncFull();
    }
  }
  if (!params_.NativePixelFormat) ToRgb(target);
  if (!direct) {
    bitmap.Assign(work);
  }
  if (!ok) SetAborting(progress_);
}

// The order of reading follows the document: header, colour mode data, resources, layer section,
// merged picture. Params get the header's values and a dpi of 96 first, so resources can override
// them; PSD_HasMergedImage starts true and resource 1057 may clear it.
void PsdReader::Run(TZEBitmap* bitmap, TZEImageLayerList* layers, bool loadLayers,
                    bool paramsOnly) {
  const int64_t start = stream_.Position();
  const int64_t size = stream_.Size();
  Input in(stream_, size);
  if (!ReadHeader(in) || start >= size) {
    SetAborting(progress_);
    return;
  }
  params_.SetImageCount(1);
  params_.Width = params_.OriginalWidth = columns_;
  params_.Height = params_.OriginalHeight = rows_;
  params_.BitsPerSample = depth_;
  params_.SamplesPerPixel = channels_;
  params_.SetDpi(96);
  params_.PSD_HasMergedImage = true;
  DoProgress(progress_, 0);

  // Colour mode data: the palette of indexed documents.
  const int64_t modeLength = in.U32();
  // 768 bytes are three planes of 256: all reds, then all greens, then all blues.
  if (modeLength == 768 && mode_ == kIndexed) {
    if (const uint8_t* p = in.Get(768)) {
      palette_.resize(256);
      for (int i = 0; i < 256; ++i) palette_[i] = CreateRGB(p[i], p[256 + i], p[512 + i]);
    }
  } else {
    in.Skip(modeLength);
  }
  if (!in.Ok()) {
    SetAborting(progress_);
    return;
  }
  ReadResources(in, paramsOnly ? nullptr : bitmap);
  // paramsOnly stops after the resources, so only header and resource values are filled in.
  if (paramsOnly) return;
  // Without a merged picture the layers are the only pixels, so they are loaded; a loaded
  // thumbnail makes both unnecessary.
  if (!params_.PSD_HasMergedImage && !thumbnailLoaded_) loadLayers = true;
  if (thumbnailLoaded_) loadLayers = false;
  cms_ = ColorManagementActive(params_);

  if (!thumbnailLoaded_) ReadLayerSection(in, layers, loadLayers);
  if (IsAborting(progress_)) return;
  if (layers) {
    if (!params_.NativePixelFormat) {
      for (auto& layer : *layers)
        if (!layer->IsMask) ToRgb(*layer->Bitmap);
    }
  }
  // The merged picture is read when layers were not wanted, not asked for, or none were kept. A
  // selected layer suppresses it; when layers stand in for it, the bitmap is emptied.
  const bool wantMerged = !loadLayers || !layers || layers->empty();
  if (wantMerged && bitmap && !thumbnailLoaded_ && params_.PSD_SelectLayer.empty()) {
    // A failure left over from the layer section must not block the merged picture.
    in.Clear();
    ReadMerged(in, *bitmap);
  } else if (bitmap && !thumbnailLoaded_) {
    bitmap->FreeImage();
  }
  if (bitmap && !thumbnailLoaded_ && !IsAborting(progress_))
    SettleInputProfile(params_, *bitmap, true, cms_);
}

}  // namespace

void DecodePsdStream(TZEStream& stream, TZEBitmap* bitmap, TIOParams& params,
                     TZEImageLayerList* layers, bool loadLayers, TProgressRec& progress,
                     bool paramsOnly) {
  // One reader per call, so no state carries over between documents.
  PsdReader(stream, params, progress).Run(bitmap, layers, loadLayers, paramsOnly);
}

void ReadPSDStream(TZEStream& stream, TZEBitmap& bitmap, TIOParams& params, TProgressRec& progress,
                   bool preview) {
  // Cleared first, so any transparency in the result comes from this document.
  bitmap.RemoveAlphaChannel();
  TZEImageLayerList layers;
  // A preview fills params from the header and resources only, without layers or pixels.
  if (preview) {
    DecodePsdStream(stream, &bitmap, params, nullptr, false, progress, true);
    return;
  }
  DecodePsdStream(stream, &bitmap, params, &layers, params.PSD_LoadLayers, progress);
  const bool thumbnail = params.GetThumbnail() && params.EXIF_Bitmap;
  size_t pictures = 0;
  const TZEImageLayer* single = nullptr;
  for (const auto& layer : layers) {
    if (layer->IsMask) continue;
    ++pictures;
    single = layer.get();
  }
  if (!bitmap.IsEmpty()) {
    // A single layer's transparency is the document's.
    if (pictures == 1 && !thumbnail && !bitmap.HasAlphaChannel()) {
      TZEBitmap* from = single->Bitmap->AlphaChannelOpt();
      if (from) {
        if (TZEBitmap* to = bitmap.AlphaChannel()) {
          for (int y = 0; y < bitmap.Height(); ++y) {
            uint8_t* row = to->ScanLine(y);
            const int sy = y - single->PosY;
            for (int x = 0; x < bitmap.Width(); ++x) {
              const int sx = x - single->PosX;
              row[x] = sy >= 0 && sx >= 0 && sy < from->Height() && sx < from->Width()
                           ? from->ScanLine(sy)[sx]
                           : 0;
            }
          }
          to->SyncFull();
        }
      }
    }
  } else if (!layers.empty() && !IsAborting(progress)) {
    if (!MergeLayers(layers, params.Width, params.Height, bitmap)) SetAborting(progress);
  } else if (bitmap.IsEmpty()) {
    SetAborting(progress);
  }
  // A resolution under 2 is taken as missing and set to 300.
  if (params.DpiX() < 2) params.SetDpiX(300);
  if (params.DpiY() < 2) params.SetDpiY(300);
}

}  // namespace zet
