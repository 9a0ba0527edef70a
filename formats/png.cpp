#include "formats/png.h"

#include <png.h>

#include <algorithm>
#include <bit>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "imaging/settings.h"

namespace zet {

namespace {

// Caps on what a file may ask of us. Each side may be as long as the largest documents
// image editors make; the whole picture is at most ZEMaxPixels.
constexpr png_uint_32 kMaxSide = 300000;
// Ancillary chunks (text, profiles) larger than this, or more than this many of them, are
// skipped with a warning instead of being held in memory.
constexpr png_alloc_size_t kMaxChunkBytes = 8 * 1024 * 1024;
constexpr png_uint_32 kMaxCachedChunks = 1000;
// libpng allocates a chunk's whole stated length before reading it, so a few bytes could
// ask for gigabytes. No legitimate block is larger than a capped chunk or the widest row.
constexpr png_alloc_size_t kMaxLibraryBlock = 16 * 1024 * 1024;
// Deflate expands data at most 1032-fold. Twice that, plus some slack, still lets a file
// cut short show its rows, while a few bytes cannot make us allocate gigabytes.
constexpr int64_t kMaxInflateRatio = 2 * 1032;
constexpr int64_t kInflateSlack = 1 << 20;
constexpr int kReadBufferSize = 64 * 1024;

enum class RowPath {
  kDirect,       // libpng writes the bitmap's own row layout
  kSplitAlpha,   // B, G, R, A from libpng, split into the row and the alpha channel
  kPalette1Bit,  // packed indices, looked up in the first two palette entries
};

// Everything the decoding steps share. libpng's error path jumps across the steps, so
// nothing here (and no local in a step) may have a destructor: plain data and pointers.
struct PngSession {
  png_structp png = nullptr;
  png_infop info = nullptr;
  TZEStream* stream = nullptr;
  TZEBitmap* bitmap = nullptr;
  TProgressRec* progress = nullptr;
  bool native = false;  // params.NativePixelFormat

  // From the chunks before the image data.
  png_uint_32 width = 0, height = 0;
  int bitDepth = 0, colorType = 0, interlace = 0;
  bool hasPhys = false;
  png_uint_32 physX = 0, physY = 0;
  int physUnit = 0;
  bool hasBackground = false;
  png_color_16 background{};
  png_color palette[256]{};
  int paletteCount = 0;
  uint8_t transAlpha[256]{};  // palette pictures
  int transCount = 0;
  png_textp texts = nullptr;
  int textCount = 0;

  // After the transformations.
  bool nativeMode = false;
  int passes = 1;
  int channels = 0;

  // Row decoding.
  RowPath path = RowPath::kDirect;
  uint8_t* buffer = nullptr;  // libpng's rows for the paths that convert
  size_t bufferStride = 0;    // 0: one row, reused; else one row per picture row
  TRGB colour0{}, colour1{};  // kPalette1Bit
  TZEBitmap* alpha = nullptr;
  int pass = 0;
  png_uint_32 row = 0;   // the row libpng reads next, in `pass`
  int64_t rowsDone = 0;  // rows handed to libpng, over all passes

  char message[256] = {};
};

// ---- libpng callbacks: no locals with destructors, since png_error jumps out of them

void OnError(png_structp png, png_const_charp message) {
  auto* s = static_cast<PngSession*>(png_get_error_ptr(png));
  std::snprintf(s->message, sizeof s->message, "%s", message != nullptr ? message : "error");
  png_longjmp(png, 1);
}

void OnWarning(png_structp, png_const_charp) {}

png_voidp OnMalloc(png_structp, png_alloc_size_t size) {
  return size <= kMaxLibraryBlock ? std::malloc(size) : nullptr;
}

void OnFree(png_structp, png_voidp block) {
  std::free(block);
}

void OnRead(png_structp png, png_bytep data, size_t length) {
  auto* s = static_cast<PngSession*>(png_get_io_ptr(png));
  int64_t got = -1;
  try {
    got = s->stream->Read(data, static_cast<int64_t>(length));
  } catch (...) {
    got = -1;  // a failing stream is a short read; the exception must not cross libpng
  }
  if (got != static_cast<int64_t>(length)) png_error(png, "Read error: the data ends early");
}

// ---- the steps run under the error guard

using Step = void (*)(PngSession&);

// The only place that catches libpng's longjmp. It has no locals, and every frame the
// jump may leave (libpng's, the callbacks', the steps') holds only plain data.
bool RunGuarded(PngSession& s, Step step) {
  if (setjmp(png_jmpbuf(s.png))) return false;
  step(s);
  return true;
}

void StepReadHeader(PngSession& s) {
  png_read_info(s.png, s.info);
  png_get_IHDR(s.png, s.info, &s.width, &s.height, &s.bitDepth, &s.colorType, &s.interlace, nullptr,
               nullptr);
  s.hasPhys = png_get_pHYs(s.png, s.info, &s.physX, &s.physY, &s.physUnit) != 0;
  png_color_16p background = nullptr;
  s.hasBackground = png_get_bKGD(s.png, s.info, &background) != 0 && background != nullptr;
  if (s.hasBackground) s.background = *background;
  png_colorp palette = nullptr;
  int paletteCount = 0;
  if (png_get_PLTE(s.png, s.info, &palette, &paletteCount) != 0 && palette != nullptr) {
    s.paletteCount = std::clamp(paletteCount, 0, 256);
    std::memcpy(s.palette, palette, sizeof(png_color) * static_cast<size_t>(s.paletteCount));
  }
  png_bytep transAlpha = nullptr;
  int transCount = 0;
  png_color_16p transColour = nullptr;
  if (s.colorType == PNG_COLOR_TYPE_PALETTE &&
      png_get_tRNS(s.png, s.info, &transAlpha, &transCount, &transColour) != 0 &&
      transAlpha != nullptr) {
    s.transCount = std::clamp(transCount, 0, 256);
    std::memcpy(s.transAlpha, transAlpha, static_cast<size_t>(s.transCount));
  }
  if (png_get_text(s.png, s.info, &s.texts, &s.textCount) <= 0) {
    s.texts = nullptr;
    s.textCount = 0;
  }
}

void StepSetTransformations(PngSession& s) {
  png_structp png = s.png;
  const bool gray = s.colorType == PNG_COLOR_TYPE_GRAY;
  const bool indexed = s.colorType == PNG_COLOR_TYPE_PALETTE;
  s.nativeMode = s.native && (s.bitDepth == 8 || s.bitDepth == 16) && (gray || indexed);
  // 1-bit pictures stay packed in both modes.
  if (s.nativeMode) {
    if (s.bitDepth == 16) png_set_swap(png);
  } else if (s.bitDepth > 1) {
    if (indexed) png_set_palette_to_rgb(png);
    if (gray && s.bitDepth < 8) png_set_expand_gray_1_2_4_to_8(png);
    if (s.bitDepth == 16) png_set_strip_16(png);
    if (gray || s.colorType == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(png);
    png_set_bgr(png);
    png_set_tRNS_to_alpha(png);
  }
  s.passes = png_set_interlace_handling(png);
  png_read_update_info(png, s.info);
  s.channels = png_get_channels(png, s.info);
}

// Four bytes per pixel: blue, green, red into the row, the fourth into the alpha row.
// Four pixels at a time through 32-bit words: three words of colour and one of alpha.
void SplitAlpha(const uint8_t* __restrict src, uint8_t* __restrict dst, uint8_t* __restrict alpha,
                png_uint_32 width) {
  static_assert(std::endian::native == std::endian::little);
  png_uint_32 x = 0;
  for (; x + 4 <= width; x += 4) {
    uint32_t p[4];
    std::memcpy(p, src, 16);
    const uint32_t out[3] = {(p[0] & 0xFFFFFF) | p[1] << 24, (p[1] >> 8 & 0xFFFF) | p[2] << 16,
                             (p[2] >> 16 & 0xFF) | p[3] << 8};
    const uint32_t a = p[0] >> 24 | (p[1] >> 24) << 8 | (p[2] >> 24) << 16 | (p[3] >> 24) << 24;
    std::memcpy(dst, out, 12);
    std::memcpy(alpha + x, &a, 4);
    src += 16;
    dst += 12;
  }
  for (; x < width; ++x) {
    dst[0] = src[0];
    dst[1] = src[1];
    dst[2] = src[2];
    alpha[x] = src[3];
    src += 4;
    dst += 3;
  }
}

void ExpandBits(const uint8_t* __restrict src, uint8_t* __restrict dst, png_uint_32 width,
                TRGB colour0, TRGB colour1) {
  for (png_uint_32 x = 0; x < width; ++x) {
    const TRGB c = (src[x >> 3] & (0x80 >> (x & 7))) != 0 ? colour1 : colour0;
    dst[0] = c.b;
    dst[1] = c.g;
    dst[2] = c.r;
    dst += 3;
  }
}

void StepReadRows(PngSession& s) {
  TZEBitmap& bitmap = *s.bitmap;
  for (; s.pass < s.passes; ++s.pass, s.row = 0) {
    for (; s.row < s.height; ++s.row) {
      const int y = static_cast<int>(s.row);
      // Interlaced rows collect pixels over several passes; a row is only converted in the
      // passes that bring some of them.
      const bool inPass = s.passes == 1 || PNG_ROW_IN_INTERLACE_PASS(s.row, s.pass);
      uint8_t* const dst = s.path == RowPath::kDirect || inPass ? bitmap.ScanLine(y) : nullptr;
      if ((s.path == RowPath::kDirect || inPass) && dst == nullptr) {
        SetAborting(*s.progress);
        return;
      }
      if (s.path == RowPath::kDirect) {
        png_read_row(s.png, dst, nullptr);
      } else {
        uint8_t* const src = s.buffer + s.bufferStride * s.row;
        png_read_row(s.png, src, nullptr);
        if (inPass) {
          if (s.path == RowPath::kSplitAlpha) {
            uint8_t* const alpha = s.alpha->ScanLine(y);
            if (alpha == nullptr) {
              SetAborting(*s.progress);
              return;
            }
            SplitAlpha(src, dst, alpha, s.width);
          } else {
            ExpandBits(src, dst, s.width, s.colour0, s.colour1);
          }
        }
      }
      ++s.rowsDone;
      if (!DoProgress(*s.progress, static_cast<double>(s.rowsDone))) return;
    }
  }
}

void StepReadEnd(PngSession& s) {
  png_read_end(s.png, s.info);
}

// ---- plain C++ around the guarded steps

struct SessionCleanup {
  PngSession& s;
  ~SessionCleanup() {
    if (s.png != nullptr) png_destroy_read_struct(&s.png, s.info ? &s.info : nullptr, nullptr);
  }
};

using Buffer = std::unique_ptr<uint8_t[], ZEMallocFree>;

// Pixels per metre to dots per inch, to the nearest integer with halves to the even
// neighbour; 0 stays 0.
int PpmToDpi(png_uint_32 ppm) {
  const int64_t num = int64_t{ppm} * 254;  // dpi = ppm * 2.54 / 100
  int64_t q = num / 10000;
  const int64_t r = num % 10000;
  if (r > 5000 || (r == 5000 && (q & 1) != 0)) ++q;
  return static_cast<int>(q);
}

// tEXt and zTXt hold ISO 8859-1.
std::string Latin1ToUtf8(const char* text) {
  std::string out;
  if (text == nullptr) return out;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p != 0; ++p) {
    if (*p < 0x80) {
      out.push_back(static_cast<char>(*p));
    } else {
      out.push_back(static_cast<char>(0xC0 | (*p >> 6)));
      out.push_back(static_cast<char>(0x80 | (*p & 0x3F)));
    }
  }
  return out;
}

uint8_t To8Bits(png_uint_16 value, int bitDepth) {
  if (bitDepth == 16) return static_cast<uint8_t>(value >> 8);
  if (bitDepth >= 8) return static_cast<uint8_t>(value);
  const unsigned max = (1u << bitDepth) - 1;
  return static_cast<uint8_t>(std::min<unsigned>(value, max) * 255 / max);
}

void FillParams(const PngSession& s, TIOParams& params) {
  const TZEGlobalSettings& global = ZEGlobalSettings();
  const bool indexed = s.colorType == PNG_COLOR_TYPE_PALETTE;
  params.SetImageCount(1);
  params.Width = params.OriginalWidth = static_cast<int>(s.width);
  params.Height = params.OriginalHeight = static_cast<int>(s.height);
  params.BitsPerSample = indexed ? 8 : s.bitDepth;
  switch (s.colorType) {
    case PNG_COLOR_TYPE_RGB:
      params.SamplesPerPixel = 3;
      break;
    case PNG_COLOR_TYPE_GRAY_ALPHA:
      params.SamplesPerPixel = 2;
      break;
    case PNG_COLOR_TYPE_RGB_ALPHA:
      params.SamplesPerPixel = 4;
      break;
    default:
      params.SamplesPerPixel = 1;
  }
  int dpiX = 0, dpiY = 0;
  if (s.hasPhys && s.physUnit == PNG_RESOLUTION_METER) {
    dpiX = PpmToDpi(s.physX);
    dpiY = PpmToDpi(s.physY);
  }
  params.SetDpiX(dpiX != 0 ? dpiX : global.DefaultDPIX);
  params.SetDpiY(dpiY != 0 ? dpiY : global.DefaultDPIY);
  params.FreeColorMap();
  if (indexed) {
    for (int i = 0; i < s.paletteCount; ++i)
      params.ColorMap.push_back(CreateRGB(s.palette[i].red, s.palette[i].green, s.palette[i].blue));
  }
  params.PNG_Interlaced = s.interlace != PNG_INTERLACE_NONE;

  params.PNG_TextKeys.clear();
  params.PNG_TextValues.clear();
  for (int i = 0; i < s.textCount; ++i) {
    const png_text& t = s.texts[i];
    params.PNG_TextKeys.push_back(Latin1ToUtf8(t.key));
    // iTXt text is UTF-8 already.
    const bool international = t.compression >= PNG_ITXT_COMPRESSION_NONE;
    params.PNG_TextValues.push_back(international ? std::string(t.text ? t.text : "")
                                                  : Latin1ToUtf8(t.text));
  }

  if (s.hasBackground) {
    const png_color_16& bg = s.background;
    if (indexed) {
      if (bg.index < s.paletteCount) {
        const png_color& c = s.palette[bg.index];
        params.PNG_Background = CreateRGB(c.red, c.green, c.blue);
      }
    } else if (s.colorType == PNG_COLOR_TYPE_GRAY || s.colorType == PNG_COLOR_TYPE_GRAY_ALPHA) {
      const uint8_t v = To8Bits(bg.gray, s.bitDepth);
      params.PNG_Background = CreateRGB(v, v, v);
    } else {
      params.PNG_Background = CreateRGB(To8Bits(bg.red, s.bitDepth), To8Bits(bg.green, s.bitDepth),
                                        To8Bits(bg.blue, s.bitDepth));
    }
  }
}

// Whether the stream can hold the picture at all: the raw rows cannot be more than
// deflate's largest expansion of the bytes left.
bool StreamCanHold(const PngSession& s, TZEStream& stream) {
  const int64_t left = stream.Size() - stream.Position();
  int samples = 1;
  switch (s.colorType) {
    case PNG_COLOR_TYPE_RGB:
      samples = 3;
      break;
    case PNG_COLOR_TYPE_GRAY_ALPHA:
      samples = 2;
      break;
    case PNG_COLOR_TYPE_RGB_ALPHA:
      samples = 4;
      break;
    default:
      break;
  }
  const int64_t rowBytes = (int64_t{s.width} * samples * s.bitDepth + 7) / 8 + 1;
  const int64_t raw = rowBytes * s.height;
  return left > 0 && raw <= left * kMaxInflateRatio + kInflateSlack;
}

void FillRows(TZEBitmap& bitmap, int first, uint8_t value) {
  for (int y = first; y < bitmap.Height(); ++y) {
    uint8_t* row = bitmap.ScanLine(y);
    if (row != nullptr) std::memset(row, value, static_cast<size_t>(bitmap.Rowlen()));
  }
}

void Fail(PngSession& s, TProgressRec& progress, std::string* errorText, const char* message) {
  if (message != nullptr && s.message[0] == 0)
    std::snprintf(s.message, sizeof s.message, "%s", message);
  SetAborting(progress);
  if (errorText != nullptr) *errorText = s.message;
}

void Decode(TZEStream& source, TZEBitmap& bitmap, TIOParams& params, bool paramsOnly,
            TProgressRec& progress, std::string* errorText) {
  // Memory streams need no buffer; files are read in large blocks instead of libpng's
  // chunk-sized pieces.
  std::unique_ptr<TZEBufferedReadStream> buffered;
  TZEStream* stream = &source;
  if (dynamic_cast<TZEMemoryStream*>(&source) == nullptr &&
      dynamic_cast<TZEBufferedReadStream*>(&source) == nullptr) {
    buffered = std::make_unique<TZEBufferedReadStream>(source, false, kReadBufferSize);
    stream = buffered.get();
  }

  PngSession s;
  s.stream = stream;
  s.bitmap = &bitmap;
  s.progress = &progress;
  s.native = params.NativePixelFormat;
  s.png = png_create_read_struct_2(PNG_LIBPNG_VER_STRING, &s, OnError, OnWarning, nullptr, OnMalloc,
                                   OnFree);
  SessionCleanup cleanup{s};
  if (s.png == nullptr) return Fail(s, progress, errorText, "cannot create the PNG reader");
  s.info = png_create_info_struct(s.png);
  if (s.info == nullptr) return Fail(s, progress, errorText, "cannot create the PNG reader");
  png_set_read_fn(s.png, &s, OnRead);
  png_set_user_limits(s.png, kMaxSide, kMaxSide);
  png_set_chunk_cache_max(s.png, kMaxCachedChunks);
  png_set_chunk_malloc_max(s.png, kMaxChunkBytes);
  // Inflate with the largest window whatever the stream header claims, as zlib's other
  // users do: some writers understate it.
  png_set_option(s.png, PNG_MAXIMUM_INFLATE_WINDOW, PNG_OPTION_ON);

  if (!RunGuarded(s, StepReadHeader)) return Fail(s, progress, errorText, nullptr);
  FillParams(s, params);
  if (!RunGuarded(s, StepSetTransformations)) return Fail(s, progress, errorText, nullptr);
  if (paramsOnly) return;

  const bool indexed = s.colorType == PNG_COLOR_TYPE_PALETTE;
  if (int64_t{s.width} * s.height > ZEMaxPixels)
    return Fail(s, progress, errorText, "the picture is larger than supported");
  if (!StreamCanHold(s, *stream))
    return Fail(s, progress, errorText, "the picture is larger than the data can hold");

  TZEPixelFormat format = ze24RGB;
  if (s.bitDepth == 1 && !indexed)
    format = ze1g;
  else if (s.nativeMode)
    format = indexed ? ze8p : s.bitDepth == 8 ? ze8g : ze16g;
  s.path = RowPath::kDirect;
  if (s.channels == 4)
    s.path = RowPath::kSplitAlpha;
  else if (s.bitDepth == 1 && indexed)
    s.path = RowPath::kPalette1Bit;
  const int width = static_cast<int>(s.width);
  const int height = static_cast<int>(s.height);

  bitmap.RemoveAlphaChannel(false);
  if (!bitmap.Allocate(width, height, format))
    return Fail(s, progress, errorText, "cannot allocate the bitmap");
  if (format == ze8p) {
    for (int i = 0; i < 256; ++i)
      bitmap.SetPalette(
          i, i < params.ColorMapCount() ? params.ColorMap[static_cast<size_t>(i)] : TRGB{0, 0, 0});
    bitmap.SetPaletteUsed(256);
  }

  Buffer buffer;
  const bool interlaced = s.passes > 1;
  if (s.path != RowPath::kDirect) {
    // Interlaced rows gather their pixels over the passes, so each keeps its own buffer.
    const size_t stride =
        s.path == RowPath::kSplitAlpha ? size_t{s.width} * 4 : (size_t{s.width} + 7) / 8;
    const size_t rows = interlaced ? s.height : 1;
    buffer.reset(static_cast<uint8_t*>(std::calloc(rows, stride)));
    if (!buffer) return Fail(s, progress, errorText, "cannot allocate the row buffer");
    s.buffer = buffer.get();
    s.bufferStride = interlaced ? stride : 0;
    if (s.path == RowPath::kSplitAlpha && interlaced) {
      for (size_t i = 3; i < rows * stride; i += 4) s.buffer[i] = 255;  // opaque until read
    }
  }
  if (s.path == RowPath::kSplitAlpha) {
    s.alpha = bitmap.AlphaChannel();
    if (s.alpha == nullptr || s.alpha->IsEmpty())
      return Fail(s, progress, errorText, "cannot allocate the alpha channel");
    s.alpha->SetFull(false);
  }
  if (s.path == RowPath::kPalette1Bit) {
    // A palette of one entry leaves index 1 black, as libpng does for any missing entry.
    s.colour0 = params.ColorMapCount() > 0 ? params.ColorMap[0] : TRGB{0, 0, 0};
    s.colour1 = params.ColorMapCount() > 1 ? params.ColorMap[1] : TRGB{0, 0, 0};
  }
  // Rows of an interlaced picture fill up pass by pass: start from black.
  if (interlaced) FillRows(bitmap, 0, 0);

  progress.per1 = 100.0 / (static_cast<double>(height) * s.passes);
  bool rowsRead = false;
  try {
    rowsRead = RunGuarded(s, StepReadRows);
  } catch (...) {
    // From the progress handler or the bitmap's storage: the rows not reached still get
    // filled below.
    SetAborting(progress);
    rowsRead = true;
  }
  if (!interlaced && s.rowsDone < height) FillRows(bitmap, static_cast<int>(s.rowsDone), 0);
  if (!rowsRead) {
    Fail(s, progress, errorText, nullptr);
  } else if (!IsAborting(progress) && !RunGuarded(s, StepReadEnd)) {
    Fail(s, progress, errorText, nullptr);
  }

  // Palette transparency of native pictures, straight from the tRNS table.
  if (s.nativeMode && indexed && s.transCount > 0) {
    TZEBitmap* alpha = bitmap.AlphaChannel();
    if (alpha == nullptr || alpha->IsEmpty())
      return Fail(s, progress, errorText, "cannot allocate the alpha channel");
    alpha->SetFull(false);
    uint8_t table[256];
    for (int i = 0; i < 256; ++i) table[i] = i < s.transCount ? s.transAlpha[i] : 255;
    for (int y = 0; y < height; ++y) {
      const uint8_t* src = bitmap.ScanLine(y);
      uint8_t* dst = alpha->ScanLine(y);
      if (src == nullptr || dst == nullptr) return Fail(s, progress, errorText, "row unavailable");
      for (int x = 0; x < width; ++x) dst[x] = table[src[x]];
    }
  }
}

}  // namespace

void DecodePngStream(TZEStream& stream, TZEBitmap& bitmap, TIOParams& params, bool paramsOnly,
                     TProgressRec& progress, std::string* errorText) {
  Decode(stream, bitmap, params, paramsOnly, progress, errorText);
}

void ReadPNGStream(TZEStream& stream, TZEBitmap& bitmap, TIOParams& params, TProgressRec& progress,
                   bool preview) {
  DecodePngStream(stream, bitmap, params, preview, progress);
}

}  // namespace zet
