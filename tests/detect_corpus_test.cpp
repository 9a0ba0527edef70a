// Content detection against two outside opinions on the real files of the corpus: Pillow's
// format (when it knows the file) and otherwise the `file` command's description.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "loader/detect.h"
#include "imaging/format_ids.h"
#include "imaging/streams.h"

namespace zet {
namespace {

namespace fs = std::filesystem;

// Returns 0 for a format Pillow names that is not in the table. A JPEG2000 answer is narrowed to
// the codestream id when the file command's description mentions codestream.
int FromPillow(const std::string& format, const std::string& description) {
  static const std::map<std::string, int> formats = {
      {"BMP", ioBMP},  {"DIB", ioBMP}, {"GIF", ioGIF},      {"JPEG", ioJPEG},
      {"MPO", ioJPEG}, {"PNG", ioPNG}, {"TIFF", ioTIFF},    {"PCX", ioPCX},
      {"DCX", ioDCX},  {"ICO", ioICO}, {"CUR", ioCUR},      {"TGA", ioTGA},
      {"PPM", ioPXM},  {"PSD", ioPSD}, {"JPEG2000", ioJP2}, {"WMF", ioWMF}};
  const auto it = formats.find(format);
  if (it == formats.end()) return 0;
  if (it->second == ioJP2 && description.find("codestream") != std::string::npos) return ioJ2K;
  return it->second;
}

// The first prefix the description starts with wins, so the JPEG 2000 codestream entry must stay
// ahead of the plain JPEG 2000 one; returns 0 when none matches.
int FromFileCommand(const std::string& description) {
  static const std::pair<const char*, int> prefixes[] = {{"PC bitmap", ioBMP},
                                                         {"GIF image", ioGIF},
                                                         {"JPEG image", ioJPEG},
                                                         {"PNG image", ioPNG},
                                                         {"TIFF image", ioTIFF},
                                                         {"Big TIFF image", ioTIFF},
                                                         {"PCX", ioPCX},
                                                         {"MS Windows icon", ioICO},
                                                         {"MS Windows cursor", ioCUR},
                                                         {"Targa image", ioTGA},
                                                         {"Netpbm image", ioPXM},
                                                         {"JPEG 2000 codestream", ioJ2K},
                                                         {"JPEG 2000", ioJP2},
                                                         {"Adobe Photoshop", ioPSD},
                                                         {"DICOM medical", ioDICOM},
                                                         {"Windows metafile", ioWMF}};
  for (const auto& [prefix, id] : prefixes)
    if (description.rfind(prefix, 0) == 0) return id;
  return 0;
}

struct Expectation {
  int id;
  std::string reason;
};

std::map<std::string, Expectation> ReadExpectations() {
  std::map<std::string, Expectation> expectations;
  // Each line is a path relative to the corpus, a numeric id and a reason, separated by tabs.
  // Blank and # lines are skipped, and a missing file gives an empty map. A repeated path keeps
  // its last line, and a non-numeric id throws from std::stoi.
  std::ifstream in(std::string(ZET_TEST_DATA) + "/../detect_expectations.txt");
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    std::string path, id, reason;
    std::getline(fields, path, '\t');
    std::getline(fields, id, '\t');
    std::getline(fields, reason);
    expectations[path] = {std::stoi(id), reason};
  }
  return expectations;
}

TEST(DetectCorpusTest, AgreesWithPillowAndTheFileCommand) {
  const fs::path corpus = ZET_CORPUS;
  if (!fs::is_directory(corpus)) GTEST_SKIP() << "no corpus at " << corpus;
  if (access("/usr/bin/python3", X_OK) != 0) GTEST_SKIP() << "no /usr/bin/python3";

  // mkstemp replaces the X's with a unique name and creates the file; the descriptor is closed and
  // the file is reopened by name as a stream.
  char listName[] = "/tmp/zet-detect-corpus-XXXXXX";
  const int fd = mkstemp(listName);
  ASSERT_GE(fd, 0);
  close(fd);
  {
    std::ofstream list(listName);
    for (const auto& entry : fs::recursive_directory_iterator(corpus)) {
      const std::string ext = entry.path().extension().string();
      // Documentation and config files are left out, so only candidate images reach the helper.
      if (entry.is_regular_file() && ext != ".md" && ext != ".conf" && ext != ".txt")
        list << entry.path().string() << "\n";
    }
  }
  // The helper reads the path list on stdin and writes one row per file: path, Pillow's format and
  // the file command's description, separated by tabs.
  const std::string command =
      "/usr/bin/python3 " + std::string(ZET_TEST_DATA) + "/../corpus_formats.py < " + listName;
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string table;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, pipe)) > 0) table.append(buf, n);
  ASSERT_EQ(pclose(pipe), 0) << "the Pillow helper failed";
  fs::remove(listName);

  auto expectations = ReadExpectations();
  struct Tally {
    int files = 0, agree = 0, deliberate = 0, failures = 0;
  };
  std::map<int, Tally> tally;
  std::istringstream rows(table);
  std::string row;
  int checked = 0;
  while (std::getline(rows, row)) {
    std::istringstream fields(row);
    std::string path, pillow, description;
    std::getline(fields, path, '\t');
    std::getline(fields, pillow, '\t');
    std::getline(fields, description);
    // Pillow's answer is used first, and the file command only when Pillow gave no known format. A
    // file with neither a reference nor an expectation is not checked.
    int reference = FromPillow(pillow, description);
    if (reference == 0) reference = FromFileCommand(description);
    const std::string relative = fs::relative(path, corpus).string();
    const auto expected = expectations.find(relative);
    if (reference == 0 && expected == expectations.end()) continue;

    TZEWideFileStream stream(path, fmOpenRead | fmShareDenyWrite);
    const int ours = DetectStreamFormat(stream);
    // Files known only through an expectation are tallied under id 0.
    Tally& t = tally[reference];
    ++t.files;
    ++checked;
    // An expectation overrides both references and is erased once used, so anything left after the
    // loop names a file missing from the corpus.
    if (expected != expectations.end()) {
      EXPECT_EQ(ours, expected->second.id) << relative << " (" << expected->second.reason << ")";
      ours == expected->second.id ? ++t.deliberate : ++t.failures;
      expectations.erase(expected);
    } else {
      EXPECT_EQ(ours, reference) << relative << ": Pillow " << pillow << ", file: " << description;
      ours == reference ? ++t.agree : ++t.failures;
    }
  }
  for (const auto& [path, e] : expectations)
    ADD_FAILURE() << "expected file not in the corpus: " << path;
  // Catches a helper that ran but listed almost nothing.
  EXPECT_GT(checked, 100);

  std::printf("%-8s %6s %6s %10s %8s\n", "format", "files", "agree", "deliberate", "failed");
  for (const auto& [id, t] : tally)
    std::printf("%-8d %6d %6d %10d %8d\n", id, t.files, t.agree, t.deliberate, t.failures);
}

}  // namespace
}  // namespace zet
