/*
 * Lists the codec libraries compiled into this build: libheif, libwebp and libjxl, in that order,
 * each with its name, its home address and the version the linked library reports at run time.
 */
#include "codecs/libraries.h"

#ifdef ZET_HAVE_LIBHEIF
#include <libheif/heif.h>
#endif
#ifdef ZET_HAVE_LIBWEBP
#include <webp/decode.h>
#endif
#ifdef ZET_HAVE_LIBJXL
#include <jxl/decode.h>
#endif

namespace zet {

std::vector<TCodecLibrary> LinkedCodecLibraries() {
  std::vector<TCodecLibrary> rows;
#ifdef ZET_HAVE_LIBHEIF
  rows.push_back({"libheif", "https://github.com/strukturag/libheif", heif_get_version()});
#endif
#ifdef ZET_HAVE_LIBWEBP
  // The decoder version packs major, minor and revision into one byte each, with major in the
  // highest byte.
  const int v = WebPGetDecoderVersion();
  rows.push_back({"libwebp", "https://chromium.googlesource.com/webm/libwebp",
                  std::to_string(v >> 16) + "." + std::to_string((v >> 8) & 0xFF) + "." +
                      std::to_string(v & 0xFF)});
#endif
#ifdef ZET_HAVE_LIBJXL
  // The version is packed as major times a million, plus minor times a thousand, plus patch.
  const uint32_t jxl = JxlDecoderVersion();
  rows.push_back({"libjxl", "https://github.com/libjxl/libjxl",
                  std::to_string(jxl / 1000000) + "." + std::to_string(jxl / 1000 % 1000) + "." +
                      std::to_string(jxl % 1000)});
#endif
  return rows;
}

}  // namespace zet
