/*
 * Parses a language file into sections of key/value pairs held in memory and answers lookups on
 * them. The constructor picks the decoding from the first two bytes, and Parse builds the sections
 * once. ReadString and ReadInteger then scan the sections in order, comparing names without regard
 * to ASCII case.
 */
#include "app/core/profile_file.h"

#include "app/core/common_func.h"
#include "app/core/mem_ini.h"
#include "app/core/str_util.h"
#include "app/core/text_codec.h"

namespace zet {

TProfileFile::TProfileFile(const std::string& path) {
  const std::vector<uint8_t> bytes = ReadFileBytes(path);
  // Only the little-endian mark switches to Unicode; everything else, a UTF-8 file
  // included, is 8-bit text.
  if (bytes.size() >= 2 && bytes[0] == 0xFF && bytes[1] == 0xFE) {
    // The two mark bytes are skipped before decoding; for example, FF FE 41 00 gives "A".
    Parse(DecodeUtf16(std::span(bytes).subspan(2), false));
  } else {
    Parse(DecodeCp1252(bytes));
  }
}

TProfileFile TProfileFile::FromText(std::string_view text) {
  TProfileFile f;
  f.Parse(text);
  return f;
}

void TProfileFile::Parse(std::string_view text) {
  TSection* current = nullptr;
  bool skipping = false;  // a repeated section name: the first one wins
  for (const std::string_view raw : SplitLines(text)) {
    const std::string line = Trim(raw);
    if (line.empty()) continue;
    if (line[0] == '[') {
      // A header without "]" takes the rest of the line as its name; for example, "[ Main" gives
      // "Main".
      const size_t close = line.find(']');
      const std::string name = Trim(std::string_view(line).substr(
          1, close == std::string::npos ? std::string::npos : close - 1));
      // A repeated header, compared without regard to case, is skipped together with its lines
      // until the next header.
      skipping = Find(name) != nullptr;
      current = skipping ? nullptr : &sections_.emplace_back(TSection{name, {}});
      continue;
    }
    if (!current || skipping) continue;
    const size_t eq = line.find('=');
    // Lines without "=" are dropped, as are lines before any header.
    if (eq == std::string::npos) continue;
    std::string value = Trim(std::string_view(line).substr(eq + 1));
    // One matching pair of quotes is stripped: "\"a b\"" gives "a b", while "'a\"" stays as it is.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front()) {
      value = value.substr(1, value.size() - 2);
    }
    current->entries.push_back({Trim(std::string_view(line).substr(0, eq)), std::move(value)});
  }
}

const TProfileFile::TSection* TProfileFile::Find(std::string_view section) const {
  for (const TSection& s : sections_) {
    if (SameText(s.name, section)) return &s;
  }
  return nullptr;
}

bool TProfileFile::SectionExists(std::string_view section) const {
  const TSection* s = Find(section);
  // A section whose header appeared but held no key lines counts as absent.
  return s && !s->entries.empty();
}

std::string TProfileFile::ReadString(std::string_view section, std::string_view key,
                                     std::string_view def) const {
  std::string_view value = def;
  if (const TSection* s = Find(section)) {
    for (const TEntry& e : s->entries) {
      if (SameText(e.key, key)) {
        value = e.value;
        break;
      }
    }
  }
  // The found value or def is cut to kMaxProfileValue UTF-16 units, so a long default is cut as
  // well.
  return CutToUtf16Units(value, kMaxProfileValue);
}

int TProfileFile::ReadInteger(std::string_view section, std::string_view key, int def) const {
  const std::string s = ReadString(section, key, "");
  return ParseIniInteger(s).value_or(def);
}

}  // namespace zet
