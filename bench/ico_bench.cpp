// Icon decoding of the largest picture icons hold, 256 x 256 at 32 bits with its mask.
// No linkable library reads icons; the number is ours alone, against memcpy of the bytes.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "bench/peers.h"
#include "formats/ico.h"

namespace {

using namespace zet;
using Bytes = std::vector<uint8_t>;

// Writes the low `bytes` bytes of v, least significant first.
void Put(Bytes& b, uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

const Bytes& Icon32() {
  static const Bytes file = [] {
    constexpr int kSize = 256;
    Bytes dib;
    // BITMAPINFOHEADER: size 40, width 256, height 512 (picture rows plus mask rows), 1 plane, 32
    // bits, and the six remaining fields zero.
    Put(dib, 40, 4);
    Put(dib, kSize, 4);
    Put(dib, kSize * 2, 4);
    Put(dib, 1, 2);
    Put(dib, 32, 2);
    for (int i = 0; i < 6; ++i) Put(dib, 0, 4);
    // Alpha (x * y) % 256 in the top byte, with colour bytes from (x ^ y) * 0x010203.
    for (int y = 0; y < kSize; ++y)
      for (int x = 0; x < kSize; ++x)
        Put(dib,
            static_cast<uint32_t>((x * y) % 256) << 24 | static_cast<uint32_t>(x ^ y) * 0x010203,
            4);
    dib.resize(dib.size() + kSize * kSize / 8, 0);  // the mask rows
    Bytes file;
    // Icon directory: reserved 0, type 1, one entry. In the entry, the zero width and height bytes
    // stand for 256.
    Put(file, 0, 2);
    Put(file, 1, 2);
    Put(file, 1, 2);
    file.insert(file.end(), {0, 0, 0, 0});
    Put(file, 1, 2);
    Put(file, 32, 2);
    Put(file, static_cast<uint32_t>(dib.size()), 4);
    // The picture starts after the 6-byte header and the 16-byte entry: 22.
    Put(file, 22, 4);
    file.insert(file.end(), dib.begin(), dib.end());
    return file;
  }();
  return file;
}

void IcoOurs(benchmark::State& state) {
  bench::OursDecode(
      state, Icon32(),
      [](TZEStream& stream, TZEBitmap& bitmap, TIOParams& params, TProgressRec& progress) {
        std::unique_ptr<TZEMask> mask;
        ICOReadStream(stream, bitmap, params, false, false, mask, progress, false);
        // Success means the reader produced the mask.
        return mask != nullptr;
      });
}

void IcoMemcpy(benchmark::State& state) {
  bench::CopyBytes(state, Icon32());
}

BENCHMARK(IcoOurs)->Name("ICO/Ours/32bit256")->Unit(benchmark::kMicrosecond);
BENCHMARK(IcoMemcpy)->Name("ICO/Memcpy/32bit256")->Unit(benchmark::kMicrosecond);

}  // namespace
