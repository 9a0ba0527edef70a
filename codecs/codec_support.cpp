/*
 * Gives the platform-codec adapters their shared steps. ReadRest pulls the rest of a stream into a
 * vector under the kMaxFileBytes cap, and AcceptableSize checks dimensions before allocation.
 * StoreRows turns rows in any TRowLayout into the bitmap's B, G, R bytes or its 48-bit R, G, B
 * pixels, fills the alpha plane and reports progress per row. It expects the bitmap already
 * allocated at its final size and format, and `data` to hold `height` rows `stride` bytes apart.
 * LoadExif and LoadIcc hand metadata blocks to the EXIF parser and the ICC loader.
 */
#include "codecs/codec_support.h"

#include <cstring>
#include <memory>

#include "formats/exif.h"
#include "imaging/icc.h"

namespace zet::codecs {

bool ReadRest(TZEStream& stream, std::vector<uint8_t>& out) {
  out.clear();
  // Bytes left from the current position; a position at or past the end gives 0 or less and is
  // refused.
  const int64_t size = stream.Size() - stream.Position();
  if (size <= 0 || size > kMaxFileBytes) return false;
  out.resize(static_cast<size_t>(size));
  // A short read clears `out` too, so a false result always leaves it empty.
  if (!stream.ReadExact(out.data(), size)) {
    out.clear();
    return false;
  }
  return true;
}

bool AcceptableSize(int64_t width, int64_t height) {
  // Each side is at most INT32_MAX, so the int64 product stays below 2^62 and cannot overflow.
  return width > 0 && height > 0 && width <= INT32_MAX && height <= INT32_MAX &&
         width * height <= ZEMaxPixels;
}

namespace {

inline uint16_t Word(const uint8_t* p) {
  // Little-endian: bytes 0x34, 0x12 give 0x1234.
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

// A sample of `bits` significant bits spread over the whole 16-bit range.
inline uint16_t Widen(uint16_t v, int bits) {
  if (bits >= 16) return v;
  // Bits above `bits` are dropped before widening.
  v &= static_cast<uint16_t>((1u << bits) - 1);
  // The top bits are repeated into the low ones: 12-bit 0xABC becomes 0xABC0 | (0xABC >> 8) =
  // 0xABCA.
  return static_cast<uint16_t>((v << (16 - bits)) | (v >> (2 * bits - 16 > 0 ? 2 * bits - 16 : 0)));
}

}  // namespace

bool StoreRows(const uint8_t* data, int64_t stride, TRowLayout layout, int bits, TZEBitmap& bitmap,
               TProgressRec& progress) {
  const int width = bitmap.Width();
  const int height = bitmap.Height();
  const bool wide = layout == TRowLayout::kRGB16 || layout == TRowLayout::kRGBA16;
  const bool alpha =
      layout == TRowLayout::kRGBA8 || layout == TRowLayout::kBGRA8 || layout == TRowLayout::kRGBA16;
  // Source bytes per pixel: 3 or 4 samples, doubled for words, so kRGBA16 steps 8.
  const int step = (alpha ? 4 : 3) * (wide ? 2 : 1);
  // The bitmap's format, not the layout, picks the target; 8-bit samples times 257 map 0xFF to
  // 0xFFFF.
  const bool deep = bitmap.PixelFormat() == ze48RGB;
  TZEBitmap* plane = alpha ? bitmap.AlphaChannel() : nullptr;
  // Percent per row: 3000 rows give about 0.033.
  progress.per1 = height > 0 ? 100.0 / height : 0;
  for (int y = 0; y < height; ++y) {
    const uint8_t* src = data + y * stride;
    uint8_t* dst = bitmap.ScanLine(y);
    uint8_t* a = plane ? plane->ScanLine(y) : nullptr;
    // A row that cannot be had aborts the whole load.
    if (dst == nullptr || (plane && a == nullptr)) {
      SetAborting(progress);
      return false;
    }
    if (deep) {
      auto* out = reinterpret_cast<TRGB48*>(dst);
      for (int x = 0; x < width; ++x, src += step) {
        if (wide) {
          out[x] = {Widen(Word(src), bits), Widen(Word(src + 2), bits), Widen(Word(src + 4), bits)};
          if (a) a[x] = static_cast<uint8_t>(Widen(Word(src + 6), bits) >> 8);
        } else if (layout == TRowLayout::kBGR8 || layout == TRowLayout::kBGRA8) {
          out[x] = {static_cast<uint16_t>(src[2] * 257), static_cast<uint16_t>(src[1] * 257),
                    static_cast<uint16_t>(src[0] * 257)};
          if (a) a[x] = src[3];
        } else {
          out[x] = {static_cast<uint16_t>(src[0] * 257), static_cast<uint16_t>(src[1] * 257),
                    static_cast<uint16_t>(src[2] * 257)};
          if (a) a[x] = src[3];
        }
      }
    } else if (wide) {
      for (int x = 0; x < width; ++x, src += step, dst += 3) {
        // Words are written in reverse to get the bitmap's B, G, R order, keeping the top byte of
        // each widened word: 12-bit 0xABC gives 0xAB.
        dst[0] = static_cast<uint8_t>(Widen(Word(src + 4), bits) >> 8);
        dst[1] = static_cast<uint8_t>(Widen(Word(src + 2), bits) >> 8);
        dst[2] = static_cast<uint8_t>(Widen(Word(src), bits) >> 8);
        if (a) a[x] = static_cast<uint8_t>(Widen(Word(src + 6), bits) >> 8);
      }
    } else if (layout == TRowLayout::kBGR8) {
      // The rows are already in the bitmap's byte order, so each copies whole.
      std::memcpy(dst, src, static_cast<size_t>(width) * 3);
    } else if (layout == TRowLayout::kBGRA8) {
      for (int x = 0; x < width; ++x, src += 4, dst += 3) {
        dst[0] = src[0];
        dst[1] = src[1];
        dst[2] = src[2];
        // No null check is needed here: kBGRA8 has alpha, so `plane` is set, and a null `a` has
        // already returned.
        a[x] = src[3];
      }
    } else {
      // kRGB8 and kRGBA8: red and blue trade places; step is 3 or 4.
      for (int x = 0; x < width; ++x, src += step, dst += 3) {
        dst[0] = src[2];
        dst[1] = src[1];
        dst[2] = src[0];
        if (a) a[x] = src[3];
      }
    }
    // An abort stops here and skips SyncFull.
    if (!DoProgress(progress, y + 1)) return false;
  }
  // Runs once, after every row is in, so the Full flag covers the whole plane.
  if (plane) plane->SyncFull();
  return true;
}

bool LoadExif(const uint8_t* data, size_t length, TIOParams& params) {
  // The 6-byte prefix is optional; without it the block is parsed as a TIFF structure from its
  // first byte.
  if (length >= 6 && std::memcmp(data, "Exif\0\0", 6) == 0) {
    data += 6;
    length -= 6;
  }
  return ParseExifBlock(data, length, params, false);
}

void LoadIcc(const uint8_t* data, size_t length, TIOParams& params) {
  auto icc = std::make_shared<TZEICC>();
  // An empty or unreadable profile leaves any profile already in params untouched.
  if (length > 0 && icc->LoadFromBuffer(data, length)) params.InputICCProfile = std::move(icc);
}

}  // namespace zet::codecs
