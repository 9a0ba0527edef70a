// Every camera raw file of the corpus against LibRaw's own command-line decoder with the
// same options, full size and half size: where it decodes a picture ours is identical
// sample for sample; where it refuses the file (metadata-only stubs, cameras it does not
// know) our load fails too, cleanly.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "formats/raw.h"
#include "imaging/format_ids.h"
#include "imaging/settings.h"
#include "loader/io.h"
#include "loader/registry.h"

namespace zet {
namespace {

namespace fs = std::filesystem;

// Files where LibRaw's decoder writes a picture and we refuse the load, with the reason.
const char* const kRefusedByUs[][2] = {
    {"Panasonic.rw2",
     "a 12 KB metadata stub: the decoder runs past the end of the file and writes a 3664 x 2754 "
     "picture of data that is not there; our stream reports the end and the load fails"},
};

bool RefusedByUs(const fs::path& file) {
  for (const auto& entry : kRefusedByUs)
    if (file.filename() == entry[0]) return true;
  return false;
}

bool IsRawExtension(const fs::path& path) {
  std::string ext = path.extension().string();
  if (ext.size() < 2) return false;
  return FormatFromExtension(ext) == ioRAW;
}

// dcraw_emu's 8-bit PPM of `file` with `options`, read as RGB bytes; empty when it fails.
std::vector<uint8_t> Peer(const fs::path& file, const std::string& options, const fs::path& dir,
                          int& width, int& height) {
  const fs::path link = dir / ("in" + file.extension().string());
  fs::remove(link);
  fs::create_symlink(file, link);
  const fs::path out = link.string() + ".ppm";
  fs::remove(out);
  const std::string command =
      "timeout 120 dcraw_emu " + options + " '" + link.string() + "' >/dev/null 2>&1";
  if (std::system(command.c_str()) != 0 || !fs::exists(out)) return {};
  std::ifstream in(out, std::ios::binary);
  std::string magic;
  int maxval = 0;
  in >> magic >> width >> height >> maxval;
  in.get();
  std::vector<uint8_t> pixels(size_t(width) * height * 3);
  in.read(reinterpret_cast<char*>(pixels.data()), std::streamsize(pixels.size()));
  if (!in || magic != "P6" || maxval != 255) return {};
  return pixels;
}

TEST(RawCorpus, EveryFileAsLibRawsDecoderMakesIt) {
  const fs::path corpus = ZET_CORPUS;
  if (!fs::is_directory(corpus)) GTEST_SKIP() << "no corpus at " << corpus;
  ZEGlobalSettings().RawPluginFolder = ZET_RAW_PLUGIN_DIR;
  ResetRawPluginForTesting();
  ASSERT_NE(RawPlugin(), nullptr);
  char pattern[] = "/tmp/zet-rawcorpus-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const fs::path dir = pattern;

  int decoded = 0, refused = 0;
  std::vector<fs::path> files;
  for (const auto& e : fs::recursive_directory_iterator(corpus))
    if (e.is_regular_file() && IsRawExtension(e.path())) files.push_back(e.path());
  std::sort(files.begin(), files.end());
  for (const fs::path& file : files) {
    for (const bool half : {false, true}) {
      SCOPED_TRACE(file.string() + (half ? " (half size)" : ""));
      int w = 0, h = 0;
      const std::vector<uint8_t> expected =
          Peer(file, half ? "-h -q 0 -t 0" : "-q 0 -t 0", dir, w, h);
      TZetIO io;
      io.Params.RAW_HalfSize = half;
      const bool ok = io.LoadFromFile(file.string(), ioRAW);
      if (expected.empty()) {
        EXPECT_FALSE(ok) << "LibRaw's decoder refuses the file, we read it";
        ++refused;
        continue;
      }
      if (RefusedByUs(file)) {
        EXPECT_FALSE(ok) << "named as refused, now read";
        ++refused;
        continue;
      }
      ASSERT_TRUE(ok);
      TZEBitmap& b = *io.AttachedBitmap();
      ASSERT_EQ(b.Width(), w);
      ASSERT_EQ(b.Height(), h);
      size_t differ = 0;
      for (int y = 0; y < h; ++y) {
        const uint8_t* row = b.ScanLine(y);
        const uint8_t* want = expected.data() + size_t(y) * w * 3;
        for (int x = 0; x < w; ++x)
          differ += row[3 * x + 2] != want[3 * x] || row[3 * x + 1] != want[3 * x + 1] ||
                    row[3 * x] != want[3 * x + 2];
      }
      EXPECT_EQ(differ, 0u);
      ++decoded;
    }
  }
  std::error_code ec;
  fs::remove_all(dir, ec);
  std::printf("raw corpus: %zu files, %d decodes identical, %d refused\n", files.size(), decoded,
              refused);
  EXPECT_GT(decoded, 0);
}

}  // namespace
}  // namespace zet
