/*
 * Converts text between UTF-8, the internal form, and the file encodings: Windows-1252, UTF-8 and
 * UTF-16 in either byte order. Every UTF-8 input passes through NextUtf8, so malformed bytes
 * become U+FFFD in one place; AppendUtf8 and AppendUtf16 encode single code points. DecodeWithBom
 * picks the decoding from a leading byte-order mark and reports the encoding it chose. EncodeText
 * writes the matching mark back, so a file that is read and then saved keeps its form.
 */
#include "app/core/text_codec.h"

#include <array>

namespace zet {
namespace {

// 0x80..0x9F of Windows-1252; the five unassigned bytes map to the C1 controls as the
// Windows conversion does.
constexpr std::array<char32_t, 32> kCp1252High = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

constexpr char32_t kReplacement = 0xFFFD;

void AppendUtf8(std::string& out, char32_t c) {
  // Length by code point range: one byte below 0x80, two below 0x800, three below 0x10000, else
  // four. For example, U+00E9 gives C3 A9.
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// Decodes one character at pos and advances pos; invalid input yields U+FFFD and
// consumes one byte.
char32_t NextUtf8(std::string_view s, size_t& pos) {
  const auto b0 = static_cast<uint8_t>(s[pos]);
  if (b0 < 0x80) {
    ++pos;
    return b0;
  }
  int len = 0;
  char32_t c = 0;
  char32_t min = 0;
  if ((b0 & 0xE0) == 0xC0) {
    // The lead byte gives the sequence length and its payload bits; min is the smallest code point
    // that length may carry.
    len = 2, c = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3, c = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4, c = b0 & 0x07, min = 0x10000;
  } else {
    ++pos;
    return kReplacement;
  }
  // A sequence cut off by the end of input yields U+FFFD for its first byte only, and the next
  // call starts at the following byte.
  if (pos + len > s.size()) {
    ++pos;
    return kReplacement;
  }
  for (int i = 1; i < len; ++i) {
    const auto b = static_cast<uint8_t>(s[pos + i]);
    if ((b & 0xC0) != 0x80) {
      ++pos;
      return kReplacement;
    }
    c = (c << 6) | (b & 0x3F);
  }
  // Overlong forms, values above U+10FFFF and surrogate halves are rejected. For example, C0 80
  // would decode to 0, which is below min 0x80.
  if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
    ++pos;
    return kReplacement;
  }
  pos += len;
  return c;
}

void AppendUtf16(std::u16string& out, char32_t c) {
  if (c < 0x10000) {
    out += static_cast<char16_t>(c);
  } else {
    // Subtracts 0x10000 and splits the 20 bits into a high and a low surrogate; for example,
    // U+1F600 gives D83D DE00.
    c -= 0x10000;
    out += static_cast<char16_t>(0xD800 + (c >> 10));
    out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
  }
}

uint8_t ToCp1252(char32_t c) {
  // Below 0x80 and from 0xA0 to 0xFF, the code point is its own byte. Others are looked up in the
  // table, and anything not found becomes '?'.
  if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) return static_cast<uint8_t>(c);
  for (size_t i = 0; i < kCp1252High.size(); ++i) {
    if (kCp1252High[i] == c) return static_cast<uint8_t>(0x80 + i);
  }
  return '?';
}

}  // namespace

std::string DecodeCp1252(std::span<const uint8_t> bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (const uint8_t b : bytes) {
    // Bytes 0x80 to 0x9F come from the table, every other byte is its own code point, and each is
    // written as UTF-8.
    AppendUtf8(out, b >= 0x80 && b < 0xA0 ? kCp1252High[b - 0x80] : char32_t{b});
  }
  return out;
}

std::string DecodeUtf16(std::span<const uint8_t> bytes, bool bigEndian) {
  std::u16string units;
  units.reserve(bytes.size() / 2);
  // Pairs of bytes form units; an odd trailing byte is ignored.
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
    units += bigEndian ? static_cast<char16_t>(bytes[i] << 8 | bytes[i + 1])
                       : static_cast<char16_t>(bytes[i + 1] << 8 | bytes[i]);
  }
  return Utf16ToUtf8(units);
}

std::string DecodeUtf8(std::span<const uint8_t> bytes) {
  const std::string_view s(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  std::string out;
  out.reserve(s.size());
  for (size_t pos = 0; pos < s.size();) AppendUtf8(out, NextUtf8(s, pos));
  return out;
}

// The three-byte UTF-8 mark is checked before the two-byte ones. Bytes with no mark read as
// Windows-1252 and report teAnsi.
TDecodedText DecodeWithBom(std::span<const uint8_t> bytes) {
  if (bytes.size() >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF) {
    return {DecodeUtf8(bytes.subspan(3)), TTextEncoding::teUtf8};
  }
  if (bytes.size() >= 2 && bytes[0] == 0xFF && bytes[1] == 0xFE) {
    return {DecodeUtf16(bytes.subspan(2), false), TTextEncoding::teUtf16LE};
  }
  if (bytes.size() >= 2 && bytes[0] == 0xFE && bytes[1] == 0xFF) {
    return {DecodeUtf16(bytes.subspan(2), true), TTextEncoding::teUtf16BE};
  }
  return {DecodeCp1252(bytes), TTextEncoding::teAnsi};
}

std::vector<uint8_t> EncodeText(std::string_view utf8, TTextEncoding encoding) {
  std::vector<uint8_t> out;
  switch (encoding) {
    case TTextEncoding::teAnsi:
      out.reserve(utf8.size());
      // Each character becomes one byte, so characters with no Windows-1252 byte are written as
      // '?'.
      for (size_t pos = 0; pos < utf8.size();) out.push_back(ToCp1252(NextUtf8(utf8, pos)));
      break;
    case TTextEncoding::teUtf8: {
      out = {0xEF, 0xBB, 0xBF};
      // Re-encode so that invalid input never reaches the file.
      std::string clean;
      for (size_t pos = 0; pos < utf8.size();) AppendUtf8(clean, NextUtf8(utf8, pos));
      out.insert(out.end(), clean.begin(), clean.end());
      break;
    }
    case TTextEncoding::teUtf16LE:
    case TTextEncoding::teUtf16BE: {
      const bool be = encoding == TTextEncoding::teUtf16BE;
      const std::u16string units = Utf8ToUtf16(utf8);
      out.reserve(2 + units.size() * 2);
      // The mark comes first, in the chosen byte order, matching what DecodeWithBom looks for.
      out.push_back(be ? 0xFE : 0xFF);
      out.push_back(be ? 0xFF : 0xFE);
      for (const char16_t u : units) {
        const auto hi = static_cast<uint8_t>(u >> 8);
        const auto lo = static_cast<uint8_t>(u & 0xFF);
        // Each unit goes out high byte first for big-endian, low byte first otherwise.
        out.push_back(be ? hi : lo);
        out.push_back(be ? lo : hi);
      }
      break;
    }
  }
  return out;
}

std::u16string Utf8ToUtf16(std::string_view utf8) {
  std::u16string out;
  out.reserve(utf8.size());
  for (size_t pos = 0; pos < utf8.size();) AppendUtf16(out, NextUtf8(utf8, pos));
  return out;
}

std::u32string Utf8ToUtf32(std::string_view utf8) {
  std::u32string out;
  out.reserve(utf8.size());
  for (size_t pos = 0; pos < utf8.size();) out += NextUtf8(utf8, pos);
  return out;
}

std::string Utf16ToUtf8(std::u16string_view utf16) {
  std::string out;
  out.reserve(utf16.size());
  for (size_t i = 0; i < utf16.size(); ++i) {
    const char32_t u = utf16[i];
    // A high surrogate followed by a low one combines into one code point; for example, D83D DE00
    // gives U+1F600.
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < utf16.size() && utf16[i + 1] >= 0xDC00 &&
        utf16[i + 1] <= 0xDFFF) {
      AppendUtf8(out, 0x10000 + ((u - 0xD800) << 10) + (utf16[i + 1] - 0xDC00));
      ++i;
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      AppendUtf8(out, kReplacement);
    } else {
      AppendUtf8(out, u);
    }
  }
  return out;
}

std::string CutToUtf16Units(std::string_view utf8, size_t maxUnits) {
  size_t units = 0;
  size_t pos = 0;
  while (pos < utf8.size()) {
    size_t next = pos;
    const char32_t c = NextUtf8(utf8, next);
    // Characters above U+FFFF count as two units, as a surrogate pair would. The cut falls only
    // between whole characters, so with maxUnits 1, U+1F600 gives "".
    const size_t width = c >= 0x10000 ? 2 : 1;
    if (units + width > maxUnits) break;
    units += width;
    pos = next;
  }
  return std::string(utf8.substr(0, pos));
}

}  // namespace zet
