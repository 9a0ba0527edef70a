#include "formats/gif_lzw.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "imaging/bitmap.h"

namespace zet {

namespace {

// ---- GIF

constexpr int kMaxCodes = 4096;

// Codes least significant bit first from the gathered sub-block payload.
class LsbBits {
 public:
  LsbBits(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  // False when the data cannot complete another code of `width` bits.
  bool Get(int width, int& code) {
    while (count_ < width) {
      if (index_ >= size_) return false;
      acc_ |= uint32_t{data_[index_++]} << count_;
      count_ += 8;
    }
    code = static_cast<int>(acc_ & ((1u << width) - 1));
    acc_ >>= width;
    count_ -= width;
    return true;
  }
  bool BytesLeft() const { return index_ < size_; }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t index_ = 0;
  uint32_t acc_ = 0;
  int count_ = 0;
};

// Concatenates the data sub-blocks that follow the minimum code size byte.
bool GatherSubBlocks(TZEStream& stream, std::vector<uint8_t>& out) {
  // The data cannot be longer than the rest of the stream; reserving that much (within
  // reason) saves copying the buffer as it grows.
  const int64_t rest = stream.Size() - stream.Position();
  out.reserve(static_cast<size_t>(std::clamp<int64_t>(rest, 0, int64_t{64} << 20)));
  size_t size = 0;
  for (;;) {
    uint8_t n = 0;
    if (stream.Read(&n, 1) != 1 || n == 0) break;
    out.resize(size + n);
    const int64_t got = stream.Read(out.data() + size, n);
    size += static_cast<size_t>(std::max<int64_t>(got, 0));
    if (got < n) break;
  }
  out.resize(size);
  return size != 0;
}

// Decodes into `out` (total bytes) in the order the codes give the pixels. Returns false
// for data that must be refused; `produced` tells how many bytes of `out` were written.
bool DecodeCodes(const std::vector<uint8_t>& data, int minCodeSize, uint8_t* out, int64_t total,
                 int64_t& produced) {
  const int clear = 1 << minCodeSize;
  const int end = clear + 1;
  int width = minCodeSize + 1;
  int next = end + 1;
  int limit = 1 << width;
  // Every table string also stands in the output right where it was first produced:
  // the previous code's string followed by the first byte of the current one. So a
  // string is a copy of earlier output, found by its start and length.
  std::array<uint32_t, kMaxCodes> start;
  std::array<uint16_t, kMaxCodes> length;
  int prevLength = 0;
  bool fresh = true;  // no code since the last clear (or the start)
  bool afterClear = false;
  int64_t pos = 0;
  LsbBits bits(data.data(), data.size());

  auto grow = [&] {
    if (next >= limit && width < 12) {
      limit <<= 1;
      ++width;
    }
  };
  int code = 0;
  while (bits.Get(width, code)) {
    if (code == clear) {
      width = minCodeSize + 1;
      next = end + 1;
      limit = 1 << width;
      fresh = true;
      afterClear = true;
      continue;
    }
    if (code == end) {
      // A clear code straight before the end code, with data left over, is refused.
      if (fresh && afterClear && bits.BytesLeft()) return false;
      break;
    }
    if (fresh) {
      // The first code after a clear (or at the start) is a literal; anything else
      // counts as 0.
      if (code >= next) code = 0;
      if (pos < total) out[pos] = static_cast<uint8_t>(code);
      ++pos;
      prevLength = 1;
      fresh = false;
      afterClear = false;
      continue;
    }
    int stringLength;
    if (code < next) {
      stringLength = code < clear ? 1 : length[static_cast<size_t>(code)];
      if (next < kMaxCodes) {
        start[static_cast<size_t>(next)] = static_cast<uint32_t>(pos - prevLength);
        length[static_cast<size_t>(next)] = static_cast<uint16_t>(prevLength + 1);
        ++next;
        grow();
      }
    } else if (code == next) {
      // The string is the previous one followed by its own first byte.
      start[static_cast<size_t>(next)] = static_cast<uint32_t>(pos - prevLength);
      length[static_cast<size_t>(next)] = static_cast<uint16_t>(prevLength + 1);
      stringLength = prevLength + 1;
      ++next;
      grow();
    } else {
      return false;
    }
    if (pos < total) {
      const int64_t n = std::min<int64_t>(stringLength, total - pos);
      if (code < clear) {
        out[pos] = static_cast<uint8_t>(code);
      } else {
        const uint8_t* src = out + start[static_cast<size_t>(code)];
        uint8_t* dst = out + pos;
        if (src + stringLength <= dst && n <= 16 && total - pos >= 16) {
          // Short strings, the common case: two loads, then two stores. The bytes past
          // the string are overwritten by the codes that follow.
          uint64_t a, b;
          std::memcpy(&a, src, 8);
          std::memcpy(&b, src + 8, 8);
          std::memcpy(dst, &a, 8);
          std::memcpy(dst + 8, &b, 8);
        } else if (src + stringLength <= dst) {
          std::memcpy(dst, src, static_cast<size_t>(n));
        } else {
          // A code defined by this very use: the previous string (which ends right
          // here) followed by its own first byte.
          const int64_t head = std::min<int64_t>(n, stringLength - 1);
          std::memcpy(dst, src, static_cast<size_t>(head));
          if (n == stringLength) dst[n - 1] = src[0];
        }
      }
    }
    pos += stringLength;
    prevLength = stringLength;
  }
  produced = std::min(pos, total);
  return true;
}

// Puts rows stored in interlaced order (rows 0, 8, 16, ..., 4, 12, ..., 2, 6, ..., 1,
// 3, ...) in their places; what the data did not reach becomes 0.
void Deinterlace(const uint8_t* linear, int64_t produced, int width, int height, uint8_t* out) {
  static constexpr int kStart[4] = {0, 4, 2, 1};
  static constexpr int kStep[4] = {8, 8, 4, 2};
  int64_t done = 0;
  for (int pass = 0; pass < 4; ++pass) {
    for (int64_t row = kStart[pass]; row < height; row += kStep[pass]) {
      const int64_t n = std::clamp<int64_t>(produced - done, 0, width);
      uint8_t* dst = out + row * width;
      std::memcpy(dst, linear + done, static_cast<size_t>(n));
      std::memset(dst + n, 0, static_cast<size_t>(width - n));
      done += width;
    }
  }
}

// ---- TIFF

constexpr int kTiffClear = 256;
constexpr int kTiffEnd = 257;
constexpr int kTiffFirst = 258;
constexpr int kTiffTable = 4097;  // codes 0 to 4096
// Room past a row's end: a code's string (at most 4096 bytes) may start anywhere before
// it, and short strings are copied 16 bytes at a time.
constexpr size_t kTiffSlack = 4096 + 32;

struct TIFFBufferFree {
  void operator()(uint8_t* p) const { std::free(p); }
};

// The decoded bytes of a strip stay in one buffer, rows one after the other, so that a
// table string is found as a copy of earlier output by its start and length: it is the
// string of the code before followed by the first byte of the code after, and the two
// stand side by side in the output. Bytes no longer reachable by a row or a table entry
// (those before the last clear code and the current row) are dropped now and then.
struct TTIFFLZWState {
  std::unique_ptr<uint8_t, TIFFBufferFree> out;
  size_t capacity = 0;
  size_t pos = 0;        // where the next string goes
  size_t rowStart = 0;   // the row handed out last
  size_t clearPos = 0;   // where the output since the last clear code begins
  bool started = false;  // a row has been handed out
  const uint8_t* in = nullptr;
  int64_t inBits = 0;
  int64_t bitPos = 0;
  size_t lineSize = 0;
  bool reversed = false;  // fill order 2
  int width = 9;
  int prev = -1;
  int prevLength = 0;
  int next = kTiffFirst;
  bool error = false;
  std::array<uint32_t, kTiffTable> start{};
  std::array<uint16_t, kTiffTable> length{};
};

constexpr std::array<uint8_t, 256> kReverseBits = [] {
  std::array<uint8_t, 256> t{};
  for (int i = 0; i < 256; ++i) {
    int r = 0;
    for (int b = 0; b < 8; ++b)
      if (i & (1 << b)) r |= 0x80 >> b;
    t[static_cast<size_t>(i)] = static_cast<uint8_t>(r);
  }
  return t;
}();

// Most significant bit first; false when the data cannot complete the code.
inline bool ReadTiffCode(TTIFFLZWState& s, int& code) {
  if (s.bitPos + s.width > s.inBits) return false;
  const int64_t byte = s.bitPos >> 3;
  const int skip = static_cast<int>(s.bitPos & 7);
  s.bitPos += s.width;
  if (!s.reversed && byte + 8 <= (s.inBits >> 3)) {
    uint64_t v;
    std::memcpy(&v, s.in + byte, 8);
    v = __builtin_bswap64(v);
    code = static_cast<int>((v << skip) >> (64 - s.width));
    return true;
  }
  const int64_t bytes = s.inBits >> 3;
  uint32_t v = 0;
  for (int i = 0; i < 3; ++i) {
    uint8_t b = byte + i < bytes ? s.in[byte + i] : 0;
    if (s.reversed) b = kReverseBits[b];
    v = v << 8 | b;
  }
  code = static_cast<int>((v >> (24 - skip - s.width)) & ((1u << s.width) - 1));
  return true;
}

// Makes room for a row from `rowStart` and the strings that may run past its end, first
// by dropping what nothing refers to any more.
bool ReserveTiffRow(TTIFFLZWState& s, size_t& rowStart) {
  const size_t need = rowStart + s.lineSize + kTiffSlack;
  if (need <= s.capacity) return true;
  const size_t drop = std::min(rowStart, s.clearPos);
  if (drop > 0) {
    std::memmove(s.out.get(), s.out.get() + drop, s.pos - drop);
    for (int c = kTiffFirst; c < s.next; ++c) s.start[static_cast<size_t>(c)] -= drop;
    s.pos -= drop;
    s.clearPos -= drop;
    rowStart -= drop;
  }
  const size_t want = rowStart + s.lineSize + kTiffSlack;
  if (want <= s.capacity) return true;
  // Output between two clear codes is bounded by the table, so this stays a few rows.
  if (want > UINT32_MAX) return false;
  const size_t grown = std::max(want, s.capacity + s.capacity / 2);
  auto* p = static_cast<uint8_t*>(std::realloc(s.out.get(), grown));
  if (!p) return false;
  (void)s.out.release();
  s.out.reset(p);
  s.capacity = grown;
  return true;
}

uint8_t* NextTiffRow(TTIFFLZWState& s) {
  if (s.error) return nullptr;
  const size_t line = s.lineSize;
  // A row cut short by an end code or a code beyond the table is followed by the next
  // bytes the data gives.
  size_t rowStart = s.started ? std::min(s.rowStart + line, s.pos) : 0;
  s.started = true;
  if (!ReserveTiffRow(s, rowStart)) {
    s.error = true;
    return nullptr;
  }
  uint8_t* const out = s.out.get();
  const size_t end = rowStart + line;
  size_t pos = s.pos;
  int code = 0;
  while (pos < end && ReadTiffCode(s, code)) {
    if (code == kTiffClear || s.prev < 0) {
      // A strip that does not start with a clear code is read as if it did, and clear
      // codes in a row count as one.
      bool more = true;
      while (code == kTiffClear) {
        s.next = kTiffFirst;
        s.width = 9;
        s.prev = -1;
        s.clearPos = pos;
        if (!(more = ReadTiffCode(s, code))) break;
      }
      if (!more || code == kTiffEnd) break;
      if (code >= kTiffFirst) {
        s.error = true;
        return nullptr;
      }
      out[pos++] = static_cast<uint8_t>(code);
      s.prev = code;
      s.prevLength = 1;
      continue;
    }
    if (code == kTiffEnd || code > s.next) break;
    if (s.next == 4096) {
      // The table is full without a clear code.
      s.error = true;
      return nullptr;
    }
    // The new entry: the previous string, which ends right here, and the first byte of
    // this one.
    const size_t at = static_cast<size_t>(s.next);
    const size_t prevStart = pos - static_cast<size_t>(s.prevLength);
    s.start[at] = static_cast<uint32_t>(prevStart);
    s.length[at] = static_cast<uint16_t>(s.prevLength + 1);
    ++s.next;
    if (s.next == 511)
      s.width = 10;
    else if (s.next == 1023)
      s.width = 11;
    else if (s.next == 2047)
      s.width = 12;
    uint8_t* dst = out + pos;
    int n;
    if (code < 256) {
      n = 1;
      *dst = static_cast<uint8_t>(code);
    } else if (static_cast<size_t>(code) == at) {
      // A code defined by this very use: the previous string followed by its own first
      // byte.
      n = s.prevLength + 1;
      const uint8_t* src = out + prevStart;
      std::memcpy(dst, src, static_cast<size_t>(n - 1));
      dst[n - 1] = src[0];
    } else {
      n = s.length[static_cast<size_t>(code)];
      const uint8_t* src = out + s.start[static_cast<size_t>(code)];
      if (n <= 16) {
        // Short strings, the common case: two loads, then two stores. The bytes past
        // the string are overwritten by the codes that follow.
        uint64_t a, b;
        std::memcpy(&a, src, 8);
        std::memcpy(&b, src + 8, 8);
        std::memcpy(dst, &a, 8);
        std::memcpy(dst + 8, &b, 8);
      } else {
        std::memcpy(dst, src, static_cast<size_t>(n));
      }
    }
    pos += static_cast<size_t>(n);
    s.prev = code;
    s.prevLength = n;
  }
  // Bytes of the row the data did not reach read as zeros.
  if (pos < end) std::memset(out + pos, 0, end - pos);
  s.pos = pos;
  s.rowStart = rowStart;
  return out + rowStart;
}

[[maybe_unused]] const bool kRegistered = [] {
  TZEGlobalSettings& global = ZEGlobalSettings();
  if (global.DefGIF_LZWDECOMPFUNC == nullptr) global.DefGIF_LZWDECOMPFUNC = DecodeGIFRaster;
  if (global.DefTIFF_LZWDECOMPFUNC == nullptr) global.DefTIFF_LZWDECOMPFUNC = DecodeTIFFLZWRow;
  return true;
}();

}  // namespace

void DecodeGIFRaster(TZEStream& stream, int height, int width, bool interlaced, uint8_t* data) {
  const int64_t entry = stream.Position();
  uint8_t minCodeSize = 0;
  if (stream.Read(&minCodeSize, 1) != 1 || minCodeSize < 2 || minCodeSize > 9) {
    stream.SetPosition(entry);
    return;
  }
  const int64_t total = width > 0 && height > 0 && data ? int64_t{width} * height : 0;
  std::vector<uint8_t> gathered;
  if (!GatherSubBlocks(stream, gathered)) {
    if (total > 0) std::memset(data, 0, static_cast<size_t>(total));
    return;
  }
  int64_t produced = 0;
  bool ok;
  if (interlaced && total > 0) {
    std::unique_ptr<uint8_t, ZEMallocFree> linear(
        static_cast<uint8_t*>(std::malloc(static_cast<size_t>(total))));
    if (!linear) {
      std::memset(data, 0, static_cast<size_t>(total));
      return;
    }
    ok = DecodeCodes(gathered, minCodeSize, linear.get(), total, produced);
    if (ok) Deinterlace(linear.get(), produced, width, height, data);
  } else {
    ok = DecodeCodes(gathered, minCodeSize, data, total, produced);
    // Short strings are copied 16 bytes at a time, so the bytes after the last one hold
    // leftovers until this clears them.
    if (ok && produced < total)
      std::memset(data + produced, 0, static_cast<size_t>(total - produced));
  }
  if (!ok) stream.SetPosition(entry);
}

uint8_t* DecodeTIFFLZWRow(const uint8_t* compBuf, int64_t compSize, int lineSize, void*& id,
                          int fillOrder) {
  // The state travels through the caller's untyped handle between calls.
  auto* state = static_cast<TTIFFLZWState*>(id);
  if (compBuf == nullptr) {
    std::unique_ptr<TTIFFLZWState> closing(state);
    id = nullptr;
    return nullptr;
  }
  if (state == nullptr) {
    if (lineSize <= 0 || compSize < 0 || compSize > INT64_MAX / 8) return nullptr;
    auto fresh = std::make_unique<TTIFFLZWState>();
    fresh->in = compBuf;
    fresh->inBits = compSize * 8;
    fresh->lineSize = static_cast<size_t>(lineSize);
    fresh->reversed = fillOrder == 2;
    state = fresh.release();
    id = state;
  }
  return NextTiffRow(*state);
}

}  // namespace zet
