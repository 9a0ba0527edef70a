// An ini file held in memory: read whole on creation, written whole by UpdateFile in the
// encoding it was read with. Section and key names compare without regard to case.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/core/text_codec.h"

namespace zet {

// Integer as the settings store it: optional sign, decimal or "$"/"0x" hexadecimal,
// 32-bit. Anything else gives nothing.
std::optional<int> ParseIniInteger(std::string_view s);

class TMemIniFile {
 public:
  // A missing file reads as empty and is written in newFileEncoding; a file that exists
  // but cannot be read raises EZEFileError.
  explicit TMemIniFile(std::string path, TTextEncoding newFileEncoding = TTextEncoding::teAnsi);

  // Replaces the content with the lines of text.
  void SetText(std::string_view text);
  std::string Text() const;

  bool FileExisted() const { return existed_; }
  const std::string& FileName() const { return path_; }
  void SetFileName(std::string path) { path_ = std::move(path); }
  TTextEncoding Encoding() const { return encoding_; }
  void SetEncoding(TTextEncoding encoding) { encoding_ = encoding; }

  std::string ReadString(std::string_view section, std::string_view key,
                         std::string_view def) const;
  int ReadInteger(std::string_view section, std::string_view key, int def) const;
  // Stored as an integer; any value other than 0 is true.
  bool ReadBool(std::string_view section, std::string_view key, bool def) const;
  // Every line of the section as name "=" value, in file order.
  std::vector<std::string> ReadSectionValues(std::string_view section) const;
  bool SectionExists(std::string_view section) const;

  void WriteString(std::string_view section, std::string_view key, std::string_view value);
  void WriteInteger(std::string_view section, std::string_view key, int value);
  void WriteBool(std::string_view section, std::string_view key, bool value);

  // Writes the whole file; raises EZEFileError.
  void UpdateFile() const;

 private:
  struct TEntry {
    std::string name;
    std::string value;
    bool hasValue = true;  // false for a line without "=", kept as it stands
  };
  struct TSection {
    std::string name;
    std::vector<TEntry> entries;
  };

  const TSection* FindSection(std::string_view name) const;
  TSection* FindSection(std::string_view name);
  const TEntry* FindEntry(std::string_view section, std::string_view key) const;
  TEntry* FindEntry(std::string_view section, std::string_view key);

  std::string path_;
  TTextEncoding encoding_;
  bool existed_ = false;
  std::vector<TSection> sections_;
};

}  // namespace zet
