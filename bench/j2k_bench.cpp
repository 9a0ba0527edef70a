// JPEG 2000 decoding of a 24-megapixel lossy JP2 beside OpenJPEG's own decode into a plain
// interleaved RGB buffer, both on all cores.
#include <benchmark/benchmark.h>
#include <openjpeg.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "bench/peers.h"
#include "formats/jpeg2000.h"

namespace {

using namespace zet;
using Bytes = std::vector<uint8_t>;

// 6000 x 4000 = 24 megapixels.
constexpr int kWidth = 6000;
constexpr int kHeight = 4000;

// Integer hash of coordinates and channel. Unsigned multiplication wraps by design.
uint32_t Noise(uint32_t x, uint32_t y, uint32_t c) {
  uint32_t h = x * 374761393u + y * 668265263u + c * 2246822519u;
  h = (h ^ (h >> 13)) * 1274126177u;
  return h ^ (h >> 16);
}

// A growable byte store with one cursor, shared by the stream callbacks for both encoding and
// decoding.
struct Buffer {
  Bytes bytes;
  size_t at = 0;
};

// Copies n bytes at the cursor, growing the buffer if the write runs past its end.
OPJ_SIZE_T Write(void* data, OPJ_SIZE_T n, void* user) {
  auto* b = static_cast<Buffer*>(user);
  if (b->bytes.size() < b->at + n) b->bytes.resize(b->at + n);
  std::memcpy(b->bytes.data() + b->at, data, n);
  b->at += n;
  return n;
}
// Moves the cursor forward, zero-filling any gap past the end.
OPJ_OFF_T Skip(OPJ_OFF_T n, void* user) {
  auto* b = static_cast<Buffer*>(user);
  b->at += static_cast<size_t>(n);
  if (b->bytes.size() < b->at) b->bytes.resize(b->at);
  return n;
}
// Sets the cursor to an absolute offset.
OPJ_BOOL Seek(OPJ_OFF_T n, void* user) {
  static_cast<Buffer*>(user)->at = static_cast<size_t>(n);
  return OPJ_TRUE;
}
OPJ_SIZE_T Read(void* data, OPJ_SIZE_T n, void* user) {
  auto* b = static_cast<Buffer*>(user);
  const size_t left = b->bytes.size() - b->at;
  // At the end of the data it returns (OPJ_SIZE_T)-1, which OpenJPEG reads as end of stream.
  if (left == 0) return static_cast<OPJ_SIZE_T>(-1);
  n = std::min<size_t>(n, left);
  std::memcpy(data, b->bytes.data() + b->at, n);
  b->at += n;
  return n;
}

// A photo-like RGB picture at 1:16, the irreversible wavelet and colour transform, as
// cameras and scanners write them.
const Bytes& Lossy24MP() {
  static const Bytes file = [] {
    // Three full-resolution 8-bit components, none subsampled.
    opj_image_cmptparm_t parms[3] = {};
    for (auto& p : parms) {
      p.dx = p.dy = 1;
      p.w = kWidth;
      p.h = kHeight;
      p.prec = 8;
    }
    opj_image_t* image = opj_image_create(3, parms, OPJ_CLRSPC_SRGB);
    image->x1 = kWidth;
    image->y1 = kHeight;
    // Gradients modulo 230 plus noise 0 to 23, at most 252, so every value fits 8 bits.
    for (int c = 0; c < 3; ++c)
      for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x)
          image->comps[c].data[size_t(y) * kWidth + x] =
              (x * (3 + c) / 40 + y * (5 - c) / 30 + (x * y) / 90000) % 230 +
              static_cast<int>(Noise(x, y, c) % 24);
    opj_cparameters_t params;
    opj_set_default_encoder_parameters(&params);
    // One quality layer. cp_disto_alloc makes tcp_rates[0] a compression rate.
    params.tcp_numlayers = 1;
    params.tcp_rates[0] = 16;
    params.cp_disto_alloc = 1;
    params.irreversible = 1;
    params.tcp_mct = 1;
    opj_codec_t* codec = opj_create_compress(OPJ_CODEC_JP2);
    opj_codec_set_threads(codec, opj_get_num_cpus());
    Buffer out;
    // A 1 MiB output stream whose callbacks all write into out.
    opj_stream_t* stream = opj_stream_create(1 << 20, OPJ_FALSE);
    opj_stream_set_user_data(stream, &out, nullptr);
    opj_stream_set_write_function(stream, Write);
    opj_stream_set_skip_function(stream, Skip);
    opj_stream_set_seek_function(stream, Seek);
    if (!(opj_setup_encoder(codec, &params, image) && opj_start_compress(codec, image, stream) &&
          opj_encode(codec, stream) && opj_end_compress(codec, stream))) {
      // On any failure the bytes are cleared, so the picture is empty.
      std::fprintf(stderr, "writing the benchmark picture failed\n");
      out.bytes.clear();
    }
    opj_stream_destroy(stream);
    opj_destroy_codec(codec);
    opj_image_destroy(image);
    return out.bytes;
  }();
  return file;
}

void Ours(benchmark::State& state) {
  bench::OursDecode(
      state, Lossy24MP(),
      [](TZEStream& stream, TZEBitmap& bitmap, TIOParams& params, TProgressRec& progress) {
        DecodeJpeg2000Stream(stream, bitmap, params, false, progress);
        // Success is not checked here.
        return true;
      });
}

// The viewer's small view: the resolution level that still covers 1000 x 700 (1500 x 1000).
void OursView(benchmark::State& state) {
  bench::OursDecode(
      state, Lossy24MP(),
      [](TZEStream& stream, TZEBitmap& bitmap, TIOParams& params, TProgressRec& progress) {
        // The view hint lets the decoder drop resolution levels. Each level halves the size, 6000
        // to 3000 to 1500, and stops at 1500 because 750 would no longer cover 1000.
        DecodeJpeg2000Stream(stream, bitmap, params, false, progress, {1000, 700, nullptr});
        return bitmap.Width() == 1500;
      });
}

// OpenJPEG alone: decode from memory, then the planes interleaved into a new RGB buffer
// (a fresh block each time, as a load gets).
void OpenJpeg(benchmark::State& state) {
  // The file is copied once, outside timing. Each iteration only rewinds the cursor.
  Buffer in{Lossy24MP(), 0};
  for (auto _ : state) {
    // The RGB block is allocated inside the loop, so its cost is timed.
    std::unique_ptr<uint8_t[]> rgb(new uint8_t[size_t{kWidth} * kHeight * 3]);
    in.at = 0;
    opj_codec_t* codec = opj_create_decompress(OPJ_CODEC_JP2);
    opj_dparameters_t params;
    opj_set_default_decoder_parameters(&params);
    opj_setup_decoder(codec, &params);
    opj_codec_set_threads(codec, opj_get_num_cpus());
    // An input stream that is told the data length, with reads served by Read.
    opj_stream_t* stream = opj_stream_create(1 << 20, OPJ_TRUE);
    opj_stream_set_user_data(stream, &in, nullptr);
    opj_stream_set_user_data_length(stream, in.bytes.size());
    opj_stream_set_read_function(stream, Read);
    opj_stream_set_skip_function(stream, Skip);
    opj_stream_set_seek_function(stream, Seek);
    opj_image_t* image = nullptr;
    if (!opj_read_header(stream, codec, &image) || !opj_decode(codec, stream, image)) {
      state.SkipWithError("OpenJPEG failed");
    } else {
      // Each 8-bit sample is narrowed to a byte as the planes are interleaved.
      const int32_t* r = image->comps[0].data;
      const int32_t* g = image->comps[1].data;
      const int32_t* b = image->comps[2].data;
      for (size_t i = 0, n = size_t{kWidth} * kHeight; i < n; ++i) {
        rgb[3 * i] = static_cast<uint8_t>(r[i]);
        rgb[3 * i + 1] = static_cast<uint8_t>(g[i]);
        rgb[3 * i + 2] = static_cast<uint8_t>(b[i]);
      }
    }
    benchmark::DoNotOptimize(rgb.get());
    opj_image_destroy(image);
    opj_stream_destroy(stream);
    opj_destroy_codec(codec);
  }
  // Throughput is counted in compressed input bytes.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.bytes.size()));
}

}  // namespace

BENCHMARK(Ours)->Name("J2K/Ours/Lossy24MP")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(OursView)->Name("J2K/Ours/Lossy24MPView")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(OpenJpeg)->Name("J2K/OpenJpeg/Lossy24MP")->Unit(benchmark::kMillisecond)->UseRealTime();
