// The smallest useful read of a TIFF-structured file: the header and one image file
// directory with each entry's tag, type, count and raw value field. Content detection
// uses it; the TIFF reader builds its directory reader on the same ground.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace zet {

class TZEStream;

struct TTIFFHeader {
  bool bigEndian = false;  // "MM"
  bool bigTIFF = false;    // version 43, 64-bit offsets
  uint64_t firstIFD = 0;   // relative to the start of the header
};

struct TTIFFDirEntry {
  uint16_t tag = 0;
  uint16_t type = 0;
  uint64_t count = 0;
  uint8_t value[8] = {};  // the value field as stored (4 bytes, or 8 in BigTIFF)
};

class TTIFFDirectory {
 public:
  // Reads the header at the stream's current position; none when it is not a TIFF header.
  static std::optional<TTIFFHeader> ReadHeader(TZEStream& stream);
  // Reads the directory at `offset` (relative to `start`). Fails when the directory
  // does not fit in the stream or holds more entries than any real file does.
  bool Read(TZEStream& stream, int64_t start, const TTIFFHeader& header, uint64_t offset);

  const TTIFFDirEntry* Find(uint16_t tag) const;
  bool Has(uint16_t tag) const { return Find(tag) != nullptr; }
  // The first value of a BYTE, SHORT or LONG entry held in the value field.
  std::optional<uint32_t> InlineValue(uint16_t tag) const;
  const std::vector<TTIFFDirEntry>& Entries() const { return entries_; }
  uint64_t NextIFD() const { return next_; }

  static constexpr uint64_t kMaxEntries = 4096;

 private:
  bool bigEndian_ = false;
  std::vector<TTIFFDirEntry> entries_;
  uint64_t next_ = 0;
};

}  // namespace zet
