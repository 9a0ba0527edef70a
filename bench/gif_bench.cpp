// GIF decoding beside giflib and stb_image: a single 4000 x 3000 frame, and the last
// frame of a long animation (every frame decoded and composed on the way).
#include <benchmark/benchmark.h>
#include <gif_lib.h>
#include <stb/stb_image.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "formats/gif.h"

namespace {

using namespace zet;
using Bytes = std::vector<uint8_t>;

// ---- a small GIF writer with real LZW compression

void Put16(Bytes& b, int v) {
  // Writes v as two bytes, low byte first: 4000 (0x0FA0) becomes A0 then 0F.
  b.push_back(static_cast<uint8_t>(v));
  b.push_back(static_cast<uint8_t>(v >> 8));
}

// Minimum code size 8, sub-blocks of 255 bytes.
void PutImageData(Bytes& out, const Bytes& pixels) {
  // With a minimum code size of 8, pixel values take codes 0 to 255, so clear is 256, end of
  // information is 257, and new dictionary entries start at 258.
  constexpr int kClear = 256, kEnd = 257;
  // The dictionary as a trie: entry prefix * 256 + c holds the code for the string of prefix
  // followed by byte c, or -1 if there is none yet. Codes stay below 4096, so int16_t holds them.
  std::vector<int16_t> child(4096 * 256, -1);
  Bytes data;
  uint32_t acc = 0;
  int bits = 0, width = 9, next = 258;
  // Packs codes least significant bit first at the current width and flushes whole bytes. For
  // example, the first code 256 at width 9 emits one 0x00 byte and keeps 1 bit in acc.
  auto put = [&](int code) {
    acc |= static_cast<uint32_t>(code) << bits;
    bits += width;
    while (bits >= 8) {
      data.push_back(static_cast<uint8_t>(acc));
      acc >>= 8;
      bits -= 8;
    }
  };
  // The stream starts with a clear code so the decoder begins with a fresh table.
  put(kClear);
  // prefix is the code of the longest string matched so far. -1 marks empty input, for which only
  // the clear and end codes are written.
  int prefix = pixels.empty() ? -1 : pixels[0];
  for (size_t i = 1; i < pixels.size(); ++i) {
    const uint8_t c = pixels[i];
    // If the current string followed by c already has a code, the match keeps growing and nothing
    // is written yet.
    const int16_t known = child[static_cast<size_t>(prefix) * 256 + c];
    if (known >= 0) {
      prefix = known;
      continue;
    }
    // No longer match exists, so the code of the match found so far is written.
    put(prefix);
    if (next < 4096) {
      child[static_cast<size_t>(prefix) * 256 + c] = static_cast<int16_t>(next);
      // When code 512 is added the width rises to 10 (and so on up to 12), so every code written
      // after that fits the new width.
      if (next == (1 << width) && width < 12) ++width;
      ++next;
    } else {
      put(kClear);
      std::fill(child.begin(), child.end(), -1);
      width = 9;
      next = 258;
    }
    prefix = c;
  }
  // Writes the code of the last pending match.
  if (prefix >= 0) put(prefix);
  put(kEnd);
  // The last partial byte goes out padded with zero bits.
  if (bits > 0) data.push_back(static_cast<uint8_t>(acc));
  // The LZW minimum code size byte that precedes the image data.
  out.push_back(8);
  // Splits the data into sub-blocks, each led by its length: 600 bytes become blocks of 255, 255
  // and 90.
  for (size_t i = 0; i < data.size(); i += 255) {
    const size_t n = std::min<size_t>(255, data.size() - i);
    out.push_back(static_cast<uint8_t>(n));
    out.insert(out.end(), data.begin() + static_cast<std::ptrdiff_t>(i),
               data.begin() + static_cast<std::ptrdiff_t>(i + n));
  }
  // A zero-length block ends the image data.
  out.push_back(0);
}

// 0xF7 sets the global colour table flag, 8-bit colour resolution and a table of 2^(7+1) = 256
// entries. The two zeros that follow are the background index and the aspect ratio.
Bytes Header(int w, int h) {
  Bytes b = {'G', 'I', 'F', '8', '9', 'a'};
  Put16(b, w);
  Put16(b, h);
  b.insert(b.end(), {0xF7, 0, 0});
  // Entry i is red i, green 255 - i and blue i * 3 truncated to a byte. Since red differs for
  // every i, all 256 colours are distinct.
  for (int i = 0; i < 256; ++i) b.insert(b.end(), {uint8_t(i), uint8_t(255 - i), uint8_t(i * 3)});
  return b;
}

// Photo-like: smooth runs with some texture, about 6:1 compression.
uint8_t Sample(int x, int y, int seed) {
  // x / 3 + y / 2 gives slow gradients, and XOR with three bits of (x * y + seed) >> 9 adds
  // texture. The result keeps only the low byte.
  return static_cast<uint8_t>((x / 3 + y / 2 + seed) ^ ((x * y + seed) >> 9 & 7));
}

// Built on the first call and kept as a function-local static, so later calls and iterations reuse
// the same bytes and no set-up is timed.
const Bytes& SingleFrame() {
  static const Bytes file = [] {
    constexpr int w = 4000, h = 3000;
    Bytes b = Header(w, h);
    // Image descriptor at 0,0 covering the whole screen. The packed byte 0 means no local colour
    // table and no interlace.
    b.push_back(0x2C);
    Put16(b, 0);
    Put16(b, 0);
    Put16(b, w);
    Put16(b, h);
    b.push_back(0);
    Bytes pixels(static_cast<size_t>(w) * h);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) pixels[static_cast<size_t>(y) * w + x] = Sample(x, y, 0);
    PutImageData(b, pixels);
    // The GIF trailer byte.
    b.push_back(0x3B);
    return b;
  }();
  return file;
}

// The LastFrame benchmarks ask for index kFrames - 1 = 119.
constexpr int kFrames = 120;

// A 640 x 480 animation: a full first frame, then moving 200 x 160 patches with a
// transparent index and disposals 1 and 2 in turn. (Disposal 3 is left out: the packaged
// stb_image crashes on it.)
const Bytes& Animation() {
  static const Bytes file = [] {
    constexpr int w = 640, h = 480;
    Bytes b = Header(w, h);
    // NETSCAPE2.0 application extension whose 3-byte sub-block has id 1 and loop count 0, followed
    // by the block terminator.
    b.insert(b.end(), {0x21, 0xFF, 11, 'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0', 3, 1,
                       0, 0, 0});
    for (int f = 0; f < kFrames; ++f) {
      const int fw = f == 0 ? w : 200, fh = f == 0 ? h : 160;
      // Taking the offset modulo the free space keeps each patch inside the canvas. For f = 13
      // this gives x = 481 % 440 = 41 and y = 299 % 320 = 299, and 299 + 160 = 459 < 480.
      const int fx = f == 0 ? 0 : (f * 37) % (w - fw), fy = f == 0 ? 0 : (f * 23) % (h - fh);
      // Frame 0 uses disposal 1, odd frames use 2 and even frames use 1.
      const int disposal = f == 0 ? 1 : 1 + f % 2;
      // Graphic control extension: packed byte disposal << 2 | 1 (transparency flag), delay 4,
      // transparent index 255, then the terminator. Disposal 2 gives 0x09.
      b.insert(b.end(), {0x21, 0xF9, 4, static_cast<uint8_t>(disposal << 2 | 1), 4, 0, 255, 0});
      b.push_back(0x2C);
      Put16(b, fx);
      Put16(b, fy);
      Put16(b, fw);
      Put16(b, fh);
      b.push_back(0);
      Bytes pixels(static_cast<size_t>(fw) * fh);
      for (int y = 0; y < fh; ++y)
        for (int x = 0; x < fw; ++x) {
          // After frame 0, a disc of radius 40 at the patch centre is set to the transparent
          // index. Other pixels are taken modulo 255, so they never equal 255.
          const bool hole =
              f > 0 && ((x - fw / 2) * (x - fw / 2) + (y - fh / 2) * (y - fh / 2)) < 40 * 40;
          pixels[static_cast<size_t>(y) * fw + x] = hole ? 255 : Sample(x, y, f * 11) % 255;
        }
      PutImageData(b, pixels);
    }
    b.push_back(0x3B);
    return b;
  }();
  return file;
}

// ---- ours

void Ours(benchmark::State& state, const Bytes& file, int index) {
  // Each iteration builds a new bitmap and memory stream over the same bytes. index selects the
  // frame to return, and the progress record exposes the abort flag the decoder may set.
  for (auto _ : state) {
    TZEBitmap bitmap;
    bitmap.SetOrigin(zeboTOPLEFT);
    TIOParams params;
    params.SetImageIndex(index);
    bool aborting = false;
    TProgressRec progress;
    progress.Aborting = &aborting;
    TZEMemoryStream stream(file.data(), file.size());
    ReadGIFStream(stream, bitmap, params, progress, false);
    // Counted as a failure if the decoder set the abort flag or left the bitmap empty.
    if (aborting || bitmap.IsEmpty()) state.SkipWithError("decoding failed");
    benchmark::DoNotOptimize(bitmap.ScanLine(0));
  }
}

// ---- giflib: all frames decoded by DGifSlurp, then looked up (and composed) into RGB

struct MemoryReader {
  // A cursor into the file that giflib reads through UserData.
  const Bytes* file;
  size_t pos = 0;
};

// giflib read callback: copies up to n bytes from the cursor, fewer at the end of the file, and
// returns the number copied.
int ReadMemory(GifFileType* gif, GifByteType* out, int n) {
  auto* m = static_cast<MemoryReader*>(gif->UserData);
  const size_t k = std::min<size_t>(static_cast<size_t>(n), m->file->size() - m->pos);
  std::memcpy(out, m->file->data() + m->pos, k);
  m->pos += k;
  return static_cast<int>(k);
}

void Giflib(benchmark::State& state, const Bytes& file) {
  for (auto _ : state) {
    MemoryReader reader{&file};
    int error = 0;
    GifFileType* gif = DGifOpen(&reader, ReadMemory, &error);
    // On failure the benchmark stops iterating.
    if (gif == nullptr || DGifSlurp(gif) != GIF_OK) {
      state.SkipWithError("giflib failed");
      break;
    }
    const int w = gif->SWidth, h = gif->SHeight;
    // canvas holds w * h three-byte pixels, starting at zero. saved receives a copy of the canvas
    // for frames whose disposal restores the previous picture.
    std::vector<uint8_t> canvas(static_cast<size_t>(w) * h * 3), saved;
    for (int i = 0; i < gif->ImageCount; ++i) {
      const SavedImage& frame = gif->SavedImages[i];
      GraphicsControlBlock gcb{};
      DGifSavedExtensionToGCB(gif, i, &gcb);
      // A frame's local colour table takes precedence over the global one.
      const ColorMapObject* map =
          frame.ImageDesc.ColorMap ? frame.ImageDesc.ColorMap : gif->SColorMap;
      const int fx = frame.ImageDesc.Left, fy = frame.ImageDesc.Top;
      const int fw = frame.ImageDesc.Width, fh = frame.ImageDesc.Height;
      // The canvas is copied before drawing so the disposal after this frame can restore it.
      if (gcb.DisposalMode == DISPOSE_PREVIOUS) saved = canvas;
      // Both loops clip the frame to the right and bottom edges of the canvas.
      for (int y = 0; y < fh && fy + y < h; ++y) {
        const GifByteType* src = frame.RasterBits + static_cast<size_t>(y) * fw;
        uint8_t* dst = canvas.data() + (static_cast<size_t>(fy + y) * w + fx) * 3;
        for (int x = 0; x < fw && fx + x < w; ++x) {
          if (src[x] == gcb.TransparentColor) continue;
          // Taking the index modulo ColorCount keeps the lookup inside the map. The three bytes
          // are stored blue, green, red.
          const GifColorType c = map->Colors[src[x] % map->ColorCount];
          dst[3 * x] = c.Blue;
          dst[3 * x + 1] = c.Green;
          dst[3 * x + 2] = c.Red;
        }
      }
      // Disposal applies only between frames, so the last frame's composition stays on the canvas.
      if (i + 1 < gif->ImageCount) {
        if (gcb.DisposalMode == DISPOSE_PREVIOUS) {
          canvas.swap(saved);
        } else if (gcb.DisposalMode == DISPOSE_BACKGROUND) {
          for (int y = fy; y < fy + fh && y < h; ++y)
            std::memset(canvas.data() + (static_cast<size_t>(y) * w + fx) * 3, 0,
                        static_cast<size_t>(std::min(fw, w - fx)) * 3);
        }
      }
    }
    benchmark::DoNotOptimize(canvas.data());
    DGifCloseFile(gif, &error);
  }
}

// ---- stb_image: a single picture, or every frame composed

void Stb(benchmark::State& state, const Bytes& file, bool animation) {
  // The animation path gets all frames composed at 4 channels. The single picture is loaded at 3
  // channels.
  for (auto _ : state) {
    int w = 0, h = 0, n = 0, frames = 0;
    int* delays = nullptr;
    stbi_uc* pixels =
        animation
            ? stbi_load_gif_from_memory(file.data(), static_cast<int>(file.size()), &delays, &w, &h,
                                        &frames, &n, 4)
            : stbi_load_from_memory(file.data(), static_cast<int>(file.size()), &w, &h, &n, 3);
    if (pixels == nullptr) state.SkipWithError("stb_image failed");
    benchmark::DoNotOptimize(pixels);
    stbi_image_free(pixels);
    // The per-frame delay array is freed as well.
    stbi_image_free(delays);
  }
}

void BM_GIF_Single_Ours(benchmark::State& s) {
  Ours(s, SingleFrame(), 0);
}
void BM_GIF_Single_Giflib(benchmark::State& s) {
  Giflib(s, SingleFrame());
}
void BM_GIF_Single_Stb(benchmark::State& s) {
  Stb(s, SingleFrame(), false);
}
void BM_GIF_LastFrame_Ours(benchmark::State& s) {
  Ours(s, Animation(), kFrames - 1);
}
void BM_GIF_LastFrame_Giflib(benchmark::State& s) {
  Giflib(s, Animation());
}
void BM_GIF_LastFrame_Stb(benchmark::State& s) {
  Stb(s, Animation(), true);
}

// All six cases report times in milliseconds.
BENCHMARK(BM_GIF_Single_Ours)->Name("GIF/Ours/Single")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GIF_Single_Giflib)->Name("GIF/Giflib/Single")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GIF_Single_Stb)->Name("GIF/Stb/Single")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GIF_LastFrame_Ours)->Name("GIF/Ours/LastFrame")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GIF_LastFrame_Giflib)->Name("GIF/Giflib/LastFrame")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GIF_LastFrame_Stb)->Name("GIF/Stb/LastFrame")->Unit(benchmark::kMillisecond);

}  // namespace
