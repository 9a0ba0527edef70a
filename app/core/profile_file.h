// Reader for language files as the profile-string service sees them: Windows-1252 or
// UTF-16 little-endian with a byte-order mark, section and key names compared without
// regard to case, values cut at 2047 characters.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zet {

inline constexpr size_t kMaxProfileValue = 2047;

class TProfileFile {
 public:
  // Reads the file whole; raises EZEFileError when it cannot be read.
  explicit TProfileFile(const std::string& path);
  // For tests and callers that already hold the decoded text.
  static TProfileFile FromText(std::string_view text);

  // True when the section has at least one key.
  bool SectionExists(std::string_view section) const;
  std::string ReadString(std::string_view section, std::string_view key,
                         std::string_view def) const;
  // The value as an integer; a missing or malformed value gives def.
  int ReadInteger(std::string_view section, std::string_view key, int def) const;

 private:
  TProfileFile() = default;
  void Parse(std::string_view text);

  struct TEntry {
    std::string key;
    std::string value;
  };
  struct TSection {
    std::string name;
    std::vector<TEntry> entries;
  };
  const TSection* Find(std::string_view section) const;

  std::vector<TSection> sections_;
};

}  // namespace zet
