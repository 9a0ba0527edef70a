// Comparing our readers with Pillow on files Pillow and ImageMagick write: the Pillow helper
// run once over a list of files, and the outcome of one comparison. The real files of the
// corpus are compared in one place, tests/conformance_test.cpp.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace zet::oracle {

namespace fs = std::filesystem;

// A decoded picture as 0xRRGGBB values and alpha (255 where the file has none), top row
// first; not ok when the decoder rejected the file.
struct Picture {
  bool ok = false;
  int w = 0, h = 0;
  std::vector<uint32_t> rgb;
  std::vector<uint8_t> alpha;
  std::string reason;
};

inline std::vector<uint8_t> ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Skips the calling test when there is no Pillow.
#define ZET_REQUIRE_PILLOW()                                                         \
  do {                                                                               \
    if (std::system("/usr/bin/python3 -c 'import PIL' 2>/dev/null") != 0)            \
      GTEST_SKIP() << "no Pillow for /usr/bin/python3 (Debian package python3-pil)"; \
  } while (false)

// Pictures in one format written by Pillow and ImageMagick into a temporary folder (by
// tests/peer_files.py), removed again with this object.
class PeerFiles {
 public:
  explicit PeerFiles(const std::string& format) {
    std::string dirTemplate = (fs::temp_directory_path() / "zet-peers-XXXXXX").string();
    if (mkdtemp(dirTemplate.data()) == nullptr) return;
    dir_ = dirTemplate;
    const std::string command = "/usr/bin/python3 '" ZET_TEST_DATA "/../peer_files.py' " + format +
                                " '" + dir_.string() + "'";
    if (FILE* pipe = popen(command.c_str(), "r")) {
      char line[4096];
      while (fgets(line, sizeof line, pipe) != nullptr) {
        std::string path = line;
        while (!path.empty() && (path.back() == '\n' || path.back() == '\r')) path.pop_back();
        if (!path.empty()) files.push_back(path);
      }
      pclose(pipe);
    }
  }
  ~PeerFiles() {
    if (!dir_.empty()) fs::remove_all(dir_);
  }
  PeerFiles(const PeerFiles&) = delete;
  PeerFiles& operator=(const PeerFiles&) = delete;

  std::vector<fs::path> files;

 private:
  fs::path dir_;
};

// One file for Pillow: the path and, for multi-picture files, which picture (-1: Pillow's
// default).
struct Request {
  fs::path path;
  int index = -1;
};

// Decodes all requests with Pillow in one run of the helper script; `formats` are Pillow's
// format names, comma-separated.
inline std::vector<Picture> PillowPictures(const std::vector<Request>& requests,
                                           const std::string& formats) {
  std::string dirTemplate = (fs::temp_directory_path() / "zet-pillow-XXXXXX").string();
  const char* dir = mkdtemp(dirTemplate.data());
  if (dir == nullptr) return {};
  const fs::path work = dir;
  {
    std::ofstream list(work / "list.txt");
    for (const Request& r : requests) {
      list << r.path.string();
      if (r.index >= 0) list << '\t' << r.index;
      list << '\n';
    }
  }
  const std::string command = "/usr/bin/python3 '" ZET_TEST_DATA "/../bmp_pillow.py' '" +
                              work.string() + "' '" + (work / "list.txt").string() + "' " + formats;
  std::vector<Picture> out;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char line[4096];
    while (fgets(line, sizeof line, pipe) != nullptr) {
      Picture p;
      std::istringstream words(line);
      std::string status;
      int channels = 0;
      words >> status;
      if (status == "ok" && (words >> p.w >> p.h >> channels)) {
        const std::vector<uint8_t> raw = ReadFile(work / (std::to_string(out.size()) + ".raw"));
        const size_t n = static_cast<size_t>(p.w) * p.h;
        if (raw.size() == n * channels) {
          p.ok = true;
          for (size_t i = 0; i < n; ++i) {
            const uint8_t* px = raw.data() + i * channels;
            p.rgb.push_back(uint32_t{px[0]} << 16 | px[1] << 8 | px[2]);
            p.alpha.push_back(channels == 4 ? px[3] : 255);
          }
        }
      } else {
        p.reason = line;
      }
      out.push_back(std::move(p));
    }
    pclose(pipe);
  }
  fs::remove_all(work);
  return out;
}

enum class Outcome {
  kIdentical,
  kWithinTolerance,  // no channel differs by more than the tolerance
  kBothReject,
  kPixelsDiffer,
  kAlphaDiffers,
  kOnlyWeDecode,
  kOnlyPillowDecodes
};

inline const char* OutcomeName(Outcome o) {
  switch (o) {
    case Outcome::kIdentical:
      return "identical";
    case Outcome::kWithinTolerance:
      return "within tolerance";
    case Outcome::kBothReject:
      return "rejected by both";
    case Outcome::kPixelsDiffer:
      return "pixels differ";
    case Outcome::kAlphaDiffers:
      return "alpha differs";
    case Outcome::kOnlyWeDecode:
      return "only we decode it";
    case Outcome::kOnlyPillowDecodes:
      return "only Pillow decodes it";
  }
  return "?";
}

inline int ChannelDistance(uint32_t a, uint32_t b) {
  int d = 0;
  for (int shift = 0; shift < 24; shift += 8)
    d = std::max(
        d, std::abs(static_cast<int>((a >> shift) & 255) - static_cast<int>((b >> shift) & 255)));
  return d;
}

// compareAlpha false: only the colours count. hiddenColours false: the colour of a pixel
// that is fully transparent in our picture does not count.
inline Outcome Compare(const Picture& ours, const Picture& theirs, int tolerance = 0,
                       bool compareAlpha = true, bool hiddenColours = true) {
  if (!ours.ok && !theirs.ok) return Outcome::kBothReject;
  if (!theirs.ok) return Outcome::kOnlyWeDecode;
  if (!ours.ok) return Outcome::kOnlyPillowDecodes;
  if (ours.w != theirs.w || ours.h != theirs.h) return Outcome::kPixelsDiffer;
  int worst = 0;
  for (size_t i = 0; i < ours.rgb.size(); ++i)
    if (hiddenColours || ours.alpha[i] != 0)
      worst = std::max(worst, ChannelDistance(ours.rgb[i], theirs.rgb[i]));
  if (worst > tolerance) return Outcome::kPixelsDiffer;
  if (compareAlpha && ours.alpha != theirs.alpha) return Outcome::kAlphaDiffers;
  return worst == 0 ? Outcome::kIdentical : Outcome::kWithinTolerance;
}

inline std::string FirstDifference(const Picture& ours, const Picture& theirs) {
  if (!ours.ok || !theirs.ok) return theirs.ok ? "" : "Pillow: " + theirs.reason;
  if (ours.w != theirs.w || ours.h != theirs.h)
    return "size " + std::to_string(ours.w) + "x" + std::to_string(ours.h) + " vs " +
           std::to_string(theirs.w) + "x" + std::to_string(theirs.h);
  for (size_t i = 0; i < ours.rgb.size(); ++i) {
    if (ours.rgb[i] != theirs.rgb[i] || ours.alpha[i] != theirs.alpha[i]) {
      char text[128];
      std::snprintf(text, sizeof text, "at (%zu, %zu): ours %06X/%u, Pillow's %06X/%u", i % ours.w,
                    i / ours.w, ours.rgb[i], ours.alpha[i], theirs.rgb[i], theirs.alpha[i]);
      return text;
    }
  }
  return "none";
}

// Files where a reader deliberately differs from Pillow, by base name.
struct Deliberate {
  const char* file;
  Outcome outcome;
  const char* reason;
  // For kPixelsDiffer: when not 0, ours must equal Pillow's colours ANDed with this.
  uint32_t pillowMask = 0;
};

// Checks each outcome against the deliberate list (anything unlisted must be identical,
// within tolerance or rejected by both) and prints a summary line.
class Tally {
 public:
  Tally(const char* what, std::initializer_list<Deliberate> deliberate) : what_(what) {
    for (const Deliberate& d : deliberate) deliberate_[d.file] = d;
  }

  void Check(const std::string& label, const std::string& baseName, Outcome outcome,
             const Picture& ours, const Picture& theirs) {
    counts_[outcome]++;
    ++files_;
    const auto found = deliberate_.find(baseName);
    const bool fine = outcome == Outcome::kIdentical || outcome == Outcome::kBothReject ||
                      outcome == Outcome::kWithinTolerance;
    if (found != deliberate_.end()) {
      used_.insert(baseName);
      if (found->second.pillowMask != 0 && outcome == Outcome::kPixelsDiffer &&
          ours.w == theirs.w && ours.h == theirs.h) {
        std::vector<uint32_t> masked = theirs.rgb;
        for (uint32_t& px : masked) px &= found->second.pillowMask;
        EXPECT_EQ(ours.rgb, masked) << label << ": not just the low bits differ";
      }
      EXPECT_EQ(outcome, found->second.outcome)
          << label << ": expected " << OutcomeName(found->second.outcome) << " ("
          << found->second.reason << "), got " << OutcomeName(outcome) << ", "
          << FirstDifference(ours, theirs);
    } else {
      EXPECT_TRUE(fine) << label << ": " << OutcomeName(outcome) << ", "
                        << FirstDifference(ours, theirs);
    }
  }

  ~Tally() {
    for (const auto& [name, d] : deliberate_)
      EXPECT_TRUE(used_.count(name) != 0) << name << " is listed but was not compared";
    std::printf(
        "%s: %d pictures: %d identical, %d within tolerance, %d rejected by both, %d "
        "deliberately different\n",
        what_, files_, counts_[Outcome::kIdentical], counts_[Outcome::kWithinTolerance],
        counts_[Outcome::kBothReject],
        files_ - counts_[Outcome::kIdentical] - counts_[Outcome::kWithinTolerance] -
            counts_[Outcome::kBothReject]);
  }

 private:
  const char* what_;
  std::map<std::string, Deliberate> deliberate_;
  std::set<std::string> used_;
  std::map<Outcome, int> counts_;
  int files_ = 0;
};

}  // namespace zet::oracle
