// Build-time helper: re-encodes a UTF-8 source file as Windows-1252 ("ansi") or UTF-16
// little-endian with a byte-order mark ("utf16le"), the two encodings language files
// ship in.
#include <cstdio>
#include <exception>
#include <string>
#include <string_view>

#include "app/core/common_func.h"
#include "app/core/text_codec.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: zettextconv ansi|utf16le IN OUT\n");
    return 2;
  }
  const std::string_view mode = argv[1];
  try {
    const auto bytes = zet::ReadFileBytes(argv[2]);
    const std::string text = zet::DecodeUtf8(bytes);
    zet::TTextEncoding encoding;
    if (mode == "ansi") {
      encoding = zet::TTextEncoding::teAnsi;
    } else if (mode == "utf16le") {
      encoding = zet::TTextEncoding::teUtf16LE;
    } else {
      std::fprintf(stderr, "zettextconv: unknown encoding %s\n", argv[1]);
      return 2;
    }
    // Lines end in CR LF as the files have always had them.
    std::string crlf;
    for (size_t i = 0; i < text.size(); ++i) {
      if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) crlf += '\r';
      crlf += text[i];
    }
    zet::WriteFileBytes(argv[3], zet::EncodeText(crlf, encoding));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "zettextconv: %s\n", e.what());
    return 1;
  }
  return 0;
}
