// HEIC decoding of a 12-megapixel photo beside libheif's own decode into its interleaved
// RGB image (what a program using the library directly gets). Both decode with the
// library's threads.
#include <benchmark/benchmark.h>
#include <libheif/heif.h>

#include <cstdint>
#include <cstdio>
#include <vector>

#include "bench/peers.h"
#include "codecs/heif.h"

namespace {

using namespace zet;
using Bytes = std::vector<uint8_t>;

// 4000 x 3000 = 12,000,000 pixels.
constexpr int kWidth = 4000;
constexpr int kHeight = 3000;

// libheif writer callback: appends each chunk to the Bytes passed as userdata and reports success.
heif_error Write(heif_context*, const void* data, size_t size, void* userdata) {
  auto* out = static_cast<Bytes*>(userdata);
  out->insert(out->end(), static_cast<const uint8_t*>(data),
              static_cast<const uint8_t*>(data) + size);
  return heif_error{heif_error_Ok, heif_suberror_Unspecified, "ok"};
}

// A phone-like HEIC: 4:2:0, the encoder's fastest preset to keep the set-up short.
const Bytes& Photo12MP() {
  // Built once on the first call. If no HEVC encoder is found, the file is left empty.
  static const Bytes file = [] {
    Bytes out;
    heif_context* context = heif_context_alloc();
    heif_encoder* encoder = nullptr;
    if (heif_context_get_encoder_for_format(context, heif_compression_HEVC, &encoder).code !=
        heif_error_Ok) {
      std::fprintf(stderr, "no HEVC encoder\n");
      heif_context_free(context);
      return out;
    }
    heif_encoder_set_lossy_quality(encoder, 80);
    heif_encoder_set_parameter_string(encoder, "preset", "ultrafast");
    heif_image* image = nullptr;
    // An 8-bit interleaved RGB image. Rows are addressed through the stride libheif returns.
    heif_image_create(kWidth, kHeight, heif_colorspace_RGB, heif_chroma_interleaved_RGB, &image);
    heif_image_add_plane(image, heif_channel_interleaved, kWidth, kHeight, 8);
    int stride = 0;
    uint8_t* plane = heif_image_get_plane(image, heif_channel_interleaved, &stride);
    // A per-channel gradient modulo 230 plus the top 5 bits of a multiplicative hash (0 to 31).
    // The sum can exceed 255, and the cast keeps its low byte.
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; ++x)
        for (int c = 0; c < 3; ++c)
          plane[y * stride + x * 3 + c] =
              static_cast<uint8_t>((x * (3 + c) / 40 + y * (5 - c) / 30) % 230 +
                                   ((x * 7 + y * 13 + c) * 2654435761u >> 27));
    heif_context_encode_image(context, image, encoder, nullptr, nullptr);
    // A version-1 writer that sends its output to Write, with out as userdata.
    heif_writer writer{1, Write};
    heif_context_write(context, &writer, &out);
    heif_image_release(image);
    heif_encoder_release(encoder);
    heif_context_free(context);
    return out;
  }();
  return file;
}

void Ours(benchmark::State& state) {
  bench::OursDecode(
      state, Photo12MP(),
      [](TZEStream& stream, TZEBitmap& bitmap, TIOParams& params, TProgressRec& progress) {
        // The decode counts as successful when the bitmap comes out 4000 pixels wide.
        ReadHEIFStream(stream, bitmap, params, progress, false);
        return bitmap.Width() == kWidth;
      });
}

// Each iteration reads the context without copying, so file must outlive it. It then decodes the
// primary image into interleaved RGB.
void LibHeif(benchmark::State& state) {
  const Bytes& file = Photo12MP();
  for (auto _ : state) {
    heif_context* context = heif_context_alloc();
    heif_image_handle* handle = nullptr;
    heif_image* image = nullptr;
    if (heif_context_read_from_memory_without_copy(context, file.data(), file.size(), nullptr)
                .code != heif_error_Ok ||
        heif_context_get_primary_image_handle(context, &handle).code != heif_error_Ok ||
        heif_decode_image(handle, &image, heif_colorspace_RGB, heif_chroma_interleaved_RGB, nullptr)
                .code != heif_error_Ok)
      state.SkipWithError("libheif failed");
    // The plane pointer goes to DoNotOptimize so the decode cannot be dropped.
    int stride = 0;
    benchmark::DoNotOptimize(
        heif_image_get_plane_readonly(image, heif_channel_interleaved, &stride));
    heif_image_release(image);
    heif_image_handle_release(handle);
    heif_context_free(context);
  }
  // Throughput is counted in compressed input bytes: iterations times the file size.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * file.size()));
}

void Copy(benchmark::State& state) {
  // memcpy of the same bytes, as a floor for comparison.
  bench::CopyBytes(state, Photo12MP());
}

}  // namespace

// Wall-clock time, because both decoders spread work over threads.
BENCHMARK(Ours)->Name("HEIF/Ours/Photo12MP")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(LibHeif)->Name("HEIF/LibHeif/Photo12MP")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Copy)->Name("HEIF/Memcpy/Photo12MP")->Unit(benchmark::kMillisecond)->UseRealTime();
