// Content detection over 10,000 files of mixed formats held in memory: the time per file
// is the benchmark's time divided by its items (reported as items per second).
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "loader/detect.h"
#include "imaging/streams.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Fills `size` random bytes and then overwrites the start with `header`; every header here is
// shorter than the smallest size, 4096.
Bytes WithHeader(const std::string& header, size_t size, std::mt19937& rng) {
  Bytes b(size);
  for (auto& v : b) v = static_cast<uint8_t>(rng());
  std::memcpy(b.data(), header.data(), header.size());
  return b;
}

std::vector<Bytes> MixedFiles(size_t count) {
  std::mt19937 rng(42);
  // The length is given explicitly because the literal contains NUL bytes, which would otherwise
  // end the string early.
  const std::string tiff(
      "II*\0\x08\0\0\0\x02\0\x00\x01\x03\0\x01\0\0\0\x40\0\0\0"
      "\x01\x01\x03\0\x01\0\0\0\x40\0\0\0\0\0\0\0",
      38);
  const std::string headers[] = {
      std::string("BM\x36\x10\0\0\0\0\0\0\x36\0\0\0", 14),
      "GIF89a",
      std::string("\x89PNG\r\n\x1a\n", 8),
      std::string("\xFF\xD8\xFF\xE0\0\x10JFIF\0", 11),
      tiff,
      std::string("\x0A\x05\x01\x08", 4),
      "P6\n# made here\n640 480\n255\n",
      std::string("8BPS\0\x01\0\0\0\0\0\0\0\x03\0\0\x01\0\0\0\x01\0\0\x08\0\x03", 26),
      std::string("\0\0\0\x0CjP  \r\n\x87\n", 12),
      std::string(128, '\0') + "DICM",
      std::string("RIFF\0\0\0\0AVI ", 12),
      "",  // random bytes: runs every test
  };
  std::vector<Bytes> files;
  for (size_t i = 0; i < count; ++i) {
    // The 12 headers cycle by index, so in 10,000 files the first four appear 834 times and the
    // rest 833; sizes cycle independently over 4096 to 10096 in steps of 1000.
    const std::string& header = headers[i % std::size(headers)];
    files.push_back(WithHeader(header, 4096 + (i % 7) * 1000, rng));
  }
  return files;
}

void BM_DetectStreamFormat(benchmark::State& state) {
  const std::vector<Bytes> files = MixedFiles(10000);
  for (auto _ : state) {
    for (const Bytes& f : files) {
      // A fresh stream over the same bytes each time, so every detection starts at offset 0.
      zet::TZEMemoryStream stream(f.data(), f.size());
      benchmark::DoNotOptimize(zet::DetectStreamFormat(stream));
    }
  }
  // Items are files, so the time per file is the iteration time divided by 10,000.
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(files.size()));
}
BENCHMARK(BM_DetectStreamFormat)->Name("Detect/Ours/Stream")->Unit(benchmark::kMillisecond);

}  // namespace
