/*
 * Builds the table of image formats once, on first use, from a fixed list, leaving out the HEIF
 * row when HEIF support is absent and the catch-all row when its setting lists no file types.
 * Lookups by id or by extension scan that table in order and return pointers into it; these stay
 * valid because the table is a function-local static that is never changed. Readability combines a
 * row's read marker with the loader's own check, and video extensions are handled beside the table
 * rather than in it. The catch-all row's extensions are derived from the setting when the table is
 * built and again at each extension lookup.
 */
#include "loader/registry.h"

#include <algorithm>
#include <cctype>
#include <filesystem>

#include "codecs/heif.h"
#include "imaging/settings.h"
#include "loader/io.h"

namespace zet {

namespace {

// Built-in formats are read by their own load routines; these placeholders only mark a
// row as readable or writable.
void ReadPlaceholder(TZEStream&, TZEBitmap&, TIOParams&, TProgressRec&, bool) {}
void WritePlaceholder(TZEStream&, TZEBitmap&, TIOParams&, TProgressRec&) {}

// Works byte by byte, with the unsigned char cast so bytes above 127 never pass a negative value
// to toupper; the argument is taken by value and returned changed.
std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Drops one leading dot and upper-cases.
std::string NormalizeExtension(const std::string& extension) {
  // Lowering and then upper-casing gives the same letters as upper-casing alone; the single
  // leading dot is dropped in between: '.Jpg' gives 'JPG'.
  std::string e = Lower(extension);
  if (!e.empty() && e[0] == '.') e.erase(0, 1);
  return Upper(e);
}

// Matches whole ';'-separated pieces exactly, so 'JPE' is not found in 'JPG;JPEG'. Because the
// loop runs while start <= size, a trailing empty piece is also visited; it cannot match, since an
// empty wanted has already returned false. After the last piece start becomes size + 1 and the
// loop stops.
bool ListsExtension(const std::string& extensions, const std::string& wanted) {
  if (wanted.empty()) return false;
  size_t start = 0;
  while (start <= extensions.size()) {
    const size_t end = std::min(extensions.find(';', start), extensions.size());
    if (extensions.compare(start, end - start, wanted) == 0) return true;
    start = end + 1;
  }
  return false;
}

// The catch-all row's extensions: the WICFileTypes patterns without "*" and ".",
// upper-cased.
std::string WICExtensions() {
  // Keeps every other character, separators included: '*.webp;*.avif' gives 'WEBP;AVIF'. The
  // setting is read again on every call.
  std::string out;
  for (char c : ZEGlobalSettings().WICFileTypes)
    if (c != '*' && c != '.') out += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

// The row order here is the registry order, and so it decides which row an extension lookup
// returns when two rows list the same name.
std::vector<TZEFileFormatInfo> BuildRegistry() {
  struct Row {
    int id;
    const char* name;
    const char* extensions;
    const char* suitable;
    bool readable, writable;
    TPreviewParams page;
  };
  // The platform formats (DDS, HEIF and the catch-all of the other codec libraries) follow
  // SVG when their decoders are in the build; HD Photo is not registered: this build has no
  // decoder for it.
  static const Row rows[] = {
      {ioTIFF, "TIFF Image", "TIF;TIFF;FAX;G3N;G3F;XIF", "tiff", true, true, ppTIFF},
      {ioGIF, "GIF Image", "GIF", "gif", true, true, ppGIF},
      {ioJPEG, "JPEG Image", "JPG;JPEG;JPE;JIF", "jpeg", true, true, ppJPEG},
      {ioPCX, "PaintBrush", "PCX", "pcx", true, true, ppPCX},
      {ioBMP, "Windows Bitmap", "BMP;DIB;RLE", "bmp", true, true, ppBMP},
      {ioBMPRAW, "Raw Bitmap", "", "", true, true, ppNone},
      {ioICO, "Windows Icon", "ICO", "ico", true, true, ppNone},
      {ioCUR, "Windows Cursor", "CUR", "cur", true, false, ppNone},
      {ioPNG, "Portable Network Graphics", "PNG", "png", true, true, ppPNG},
      {ioDICOM, "DICOM Medical Image", "DCM;DIC;DICOM;V2", "dicom", true, true, ppNone},
      {ioWMF, "Windows Metafile", "WMF", "wmf", true, false, ppNone},
      {ioEMF, "Enhanced Windows Metafile", "EMF", "emf", true, false, ppNone},
      {ioTGA, "Targa Image", "TGA;TARGA;VDA;ICB;VST;PIX", "targa", true, true, ppTGA},
      {ioPXM, "Portable Pixmap, Graymap, Bitmap", "PXM;PPM;PGM;PBM", "pxm", true, true, ppNone},
      {ioWBMP, "Wireless Bitmap", "WBMP", "wbmp", true, true, ppNone},
      {ioJP2, "JPEG2000", "JP2", "jp2", true, true, ppJ2000},
      {ioJ2K, "JPEG2000 Code Stream", "J2K;JPC;J2C", "j2k", true, true, ppJ2000},
      {ioPS, "PostScript", "PS;EPS", "eps", false, true, ppNone},
      {ioPDF, "Adobe PDF", "PDF", "pdf", false, true, ppNone},
      {ioDCX, "Multipage PCX", "DCX", "dcx", true, true, ppNone},
      {ioRAW, "Camera Raw Image",
       "CRW;CR2;DNG;NEF;RAW;RAF;X3F;ORF;SRF;MRW;DCR;BAY;PEF;SR2;ARW;KDC;MEF;3FR;K25;ERF;CAM;CS1;"
       "DC2;DCS;FFF;MDC;MOS;NRW;PTX;PXN;RDC;RW2;RWL;IIQ;SRW",
       "raw", true, false, ppNone},
      {ioPSD, "Photoshop PSD", "PSD;PSB", "psd", true, true, ppNone},
      {ioZEV, "Vectorial Objects", "ZEV", "zev", true, true, ppNone},
      {ioALL, "Layers and Objects", "ALL", "all", true, true, ppNone},
      {ioZEN, "Zet Layers", "ZEN;ZETVIEW;LYR", "zen", true, true, ppNone},
      {ioSVG, "Scalable Vector Graphics", "SVG", "svg", false, true, ppNone},
      {ioDDS, "DirectDraw Surface", "DDS", "dds", true, false, ppNone},
      {ioHEIF, "High Efficiency Image File", "HEIC;HEIF;HEICS;AVCS;HEIFS", "heif", true, false,
       ppNone},
      {ioWIC, "Other Windows Images", "", "wic", true, false, ppNone},
  };
  std::vector<TZEFileFormatInfo> registry;
  for (const Row& r : rows) {
    // A skipped row leaves no entry at all, so FileFormatInfoById returns nullptr for it and
    // IsReadableFormat answers false.
    if (r.id == ioHEIF && !HeifAvailable()) continue;
    if (r.id == ioWIC && ZEGlobalSettings().WICFileTypes.empty()) continue;
    TZEFileFormatInfo info;
    info.FileType = r.id;
    info.FullName = r.name;
    // The catch-all row stores a snapshot of the setting taken at first use.
    // FileFormatInfoByExtension recomputes the list at each lookup, while MimeTypesOfFormat reads
    // this stored copy.
    info.Extensions = r.id == ioWIC ? WICExtensions() : r.extensions;
    info.SuitableExtension = r.suitable;
    // Falls back to the first listed extension in lower case, so 'TIF;TIFF' would give 'tif'. A
    // row with no extensions, such as the raw bitmap row, keeps an empty one.
    if (info.SuitableExtension.empty() && !info.Extensions.empty())
      info.SuitableExtension = Lower(info.Extensions.substr(0, info.Extensions.find(';')));
    info.DialogPage = r.page;
    // Rows not marked readable or writable keep the null pointers from the struct's defaults, and
    // IsReadableFormat tests for exactly that.
    if (r.readable) info.ReadFunction = ReadPlaceholder;
    if (r.writable) info.WriteFunction = WritePlaceholder;
    registry.push_back(std::move(info));
  }
  return registry;
}

}  // namespace

const std::vector<TZEFileFormatInfo>& FileFormatRegistry() {
  // Function-local static: the first caller builds it with the settings and HEIF availability of
  // that moment, and C++11 rules make that first initialisation thread-safe.
  static const std::vector<TZEFileFormatInfo> registry = BuildRegistry();
  return registry;
}

const TZEFileFormatInfo* FileFormatInfoById(int fileType) {
  for (const TZEFileFormatInfo& info : FileFormatRegistry())
    if (info.FileType == fileType) return &info;
  return nullptr;
}

const TZEFileFormatInfo* FileFormatInfoByExtension(const std::string& extension) {
  const std::string wanted = NormalizeExtension(extension);
  for (const TZEFileFormatInfo& info : FileFormatRegistry()) {
    // The catch-all row's extensions are the setting's at the time of the lookup.
    const std::string& listed = info.FileType == ioWIC ? WICExtensions() : info.Extensions;
    if (ListsExtension(listed, wanted)) return &info;
  }
  return nullptr;
}

// Registry rows take precedence. Of the video extensions, only the MPEG and WMV names have ids
// here, so 'AVI' gives 0 unless a registry row lists it.
int FormatFromExtension(const std::string& extension) {
  if (const TZEFileFormatInfo* info = FileFormatInfoByExtension(extension)) return info->FileType;
  const std::string e = NormalizeExtension(extension);
  if (e == "MPE" || e == "MPG" || e == "MPEG") return ioMPEG;
  if (e == "WMV") return ioWMV;
  return 0;
}

bool IsVideoExtension(const std::string& extension) {
  const std::string e = NormalizeExtension(extension);
  return e == "AVI" || e == "MPE" || e == "MPG" || e == "MPEG" || e == "WMV";
}

bool IsReadableFormat(int fileType) {
  const TZEFileFormatInfo* info = FileFormatInfoById(fileType);
  // All three conditions must hold: a row exists (the HEIF or catch-all row may be absent), it
  // carries a read marker (the PS, PDF and SVG rows do not), and the loader reports a reader.
  return info && info->ReadFunction && TZetIO::HasReader(fileType);
}

bool IsReadableExtension(const std::string& extension, bool includeVideo) {
  // Video is decided first, so a video extension never reaches the registry and answers only the
  // flag.
  if (IsVideoExtension(extension)) return includeVideo;
  const TZEFileFormatInfo* info = FileFormatInfoByExtension(extension);
  return info && IsReadableFormat(info->FileType);
}

std::string ExtractFileExt(const std::string& fileName) {
  // std::filesystem takes the last dot and what follows it, so 'a.tar.gz' gives '.gz'. A name with
  // no dot, or a leading-dot name such as '.profile', gives ''.
  return Lower(std::filesystem::path(fileName).extension().string());
}

std::string FileTypeStr(const TIOParams& params) {
  // An id with no registry row gives ''. Only BMP, PCX and DCX get a compression suffix; every
  // other format returns its full name unchanged.
  const TZEFileFormatInfo* info = FileFormatInfoById(params.FileType);
  if (!info) return "";
  std::string text = info->FullName;
  switch (params.FileType) {
    case ioBMP:
      text += params.BMP_Compression == ioBMP_RLE ? " (RLE)" : " (uncompressed)";
      break;
    case ioPCX:
    case ioDCX:
      text += params.PCX_Compression == ioPCX_RLE ? " (RLE)" : " (uncompressed)";
      break;
    default:
      break;
  }
  return text;
}

}  // namespace zet
