/*
 * Supplies the one settings object of the process, created on first call, the platform file
 * patterns of the decoders compiled in, and physical memory as page count times page size.
 */
#include "imaging/settings.h"

#include <unistd.h>

namespace zet {

std::string DefaultWICFileTypes() {
  std::string types;
#ifdef ZET_HAVE_LIBWEBP
  types += "*.webp";
#endif
#ifdef ZET_HAVE_LIBHEIF
  types += types.empty() ? "*.avif" : ";*.avif";
#endif
#ifdef ZET_HAVE_LIBJXL
  types += types.empty() ? "*.jxl" : ";*.jxl";
#endif
  return types;
}

TZEGlobalSettings& ZEGlobalSettings() {
  static TZEGlobalSettings settings;
  return settings;
}

uint64_t PhysicalMemoryBytes() {
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long pageSize = sysconf(_SC_PAGESIZE);
  // If either query fails, the result is 0 rather than a wrapped product.
  if (pages <= 0 || pageSize <= 0) return 0;
  return static_cast<uint64_t>(pages) * static_cast<uint64_t>(pageSize);
}

}  // namespace zet
