/*
 * Builds GIF files in memory and checks the GIF reader, its frame composition and the two LZW
 * decoders. MakeGif writes a GifSpec: header, tables, optional NETSCAPE and comment extensions,
 * then per frame an optional graphic control extension, an image descriptor and image data. The
 * image data comes from LiteralCodes, which emits only literal codes while tracking the decoder's
 * table so the code widths stay right; PackLsb and SubBlocks then pack them. Frames are loaded
 * through TZetIO::LoadFromStreamGIF (or ReadGIFImage directly) into the Loaded pair and compared
 * as 0xAARRGGBB. TiffLzw is a separate MSB-first TIFF LZW encoder used to drive DecodeTIFFLZWRow,
 * and the GIFFiles fixture writes files to a temporary directory for the path-based functions.
 */
#include "formats/gif.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "formats/gif_lzw.h"
#include "imaging/settings.h"
#include "loader/io.h"
#include "tests/test_support.h"

// Fixtures name only the fields that matter; the rest keep their defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace zet {
namespace {

namespace fs = std::filesystem;

// ---- LZW code streams

// Packs codes least significant bit first, as GIF stores them.
Bytes PackLsb(const std::vector<std::pair<int, int>>& codes) {
  Bytes out;
  // acc holds the bits not yet written, the oldest in the low end. Example: (4,3) then (1,3) give
  // acc = 4 | 1 << 3 = 12 with n = 6, and nothing is written. Adding (2,3) gives acc = 12 | 2 << 6
  // = 140 with n = 9, so the byte 0x8C is written and one bit is left. Since n < 8 before each
  // code and codes are at most 12 bits, acc never needs more than 20 bits.
  uint32_t acc = 0;
  int n = 0;
  for (auto [code, width] : codes) {
    acc |= static_cast<uint32_t>(code) << n;
    n += width;
    while (n >= 8) {
      out.push_back(acc & 0xFF);
      acc >>= 8;
      n -= 8;
    }
  }
  // The last partial byte is padded with zero bits at the top.
  if (n > 0) out.push_back(acc & 0xFF);
  return out;
}

// Codes (with their widths) for `pixels` sent as literals only, tracking the table the
// decoder builds so the widths match; a clear code comes before the table fills.
std::vector<std::pair<int, int>> LiteralCodes(const Bytes& pixels, int minCodeSize) {
  // For minCodeSize 2 the clear code is 4, the end code is 5 and the first free entry is 6.
  const int clear = 1 << minCodeSize;
  std::vector<std::pair<int, int>> codes;
  int width = minCodeSize + 1, next = clear + 2;
  bool fresh = true;
  codes.push_back({clear, width});
  for (uint8_t p : pixels) {
    codes.push_back({p, width});
    // The first literal after a clear adds no table entry; each later code adds one, and so does
    // the decoder.
    if (fresh) {
      fresh = false;
      continue;
    }
    ++next;
    // The width grows when the next free entry reaches 1 << width. With width 3, the entry that
    // brings next to 8 makes the following codes 4 bits wide.
    if (next == (1 << width) && width < 12) ++width;
    // A clear is sent at 4000 entries, before the table can reach the 4096 limit, and the width
    // goes back to minCodeSize + 1.
    if (next >= 4000) {
      codes.push_back({clear, width});
      width = minCodeSize + 1;
      next = clear + 2;
      fresh = true;
    }
  }
  codes.push_back({clear + 1, width});
  return codes;
}

// Image data: minimum code size byte, sub-blocks of at most 255 bytes, terminator.
Bytes SubBlocks(int minCodeSize, const Bytes& data, size_t blockSize = 255) {
  // A buffer of 300 bytes becomes a 255-byte sub-block, a 45-byte sub-block and the zero
  // terminator. Empty data gives just the code size byte and the terminator.
  Bytes out{static_cast<uint8_t>(minCodeSize)};
  for (size_t i = 0; i < data.size(); i += blockSize) {
    const size_t n = std::min(blockSize, data.size() - i);
    out.push_back(static_cast<uint8_t>(n));
    out.insert(out.end(), data.begin() + i, data.begin() + i + n);
  }
  out.push_back(0);
  return out;
}

// ---- a tiny GIF writer

struct FrameSpec {
  int x = 0, y = 0, w = 1, h = 1;
  Bytes pixels;                 // w * h indices, rows top to bottom
  std::vector<uint32_t> local;  // local table as 0xRRGGBB
  int disposal = -1;            // -1: no graphic control extension
  int transparent = -1;         // -1: none flagged
  int delay = 0;
  bool interlaced = false;
  int minCodeSize = 0;  // 0: from the table size
  Bytes data;           // raw image data (with code size and blocks) instead of pixels
};

struct GifSpec {
  int w = 1, h = 1;
  std::vector<uint32_t> global;  // as 0xRRGGBB
  int background = 0;
  int ratio = 0;
  bool netscape = false;
  std::vector<std::string> comments;  // before the first frame
  std::vector<FrameSpec> frames;
  bool trailer = true;
  const char* version = "GIF89a";
};

int SizeCode(size_t entries) {
  // Finds the smallest code with 2 << code >= entries, the size field GIF stores for a table of 2
  // << code entries. So 4 entries give 1, 5 entries give 2 (room for 8), and 0 or 1 entries give
  // 0.
  int code = 0;
  while ((size_t{2} << code) < entries) ++code;
  return code;
}

void PutTable(Bytes& b, const std::vector<uint32_t>& table) {
  // The table is padded with black entries up to that power of two, so its size in the file
  // matches the size code written in the packed byte.
  const size_t n = size_t{2} << SizeCode(table.size());
  for (size_t i = 0; i < n; ++i) {
    const uint32_t c = i < table.size() ? table[i] : 0;
    b.push_back((c >> 16) & 0xFF);
    b.push_back((c >> 8) & 0xFF);
    b.push_back(c & 0xFF);
  }
}

// Interlaced files store rows 0, 8, ..., 4, 12, ..., 2, 6, ..., 1, 3, ...
Bytes InterlaceRows(const Bytes& pixels, int w, int h) {
  Bytes out;
  // For h = 11 the row order is 0, 8, then 4, then 2, 6, 10, then 1, 3, 5, 7, 9.
  const int start[4] = {0, 4, 2, 1}, step[4] = {8, 8, 4, 2};
  for (int pass = 0; pass < 4; ++pass)
    for (int y = start[pass]; y < h; y += step[pass])
      out.insert(out.end(), pixels.begin() + y * w, pixels.begin() + (y + 1) * w);
  return out;
}

Bytes MakeGif(const GifSpec& s) {
  Bytes b(s.version, s.version + 6);
  Put16(b, s.w);
  Put16(b, s.h);
  // The packed byte sets only the global-table flag and the size code; the colour resolution and
  // sort bits stay 0.
  b.push_back(s.global.empty() ? 0 : static_cast<uint8_t>(0x80 | SizeCode(s.global.size())));
  b.push_back(static_cast<uint8_t>(s.background));
  b.push_back(static_cast<uint8_t>(s.ratio));
  if (!s.global.empty()) PutTable(b, s.global);
  if (s.netscape) {
    const char app[] = "NETSCAPE2.0";
    b.insert(b.end(), {0x21, 0xFF, 11});
    b.insert(b.end(), app, app + 11);
    // A three-byte sub-block (sub-block id 1, loop count 0), then the block terminator.
    b.insert(b.end(), {3, 1, 0, 0, 0});
  }
  for (const std::string& c : s.comments) {
    // Each comment is written as one sub-block, so only texts up to 255 bytes fit. An empty text
    // gives a zero-length sub-block followed by one more zero byte.
    b.insert(b.end(), {0x21, 0xFE, static_cast<uint8_t>(c.size())});
    b.insert(b.end(), c.begin(), c.end());
    b.push_back(0);
  }
  for (const FrameSpec& f : s.frames) {
    // The graphic control extension is written only when the frame asks for a disposal, a
    // transparent index or a delay; otherwise the frame has none. Disposal goes in bits 2 to 4 and
    // the transparency flag in bit 0. The transparent index is written as 0 when none is flagged.
    if (f.disposal >= 0 || f.transparent >= 0 || f.delay != 0) {
      const int packed = (std::max(f.disposal, 0) << 2) | (f.transparent >= 0 ? 1 : 0);
      b.insert(b.end(), {0x21, 0xF9, 4, static_cast<uint8_t>(packed)});
      Put16(b, f.delay);
      b.push_back(static_cast<uint8_t>(std::max(f.transparent, 0)));
      b.push_back(0);
    }
    b.push_back(0x2C);
    Put16(b, f.x);
    Put16(b, f.y);
    Put16(b, f.w);
    Put16(b, f.h);
    // 0x40 is the interlace flag in the image descriptor; the local table flag and size share the
    // byte.
    b.push_back(static_cast<uint8_t>((f.local.empty() ? 0 : 0x80 | SizeCode(f.local.size())) |
                                     (f.interlaced ? 0x40 : 0)));
    if (!f.local.empty()) PutTable(b, f.local);
    // Raw data bypasses the encoder, for frames whose stream must be malformed.
    if (!f.data.empty()) {
      b.insert(b.end(), f.data.begin(), f.data.end());
      continue;
    }
    // Without a local table the global size counts, but at least 2, and the code size is never
    // below 2. So kRgbw (4 entries) gives SizeCode 1 and m = max(2, 2) = 2, while a 2-entry table
    // gives SizeCode 0 and m = 2.
    const size_t entries = !f.local.empty() ? f.local.size() : std::max<size_t>(s.global.size(), 2);
    const int m = f.minCodeSize ? f.minCodeSize : std::max(2, SizeCode(entries) + 1);
    const Bytes rows = f.interlaced ? InterlaceRows(f.pixels, f.w, f.h) : f.pixels;
    const Bytes image = SubBlocks(m, PackLsb(LiteralCodes(rows, m)));
    b.insert(b.end(), image.begin(), image.end());
  }
  // Leaving the trailer out lets tests cover files that end without one.
  if (s.trailer) b.push_back(0x3B);
  return b;
}

// ---- decoding

struct Loaded {
  // bitmap is declared before io, so it is already constructed when io is given its address.
  bool ok = false;
  TZEBitmap bitmap;
  TZetIO io{&bitmap};
};

// Loads frame `index` through the loader, as the viewer does.
void Load(Loaded& l, const Bytes& file, int index = 0, bool native = false) {
  l.bitmap.SetOrigin(zeboTOPLEFT);
  l.io.Params.SetImageIndex(index);
  l.io.Params.NativePixelFormat = native;
  TZEMemoryStream stream(file.data(), file.size());
  // LoadFromStreamGIF reports failure with a negative value; zero and above count as loaded.
  l.ok = l.io.LoadFromStreamGIF(stream) >= 0;
}

// A pixel's alpha, 255 without an alpha channel.
uint8_t Alpha(TZEBitmap& b, int x, int y) {
  TZEBitmap* a = b.AlphaChannelOpt();
  return a ? a->ScanLine(y)[x] : 255;
}

// All pixels as 0xAARRGGBB.
std::vector<uint32_t> Argb(TZEBitmap& b) {
  std::vector<uint32_t> out;
  for (int y = 0; y < b.Height(); ++y)
    for (int x = 0; x < b.Width(); ++x)
      out.push_back(uint32_t{Alpha(b, x, y)} << 24 | Rgb(b, x, y));
  return out;
}

// Alpha 255 in the top byte; the colour constants carry no alpha, so O | colour is an opaque pixel
// in the form Argb returns.
constexpr uint32_t O = 0xFF000000;  // opaque
const std::vector<uint32_t> kRgbw = {kRed, kGreen, kBlue, kWhite};

// ---- the LZW decoders

struct RasterCase {
  const char* name;
  int minCodeSize;
  std::vector<std::pair<int, int>> codes;
  int w, h;
  bool interlaced;
  Bytes expected;  // empty: decoding is refused
};

// The tables are built for minCodeSize 2 (clear 4, end 5). In "literals", literals 1 and 2 add
// entries 6 and 7, so the next free entry is 8 and the end code needs 4 bits. In "code defined by
// itself", code 6 is sent before it exists and decodes as the previous string 1 plus its own first
// byte: 1, 1. Code size 1 and code size 10 are both refused.
TEST(GIFRasterLZW, DecodesCodeStreams) {
  const RasterCase cases[] = {
      {"literals", 2, {{4, 3}, {1, 3}, {2, 3}, {3, 3}, {5, 4}}, 3, 1, false, {1, 2, 3}},
      // Code 6 is defined by its own use: the previous string plus its first byte.
      {"code defined by itself", 2, {{4, 3}, {1, 3}, {6, 3}, {5, 3}}, 3, 1, false, {1, 1, 1}},
      {"table strings", 2, {{4, 3}, {1, 3}, {2, 3}, {6, 3}, {5, 4}}, 4, 1, false, {1, 2, 1, 2}},
      {"no leading clear code", 2, {{1, 3}, {2, 3}, {6, 3}, {5, 4}}, 4, 1, false, {1, 2, 1, 2}},
      {"extra pixels are dropped",
       2,
       {{4, 3}, {1, 3}, {2, 3}, {3, 3}, {5, 4}},
       2,
       1,
       false,
       {1, 2}},
      {"missing pixels become 0", 2, {{4, 3}, {1, 3}, {5, 3}}, 3, 1, false, {1, 0, 0}},
      {"missing interlaced rows become 0", 2, {{4, 3}, {1, 3}, {5, 3}}, 1, 3, true, {1, 0, 0}},
      {"one interlaced row is written once",
       2,
       {{4, 3}, {1, 3}, {2, 3}, {3, 3}, {1, 4}, {5, 4}},
       2,
       1,
       true,
       {1, 2}},
      {"interlaced rows", 2, {{4, 3}, {0, 3}, {1, 3}, {2, 3}, {5, 4}}, 1, 3, true, {0, 2, 1}},
      {"a code beyond the table", 2, {{4, 3}, {1, 3}, {7, 3}, {5, 3}}, 3, 1, false, {}},
      {"clear then end with data left", 2, {{4, 3}, {5, 3}, {0, 8}, {0, 8}}, 1, 1, false, {}},
      {"clear then end at the end", 2, {{4, 3}, {1, 3}, {4, 3}, {5, 3}}, 1, 1, false, {1}},
      {"code size 1", 1, {{2, 2}, {1, 2}, {3, 2}}, 1, 1, false, {}},
      {"code size 10", 10, {{1024, 11}, {1, 11}, {1025, 11}}, 1, 1, false, {}},
  };
  for (const RasterCase& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes file = SubBlocks(c.minCodeSize, PackLsb(c.codes));
    // The leading 0xAA byte and the start at position 1 show that the decoder reads from where the
    // stream stands. A refused stream must leave the position at 1; a decoded one must stop right
    // before the 0x3B trailer.
    file.insert(file.begin(), 0xAA);  // the decoder starts where the stream stands
    file.push_back(0x3B);
    TZEMemoryStream stream(file.data(), file.size());
    stream.SetPosition(1);
    // The buffer is filled with 9 so that pixels the decoder never writes would show. The expected
    // outputs show that missing pixels are written as 0.
    Bytes out(static_cast<size_t>(c.w * c.h), 9);
    DecodeGIFRaster(stream, c.h, c.w, c.interlaced, out.data());
    if (c.expected.empty()) {
      EXPECT_EQ(stream.Position(), 1);
    } else {
      EXPECT_EQ(stream.Position(), static_cast<int64_t>(file.size()) - 1);
      EXPECT_EQ(out, c.expected);
    }
  }
}

TEST(GIFRasterLZW, KeepsDecodingWithAFullTable) {
  // 4093 pairs fill the table (codes 6 to 4095); then 12-bit codes go on without a clear.
  std::vector<std::pair<int, int>> codes{{4, 3}};
  // The first literal adds no entry, and each of the other 4090 adds one, so next ends at 6 + 4090
  // = 4096 with the width grown to 12 at 2048. The values cycle through 0, 1, 2; literals 4089 and
  // 4090 are 0 and 1, which is entry 4095.
  Bytes expected;
  int width = 3, next = 6;
  for (int i = 0; i < 4091; ++i) {
    const int v = i % 3;
    codes.push_back({v, width});
    expected.push_back(static_cast<uint8_t>(v));
    if (i > 0 && next < 4096) {
      ++next;
      if (next == (1 << width) && width < 12) ++width;
    }
  }
  ASSERT_EQ(next, 4096);
  ASSERT_EQ(width, 12);
  codes.push_back({4095, 12});  // the last entry: literals 4089 and 4090
  expected.insert(expected.end(), {0, 1});
  codes.push_back({3, 12});
  expected.push_back(3);
  codes.push_back({5, 12});
  // No trailer is appended, so a decoder that consumed everything leaves the position at the
  // file's size.
  const Bytes file = SubBlocks(2, PackLsb(codes));
  TZEMemoryStream stream(file.data(), file.size());
  Bytes out(expected.size(), 9);
  DecodeGIFRaster(stream, 1, static_cast<int>(out.size()), false, out.data());
  EXPECT_EQ(stream.Position(), static_cast<int64_t>(file.size()));
  EXPECT_EQ(out, expected);
}

// A TIFF LZW writer: most significant bit first, the width grows one code early.
Bytes TiffLzw(const Bytes& data, int clearsAtStart = 1, bool endCode = true,
              bool clearWhenFull = true) {
  // Bits go in most significant first: acc is shifted left by the width and the top whole bytes
  // are written. Codes 256 and 257 are clear and end, and the first free entry is 258.
  Bytes out;
  uint64_t acc = 0;
  int n = 0, width = 9, next = 258;
  auto put = [&](int code) {
    acc = acc << width | static_cast<uint64_t>(code);
    n += width;
    while (n >= 8) {
      out.push_back(static_cast<uint8_t>(acc >> (n - 8)));
      n -= 8;
    }
  };
  std::map<Bytes, int> table;
  auto reset = [&] {
    table.clear();
    for (int i = 0; i < 256; ++i) table[Bytes{static_cast<uint8_t>(i)}] = i;
    next = 258;
    width = 9;
  };
  reset();
  for (int i = 0; i < clearsAtStart; ++i) put(256);
  Bytes w;
  for (uint8_t c : data) {
    Bytes wc = w;
    wc.push_back(c);
    if (table.count(wc)) {
      w = wc;
      continue;
    }
    put(table[w]);
    // With clearWhenFull false the table keeps growing past 4096 and no clear is sent; BadStrips
    // uses such a stream to overflow the reader's table.
    if (next <= 4096 || !clearWhenFull) table[wc] = next++;
    // The reader switches one code before the writer does.
    if (next == 512) width = 10;
    if (next == 1024) width = 11;
    if (next == 2048) width = 12;
    // The writer clears at 4094 entries, so a reader that adds its entry one code ahead still
    // stays within 4096.
    if (next >= 4094 && clearWhenFull) {
      put(256);
      reset();
    }
    w = {c};
  }
  if (!w.empty()) put(table[w]);
  if (endCode) put(257);
  // The last partial byte is left-aligned and zero-padded, as MSB-first order needs.
  if (n > 0) out.push_back(static_cast<uint8_t>(acc << (8 - n)));
  return out;
}

std::vector<Bytes> TiffRows(const Bytes& comp, int lineSize, int rows, int fillOrder = 1) {
  // id carries the decoder's state from one call to the next and starts null. Each call returns
  // one row of lineSize bytes, or null once the strip fails, and collecting stops at the first
  // null.
  std::vector<Bytes> out;
  void* id = nullptr;
  for (int r = 0; r < rows; ++r) {
    const uint8_t* row =
        DecodeTIFFLZWRow(comp.data(), static_cast<int64_t>(comp.size()), lineSize, id, fillOrder);
    if (row == nullptr) break;
    out.emplace_back(row, row + lineSize);
  }
  // A call with no data must hand back null and reset id to null, which ends the decoder state for
  // the strip.
  EXPECT_EQ(DecodeTIFFLZWRow(nullptr, 0, 0, id, 0), nullptr);
  EXPECT_EQ(id, nullptr);
  return out;
}

Bytes Pattern(size_t n, uint32_t seed) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) {
    // A linear congruential step. Each byte is 0 to 6 plus 0 to 2 by block of 97, so the values
    // stay within 0 to 8 and repeat enough for table strings to form.
    seed = seed * 1103515245 + 12345;
    b[i] = static_cast<uint8_t>((seed >> 16) % 7 + (i / 97) % 3);  // repetitive, not trivial
  }
  return b;
}

TEST(TIFFLZW, DecodesRowsAcrossStringBoundaries) {
  // 6000 bytes in rows of 37: strings run across row ends, and the table is cleared twice.
  const Bytes data = Pattern(6000, 7);
  // 150 rows of 40 bytes are exactly the 6000 input bytes, so joining the rows must give the data
  // back unchanged.
  const std::vector<Bytes> rows = TiffRows(TiffLzw(data), 40, 150);
  ASSERT_EQ(rows.size(), 150u);
  Bytes joined;
  for (const Bytes& r : rows) joined.insert(joined.end(), r.begin(), r.end());
  EXPECT_EQ(joined, data);
}

TEST(TIFFLZW, FillOrder2ReadsBitReversedBytes) {
  const Bytes data = Pattern(3000, 3);
  Bytes comp = TiffLzw(data);
  // Reverses the bits of each compressed byte, e.g. 0x80 becomes 0x01. Fill order 2 has to undo
  // this before decoding.
  for (uint8_t& b : comp) {
    uint8_t r = 0;
    for (int i = 0; i < 8; ++i)
      if (b & (1 << i)) r |= 0x80 >> i;
    b = r;
  }
  const std::vector<Bytes> rows = TiffRows(comp, 100, 30, 2);
  ASSERT_EQ(rows.size(), 30u);
  for (int r = 0; r < 30; ++r)
    EXPECT_EQ(rows[r], Bytes(data.begin() + r * 100, data.begin() + (r + 1) * 100)) << r;
}

TEST(TIFFLZW, BadStrips) {
  // Without a clear code at the start the strip reads as if it had one.
  const Bytes data = Pattern(500, 11);
  EXPECT_EQ(TiffRows(TiffLzw(data, 0), 500, 1), std::vector<Bytes>{data});
  // Clear codes in a row count as one: the table stays in step with the writer's.
  EXPECT_EQ(TiffRows(TiffLzw(data, 3), 500, 1), std::vector<Bytes>{data});
  // A table that would grow past 4096 entries fails that row and every later one.
  Bytes noise(20000);
  uint32_t seed = 1;
  for (uint8_t& b : noise) {
    seed = seed * 1103515245 + 12345;
    b = static_cast<uint8_t>(seed >> 16);
  }
  // 20000 random bytes give the encoder few repeats, so its table passes 4096 partway through.
  // Some 1000-byte rows succeed first, but not all 20.
  const std::vector<Bytes> full = TiffRows(TiffLzw(noise, 1, true, false), 1000, 20);
  EXPECT_LT(full.size(), 20u);
  EXPECT_GT(full.size(), 2u);
  // A code of 258 or more right after a clear code.
  const Bytes afterClear = {0x80, 0x40, 0x80, 0x00};  // 256, 258 (9 bits each)
  EXPECT_TRUE(TiffRows(afterClear, 4, 1).empty());
  // The end of the data ends the row: bytes not reached read as zeros, in later rows too
  // (never as bytes of an earlier row).
  const Bytes shortStrip = TiffLzw(Bytes{1, 2, 3, 4, 5, 6, 7}, 1, false);
  // Seven bytes without an end code, read as rows of 5, give 1 to 5, then 6 and 7 followed by
  // three zeros, then a row of zeros.
  const std::vector<Bytes> rows = TiffRows(shortStrip, 5, 3);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0], (Bytes{1, 2, 3, 4, 5}));
  EXPECT_EQ(rows[1], (Bytes{6, 7, 0, 0, 0}));
  EXPECT_EQ(rows[2], (Bytes{0, 0, 0, 0, 0}));
  // The end code cuts the row short; what it did not reach reads as zeros too.
  const std::vector<Bytes> early = TiffRows(TiffLzw(Bytes{4, 5, 6, 7}), 6, 1);
  ASSERT_EQ(early.size(), 1u);
  EXPECT_EQ(early[0], (Bytes{4, 5, 6, 7, 0, 0}));
}

TEST(LZWHooks, DefaultsPointAtTheDecodersAndCallersMayReplaceThem) {
  EXPECT_EQ(ZEGlobalSettings().DefGIF_LZWDECOMPFUNC, &DecodeGIFRaster);
  EXPECT_EQ(ZEGlobalSettings().DefTIFF_LZWDECOMPFUNC, &DecodeTIFFLZWRow);
  TIOParams params;
  EXPECT_EQ(params.GIF_LZWDecompFunc, &DecodeGIFRaster);
  EXPECT_EQ(params.TIFF_LZWDecompFunc, &DecodeTIFFLZWRow);

  // The replacement lambda must capture nothing to stand in for the decoder, so the call counter
  // is static.
  static int calls = 0;
  const Bytes file = MakeGif({.global = kRgbw, .frames = {{.pixels = {2}}}});
  Loaded l;
  l.io.Params.GIF_LZWDecompFunc = [](TZEStream& s, int h, int w, bool i, uint8_t* d) {
    ++calls;
    DecodeGIFRaster(s, h, w, i, d);
    // The file stores index 2 (blue); overwriting the decoded index with 1 makes the pixel green,
    // which shows the replacement was the one used.
    d[0] = 1;  // our mark: green
  };
  Load(l, file);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(Rgb(l.bitmap, 0, 0), kGreen);
}

// ---- single frames

TEST(GIF, PixelFormatFollowsTheTable) {
  // A table of black then white already matches 1-bit grey and gives ze1g even when the native
  // format is not asked for. White then black needs a palette, and then native loading keeps 8-bit
  // palette pixels while the default converts to 24-bit RGB.
  struct Case {
    const char* name;
    std::vector<uint32_t> table;
    bool native;
    TZEPixelFormat format;
  } cases[] = {
      {"black then white", {kBlack, kWhite}, false, ze1g},
      {"black then white, native", {kBlack, kWhite}, true, ze1g},
      {"white then black", {kWhite, kBlack}, false, ze24RGB},
      {"white then black, native", {kWhite, kBlack}, true, ze8p},
      {"four colours", kRgbw, false, ze24RGB},
      {"four colours, native", kRgbw, true, ze8p},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Nine pixels make a 1-bit row two bytes long. The second byte holds only pixel 8 (value 1) in
    // its top bit, so it must read 0x80.
    const Bytes pixels = {0, 1, 1, 0, 1, 1, 1, 1, 1};
    Loaded l;
    Load(l, MakeGif({.w = 9, .h = 1, .global = c.table, .frames = {{.w = 9, .pixels = pixels}}}), 0,
         c.native);
    ASSERT_TRUE(l.ok);
    EXPECT_EQ(l.bitmap.PixelFormat(), c.format);
    for (int x = 0; x < 9; ++x) EXPECT_EQ(Rgb(l.bitmap, x, 0), c.table[pixels[x]]) << x;
    if (c.format == ze1g) {
      EXPECT_EQ(l.bitmap.ScanLine(0)[1], 0x80);  // unused bits are 0
    }
    if (c.format == ze8p) {
      // The palette holds as many entries as the table, not a padded power of two.
      EXPECT_EQ(l.bitmap.GetPaletteUsed(), static_cast<int>(c.table.size()));
    }
  }
}

TEST(GIF, FillsParameters) {
  GifSpec spec{.w = 10,
               .h = 8,
               .global = kRgbw,
               .background = 2,
               .ratio = 49,
               .netscape = true,
               .comments = {"first", std::string("a\0b", 3), ""}};
  // Frame 1 has a 2-entry local table, so BitsPerSample is 1. Its transparent index 1 is red in
  // that table, and disposal 2 is reported as ioGIF_DrawBackground. Its delay of 25 hundredths is
  // 250 ms.
  spec.frames = {
      {.w = 2, .h = 2, .pixels = {0, 1, 2, 3}, .disposal = 1, .transparent = 0, .delay = 7},
      {.x = 3,
       .y = 4,
       .w = 3,
       .h = 2,
       .pixels = {3, 3, 1, 1, 0, 0},
       .local = {kBlack, kRed},
       .disposal = 2,
       .transparent = 1,
       .delay = 25,
       .interlaced = true},
  };
  const Bytes file = MakeGif(spec);
  TZEBitmap bitmap;
  TIOParams params;
  params.SetImageIndex(1);
  bool aborting = false;
  TProgressRec progress;
  progress.Aborting = &aborting;
  std::unique_ptr<TZEMask> mask;
  int count = -1;
  TZEMemoryStream stream(file.data(), file.size());
  // count receives the number of frames found, here 2.
  ReadGIFImage(stream, bitmap, count, params, progress, false, mask, false);
  ASSERT_FALSE(aborting);
  EXPECT_EQ(count, 2);
  EXPECT_EQ(params.ImageCount(), 2);
  EXPECT_EQ(params.GIF_ImageCount, 2);
  EXPECT_EQ(params.GIF_Version, "GIF89a");
  EXPECT_EQ(params.GIF_WinWidth, 10);
  EXPECT_EQ(params.GIF_WinHeight, 8);
  EXPECT_EQ(params.GIF_Ratio, 49);
  EXPECT_EQ(params.GIF_Background, CreateRGB(0, 0, 255));
  // The empty comment is not listed, and the comment with an embedded NUL is cut at the NUL.
  EXPECT_EQ(params.GIF_Comments, (std::vector<std::string>{"first", "a"}));
  EXPECT_EQ(params.GIF_XPos, 3);
  EXPECT_EQ(params.GIF_YPos, 4);
  EXPECT_EQ(params.Width, 3);
  EXPECT_EQ(params.Height, 2);
  EXPECT_EQ(params.OriginalWidth, 3);
  EXPECT_EQ(params.OriginalHeight, 2);
  EXPECT_EQ(params.GIF_DelayTime, 25);
  EXPECT_EQ(params.ImageDelayTime(), 250);
  EXPECT_TRUE(params.GIF_FlagTranspColor);
  EXPECT_EQ(params.GIF_TranspColor, CreateRGB(255, 0, 0));  // from the local table
  EXPECT_TRUE(params.GIF_Interlaced);
  EXPECT_EQ(params.GIF_Action, ioGIF_DrawBackground);
  EXPECT_EQ(params.BitsPerSample, 1);
  EXPECT_EQ(params.SamplesPerPixel, 1);
  EXPECT_EQ(params.ColorMap, (std::vector<TRGB>{CreateRGB(0, 0, 0), CreateRGB(255, 0, 0)}));
  EXPECT_EQ(params.DpiX(), 300);
  // The frame itself, not composed; its index 1 pixels are transparent.
  ASSERT_EQ(bitmap.Width(), 3);
  EXPECT_EQ(Rgb(bitmap, 0, 1), kRed);
  ASSERT_TRUE(mask);
  // Pixel (0,0) has index 3 and stays opaque; pixel (0,1) has index 1, the transparent index, so
  // the mask is 0 there.
  EXPECT_EQ(mask->GetPixel(0, 0), 255);
  EXPECT_EQ(mask->GetPixel(0, 1), 0);

  // Frame 0 takes only its own graphic control values.
  params.SetImageIndex(0);
  stream.SetPosition(0);
  // Reading frame 0 must replace frame 1's values with its own: transparent index 0 is red in the
  // global table, the delay is 7, and 4 global entries give BitsPerSample 2.
  ReadGIFImage(stream, bitmap, count, params, progress, true, mask, true);
  EXPECT_EQ(params.GIF_DelayTime, 7);
  EXPECT_EQ(params.GIF_Action, ioGIF_DontRemove);
  EXPECT_EQ(params.GIF_TranspColor, CreateRGB(255, 0, 0));  // global entry 0
  EXPECT_FALSE(params.GIF_Interlaced);
  EXPECT_EQ(params.BitsPerSample, 2);
  EXPECT_EQ(bitmap.Width(), 3);  // describe-only leaves the bitmap alone
}

TEST(GIF, FrameWithoutGraphicControlHasNoDelayOrTransparency) {
  GifSpec spec{.global = kRgbw};
  // Frame 0's graphic control values must not carry over to frame 1, which has no extension of its
  // own.
  spec.frames = {{.pixels = {0}, .disposal = 3, .transparent = 0, .delay = 9}, {.pixels = {1}}};
  Loaded l;
  Load(l, MakeGif(spec), 1);
  EXPECT_EQ(l.io.Params.GIF_DelayTime, 0);
  EXPECT_FALSE(l.io.Params.GIF_FlagTranspColor);
}

TEST(GIF, AlphaOnlyWhereTheTransparentIndexIsUsed) {
  GifSpec spec{.w = 2, .global = kRgbw};
  // Index 3 is declared transparent but no pixel uses it, so no alpha channel is made. With index
  // 2 transparent, the blue pixel gets alpha 0 and keeps its colour.
  spec.frames = {{.w = 2, .pixels = {1, 2}, .transparent = 3}};
  Loaded unused;
  Load(unused, MakeGif(spec));
  EXPECT_FALSE(unused.bitmap.HasAlphaChannel());
  spec.frames[0].transparent = 2;
  Loaded used;
  Load(used, MakeGif(spec));
  ASSERT_TRUE(used.bitmap.HasAlphaChannel());
  EXPECT_EQ(Argb(used.bitmap), (std::vector<uint32_t>{O | kGreen, kBlue}));
}

TEST(GIF, SingleFrameComesAtItsOwnSize) {
  GifSpec spec{.w = 20, .h = 10, .global = kRgbw};
  // A single frame is returned at its own 2 × 1 size, not placed on the 20 × 10 screen. Its
  // position is still reported through GIF_XPos.
  spec.frames = {{.x = 5, .y = 2, .w = 2, .h = 1, .pixels = {0, 3}}};
  Loaded l;
  Load(l, MakeGif(spec));
  ASSERT_TRUE(l.ok);
  EXPECT_EQ(l.bitmap.Width(), 2);
  EXPECT_EQ(l.bitmap.Height(), 1);
  EXPECT_EQ(l.io.Params.GIF_XPos, 5);
  EXPECT_EQ(Argb(l.bitmap), (std::vector<uint32_t>{O | kRed, O | kWhite}));
}

TEST(GIF, InterlacedFrame) {
  Bytes pixels;
  // Eleven rows reach all four interlace passes with uneven ends. Each row has distinct indices,
  // so a row put in the wrong place shows.
  for (int y = 0; y < 11; ++y) pixels.insert(pixels.end(), {uint8_t(y % 4), uint8_t(3 - y % 4)});
  GifSpec spec{.w = 2, .h = 11, .global = kRgbw};
  spec.frames = {{.w = 2, .h = 11, .pixels = pixels, .interlaced = true}};
  Loaded l;
  Load(l, MakeGif(spec));
  ASSERT_TRUE(l.ok);
  for (int y = 0; y < 11; ++y) {
    EXPECT_EQ(Rgb(l.bitmap, 0, y), kRgbw[y % 4]) << y;
    EXPECT_EQ(Rgb(l.bitmap, 1, y), kRgbw[3 - y % 4]) << y;
  }
}

TEST(GIF, FramesWithoutColourTableAreGray) {
  GifSpec spec{.w = 3};
  // Without any colour table, index i is shown as grey i, i, i. minCodeSize 8 lets literals reach
  // 255.
  spec.frames = {{.w = 3, .pixels = {0, 1, 3}, .minCodeSize = 8}};
  Loaded l;
  Load(l, MakeGif(spec));
  ASSERT_TRUE(l.ok);
  EXPECT_EQ(Argb(l.bitmap), (std::vector<uint32_t>{O, O | 0x010101, O | 0x030303}));
}

// ---- composition

// A 4 x 1 screen with a blue background (index 2) and three frames.
GifSpec ThreeFrames(int disposal0, int disposal1) {
  // Frame 1 at x = 1 paints green on pixel 1 and leaves pixel 2 transparent (index 3). Frame 2 at
  // x = 2 paints white (index 3) on pixels 2 and 3, with index 1 as its transparent index.
  GifSpec spec{.w = 4, .h = 1, .global = kRgbw, .background = 2};
  spec.frames = {
      {.w = 4, .pixels = {0, 0, 0, 0}, .disposal = disposal0},
      {.x = 1, .w = 2, .pixels = {1, 3}, .disposal = disposal1, .transparent = 3},
      {.x = 2, .w = 2, .pixels = {3, 3}, .transparent = 1},
  };
  return spec;
}

// bgClear is the background index 2 (blue) with alpha 0, which is how cleared areas show. Disposal
// 2 on frame 1 clears pixels 1 and 2 before frame 2 repaints 2 and 3, leaving pixel 1 clear.
// Disposal 3 on frame 1 restores what was there before frame 1: red after a plain frame 0, or the
// cleared background when frame 0 itself used disposal 2.
TEST(GIFAnimation, DisposalMethods) {
  const uint32_t bgClear = kBlue;  // background colour, alpha 0
  struct Case {
    const char* name;
    int disposal0, disposal1, index;
    std::vector<uint32_t> expected;
  } cases[] = {
      {"frame 0", 1, 1, 0, {O | kRed, O | kRed, O | kRed, O | kRed}},
      {"frame 1 over frame 0", 1, 1, 1, {O | kRed, O | kGreen, O | kRed, O | kRed}},
      {"frame 2 over both", 1, 1, 2, {O | kRed, O | kGreen, O | kWhite, O | kWhite}},
      {"none keeps the frame", 0, 0, 2, {O | kRed, O | kGreen, O | kWhite, O | kWhite}},
      {"background clears the rectangle", 1, 2, 2, {O | kRed, bgClear, O | kWhite, O | kWhite}},
      {"previous restores frame 0", 1, 3, 2, {O | kRed, O | kRed, O | kWhite, O | kWhite}},
      {"background then previous", 2, 3, 2, {bgClear, bgClear, O | kWhite, O | kWhite}},
      {"index past the end: the last", 1, 2, 9, {O | kRed, bgClear, O | kWhite, O | kWhite}},
      {"negative index: the last", 1, 2, -1, {O | kRed, bgClear, O | kWhite, O | kWhite}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Loaded l;
    Load(l, MakeGif(ThreeFrames(c.disposal0, c.disposal1)), c.index);
    ASSERT_TRUE(l.ok);
    EXPECT_EQ(l.io.Params.ImageCount(), 3);
    // An index past the end, or a negative one, shows the last frame, yet ImageIndex still reports
    // the index that was asked for.
    EXPECT_EQ(l.io.Params.ImageIndex(), c.index);
    EXPECT_EQ(l.bitmap.PixelFormat(), ze24RGB);
    EXPECT_EQ(Argb(l.bitmap), c.expected);
  }
}

TEST(GIFAnimation, ComposedFrameCoversTheScreen) {
  GifSpec spec = ThreeFrames(1, 1);
  spec.comments = {"hello"};
  Loaded l;
  Load(l, MakeGif(spec), 1);
  // A composed frame is reported as covering the whole screen: offset 0 and action
  // ioGIF_DrawBackground. The comment is listed once even though composing reads the file through
  // earlier frames.
  EXPECT_EQ(l.io.Params.GIF_Action, ioGIF_DrawBackground);
  EXPECT_EQ(l.io.Params.GIF_XPos, 0);
  EXPECT_EQ(l.io.Params.GIF_Comments, std::vector<std::string>{"hello"});  // listed once
  EXPECT_EQ(l.io.Params.FileType, ioGIF);
}

TEST(GIFAnimation, LoaderBackgroundIsTheTransparentColourElseTheScreens) {
  const Bytes file = MakeGif(ThreeFrames(1, 1));
  Loaded l;
  // Frame 1's transparent index 3 is white, so that becomes io.Background. Frame 0 has no
  // transparent index, so the screen background (index 2, blue) is used.
  Load(l, file, 1);  // frame 1 makes index 3 (white) transparent
  ASSERT_TRUE(l.ok);
  EXPECT_EQ(l.io.Background, CreateRGB(255, 255, 255));
  Load(l, file, 0);
  ASSERT_TRUE(l.ok);
  EXPECT_EQ(l.io.Background, CreateRGB(0, 0, 255));
}

TEST(GIFAnimation, ALargerFrameGrowsTheCanvasWithOpaqueBackground) {
  GifSpec spec{.w = 2, .h = 1, .global = kRgbw, .background = 2};
  // Frame 1 is 1 × 2 on a 2 × 1 screen, so the canvas grows to two rows. Frame 0's transparent
  // pixel stays background blue with alpha 0, while the new row's uncovered pixel is filled with
  // opaque background blue.
  spec.frames = {{.w = 2, .pixels = {0, 3}, .transparent = 3}, {.w = 1, .h = 2, .pixels = {1, 1}}};
  Loaded l;
  Load(l, MakeGif(spec), 1);
  ASSERT_EQ(l.bitmap.Height(), 2);
  EXPECT_EQ(Argb(l.bitmap), (std::vector<uint32_t>{O | kGreen, kBlue, O | kGreen, O | kBlue}));
}

TEST(GIFAnimation, BlackAndWhiteFramesKeepEarlierColours) {
  GifSpec spec{.w = 2, .h = 1, .global = kRgbw};
  // Frame 1's local black and white table cannot lower a canvas that already holds red, so the
  // result stays 24-bit. Once the global table is black and white too, the composed picture is
  // 1-bit.
  spec.frames = {{.w = 2, .pixels = {0, 0}}, {.w = 1, .pixels = {1}, .local = {kBlack, kWhite}}};
  Loaded colour;
  Load(colour, MakeGif(spec), 1);
  EXPECT_EQ(colour.bitmap.PixelFormat(), ze24RGB);
  EXPECT_EQ(Argb(colour.bitmap), (std::vector<uint32_t>{O | kWhite, O | kRed}));
  spec.global = {kBlack, kWhite};
  Loaded bw;
  Load(bw, MakeGif(spec), 1);
  EXPECT_EQ(bw.bitmap.PixelFormat(), ze1g);
  EXPECT_EQ(Argb(bw.bitmap), (std::vector<uint32_t>{O | kWhite, O | kBlack}));
}

TEST(GIFAnimation, RawLoadGivesTheFrameAlone) {
  Loaded l;
  // GIF_RAWLoad returns frame 1 alone at its own size and position, with index 3 (white)
  // transparent.
  l.io.Params.GIF_RAWLoad = true;
  Load(l, MakeGif(ThreeFrames(1, 1)), 1);
  ASSERT_TRUE(l.ok);
  EXPECT_EQ(l.bitmap.Width(), 2);
  EXPECT_EQ(l.io.Params.GIF_XPos, 1);
  EXPECT_EQ(Argb(l.bitmap), (std::vector<uint32_t>{O | kGreen, kWhite}));
}

TEST(GIFAnimation, ABrokenFrameKeepsThePreviousPicture) {
  GifSpec spec = ThreeFrames(1, 1);
  // A minimum code size of 2 and one sub-block of two data bytes. The load fails, and the bitmap
  // keeps the composition of frames 0 and 1.
  spec.frames[2].data = {2, 2, 0xCC, 0x01, 0};  // clear, 1, then code 7 before it exists
  Loaded l;
  Load(l, MakeGif(spec), 2);
  EXPECT_FALSE(l.ok);
  EXPECT_EQ(Argb(l.bitmap), (std::vector<uint32_t>{O | kRed, O | kGreen, O | kRed, O | kRed}));
}

TEST(GIFAnimation, ProgressAndAbort) {
  const Bytes file = MakeGif(ThreeFrames(1, 1));
  for (int index : {0, 2}) {
    SCOPED_TRACE(index);
    Loaded l;
    std::vector<int> seen;
    l.io.OnProgress = [&](TZetIO&, int p) { seen.push_back(p); };
    Load(l, file, index);
    ASSERT_TRUE(l.ok);
    if (index == 0)
      EXPECT_EQ(seen, (std::vector<int>{0, 30, 70, 100, 100}));
    else
      EXPECT_EQ(seen, (std::vector<int>{0, 33, 66, 100}));
  }
  Loaded stop;
  stop.io.OnProgress = [&](TZetIO& io, int p) {
    // Aborting from inside the progress callback makes the load fail and leaves the bitmap empty.
    if (p >= 30) io.Aborting = true;
  };
  Load(stop, file, 0);
  EXPECT_FALSE(stop.ok);
  EXPECT_TRUE(stop.bitmap.IsEmpty());
}

// ---- bad input

TEST(GIF, RejectsBadInputCleanly) {
  // 13 + 12 is the header with the screen descriptor plus the 4-entry global table at 3 bytes
  // each, so "ends after the header" stops right before the first block. Frames that lie partly
  // outside the screen, a sub-block longer than the file, and a missing trailer still load.
  const Bytes good = MakeGif(ThreeFrames(1, 2));
  GifSpec hugeScreen = ThreeFrames(1, 1);
  hugeScreen.w = hugeScreen.h = 65535;
  GifSpec hugeFrame{.w = 1, .h = 1, .global = kRgbw};
  hugeFrame.frames = {{.w = 65535, .h = 65535, .pixels = {1}}};
  hugeFrame.frames[0].data = SubBlocks(2, PackLsb({{4, 3}, {1, 3}, {5, 3}}));
  // 8193 x 8193 with data enough for that many pixels, but more than a frame may have.
  GifSpec tooLarge{.w = 1, .h = 1, .global = kRgbw};
  tooLarge.frames = {{.w = 8193, .h = 8193, .data = SubBlocks(2, Bytes(30000, 0))}};
  GifSpec outside = ThreeFrames(1, 1);
  outside.frames[1].x = 60000;
  outside.frames[2].y = 3;
  GifSpec zeroWidth{.global = kRgbw};
  zeroWidth.frames = {{.w = 0, .h = 1}};
  zeroWidth.frames[0].data = SubBlocks(2, PackLsb({{4, 3}, {5, 3}}));
  GifSpec badCodeSize{.global = kRgbw};
  badCodeSize.frames = {{.pixels = {1}, .minCodeSize = 12}};
  GifSpec runsPastEnd{.global = kRgbw};
  runsPastEnd.frames = {{.pixels = {1}}};
  runsPastEnd.frames[0].data = {2, 200, 0x0C, 0x0A};
  struct Case {
    const char* name;
    Bytes file;
    bool ok;
  } cases[] = {
      {"empty", {}, false},
      {"one byte", {'G'}, false},
      {"not GIF", Bytes{'G', 'I', 'X', '8', '9', 'a', 1, 0, 1, 0, 0, 0, 0, 0x3B}, false},
      {"ends after the header", Bytes(good.begin(), good.begin() + 13 + 12), false},
      {"code size out of range", MakeGif(badCodeSize), false},
      {"absurd screen", MakeGif(hugeScreen), false},
      {"absurd frame", MakeGif(hugeFrame), false},
      {"frame above the size limit", MakeGif(tooLarge), false},
      {"zero-width frame", MakeGif(zeroWidth), false},
      {"frames outside the screen", MakeGif(outside), true},
      {"block runs past the end", MakeGif(runsPastEnd), true},
      {"no trailer", Bytes(good.begin(), good.end() - 1), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case is loaded as the first frame and as the last, since the two take different paths
    // through composition.
    for (int index : {0, 2}) {
      Loaded l;
      Load(l, c.file, index);
      EXPECT_EQ(l.ok, c.ok) << index;
      if (l.ok) {
        EXPECT_FALSE(l.bitmap.IsEmpty());
      }
    }
  }
}

TEST(GIFAnimation, AFrameWithoutPixelsLeavesNoEarlierPictureBehind) {
  GifSpec spec{.w = 2, .h = 1, .global = kRgbw, .background = 2};
  spec.frames = {{.w = 0, .h = 1, .data = SubBlocks(2, PackLsb({{4, 3}, {5, 3}}))},
                 {.x = 1, .w = 1, .pixels = {1}}};
  // A zero-width first frame must fail both as a composed load and as a raw load, even though l
  // still holds a picture from the earlier successful load.
  Loaded l;
  Load(l, MakeGif(ThreeFrames(1, 1)), 0);  // a picture from an earlier load
  ASSERT_TRUE(l.ok);
  Load(l, MakeGif(spec), 0);
  EXPECT_FALSE(l.ok);
  l.io.Params.GIF_RAWLoad = true;
  Load(l, MakeGif(spec), 0);
  EXPECT_FALSE(l.ok);
}

TEST(GIFAnimation, FramesThatWouldGrowTheCanvasBeyondTheFileAreRefused) {
  // Each frame is small; together they would make a 60000 x 60000 screen.
  GifSpec spec{.w = 1, .h = 1, .global = kRgbw};
  const Bytes data = SubBlocks(2, PackLsb({{4, 3}, {1, 3}, {5, 3}}));
  // Each frame's data holds a single pixel. Frame 0 alone widens the canvas to 60000 × 1 and
  // loads. Composing frame 1 would need 60000 × 60000, far more than the file's size can account
  // for, so that load is refused and frame 0's picture stays.
  spec.frames = {{.w = 60000, .h = 1, .data = data}, {.w = 1, .h = 60000, .data = data}};
  Loaded first;
  Load(first, MakeGif(spec), 0);
  ASSERT_TRUE(first.ok);
  EXPECT_EQ(first.bitmap.Width(), 60000);
  Loaded second;
  Load(second, MakeGif(spec), 1);
  EXPECT_FALSE(second.ok);
  EXPECT_EQ(second.bitmap.Width(), 60000);  // the picture of frame 0 stays
  EXPECT_EQ(second.bitmap.Height(), 1);
}

TEST(GIF, EveryPrefixDecodesCleanly) {
  GifSpec spec = ThreeFrames(3, 2);
  spec.comments = {"c"};
  spec.frames[1].interlaced = true;
  const Bytes file = MakeGif(spec);
  // Every truncation of a file with a comment, an interlaced frame and disposals 3 and 2 must
  // either fail or leave a non-empty bitmap, for each of the three frames.
  for (size_t n = 0; n <= file.size(); ++n) {
    SCOPED_TRACE(n);
    const Bytes prefix(file.begin(), file.begin() + n);
    for (int index : {0, 1, 2}) {
      Loaded l;
      Load(l, prefix, index);
      if (l.ok) {
        EXPECT_FALSE(l.bitmap.IsEmpty());
      }
    }
  }
}

// ---- file helpers

class GIFFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string t = (fs::temp_directory_path() / "zet-gif-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in place, so the path is written back into t's own buffer.
    ASSERT_NE(mkdtemp(t.data()), nullptr);
    dir_ = t;
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string Write(const std::string& name, const Bytes& bytes) {
    const fs::path p = dir_ / name;
    std::ofstream(p, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    return p.string();
  }
  fs::path dir_;
};

TEST_F(GIFFiles, AnimatedTestAndFrameCount) {
  GifSpec looping = ThreeFrames(1, 1);
  looping.netscape = true;
  GifSpec commentFirst = looping;
  commentFirst.comments = {"x"};
  commentFirst.netscape = false;
  Bytes loopAfterComment = MakeGif(commentFirst);
  {
    const Bytes app = {0x21, 0xFF, 11,  'N', 'E', 'T', 'S', 'C', 'A', 'P',
                       'E',  '2',  '.', '0', 3,   1,   0,   0,   0};
    // The insertion point is the 13-byte header, the 12-byte table and the 5-byte comment block
    // for "x". This puts the NETSCAPE extension after the comment. IsAnimatedGIFFile then answers
    // false, while CountGIFFrames still finds all three frames.
    loopAfterComment.insert(loopAfterComment.begin() + 13 + 12 + 5, app.begin(), app.end());
  }
  const Bytes plain = MakeGif(ThreeFrames(1, 1));
  Bytes cut = MakeGif(looping);
  // Dropping three bytes removes the trailer and cuts into the last frame's data; the count is
  // still 3.
  cut.resize(cut.size() - 3);  // into the last frame's data
  EXPECT_TRUE(IsAnimatedGIFFile(Write("a.gif", MakeGif(looping))));
  EXPECT_FALSE(IsAnimatedGIFFile(Write("b.gif", loopAfterComment)));
  EXPECT_FALSE(IsAnimatedGIFFile(Write("c.gif", plain)));
  EXPECT_FALSE(IsAnimatedGIFFile(Write("d.gif", Bytes{'G', 'I', 'F'})));
  EXPECT_FALSE(IsAnimatedGIFFile((dir_ / "missing.gif").string()));
  EXPECT_EQ(CountGIFFrames(Write("e.gif", MakeGif(looping))), 3);
  EXPECT_EQ(CountGIFFrames(Write("f.gif", loopAfterComment)), 3);
  EXPECT_EQ(CountGIFFrames(Write("g.gif", cut)), 3);
  EXPECT_EQ(CountGIFFrames(Write("h.gif", Bytes{'P', 'N', 'G'})), 0);
  EXPECT_EQ(CountGIFFrames((dir_ / "missing.gif").string()), 0);

  // The file load answers the frame count and keeps the name; detection finds GIF.
  TZEBitmap bitmap;
  TZetIO io(&bitmap);
  const std::string name = Write("anim.dat", MakeGif(looping));
  // LoadFromFileGIF returns the frame count. The ".dat" name shows that LoadFromFile recognises
  // the GIF by its content.
  EXPECT_EQ(io.LoadFromFileGIF(name), 3);
  EXPECT_EQ(io.Params.FileName, name);
  io.Params.SetImageIndex(1);
  EXPECT_TRUE(io.LoadFromFile(name, true));
  EXPECT_EQ(bitmap.Width(), 4);
  EXPECT_TRUE(io.ParamsFromFile(name));
  // ParamsFromFile reports frame 1's own width of 2, while the loaded, composed bitmap is as wide
  // as the 4-pixel screen.
  EXPECT_EQ(io.Params.Width, 2);
  EXPECT_EQ(io.Params.ImageCount(), 3);
}

}  // namespace
}  // namespace zet
