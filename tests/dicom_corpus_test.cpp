// Every DICOM file of the corpus, frame by frame, against pydicom with numpy (or dcmtk's
// converters where pydicom has no decoder here, opj_decompress for JPEG 2000 it refuses), after the
// same windowing: see tests/dicom_oracle.py. Differences are named below with their reason.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "formats/dicom.h"
#include "imaging/streams.h"

namespace zet {
namespace {

namespace fs = std::filesystem;

// Files whose outcome differs from the peers', by a part of their path.
const std::map<std::string, std::string> kDifferences = {
    {"DICOM.dcm",
     "18 bytes of pixel data for a 256 x 256 picture: we refuse it, dcmtk pads it with black"},
    {"JLSL_08_07_0_1F.dcm",
     "JPEG-LS that CharLS decodes and dcmtk refuses (pydicom has no JPEG-LS decoder here)"},
    {"CT0012.fragmented_no_bot",
     "frames of several fragments without an offset table: dcmtk reads the first frame only"},
    {"JPEGProcess10_12",
     "progressive 12-bit JPEG: our 12-bit decoder reads sequential frames only, dcmtk reads it"},
    {"SC_rgb_jpeg.dcm",
     "a data set broken after the pixel data's start: dcmtk stops, we show the picture"},
};

// Returns the reason of the first entry, in key order, whose key occurs anywhere in the text, or
// "" when none does; the caller passes the path and our error text together so a key can match
// either.
std::string Difference(const std::string& path) {
  for (const auto& [part, reason] : kDifferences)
    if (path.find(part) != std::string::npos) return reason;
  return "";
}

// Reads a binary P5 or P6 picture with a maximum of 255, as the oracle writes them. The header is
// read as four whitespace-separated fields and the single byte after the maximum is skipped before
// the samples; any other magic or maximum, or too few sample bytes, returns false.
bool ReadPnm(const std::string& path, int& w, int& h, int& channels, std::vector<uint8_t>& pixels) {
  std::ifstream in(path, std::ios::binary);
  std::string magic;
  int max = 0;
  in >> magic >> w >> h >> max;
  in.get();
  if (!in || (magic != "P5" && magic != "P6") || max != 255) return false;
  channels = magic == "P6" ? 3 : 1;
  pixels.resize(static_cast<size_t>(w) * h * channels);
  in.read(reinterpret_cast<char*>(pixels.data()), static_cast<std::streamsize>(pixels.size()));
  return static_cast<bool>(in);
}

// Our picture at 8 bits per channel, red-green-blue for colour.
std::vector<uint8_t> Ours(TZEBitmap& b, int& channels) {
  std::vector<uint8_t> out;
  const TZEPixelFormat f = b.PixelFormat();
  // Only the two RGB formats count as three channels; every other format is compared as one.
  channels = f == ze24RGB || f == ze48RGB ? 3 : 1;
  for (int y = 0; y < b.Height(); ++y) {
    const uint8_t* row = b.ScanLine(y);
    for (int x = 0; x < b.Width(); ++x) {
      switch (f) {
        case ze1g:
          // Packed one-bit rows, most significant bit first; a set bit becomes 255.
          out.push_back((row[x / 8] & (0x80 >> (x % 8))) ? 255 : 0);
          break;
        case ze8g:
          out.push_back(row[x]);
          break;
        case ze16g:
          // The second byte of each little-endian 16-bit sample, its high byte.
          out.push_back(row[2 * x + 1]);
          break;
        case ze32f: {
          float v;
          std::memcpy(&v, row + 4 * x, 4);
          // Floats from 0.0 to 1.0 scaled to 0 to 255 and truncated.
          out.push_back(static_cast<uint8_t>(v * 255));
          break;
        }
        case ze24RGB:
          // Three-byte pixels are stored blue first, so the bytes are reversed into red, green,
          // blue.
          out.insert(out.end(), {row[3 * x + 2], row[3 * x + 1], row[3 * x]});
          break;
        case ze48RGB:
          // The high byte of each of the three 16-bit channels, in the order they are stored.
          out.insert(out.end(), {row[6 * x + 1], row[6 * x + 3], row[6 * x + 5]});
          break;
        // Other formats add no samples.
        default:
          break;
      }
    }
  }
  return out;
}

TEST(DicomCorpusTest, FramesMatchThePeers) {
  // Skips rather than fails when pydicom, numpy or dcmtk's converter is not installed.
  if (std::system("/usr/bin/python3 -c 'import pydicom, numpy' 2>/dev/null") != 0 ||
      std::system("command -v dcmj2pnm >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "needs python3-pydicom, python3-numpy and dcmtk";
  const fs::path corpus = ZET_CORPUS;
  if (!fs::exists(corpus)) GTEST_SKIP() << "no corpus";
  std::vector<std::string> files;
  // Collects regular files with a .dcm, .dic or .dicom extension in any case; the sort below makes
  // the run order independent of directory order.
  for (const auto& e : fs::recursive_directory_iterator(corpus)) {
    std::string ext = e.path().extension().string();
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (e.is_regular_file() && (ext == ".dcm" || ext == ".dic" || ext == ".dicom"))
      files.push_back(e.path().string());
  }
  std::sort(files.begin(), files.end());
  // mkdtemp rewrites the XXXXXX in dir's own buffer, so dir names the created directory
  // afterwards.
  std::string dir = (fs::temp_directory_path() / "zet-dicom-XXXXXX").string();
  ASSERT_NE(mkdtemp(dir.data()), nullptr);
  const std::string list = dir + "/files.txt";
  {
    std::ofstream out(list);
    for (const std::string& f : files) out << f << "\n";
  }
  // xargs splits the list on newlines only, so paths with spaces pass whole, and hands them to the
  // oracle script after the output directory; its error output is discarded.
  const std::string command = "cd / && xargs -d '\\n' /usr/bin/python3 '" ZET_TEST_DATA
                              "/../dicom_oracle.py' '" +
                              dir + "' < '" + list + "' 2>/dev/null";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  char buffer[8192];
  int compared = 0;
  // Each output line holds path, frame number, status and, last, the path of the peer's picture,
  // separated by tabs; a status of "fail" means the peer could not decode that frame.
  while (fgets(buffer, sizeof buffer, pipe)) {
    std::string line = buffer;
    while (!line.empty() && line.back() == '\n') line.pop_back();
    std::istringstream fields(line);
    std::string path, frameText, status, rest;
    std::getline(fields, path, '\t');
    std::getline(fields, frameText, '\t');
    std::getline(fields, status, '\t');
    std::getline(fields, rest);
    const int frame = std::atoi(frameText.c_str());

    TZEBitmap bitmap;
    TIOParams params;
    params.SetImageIndex(frame);
    bool aborting = false;
    TProgressRec progress;
    // The decoder reports failure through this flag, so a set flag or an empty bitmap counts as
    // ours failing.
    progress.Aborting = &aborting;
    TZEWideFileStream stream(path, fmOpenRead);
    DecodeDicomStream(stream, params, bitmap, false, progress);
    const bool oursOk = !aborting && !bitmap.IsEmpty();

    const std::string named = Difference(path + " " + params.DICOM_ErrorText);
    std::string outcome;
    // Four outcomes: both fail (nothing to report), only ours decodes, only the peer decodes, or
    // both decode and the pictures are compared; an empty outcome means agreement.
    if (status == "fail") {
      outcome = oursOk ? "only ours decodes it" : "";
    } else if (!oursOk) {
      outcome = "only the peer decodes it (" + params.DICOM_ErrorText + ")";
    } else {
      int w = 0, h = 0, channels = 0, ourChannels = 0;
      std::vector<uint8_t> theirs;
      const std::vector<uint8_t> ours = Ours(bitmap, ourChannels);
      if (!ReadPnm(rest, w, h, channels, theirs)) {
        outcome = "the peer's picture cannot be read";
      } else if (w != bitmap.Width() || h != bitmap.Height() || channels != ourChannels) {
        outcome = "size or channels differ";
      } else {
        int worst = 0;
        // The 8-bit samples are promoted to int before subtracting, so abs sees the signed
        // difference.
        for (size_t i = 0; i < ours.size(); ++i)
          worst = std::max(worst, std::abs(ours[i] - theirs[i]));
        // Rounding of the window ramp and of YCbCr conversion: two levels at most.
        if (worst > 2) outcome = "pixels differ by up to " + std::to_string(worst);
      }
      // Counts frames both decoders produced, whatever the comparison found.
      ++compared;
    }
    // A named difference explains the outcome; frames that match anyway need no excuse.
    if (named.empty()) {
      EXPECT_TRUE(outcome.empty()) << path << " frame " << frame << ": " << outcome;
    }
  }
  pclose(pipe);
  fs::remove_all(dir);
  // Requires at least one compared frame, so an oracle that printed nothing does not pass.
  EXPECT_GT(compared, 0);
}

}  // namespace
}  // namespace zet
