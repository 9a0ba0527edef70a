/*
 * Builds PSD and PSB documents in memory with MakePsd from a Psd description: header, mode data,
 * image resources, layer records with channel data that is raw, PackBits or deflated with
 * prediction, and an optional flattened picture. Each document is loaded through TZetIO as ioPSD
 * by Load. Tests then check native and shown pixel formats, colours, alpha, filled parameters,
 * thumbnails, layer blending, masks and clipping, progress and abort, refusal of bad headers and
 * sizes, and robustness on every prefix of a file.
 */
#include "formats/psd.h"

#include <gtest/gtest.h>
#include <jpeglib.h>
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "loader/io.h"
#include "tests/test_support.h"

// Fixtures name only the fields that matter; the rest keep their defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace zet {
namespace {

// ---- a tiny writer of layered documents (big-endian throughout)

void Be16(Bytes& b, uint32_t v) {
  // Only the low 16 bits of v are written, high byte first. A negative id masked to 16 bits, such
  // as -2, is written as 0xFFFE.
  b.push_back((v >> 8) & 0xFF);
  b.push_back(v & 0xFF);
}
// High half first, so the whole value is big-endian.
void Be32(Bytes& b, uint32_t v) {
  Be16(b, v >> 16);
  Be16(b, v & 0xFFFF);
}
// Used for the 64-bit lengths of PSB documents.
void Be64(Bytes& b, uint64_t v) {
  Be32(b, static_cast<uint32_t>(v >> 32));
  Be32(b, static_cast<uint32_t>(v));
}
void Append(Bytes& b, const Bytes& more) {
  b.insert(b.end(), more.begin(), more.end());
}
// No terminator is written, so signatures and blend keys go in as their four bytes.
void Text(Bytes& b, const char* text) {
  b.insert(b.end(), text, text + std::strlen(text));
}

// PackBits with runs for three or more equal bytes.
Bytes PackRow(const uint8_t* row, size_t n) {
  // A run header is 257 - run: a run of 3 gives 254, which read as a signed byte is -2, meaning 1
  // - (-2) = 3 copies. A literal header is its length minus 1. Both kinds stop at 128 bytes. For
  // example, {5, 5, 5, 7} packs to 0xFE 5 0x00 7.
  Bytes out;
  size_t i = 0;
  while (i < n) {
    size_t run = 1;
    while (i + run < n && run < 128 && row[i + run] == row[i]) ++run;
    // Runs of two stay in literals, because a two-byte run costs as much as the two bytes
    // themselves.
    if (run >= 3) {
      out.push_back(static_cast<uint8_t>(257 - run));
      out.push_back(row[i]);
      i += run;
      continue;
    }
    size_t lit = 0;
    while (i + lit < n && lit < 128) {
      // A literal stops where three equal bytes begin, so that the next pass codes them as a run.
      if (i + lit + 2 < n && row[i + lit] == row[i + lit + 1] && row[i + lit] == row[i + lit + 2])
        break;
      ++lit;
    }
    out.push_back(static_cast<uint8_t>(lit - 1));
    out.insert(out.end(), row + i, row + i + lit);
    i += lit;
  }
  return out;
}

// name is written as a padded Pascal string before the data.
struct Resource {
  int id;
  Bytes data;
  std::string name;
};

// A channel's plane: rows of ceil(width * depth / 8) bytes.
struct Channel {
  // The ids used here are -1 for transparency, -2 for the user mask and 0 to 2 for red, green and
  // blue. The plane is uncompressed, and ChannelData compresses it.
  int id;
  Bytes plane;
};

// By default the layer covers one pixel at the origin, uses the "norm" key and is fully opaque.
// flags is written as it stands, and the hidden-layer test sets 2.
struct Layer {
  int top = 0, left = 0, bottom = 1, right = 1;
  std::vector<Channel> channels;
  const char* key = "norm";
  int opacity = 255;
  int clipping = 0;
  int flags = 0;
  std::string name = "layer";
  // A user mask (channel -2) at this rectangle, when maskBottom > maskTop.
  int maskTop = 0, maskLeft = 0, maskBottom = 0, maskRight = 0;
  int maskDefault = 0;
  int compression = 0;  // 0 raw, 1 RLE, 3 deflated with prediction
};

// version 2 makes a PSB, with 64-bit section and channel lengths and 32-bit row counts. An empty
// merged list writes no flattened picture section at all.
struct Psd {
  int version = 1;
  int w = 2, h = 2;
  int depth = 8;
  int mode = 3;
  int channels = 3;
  Bytes modeData;
  std::vector<Resource> resources;
  std::vector<Layer> layers;
  bool negativeCount = false;
  int compression = 0;        // merged picture: 0 raw, 1 RLE
  std::vector<Bytes> merged;  // per channel; empty: no merged data at all
};

// Writes the two-byte compression word, then the data. The row length is the plane size divided by
// rows, so a plane must hold rows equal rows. With RLE, every row's byte count, 16-bit in PSD and
// 32-bit in PSB, comes before all packed rows.
Bytes ChannelData(const Bytes& plane, int64_t rows, int compression, bool psb, int depth) {
  Bytes out;
  Be16(out, static_cast<uint32_t>(compression));
  const size_t rowBytes = rows > 0 ? plane.size() / static_cast<size_t>(rows) : 0;
  if (compression == 1) {
    std::vector<Bytes> packed;
    for (int y = 0; y < rows; ++y) packed.push_back(PackRow(&plane[y * rowBytes], rowBytes));
    for (const Bytes& p : packed)
      psb ? Be32(out, static_cast<uint32_t>(p.size())) : Be16(out, static_cast<uint32_t>(p.size()));
    for (const Bytes& p : packed) Append(out, p);
  } else if (compression == 3) {
    // Prediction runs from right to left, so each sample has its left neighbour subtracted before
    // that neighbour changes itself. The row 10, 200, 30 becomes 10, 190, 86, since 30 - 200 =
    // -170 and -170 + 256 = 86. Sixteen-bit rows are differenced as big-endian words, and each
    // row's first sample is kept as it is.
    Bytes diff = plane;
    for (int y = 0; y < rows; ++y) {
      uint8_t* row = &diff[y * rowBytes];
      if (depth == 16) {
        for (size_t x = rowBytes - 2; x >= 2; x -= 2) {
          const int v = ((row[x] << 8) | row[x + 1]) - ((row[x - 2] << 8) | row[x - 1]);
          row[x] = static_cast<uint8_t>(v >> 8);
          row[x + 1] = static_cast<uint8_t>(v);
        }
      } else {
        for (size_t x = rowBytes - 1; x >= 1; --x)
          row[x] = static_cast<uint8_t>(row[x] - row[x - 1]);
      }
    }
    // compressBound gives a buffer large enough for any input, and the resize trims it to the size
    // compress actually wrote.
    uLongf size = compressBound(diff.size());
    Bytes z(size);
    compress(z.data(), &size, diff.data(), diff.size());
    z.resize(size);
    Append(out, z);
  } else {
    Append(out, plane);
  }
  return out;
}

// The header takes 26 bytes: channels at offsets 12 and 13, height at 14 to 17, width at 18 to 21,
// depth at 22 and 23, and mode at 24 and 25. The bad-header test patches bytes at these offsets.
// Sections then follow in file order: mode data, resources, layers and masks, and the flattened
// picture.
Bytes MakePsd(const Psd& s) {
  const bool psb = s.version == 2;
  Bytes out;
  Text(out, "8BPS");
  Be16(out, static_cast<uint32_t>(s.version));
  out.insert(out.end(), 6, 0);
  Be16(out, static_cast<uint32_t>(s.channels));
  Be32(out, static_cast<uint32_t>(s.h));
  Be32(out, static_cast<uint32_t>(s.w));
  Be16(out, static_cast<uint32_t>(s.depth));
  Be16(out, static_cast<uint32_t>(s.mode));
  Be32(out, static_cast<uint32_t>(s.modeData.size()));
  Append(out, s.modeData);

  Bytes res;
  for (const Resource& r : s.resources) {
    Text(res, "8BIM");
    Be16(res, static_cast<uint32_t>(r.id));
    res.push_back(static_cast<uint8_t>(r.name.size()));
    Text(res, r.name.c_str());
    // The Pascal name, its length byte included, is padded to an even size. An empty name takes
    // two bytes, and "named" takes 1 + 5 = 6.
    if (r.name.size() % 2 == 0) res.push_back(0);
    Be32(res, static_cast<uint32_t>(r.data.size()));
    Append(res, r.data);
    // The data is padded to an even size, while the stored length stays unpadded.
    if (r.data.size() & 1) res.push_back(0);
  }
  Be32(out, static_cast<uint32_t>(res.size()));
  Append(out, res);

  Bytes info;
  if (!s.layers.empty()) {
    const int count = static_cast<int>(s.layers.size());
    // The count is written in 16-bit two's complement. The test that sets negativeCount expects
    // PSD_HasPremultipliedAlpha to be reported.
    Be16(info, static_cast<uint32_t>(s.negativeCount ? -count : count) & 0xFFFF);
    std::vector<std::vector<Bytes>> data;
    for (const Layer& l : s.layers) {
      std::vector<Bytes> channels;
      for (const Channel& c : l.channels) {
        // The rows of a mask channel come from the mask rectangle, and the rows of every other
        // channel from the layer rectangle.
        const int64_t rows =
            c.id == -2 ? int64_t{l.maskBottom} - l.maskTop : int64_t{l.bottom} - l.top;
        channels.push_back(ChannelData(c.plane, rows, l.compression, psb, s.depth));
      }
      data.push_back(channels);
      Be32(info, static_cast<uint32_t>(l.top));
      Be32(info, static_cast<uint32_t>(l.left));
      Be32(info, static_cast<uint32_t>(l.bottom));
      Be32(info, static_cast<uint32_t>(l.right));
      Be16(info, static_cast<uint32_t>(l.channels.size()));
      for (size_t i = 0; i < l.channels.size(); ++i) {
        Be16(info, static_cast<uint32_t>(l.channels[i].id) & 0xFFFF);
        // Each stored length includes the two-byte compression word, because it is the size of the
        // whole ChannelData output.
        psb ? Be64(info, channels[i].size())
            : Be32(info, static_cast<uint32_t>(channels[i].size()));
      }
      Text(info, "8BIM");
      Text(info, l.key);
      info.push_back(static_cast<uint8_t>(l.opacity));
      info.push_back(static_cast<uint8_t>(l.clipping));
      info.push_back(static_cast<uint8_t>(l.flags));
      info.push_back(0);
      Bytes extra;
      // 20 bytes: four rectangle coordinates of 4 bytes each, the default colour, a flags byte and
      // two padding bytes.
      if (l.maskBottom > l.maskTop) {
        Be32(extra, 20);
        Be32(extra, static_cast<uint32_t>(l.maskTop));
        Be32(extra, static_cast<uint32_t>(l.maskLeft));
        Be32(extra, static_cast<uint32_t>(l.maskBottom));
        Be32(extra, static_cast<uint32_t>(l.maskRight));
        extra.push_back(static_cast<uint8_t>(l.maskDefault));
        extra.push_back(0);
        extra.insert(extra.end(), 2, 0);
      } else {
        Be32(extra, 0);
      }
      Be32(extra, 0);  // blending ranges
      extra.push_back(static_cast<uint8_t>(l.name.size()));
      Text(extra, l.name.c_str());
      while ((l.name.size() + 1 + (extra.size() - extra.size())) % 4 != 0 && false) {
      }
      // The name's length byte plus its text is padded to a multiple of 4. The default "layer"
      // takes 1 + 5 = 6 bytes and gets 2 padding bytes.
      for (size_t n = l.name.size() + 1; n % 4 != 0; ++n) extra.push_back(0);
      Be32(info, static_cast<uint32_t>(extra.size()));
      Append(info, extra);
    }
    // The channel data of all layers follows all the layer records, in the same order as the
    // records.
    for (const auto& channels : data)
      for (const Bytes& c : channels) Append(info, c);
  }
  Bytes section;
  psb ? Be64(section, info.size()) : Be32(section, static_cast<uint32_t>(info.size()));
  Append(section, info);
  Be32(section, 0);  // global mask
  // Without layers the whole section is dropped, so only its zero length is written.
  if (s.layers.empty()) section.clear();
  psb ? Be64(out, section.size()) : Be32(out, static_cast<uint32_t>(section.size()));
  Append(out, section);

  if (!s.merged.empty()) {
    Be16(out, static_cast<uint32_t>(s.compression));
    if (s.compression == 1) {
      std::vector<Bytes> packed;
      // The row length comes from the first channel. The row counts of every row of every channel,
      // channel by channel, come before any packed data.
      const size_t rowBytes = s.merged[0].size() / static_cast<size_t>(s.h);
      for (const Bytes& plane : s.merged)
        for (int y = 0; y < s.h; ++y) packed.push_back(PackRow(&plane[y * rowBytes], rowBytes));
      for (const Bytes& p : packed)
        psb ? Be32(out, static_cast<uint32_t>(p.size()))
            : Be16(out, static_cast<uint32_t>(p.size()));
      for (const Bytes& p : packed) Append(out, p);
    } else {
      for (const Bytes& plane : s.merged) Append(out, plane);
    }
  }
  return out;
}

Bytes Plane(int n, uint8_t v) {
  return Bytes(static_cast<size_t>(n), v);
}

// Resource 1057 data: a 32-bit value of 1, the byte saying whether a flattened picture is present,
// and then eight zero bytes.
Bytes VersionInfo(bool merged) {
  Bytes b;
  Be32(b, 1);
  b.push_back(merged ? 1 : 0);
  b.insert(b.end(), 8, 0);
  return b;
}

struct Loaded {
  bool ok;
  TZEBitmap bitmap;
  TIOParams params;
};

// TZetIO decodes into the caller's bitmap. The chosen parameters are copied out because io lives
// only inside this function. The format is always forced to ioPSD, so content detection plays no
// part.
bool Load(const Bytes& file, TZEBitmap& bitmap, TIOParams* params = nullptr, bool native = false,
          bool thumbnail = false) {
  TZetIO io(&bitmap);
  io.Params.NativePixelFormat = native;
  io.Params.SetGetThumbnail(thumbnail);
  const bool ok = io.LoadFromBuffer(file.data(), file.size(), ioPSD);
  if (params) {
    params->Width = io.Params.Width;
    params->Height = io.Params.Height;
    params->SetDpiX(io.Params.DpiX());
    params->SetDpiY(io.Params.DpiY());
    params->PSD_HasMergedImage = io.Params.PSD_HasMergedImage;
    params->PSD_HasPremultipliedAlpha = io.Params.PSD_HasPremultipliedAlpha;
    params->PSD_Layers = io.Params.PSD_Layers;
    params->EXIF_Bitmap = io.Params.EXIF_Bitmap;
  }
  return ok;
}

// A picture without an alpha channel reads as fully opaque.
uint8_t AlphaAt(TZEBitmap& b, int x, int y) {
  TZEBitmap* a = b.AlphaChannelOpt();
  return a ? a->ScanLine(y)[x] : 255;
}

// ---- the flattened picture in every mode and depth

struct ModeCase {
  // native is the pixel format expected with NativePixelFormat set. rgb is what the default load
  // shows.
  const char* name;
  int mode, depth, channels, version, compression;
  std::vector<Bytes> merged;  // 2 x 1 pixels
  TZEPixelFormat native;
  std::vector<uint32_t> rgb;  // what the viewer shows, pixel by pixel
};

TEST(PsdReader, FlattenedPictureInEveryModeAndDepth) {
  // The bit for pixel 1 is 0x80 >> 1 = 0x40.
  const Bytes bits{0x40};  // second pixel ink (black), first white
  // In "rgb 16" the second pixel has green 0x8000, shown as 0x80, and blue 0xFFFF, shown as 0xFF.
  // Float samples outside 0 to 1 are shown clipped: -2 gives 0 and 2 gives 0xFF. In "lab 8", L 255
  // with a and b at 0x80 shows white, and L 0 shows black. "multichannel 8" has two channels, but
  // only the first is shown.
  const std::vector<ModeCase> cases = {
      {"rgb 8 raw",
       3,
       8,
       3,
       1,
       0,
       {{0xFF, 0x00}, {0x00, 0x80}, {0x00, 0xFF}},
       ze24RGB,
       {0xFF0000, 0x0080FF}},
      {"rgb 8 rle psb",
       3,
       8,
       3,
       2,
       1,
       {{0xFF, 0x00}, {0x00, 0x80}, {0x00, 0xFF}},
       ze24RGB,
       {0xFF0000, 0x0080FF}},
      {"gray 8", 1, 8, 1, 1, 1, {{0x10, 0xF0}}, ze8g, {0x101010, 0xF0F0F0}},
      {"duotone 8", 8, 8, 1, 1, 0, {{0x10, 0xF0}}, ze8g, {0x101010, 0xF0F0F0}},
      {"multichannel 8", 7, 8, 2, 1, 0, {{0x10, 0xF0}, {0, 0}}, ze8g, {0x101010, 0xF0F0F0}},
      {"gray 16", 1, 16, 1, 1, 1, {{0x12, 0x34, 0xAB, 0xCD}}, ze16g, {0x121212, 0xABABAB}},
      {"rgb 16",
       3,
       16,
       3,
       1,
       0,
       {{0xFF, 0xFF, 0, 0}, {0, 0, 0x80, 0}, {0, 0, 0xFF, 0xFF}},
       ze48RGB,
       {0xFF0000, 0x0080FF}},
      {"bitmap 1", 0, 1, 1, 1, 0, {bits}, ze1g, {kWhite, kBlack}},
      {"rgb 32 float",
       3,
       32,
       3,
       1,
       0,
       {{0x3F, 0x80, 0, 0, 0, 0, 0, 0},
        {0, 0, 0, 0, 0x3F, 0, 0, 0},
        {0xC0, 0, 0, 0, 0x40, 0, 0, 0}},
       ze48RGB,
       {0xFF0000, 0x0080FF}},  // 1, 0 | 0, .5 | -2, 2
      {"lab 8", 9, 8, 3, 1, 0, {{0xFF, 0}, {0x80, 0x80}, {0x80, 0x80}}, zeCIELab, {kWhite, kBlack}},
  };
  // Every case is loaded twice, once in native format and once as shown. The shown load is 24-bit
  // RGB except for 1-bit documents, and none of these documents has an extra channel that could
  // become alpha.
  for (const ModeCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes file = MakePsd({.version = c.version,
                                .w = 2,
                                .h = 1,
                                .depth = c.depth,
                                .mode = c.mode,
                                .channels = c.channels,
                                .compression = c.compression,
                                .merged = c.merged});
    TZEBitmap native;
    ASSERT_TRUE(Load(file, native, nullptr, true));
    EXPECT_EQ(native.PixelFormat(), c.native);
    TZEBitmap shown;
    ASSERT_TRUE(Load(file, shown));
    EXPECT_EQ(shown.PixelFormat(), c.native == ze1g ? ze1g : ze24RGB);
    EXPECT_EQ(AllRgb(shown), c.rgb);
    EXPECT_FALSE(shown.HasAlphaChannel());
  }
}

TEST(PsdReader, CmykStaysInkWithNativeFormatAndIsShownAsRgb) {
  // Stored as 255 = no ink: the first pixel is paper, the second full black ink.
  const Bytes file = MakePsd({.w = 2,
                              .h = 1,
                              .mode = 4,
                              .channels = 4,
                              .merged = {{255, 255}, {255, 255}, {255, 255}, {255, 0}}});
  TZEBitmap native;
  ASSERT_TRUE(Load(file, native, nullptr, true));
  ASSERT_EQ(native.PixelFormat(), zeCMYK);
  EXPECT_EQ(native.Pixels_zeCMYK(1, 0), (TCMYK{255, 255, 255, 0}));
  TZEBitmap shown;
  ASSERT_TRUE(Load(file, shown));
  ASSERT_EQ(shown.PixelFormat(), ze24RGB);
  // Only bounds are checked, since the exact colours depend on the CMYK conversion.
  const TRGB paper = shown.Pixels_ze24RGB(0, 0), ink = shown.Pixels_ze24RGB(1, 0);
  EXPECT_GT(paper.r + paper.g + paper.b, 3 * 230);
  EXPECT_LT(ink.r + ink.g + ink.b, 3 * 80);
}

TEST(PsdReader, IndexedPictureWithTransparentIndex) {
  // The palette is 256 red values, then 256 green values, then 256 blue values, so entry 1's red
  // is at offset 1 and entry 2's blue at offset 512 + 2. Entry 0 stays black.
  Bytes palette(768, 0);
  palette[1] = 0xFF;        // entry 1: red
  palette[512 + 2] = 0xFF;  // entry 2: blue
  Bytes transparent;
  // Resource 1047 holds the transparent index as a 16-bit value, here 2. Only the pixel that uses
  // index 2 gets alpha 0.
  Be16(transparent, 2);
  const Bytes file = MakePsd({.w = 3,
                              .h = 1,
                              .mode = 2,
                              .channels = 1,
                              .modeData = palette,
                              .resources = {{1047, transparent}},
                              .merged = {{1, 2, 0}}});
  TZEBitmap native;
  ASSERT_TRUE(Load(file, native, nullptr, true));
  ASSERT_EQ(native.PixelFormat(), ze8p);
  EXPECT_EQ(AllRgb(native), (std::vector<uint32_t>{kRed, kBlue, kBlack}));
  EXPECT_EQ(AlphaAt(native, 0, 0), 255);
  EXPECT_EQ(AlphaAt(native, 1, 0), 0);
  EXPECT_EQ(AlphaAt(native, 2, 0), 255);
}

TEST(PsdReader, ExtraChannelIsTransparencyUnlessTheIdentifiersSayOtherwise) {
  // The fourth plane is transparency: opaque at pixel 0 and 0x80 at pixel 1.
  const std::vector<Bytes> planes = {{0xFF, 0x80}, {0, 0x80}, {0, 0x80}, {0xFF, 0x80}};
  {
    SCOPED_TRACE("plain fourth channel");
    TZEBitmap b;
    ASSERT_TRUE(Load(MakePsd({.w = 2, .h = 1, .channels = 4, .merged = planes}), b));
    EXPECT_EQ(Rgb(b, 0, 0), kRed);
    EXPECT_EQ(AlphaAt(b, 1, 0), 0x80);
    // Half transparent: the stored gray (0x80 over white at alpha 0x80) is black.
    EXPECT_EQ(Rgb(b, 1, 0), 0x010101u);
  }
  {
    SCOPED_TRACE("a saved selection");
    Bytes ids;
    // Resource 1053 holds this identifier for the extra channel. With it, the channel is not taken
    // as transparency, and the stored gray is shown as it is.
    Be32(ids, 7);
    TZEBitmap b;
    ASSERT_TRUE(Load(
        MakePsd({.w = 2, .h = 1, .channels = 4, .resources = {{1053, ids}}, .merged = planes}), b));
    EXPECT_FALSE(b.HasAlphaChannel());
    EXPECT_EQ(Rgb(b, 1, 0), kGray);
  }
}

TEST(PsdReader, ResourcesAfterANamedOneAreRead) {
  // 16.16 fixed point: 150 << 16 is 150.0 dots per inch. The test reads the first and third fields
  // back as horizontal and vertical resolution.
  Bytes resolution;
  Be32(resolution, 150 << 16);
  Be32(resolution, 0);
  Be32(resolution, 200 << 16);
  Be32(resolution, 0);
  // The resource named "named" comes first, so its padded name has to be skipped correctly before
  // the resolution resource can be found.
  const Bytes file = MakePsd({.w = 1,
                              .h = 1,
                              .mode = 1,
                              .channels = 1,
                              .resources = {{1000, {1, 2, 3}, "named"}, {1005, resolution}},
                              .merged = {{0}}});
  TZEBitmap b;
  TIOParams p;
  ASSERT_TRUE(Load(file, b, &p));
  EXPECT_EQ(p.DpiX(), 150);
  EXPECT_EQ(p.DpiY(), 200);
}

// A JPEG of w x h in one colour.
Bytes SolidJpeg(int w, int h, uint8_t r, uint8_t g, uint8_t b) {
  // jpeg_mem_dest makes libjpeg allocate the output buffer itself. Its bytes are copied into the
  // result and the buffer is released with free.
  jpeg_compress_struct c{};
  jpeg_error_mgr err{};
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* out = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&c, &out, &size);
  c.image_width = static_cast<JDIMENSION>(w);
  c.image_height = static_cast<JDIMENSION>(h);
  c.input_components = 3;
  c.in_color_space = JCS_RGB;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, 95, TRUE);
  jpeg_start_compress(&c, TRUE);
  Bytes row;
  for (int x = 0; x < w; ++x) row.insert(row.end(), {r, g, b});
  while (c.next_scanline < c.image_height) {
    JSAMPROW rows[1] = {row.data()};
    jpeg_write_scanlines(&c, rows, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  Bytes file(out, out + size);
  std::free(out);
  return file;
}

TEST(PsdReader, ThumbnailResourceIsTheResultWhenAskedFor) {
  // Resource 1036 holds 28 zero bytes followed by the JPEG.
  Bytes thumb(28, 0);
  Append(thumb, SolidJpeg(8, 6, 0, 0, 255));
  const Bytes file = MakePsd({.w = 2,
                              .h = 2,
                              .resources = {{1036, thumb}},
                              .merged = {Plane(4, 255), Plane(4, 0), Plane(4, 0)}});
  // A normal load shows the 2 x 2 flattened picture and hands the thumbnail over as EXIF_Bitmap. A
  // thumbnail load returns the 8 x 6 JPEG itself.
  TZEBitmap full;
  TIOParams p;
  ASSERT_TRUE(Load(file, full, &p));
  EXPECT_EQ(full.Width(), 2);
  EXPECT_EQ(Rgb(full, 0, 0), kRed);
  ASSERT_TRUE(p.EXIF_Bitmap);
  EXPECT_EQ(p.EXIF_Bitmap->Width(), 8);
  TZEBitmap small;
  ASSERT_TRUE(Load(file, small, &p, false, true));
  EXPECT_EQ(small.Width(), 8);
  EXPECT_EQ(small.Height(), 6);
  // Shifting by 8 drops blue, so red and green must both be near zero, allowing for JPEG error.
  EXPECT_LT(Rgb(small, 3, 3) >> 8, 0x0404u);  // blue
}

// ---- layers

Layer Solid(int top, int left, int bottom, int right, uint32_t rgb, uint8_t alpha = 255) {
  // One byte per pixel, so the channels suit 8-bit documents only. The channel order is
  // transparency, red, green, blue.
  const int n = (bottom - top) * (right - left);
  Layer l{.top = top, .left = left, .bottom = bottom, .right = right};
  l.channels = {{-1, Plane(n, alpha)},
                {0, Plane(n, (rgb >> 16) & 0xFF)},
                {1, Plane(n, (rgb >> 8) & 0xFF)},
                {2, Plane(n, rgb & 0xFF)}};
  return l;
}

// A document of 2 x 1 pixels that says it has no merged picture.
Psd LayersOnly(std::vector<Layer> layers) {
  // Four channels and a version resource that says no flattened picture is present. No flattened
  // data is written either, so what is shown has to come from merging the layers.
  return {.w = 2,
          .h = 1,
          .channels = 4,
          .resources = {{1057, VersionInfo(false)}},
          .layers = std::move(layers)};
}

TEST(PsdReader, DocumentWithoutMergedPictureShowsItsLayersMerged) {
  struct Case {
    const char* name;
    const char* key;
    int opacity;
    uint32_t expected;  // over a backdrop of 0x4080C0
  };
  // Worked values over 0x4080C0: multiply gives 0xFF*0x40/255 = 0x40, 0x80*0x80/255 = 64.25, shown
  // as 0x40, and 0. Screen green gives 255 - 127*127/255, which is about 0xC0. Half opacity red
  // gives 0x40 + (0xFF - 0x40)*128/255, which is about 0xA0. Difference gives |0xFF - 0x40| =
  // 0xBF, 0 and 0xC0. An unknown key behaves as normal.
  const std::vector<Case> cases = {
      {"normal", "norm", 255, 0xFF8000},     {"half opacity", "norm", 128, 0xA08060},
      {"multiply", "mul ", 255, 0x404000},   {"screen", "scrn", 255, 0xFFC0C0},
      {"difference", "diff", 255, 0xBF00C0}, {"darken", "dark", 255, 0x408000},
      {"lighten", "lite", 255, 0xFF80C0},    {"unknown key", "xxxx", 255, 0xFF8000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Layer top = Solid(0, 0, 1, 2, 0xFF8000);
    top.key = c.key;
    top.opacity = c.opacity;
    TZEBitmap b;
    ASSERT_TRUE(Load(MakePsd(LayersOnly({Solid(0, 0, 1, 2, 0x4080C0), top})), b));
    const uint32_t got = Rgb(b, 0, 0);
    // Each channel may differ by 1, to allow for rounding.
    for (int shift : {16, 8, 0})
      EXPECT_NEAR(static_cast<int>((got >> shift) & 0xFF),
                  static_cast<int>((c.expected >> shift) & 0xFF), 1)
          << std::hex << got;
    EXPECT_EQ(AlphaAt(b, 0, 0), 255);
  }
}

TEST(PsdReader, HiddenLayersMasksAndClippingInTheMerge) {
  {
    // Layers are listed bottom first. The hidden red layer contributes nothing, and canvas that no
    // visible layer covers stays fully transparent.
    SCOPED_TRACE("hidden layer, transparent canvas beside a small layer");
    Layer hidden = Solid(0, 0, 1, 2, kRed);
    hidden.flags = 2;
    TZEBitmap b;
    ASSERT_TRUE(Load(MakePsd(LayersOnly({Solid(0, 1, 1, 2, kBlue), hidden})), b));
    EXPECT_EQ(AlphaAt(b, 0, 0), 0);
    EXPECT_EQ(Rgb(b, 1, 0), kBlue);
    EXPECT_EQ(AlphaAt(b, 1, 0), 255);
  }
  {
    SCOPED_TRACE("mask hides the second pixel");
    // The one-pixel mask is 0 over pixel 1 and its default is 255 elsewhere. So the top red layer
    // shows at pixel 0, and the blue layer below shows through at pixel 1.
    Layer masked = Solid(0, 0, 1, 2, kRed);
    masked.maskTop = 0;
    masked.maskLeft = 1;
    masked.maskBottom = 1;
    masked.maskRight = 2;
    masked.maskDefault = 255;  // outside its rectangle the mask shows the layer
    masked.channels.push_back({-2, {0}});
    TZEBitmap b;
    ASSERT_TRUE(Load(MakePsd(LayersOnly({Solid(0, 0, 1, 2, kBlue), masked})), b));
    EXPECT_EQ(Rgb(b, 0, 0), kRed);
    EXPECT_EQ(Rgb(b, 1, 0), kBlue);
  }
  {
    SCOPED_TRACE("clipped to a base that covers one pixel");
    // The red layer is limited to its base's coverage, pixel 1, so pixel 0 stays transparent.
    Layer clipped = Solid(0, 0, 1, 2, kRed);
    clipped.clipping = 1;
    TZEBitmap b;
    ASSERT_TRUE(Load(MakePsd(LayersOnly({Solid(0, 1, 1, 2, kBlue), clipped})), b));
    EXPECT_EQ(AlphaAt(b, 0, 0), 0);
    EXPECT_EQ(Rgb(b, 1, 0), kRed);
  }
}

TEST(PsdReader, LayerChannelsInEveryCompression) {
  for (int compression : {0, 1, 3}) {
    SCOPED_TRACE(compression);
    for (int depth : {8, 16}) {
      SCOPED_TRACE(depth);
      // Three pixels: a ramp, so that the prediction has something to undo.
      Layer l{.top = 0, .left = 0, .bottom = 1, .right = 3, .compression = compression};
      // Sixteen-bit samples carry 0x11, 0x22 or 0x33 as low bytes, so the shown high bytes match
      // the 8-bit case.
      const auto plane = [depth](uint8_t a, uint8_t b, uint8_t c) {
        return depth == 8 ? Bytes{a, b, c} : Bytes{a, 0x11, b, 0x22, c, 0x33};
      };
      l.channels = {{-1, plane(255, 255, 0)},
                    {0, plane(10, 200, 30)},
                    {1, plane(0, 1, 2)},
                    {2, plane(250, 5, 128)}};
      Psd s = LayersOnly({l});
      s.w = 3;
      s.depth = depth;
      TZEBitmap b;
      ASSERT_TRUE(Load(MakePsd(s), b));
      EXPECT_EQ(Rgb(b, 0, 0), 0x0A00FAu);
      EXPECT_EQ(Rgb(b, 1, 0), 0xC80105u);
      EXPECT_EQ(AlphaAt(b, 2, 0), 0);
    }
  }
}

// The merged picture is blue where the layer sits. Column 0 takes alpha 0 from the layer's
// transparency, and the layer is reported with its own position and width.
TEST(PsdReader, SingleLayerTransparencyBecomesTheAlphaOfTheMergedPicture) {
  // The layer covers the second column only; the merged picture has no alpha of its own.
  Psd s{.w = 2,
        .h = 2,
        .layers = {Solid(0, 1, 2, 2, kBlue)},
        .merged = {Plane(4, 0), Plane(4, 0), Plane(4, 255)}};
  TZEBitmap b;
  TIOParams p;
  ASSERT_TRUE(Load(MakePsd(s), b, &p));
  EXPECT_EQ(AlphaAt(b, 0, 1), 0);
  EXPECT_EQ(AlphaAt(b, 1, 1), 255);
  ASSERT_EQ(p.PSD_Layers.size(), 1u);
  EXPECT_EQ(p.PSD_Layers[0].PosX, 1);
  EXPECT_EQ(p.PSD_Layers[0].Width, 1);
}

TEST(PsdReader, SeveralLayersAreSkippedWhenTheMergedPictureIsThere) {
  // With a flattened picture present, the two layers are not listed and not merged, so the green
  // merged picture is what shows.
  Psd s{.w = 2,
        .h = 1,
        .layers = {Solid(0, 0, 1, 2, kRed), Solid(0, 0, 1, 2, kBlue)},
        .negativeCount = true,
        .merged = {Plane(2, 0), Plane(2, 255), Plane(2, 0)}};
  TZEBitmap b;
  TIOParams p;
  ASSERT_TRUE(Load(MakePsd(s), b, &p));
  EXPECT_EQ(Rgb(b, 0, 0), kGreen);
  EXPECT_TRUE(p.PSD_HasPremultipliedAlpha);
  EXPECT_TRUE(p.PSD_Layers.empty());
}

TEST(PsdReader, ProgressRisesAndAnAbortStopsTheLoad) {
  // 50 rows in RLE give the reader enough steps to report progress many times.
  const Bytes file = MakePsd(
      {.w = 4, .h = 50, .compression = 1, .merged = {Plane(200, 1), Plane(200, 2), Plane(200, 3)}});
  TZEBitmap b;
  TZetIO io(&b);
  std::vector<int> seen;
  io.OnProgress = [&](TZetIO&, int percent) { seen.push_back(percent); };
  ASSERT_TRUE(io.LoadFromBuffer(file.data(), file.size(), ioPSD));
  ASSERT_GT(seen.size(), 10u);
  // Progress must never go back, and it must end at exactly 100.
  EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
  EXPECT_EQ(seen.back(), 100);

  int calls = 0;
  // Setting Aborting from the progress callback must make the load fail well before its end: fewer
  // than 60 calls, against the more than 10 seen in a full load.
  io.OnProgress = [&](TZetIO& sender, int percent) {
    ++calls;
    if (percent >= 30) sender.Aborting = true;
  };
  EXPECT_FALSE(io.LoadFromBuffer(file.data(), file.size(), ioPSD));
  EXPECT_LT(calls, 60);
}

// ---- bad input

TEST(PsdReader, BadHeadersAreRefused) {
  const Bytes good = MakePsd({.w = 1, .h = 1, .merged = {{1}, {2}, {3}}});
  TZEBitmap b;
  ASSERT_TRUE(Load(good, b));
  struct Case {
    const char* name;
    size_t at;
    uint8_t value;
  };
  const std::vector<Case> cases = {
      {"signature", 0, 'X'}, {"version 3", 5, 3}, {"no channels", 13, 0},
      {"depth 7", 23, 7},    {"mode 10", 25, 10}, {"huge height", 14, 0x7F},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case patches a single header byte of a good file. "no channels" also clears byte 12, so
    // that both channel-count bytes are zero.
    Bytes bad = good;
    if (c.name == std::string("no channels")) bad[12] = 0;
    bad[c.at] = c.value;
    EXPECT_FALSE(Load(bad, b));
  }
  EXPECT_FALSE(Load({}, b));
  EXPECT_FALSE(Load({'8'}, b));
}

TEST(PsdReader, SizesTheDataCannotJustifyAreRefused) {
  {
    SCOPED_TRACE("a large picture in a few bytes");
    Bytes file = MakePsd({.w = 1, .h = 1, .compression = 1, .merged = {{1}, {2}, {3}}});
    // A PSB header claims 300000 x 300000 pixels. It is cut after 26 + 4 + 4 + 8 bytes: the
    // header, the mode-data length, the resources length and the 64-bit layer-section length. It
    // then gets an RLE compression word and no row data, and it must be refused without the reader
    // trying to decode a picture of that size.
    Bytes header = MakePsd({.version = 2, .w = 300000, .h = 300000, .merged = {}});
    header.resize(26 + 4 + 4 + 8);
    Be16(header, 1);
    TZEBitmap b;
    EXPECT_FALSE(Load(header, b));
  }
  {
    SCOPED_TRACE("a layer rectangle of absurd extent and a channel longer than the file");
    Layer huge = Solid(0, 0, 1, 2, kRed);
    huge.top = -2000000000;
    huge.bottom = 2000000000;
    TZEBitmap b;
    // The load result is left unchecked. What matters is that the blue base layer is still shown
    // at pixel 0.
    Load(MakePsd(LayersOnly({Solid(0, 0, 1, 2, kBlue), huge})), b);
    EXPECT_EQ(Rgb(b, 0, 0), kBlue);
  }
}

TEST(PsdReader, EveryPrefixOfAFileDecodesCleanly) {
  // 3 x 2 with alpha 200 and a mask covering only the top row, stored as RLE. The second layer is
  // deflated with prediction, so every kind of channel data gets cut somewhere.
  Layer masked = Solid(0, 0, 2, 3, kRed, 200);
  masked.maskBottom = 1;
  masked.maskRight = 3;
  masked.channels.push_back({-2, {1, 2, 3}});
  masked.compression = 1;
  Layer zipped = Solid(1, 1, 2, 3, kGreen);
  zipped.compression = 3;
  Psd s{.version = 2,
        .w = 3,
        .h = 2,
        .channels = 4,
        .layers = {masked, zipped},
        .compression = 1,
        .merged = {Plane(6, 1), Plane(6, 2), Plane(6, 3), Plane(6, 255)}};
  s.resources = {{1057, VersionInfo(false)}};
  const Bytes file = MakePsd(s);
  TZEBitmap whole;
  ASSERT_TRUE(Load(file, whole));
  // Every strict prefix is loaded. The result is ignored, and only a crash or a bad memory access
  // would fail the test.
  for (size_t n = 0; n < file.size(); ++n) {
    TZEBitmap b;
    Load(Bytes(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(n)), b);
  }
}

TEST(PsdReader, ShortRowsKeepWhatWasDecoded) {
  // The second row's data is cut: the first row stays, the rest is black.
  Bytes file = MakePsd({.w = 2, .h = 2, .mode = 1, .channels = 1, .merged = {{9, 9, 9, 9}}});
  // Two bytes is exactly the second row of the 2 x 2 gray picture.
  file.resize(file.size() - 2);
  TZEBitmap b;
  // The load reports failure, yet the bitmap keeps its full height: the first row stays decoded
  // and the missing row is black.
  EXPECT_FALSE(Load(file, b));
  ASSERT_EQ(b.Height(), 2);
  EXPECT_EQ(Rgb(b, 1, 0), 0x090909u);
  EXPECT_EQ(Rgb(b, 1, 1), kBlack);
}

}  // namespace
}  // namespace zet
