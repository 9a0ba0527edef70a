#include "formats/gif.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "formats/gif_lzw.h"
#include "imaging/byte_order.h"
#include "imaging/settings.h"

namespace zet {

namespace {

// A frame may claim at most this many pixels per byte of the stream that follows it, plus
// kFreePixels: one 12-bit code stands for at most 4091 pixels (the longest string a
// 4096-entry table holds). The composed screen is bounded the same way by the whole file.
// Beyond that the size is a lie, and the frame is treated like one whose buffer cannot be
// had.
constexpr int64_t kPixelsPerByte = 2728;
constexpr int64_t kFreePixels = int64_t{1} << 24;
// Frames and the composed screen are at most this large (8192 x 8192): a frame takes five
// bytes a pixel while it is decoded (index buffers, the 24-bit picture, its mask), and the
// composing load holds the output, the canvas and a saved canvas, each with alpha, beside
// the frame it reads.
constexpr int64_t kMaxPixels = ZEMaxPixels / 4;
constexpr int kBufferSize = 64 * 1024;

// Whether a picture of `pixels` can come from `bytes` of data.
bool Justified(int64_t pixels, int64_t bytes) {
  return pixels <= kMaxPixels && pixels <= std::max(kFreePixels, bytes * kPixelsPerByte);
}

// A colour table as TRGB entries, padded to 256 so that any index is safe. Indices the
// file's table lacks read as gray levels, as other decoders show them.
struct ColourTable {
  std::array<TRGB, 256> entries;
  int count = 0;  // entries the file gave
  int sizeCode = 0;
  ColourTable() {
    for (int i = 0; i < 256; ++i) {
      const auto v = static_cast<uint8_t>(i);
      entries[static_cast<size_t>(i)] = CreateRGB(v, v, v);
    }
  }
};

// Reads 2^(sizeCode + 1) RGB triplets; a table cut off by the end of the stream reads
// black for the entries it lacks.
void ReadTable(TZEStream& s, int sizeCode, ColourTable& table) {
  table.count = 1 << (sizeCode + 1);
  table.sizeCode = sizeCode;
  std::array<uint8_t, 768> raw{};
  s.Read(raw.data(), table.count * 3);
  for (int i = 0; i < table.count; ++i)
    table.entries[static_cast<size_t>(i)] = CreateRGB(raw[3 * i], raw[3 * i + 1], raw[3 * i + 2]);
}

int ReadByte(TZEBufferedReadStream& s) {
  return s.ReadByte();
}

// Skips data sub-blocks up to and including the zero-length one, or to the end.
void SkipSubBlocks(TZEBufferedReadStream& s) {
  for (;;) {
    const int n = ReadByte(s);
    if (n <= 0) return;
    s.Seek(n, TSeekOrigin::soCurrent);
    if (s.OverPosition()) return;
  }
}

bool Report(TProgressRec& progress, int percent) {
  progress.per1 = 1;
  return DoProgress(progress, percent);
}

struct GraphicControl {
  int packed = 0;
  int delay = 0;
  int transparentIndex = 0;
};

void FillRows(TZEBitmap& bitmap, const uint8_t* indices, int width, int height,
              const ColourTable& table, TZEPixelFormat format, int transparent,
              std::unique_ptr<TZEMask>& mask, bool& anyTransparent) {
  std::array<uint32_t, 256> lut{};
  for (size_t i = 0; i < 256; ++i) {
    const TRGB& c = table.entries[i];
    lut[i] = c.b | uint32_t{c.g} << 8 | uint32_t{c.r} << 16;
  }
  for (int y = 0; y < height; ++y) {
    const uint8_t* src = indices + int64_t{y} * width;
    uint8_t* dst = bitmap.ScanLine(y);
    if (dst == nullptr) continue;
    switch (format) {
      case ze1g: {
        std::memset(dst, 0, static_cast<size_t>((width + 7) / 8));
        for (int x = 0; x < width; ++x)
          if (src[x] == 1) dst[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
        break;
      }
      case ze8p:
        std::memcpy(dst, src, static_cast<size_t>(width));
        break;
      default: {
        // Four bytes per store, the next pixel overwriting the spare one; the last
        // pixel is stored as three so the row is not overrun.
        for (int x = 0; x + 1 < width; ++x) std::memcpy(dst + x * 3, &lut[src[x]], 4);
        std::memcpy(dst + (width - 1) * 3, &lut[src[width - 1]], 3);
        break;
      }
    }
    if (mask) {
      uint8_t* m = mask->GetScanLine(y);
      for (int x = 0; x < width; ++x) {
        if (src[x] == transparent) {
          if (m) m[x] = 0;
          anyTransparent = true;
        }
      }
    }
  }
}

}  // namespace

namespace {

// ReadGIFImage, telling also whether the bitmap received the frame.
void ReadFrame(TZEStream& source, TZEBitmap& bitmap, int& frameCount, TIOParams& params,
               TProgressRec& progress, bool describeOnly, std::unique_ptr<TZEMask>& mask,
               bool ignoreTransparency, bool& allocated) {
  allocated = false;
  frameCount = 0;
  Report(progress, 0);
  if (IsAborting(progress)) {
    params.SetImageCount(0);
    return;
  }
  TZEBufferedReadStream s(source, true, kBufferSize);
  const int64_t size = s.Size();
  const TZEGlobalSettings& global = ZEGlobalSettings();

  uint8_t header[13] = {};
  if (!s.ReadExact(header, 13) || std::memcmp(header, "GIF", 3) != 0) {
    SetAborting(progress);
    params.SetImageCount(0);
    return;
  }
  params.GIF_Version.assign(reinterpret_cast<const char*>(header), 6);
  params.GIF_WinWidth = U16(header + 6);
  params.GIF_WinHeight = U16(header + 8);
  params.GIF_Ratio = header[12];
  params.SetDpiX(global.DefaultDPIX);
  params.SetDpiY(global.DefaultDPIY);
  params.SamplesPerPixel = 1;

  ColourTable globalTable;
  const bool hasGlobal = (header[10] & 0x80) != 0;
  if (hasGlobal) {
    ReadTable(s, header[10] & 7, globalTable);
    params.GIF_Background = globalTable.entries[header[11]];
  }
  if (s.Position() >= size) SetAborting(progress);

  const int selected = params.GIF_ImageIndex;
  GraphicControl gce;
  std::unique_ptr<uint8_t, ZEMallocFree> indices;
  while (!IsAborting(progress)) {
    const int introducer = ReadByte(s);
    if (introducer < 0 || s.Position() >= size) break;  // the end counts as the trailer
    if (introducer == 0x3B) break;
    if (introducer == 0x21) {
      const int label = ReadByte(s);
      if (label == 0xF9 && frameCount == selected) {
        uint8_t block[6] = {};
        s.Read(block, 6);  // size byte (ignored), packed, delay, index, terminator
        gce.packed = block[1];
        gce.delay = U16(block + 2);
        gce.transparentIndex = block[4];
      } else if (label == 0xFE) {
        for (;;) {
          const int n = ReadByte(s);
          if (n <= 0) break;
          char text[256];
          const int64_t got = s.Read(text, n);
          const size_t len = strnlen(text, static_cast<size_t>(std::max<int64_t>(got, 0)));
          if (len > 0) params.GIF_Comments.emplace_back(text, len);
          if (got < n || s.Position() >= size) break;
        }
      } else if (label >= 0) {
        SkipSubBlocks(s);
      }
      continue;
    }
    if (introducer != 0x2C) continue;  // stray bytes between blocks are passed over

    uint8_t desc[9];
    if (!s.ReadExact(desc, 9)) break;
    ColourTable localTable;
    const bool hasLocal = (desc[8] & 0x80) != 0;
    if (hasLocal) ReadTable(s, desc[8] & 7, localTable);
    if (frameCount != selected) {
      ReadByte(s);  // minimum code size
      SkipSubBlocks(s);
      ++frameCount;
      continue;
    }

    // The selected frame.
    if (!Report(progress, 30)) break;
    const ColourTable* table = hasLocal ? &localTable : hasGlobal ? &globalTable : nullptr;
    ColourTable grayTable;  // without any table, indices read as gray levels
    if (table == nullptr) {
      grayTable.count = 256;
      grayTable.sizeCode = 7;
      table = &grayTable;
    }
    const int left = U16(desc), top = U16(desc + 2);
    const int width = U16(desc + 4), height = U16(desc + 6);
    const bool interlaced = (desc[8] & 0x40) != 0;
    const bool transparentFlag = (gce.packed & 1) != 0;
    params.GIF_TranspColor = table->entries[static_cast<size_t>(gce.transparentIndex)];
    params.GIF_XPos = left;
    params.GIF_YPos = top;
    params.Width = params.OriginalWidth = width;
    params.Height = params.OriginalHeight = height;
    params.GIF_DelayTime = gce.delay;
    params.GIF_FlagTranspColor = transparentFlag;
    params.GIF_Interlaced = interlaced;
    params.GIF_Action = (gce.packed >> 2) & 7;

    if (describeOnly) {
      ReadByte(s);
      SkipSubBlocks(s);
    } else {
      const int64_t pixels = int64_t{width} * height;
      const int64_t remaining = size - s.Position();
      if (pixels == 0 || !Justified(pixels, remaining)) break;
      const int64_t before = s.Position();
      TGIFLZWDecompFunc decode = params.GIF_LZWDecompFunc      ? params.GIF_LZWDecompFunc
                                 : global.DefGIF_LZWDECOMPFUNC ? global.DefGIF_LZWDECOMPFUNC
                                                               : DecodeGIFRaster;
      // Pixels the data does not reach read as index 0: our decoder clears them itself,
      // another one gets a cleared buffer.
      const size_t bytes = static_cast<size_t>(pixels);
      indices.reset(static_cast<uint8_t*>(decode == DecodeGIFRaster ? std::malloc(bytes)
                                                                    : std::calloc(bytes, 1)));
      if (!indices) break;
      decode(s, height, width, interlaced, indices.get());
      if (s.Position() == before) {
        SetAborting(progress);
        break;
      }
      if (!Report(progress, 70)) break;
    }

    params.FreeColorMap();
    params.ColorMap.assign(table->entries.begin(), table->entries.begin() + table->count);
    params.BitsPerSample = table->sizeCode + 1;

    if (!describeOnly) {
      TZEPixelFormat format = ze24RGB;
      if (table->count == 2 && table->entries[0] == TRGB{0, 0, 0} &&
          table->entries[1] == TRGB{255, 255, 255})
        format = ze1g;
      else if (params.NativePixelFormat)
        format = ze8p;
      if (format != ze1g && (width > 65000 || height > 65000) && size - s.Position() < 2000) {
        SetAborting(progress);
        break;
      }
      if (!bitmap.Allocate(width, height, format)) {
        SetAborting(progress);
        break;
      }
      allocated = true;
      if (format == ze8p) {
        for (int i = 0; i < 256; ++i) bitmap.SetPalette(i, table->entries[static_cast<size_t>(i)]);
        bitmap.SetPaletteUsed(1 << params.BitsPerSample);
      }
      const bool wantMask = transparentFlag && !ignoreTransparency;
      if (wantMask) {
        if (!mask) mask = std::make_unique<TZEMask>();
        mask->AllocateBits(width, height, 8);
        mask->Fill(255);
      } else {
        mask.reset();
      }
      bool anyTransparent = false;
      FillRows(bitmap, indices.get(), width, height, *table, format, gce.transparentIndex, mask,
               anyTransparent);
      if (mask && !anyTransparent) mask.reset();
      if (mask) mask->SetFull(false);
      indices.reset();
    }
    ++frameCount;
  }
  params.SetImageCount(frameCount);
  if (!IsAborting(progress)) Report(progress, 100);
}

}  // namespace

void ReadGIFImage(TZEStream& stream, TZEBitmap& bitmap, int& frameCount, TIOParams& params,
                  TProgressRec& progress, bool describeOnly, std::unique_ptr<TZEMask>& mask,
                  bool ignoreTransparency) {
  bool allocated = false;
  ReadFrame(stream, bitmap, frameCount, params, progress, describeOnly, mask, ignoreTransparency,
            allocated);
}

namespace {

struct Rect {
  int x = 0, y = 0, w = 0, h = 0;
};

// Fills a rectangle of the canvas (clipped) with a colour and an alpha value.
void FillRect(TZEBitmap& canvas, const Rect& r, TRGB colour, uint8_t alpha) {
  const int x0 = std::max(0, r.x), y0 = std::max(0, r.y);
  const int x1 = std::min(canvas.Width(), r.x + r.w), y1 = std::min(canvas.Height(), r.y + r.h);
  if (x0 >= x1 || y0 >= y1) return;
  TZEBitmap* a = canvas.AlphaChannel();
  for (int y = y0; y < y1; ++y) {
    if (uint8_t* row = canvas.ScanLine(y))
      for (int x = x0; x < x1; ++x) std::memcpy(row + x * 3, &colour, 3);
    if (uint8_t* ar = a ? a->ScanLine(y) : nullptr)
      std::memset(ar + x0, alpha, static_cast<size_t>(x1 - x0));
  }
}

// A ze24RGB picture of w x h filled with `colour` and alpha `alpha`.
std::unique_ptr<TZEBitmap> NewCanvas(int w, int h, TRGB colour, uint8_t alpha) {
  auto canvas = std::make_unique<TZEBitmap>();
  canvas->SetOrigin(zeboTOPLEFT);
  if (!canvas->Allocate(w, h, ze24RGB)) return nullptr;
  canvas->Fill(colour);
  TZEBitmap* a = canvas->AlphaChannel();
  if (a == nullptr || a->IsEmpty()) return nullptr;
  a->Fill(static_cast<double>(alpha));
  return canvas;
}

// Draws the frame's opaque pixels at (left, top) and keeps the larger alpha.
void DrawFrame(TZEBitmap& canvas, TZEBitmap& frame, int left, int top) {
  if (frame.IsEmpty()) return;
  if (frame.PixelFormat() != ze24RGB) frame.SetPixelFormat(ze24RGB);
  if (frame.PixelFormat() != ze24RGB) return;
  const int x0 = std::max(0, left), y0 = std::max(0, top);
  const int x1 = std::min<int64_t>(canvas.Width(), int64_t{left} + frame.Width());
  const int y1 = std::min<int64_t>(canvas.Height(), int64_t{top} + frame.Height());
  if (x0 >= x1 || y0 >= y1) return;
  TZEBitmap* ca = canvas.AlphaChannel();
  TZEBitmap* fa = frame.AlphaChannelOpt();
  const size_t n = static_cast<size_t>(x1 - x0);
  std::vector<uint8_t> srcRow(n * 3), srcAlpha(n, 255);
  for (int y = y0; y < y1; ++y) {
    // Copies first: with file storage only the last row asked for stays valid.
    const uint8_t* s = frame.ScanLine(y - top);
    if (s == nullptr) continue;
    std::memcpy(srcRow.data(), s + int64_t{x0 - left} * 3, n * 3);
    if (fa != nullptr) {
      const uint8_t* sa = fa->ScanLine(y - top);
      if (sa != nullptr) std::memcpy(srcAlpha.data(), sa + (x0 - left), n);
    }
    uint8_t* d = canvas.ScanLine(y);
    if (d == nullptr) continue;
    d += int64_t{x0} * 3;
    if (fa == nullptr) {
      std::memcpy(d, srcRow.data(), n * 3);
    } else {
      for (size_t x = 0; x < n; ++x)
        if (srcAlpha[x] != 0) std::memcpy(d + x * 3, srcRow.data() + x * 3, 3);
    }
    if (uint8_t* da = ca ? ca->ScanLine(y) : nullptr) {
      da += x0;
      for (size_t x = 0; x < n; ++x) da[x] = std::max(da[x], srcAlpha[x]);
    }
  }
}

// Copies `from` (pixels and alpha) to the top left of the larger `to`.
void CopyTopLeft(TZEBitmap& from, TZEBitmap& to) {
  TZEBitmap* fa = from.AlphaChannelOpt();
  TZEBitmap* ta = to.AlphaChannel();
  const int w = std::min(from.Width(), to.Width());
  std::vector<uint8_t> row(static_cast<size_t>(w) * 3);
  for (int y = 0; y < std::min(from.Height(), to.Height()); ++y) {
    if (const uint8_t* s = from.ScanLine(y)) {
      std::memcpy(row.data(), s, row.size());
      if (uint8_t* d = to.ScanLine(y)) std::memcpy(d, row.data(), row.size());
    }
    if (fa == nullptr || ta == nullptr) continue;
    if (const uint8_t* s = fa->ScanLine(y)) {
      std::memcpy(row.data(), s, static_cast<size_t>(w));
      if (uint8_t* d = ta->ScanLine(y)) std::memcpy(d, row.data(), static_cast<size_t>(w));
    }
  }
}

bool OnlyBlackAndWhite(TZEBitmap& picture) {
  for (int y = 0; y < picture.Height(); ++y) {
    const uint8_t* row = picture.ScanLine(y);
    if (row == nullptr) return false;
    for (int x = 0; x < picture.Width(); ++x) {
      const uint8_t v = row[x * 3];
      if ((v != 0 && v != 255) || row[x * 3 + 1] != v || row[x * 3 + 2] != v) return false;
    }
  }
  return true;
}

// Copies the canvas (and its alpha) into the output and gives it the frame's format.
// A black-and-white frame's format is only taken when the canvas holds nothing else:
// earlier frames' colours must not be thresholded away.
void Deliver(TZEBitmap& canvas, TZEBitmap& out, TZEPixelFormat format) {
  out.AssignImage(canvas);
  if (TZEBitmap* ca = canvas.AlphaChannelOpt()) {
    if (TZEBitmap* oa = out.AlphaChannel()) {
      oa->AssignImage(*ca);
      oa->SyncFull();
    }
  }
  if (format == ze1g && !OnlyBlackAndWhite(out)) format = ze24RGB;
  if (format != out.PixelFormat()) out.SetPixelFormat(format);
}

void ComposeGIF(TZEStream& stream, TZEBitmap& bitmap, TIOParams& params, TProgressRec& progress) {
  std::unique_ptr<TZEMask> mask;
  int frameCount = 0;
  if (params.GIF_RAWLoad) {
    bool allocated = false;
    ReadFrame(stream, bitmap, frameCount, params, progress, false, mask, false, allocated);
    if (mask) bitmap.AlphaChannel()->CopyFromTZEMask(mask.get());
    if (!allocated) SetAborting(progress);  // the bitmap still holds an earlier picture
    return;
  }
  const int64_t start = stream.Position();
  const int target = params.ImageIndex();
  const int64_t streamSize = stream.Size() - start;
  // Below index 1 the reader reports progress itself; otherwise it goes per frame.
  TProgressRec quiet;
  quiet.Aborting = progress.Aborting;
  TProgressRec& readerProgress = target <= 0 ? progress : quiet;
  progress.per1 = 1;

  std::unique_ptr<TZEBitmap> canvas, saved;
  int prevAction = -1;
  Rect prevRect;
  TZEPixelFormat lastFormat = zenull;  // of the last frame composed onto the canvas
  bool animated = false;
  bool produced = false;  // some frame reached a bitmap
  for (int i = 0;; ++i) {
    stream.SetPosition(start);
    params.SetImageIndex(i);
    if (i > 0) params.GIF_Comments.clear();
    // Frame 0 goes straight into the output: a single-frame file needs no copy.
    std::unique_ptr<TZEBitmap> own;
    if (i > 0) {
      own = std::make_unique<TZEBitmap>();
      own->SetOrigin(zeboTOPLEFT);
    }
    TZEBitmap& frame = i == 0 ? bitmap : *own;
    bool allocated = false;
    ReadFrame(stream, frame, frameCount, params, readerProgress, false, mask, false, allocated);
    produced = produced || allocated;
    if (!allocated) mask.reset();  // and the frame (the previous picture at i = 0) is not drawn
    if (mask) {
      if (TZEBitmap* a = frame.AlphaChannel()) a->CopyFromTZEMask(mask.get());
      mask.reset();
    }
    if (frameCount >= 2) animated = true;
    if (IsAborting(progress)) break;
    const TZEPixelFormat format = allocated ? frame.PixelFormat() : zenull;

    if (animated) {
      const int w = std::max(params.GIF_WinWidth, frame.Width());
      const int h = std::max(params.GIF_WinHeight, frame.Height());
      const int action = params.GIF_Action;
      const TRGB background = params.GIF_Background;
      if (prevAction == ioGIF_RestorePrev && saved) canvas = std::move(saved);
      if (prevAction == ioGIF_DrawBackground && canvas) FillRect(*canvas, prevRect, background, 0);
      // A screen (or frames) larger than the file can account for is refused before
      // it is allocated, also when later frames grow the canvas.
      const int nw = canvas ? std::max(w, canvas->Width()) : w;
      const int nh = canvas ? std::max(h, canvas->Height()) : h;
      if (!Justified(int64_t{nw} * nh, streamSize)) {
        SetAborting(progress);
        break;
      }
      if (!canvas) {
        canvas = NewCanvas(w, h, background, 0);
      } else if (nw > canvas->Width() || nh > canvas->Height()) {
        std::unique_ptr<TZEBitmap> grown = NewCanvas(nw, nh, background, 255);
        if (grown) CopyTopLeft(*canvas, *grown);
        canvas = std::move(grown);
      }
      if (!canvas) {
        SetAborting(progress);
        break;
      }
      // Saved after the previous frame's disposal: restoring must not bring back what
      // that disposal removed.
      if (action == ioGIF_RestorePrev) {
        saved = std::make_unique<TZEBitmap>();
        saved->SetOrigin(zeboTOPLEFT);
        saved->Assign(*canvas);
      }
      if (allocated) DrawFrame(*canvas, frame, params.GIF_XPos, params.GIF_YPos);
      prevRect = allocated ? Rect{params.GIF_XPos, params.GIF_YPos, frame.Width(), frame.Height()}
                           : Rect{};
      prevAction = action;
      params.GIF_Action = ioGIF_DrawBackground;
      params.GIF_XPos = params.GIF_YPos = 0;
      if (format != zenull) lastFormat = format;
    }
    if (target > 0 && frameCount > 0) DoProgress(progress, i * 100 / frameCount);
    if (!(i + 1 < frameCount && i != target)) break;
  }
  if (animated && canvas) Deliver(*canvas, bitmap, lastFormat == zenull ? ze24RGB : lastFormat);
  params.SetImageIndex(target);
  // Nothing to show is no success, whatever the frames said.
  if (!produced || bitmap.IsEmpty()) SetAborting(progress);
}

}  // namespace

void ReadGIFStream(TZEStream& stream, TZEBitmap& bitmap, TIOParams& params, TProgressRec& progress,
                   bool preview) {
  if (preview) {
    std::unique_ptr<TZEMask> none;
    int frameCount = 0;
    ReadGIFImage(stream, bitmap, frameCount, params, progress, true, none, true);
    return;
  }
  ComposeGIF(stream, bitmap, params, progress);
}

bool IsAnimatedGIFFile(const std::string& fileName) {
  try {
    TZEWideFileStream file(fileName, fmOpenRead | fmShareDenyWrite);
    uint8_t header[13];
    if (!file.ReadExact(header, 13) || std::memcmp(header, "GIF", 3) != 0) return false;
    if (header[10] & 0x80) file.Seek(3 * (1 << ((header[10] & 7) + 1)), TSeekOrigin::soCurrent);
    uint8_t intro[3];
    if (!file.ReadExact(intro, 3) || intro[0] != 0x21 || intro[1] != 0xFF) return false;
    static constexpr char kNetscape[] = "NETSCAPE2.0";
    const size_t n = intro[2];
    char id[256];
    if (n > sizeof kNetscape - 1 || !file.ReadExact(id, static_cast<int64_t>(n))) return false;
    return std::memcmp(id, kNetscape, n) == 0;
  } catch (...) {
    return false;
  }
}

int CountGIFFrames(const std::string& fileName) {
  try {
    TZEWideFileStream file(fileName, fmOpenRead | fmShareDenyWrite);
    TZEBufferedReadStream s(file, true, kBufferSize);
    uint8_t header[13];
    if (!s.ReadExact(header, 13) || std::memcmp(header, "GIF", 3) != 0) return 0;
    if (header[10] & 0x80) s.Seek(3 * (1 << ((header[10] & 7) + 1)), TSeekOrigin::soCurrent);
    int frames = 0;
    for (;;) {
      const int introducer = s.ReadByte();
      if (introducer < 0 || introducer == 0x3B) break;
      if (introducer == 0x21) {
        if (s.ReadByte() < 0) break;
        SkipSubBlocks(s);
      } else if (introducer == 0x2C) {
        uint8_t desc[9];
        if (!s.ReadExact(desc, 9)) break;
        if (desc[8] & 0x80) s.Seek(3 * (1 << ((desc[8] & 7) + 1)), TSeekOrigin::soCurrent);
        ++frames;
        s.ReadByte();
        SkipSubBlocks(s);
        if (s.OverPosition()) break;
      }
    }
    return frames;
  } catch (...) {
    return 0;
  }
}

}  // namespace zet
