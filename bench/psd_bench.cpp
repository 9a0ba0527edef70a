// PSD decoding of the flattened picture (RLE, 8 and 16 bits a channel) beside stb_image,
// which we link, and Pillow, which runs as a whole process on the same file (its start-up
// measured on a 1 x 1 document, to be subtracted before comparing). Debian's Pillow 9
// refuses 16-bit documents, so the 16-bit case has stb_image alone beside it.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/peers.h"
#include "formats/psd.h"

namespace {

using namespace zet;
using Bytes = std::vector<uint8_t>;

constexpr int kWidth = 6000;
constexpr int kHeight = 4000;

// Photo-like enough that runs stay short, with flat stretches here and there.
uint8_t Sample(int x, int y, int c) {
  // On rows where y / 64 is a multiple of 4, the columns where x / 64 is a multiple of 3 get a
  // flat value per channel (20, 60 and 100 for channels 0, 1 and 2), which gives the encoder
  // 64-byte runs.
  if ((y / 64) % 4 == 0 && (x / 64) % 3 == 0) return static_cast<uint8_t>(40 * c + 20);
  return static_cast<uint8_t>((x / 3) * 7 + y * 13 + c * 85 + ((x / 3) ^ y));
}

// Big-endian, high byte first; Be32 writes its high half and then its low half.
void Be16(Bytes& b, uint32_t v) {
  b.push_back(static_cast<uint8_t>(v >> 8));
  b.push_back(static_cast<uint8_t>(v));
}
void Be32(Bytes& b, uint32_t v) {
  Be16(b, v >> 16);
  Be16(b, v & 0xFFFF);
}

// Packs rows in PackBits style: a run of 3 to 128 equal bytes becomes 257 - run followed by the
// byte, so a run of 128 gives 129; all other bytes go into literal packets of up to 128 bytes,
// each headed by its length minus one.
void PackRow(const Bytes& row, Bytes& out) {
  const size_t n = row.size();
  size_t i = 0;
  while (i < n) {
    size_t run = 1;
    while (i + run < n && run < 128 && row[i + run] == row[i]) ++run;
    if (run >= 3) {
      out.push_back(static_cast<uint8_t>(257 - run));
      out.push_back(row[i]);
      i += run;
      continue;
    }
    size_t lit = 0;
    // A literal stops where three equal bytes begin, leaving them for a run; since run was below 3
    // at i, the first byte never starts such a triple, so lit is at least 1. For 5, 5, 5, 5, 9 the
    // output is 253, 5, then 0, 9.
    while (
        i + lit < n && lit < 128 &&
        !(i + lit + 2 < n && row[i + lit] == row[i + lit + 1] && row[i + lit] == row[i + lit + 2]))
      ++lit;
    out.push_back(static_cast<uint8_t>(lit - 1));
    out.insert(out.end(), row.begin() + static_cast<std::ptrdiff_t>(i),
               row.begin() + static_cast<std::ptrdiff_t>(i + lit));
    i += lit;
  }
}

// An RGB document with no layers and an RLE merged picture.
Bytes MakeFile(int w, int h, int depth) {
  // The signature and version 1, then six zero bytes.
  Bytes file = {'8', 'B', 'P', 'S', 0, 1, 0, 0, 0, 0, 0, 0};
  // Three channels, then the height before the width.
  Be16(file, 3);
  Be32(file, static_cast<uint32_t>(h));
  Be32(file, static_cast<uint32_t>(w));
  Be16(file, static_cast<uint32_t>(depth));
  Be16(file, 3);
  Be32(file, 0);  // colour mode data
  Be32(file, 0);  // resources
  Be32(file, 0);  // layers
  // The merged picture's compression field, then one 16-bit byte count for each row, then the
  // packed rows themselves.
  Be16(file, 1);
  // Bytes per row of one channel: 6000 at 8 bits, 12000 at 16 bits.
  const size_t bytes = static_cast<size_t>(w) * (depth / 8);
  std::vector<Bytes> rows;
  Bytes row(bytes);
  // Planar order: every row of channel 0, then of channel 1, then of channel 2, so 3 × height
  // packed rows in all.
  for (int c = 0; c < 3; ++c) {
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        if (depth == 8) {
          row[static_cast<size_t>(x)] = Sample(x, y, c);
        } else {
          // 16-bit samples are big-endian: Sample gives the high byte and x & 0xF0 the low one.
          row[static_cast<size_t>(2 * x)] = Sample(x, y, c);
          row[static_cast<size_t>(2 * x + 1)] = static_cast<uint8_t>(x & 0xF0);
        }
      }
      Bytes packed;
      PackRow(row, packed);
      rows.push_back(std::move(packed));
    }
  }
  // Every count must fit in 16 bits; the worst case, a 12000-byte row packed entirely as literals,
  // comes to 12000 + 94 = 12094 bytes.
  for (const Bytes& r : rows) Be16(file, static_cast<uint32_t>(r.size()));
  for (const Bytes& r : rows) file.insert(file.end(), r.begin(), r.end());
  return file;
}

const Bytes& File8() {
  static const Bytes file = MakeFile(kWidth, kHeight, 8);
  return file;
}
const Bytes& File16() {
  static const Bytes file = MakeFile(kWidth, kHeight, 16);
  return file;
}
const Bytes& Tiny8() {
  static const Bytes file = MakeFile(1, 1, 8);
  return file;
}

std::string OnDisk(const Bytes& bytes) {
  char path[] = "/tmp/zet-psd-bench-XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) return {};
  const bool ok = write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  close(fd);
  return ok ? path : std::string();
}

// A decode counts as failed unless the bitmap ends up as 24-bit RGB, and that holds for the 16-bit
// file too.
void PsdOurs(benchmark::State& state, const Bytes& (*file)()) {
  bench::OursDecode(
      state, file(),
      [](TZEStream& stream, TZEBitmap& bitmap, TIOParams& params, TProgressRec& progress) {
        ReadPSDStream(stream, bitmap, params, progress, false);
        return bitmap.PixelFormat() == ze24RGB;
      });
}

// stb_image is asked for three channels, as many as the file holds.
void PsdStb(benchmark::State& state, const Bytes& (*file)()) {
  bench::StbDecode(state, file(), 3);
}

constexpr char kPillow[] =
    "/usr/bin/python3 -c 'import sys; from PIL import Image; Image.open(sys.argv[1]).load()' %s";

void PsdPillow(benchmark::State& state, const Bytes& (*file)()) {
  // The file goes to disk before the timed loop and is removed after it; every iteration runs a
  // whole Python process.
  const std::string path = OnDisk(file());
  char line[512];
  std::snprintf(line, sizeof line, kPillow, path.c_str());
  for (auto _ : state)
    if (std::system(line) != 0) state.SkipWithError("the peer failed");
  std::remove(path.c_str());
}

BENCHMARK_CAPTURE(PsdOurs, Rgb8Rle, File8)->Name("PSD/Ours/Rgb8Rle")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(PsdStb, Rgb8Rle, File8)->Name("PSD/Stb/Rgb8Rle")->Unit(benchmark::kMillisecond);
// Five iterations timed by the wall clock, since the benchmark thread does not see the child's CPU
// time.
BENCHMARK_CAPTURE(PsdPillow, Rgb8Rle, File8)
    ->Name("PSD/Pillow/Rgb8Rle")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5)
    ->UseRealTime();
BENCHMARK_CAPTURE(PsdPillow, Rgb8StartUp, Tiny8)
    ->Name("PSD/Pillow/Rgb8StartUp")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5)
    ->UseRealTime();
BENCHMARK_CAPTURE(PsdOurs, Rgb16Rle, File16)
    ->Name("PSD/Ours/Rgb16Rle")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(PsdStb, Rgb16Rle, File16)
    ->Name("PSD/Stb/Rgb16Rle")
    ->Unit(benchmark::kMillisecond);

}  // namespace
