#include "formats/ccitt.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

namespace zet {

namespace {

// ---- Code tables

// Run-length code words as written in the recommendation's tables, most significant bit
// first; the strings make the tables easy to check against the printed ones.
struct RunCode {
  int run;
  const char* bits;
};

constexpr RunCode kWhiteCodes[] = {
    {0, "00110101"},     {1, "000111"},       {2, "0111"},         {3, "1000"},
    {4, "1011"},         {5, "1100"},         {6, "1110"},         {7, "1111"},
    {8, "10011"},        {9, "10100"},        {10, "00111"},       {11, "01000"},
    {12, "001000"},      {13, "000011"},      {14, "110100"},      {15, "110101"},
    {16, "101010"},      {17, "101011"},      {18, "0100111"},     {19, "0001100"},
    {20, "0001000"},     {21, "0010111"},     {22, "0000011"},     {23, "0000100"},
    {24, "0101000"},     {25, "0101011"},     {26, "0010011"},     {27, "0100100"},
    {28, "0011000"},     {29, "00000010"},    {30, "00000011"},    {31, "00011010"},
    {32, "00011011"},    {33, "00010010"},    {34, "00010011"},    {35, "00010100"},
    {36, "00010101"},    {37, "00010110"},    {38, "00010111"},    {39, "00101000"},
    {40, "00101001"},    {41, "00101010"},    {42, "00101011"},    {43, "00101100"},
    {44, "00101101"},    {45, "00000100"},    {46, "00000101"},    {47, "00001010"},
    {48, "00001011"},    {49, "01010010"},    {50, "01010011"},    {51, "01010100"},
    {52, "01010101"},    {53, "00100100"},    {54, "00100101"},    {55, "01011000"},
    {56, "01011001"},    {57, "01011010"},    {58, "01011011"},    {59, "01001010"},
    {60, "01001011"},    {61, "00110010"},    {62, "00110011"},    {63, "00110100"},
    {64, "11011"},       {128, "10010"},      {192, "010111"},     {256, "0110111"},
    {320, "00110110"},   {384, "00110111"},   {448, "01100100"},   {512, "01100101"},
    {576, "01101000"},   {640, "01100111"},   {704, "011001100"},  {768, "011001101"},
    {832, "011010010"},  {896, "011010011"},  {960, "011010100"},  {1024, "011010101"},
    {1088, "011010110"}, {1152, "011010111"}, {1216, "011011000"}, {1280, "011011001"},
    {1344, "011011010"}, {1408, "011011011"}, {1472, "010011000"}, {1536, "010011001"},
    {1600, "010011010"}, {1664, "011000"},    {1728, "010011011"},
};

constexpr RunCode kBlackCodes[] = {
    {0, "0000110111"},
    {1, "010"},
    {2, "11"},
    {3, "10"},
    {4, "011"},
    {5, "0011"},
    {6, "0010"},
    {7, "00011"},
    {8, "000101"},
    {9, "000100"},
    {10, "0000100"},
    {11, "0000101"},
    {12, "0000111"},
    {13, "00000100"},
    {14, "00000111"},
    {15, "000011000"},
    {16, "0000010111"},
    {17, "0000011000"},
    {18, "0000001000"},
    {19, "00001100111"},
    {20, "00001101000"},
    {21, "00001101100"},
    {22, "00000110111"},
    {23, "00000101000"},
    {24, "00000010111"},
    {25, "00000011000"},
    {26, "000011001010"},
    {27, "000011001011"},
    {28, "000011001100"},
    {29, "000011001101"},
    {30, "000001101000"},
    {31, "000001101001"},
    {32, "000001101010"},
    {33, "000001101011"},
    {34, "000011010010"},
    {35, "000011010011"},
    {36, "000011010100"},
    {37, "000011010101"},
    {38, "000011010110"},
    {39, "000011010111"},
    {40, "000001101100"},
    {41, "000001101101"},
    {42, "000011011010"},
    {43, "000011011011"},
    {44, "000001010100"},
    {45, "000001010101"},
    {46, "000001010110"},
    {47, "000001010111"},
    {48, "000001100100"},
    {49, "000001100101"},
    {50, "000001010010"},
    {51, "000001010011"},
    {52, "000000100100"},
    {53, "000000110111"},
    {54, "000000111000"},
    {55, "000000100111"},
    {56, "000000101000"},
    {57, "000001011000"},
    {58, "000001011001"},
    {59, "000000101011"},
    {60, "000000101100"},
    {61, "000001011010"},
    {62, "000001100110"},
    {63, "000001100111"},
    {64, "0000001111"},
    {128, "000011001000"},
    {192, "000011001001"},
    {256, "000001011011"},
    {320, "000000110011"},
    {384, "000000110100"},
    {448, "000000110101"},
    {512, "0000001101100"},
    {576, "0000001101101"},
    {640, "0000001001010"},
    {704, "0000001001011"},
    {768, "0000001001100"},
    {832, "0000001001101"},
    {896, "0000001110010"},
    {960, "0000001110011"},
    {1024, "0000001110100"},
    {1088, "0000001110101"},
    {1152, "0000001110110"},
    {1216, "0000001110111"},
    {1280, "0000001010010"},
    {1344, "0000001010011"},
    {1408, "0000001010100"},
    {1472, "0000001010101"},
    {1536, "0000001011010"},
    {1600, "0000001011011"},
    {1664, "0000001100100"},
    {1728, "0000001100101"},
};

// Make-up codes beyond 1728, the same for both colours.
constexpr RunCode kExtendedCodes[] = {
    {1792, "00000001000"},  {1856, "00000001100"},  {1920, "00000001101"},  {1984, "000000010010"},
    {2048, "000000010011"}, {2112, "000000010100"}, {2176, "000000010101"}, {2240, "000000010110"},
    {2304, "000000010111"}, {2368, "000000011100"}, {2432, "000000011101"}, {2496, "000000011110"},
    {2560, "000000011111"},
};

enum CodeKind : uint8_t { kInvalid, kTerminating, kMakeUp, kNoOp, kEndOfLine };

struct RunEntry {
  uint16_t run = 0;
  uint8_t bits = 0;
  uint8_t kind = kInvalid;
};

// Every run code with fewer than eight leading zeros is at most 13 bits long, so one
// lookup on the next 13 bits decodes it. Words with eight or more leading zeros (the
// no-op patterns and end-of-line codes with their fill) are told apart by counting zeros.
constexpr int kLookupBits = 13;
using RunTable = std::array<RunEntry, size_t{1} << kLookupBits>;

struct RunTables {
  RunTable white;
  RunTable black;
};

void AddCodes(RunTable& table, const RunCode* codes, size_t count) {
  for (size_t c = 0; c < count; ++c) {
    const int length = static_cast<int>(std::strlen(codes[c].bits));
    unsigned prefix = 0;
    for (int i = 0; i < length; ++i) prefix = prefix << 1 | (codes[c].bits[i] == '1' ? 1u : 0u);
    const unsigned first = prefix << (kLookupBits - length);
    const unsigned last = first + (1u << (kLookupBits - length));
    const RunEntry entry{static_cast<uint16_t>(codes[c].run), static_cast<uint8_t>(length),
                         static_cast<uint8_t>(codes[c].run < 64 ? kTerminating : kMakeUp)};
    for (unsigned i = first; i < last; ++i) table[i] = entry;
  }
}

// Built once, on first use; static initialisation makes that safe across threads.
const RunTables& Tables() {
  static const RunTables tables = [] {
    RunTables t;
    AddCodes(t.white, kWhiteCodes, std::size(kWhiteCodes));
    AddCodes(t.white, kExtendedCodes, std::size(kExtendedCodes));
    AddCodes(t.black, kBlackCodes, std::size(kBlackCodes));
    AddCodes(t.black, kExtendedCodes, std::size(kExtendedCodes));
    return t;
  }();
  return tables;
}

// Two-dimensional mode codes of up to seven bits, by the next seven bits; the longer ones
// (extensions, end of line, zeros) all start with six zeros and are told apart by hand.
enum ModeKind : uint8_t { kPass, kHorizontal, kVertical, kLongMode };

struct ModeEntry {
  uint8_t kind = kLongMode;
  uint8_t bits = 0;
  int8_t delta = 0;
};

constexpr std::array<ModeEntry, 128> MakeModeTable() {
  std::array<ModeEntry, 128> table{};
  for (unsigned i = 0; i < 128; ++i) {
    ModeEntry& e = table[i];
    if (i & 0x40)
      e = {kVertical, 1, 0};
    else if ((i >> 4) == 0b011)
      e = {kVertical, 3, 1};
    else if ((i >> 4) == 0b010)
      e = {kVertical, 3, -1};
    else if ((i >> 4) == 0b001)
      e = {kHorizontal, 3, 0};
    else if ((i >> 3) == 0b0001)
      e = {kPass, 4, 0};
    else if ((i >> 1) == 0b000011)
      e = {kVertical, 6, 2};
    else if ((i >> 1) == 0b000010)
      e = {kVertical, 6, -2};
    else if (i == 0b0000011)
      e = {kVertical, 7, 3};
    else if (i == 0b0000010)
      e = {kVertical, 7, -3};
  }
  return table;
}

constexpr std::array<ModeEntry, 128> kModeTable = MakeModeTable();

// ---- Bits

inline int LeadingZeros(uint32_t v) {
  return v == 0 ? 32 : __builtin_clz(v);
}

// Reverses the bits of every byte: fill order 2 puts the first bit in the least
// significant place.
inline uint64_t ReverseByteBits(uint64_t v) {
  v = (v >> 1 & 0x5555555555555555ull) | (v & 0x5555555555555555ull) << 1;
  v = (v >> 2 & 0x3333333333333333ull) | (v & 0x3333333333333333ull) << 2;
  return (v >> 4 & 0x0F0F0F0F0F0F0F0Full) | (v & 0x0F0F0F0F0F0F0F0Full) << 4;
}

// Random access to the bits of the buffer: `Peek` gives the 32 bits from a position, the
// first in the most significant place. Bytes past the end read as zero.
template <bool kReversed>
class Bits {
 public:
  Bits(const uint8_t* data, size_t length)
      : data_(data), length_(data == nullptr ? 0 : length), end_(uint64_t{length_} * 8) {}

  uint64_t End() const { return end_; }

  uint32_t Peek(uint64_t pos) const {
    const uint64_t byte = pos >> 3;
    uint64_t v = 0;
    if (byte + 8 <= length_) {
      std::memcpy(&v, data_ + byte, 8);
      if constexpr (__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__) v = __builtin_bswap64(v);
    } else {
      for (uint64_t i = byte; i < byte + 5; ++i) v = v << 8 | (i < length_ ? data_[i] : 0);
      v <<= 24;
    }
    if constexpr (kReversed) v = ReverseByteBits(v);
    return static_cast<uint32_t>((v << (pos & 7)) >> 32);
  }

  int Bit(uint64_t pos) const { return static_cast<int>(Peek(pos) >> 31); }

 private:
  const uint8_t* data_;
  uint64_t length_;
  uint64_t end_;
};

struct Code {
  int kind;
  int run;
  int bits;
};

// The run code of one colour at `pos`. The end of the data reads as the longest end of
// line, which ends any row.
template <bool kReversed>
inline Code ReadRunCode(const Bits<kReversed>& bits, uint64_t pos, bool white) {
  if (pos >= bits.End()) return {kEndOfLine, 0, 32};
  const uint32_t w = bits.Peek(pos);
  if (w < (1u << 24)) {
    // Eight zeros or more: 000000001 to 00000000001 mean nothing, eleven zeros or more and
    // a 1 are an end of line with fill in front; 32 zeros are no code at all.
    if (w == 0) return {kInvalid, 0, 1};
    const int zeros = LeadingZeros(w);
    return {zeros <= 10 ? kNoOp : kEndOfLine, 0, zeros + 1};
  }
  const RunEntry& e = (white ? Tables().white : Tables().black)[w >> (32 - kLookupBits)];
  if (e.kind == kInvalid) return {kInvalid, 0, 1};
  return {e.kind, e.run, e.bits};
}

// ---- Rows

// Clears pixels [from, to) of the row; the caller keeps both within the row's width.
inline void PaintBlack(uint8_t* row, int64_t from, int64_t to) {
  if (from >= to) return;
  const int64_t first = from >> 3, last = (to - 1) >> 3;
  const uint8_t head = static_cast<uint8_t>(0xFF >> (from & 7));
  const uint8_t tail = static_cast<uint8_t>(0xFF00 >> (((to - 1) & 7) + 1));
  if (first == last) {
    row[first] &= static_cast<uint8_t>(~(head & tail));
    return;
  }
  row[first] &= static_cast<uint8_t>(~head);
  if (last > first + 1) std::memset(row + first + 1, 0, static_cast<size_t>(last - first - 1));
  row[last] &= static_cast<uint8_t>(~tail);
}

// The first pixel at or after `start` of the wanted colour (white = a set bit), or the
// width when there is none. The line is looked at 64 pixels at a time, so long uniform
// stretches cost one test per word; only the last few bytes go one at a time.
template <bool kWhite>
inline int FindColour(const uint8_t* line, size_t bytes, int64_t start, int width) {
  if (start >= width) return width;
  uint64_t pos = start < 0 ? 0 : static_cast<uint64_t>(start);
  constexpr uint64_t kFlip = kWhite ? 0 : ~uint64_t{0};
  size_t i = static_cast<size_t>(pos >> 3);
  for (; i + 8 <= bytes; i += 8) {
    uint64_t w;
    std::memcpy(&w, line + i, 8);
    if constexpr (__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__) w = __builtin_bswap64(w);
    // Pixels before `pos` are shifted out; the zeros shifted in are no match.
    w = (w ^ kFlip) << (pos & 7);
    if (w != 0) return static_cast<int>(std::min<uint64_t>(width, pos + __builtin_clzll(w)));
    pos = (i + 8) * 8;
  }
  for (; i < bytes; ++i) {
    const uint32_t b = ((line[i] ^ static_cast<uint32_t>(kFlip)) & 0xFF) & (0xFFu >> (pos & 7));
    if (b != 0)
      return static_cast<int>(std::min<uint64_t>(width, uint64_t{i} * 8 + LeadingZeros(b) - 24));
    pos = (i + 1) * 8;
  }
  return width;
}

template <bool kReversed>
uint64_t Decode1D(uint8_t* row, const Bits<kReversed>& bits, uint64_t pos, int width) {
  std::memset(row, 0xFF, CCITTRowBytes(width));
  // End-of-line codes before any run are the previous row's terminator or the page's
  // leading one: skipped, however many there are.
  uint64_t start = pos;
  bool white = true, makeUpPending = false;
  int64_t x = 0;
  while (x < width || makeUpPending) {
    if (pos >= bits.End()) {
      // Data that runs out leaves the rest of the row white.
      pos = bits.End();
      break;
    }
    const Code code = ReadRunCode(bits, pos, white);
    if (code.kind == kInvalid) {
      if (pos == start) ++start;
      ++pos;
      continue;
    }
    const uint64_t codeStart = pos;
    pos += code.bits;
    if (code.kind == kEndOfLine) {
      if (codeStart == start) {
        start = pos;
        continue;
      }
      // A short row: a black run cut off by the end of line runs to the row's end.
      if (!white && x < width) PaintBlack(row, x, width);
      break;
    }
    if (code.kind == kNoOp) continue;
    if (!white && x < width) PaintBlack(row, x, std::min<int64_t>(width, x + code.run));
    x = std::min<int64_t>(x + code.run, int64_t{1} << 40);
    if (code.kind == kTerminating) {
      white = !white;
      makeUpPending = false;
    } else {
      makeUpPending = true;
    }
  }
  return std::min(pos, bits.End());
}

// One run of a horizontal-mode pair: make-up codes, then a terminating code. False when
// an end of line or the end of the data cut it short; `pos` is then left at the end of
// line so the row loop sees it.
template <bool kReversed>
bool ReadRun(const Bits<kReversed>& bits, uint64_t& pos, bool white, int64_t& run) {
  run = 0;
  for (;;) {
    if (pos >= bits.End()) return false;
    const Code code = ReadRunCode(bits, pos, white);
    switch (code.kind) {
      case kInvalid:
        ++pos;
        break;
      case kEndOfLine:
        return false;
      case kNoOp:
        pos += code.bits;
        break;
      default:
        pos += code.bits;
        run = std::min<int64_t>(run + code.run, int64_t{1} << 40);
        if (code.kind == kTerminating) return true;
    }
  }
}

template <bool kReversed>
uint64_t Decode2D(uint8_t* row, const Bits<kReversed>& bits, bool eolScan, uint64_t pos,
                  uint8_t* refLine, int width) {
  const size_t rowBytes = CCITTRowBytes(width);
  std::memset(row, 0xFF, rowBytes);
  const uint64_t start = pos;
  int64_t a0 = -1;  // -1: the white position before the row
  bool white = true;
  // b1 and b2 per colour of a0, with the a0 they were found from. They hold for any later
  // a0 before that b1, since nothing between qualified: pairs of empty runs, vertical
  // codes held at a0 and short steps search the reference row once.
  int64_t from[2] = {INT64_MAX, INT64_MAX};
  int b1s[2] = {0, 0}, b2s[2] = {0, 0};
  int b1 = 0, b2 = 0;
  auto changingElements = [&] {
    const int c = white ? 1 : 0;
    if (from[c] <= a0 && a0 < b1s[c]) {
      b1 = b1s[c];
      b2 = b2s[c];
      return;
    }
    // a0 itself may hold its own colour or the opposite one; b1 is the first pixel of the
    // opposite colour after a pixel of a0's colour.
    if (white) {
      const int p = a0 < 0 ? 0 : FindColour<true>(refLine, rowBytes, a0, width);
      b1 = FindColour<false>(refLine, rowBytes, p, width);
      b2 = FindColour<true>(refLine, rowBytes, b1, width);
    } else {
      const int p = FindColour<false>(refLine, rowBytes, a0, width);
      b1 = FindColour<true>(refLine, rowBytes, p, width);
      b2 = FindColour<false>(refLine, rowBytes, b1, width);
    }
    from[c] = a0;
    b1s[c] = b1;
    b2s[c] = b2;
  };
  while (a0 < width && pos < bits.End()) {
    const uint32_t w = bits.Peek(pos);
    const ModeEntry mode = kModeTable[w >> 25];
    switch (mode.kind) {
      case kPass: {
        pos += mode.bits;
        changingElements();
        if (!white) PaintBlack(row, std::max<int64_t>(a0, 0), b2);
        a0 = b2;
        continue;
      }
      case kVertical: {
        pos += mode.bits;
        changingElements();
        // A code that would move a0 backwards (or before the row) can only come from
        // damaged data; it is held at a0 so decoding never goes back over painted pixels.
        const int64_t from = std::max<int64_t>(a0, 0);
        const int64_t a1 = std::clamp<int64_t>(int64_t{b1} + mode.delta, from, width);
        if (!white) PaintBlack(row, from, a1);
        a0 = a1;
        white = !white;
        continue;
      }
      case kHorizontal: {
        pos += mode.bits;
        const int64_t from = std::max<int64_t>(a0, 0);
        int64_t run1 = 0, run2 = 0;
        if (ReadRun(bits, pos, white, run1)) ReadRun(bits, pos, !white, run2);
        const int64_t mid = std::min<int64_t>(from + run1, width);
        const int64_t to = std::min<int64_t>(mid + run2, width);
        if (!white)
          PaintBlack(row, from, mid);
        else
          PaintBlack(row, mid, to);
        a0 = to;
        continue;
      }
      default:
        break;
    }
    // Six zeros or more: an extension, an end of line, or zeros.
    const int zeros = LeadingZeros(w);
    const uint64_t codeStart = pos;
    bool endOfLine = false;
    if (zeros == 6 && (w >> 22) == 0b0000001111) {
      pos += 10;
    } else if (zeros == 8 && (w >> 20) == 0b000000001111) {
      pos += 12;
    } else if (zeros == 11) {
      pos += 12;
      endOfLine = true;
    } else {
      // Twelve zeros, or a pattern no mode starts with: twelve bits go. With end-of-line
      // scanning they are fill, up to and including the 1 that ends the end of line.
      pos += 12;
      if (!eolScan) continue;
      for (;;) {
        if (pos >= bits.End()) {
          pos = bits.End();
          break;
        }
        const uint32_t next = bits.Peek(pos);
        if (next != 0) {
          pos += LeadingZeros(next) + 1;
          break;
        }
        pos += 32;
      }
      endOfLine = true;
    }
    if (endOfLine) {
      if (codeStart == start) {
        // The row's leading end of line; its tag bit 1 says the row is one-dimensional.
        const int tag = pos < bits.End() ? bits.Bit(pos) : 0;
        ++pos;
        if (tag == 1) {
          pos = Decode1D(row, bits, pos, width);
          break;
        }
        continue;
      }
      // The end of line belongs to the next row; a black run cut off by it runs to the end.
      if (!white) PaintBlack(row, std::max<int64_t>(a0, 0), width);
      pos = codeStart;
      break;
    }
    // Uncompressed mode: code words of k - 1 zeros and a 1. For k up to 5 they stand for
    // k - 1 white pixels and a black one, for k = 6 five white pixels; k of 7 to 11 give
    // k - 7 white pixels and leave the mode, the next bit saying the colour (1 = black).
    int64_t x = std::max<int64_t>(a0, 0);
    for (;;) {
      if (pos >= bits.End()) break;
      const int k = LeadingZeros(bits.Peek(pos)) + 1;
      if (k > 11) break;  // not a code word: the mode codes take over again
      pos += k;
      if (k <= 5) {
        x += k;
        if (x <= width) PaintBlack(row, x - 1, x);
      } else if (k == 6) {
        x += 5;
      } else {
        x += k - 7;
        white = !(pos < bits.End() && bits.Bit(pos) == 1);
        ++pos;
        break;
      }
      x = std::min<int64_t>(x, int64_t{1} << 40);
    }
    a0 = std::min<int64_t>(x, width);
  }
  std::memcpy(refLine, row, rowBytes);
  return std::min(pos, bits.End());
}

uint64_t StartBit(int64_t bitPos) {
  return bitPos < 0 ? 0 : static_cast<uint64_t>(bitPos);
}

}  // namespace

size_t DecodeCCITTHuffmanRow(uint8_t* row, const uint8_t* data, size_t length, int fillOrder,
                             int width) {
  if (width <= 0) return 0;
  uint64_t end;
  if (fillOrder == 2)
    end = Decode1D(row, Bits<true>(data, length), 0, width);
  else
    end = Decode1D(row, Bits<false>(data, length), 0, width);
  return static_cast<size_t>(std::min<uint64_t>((end + 7) / 8, data == nullptr ? 0 : length));
}

int64_t DecodeCCITT1DRow(uint8_t* row, const uint8_t* data, size_t length, int fillOrder,
                         int64_t bitPos, int width) {
  if (width <= 0) return bitPos;
  if (fillOrder == 2)
    return static_cast<int64_t>(Decode1D(row, Bits<true>(data, length), StartBit(bitPos), width));
  return static_cast<int64_t>(Decode1D(row, Bits<false>(data, length), StartBit(bitPos), width));
}

int64_t DecodeCCITT2DRow(uint8_t* row, const uint8_t* data, size_t length, bool eolScan,
                         int fillOrder, int64_t bitPos, uint8_t* refLine, int width) {
  if (width <= 0) return bitPos;
  if (row == refLine) {
    // One buffer for both: the row is cleared before it is decoded, so the reference row
    // is read from a copy.
    std::vector<uint8_t> previous(refLine, refLine + CCITTRowBytes(width));
    return DecodeCCITT2DRow(row, data, length, eolScan, fillOrder, bitPos, previous.data(), width);
  }
  if (fillOrder == 2)
    return static_cast<int64_t>(
        Decode2D(row, Bits<true>(data, length), eolScan, StartBit(bitPos), refLine, width));
  return static_cast<int64_t>(
      Decode2D(row, Bits<false>(data, length), eolScan, StartBit(bitPos), refLine, width));
}

}  // namespace zet
