// Build-time helper: prints what the desktop learns about the formats this build reads.
//   zetmime desktop            the MimeType value of the desktop entry ("a;b;...;")
//   zetmime shared-mime-info   the shared MIME info package for what the desktop's
//                              database lacks (own types, extra globs)
//   zetmime extensions         "extension type" per line, lower case, for the tests
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "loader/mime_types.h"

namespace {

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

void PrintDesktopList(const std::vector<const zet::TMimeTypeRow*>& rows) {
  std::vector<std::string_view> seen;
  for (const zet::TMimeTypeRow* row : rows) {
    if (std::find(seen.begin(), seen.end(), row->type) != seen.end()) continue;
    seen.push_back(row->type);
    std::printf("%.*s;", static_cast<int>(row->type.size()), row->type.data());
  }
  std::printf("\n");
}

// One <mime-type> element per type with an own glob, in the order of first appearance.
void PrintSharedMimeInfo(const std::vector<const zet::TMimeTypeRow*>& rows) {
  std::printf(
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<mime-info xmlns=\"http://www.freedesktop.org/standards/shared-mime-info\">\n");
  std::vector<std::string_view> done;
  for (const zet::TMimeTypeRow* row : rows) {
    if (!row->ownGlob || std::find(done.begin(), done.end(), row->type) != done.end()) continue;
    done.push_back(row->type);
    std::printf("  <mime-type type=\"%.*s\">\n", static_cast<int>(row->type.size()),
                row->type.data());
    if (!row->comment.empty())
      std::printf("    <comment>%.*s</comment>\n", static_cast<int>(row->comment.size()),
                  row->comment.data());
    if (!row->subClassOf.empty())
      std::printf("    <sub-class-of type=\"%.*s\"/>\n", static_cast<int>(row->subClassOf.size()),
                  row->subClassOf.data());
    for (const zet::TMimeTypeRow* same : rows) {
      if (same->type == row->type && same->ownGlob)
        std::printf("    <glob pattern=\"*.%s\"/>\n", Lower(same->extension).c_str());
    }
    std::printf("  </mime-type>\n");
  }
  std::printf("</mime-info>\n");
}

}  // namespace

int main(int argc, char** argv) {
  const std::string_view mode = argc == 2 ? argv[1] : "";
  const std::vector<const zet::TMimeTypeRow*> rows = zet::ReadableMimeTypeRows();
  if (mode == "desktop") {
    PrintDesktopList(rows);
  } else if (mode == "shared-mime-info") {
    PrintSharedMimeInfo(rows);
  } else if (mode == "extensions") {
    for (const zet::TMimeTypeRow* row : rows)
      std::printf("%s %.*s\n", Lower(row->extension).c_str(), static_cast<int>(row->type.size()),
                  row->type.data());
  } else {
    std::fprintf(stderr, "usage: zetmime desktop|shared-mime-info|extensions\n");
    return 2;
  }
  return 0;
}
