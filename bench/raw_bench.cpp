// Camera raw beside LibRaw's own command-line decoder (dcraw_emu) with the same options: a
// 4000 x 3000 12-bit DNG with a 1600 x 1200 JPEG preview. The peer is measured as a whole
// process writing its PPM to /dev/null, ours in process through the plug-in; both use the
// same demosaic, so the ratio shows what our side adds. The view path (a small window:
// the embedded JPEG) is measured against our own full decode.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <turbojpeg.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/peers.h"
#include "formats/raw.h"
#include "imaging/settings.h"
#include "tests/tiff_fixture.h"

namespace {

using namespace zet;
using namespace zet::tifftest;
namespace fs = std::filesystem;

// The sizes of the mosaic and of the embedded preview.
constexpr int kWidth = 4000, kHeight = 3000;
constexpr int kPreviewWidth = 1600, kPreviewHeight = 1200;
constexpr uint16_t kPixels = 65000;  // a private tag that carries a strip's bytes

Bytes Preview() {
  // A synthetic 8-bit RGB gradient, packed row by row.
  std::vector<uint8_t> rgb(size_t(kPreviewWidth) * kPreviewHeight * 3);
  for (int y = 0; y < kPreviewHeight; ++y)
    for (int x = 0; x < kPreviewWidth; ++x) {
      uint8_t* p = &rgb[(size_t(y) * kPreviewWidth + x) * 3];
      p[0] = uint8_t(x / 7), p[1] = uint8_t(y / 5), p[2] = uint8_t((x ^ y) & 0xFF);
    }
  tjhandle tj = tjInitCompress();
  unsigned char* out = nullptr;
  unsigned long size = 0;
  // A pitch of 0 lets TurboJPEG take width × 3 as the row length; the library allocates out, which
  // is copied into a vector and then released with tjFree.
  tjCompress2(tj, rgb.data(), kPreviewWidth, 0, kPreviewHeight, TJPF_RGB, &out, &size, TJSAMP_420,
              90, 0);
  Bytes jpeg(out, out + size);
  tjFree(out);
  tjDestroy(tj);
  return jpeg;
}

Bytes MakeDng() {
  Bytes mosaic;
  // Two bytes a sample, low byte first, holding one 12-bit value per pixel.
  mosaic.reserve(size_t(kWidth) * kHeight * 2);
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) {
      // The position in the 2 × 2 cell: 0 top left, 1 top right, 2 bottom left, 3 bottom right;
      // the first ramps with x, the last with y, and the other two with the mean of x and y.
      const int c = (y & 1) * 2 + (x & 1);
      int v = c == 0 ? 200 + x : c == 3 ? 200 + y : 600 + (x + y) / 2;
      // A small repeating pattern is added and the sum is clamped to 4095; at x 3, y 0 the cell is
      // 1, giving 600 + 1 + (21 % 11) * 15 = 751.
      v += ((x * 7 + y * 13) % 11) * 15;
      const uint32_t s = uint32_t(std::min(v, 4095));
      mosaic.push_back(s & 0xFF);
      mosaic.push_back(uint8_t(s >> 8));
    }
  const Bytes jpeg = Preview();
  Tag matrix{50721, 10, {}};
  // Nine entries: the low 32 bits hold 1 where i is 0, 4 or 8 and 0 elsewhere, and the high 32
  // bits of each hold 1; read row-major as 3 × 3, the ones lie on the diagonal.
  for (int i = 0; i < 9; ++i) matrix.values.push_back(uint64_t(i % 4 == 0) | uint64_t(1) << 32);
  // The first directory holds the JPEG preview's size and bytes, and the second holds the full
  // mosaic's; each strip's bytes travel in the kPixels tag.
  std::vector<Tag> ifd0 = {
      Long(254, {1}),
      Long(256, {kPreviewWidth}),
      Long(257, {kPreviewHeight}),
      Short(258, {8, 8, 8}),
      Short(259, {7}),
      Short(262, {6}),
      Ascii(271, "Zettest"),
      Ascii(272, "Sensor One"),
      Long(273, {DataRef(0, kPixels)}),
      Short(274, {1}),
      Short(277, {3}),
      Long(278, {kPreviewHeight}),
      Long(279, {jpeg.size()}),
      Long(330, {IfdRef(1)}),
      Undefined(50706, {1, 4, 0, 0}, 1),
      Ascii(50708, "Zettest Sensor One"),
      matrix,
      Rational(50728, {{1, 2}, {1, 1}, {2, 3}}),
      Short(50778, {21}),
      Undefined(kPixels, jpeg),
  };
  std::vector<Tag> raw = {
      Long(254, {0}),
      Long(256, {kWidth}),
      Long(257, {kHeight}),
      Short(258, {16}),
      Short(259, {1}),
      Short(262, {32803}),
      Long(273, {DataRef(1, kPixels)}),
      Short(277, {1}),
      Long(278, {kHeight}),
      Long(279, {mosaic.size()}),
      Short(33421, {2, 2}),
      Undefined(33422, {0, 1, 1, 2}, 1),
      Long(50714, {0}),
      Long(50717, {4095}),
      Undefined(kPixels, mosaic),
  };
  TiffFile f;
  f.Ifds = {ifd0, raw};
  return f.Build();
}

// Owns a temporary directory with the DNG written into it and keeps the same bytes in memory: ours
// reads the bytes, the peer reads the path.
struct Files {
  fs::path dir, dng;
  Bytes bytes;
  Files() {
    std::string t = (fs::temp_directory_path() / "zet-raw-bench-XXXXXX").string();
    // If the directory cannot be made, every field stays empty and the benchmarks skip with "no
    // file".
    if (mkdtemp(t.data()) == nullptr) return;
    dir = t;
    dng = dir / "bench.dng";
    bytes = MakeDng();
    std::ofstream(dng, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  }
  // Removes the directory and its file when the static instance is destroyed at exit.
  ~Files() {
    if (!dir.empty()) fs::remove_all(dir);
  }
};

const Files& TheFiles() {
  // Built on first use, so the DNG is made once for all benchmarks.
  static const Files files;
  return files;
}

bool PluginReady(benchmark::State& state) {
  // The folder must be set before RawPlugin() is asked for the plug-in.
  ZEGlobalSettings().RawPluginFolder = ZET_RAW_PLUGIN_DIR;
  if (RawPlugin()) return true;
  state.SkipWithError("libzeraw.so not built");
  return false;
}

double ProcessCpuMs() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  // User plus system time of the whole process, all threads included, in milliseconds: 1 s and
  // 250000 µs give 1250.
  return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
         (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
}

// mode 0: full size, 1: half size, 2: a small view (the embedded JPEG).
void RawOurs(benchmark::State& state, int mode) {
  if (!PluginReady(state)) return;
  TZEGlobalSettings& global = ZEGlobalSettings();
  // The view path uses the LibRaw engine and the others the DCRaw one; the engine is set back to
  // DCRaw at the end.
  global.CameraRawEngine = mode == 2 ? zecrLibRaw : zecrDCRaw;
  if (TheFiles().bytes.empty()) return state.SkipWithError("no file");
  // CPU time is read around the whole run, so cpu_ms is the total process CPU per iteration,
  // including threads other than the timing one.
  const double before = ProcessCpuMs();
  bench::OursDecode(
      state, TheFiles().bytes,
      [mode](TZEStream& stream, TZEBitmap& bitmap, TIOParams& params, TProgressRec& progress) {
        // params persists across iterations, so both flags are set on every call.
        params.RAW_HalfSize = mode == 1;
        params.RAW_GetEmbeddedJpeg = mode == 2;
        DecodeRawStream(stream, bitmap, params, false, progress);
        return !bitmap.IsEmpty();
      });
  state.counters["cpu_ms"] = (ProcessCpuMs() - before) / double(state.iterations());
  global.CameraRawEngine = zecrDCRaw;
}

// dcraw_emu as a whole process with the options our default parameters pass.
void RawPeer(benchmark::State& state, int mode) {
  if (TheFiles().bytes.empty()) return state.SkipWithError("no file");
  // -h is added only for half size; the picture goes to standard output, which is discarded along
  // with the error text.
  const std::string command = std::string("dcraw_emu ") + (mode == 1 ? "-h " : "") +
                              "-q 0 -t 0 -Z - '" + TheFiles().dng.string() +
                              "' >/dev/null 2>/dev/null";
  auto childCpu = [] {
    rusage usage{};
    // RUSAGE_CHILDREN counts only children that have already been waited for, which std::system
    // does before it returns.
    getrusage(RUSAGE_CHILDREN, &usage);
    return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
  };
  const double before = childCpu();
  for (auto _ : state)
    if (std::system(command.c_str()) != 0) state.SkipWithError("dcraw_emu failed");
  // Child CPU time per iteration, comparable with the cpu_ms of ours.
  state.counters["cpu_ms"] = (childCpu() - before) / double(state.iterations());
}

// Both sides are timed by the wall clock, because the peer's work happens in a child process.
BENCHMARK_CAPTURE(RawOurs, Full, 0)
    ->Name("RAW/Ours/Full")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(RawPeer, Full, 0)
    ->Name("RAW/DcrawEmu/Full")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(RawOurs, Half, 1)
    ->Name("RAW/Ours/Half")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(RawPeer, Half, 1)
    ->Name("RAW/DcrawEmu/Half")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
// The embedded JPEG has no peer here; it is compared with our own full decode.
BENCHMARK_CAPTURE(RawOurs, View, 2)
    ->Name("RAW/Ours/EmbeddedJpeg")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
