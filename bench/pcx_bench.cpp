// PCX decoding beside Pillow and ImageMagick, which have no library we could link and so
// run as whole processes on the same file. Each peer also decodes a 1 x 1 picture: that
// time is its start-up cost, to be subtracted before comparing.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench/peers.h"
#include "formats/pcx.h"

namespace {

using namespace zet;
using Bytes = std::vector<uint8_t>;

// The large picture is 6000 × 4000 and is used for the 8-bit and 24-bit files; the start-up files
// are 1 × 1 instead.
constexpr int kWidth = 6000;
constexpr int kHeight = 4000;

// Photo-like enough that runs stay short, as they do in scanned and painted pictures:
// about one byte in three repeats its neighbour.
uint8_t Sample(int x, int y, int c) {
  // Dividing x by 3 gives each group of three neighbouring columns the same value on a given row
  // and plane, so the encoder below sees runs of up to three; the cast keeps the low eight bits of
  // the sum.
  return static_cast<uint8_t>((x / 3) * 7 + y * 13 + c * 85 + ((x / 3) ^ y));
}

// Builds a whole file: a zeroed 128-byte header, then for every row each plane's line run-length
// encoded, then, for a single plane only, a marker byte and a 768-byte palette.
Bytes MakeFile(int w, int h, int planes) {
  Bytes file(128, 0);
  file[0] = 0x0A;
  file[1] = 5;
  file[2] = 1;
  file[3] = 8;
  auto put16 = [&](size_t at, int v) {
    file[at] = static_cast<uint8_t>(v);
    file[at + 1] = static_cast<uint8_t>(v >> 8);
  };
  // The header stores the last column and row index, so a 6000-wide picture writes 5999.
  put16(8, w - 1);
  put16(10, h - 1);
  put16(12, 300);
  put16(14, 300);
  file[65] = static_cast<uint8_t>(planes);
  // Bytes per line are rounded up to an even count: 6000 stays 6000 and a 1-wide picture gets 2;
  // the padding byte is filled from Sample like the rest.
  const int bpl = (w + 1) / 2 * 2;
  put16(66, bpl);
  std::vector<uint8_t> line(static_cast<size_t>(bpl));
  for (int y = 0; y < h; ++y) {
    for (int p = 0; p < planes; ++p) {
      for (int x = 0; x < bpl; ++x) line[static_cast<size_t>(x)] = Sample(x, y, p);
      for (int x = 0; x < bpl;) {
        int n = 1;
        // A run's count lives in the low six bits of a byte whose two top bits are set, so a run
        // stops at 63 and at the line's end; runs never cross planes or rows.
        while (x + n < bpl && n < 63 &&
               line[static_cast<size_t>(x + n)] == line[static_cast<size_t>(x)])
          ++n;
        const uint8_t v = line[static_cast<size_t>(x)];
        // A lone byte of 0xC0 or more would read as a count byte, so it gets a count of one in
        // front: a single 0xC5 becomes 0xC1, 0xC5, while a lone smaller byte is written bare.
        if (n > 1 || v >= 0xC0) file.push_back(static_cast<uint8_t>(0xC0 | n));
        file.push_back(v);
        x += n;
      }
    }
  }
  // Only the single-plane file carries the palette; the three-plane file holds its colours in the
  // planes.
  if (planes == 1) {
    file.push_back(0x0C);
    for (int i = 0; i < 768; ++i) file.push_back(static_cast<uint8_t>(i * 7));
  }
  return file;
}

// Each file is built on its first call and kept for the program's life, so building stays out of
// every timed loop.
const Bytes& File8() {
  static const Bytes file = MakeFile(kWidth, kHeight, 1);
  return file;
}
const Bytes& File24() {
  static const Bytes file = MakeFile(kWidth, kHeight, 3);
  return file;
}
const Bytes& Tiny8() {
  static const Bytes file = MakeFile(1, 1, 1);
  return file;
}
const Bytes& Tiny24() {
  static const Bytes file = MakeFile(1, 1, 3);
  return file;
}

// The file on disk for the peers, written once per picture.
std::string OnDisk(const Bytes& bytes) {
  char path[] = "/tmp/zet-pcx-bench-XXXXXX";
  // mkstemp replaces the XXXXXX in place, so afterwards path names the created file; an empty
  // string comes back when creating or fully writing the file fails.
  const int fd = mkstemp(path);
  if (fd < 0) return {};
  const bool ok = write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  close(fd);
  return ok ? path : std::string();
}

// Runs our reader once per iteration on a fresh memory stream over the bytes and passes their
// length as the last argument; the lambda always returns true, so only the abort flag marks a
// failure.
void PcxOurs(benchmark::State& state, const Bytes& (*file)()) {
  const Bytes& bytes = file();
  bench::OursDecode(
      state, bytes,
      [&](TZEStream& stream, TZEBitmap& bitmap, TIOParams& params, TProgressRec& progress) {
        PCXReadStream(stream, bitmap, params, false, progress, static_cast<int64_t>(bytes.size()));
        return true;
      });
}

// A peer decoding the file in a process of its own; `command` has %s for the path.
void PcxProcess(benchmark::State& state, const Bytes& (*file)(), const char* command) {
  // The file is written before the timed loop and removed after it, so writing to disk is not
  // measured.
  const std::string path = OnDisk(file());
  char line[512];
  std::snprintf(line, sizeof line, command, path.c_str());
  // Each iteration starts a whole process and waits for it; a non-zero exit status skips the
  // benchmark with an error.
  for (auto _ : state)
    if (std::system(line) != 0) state.SkipWithError("the peer failed");
  std::remove(path.c_str());
}

constexpr char kPillow[] =
    "/usr/bin/python3 -c 'import sys; from PIL import Image; Image.open(sys.argv[1]).load()' %s";
// The decoded picture goes to ImageMagick's null output, and its error text is discarded.
constexpr char kImageMagick[] = "convert %s null: 2>/dev/null";

void PcxPillow(benchmark::State& state, const Bytes& (*file)()) {
  PcxProcess(state, file, kPillow);
}
void PcxImageMagick(benchmark::State& state, const Bytes& (*file)()) {
  PcxProcess(state, file, kImageMagick);
}

BENCHMARK_CAPTURE(PcxOurs, 8bitRle, File8)->Name("PCX/Ours/8bitRle")->Unit(benchmark::kMillisecond);
// Process peers run a fixed five iterations and are timed by the wall clock, because the decoding
// happens in a child whose CPU time the benchmark's own thread does not see.
BENCHMARK_CAPTURE(PcxPillow, 8bitRle, File8)
    ->Name("PCX/Pillow/8bitRle")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5)
    ->UseRealTime();
BENCHMARK_CAPTURE(PcxPillow, 8bitStartUp, Tiny8)
    ->Name("PCX/Pillow/8bitStartUp")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5)
    ->UseRealTime();
BENCHMARK_CAPTURE(PcxImageMagick, 8bitRle, File8)
    ->Name("PCX/ImageMagick/8bitRle")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5)
    ->UseRealTime();
BENCHMARK_CAPTURE(PcxImageMagick, 8bitStartUp, Tiny8)
    ->Name("PCX/ImageMagick/8bitStartUp")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5)
    ->UseRealTime();
BENCHMARK_CAPTURE(PcxOurs, 24bitRle, File24)
    ->Name("PCX/Ours/24bitRle")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(PcxPillow, 24bitRle, File24)
    ->Name("PCX/Pillow/24bitRle")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5)
    ->UseRealTime();
BENCHMARK_CAPTURE(PcxPillow, 24bitStartUp, Tiny24)
    ->Name("PCX/Pillow/24bitStartUp")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5)
    ->UseRealTime();
BENCHMARK_CAPTURE(PcxImageMagick, 24bitRle, File24)
    ->Name("PCX/ImageMagick/24bitRle")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5)
    ->UseRealTime();
BENCHMARK_CAPTURE(PcxImageMagick, 24bitStartUp, Tiny24)
    ->Name("PCX/ImageMagick/24bitStartUp")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5)
    ->UseRealTime();

}  // namespace
