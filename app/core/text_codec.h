// Text encodings of the settings and language files. Internal text is UTF-8; files are
// Windows-1252, UTF-8 with a byte-order mark or UTF-16 in either byte order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zet {

enum class TTextEncoding { teAnsi, teUtf8, teUtf16LE, teUtf16BE };

struct TDecodedText {
  std::string text;
  TTextEncoding encoding = TTextEncoding::teAnsi;
};

// Encoding from a byte-order mark (UTF-8, UTF-16 LE/BE), Windows-1252 without one.
TDecodedText DecodeWithBom(std::span<const uint8_t> bytes);
std::string DecodeCp1252(std::span<const uint8_t> bytes);
// Odd trailing bytes are dropped; unpaired surrogates become U+FFFD.
std::string DecodeUtf16(std::span<const uint8_t> bytes, bool bigEndian);
// Invalid sequences become U+FFFD.
std::string DecodeUtf8(std::span<const uint8_t> bytes);

// Writes the byte-order mark for the Unicode encodings; characters that Windows-1252
// cannot hold become "?".
std::vector<uint8_t> EncodeText(std::string_view utf8, TTextEncoding encoding);

std::u16string Utf8ToUtf16(std::string_view utf8);
// Invalid sequences become U+FFFD.
std::u32string Utf8ToUtf32(std::string_view utf8);
std::string Utf16ToUtf8(std::u16string_view utf16);

// The leading part of utf8 that fits in maxUnits UTF-16 code units, never splitting a
// character.
std::string CutToUtf16Units(std::string_view utf8, size_t maxUnits);

}  // namespace zet
