// The metadata of every JPEG and TIFF file of the corpus against exiftool's reading of the
// same file: orientation, capture date, resolution, make and model, GPS position. Each
// deliberate difference is listed in exif_conformance.txt with its reason.
//
// ZET_EXIF_CONFORMANCE_LIST=FILE writes the differences observed to FILE, a start for the
// lines of new files.
#include <fnmatch.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "loader/io.h"

namespace zet {
namespace {

// The order matters: entry i names exiftool's column 1 + i and the case i of Agrees and OurValue.
// The names are also what exif_conformance.txt lines use.
const char* const kFields[] = {
    "Orientation", "DateTimeOriginal", "XResolution", "YResolution", "Make",
    "Model",       "GPSLatitude",      "GPSLongitude"};
constexpr int kFieldCount = 8;

// getline yields nothing after a trailing tab, so an empty last column is added back. "a\tb\t"
// gives "a", "b", "". An empty line gives no columns and fails the column-count check.
std::vector<std::string> Split(const std::string& line) {
  std::vector<std::string> cols;
  std::stringstream ss(line);
  std::string col;
  while (std::getline(ss, col, '\t')) cols.push_back(col);
  if (!line.empty() && line.back() == '\t') cols.push_back("");
  return cols;
}

// EXIF texts are 8-bit; exiftool reads them as Latin-1 and prints UTF-8, and drops the
// trailing blanks some cameras pad their names with.
std::string Latin1Trimmed(const std::string& raw) {
  std::string out;
  // Bytes below 0x80 pass through; a higher byte becomes two UTF-8 bytes, e.g. 0xE9 becomes 0xC3
  // 0xA9. The lead byte can only be 0xC2 or 0xC3 since c >> 6 is 2 or 3.
  for (unsigned char c : raw) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else {
      out += static_cast<char>(0xC0 | c >> 6);
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  while (!out.empty() && (out.back() == ' ' || out.back() == '\0')) out.pop_back();
  return out;
}

struct Ours {
  bool read = false;
  TIOParams params;
};

// A reader exception counts as not read, but whatever fields the reader had filled are still
// copied and compared.
Ours ReadOurs(const std::string& path) {
  Ours ours;
  TZetIO io;
  try {
    ours.read = io.ParamsFromFile(path);
  } catch (const std::exception&) {
    ours.read = false;
  }
  // Only the TIOExifFields part of io.Params is copied; the other TIOParams fields of ours keep
  // their defaults.
  static_cast<TIOExifFields&>(ours.params) = static_cast<const TIOExifFields&>(io.Params);
  return ours;
}

bool NumberEquals(const std::string& theirs, double ours, double tolerance) {
  const double v = std::strtod(theirs.c_str(), nullptr);
  // The tolerance is relative above magnitude 1 and absolute below it. For 300 with tolerance
  // 1e-4, the allowed difference is 0.03; for 0.5 it is 1e-4. A column strtod cannot read counts
  // as 0.
  return std::fabs(v - ours) <= tolerance * std::max(1.0, std::fabs(v));
}

// Whether our value of field i agrees with exiftool's column (empty: the file has none).
bool Agrees(int i, const std::string& theirs, const TIOParams& p) {
  // An empty column accepts any of our numbers for orientation and resolution. For text fields our
  // trimmed value must then be empty, and GPS values must be exactly 0. Orientation has tolerance
  // 0, so it must match exactly.
  switch (i) {
    case 0:
      return theirs.empty() || NumberEquals(theirs, p.EXIF_Orientation, 0);
    case 1:
      return theirs == Latin1Trimmed(p.EXIF_DateTimeOriginal);
    case 2:
      return theirs.empty() || NumberEquals(theirs, p.EXIF_XResolution, 1e-4);
    case 3:
      return theirs.empty() || NumberEquals(theirs, p.EXIF_YResolution, 1e-4);
    case 4:
      return theirs == Latin1Trimmed(p.EXIF_Make);
    case 5:
      return theirs == Latin1Trimmed(p.EXIF_Model);
    case 6:
      return theirs.empty() ? p.EXIF_GPSLatitude() == 0
                            : NumberEquals(theirs, p.EXIF_GPSLatitude(), 1e-6);
    default:
      return theirs.empty() ? p.EXIF_GPSLongitude() == 0
                            : NumberEquals(theirs, p.EXIF_GPSLongitude(), 1e-6);
  }
}

// Used only in messages and the difference list. Texts are shown raw, without the Latin-1
// conversion Agrees applies.
std::string OurValue(int i, const TIOParams& p) {
  char buf[64];
  switch (i) {
    case 0:
      return std::to_string(p.EXIF_Orientation);
    case 1:
      return p.EXIF_DateTimeOriginal;
    case 2:
      std::snprintf(buf, sizeof buf, "%.6g", p.EXIF_XResolution);
      return buf;
    case 3:
      std::snprintf(buf, sizeof buf, "%.6g", p.EXIF_YResolution);
      return buf;
    case 4:
      return p.EXIF_Make;
    case 5:
      return p.EXIF_Model;
    case 6:
      std::snprintf(buf, sizeof buf, "%.9g", p.EXIF_GPSLatitude());
      return buf;
    default:
      std::snprintf(buf, sizeof buf, "%.9g", p.EXIF_GPSLongitude());
      return buf;
  }
}

struct Rule {
  std::string pattern;
  std::set<std::string> fields;  // "all" for every field
  int line;
  // Set once any difference is covered by this rule; a rule still unset at the end fails the run.
  bool used = false;
};

std::vector<Rule> ReadTable(const std::string& path) {
  std::vector<Rule> rules;
  // A missing table leaves the stream failed and gives no rules, so every difference fails.
  std::ifstream in(path);
  std::string line;
  for (int n = 1; std::getline(in, line); ++n) {
    // Everything from '#' on is a comment. A line that is blank once that is cut has no pattern
    // and is skipped, yet n still counts it, so reported line numbers match the file.
    const std::string body = line.substr(0, line.find('#'));
    std::stringstream ss(body);
    Rule rule;
    rule.line = n;
    if (!(ss >> rule.pattern)) continue;
    for (std::string f; ss >> f;) rule.fields.insert(f);
    rules.push_back(rule);
  }
  return rules;
}

TEST(ExifConformanceTest, CorpusAgreesWithExiftool) {
  const std::string corpus = ZET_CORPUS;
  if (!std::filesystem::is_directory(corpus)) GTEST_SKIP() << "no corpus";
  const std::string command =
      "python3 " + std::string(ZET_TEST_SOURCE) + "/exif_exiftool.py '" + corpus + "' 2>/dev/null";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string output;
  char buf[4096];
  for (size_t n; (n = fread(buf, 1, sizeof buf, pipe)) > 0;) output.append(buf, n);
  const int status = pclose(pipe);
  // The script exits with 3 when exiftool is not installed; any other non-zero status fails the
  // run.
  if (WIFEXITED(status) && WEXITSTATUS(status) == 3) GTEST_SKIP() << "exiftool is not installed";
  ASSERT_EQ(status, 0);

  std::vector<Rule> rules = ReadTable(std::string(ZET_TEST_SOURCE) + "/exif_conformance.txt");
  std::ofstream list;
  if (const char* listPath = std::getenv("ZET_EXIF_CONFORMANCE_LIST")) list.open(listPath);
  std::stringstream lines(output);
  int files = 0, compared = 0;
  for (std::string line; std::getline(lines, line);) {
    const std::vector<std::string> cols = Split(line);
    ASSERT_EQ(cols.size(), 1u + kFieldCount) << line;
    // Table patterns are matched against this "corpus/"-prefixed key, not against the file system
    // path.
    const std::string key = "corpus/" + cols[0];
    ++files;
    const Ours ours = ReadOurs(corpus + "/" + cols[0]);
    std::vector<std::string> differing;
    for (int i = 0; i < kFieldCount; ++i) {
      // Counts the values exiftool reported, whether or not they agree.
      if (!cols[1 + i].empty()) ++compared;
      if (!Agrees(i, cols[1 + i], ours.params)) differing.push_back(kFields[i]);
    }
    if (!differing.empty() && list.is_open()) {
      list << key;
      for (const std::string& f : differing) list << ' ' << f;
      // The values go after '#', so a written line can be copied into the table unchanged.
      list << " #";
      for (const std::string& f : differing) {
        // Always found, since differing only holds names taken from kFields.
        const int i = static_cast<int>(std::find(std::begin(kFields), std::end(kFields), f) -
                                       std::begin(kFields));
        list << ' ' << f << " exiftool=\"" << cols[1 + i] << "\" ours=\""
             << OurValue(i, ours.params) << '"';
      }
      list << '\n';
    }
    for (const std::string& f : differing) {
      bool listed = false;
      for (Rule& r : rules) {
        // With flags 0, '*' also matches '/', so one pattern can cover a whole subdirectory. Every
        // matching rule is marked used, not only the first.
        if (fnmatch(r.pattern.c_str(), key.c_str(), 0) == 0 &&
            (r.fields.count(f) || r.fields.count("all"))) {
          r.used = listed = true;
        }
      }
      if (!listed) {
        const int i = static_cast<int>(std::find(std::begin(kFields), std::end(kFields), f) -
                                       std::begin(kFields));
        ADD_FAILURE() << key << ": " << f << " exiftool \"" << cols[1 + i] << "\", ours \""
                      << OurValue(i, ours.params) << "\"" << (ours.read ? "" : " (not read)");
      }
    }
  }
  // A table line that covers no observed difference fails, so the table cannot keep entries that
  // no longer apply.
  for (const Rule& r : rules)
    EXPECT_TRUE(r.used) << "exif_conformance.txt line " << r.line << " (" << r.pattern
                        << ") names no difference";
  EXPECT_GT(files, 0);
  std::printf("%d files, %d values compared\n", files, compared);
}

}  // namespace
}  // namespace zet
