// A small TIFF writer for the tests of the TIFF structure and EXIF readers: classic or
// BigTIFF, either byte order, a chain of page directories plus directories reached only
// through pointer tags (Exif, GPS, sub-images). Values that do not fit in an entry are
// placed right after their directory.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zet::tifftest {

using Bytes = std::vector<uint8_t>;

// A value that stands for the offset of directory `index` of TiffFile::Ifds.
constexpr uint64_t kIfdRef = uint64_t{1} << 60;
constexpr uint64_t IfdRef(int index) {
  return kIfdRef + static_cast<uint64_t>(index);
}

// A value that stands for the offset of the out-of-line data of `tag` in directory `ifd`.
constexpr uint64_t kDataRef = uint64_t{1} << 61;
constexpr uint64_t DataRef(int ifd, uint16_t tag) {
  return kDataRef + (static_cast<uint64_t>(ifd) << 16) + tag;
}

struct Tag {
  uint16_t tag;
  uint16_t type;
  std::vector<uint64_t> values;  // RATIONAL: numerator | denominator << 32
  Bytes raw = {};                // ASCII, BYTE, UNDEFINED: the bytes (values ignored)
};

inline Tag Short(uint16_t tag, std::vector<uint64_t> v) {
  return {tag, 3, std::move(v)};
}
inline Tag Long(uint16_t tag, std::vector<uint64_t> v) {
  return {tag, 4, std::move(v)};
}
inline Tag Rational(uint16_t tag, std::vector<std::pair<uint32_t, uint32_t>> v) {
  Tag t{tag, 5, {}};
  for (auto [n, d] : v) t.values.push_back(n | uint64_t{d} << 32);
  return t;
}
inline Tag Ascii(uint16_t tag, const std::string& text) {
  Tag t{tag, 2, {}};
  t.raw.assign(text.begin(), text.end());
  t.raw.push_back(0);
  return t;
}
inline Tag Undefined(uint16_t tag, const Bytes& bytes, uint16_t type = 7) {
  return {tag, type, {}, bytes};
}

struct TiffFile {
  bool bigEndian = false;
  bool bigTIFF = false;
  std::vector<std::vector<Tag>> Ifds;
  std::vector<int> chain = {0};  // the page chain, by index into Ifds
  size_t leading = 0;            // zero bytes before the header

  Bytes Build() const {
    const int entrySize = bigTIFF ? 20 : 12, countSize = bigTIFF ? 8 : 2;
    const int offsetSize = bigTIFF ? 8 : 4, fieldSize = bigTIFF ? 8 : 4;
    std::vector<size_t> offsets(Ifds.size(), 0);
    std::vector<std::vector<std::pair<uint16_t, size_t>>> dataAt(Ifds.size());
    auto resolve = [&](uint64_t v) -> uint64_t {
      if (v >= kIfdRef && v < kIfdRef + 1000) return offsets[v - kIfdRef];
      if (v >= kDataRef && v < kDataRef + (uint64_t{1000} << 16)) {
        for (auto [tag, offset] : dataAt[(v - kDataRef) >> 16])
          if (tag == ((v - kDataRef) & 0xFFFF)) return offset;
      }
      return v;
    };
    auto valueBytes = [&](const Tag& t) {
      if (!t.raw.empty()) return t.raw;
      Bytes b;
      const int size = static_cast<int>(TypeSize(t.type));
      for (uint64_t v : t.values) {
        v = resolve(v);
        if (size == 8 && (t.type == 5 || t.type == 10)) {
          PutN(b, v & 0xFFFFFFFF, 4);
          PutN(b, v >> 32, 4);
        } else {
          PutN(b, v, size);
        }
      }
      return b;
    };
    // Lay out: header, then each directory with its data.
    const size_t headerSize = bigTIFF ? 16 : 8;
    size_t at = headerSize;
    for (size_t i = 0; i < Ifds.size(); ++i) {
      offsets[i] = at;
      at += countSize + Ifds[i].size() * entrySize + offsetSize;
      for (const Tag& t : Ifds[i]) {
        const size_t n = valueBytes(t).size();
        if (n > static_cast<size_t>(fieldSize)) {
          dataAt[i].emplace_back(t.tag, at);
          at += n + (n & 1);
        }
      }
    }
    Bytes out;
    out.push_back(bigEndian ? 'M' : 'I');
    out.push_back(bigEndian ? 'M' : 'I');
    PutN(out, bigTIFF ? 43 : 42, 2);
    if (bigTIFF) {
      PutN(out, 8, 2);
      PutN(out, 0, 2);
    }
    PutN(out, chain.empty() ? 0 : offsets[chain[0]], offsetSize);
    for (size_t i = 0; i < Ifds.size(); ++i) {
      out.resize(offsets[i]);
      PutN(out, Ifds[i].size(), countSize);
      size_t data = offsets[i] + countSize + Ifds[i].size() * entrySize + offsetSize;
      Bytes tail;
      for (const Tag& t : Ifds[i]) {
        const Bytes v = valueBytes(t);
        const size_t typeSize = TypeSize(t.type);
        PutN(out, t.tag, 2);
        PutN(out, t.type, 2);
        PutN(out, v.size() / typeSize, bigTIFF ? 8 : 4);
        if (v.size() <= static_cast<size_t>(fieldSize)) {
          Bytes field = v;
          field.resize(fieldSize, 0);
          out.insert(out.end(), field.begin(), field.end());
        } else {
          PutN(out, data + tail.size(), fieldSize);
          tail.insert(tail.end(), v.begin(), v.end());
          if (v.size() & 1) tail.push_back(0);
        }
      }
      uint64_t next = 0;
      for (size_t k = 0; k + 1 < chain.size(); ++k)
        if (chain[k] == static_cast<int>(i)) next = offsets[chain[k + 1]];
      PutN(out, next, offsetSize);
      out.insert(out.end(), tail.begin(), tail.end());
    }
    Bytes result(leading, 0);
    result.insert(result.end(), out.begin(), out.end());
    return result;
  }

 private:
  static size_t TypeSize(uint16_t type) {
    switch (type) {
      case 3:
      case 8:
        return 2;
      case 4:
      case 9:
      case 11:
      case 13:
        return 4;
      case 5:
      case 10:
      case 12:
      case 16:
      case 17:
      case 18:
        return 8;
      default:
        return 1;
    }
  }
  void PutN(Bytes& b, uint64_t v, int n) const {
    for (int i = 0; i < n; ++i)
      b.push_back(static_cast<uint8_t>(v >> (8 * (bigEndian ? n - 1 - i : i))));
  }
};

}  // namespace zet::tifftest
