// The entropy-coded side of our own JPEG decoders (lossless, and sequential DCT of 12-bit
// data): the bit reader over coded data with its stuffed bytes and markers, Huffman tables,
// and the walk over marker segments.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace zet::jpegcoding {

constexpr int kFastBits = 9;
// Codes of difference tables whose code and extra bits fit in this many bits are looked up
// with their difference in one step.
constexpr int kDiffBits = 12;

struct Huffman {
  bool defined = false;
  std::array<uint16_t, 1 << kFastBits> fast{};  // length << 8 | value; 0 when longer
  std::array<int32_t, 18> maxCode{};            // largest code of each length, -1 for none
  std::array<int32_t, 17> valPtr{};
  std::array<uint8_t, 256> values{};
  // Difference tables only: difference * 32 + bits taken, 0 when the code and its extra
  // bits do not fit in kDiffBits.
  std::vector<int32_t> diff;
};

class BitReader {
 public:
  BitReader(const uint8_t* data, size_t size, size_t pos) : data_(data), size_(size), pos_(pos) {}

  int Bits(int n) {
    Fill(n);
    const int v = static_cast<int>(acc_ >> (count_ - n) & ((1u << n) - 1));
    count_ -= n;
    return v;
  }
  int Peek(int n) {
    Fill(n);
    return static_cast<int>(acc_ >> (count_ - n) & ((1u << n) - 1));
  }
  void Skip(int n) { count_ -= n; }
  // A value of `category` bits as a signed difference (the format's EXTEND).
  int Extend(int category) {
    if (category == 0) return 0;
    const int r = Bits(category);
    return r < (1 << (category - 1)) ? r - (1 << category) + 1 : r;
  }
  // Bits past the data that were supplied as zeros and taken.
  int64_t Overrun() const { return std::max<int64_t>(0, overrun_ - count_); }
  // Drops what is left of the current byte and steps over a restart marker.
  bool Restart() {
    count_ = 0;
    acc_ = 0;
    overrun_ = 0;
    marker_ = false;
    while (pos_ + 1 < size_ &&
           !(data_[pos_] == 0xFF && data_[pos_ + 1] >= 0xD0 && data_[pos_ + 1] <= 0xD7)) {
      if (data_[pos_] == 0xFF && data_[pos_ + 1] != 0 && data_[pos_ + 1] != 0xFF) return false;
      ++pos_;
    }
    if (pos_ + 1 >= size_) return false;
    pos_ += 2;
    return true;
  }
  size_t Position() const { return pos_; }

  // A difference: its Huffman-coded category and the category's extra bits. `bad` is set
  // for a code the table does not hold.
  int DecodeDiff(const Huffman& h, bool& bad) {
    if (!h.diff.empty()) {
      const int32_t e = h.diff[static_cast<size_t>(Peek(kDiffBits))];
      if (e != 0) {
        Skip(e & 31);
        return e >> 5;
      }
    }
    const int category = Decode(h);
    if (category < 0) {
      bad = true;
      return 0;
    }
    return category == 16 ? 32768 : Extend(category);
  }

  // A Huffman-coded symbol, -1 for a code the table does not hold.
  int Decode(const Huffman& h) {
    const uint16_t f = h.fast[static_cast<size_t>(Peek(kFastBits))];
    if (f != 0) {
      Skip(f >> 8);
      return f & 0xFF;
    }
    int code = 0;
    for (int l = 1; l <= 16; ++l) {
      code = code << 1 | Bits(1);
      if (h.maxCode[l] >= 0 && code <= h.maxCode[l])
        return h.values[static_cast<size_t>(h.valPtr[l] + code)];
    }
    return -1;
  }

 private:
  // Tops the bit buffer up to at least 57 bits when it holds fewer than n, so that most
  // codes are read without touching the data.
  void Fill(int n) {
    if (count_ >= n) return;
    if (!marker_ && pos_ + 8 <= size_) {
      // Whole bytes at once while none of them is FF.
      uint64_t word;
      std::memcpy(&word, data_ + pos_, 8);
      word = __builtin_bswap64(word);
      const int take = (63 - count_) / 8;
      const uint64_t taken = word >> (64 - 8 * take);
      const uint64_t inverted = ~taken & (~uint64_t{0} >> (64 - 8 * take));
      // A byte of `taken` is FF where `inverted` has a zero byte.
      const uint64_t low = 0x0101010101010101ull >> (64 - 8 * take);
      const uint64_t high = 0x8080808080808080ull >> (64 - 8 * take);
      if (((inverted - low) & ~inverted & high) == 0) {
        acc_ = acc_ << (8 * take) | taken;
        count_ += 8 * take;
        pos_ += static_cast<size_t>(take);
        return;
      }
    }
    while (count_ <= 56) {
      if (!marker_ && pos_ < size_ && data_[pos_] != 0xFF) {
        acc_ = acc_ << 8 | data_[pos_++];
        count_ += 8;
        continue;
      }
      uint8_t b = 0;
      if (!marker_ && pos_ < size_) {
        const uint8_t next = pos_ + 1 < size_ ? data_[pos_ + 1] : 0xD9;
        if (next == 0x00) {
          b = 0xFF;
          pos_ += 2;
        } else if (next == 0xFF) {
          ++pos_;  // fill byte
          continue;
        } else {
          marker_ = true;  // a marker ends the coded data: zeros from here
          overrun_ += 8;
        }
      } else {
        overrun_ += 8;
      }
      acc_ = acc_ << 8 | b;
      count_ += 8;
    }
  }

  const uint8_t* data_;
  size_t size_;
  size_t pos_;
  uint64_t acc_ = 0;
  int count_ = 0;
  bool marker_ = false;
  int64_t overrun_ = 0;
};

// The tables of a DHT segment's body. Class 0 tables (DC, and lossless differences) hold
// categories of at most `maxCategory`; class 1 (AC) tables any run and size byte. `tables`
// holds the four DC tables, then the four AC ones.
inline bool ReadHuffmanTables(const uint8_t* p, size_t length, bool allowAC, int maxCategory,
                              std::array<Huffman, 8>& tables, std::string& error) {
  size_t i = 0;
  while (i < length) {
    if (length - i < 17) return error = "short Huffman table", false;
    const uint8_t* t = p + i;
    const int cls = t[0] >> 4, id = t[0] & 15;
    if (cls > (allowAC ? 1 : 0) || id > 3) return error = "bad Huffman table id", false;
    Huffman& h = tables[static_cast<size_t>(cls * 4 + id)];
    h = Huffman{};
    int total = 0;
    for (int l = 1; l <= 16; ++l) total += t[l];
    if (total > 256 || length - i < 17u + static_cast<unsigned>(total))
      return error = "bad Huffman table", false;
    std::memcpy(h.values.data(), t + 17, static_cast<size_t>(total));
    int code = 0, k = 0;
    for (int l = 1; l <= 16; ++l) {
      h.valPtr[l] = k - code;
      const int n = t[l];
      if (code + n > (1 << l)) return error = "bad Huffman table (codes overflow)", false;
      for (int j = 0; j < n; ++j, ++k, ++code) {
        if (cls == 0 && h.values[k] > maxCategory)
          return error = "bad Huffman table (category)", false;
        if (l <= kFastBits) {
          const int shift = kFastBits - l;
          for (int f = 0; f < (1 << shift); ++f)
            h.fast[static_cast<size_t>(code << shift | f)] =
                static_cast<uint16_t>(l << 8 | h.values[k]);
        }
      }
      h.maxCode[l] = n ? code - 1 : -1;
      code <<= 1;
    }
    h.maxCode[17] = INT32_MAX;
    h.defined = true;
    if (cls == 0) {
      // Codes short enough to take their extra bits along in one look-up.
      h.diff.assign(size_t{1} << kDiffBits, 0);
      code = 0;
      k = 0;
      for (int l = 1; l <= 16; ++l) {
        for (int j = 0; j < t[l]; ++j, ++k, ++code) {
          const int category = h.values[k];
          const int total = l + category;
          if (category >= 16 || total > kDiffBits) continue;
          const int spare = kDiffBits - total;
          for (int extra = 0; extra < (1 << category); ++extra) {
            int d = 0;
            if (category > 0)
              d = extra < (1 << (category - 1)) ? extra - (1 << category) + 1 : extra;
            const int first = (code << category | extra) << spare;
            for (int f = 0; f < (1 << spare); ++f)
              h.diff[static_cast<size_t>(first | f)] = d * 32 + total;
          }
        }
        code <<= 1;
      }
    }
    i += 17u + static_cast<unsigned>(total);
  }
  return true;
}

// Walks the marker segments from SOI to EOI. `segment(marker, body, length, next)` sees
// each segment with a length; a scan's handler sets `next` to where its coded data ends.
// False (with `error` set by the walk or the handler) stops the walk.
template <typename Handler>
bool WalkSegments(const uint8_t* data, size_t size, std::string& error, Handler&& segment) {
  if (size < 4 || data[0] != 0xFF || data[1] != 0xD8) return error = "no start of image", false;
  size_t pos = 2;
  while (pos + 4 <= size) {
    if (data[pos] != 0xFF) {
      ++pos;  // garbage between segments
      continue;
    }
    const uint8_t marker = data[pos + 1];
    if (marker == 0xFF) {
      ++pos;
      continue;
    }
    if (marker == 0xD9) break;
    if (marker >= 0xD0 && marker <= 0xD7) {
      pos += 2;
      continue;
    }
    const size_t length = static_cast<size_t>(data[pos + 2] << 8 | data[pos + 3]);
    if (length < 2 || pos + 2 + length > size) return error = "a segment runs past the data", false;
    const size_t at = pos + 4, body = length - 2;
    size_t next = pos + 2 + length;
    if (!segment(marker, at, body, next)) return false;
    pos = next;
  }
  return true;
}

}  // namespace zet::jpegcoding
