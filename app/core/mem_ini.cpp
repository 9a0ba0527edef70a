/*
 * Keeps an INI file in memory: the constructor reads and decodes it once by its byte order mark,
 * SetText parses it into sections and entries, the Read and Write methods work on that copy, and
 * UpdateFile writes the whole text back in the file's encoding. Sections and keys match without
 * case, the first match wins, and blank and ";" lines are not kept.
 */
#include "app/core/mem_ini.h"

#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <utility>

#include "app/core/common_func.h"
#include "app/core/str_util.h"

namespace zet {

std::optional<int> ParseIniInteger(std::string_view s) {
  size_t i = 0;
  bool negative = false;
  // "-$10" gives -16, and "+7" gives 7.
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  int base = 10;
  if (i < s.size() && s[i] == '$') {
    base = 16, ++i;
  } else if (i + 1 < s.size() && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X')) {
    base = 16, i += 2;
  }
  if (i >= s.size()) return std::nullopt;
  int64_t value = 0;
  for (; i < s.size(); ++i) {
    const char c = s[i];
    int digit;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (base == 16 && c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
    } else if (base == 16 && c >= 'A' && c <= 'F') {
      digit = c - 'A' + 10;
    } else {
      // Any other character, including blanks, makes the whole value unusable, so ReadInteger
      // returns its default.
      return std::nullopt;
    }
    value = value * base + digit;
    // Hexadecimal covers the full 32 bits, as "$FFFFFFFF" means -1.
    if (value > (base == 16 ? int64_t{UINT32_MAX} : int64_t{INT32_MAX} + 1)) return std::nullopt;
  }
  if (base == 16) {
    // "$FFFFFFFF" is 4294967295, which as a 32-bit value is -1.
    value = static_cast<int32_t>(static_cast<uint32_t>(value));
    return static_cast<int>(negative ? -value : value);
  }
  if (negative) value = -value;
  if (value > INT32_MAX || value < INT32_MIN) return std::nullopt;
  return static_cast<int>(value);
}

TMemIniFile::TMemIniFile(std::string path, TTextEncoding newFileEncoding)
    : path_(std::move(path)), encoding_(newFileEncoding) {
  struct stat st {};
  // Only a missing file gives an empty ini that keeps the requested encoding and reports
  // FileExisted() false; any other stat failure goes on to read the file.
  if (::stat(path_.c_str(), &st) != 0 && errno == ENOENT) return;
  const TDecodedText decoded = DecodeWithBom(ReadFileBytes(path_));
  existed_ = true;
  // An existing file keeps its own encoding, replacing newFileEncoding.
  encoding_ = decoded.encoding;
  SetText(decoded.text);
}

void TMemIniFile::SetText(std::string_view text) {
  sections_.clear();
  TSection* current = nullptr;
  for (const std::string_view raw : SplitLines(text)) {
    const std::string line = Trim(raw);
    if (line.empty() || line[0] == ';') continue;
    if (line.front() == '[' && line.back() == ']') {
      const std::string name = Trim(std::string_view(line).substr(1, line.size() - 2));
      current = FindSection(name);
      // A repeated section, in any case, merges into the first one.
      if (!current) current = &sections_.emplace_back(TSection{name, {}});
      continue;
    }
    // Lines before the first section are dropped.
    if (!current) continue;
    const size_t eq = line.find('=');
    if (eq == std::string::npos) {
      // A line without "=" is kept for ReadSectionValues and Text, but FindEntry skips it.
      current->entries.push_back({line, "", false});
    } else {
      current->entries.push_back({Trim(std::string_view(line).substr(0, eq)),
                                  Trim(std::string_view(line).substr(eq + 1)), true});
    }
  }
}

std::string TMemIniFile::Text() const {
  std::string out;
  for (const TSection& s : sections_) {
    // Lines end in CRLF, and a blank line follows each section.
    out += "[" + s.name + "]\r\n";
    for (const TEntry& e : s.entries) {
      out += e.hasValue ? e.name + "=" + e.value : e.name;
      out += "\r\n";
    }
    out += "\r\n";
  }
  return out;
}

const TMemIniFile::TSection* TMemIniFile::FindSection(std::string_view name) const {
  for (const TSection& s : sections_) {
    if (SameText(s.name, name)) return &s;
  }
  return nullptr;
}

TMemIniFile::TSection* TMemIniFile::FindSection(std::string_view name) {
  return const_cast<TSection*>(std::as_const(*this).FindSection(name));
}

TMemIniFile::TEntry* TMemIniFile::FindEntry(std::string_view section, std::string_view key) {
  return const_cast<TEntry*>(std::as_const(*this).FindEntry(section, key));
}

const TMemIniFile::TEntry* TMemIniFile::FindEntry(std::string_view section,
                                                  std::string_view key) const {
  const TSection* s = FindSection(section);
  if (!s) return nullptr;
  for (const TEntry& e : s->entries) {
    // With duplicate keys the first one is read and written.
    if (e.hasValue && SameText(e.name, key)) return &e;
  }
  return nullptr;
}

std::string TMemIniFile::ReadString(std::string_view section, std::string_view key,
                                    std::string_view def) const {
  const TEntry* e = FindEntry(section, key);
  return e ? e->value : std::string(def);
}

int TMemIniFile::ReadInteger(std::string_view section, std::string_view key, int def) const {
  const TEntry* e = FindEntry(section, key);
  if (!e) return def;
  return ParseIniInteger(e->value).value_or(def);
}

bool TMemIniFile::ReadBool(std::string_view section, std::string_view key, bool def) const {
  // Any nonzero integer reads as true; a value that does not parse yields def.
  return ReadInteger(section, key, def ? 1 : 0) != 0;
}

std::vector<std::string> TMemIniFile::ReadSectionValues(std::string_view section) const {
  std::vector<std::string> lines;
  if (const TSection* s = FindSection(section)) {
    for (const TEntry& e : s->entries)
      lines.push_back(e.hasValue ? e.name + "=" + e.value : e.name);
  }
  return lines;
}

bool TMemIniFile::SectionExists(std::string_view section) const {
  return FindSection(section) != nullptr;
}

void TMemIniFile::WriteString(std::string_view section, std::string_view key,
                              std::string_view value) {
  if (TEntry* e = FindEntry(section, key)) {
    e->value = std::string(value);
    return;
  }
  TSection* s = FindSection(section);
  // A new section goes at the end with the name as given; a new key goes at the end of its
  // section.
  if (!s) s = &sections_.emplace_back(TSection{std::string(section), {}});
  s->entries.push_back({std::string(key), std::string(value), true});
}

void TMemIniFile::WriteInteger(std::string_view section, std::string_view key, int value) {
  WriteString(section, key, std::to_string(value));
}

void TMemIniFile::WriteBool(std::string_view section, std::string_view key, bool value) {
  WriteString(section, key, value ? "1" : "0");
}

void TMemIniFile::UpdateFile() const {
  // The whole file is rewritten; comments and blank lines dropped by SetText are lost.
  WriteFileBytes(path_, EncodeText(Text(), encoding_));
}

}  // namespace zet
