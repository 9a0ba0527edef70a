// Every PSD and PSB document of the corpus against psd-tools (tests/psd_oracle.py): its
// flattened picture where the document has one, its own composite of the layers where it
// has none. Differences are named below with their reason.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "loader/io.h"

namespace zet {
namespace {

namespace fs = std::filesystem;

// Rounding of 16- and 32-bit samples and of the white taken out of transparent flattened
// pictures: two levels at most.
constexpr int kMergedTolerance = 2;
// Layers merged here in floating point, there in floating point with other rounding:
// three levels at most, colours compared where both pictures have some coverage.
constexpr int kCompositeTolerance = 3;

// Files whose outcome differs from psd-tools', by a part of their path; the first part
// found names the reason.
const std::vector<std::pair<std::string, std::string>> kDifferences = {
    {"cmyk-spot.psd",
     "CMYK with spot-colour channels: the first extra channel (a spot colour here) is taken as "
     "transparency, and psd-tools converts CMYK with Pillow's plain formula"},
    {"cmyk",
     "CMYK: converted through the document's profile (or the built-in press profile); "
     "psd-tools uses Pillow's plain formula and drops the alpha"},
    {"_lab.psd", "Lab: the fixed D65 conversion here, Little CMS's in the oracle"},
    {"laba_8bit.psd", "Lab: the fixed D65 conversion here; psd-tools also drops the alpha"},
    {"sai/src.psd",
     "a single layer's transparency becomes the picture's alpha; psd-tools shows "
     "the flattened picture opaque"},
    {"psd/indexed.psd", "the transparent palette index gives alpha 0; psd-tools ignores it"},
    {"pass-through/src.psd",
     "a document whose layers are all empty: fully transparent here, white in psd-tools"},
    {"bitmap-rle/src.psd", "RLE 1-bit data, which psd-tools cannot read"},
    {"psd/bitmap.psd", "RLE 1-bit data, which psd-tools cannot read"},
    {"gimp-32x32-packbits-overflow.psd",
     "RLE rows that overrun their row: we stop at the row's end, psd-tools refuses the file"},
    {"adobehq-2.5.psd", "an old document psd-tools refuses (a short version resource)"},
    {"2layer_8ele_tblocks.psd",
     "additional layer information signed 8ELE, which psd-tools refuses"},
    {"psd-oob-write-overflow.psd",
     "a broken layer section psd-tools refuses (it reads past its end); we show the flattened "
     "picture"},
    {"psd-oob-write.psd",
     "a broken layer section psd-tools refuses (it reads past its end); we show "
     "the flattened picture"},
    {"timeout-dedc7a4ebd856d79b4359bbcc79e8ef231ce38f6.psd",
     "broken image resources psd-tools refuses; we show the flattened picture"},
    // layer-only documents whose layers psd-tools draws from their descriptions
    {"animation-effects/src.psd", "layer effects (psd-tools draws some of them; we do not)"},
    {"jugware-icon.psd", "layer effects (a colour overlay psd-tools draws; we do not)"},
    {"effects-enabled.psd", "layer effects (psd-tools draws some of them; we do not)"},
    {"adjustment-fillers.psd",
     "fill and adjustment layers, drawn by psd-tools from their settings"},
    {"layers-minimal/pattern-fill.psd",
     "a pattern fill layer, drawn by psd-tools from its settings"},
    {"unicode_pathname.psd", "a solid fill layer, drawn by psd-tools over the whole canvas"},
    {"blend-and-clipping.psd", "shape and type layers, drawn by psd-tools from their vector data"},
    {"masks/2.psd", "a shape layer with a vector mask, drawn by psd-tools from its vector data"},
    {"note.psd", "shape layers, drawn by psd-tools from their vector data"},
};

// Returns the reason of the first table entry whose part occurs anywhere in the path, or an empty
// string when none matches. Entry order therefore matters: "cmyk-spot.psd" comes before "cmyk", so
// the spot-colour file gets its own reason.
std::string Difference(const std::string& path) {
  for (const auto& [part, reason] : kDifferences)
    if (path.find(part) != std::string::npos) return reason;
  return "";
}

// Only WIDTH and HEIGHT are taken from the header lines before ENDHDR. The raster is then read as
// four bytes per pixel. The result is false when either size is missing or the raster is shorter
// than width*height*4.
bool ReadPam(const std::string& path, int& w, int& h, std::vector<uint8_t>& rgba) {
  std::ifstream in(path, std::ios::binary);
  std::string word, line;
  w = h = 0;
  while (std::getline(in, line) && line != "ENDHDR") {
    std::istringstream fields(line);
    fields >> word;
    if (word == "WIDTH") fields >> w;
    if (word == "HEIGHT") fields >> h;
  }
  rgba.resize(static_cast<size_t>(w) * h * 4);
  in.read(reinterpret_cast<char*>(rgba.data()), static_cast<std::streamsize>(rgba.size()));
  return static_cast<bool>(in) && w > 0 && h > 0;
}

// What the document shows: red, green, blue, alpha.
std::vector<uint8_t> Ours(TZEBitmap& b) {
  // A 1-bit row is read most significant bit first, and a set bit becomes 255 in all three
  // colours. Every other format is read as three bytes per pixel stored blue, green, red, and
  // reversed here into red, green, blue. Alpha comes from the optional alpha channel and is
  // otherwise 255.
  std::vector<uint8_t> out;
  TZEBitmap* alpha = b.AlphaChannelOpt();
  for (int y = 0; y < b.Height(); ++y) {
    const uint8_t* row = b.ScanLine(y);
    const uint8_t* arow = alpha ? alpha->ScanLine(y) : nullptr;
    for (int x = 0; x < b.Width(); ++x) {
      if (b.PixelFormat() == ze1g) {
        const uint8_t v = (row[x / 8] & (0x80 >> (x % 8))) ? 255 : 0;
        out.insert(out.end(), {v, v, v});
      } else {
        out.insert(out.end(), {row[3 * x + 2], row[3 * x + 1], row[3 * x]});
      }
      out.push_back(arow ? arow[x] : 255);
    }
  }
  return out;
}

// The flow: skip when psd_tools or the corpus is missing, then list every .psd and .psb file,
// write the list to a fresh temporary directory, and run the oracle over it in one process. Each
// output line is path, status, source and PAM path, separated by tabs. Each of those files is then
// loaded here as PSD and the two pictures are compared.
TEST(PsdCorpusTest, DocumentsMatchPsdTools) {
  if (std::system("/usr/bin/python3 -c 'import psd_tools' 2>/dev/null") != 0)
    GTEST_SKIP() << "needs python3-psd-tools";
  const fs::path corpus = ZET_CORPUS;
  if (!fs::exists(corpus)) GTEST_SKIP() << "no corpus";
  std::vector<std::string> files;
  for (const auto& e : fs::recursive_directory_iterator(corpus)) {
    std::string ext = e.path().extension().string();
    // The extension is lowered so that ".PSD" and ".Psb" are collected too.
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (e.is_regular_file() && (ext == ".psd" || ext == ".psb")) files.push_back(e.path().string());
  }
  // Sorting makes the order of the list, and of the failures, the same on every run.
  std::sort(files.begin(), files.end());
  std::string dir = (fs::temp_directory_path() / "zet-psd-XXXXXX").string();
  // mkdtemp replaces the XXXXXX in place, which is why the string's own writable buffer is passed.
  ASSERT_NE(mkdtemp(dir.data()), nullptr);
  const std::string list = dir + "/files.txt";
  {
    std::ofstream out(list);
    for (const std::string& f : files) out << f << "\n";
  }
  // xargs -d '\n' splits the list only at line ends, so paths that contain spaces reach the oracle
  // whole. The temporary directory goes to the oracle ahead of the file paths.
  const std::string command = "cd / && xargs -d '\\n' /usr/bin/python3 '" ZET_TEST_SOURCE
                              "/psd_oracle.py' '" +
                              dir + "' < '" + list + "' 2>/dev/null";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  char buffer[8192];
  int compared = 0;
  while (fgets(buffer, sizeof buffer, pipe)) {
    std::string line = buffer;
    while (!line.empty() && line.back() == '\n') line.pop_back();
    std::istringstream fields(line);
    std::string path, status, source, pam;
    std::getline(fields, path, '\t');
    std::getline(fields, status, '\t');
    std::getline(fields, source, '\t');
    std::getline(fields, pam);

    TZetIO io;
    const bool oursOk = io.LoadFromFile(path, ioPSD) && !io.AttachedBitmap()->IsEmpty();
    std::string outcome;
    // An empty outcome means agreement, and that includes both readers failing on the same file.
    if (status == "fail") {
      outcome = oursOk ? "only ours decodes it" : "";
    } else if (!oursOk) {
      outcome = "only psd-tools decodes it";
    } else {
      int w = 0, h = 0;
      std::vector<uint8_t> theirs;
      TZEBitmap& bitmap = *io.AttachedBitmap();
      if (!ReadPam(pam, w, h, theirs)) {
        outcome = "psd-tools' picture cannot be read";
      } else if (w != bitmap.Width() || h != bitmap.Height()) {
        outcome = "sizes differ";
      } else {
        const std::vector<uint8_t> ours = Ours(bitmap);
        int colour = 0, alpha = 0;
        // Alpha is compared at every pixel. Colour is compared only where both alphas are
        // non-zero, since colour under no coverage carries nothing. For example, ours at alpha 0
        // against theirs at alpha 3 counts 3 for alpha and skips the colours.
        for (size_t i = 0; i < ours.size(); i += 4) {
          alpha = std::max(alpha, std::abs(ours[i + 3] - theirs[i + 3]));
          if (ours[i + 3] == 0 || theirs[i + 3] == 0) continue;
          for (size_t c = 0; c < 3; ++c)
            colour = std::max(colour, std::abs(ours[i + c] - theirs[i + c]));
        }
        // A source of "merged" means psd-tools used the document's flattened picture, which gets
        // the tighter tolerance. Any other source is its own composite of the layers.
        const int tolerance = source == "merged" ? kMergedTolerance : kCompositeTolerance;
        if (colour > tolerance || alpha > tolerance)
          outcome = source + ": colours differ by up to " + std::to_string(colour) +
                    ", alpha by up to " + std::to_string(alpha);
      }
      // compared counts every file both readers decoded, whether or not the pictures then matched.
      ++compared;
    }
    // A named difference explains the outcome; files that match anyway need no excuse.
    if (Difference(path).empty()) {
      EXPECT_TRUE(outcome.empty()) << path << ": " << outcome;
    }
  }
  pclose(pipe);
  fs::remove_all(dir);
  // At least one comparison must have happened, so that an oracle that printed nothing cannot
  // pass.
  EXPECT_GT(compared, 0);
}

}  // namespace
}  // namespace zet
