// DICOM decoding beside dcmtk: a 12-bit 4000 x 3000 CT-like picture, native and as
// lossless JPEG (made with dcmtk's dcmcjpeg). dcmtk is measured as a whole process
// (dcm2pnm / dcmj2pnm writing 8-bit PGM), ours in process; the ratio is what users feel
// when they open the file.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/peers.h"
#include "formats/dicom.h"

namespace {

using namespace zet;
using Bytes = std::vector<uint8_t>;
namespace fs = std::filesystem;

// 4000 x 3000 pixels at 2 bytes each gives 24,000,000 pixel bytes.
constexpr int kWidth = 4000;
constexpr int kHeight = 3000;

// Appends the low 16 bits of `v` in little-endian order.
void Put16(Bytes& b, uint32_t v) {
  b.push_back(v & 0xFF);
  b.push_back((v >> 8) & 0xFF);
}

// Writes one explicit-VR little-endian element: group, element, two VR characters, then a length.
// OB, OW and UN take two zero bytes and a 32-bit length, which the 24,000,000-byte pixel value
// needs, while other VRs take a 16-bit length.
void Element(Bytes& b, uint16_t g, uint16_t e, const char* vr, const Bytes& value) {
  Put16(b, g);
  Put16(b, e);
  b.push_back(vr[0]);
  b.push_back(vr[1]);
  const std::string v = vr;
  if (v == "OB" || v == "OW" || v == "UN") {
    Put16(b, 0);
    Put16(b, value.size() & 0xFFFF);
    Put16(b, value.size() >> 16);
  } else {
    Put16(b, static_cast<uint32_t>(value.size()));
  }
  b.insert(b.end(), value.begin(), value.end());
}

Bytes Text(std::string s) {
  // Values are padded to even length, with NUL after a NUL-terminated value and a space otherwise;
  // for example "-1024" becomes "-1024 " and "MONOCHROME2" gets a trailing space, while the UIDs
  // with their NUL are already even.
  if (s.size() % 2) s += s.back() == '\0' ? '\0' : ' ';
  return Bytes(s.begin(), s.end());
}
Bytes Word(uint16_t v) {
  return Bytes{static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)};
}

// A native explicit little-endian file with what dcmtk needs to call it an image.
Bytes MakeNative() {
  Bytes meta;
  Element(meta, 0x0002, 0x0001, "OB", Bytes{0, 1});
  Element(meta, 0x0002, 0x0002, "UI", Text(std::string("1.2.840.10008.5.1.4.1.1.2") + '\0'));
  Element(meta, 0x0002, 0x0003, "UI", Text(std::string("1.2.3.4.5.6.7") + '\0'));
  Element(meta, 0x0002, 0x0010, "UI", Text(std::string("1.2.840.10008.1.2.1") + '\0'));
  // A 128-byte zero preamble comes before "DICM".
  Bytes file(128, 0);
  file.insert(file.end(), {'D', 'I', 'C', 'M'});
  Bytes length;
  // The group length holds the byte count of the meta elements after it, so `meta` is built first;
  // here that is 14 + 34 + 22 + 28 = 98 bytes.
  Element(file, 0x0002, 0x0000, "UL", Bytes{static_cast<uint8_t>(meta.size()), 0, 0, 0});
  file.insert(file.end(), meta.begin(), meta.end());
  Element(file, 0x0008, 0x0016, "UI", Text(std::string("1.2.840.10008.5.1.4.1.1.2") + '\0'));
  Element(file, 0x0008, 0x0018, "UI", Text(std::string("1.2.3.4.5.6.7") + '\0'));
  Element(file, 0x0008, 0x0060, "CS", Text("CT"));
  Element(file, 0x0028, 0x0002, "US", Word(1));
  Element(file, 0x0028, 0x0004, "CS", Text("MONOCHROME2"));
  Element(file, 0x0028, 0x0010, "US", Word(kHeight));
  Element(file, 0x0028, 0x0011, "US", Word(kWidth));
  // Together with the next two elements, this describes 16-bit words holding 12-bit values, the
  // range the & 0xFFF mask below keeps to.
  Element(file, 0x0028, 0x0100, "US", Word(16));
  Element(file, 0x0028, 0x0101, "US", Word(12));
  Element(file, 0x0028, 0x0102, "US", Word(11));
  Element(file, 0x0028, 0x0103, "US", Word(0));
  Element(file, 0x0028, 0x1050, "DS", Text("1064"));
  Element(file, 0x0028, 0x1051, "DS", Text("400"));
  Element(file, 0x0028, 0x1052, "DS", Text("-1024"));
  Element(file, 0x0028, 0x1053, "DS", Text("1"));
  Bytes pixels;
  pixels.reserve(size_t{kWidth} * kHeight * 2);
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) {
      const int dx = x - kWidth / 2, dy = y - kHeight / 2;
      // Inside the ellipse dx²/4 + dy² < 1400² a pixel gets 1024 plus a 0..63 texture, and outside
      // 24; at the centre, x = 2000 and y = 1500 give 1024 + (18500 & 63) = 1028, then + ((2000 ^
      // 1500) & 7) = 4, for 1032.
      const int body = dx * dx / 4 + dy * dy < 1400 * 1400 ? 1024 + ((x * 7 + y * 3) & 63) : 24;
      Put16(pixels, static_cast<uint32_t>(body + ((x ^ y) & 7)) & 0xFFF);
    }
  Element(file, 0x7FE0, 0x0010, "OW", pixels);
  return file;
}

// Owns a private temporary directory holding both files and their bytes; if the directory or the
// dcmcjpeg run fails, the matching fields stay empty and the cases that need them skip.
struct Files {
  fs::path dir;
  fs::path native, lossless;
  Bytes nativeBytes, losslessBytes;
  Files() {
    // mkdtemp replaces the XXXXXX in place, so it gets a writable buffer rather than a path
    // object.
    std::string t = (fs::temp_directory_path() / "zet-dicom-bench-XXXXXX").string();
    if (mkdtemp(t.data()) == nullptr) return;
    dir = t;
    native = dir / "native.dcm";
    lossless = dir / "lossless.dcm";
    nativeBytes = MakeNative();
    std::ofstream(native, std::ios::binary)
        .write(reinterpret_cast<const char*>(nativeBytes.data()),
               static_cast<std::streamsize>(nativeBytes.size()));
    const std::string command =
        "dcmcjpeg +e1 '" + native.string() + "' '" + lossless.string() + "' 2>/dev/null";
    // Paths are single-quoted for the shell, and the lossless bytes are read only when dcmcjpeg
    // exits with status 0.
    if (std::system(command.c_str()) == 0) {
      std::ifstream in(lossless, std::ios::binary);
      losslessBytes.assign(std::istreambuf_iterator<char>(in), {});
    }
  }
  // Runs at static destruction and removes both files along with the directory.
  ~Files() {
    if (!dir.empty()) fs::remove_all(dir);
  }
};

// The files are built on the first case that needs them, not at program start.
const Files& TheFiles() {
  static const Files files;
  return files;
}

void DicomOurs(benchmark::State& state, bool lossless) {
  const Bytes& bytes = lossless ? TheFiles().losslessBytes : TheFiles().nativeBytes;
  if (bytes.empty()) return state.SkipWithError("no file (dcmtk missing?)");
  bench::OursDecode(
      state, bytes,
      [](TZEStream& stream, TZEBitmap& bitmap, TIOParams& params, TProgressRec& progress) {
        DecodeDicomStream(stream, params, bitmap, false, progress);
        // Success means the decoder left a non-empty bitmap.
        return !bitmap.IsEmpty();
      });
}

// dcmtk's converter as a whole process, its picture written to /dev/null.
void DicomDcmtk(benchmark::State& state, bool lossless) {
  const fs::path& file = lossless ? TheFiles().lossless : TheFiles().native;
  if ((lossless ? TheFiles().losslessBytes : TheFiles().nativeBytes).empty())
    return state.SkipWithError("no file (dcmtk missing?)");
  const std::string command = std::string(lossless ? "dcmj2pnm" : "dcm2pnm") + " +Wi 1 +op '" +
                              file.string() + "' /dev/null 2>/dev/null";
  // Sums the user and system time of waited-for child processes in milliseconds; for example, 1 s
  // and 500,000 µs give 1000 + 500 = 1500.
  auto childCpu = [] {
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
  };
  // RUSAGE_CHILDREN is cumulative over the whole process, so only the difference from this
  // baseline, divided by the iteration count, belongs to this case.
  const double before = childCpu();
  for (auto _ : state)
    if (std::system(command.c_str()) != 0) state.SkipWithError("dcmtk failed");
  // The process's own processor time, comparable to ours when the machine is busy.
  state.counters["child_cpu_ms"] = (childCpu() - before) / static_cast<double>(state.iterations());
}

// All four cases use wall-clock time, since the main process's own time would not include the
// dcmtk child.
BENCHMARK_CAPTURE(DicomOurs, Native, false)
    ->Name("DICOM/Ours/Native12")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(DicomDcmtk, Native, false)
    ->Name("DICOM/Dcmtk/Native12")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(DicomOurs, Lossless, true)
    ->Name("DICOM/Ours/Lossless12")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(DicomDcmtk, Lossless, true)
    ->Name("DICOM/Dcmtk/Lossless12")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
