// Peers measured beside our readers on the same bytes: stb_image, and a plain copy as the
// floor any decoder stands on.
#pragma once

#include <benchmark/benchmark.h>
#include <stb/stb_image.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "imaging/bitmap.h"
#include "imaging/params.h"
#include "imaging/streams.h"

namespace zet::bench {

// Our reader on the bytes: `decode(stream, bitmap, params, progress)` runs once per
// iteration on a fresh stream and returns false for a failure the abort flag doesn't show.
template <typename Decode>
void OursDecode(benchmark::State& state, const std::vector<uint8_t>& bytes, Decode decode) {
  TZEBitmap bitmap;
  TIOParams params;
  for (auto _ : state) {
    TZEMemoryStream stream(bytes.data(), bytes.size());
    bool aborting = false;
    TProgressRec progress;
    progress.Aborting = &aborting;
    if (!decode(stream, bitmap, params, progress) || aborting)
      state.SkipWithError("decoding failed");
    benchmark::DoNotOptimize(bitmap.ScanLine(0));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}

// `channels` as stb_image takes it: 0 keeps the file's samples, 3 asks for RGB.
inline void StbDecode(benchmark::State& state, const std::vector<uint8_t>& bytes, int channels) {
  for (auto _ : state) {
    int w = 0, h = 0, n = 0;
    stbi_uc* pixels =
        stbi_load_from_memory(bytes.data(), static_cast<int>(bytes.size()), &w, &h, &n, channels);
    if (pixels == nullptr) state.SkipWithError("stb_image failed");
    benchmark::DoNotOptimize(pixels);
    stbi_image_free(pixels);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}

inline void CopyBytes(benchmark::State& state, const std::vector<uint8_t>& bytes) {
  std::vector<uint8_t> copy(bytes.size());
  for (auto _ : state) {
    std::memcpy(copy.data(), bytes.data(), bytes.size());
    benchmark::DoNotOptimize(copy.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}

}  // namespace zet::bench
