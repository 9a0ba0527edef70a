// What a thumbnail browser asks of a camera photo thousands of times: its parameters and
// metadata without the pixels, and its EXIF thumbnail. Beside exiftool -fast and Pillow's
// getexif(), which run as processes of their own (their start-up on a small JPEG without
// EXIF is measured as the StartUp case and subtracted in the report). The thumbnail path
// is also measured against decoding the photo at 1/8, the quickest full-picture view, on
// a 24-megapixel photo that carries the camera file's EXIF block (thumbnail included).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "formats/exif.h"
#include "loader/io.h"

namespace zet {
namespace {

const std::string kCorpus = ZET_CORPUS "/";
// A typical camera JPEG: 1728 x 1152, EXIF with maker note and a 160 x 120 thumbnail.
const std::string kCamera = kCorpus + "thorsted+digicam_corpus/Canon/Rebel XT 350D/_MG_9382.JPG";
// A small JPEG without EXIF, for the peers' start-up.
const std::string kSmall = kCorpus + "emmanueltouzery+hsexif/tests/noexif.jpg";

// 6000 x 4000 at quality 90 with the camera's EXIF block: made once per run.
const std::string kLarge = "/tmp/zet_exif_bench_24mp.jpg";

std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), {});
}

// The first APP1 block of a JPEG that begins with the EXIF header.
std::vector<uint8_t> ExifBlockOf(const std::vector<uint8_t>& b) {
  for (size_t at = 2; at + 4 <= b.size() && b[at] == 0xFF;) {
    const size_t length = static_cast<size_t>(b[at + 2] << 8 | b[at + 3]);
    if (b[at + 1] == 0xDA || length < 2 || at + 2 + length > b.size()) break;
    if (b[at + 1] == 0xE1 && length > 8 && b[at + 4] == 'E' && b[at + 5] == 'x')
      return std::vector<uint8_t>(b.begin() + at + 4, b.begin() + at + 2 + length);
    at += 2 + length;
  }
  return {};
}

// Writes kLarge: ImageMagick's photo-like noise, then the camera's APP1 segment spliced
// in after the start-of-image marker. False when it cannot be made.
bool MakeLarge() {
  static const bool made = [] {
    const std::string plain = kLarge + ".plain.jpg";
    const std::string command =
        "convert -size 6000x4000 gradient:navy-orange -attenuate 0.4 +noise Gaussian "
        "-quality 90 '" +
        plain + "'";
    if (std::system(command.c_str()) != 0) return false;
    const std::vector<uint8_t> photo = ReadFile(plain);
    const std::vector<uint8_t> exif = ExifBlockOf(ReadFile(kCamera));
    std::remove(plain.c_str());
    if (photo.size() < 2 || exif.empty() || exif.size() + 2 > 0xFFFF) return false;
    std::ofstream out(kLarge, std::ios::binary);
    const size_t length = exif.size() + 2;
    const uint8_t marker[] = {
        0xFF, 0xD8, 0xFF, 0xE1, static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length)};
    out.write(reinterpret_cast<const char*>(marker), sizeof marker);
    out.write(reinterpret_cast<const char*>(exif.data()),
              static_cast<std::streamsize>(exif.size()));
    out.write(reinterpret_cast<const char*>(photo.data() + 2),
              static_cast<std::streamsize>(photo.size() - 2));
    return static_cast<bool>(out);
  }();
  return made;
}

void OursExifBlock(benchmark::State& state) {
  const std::vector<uint8_t> block = ExifBlockOf(ReadFile(kCamera));
  if (block.empty()) return state.SkipWithError("no EXIF block");
  for (auto _ : state) {
    TIOParams params;
    if (!ParseExifBlock(block.data(), block.size(), params, true))
      state.SkipWithError("not parsed");
    benchmark::DoNotOptimize(params.EXIF_DateTimeOriginal.data());
  }
}

void OursMetadata(benchmark::State& state) {
  TZetIO io;
  for (auto _ : state) {
    if (!io.ParamsFromFile(kCamera)) state.SkipWithError("not read");
    benchmark::DoNotOptimize(io.Params.EXIF_Orientation);
  }
}

// The viewer's small views: thumbnails allowed for a 160 x 120 view.
void OursThumbnail(benchmark::State& state) {
  if (!MakeLarge()) return state.SkipWithError("the 24-megapixel photo could not be made");
  TZetIO io;
  for (auto _ : state) {
    io.Params.OptimizeLoadingParams(160, 120, true);
    if (!io.LoadFromFile(kLarge, true)) state.SkipWithError("not loaded");
    benchmark::DoNotOptimize(io.AttachedBitmap()->Width());
  }
}

void OursEighth(benchmark::State& state) {
  if (!MakeLarge()) return state.SkipWithError("the 24-megapixel photo could not be made");
  TZetIO io;
  for (auto _ : state) {
    io.Params.OptimizeLoadingParams(0, 0, false);
    io.Params.JPEG_Scale = ioJPEG_EIGHTH;
    if (!io.LoadFromFile(kLarge, true)) state.SkipWithError("not loaded");
    benchmark::DoNotOptimize(io.AttachedBitmap()->Width());
  }
}

// A peer in a process of its own; `command` has %s for the path.
void Process(benchmark::State& state, const char* command, const std::string& path) {
  char line[1024];
  std::snprintf(line, sizeof line, command, path.c_str());
  for (auto _ : state)
    if (std::system(line) != 0) state.SkipWithError("the peer failed");
}

constexpr char kExiftool[] = "exiftool -fast -j '%s' >/dev/null";
constexpr char kPillow[] =
    "/usr/bin/python3 -c 'import sys; from PIL import Image; Image.open(sys.argv[1]).getexif()' "
    "'%s'";

BENCHMARK(OursMetadata)->Name("EXIF/Ours/Metadata")->Unit(benchmark::kMicrosecond);
BENCHMARK(OursExifBlock)->Name("EXIF/Ours/ExifBlock")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(Process, Metadata, kExiftool, kCamera)
    ->Name("EXIF/Exiftool/Metadata")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5)
    ->UseRealTime();
BENCHMARK_CAPTURE(Process, MetadataStartUp, kExiftool, kSmall)
    ->Name("EXIF/Exiftool/MetadataStartUp")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5)
    ->UseRealTime();
BENCHMARK_CAPTURE(Process, Metadata, kPillow, kCamera)
    ->Name("EXIF/Pillow/Metadata")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5)
    ->UseRealTime();
BENCHMARK_CAPTURE(Process, MetadataStartUp, kPillow, kSmall)
    ->Name("EXIF/Pillow/MetadataStartUp")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5)
    ->UseRealTime();
BENCHMARK(OursThumbnail)->Name("EXIF/Ours/Thumbnail")->Unit(benchmark::kMicrosecond);
BENCHMARK(OursEighth)->Name("EXIF/Ours/EighthDecode")->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace zet
