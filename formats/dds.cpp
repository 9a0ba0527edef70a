/*
 * Decodes a DirectDraw Surface into a 24-bit bitmap, with the surface's alpha, if it has any, in
 * the bitmap's alpha channel. The magic and 124-byte header are read first, and FromHeader turns
 * the pixel-format flags or FourCC into a Layout. When the FourCC asks for it, a DX10 header
 * follows and FromDxgi fills the Layout instead. Size and byte-count checks all happen before
 * anything is allocated. The decode loop then reads one row of pixels, or one row of 4x4 blocks,
 * at a time and spreads it into the bitmap's scan lines.
 */
#include "formats/dds.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <vector>

#include "imaging/byte_order.h"

namespace zet {

namespace {

// The header size excludes the four-byte "DDS " magic, so buffers holding both are 4 + 124 bytes,
// and header offsets below count from the magic.
constexpr int kHeaderSize = 124;
constexpr int kDX10HeaderSize = 20;
// The largest side a texture may have; real ones stop at 16,384.
constexpr uint32_t kMaxSide = 65536;

// Pixel-format flags.
constexpr uint32_t kAlphaPixels = 0x1;
constexpr uint32_t kAlphaOnly = 0x2;
constexpr uint32_t kFourCC = 0x4;
constexpr uint32_t kRGB = 0x40;
constexpr uint32_t kYUV = 0x200;
constexpr uint32_t kLuminance = 0x20000;
// Caps2: a volume texture.
constexpr uint32_t kVolume = 0x200000;

// kMasks pixels are split by bit masks; the others are 4x4 compressed blocks.
enum class Kind { kMasks, kBC1, kBC2, kBC3, kBC4, kBC5 };

struct Layout {
  Kind kind = Kind::kMasks;
  int bytesPerPixel = 0;            // kMasks
  std::array<uint32_t, 4> masks{};  // R, G, B, A; kMasks
  bool luminance = false;           // kMasks: R's mask is the gray level
  bool alpha = false;               // the picture has an alpha channel
};

// Packs the first character into the lowest byte, so "DXT1" gives 'D' | 'X' << 8 | 'X' << 16 | '1'
// << 24, comparable with the 32-bit field read at h + 84.
constexpr uint32_t FourCC(const char (&s)[5]) {
  return uint32_t(uint8_t(s[0])) | uint32_t(uint8_t(s[1])) << 8 | uint32_t(uint8_t(s[2])) << 16 |
         uint32_t(uint8_t(s[3])) << 24;
}

// Bytes outside printable ASCII become '?' so the code can be shown in an error message.
std::string FourCCText(uint32_t v) {
  std::string s;
  for (int i = 0; i < 4; ++i) {
    const char c = static_cast<char>((v >> (8 * i)) & 0xFF);
    s += c >= 32 && c < 127 ? c : '?';
  }
  return s;
}

// The format of the DX10 header's DXGI number, or an error.
bool FromDxgi(uint32_t dxgi, Layout& layout, std::string& error) {
  // Each pair of numbers maps to the same layout. BC1 is marked as having alpha here; the decoder
  // drops the channel afterwards if every pixel turns out opaque.
  switch (dxgi) {
    case 71:  // BC1_UNORM
    case 72:  // BC1_UNORM_SRGB
      layout.kind = Kind::kBC1;
      layout.alpha = true;
      return true;
    case 74:  // BC2_UNORM
    case 75:
      layout.kind = Kind::kBC2;
      layout.alpha = true;
      return true;
    case 77:  // BC3_UNORM
    case 78:
      layout.kind = Kind::kBC3;
      layout.alpha = true;
      return true;
    case 80:  // BC4_UNORM
      layout.kind = Kind::kBC4;
      return true;
    case 83:  // BC5_UNORM
      layout.kind = Kind::kBC5;
      return true;
    case 28:  // R8G8B8A8_UNORM
    case 29:
      layout.bytesPerPixel = 4;
      layout.masks = {0xFF, 0xFF00, 0xFF0000, 0xFF000000};
      layout.alpha = true;
      return true;
    case 87:  // B8G8R8A8_UNORM
    case 91:
      layout.bytesPerPixel = 4;
      layout.masks = {0xFF0000, 0xFF00, 0xFF, 0xFF000000};
      layout.alpha = true;
      return true;
    case 88:  // B8G8R8X8_UNORM
    case 93:
      layout.bytesPerPixel = 4;
      layout.masks = {0xFF0000, 0xFF00, 0xFF, 0};
      return true;
    default:
      error = "DDS: DXGI format " + std::to_string(dxgi) + " is not supported";
      return false;
  }
}

// When the FourCC is DX10, the function returns true with the layout untouched, and the caller
// must read the extra header and call FromDxgi.
bool FromHeader(const uint8_t* h, Layout& layout, bool& dx10, std::string& error) {
  const uint32_t flags = U32(h + 80);
  const uint32_t fourcc = U32(h + 84);
  dx10 = false;
  if (flags & kFourCC) {
    switch (fourcc) {
      case FourCC("DXT1"):
        layout.kind = Kind::kBC1;
        layout.alpha = true;
        return true;
      case FourCC("DXT3"):
        layout.kind = Kind::kBC2;
        layout.alpha = true;
        return true;
      case FourCC("DXT5"):
        layout.kind = Kind::kBC3;
        layout.alpha = true;
        return true;
      case FourCC("ATI1"):
      case FourCC("BC4U"):
        layout.kind = Kind::kBC4;
        return true;
      case FourCC("ATI2"):
      case FourCC("BC5U"):
        layout.kind = Kind::kBC5;
        return true;
      case FourCC("DX10"):
        dx10 = true;
        return true;
      default:
        error = "DDS: compression " + FourCCText(fourcc) + " is not supported";
        return false;
    }
  }
  // Only 8, 16, 24 or 32 bits per pixel pass. Also rejected are YUV, and formats with none of the
  // RGB, luminance or alpha-only flags.
  const uint32_t bits = U32(h + 88);
  if ((flags & (kRGB | kLuminance | kAlphaOnly)) == 0 || (flags & kYUV) || bits % 8 != 0 ||
      bits < 8 || bits > 32) {
    error = "DDS: pixel format (flags " + std::to_string(flags) + ", " + std::to_string(bits) +
            " bits) is not supported";
    return false;
  }
  layout.bytesPerPixel = static_cast<int>(bits / 8);
  layout.masks = {U32(h + 92), U32(h + 96), U32(h + 100), U32(h + 104)};
  // Some writers put the mask of a narrow pixel at the top of the 32-bit field (0xFF000000
  // for 8-bit luminance): such a mask is moved down to the pixel's own bits.
  for (uint32_t& m : layout.masks)
    if (bits < 32 && (m >> bits) != 0) m >>= 32 - bits;
  // The gray level is used only when luminance is set without RGB; with both, the masks are read
  // as colour.
  layout.luminance = (flags & kLuminance) != 0 && (flags & kRGB) == 0;
  // An alpha-only surface loses its colour masks, so Channel returns 0 and every pixel is black,
  // carrying only its alpha.
  if ((flags & (kRGB | kLuminance)) == 0) layout.masks = {0, 0, 0, layout.masks[3]};
  // Alpha needs both a flag and a non-zero mask; otherwise the mask is cleared so no alpha is
  // written.
  layout.alpha = (flags & (kAlphaPixels | kAlphaOnly)) != 0 && layout.masks[3] != 0;
  if (!layout.alpha) layout.masks[3] = 0;
  return true;
}

// ---- block decoders: each writes a 4x4 block of B, G, R, A quadruplets

using Block = std::array<std::array<uint8_t, 4>, 16>;

// The top bits are copied into the low ones so the full range is reached: 5-bit 31 gives 255, and
// 16 gives 128 | 4 = 132.
void Colour565(uint16_t v, std::array<uint8_t, 4>& out) {
  const int r = (v >> 11) & 31, g = (v >> 5) & 63, b = v & 31;
  out = {static_cast<uint8_t>((b << 3) | (b >> 2)), static_cast<uint8_t>((g << 2) | (g >> 4)),
         static_cast<uint8_t>((r << 3) | (r >> 2)), 255};
}

// The colour part of BC1 to BC3; `fourColours` forces the four-colour mode (BC2, BC3).
void ColourBlock(const uint8_t* p, bool fourColours, Block& out) {
  // c0 > c1 selects four opaque colours. Otherwise there are three colours plus index 3 as
  // transparent black, with alpha 0. BC2 and BC3 always use four colours.
  const uint16_t c0 = U16(p), c1 = U16(p + 2);
  std::array<std::array<uint8_t, 4>, 4> palette{};
  Colour565(c0, palette[0]);
  Colour565(c1, palette[1]);
  for (int k = 0; k < 3; ++k) {
    const int a = palette[0][k], b = palette[1][k];
    if (fourColours || c0 > c1) {
      palette[2][k] = static_cast<uint8_t>((2 * a + b) / 3);
      palette[3][k] = static_cast<uint8_t>((a + 2 * b) / 3);
    } else {
      palette[2][k] = static_cast<uint8_t>((a + b) / 2);
      palette[3][k] = 0;
    }
  }
  palette[2][3] = 255;
  palette[3][3] = (fourColours || c0 > c1) ? 255 : 0;
  const uint32_t indices = U32(p + 4);
  // Pixel i takes bits 2i and 2i + 1, so the block's first pixel, top left, reads the lowest bits;
  // pixels go row by row.
  for (int i = 0; i < 16; ++i) out[i] = palette[(indices >> (2 * i)) & 3];
}

// An interpolated 8-bit channel (BC3 alpha, BC4, BC5) into channel `channel` of the block.
void ChannelBlock(const uint8_t* p, int channel, Block& out) {
  const int a0 = p[0], a1 = p[1];
  std::array<uint8_t, 8> v{static_cast<uint8_t>(a0), static_cast<uint8_t>(a1)};
  // a0 > a1 gives eight levels. For a0 = 70 and a1 = 0, level 2 is (6 * 70) / 7 = 60. Otherwise
  // there are six interpolated levels plus 0 and 255.
  if (a0 > a1) {
    for (int i = 1; i < 7; ++i) v[i + 1] = static_cast<uint8_t>(((7 - i) * a0 + i * a1) / 7);
  } else {
    for (int i = 1; i < 5; ++i) v[i + 1] = static_cast<uint8_t>(((5 - i) * a0 + i * a1) / 5);
    v[6] = 0;
    v[7] = 255;
  }
  // Sixteen 3-bit indices fill the six bytes after the two endpoints, gathered with the first byte
  // lowest.
  uint64_t bits = 0;
  for (int i = 0; i < 6; ++i) bits |= uint64_t{p[2 + i]} << (8 * i);
  for (int i = 0; i < 16; ++i) out[i][channel] = v[(bits >> (3 * i)) & 7];
}

void DecodeBlock(Kind kind, const uint8_t* p, Block& out) {
  switch (kind) {
    case Kind::kBC1:
      ColourBlock(p, false, out);
      break;
    case Kind::kBC2:
      ColourBlock(p + 8, true, out);
      for (int i = 0; i < 16; ++i) {
        // Four bits of alpha per pixel, low nibble first; times 17 maps 15 to 255.
        const int nibble = (p[i / 2] >> (4 * (i & 1))) & 15;
        out[i][3] = static_cast<uint8_t>(nibble * 17);
      }
      break;
    case Kind::kBC3:
      ColourBlock(p + 8, true, out);
      ChannelBlock(p, 3, out);
      break;
    case Kind::kBC4:
      ChannelBlock(p, 2, out);
      // The single channel becomes gray, opaque.
      for (auto& px : out) px = {px[2], px[2], px[2], 255};
      break;
    case Kind::kBC5:
      ChannelBlock(p, 2, out);  // red
      ChannelBlock(p + 8, 1, out);
      // The first channel is red and the second green; blue is 0.
      for (auto& px : out) px = {0, px[1], px[2], 255};
      break;
    case Kind::kMasks:
      break;
  }
}

int BlockBytes(Kind kind) {
  return kind == Kind::kBC1 || kind == Kind::kBC4 ? 8 : 16;
}

// A channel's value under its mask, scaled to 8 bits; `fallback` without a mask.
uint8_t Channel(uint32_t v, uint32_t mask, uint8_t fallback) {
  if (mask == 0) return fallback;
  const int shift = std::countr_zero(mask);
  const uint32_t max = mask >> shift;
  const uint32_t c = (v & mask) >> shift;
  return static_cast<uint8_t>((uint64_t{c} * 255 + max / 2) / max);
}

// Sets the abort flag, and stores the message only when the caller asked for text.
void Fail(TProgressRec& progress, std::string* errorText, const std::string& message) {
  SetAborting(progress);
  if (errorText) *errorText = message;
}

}  // namespace

// Reads eight bytes and seeks back to where it started, so the caller's position is unchanged
// whatever the result.
bool IsDDSStream(TZEStream& stream) {
  const int64_t start = stream.Position();
  uint8_t head[8] = {};
  const bool got = stream.ReadExact(head, sizeof head);
  stream.Seek(start, TSeekOrigin::soBeginning);
  return got && std::memcmp(head, "DDS ", 4) == 0 && U32(head + 4) == kHeaderSize;
}

void DecodeDDSStream(TZEStream& stream, TZEBitmap& bitmap, TIOParams& params, bool paramsOnly,
                     TProgressRec& progress, std::string* errorText) {
  uint8_t h[4 + kHeaderSize];
  if (!stream.ReadExact(h, sizeof h) || std::memcmp(h, "DDS ", 4) != 0 || U32(h + 4) != kHeaderSize)
    return Fail(progress, errorText, "DDS: not a DirectDraw Surface header");
  const uint32_t height = U32(h + 12), width = U32(h + 16);
  Layout layout;
  bool dx10 = false;
  std::string error;
  if (!FromHeader(h, layout, dx10, error)) return Fail(progress, errorText, error);
  if (dx10) {
    uint8_t x[kDX10HeaderSize];
    if (!stream.ReadExact(x, sizeof x)) return Fail(progress, errorText, "DDS: short DX10 header");
    // The field at x + 4 equal to 4 is refused as a volume texture.
    if (U32(x + 4) == 4) return Fail(progress, errorText, "DDS: volume textures are not supported");
    if (!FromDxgi(U32(x), layout, error)) return Fail(progress, errorText, error);
  }
  // A legacy header flagged as volume is refused only when the field at h + 24 exceeds 1.
  if ((U32(h + 112) & kVolume) && U32(h + 24) > 1)
    return Fail(progress, errorText, "DDS: volume textures are not supported");
  // Width and height are checked here, before the casts to int below and before the product is
  // compared with ZEMaxPixels.
  if (width == 0 || height == 0 || width > kMaxSide || height > kMaxSide ||
      int64_t{width} * height > ZEMaxPixels)
    return Fail(progress, errorText, "DDS: bad picture size");

  const TZEGlobalSettings& global = ZEGlobalSettings();
  params.SetImageCount(1);
  params.OriginalWidth = params.Width = static_cast<int>(width);
  params.OriginalHeight = params.Height = static_cast<int>(height);
  params.BitsPerSample = 8;
  params.SamplesPerPixel = layout.alpha ? 4 : 3;
  params.SetDpiX(global.DefaultDPIX);
  params.SetDpiY(global.DefaultDPIY);
  params.FreeColorMap();

  // The surface's bytes, all present before anything is allocated.
  const bool blocks = layout.kind != Kind::kMasks;
  // Partial edge blocks are still stored whole: a width of 10 needs 3 block columns.
  const int64_t blockColumns = (int64_t{width} + 3) / 4;
  const int64_t rowBytes =
      blocks ? blockColumns * BlockBytes(layout.kind) : int64_t{width} * layout.bytesPerPixel;
  const int64_t rows = blocks ? (int64_t{height} + 3) / 4 : height;
  // Only this one surface must fit in what is left of the stream; any bytes after it are not read.
  const int64_t remaining = stream.Size() - stream.Position();
  if (rowBytes * rows > remaining)
    return Fail(progress, errorText, "DDS: the file ends before the surface does");
  // In preview mode only params are filled, once the file is known to hold the whole surface.
  if (paramsOnly) return;

  if (!bitmap.Allocate(static_cast<int>(width), static_cast<int>(height), ze24RGB))
    return Fail(progress, errorText, "DDS: the bitmap cannot be allocated");
  bitmap.RemoveAlphaChannel(false);
  TZEBitmap* alpha = layout.alpha ? bitmap.AlphaChannel() : nullptr;
  std::vector<uint8_t> row(static_cast<size_t>(rowBytes));
  // Progress counts rows, or block rows for compressed surfaces.
  progress.per1 = 100.0 / static_cast<double>(rows);
  Block block{};
  for (int64_t r = 0; r < rows; ++r) {
    if (!stream.ReadExact(row.data(), rowBytes))
      return Fail(progress, errorText, "DDS: the file ends before the surface does");
    if (blocks) {
      const int y0 = static_cast<int>(r * 4);
      // The last block row may cover fewer than four lines, and the last block column fewer than
      // four pixels; the extra block pixels are dropped.
      const int lines = std::min<int>(4, static_cast<int>(height) - y0);
      for (int64_t bx = 0; bx < blockColumns; ++bx) {
        DecodeBlock(layout.kind, row.data() + bx * BlockBytes(layout.kind), block);
        const int x0 = static_cast<int>(bx * 4);
        const int columns = std::min<int>(4, static_cast<int>(width) - x0);
        for (int dy = 0; dy < lines; ++dy) {
          // The bitmap stores B, G, R per pixel, the same order as the decoded block quadruplets.
          uint8_t* dst = bitmap.ScanLine(y0 + dy) + 3 * x0;
          uint8_t* a = alpha ? alpha->ScanLine(y0 + dy) + x0 : nullptr;
          for (int dx = 0; dx < columns; ++dx) {
            const auto& px = block[dy * 4 + dx];
            dst[3 * dx] = px[0];
            dst[3 * dx + 1] = px[1];
            dst[3 * dx + 2] = px[2];
            if (a) a[dx] = px[3];
          }
        }
      }
    } else {
      uint8_t* dst = bitmap.ScanLine(static_cast<int>(r));
      uint8_t* a = alpha ? alpha->ScanLine(static_cast<int>(r)) : nullptr;
      const uint8_t* src = row.data();
      const auto& m = layout.masks;
      for (uint32_t x = 0; x < width; ++x, src += layout.bytesPerPixel, dst += 3) {
        uint32_t v = 0;
        // Pixel bytes are assembled with the first byte lowest before the masks apply.
        for (int i = 0; i < layout.bytesPerPixel; ++i) v |= uint32_t{src[i]} << (8 * i);
        if (layout.luminance) {
          dst[0] = dst[1] = dst[2] = Channel(v, m[0], 0);
        } else {
          dst[0] = Channel(v, m[2], 0);
          dst[1] = Channel(v, m[1], 0);
          dst[2] = Channel(v, m[0], 0);
        }
        // Without an alpha mask the pixel is opaque.
        if (a) a[x] = Channel(v, m[3], 255);
      }
    }
    // A false return from DoProgress stops decoding and sets the abort flag, leaving the rows
    // below unfilled.
    if (!DoProgress(progress, static_cast<double>(r + 1))) return SetAborting(progress);
  }
  if (alpha) {
    alpha->SyncFull();
    // BC1 only may be transparent: a block without its transparent entry leaves it opaque.
    if (layout.kind == Kind::kBC1 && alpha->Full()) bitmap.RemoveAlphaChannel(false);
  }
}

// The preview flag becomes paramsOnly, and no error text is asked for.
void ReadDDSStream(TZEStream& stream, TZEBitmap& bitmap, TIOParams& params, TProgressRec& progress,
                   bool preview) {
  DecodeDDSStream(stream, bitmap, params, preview, progress);
}

}  // namespace zet
