// JPEG XL decoding of a 12-megapixel lossy photo beside libjxl's own decode into a plain
// RGB buffer, both with the library's thread pool.
#include <benchmark/benchmark.h>
#include <jxl/decode.h>
#include <jxl/encode.h>
#include <jxl/thread_parallel_runner.h>

#include <cstdint>
#include <vector>

#include "bench/peers.h"
#include "codecs/jxl.h"

namespace {

using namespace zet;
using Bytes = std::vector<uint8_t>;

// 4000 x 3000 = 12 megapixels.
constexpr int kWidth = 4000;
constexpr int kHeight = 3000;

const Bytes& Photo12MP() {
  // Built once. A per-channel gradient modulo 230 plus 5 hash bits, keeping the low byte, is
  // encoded lossily.
  static const Bytes file = [] {
    std::vector<uint8_t> rgb(size_t{kWidth} * kHeight * 3);
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; ++x)
        for (int c = 0; c < 3; ++c)
          rgb[(size_t{static_cast<size_t>(y)} * kWidth + x) * 3 + c] =
              static_cast<uint8_t>((x * (3 + c) / 40 + y * (5 - c) / 30) % 230 +
                                   ((x * 7 + y * 13 + c) * 2654435761u >> 27));
    JxlEncoder* enc = JxlEncoderCreate(nullptr);
    // The encoder runs on the library's thread pool at its default worker count.
    void* runner =
        JxlThreadParallelRunnerCreate(nullptr, JxlThreadParallelRunnerDefaultNumWorkerThreads());
    JxlEncoderSetParallelRunner(enc, JxlThreadParallelRunner, runner);
    JxlBasicInfo info;
    JxlEncoderInitBasicInfo(&info);
    info.xsize = kWidth;
    info.ysize = kHeight;
    info.bits_per_sample = 8;
    info.num_color_channels = 3;
    JxlEncoderSetBasicInfo(enc, &info);
    JxlColorEncoding colour;
    // JXL_FALSE asks for colour sRGB rather than grey.
    JxlColorEncodingSetToSRGB(&colour, JXL_FALSE);
    JxlEncoderSetColorEncoding(enc, &colour);
    JxlEncoderFrameSettings* settings = JxlEncoderFrameSettingsCreate(enc, nullptr);
    // Effort 3 keeps set-up short. Distance 1.0 sets the lossy quality.
    JxlEncoderFrameSettingsSetOption(settings, JXL_ENC_FRAME_SETTING_EFFORT, 3);
    JxlEncoderSetFrameDistance(settings, 1.0f);
    // Three 8-bit channels. Byte order does not matter for one-byte samples, and alignment 0 means
    // packed rows.
    const JxlPixelFormat format{3, JXL_TYPE_UINT8, JXL_LITTLE_ENDIAN, 0};
    JxlEncoderAddImageFrame(settings, &format, rgb.data(), rgb.size());
    JxlEncoderCloseInput(enc);
    Bytes out(1 << 20);
    uint8_t* next = out.data();
    size_t avail = out.size();
    // Output starts at 1 MiB and doubles whenever the encoder needs more. used keeps the write
    // position, since resize may move the data: at 1 MiB full, writing resumes at offset 1 MiB of
    // a 2 MiB buffer.
    while (JxlEncoderProcessOutput(enc, &next, &avail) == JXL_ENC_NEED_MORE_OUTPUT) {
      const size_t used = static_cast<size_t>(next - out.data());
      out.resize(out.size() * 2);
      next = out.data() + used;
      avail = out.size() - used;
    }
    // Trims to the bytes actually written.
    out.resize(static_cast<size_t>(next - out.data()));
    JxlEncoderDestroy(enc);
    JxlThreadParallelRunnerDestroy(runner);
    return out;
  }();
  return file;
}

void Ours(benchmark::State& state) {
  bench::OursDecode(
      state, Photo12MP(),
      [](TZEStream& stream, TZEBitmap& bitmap, TIOParams& params, TProgressRec& progress) {
        ReadJXLStream(stream, bitmap, params, progress, false);
        return bitmap.Width() == kWidth;
      });
}

void LibJxl(benchmark::State& state) {
  const Bytes& file = Photo12MP();
  // One thread pool, made outside timing, serves every iteration's new decoder.
  void* runner =
      JxlThreadParallelRunnerCreate(nullptr, JxlThreadParallelRunnerDefaultNumWorkerThreads());
  for (auto _ : state) {
    std::vector<uint8_t> rgb;
    JxlDecoder* dec = JxlDecoderCreate(nullptr);
    JxlDecoderSetParallelRunner(dec, JxlThreadParallelRunner, runner);
    // Only the full-image event is subscribed to, so the loop sees the buffer request and then the
    // finished image.
    JxlDecoderSubscribeEvents(dec, JXL_DEC_FULL_IMAGE);
    JxlDecoderSetInput(dec, file.data(), file.size());
    JxlDecoderCloseInput(dec);
    const JxlPixelFormat format{3, JXL_TYPE_UINT8, JXL_LITTLE_ENDIAN, 0};
    for (;;) {
      const JxlDecoderStatus status = JxlDecoderProcessInput(dec);
      if (status == JXL_DEC_NEED_IMAGE_OUT_BUFFER) {
        size_t size = 0;
        // The decoder gives the buffer size for this format, 4000 x 3000 x 3 bytes.
        JxlDecoderImageOutBufferSize(dec, &format, &size);
        rgb.resize(size);
        JxlDecoderSetImageOutBuffer(dec, &format, rgb.data(), size);
      } else if (status == JXL_DEC_FULL_IMAGE) {
        break;
      } else {
        // Any other status ends the iteration as a failure.
        state.SkipWithError("libjxl failed");
        break;
      }
    }
    benchmark::DoNotOptimize(rgb.data());
    JxlDecoderDestroy(dec);
  }
  JxlThreadParallelRunnerDestroy(runner);
  // Throughput is counted in compressed input bytes.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * file.size()));
}

}  // namespace

BENCHMARK(Ours)->Name("JXL/Ours/Photo12MP")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(LibJxl)->Name("JXL/LibJxl/Photo12MP")->Unit(benchmark::kMillisecond)->UseRealTime();
