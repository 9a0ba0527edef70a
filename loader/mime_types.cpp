/*
 * Maps file extensions to the MIME type names desktops use, through a constant table whose rows
 * come from three helpers that differ in whether the glob, and the type itself, must be installed
 * by the program. Lookups normalise the extension and scan the table in order, so the first row
 * for an extension wins. The per-format and readable-format queries split each registry row's
 * extension list on ';' and look each piece up, skipping extensions that have no row. Row pointers
 * handed out point into static storage and stay valid for the program's life.
 */
#include "loader/mime_types.h"

#include <algorithm>
#include <cctype>

#include "loader/registry.h"

namespace zet {

namespace {

// The parent type that every raw row defined by the program names in subClassOf.
constexpr std::string_view kRaw = "image/x-dcraw";

// The database has the type and the glob.
constexpr TMimeTypeRow Known(std::string_view ext, std::string_view type) {
  // ownGlob false with no comment: nothing about this extension needs installing.
  return {ext, type, false, {}, {}};
}
// The database has the type; the glob is ours.
constexpr TMimeTypeRow Glob(std::string_view ext, std::string_view type) {
  // ownGlob true with an empty comment: only the glob is installed, and the type is left to the
  // database.
  return {ext, type, true, {}, {}};
}
// Type and glob are ours.
constexpr TMimeTypeRow Own(std::string_view ext, std::string_view type, std::string_view comment,
                           std::string_view subClassOf = {}) {
  // A non-empty comment marks the type as one to define; subClassOf stays empty unless given, as
  // the raw rows do with kRaw.
  return {ext, type, true, comment, subClassOf};
}

// One row per extension the registry lists. Names follow the freedesktop.org database
// (canonical names, not aliases), so a file manager offers the program for what it
// recognises; the rest is declared by the shared MIME info the program installs.
constexpr TMimeTypeRow kRows[] = {
    Known("TIF", "image/tiff"),
    Known("TIFF", "image/tiff"),
    Glob("FAX", "image/g3fax"),
    Glob("G3N", "image/g3fax"),
    Glob("G3F", "image/g3fax"),
    Glob("XIF", "image/tiff"),
    Known("GIF", "image/gif"),
    Known("JPG", "image/jpeg"),
    Known("JPEG", "image/jpeg"),
    Known("JPE", "image/jpeg"),
    Glob("JIF", "image/jpeg"),
    Known("PCX", "image/vnd.zbrush.pcx"),
    Known("BMP", "image/bmp"),
    Known("DIB", "image/bmp"),
    Known("RLE", "image/rle"),
    Known("ICO", "image/vnd.microsoft.icon"),
    Known("CUR", "image/x-win-bitmap"),
    Known("PNG", "image/png"),
    Known("DCM", "application/dicom"),
    Glob("DIC", "application/dicom"),
    Glob("DICOM", "application/dicom"),
    Glob("V2", "application/dicom"),
    Known("WMF", "image/wmf"),
    Known("EMF", "image/emf"),
    Known("TGA", "image/x-tga"),
    Glob("TARGA", "image/x-tga"),
    Known("VDA", "image/x-tga"),
    Known("ICB", "image/x-tga"),
    Known("VST", "image/x-tga"),
    Glob("PIX", "image/x-tga"),
    Glob("PXM", "image/x-portable-anymap"),
    Known("PPM", "image/x-portable-pixmap"),
    Known("PGM", "image/x-portable-graymap"),
    Known("PBM", "image/x-portable-bitmap"),
    Known("WBMP", "image/vnd.wap.wbmp"),
    Known("JP2", "image/jp2"),
    Known("J2K", "image/x-jp2-codestream"),
    Known("JPC", "image/x-jp2-codestream"),
    Known("J2C", "image/x-jp2-codestream"),
    Known("PS", "application/postscript"),
    Known("EPS", "image/x-eps"),
    Known("PDF", "application/pdf"),
    Own("DCX", "image/x-dcx", "multi-page PCX image"),
    Known("CRW", "image/x-canon-crw"),
    Known("CR2", "image/x-canon-cr2"),
    Known("DNG", "image/x-adobe-dng"),
    Known("NEF", "image/x-nikon-nef"),
    Known("RAW", "image/x-panasonic-rw"),
    Known("RAF", "image/x-fuji-raf"),
    Known("X3F", "image/x-sigma-x3f"),
    Known("ORF", "image/x-olympus-orf"),
    Known("SRF", "image/x-sony-srf"),
    Known("MRW", "image/x-minolta-mrw"),
    Known("DCR", "image/x-kodak-dcr"),
    Own("BAY", "image/x-casio-bay", "Casio raw image", kRaw),
    Known("PEF", "image/x-pentax-pef"),
    Known("SR2", "image/x-sony-sr2"),
    Known("ARW", "image/x-sony-arw"),
    Known("KDC", "image/x-kodak-kdc"),
    Own("MEF", "image/x-mamiya-mef", "Mamiya raw image", kRaw),
    Own("3FR", "image/x-hasselblad-3fr", "Hasselblad raw image", kRaw),
    Known("K25", "image/x-kodak-k25"),
    Own("ERF", "image/x-epson-erf", "Epson raw image", kRaw),
    Own("CAM", "image/x-casio-cam", "Casio raw image", kRaw),
    Own("CS1", "image/x-sinar-cs1", "Sinar raw image", kRaw),
    Own("DC2", "image/x-kodak-dc2", "Kodak raw image", kRaw),
    Own("DCS", "image/x-kodak-dcs", "Kodak raw image", kRaw),
    Own("FFF", "image/x-hasselblad-fff", "Hasselblad raw image", kRaw),
    Own("MDC", "image/x-minolta-mdc", "Minolta raw image", kRaw),
    Own("MOS", "image/x-leaf-mos", "Leaf raw image", kRaw),
    Known("NRW", "image/x-nikon-nrw"),
    Own("PTX", "image/x-pentax-ptx", "Pentax raw image", kRaw),
    Own("PXN", "image/x-logitech-pxn", "Logitech raw image", kRaw),
    Own("RDC", "image/x-ricoh-rdc", "Ricoh raw image", kRaw),
    Known("RW2", "image/x-panasonic-rw2"),
    Own("RWL", "image/x-leica-rwl", "Leica raw image", kRaw),
    Own("IIQ", "image/x-phaseone-iiq", "Phase One raw image", kRaw),
    Own("SRW", "image/x-samsung-srw", "Samsung raw image", kRaw),
    Known("PSD", "image/vnd.adobe.photoshop"),
    Glob("PSB", "image/vnd.adobe.photoshop"),
    Own("ZEV", "image/x-zetview-zev", "vector objects image"),
    Own("ALL", "image/x-zetview-all", "layers and objects image"),
    Own("ZEN", "image/x-zetview-zen", "layered image"),
    Own("ZETVIEW", "image/x-zetview-zen", "layered image"),
    Own("LYR", "image/x-zetview-zen", "layered image"),
    Known("SVG", "image/svg+xml"),
    Known("DDS", "image/x-dds"),
    Known("HEIC", "image/heif"),
    Known("HEIF", "image/heif"),
    Glob("HEICS", "image/heif"),
    Glob("AVCS", "image/heif"),
    Glob("HEIFS", "image/heif"),
    // The catch-all row's default extensions.
    Known("WEBP", "image/webp"),
    Known("AVIF", "image/avif"),
    Known("JXL", "image/jxl"),
};

// Drops one leading dot only and upper-cases byte by byte, so '.jpg' and 'JPG' both give 'JPG',
// while '..jpg' gives '.JPG', which matches no row. The unsigned char cast keeps toupper defined
// for bytes above 127.
std::string Normalized(const std::string& extension) {
  std::string e = extension;
  if (!e.empty() && e[0] == '.') e.erase(0, 1);
  for (char& c : e) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return e;
}

// Splits on ';' and drops empty pieces: 'TIF;;TIFF;' gives TIF and TIFF, and an empty list gives
// nothing. find returns npos after the last separator, and min clamps it to the size, so the last
// piece is taken and the loop ends.
std::vector<std::string> SplitExtensions(const std::string& list) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start < list.size()) {
    const size_t end = std::min(list.find(';', start), list.size());
    if (end > start) out.push_back(list.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

}  // namespace

// Linear scan after normalising; the strings compare exactly, so matching relies on every row
// being stored in upper case without a dot.
const TMimeTypeRow* MimeTypeRowOf(const std::string& extension) {
  const std::string wanted = Normalized(extension);
  for (const TMimeTypeRow& row : kRows)
    if (row.extension == wanted) return &row;
  return nullptr;
}

// An unknown format id gives an empty list. Types are kept in first-seen order without repeats:
// the TIFF row's TIF, TIFF, FAX, G3N, G3F, XIF give image/tiff, then image/g3fax.
std::vector<std::string> MimeTypesOfFormat(int fileType) {
  std::vector<std::string> types;
  const TZEFileFormatInfo* info = FileFormatInfoById(fileType);
  if (!info) return types;
  for (const std::string& ext : SplitExtensions(info->Extensions)) {
    const TMimeTypeRow* row = MimeTypeRowOf(ext);
    if (!row) continue;
    const std::string type(row->type);
    if (std::find(types.begin(), types.end(), type) == types.end()) types.push_back(type);
  }
  return types;
}

// Walks the registry in its order and keeps only formats that pass IsReadableFormat. Unlike
// MimeTypesOfFormat, it keeps one pointer per extension, so a type shared by several extensions
// appears once for each of them.
std::vector<const TMimeTypeRow*> ReadableMimeTypeRows() {
  std::vector<const TMimeTypeRow*> rows;
  for (const TZEFileFormatInfo& info : FileFormatRegistry()) {
    if (!IsReadableFormat(info.FileType)) continue;
    for (const std::string& ext : SplitExtensions(info.Extensions))
      if (const TMimeTypeRow* row = MimeTypeRowOf(ext)) rows.push_back(row);
  }
  return rows;
}

}  // namespace zet
