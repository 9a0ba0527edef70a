// PNM decoding beside stb_image on the same bytes.
#include <benchmark/benchmark.h>
#include <stb/stb_image.h>

#include <cstdint>
#include <string>
#include <vector>

#include "bench/peers.h"
#include "formats/pnm.h"

namespace {

using namespace zet;
using Bytes = std::vector<uint8_t>;

constexpr int kWidth = 6000;
constexpr int kHeight = 4000;

// Builds a binary PNM: a header with a comment line, the size, and a maximum of 255 so each sample
// is one byte, then every pixel's samples row after row with no padding.
Bytes MakeFile(const char* magic, int samples) {
  const std::string header = std::string(magic) + "\n# a comment\n" + std::to_string(kWidth) + " " +
                             std::to_string(kHeight) + "\n255\n";
  Bytes file(header.begin(), header.end());
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x)
      for (int c = 0; c < samples; ++c)
        file.push_back(static_cast<uint8_t>(x * 7 + y * 13 + c * 85 + (x ^ y)));
  return file;
}

const Bytes& FileP6() {
  static const Bytes file = MakeFile("P6", 3);
  return file;
}
const Bytes& FileP5() {
  static const Bytes file = MakeFile("P5", 1);
  return file;
}

// Runs our reader on a fresh stream each iteration; the lambda always returns true, so only the
// abort flag reports a failure.
void PnmOurs(benchmark::State& state, const Bytes& (*file)()) {
  bench::OursDecode(
      state, file(),
      [](TZEStream& stream, TZEBitmap& bitmap, TIOParams& params, TProgressRec& progress) {
        PXMReadStream(stream, bitmap, params, false, progress);
        return true;
      });
}

// stb_image gives the samples as stored (channels 0: 3 for P6, 1 for P5) or, asked for 3
// channels, the same amount of output as ours (we make gray pictures BGR).
void PnmStb(benchmark::State& state, const Bytes& (*file)(), int channels) {
  bench::StbDecode(state, file(), channels);
}

BENCHMARK_CAPTURE(PnmOurs, P6, FileP6)->Name("PNM/Ours/P6")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(PnmStb, P6, FileP6, 0)->Name("PNM/Stb/P6")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(PnmOurs, P5, FileP5)->Name("PNM/Ours/P5")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(PnmStb, P5, FileP5, 0)->Name("PNM/Stb/P5Gray")->Unit(benchmark::kMillisecond);
// Asking stb_image for three channels from the gray file gives output the size of ours; this one
// carries the name without Gray.
BENCHMARK_CAPTURE(PnmStb, P5AsRgb, FileP5, 3)->Name("PNM/Stb/P5")->Unit(benchmark::kMillisecond);

}  // namespace
