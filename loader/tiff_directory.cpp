/*
 * Parses the TIFF header and one image file directory from a stream into plain entries, decoding
 * multi-byte fields in the byte order the header names. ReadHeader must come first, because its
 * byte order, BigTIFF flag and first directory offset feed Read. Read fills the entry list and the
 * next-directory offset that Find, InlineValue and NextIFD then serve, and it clears the previous
 * directory's state each time it starts.
 */
#include "loader/tiff_directory.h"

#include <cstring>

#include "imaging/streams.h"

namespace zet {

namespace {

// Assembles n bytes least significant first, reading them back to front for big-endian data: the
// bytes 00 2A give 42 big-endian and 0x2A00 little-endian.
uint64_t Get(const uint8_t* p, int n, bool bigEndian) {
  uint64_t v = 0;
  for (int i = 0; i < n; ++i) v |= static_cast<uint64_t>(p[bigEndian ? n - 1 - i : i]) << (8 * i);
  return v;
}

}  // namespace

std::optional<TTIFFHeader> TTIFFDirectory::ReadHeader(TZEStream& stream) {
  uint8_t h[16];
  // Asks for 16 bytes, enough for a BigTIFF header. A classic header needs only the first 8, so a
  // stream of 8 to 15 bytes still passes for version 42. The stream is left just past whatever was
  // read.
  const int64_t got = stream.Read(h, sizeof h);
  if (got < 8) return std::nullopt;
  TTIFFHeader header;
  if (h[0] == 'I' && h[1] == 'I') {
    header.bigEndian = false;
  } else if (h[0] == 'M' && h[1] == 'M') {
    header.bigEndian = true;
  } else {
    return std::nullopt;
  }
  const uint64_t version = Get(h + 2, 2, header.bigEndian);
  if (version == 42) {
    header.firstIFD = Get(h + 4, 4, header.bigEndian);
  } else if (version == 43) {
    // BigTIFF: offset size 8, a zero word, then the 64-bit offset.
    if (got < 16 || Get(h + 4, 2, header.bigEndian) != 8 || Get(h + 6, 2, header.bigEndian) != 0)
      return std::nullopt;
    header.bigTIFF = true;
    header.firstIFD = Get(h + 8, 8, header.bigEndian);
  } else {
    return std::nullopt;
  }
  return header;
}

bool TTIFFDirectory::Read(TZEStream& stream, int64_t start, const TTIFFHeader& header,
                          uint64_t offset) {
  entries_.clear();
  next_ = 0;
  bigEndian_ = header.bigEndian;
  // Offsets count from start, so the usable size is the part of the stream past it. An offset
  // under 8 would point into the header itself. The checks below keep the count field and every
  // entry inside this size.
  const uint64_t size = static_cast<uint64_t>(stream.Size() - start);
  const int countSize = header.bigTIFF ? 8 : 2;
  const int entrySize = header.bigTIFF ? 20 : 12;
  const int offsetSize = header.bigTIFF ? 8 : 4;
  if (offset < 8 || offset >= size || size - offset < static_cast<uint64_t>(countSize))
    return false;
  stream.Seek(start + static_cast<int64_t>(offset), TSeekOrigin::soBeginning);
  uint8_t buf[20];
  if (!stream.ReadExact(buf, countSize)) return false;
  const uint64_t count = Get(buf, countSize, bigEndian_);
  // count is capped at kMaxEntries before the multiplication, so count * entrySize stays at most
  // 4096 * 20 and cannot overflow.
  if (count == 0 || count > kMaxEntries ||
      count * entrySize > size - offset - static_cast<uint64_t>(countSize))
    return false;
  entries_.reserve(static_cast<size_t>(count));
  for (uint64_t i = 0; i < count; ++i) {
    if (!stream.ReadExact(buf, entrySize)) return false;
    TTIFFDirEntry e;
    e.tag = static_cast<uint16_t>(Get(buf, 2, bigEndian_));
    e.type = static_cast<uint16_t>(Get(buf + 2, 2, bigEndian_));
    e.count = Get(buf + 4, header.bigTIFF ? 8 : 4, bigEndian_);
    // Copies the value field raw, 4 or 8 bytes, and leaves byte-order decoding to InlineValue; in
    // classic TIFF the last 4 bytes of value stay zero.
    std::memcpy(e.value, buf + (header.bigTIFF ? 12 : 8), offsetSize);
    entries_.push_back(e);
  }
  // The next-directory offset is optional here: if it cannot be read, next_ stays 0, which reads
  // as the end of the chain, and the directory still counts as read.
  if (stream.ReadExact(buf, offsetSize)) next_ = Get(buf, offsetSize, bigEndian_);
  return true;
}

const TTIFFDirEntry* TTIFFDirectory::Find(uint16_t tag) const {
  for (const TTIFFDirEntry& e : entries_)
    if (e.tag == tag) return &e;
  return nullptr;
}

// Returns only the first value, taken from the front of the value field. Types other than BYTE,
// UNDEFINED, SHORT and LONG give none, as do entries with a zero count.
std::optional<uint32_t> TTIFFDirectory::InlineValue(uint16_t tag) const {
  const TTIFFDirEntry* e = Find(tag);
  if (!e || e->count < 1) return std::nullopt;
  switch (e->type) {
    case 1:  // BYTE
    case 7:  // UNDEFINED
      return e->value[0];
    case 3:  // SHORT
      return static_cast<uint32_t>(Get(e->value, 2, bigEndian_));
    case 4:  // LONG
      return static_cast<uint32_t>(Get(e->value, 4, bigEndian_));
    default:
      return std::nullopt;
  }
}

}  // namespace zet
