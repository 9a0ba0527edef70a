// zetinfo: loads an image file as the viewer does and prints its parameters record as
// JSON, with the file's metadata (EXIF, GPS, IPTC, XMP, ICC profile); optionally writes the
// decoded picture or the EXIF thumbnail as PAM.
//
//   zetinfo [--native] [--index N] [--view W H] [--params-only] [--detect] [--dump OUT.pam]
//           [--thumbnail OUT.pam] [--plugins DIR] FILE
//
// --thumbnail writes a camera raw file's embedded preview when it has no EXIF thumbnail;
// --plugins names the folder of the raw plug-in (default: beside the program).

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "imaging/bitmap.h"
#include "imaging/params.h"
#include "imaging/settings.h"
#include "imaging/streams.h"
#include "loader/detect.h"
#include "loader/io.h"
#include "loader/registry.h"

using namespace zet;

namespace {

// Indexed directly by bitmap.PixelFormat(), so the entries must stay in the order of that
// enumeration's values.
const char* const kPixelFormatNames[] = {"zenull",  "ze1g",     "ze8p",   "ze8g",
                                         "ze16g",   "ze24RGB",  "ze32f",  "zeCMYK",
                                         "ze48RGB", "zeCIELab", "ze32RGB"};
// Indexed by BMP_Version in the same way, so the order must follow that enumeration.
const char* const kBMPVersionNames[] = {"ioBMP_BM",      "ioBMP_BM3", "ioBMP_BMOS2V1",
                                        "ioBMP_BMOS2V2", "ioBMP_V4",  "ioBMP_V5"};

std::string JsonString(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

// Collects members as ready-made "key": value strings in insertion order; the caller must give
// rawValue as valid JSON, because Add inserts it without quoting or checking.
class JsonObject {
 public:
  void Add(const std::string& key, const std::string& rawValue) {
    items_.push_back(JsonString(key) + ": " + rawValue);
  }
  void Add(const std::string& key, int value) { Add(key, std::to_string(value)); }
  // The explicit std::string matters: a string literal passed as const char* would convert to bool
  // and pick this same overload again instead of the string one.
  void Add(const std::string& key, bool value) { Add(key, std::string(value ? "true" : "false")); }
  void AddText(const std::string& key, const std::string& value) { Add(key, JsonString(value)); }
  // Every member but the last ends with a comma; an object with no members prints as an opening
  // and a closing brace on two lines.
  std::string Str() const {
    std::string out = "{\n";
    for (size_t i = 0; i < items_.size(); ++i)
      out += "  " + items_[i] + (i + 1 < items_.size() ? ",\n" : "\n");
    return out + "}\n";
  }
  // On one line, for the items of a list.
  std::string Inline() const {
    std::string out = "{";
    for (size_t i = 0; i < items_.size(); ++i) out += (i > 0 ? ", " : "") + items_[i];
    return out + "}";
  }

 private:
  std::vector<std::string> items_;
};

// %.10g prints up to ten significant digits with no trailing zeros, e.g. 2.8 as 2.8 and 1.0/3 as
// 0.3333333333.
std::string Number(double v) {
  char text[32];
  std::snprintf(text, sizeof text, "%.10g", v);
  return text;
}

// Items are inserted raw, so strings must already have gone through JsonString.
std::string JsonArray(const std::vector<std::string>& items) {
  std::string out = "[";
  for (size_t i = 0; i < items.size(); ++i) out += (i > 0 ? ", " : "") + items[i];
  return out + "]";
}

// Indexed by TIFF_Compression and TIFF_PhotometInterpret, so the entry order must follow those
// enumerations.
const char* const kCompressionNames[] = {"ioTIFF_UNCOMPRESSED", "ioTIFF_CCITT1D", "ioTIFF_G3FAX1D",
                                         "ioTIFF_G3FAX2D",      "ioTIFF_G4FAX",   "ioTIFF_LZW",
                                         "ioTIFF_OLDJPEG",      "ioTIFF_JPEG",    "ioTIFF_PACKBITS",
                                         "ioTIFF_ZIP",          "ioTIFF_DEFLATE", "ioTIFF_UNKNOWN"};
const char* const kPhotometricNames[] = {"ioTIFF_WHITEISZERO", "ioTIFF_BLACKISZERO", "ioTIFF_RGB",
                                         "ioTIFF_RGBPALETTE",  "ioTIFF_TRANSPMASK",  "ioTIFF_CMYK",
                                         "ioTIFF_YCBCR",       "ioTIFF_CIELAB"};

// The metadata fields a reader filled: TIFF page fields, EXIF and GPS when the file has
// them, IPTC records, the XMP packet's length (JPEG files list it with their markers).
void AddMetadata(JsonObject& o, const TIOParams& p) {
  if (p.FileType == ioTIFF) {
    o.Add("TIFF_BigTIFF", p.TIFF_BigTIFF);
    o.AddText("TIFF_ByteOrder", p.TIFF_ByteOrder == ioBigEndian ? "ioBigEndian" : "ioLittleEndian");
    o.AddText("TIFF_Compression", kCompressionNames[p.TIFF_Compression]);
    o.AddText("TIFF_PhotometInterpret", kPhotometricNames[p.TIFF_PhotometInterpret]);
    o.Add("TIFF_PlanarConf", p.TIFF_PlanarConf);
    o.Add("TIFF_Orientation", p.TIFF_Orientation);
    o.AddText("TIFF_DocumentName", p.TIFF_DocumentName);
    o.AddText("TIFF_ImageDescription", p.TIFF_ImageDescription);
    o.AddText("TIFF_PageName", p.TIFF_PageName);
  }
  // The EXIF block appears when the reader flagged EXIF data or filled Make or DateTime, and it
  // then lists every EXIF field, empty ones included.
  if (p.EXIF_HasEXIFData || !p.EXIF_Make.empty() || !p.EXIF_DateTime.empty()) {
    o.Add("EXIF_HasEXIFData", p.EXIF_HasEXIFData);
    o.AddText("EXIF_Make", p.EXIF_Make);
    o.AddText("EXIF_Model", p.EXIF_Model);
    o.Add("EXIF_Orientation", p.EXIF_Orientation);
    o.AddText("EXIF_DateTime", p.EXIF_DateTime);
    o.AddText("EXIF_DateTimeOriginal", p.EXIF_DateTimeOriginal);
    o.AddText("EXIF_DateTimeDigitized", p.EXIF_DateTimeDigitized);
    o.Add("EXIF_XResolution", Number(p.EXIF_XResolution));
    o.Add("EXIF_YResolution", Number(p.EXIF_YResolution));
    o.Add("EXIF_ResolutionUnit", p.EXIF_ResolutionUnit);
    o.AddText("EXIF_Software", p.EXIF_Software);
    o.AddText("EXIF_Artist", p.EXIF_Artist);
    o.AddText("EXIF_Copyright", p.EXIF_Copyright);
    o.AddText("EXIF_ImageDescription", p.EXIF_ImageDescription);
    o.Add("EXIF_ExposureTime", Number(p.EXIF_ExposureTime));
    o.Add("EXIF_FNumber", Number(p.EXIF_FNumber));
    // Only the first ISO rating is reported.
    o.Add("EXIF_ISOSpeedRatings", p.EXIF_ISOSpeedRatings[0]);
    o.Add("EXIF_FocalLength", Number(p.EXIF_FocalLength));
    o.Add("EXIF_FocalLengthIn35mmFilm", p.EXIF_FocalLengthIn35mmFilm);
    o.Add("EXIF_Flash", p.EXIF_Flash);
    o.Add("EXIF_ExifImageWidth", p.EXIF_ExifImageWidth);
    o.Add("EXIF_ExifImageHeight", p.EXIF_ExifImageHeight);
    o.AddText("EXIF_ExifVersion", p.EXIF_ExifVersion);
    o.AddText("EXIF_LensModel", p.EXIF_LensModel);
    o.AddText("EXIF_UserComment", p.EXIF_UserComment);
    o.AddText("EXIF_XPTitle", p.EXIF_XPTitle);
    o.AddText("EXIF_InteropIndex", p.EXIF_InteropIndex);
    o.Add("EXIF_MakerNoteLength", static_cast<int>(p.EXIF_MakerNote.size()));
    // The thumbnail is reported only by its width and height, as a two-item array.
    if (p.EXIF_Bitmap && !p.EXIF_Bitmap->IsEmpty())
      o.Add("EXIF_Bitmap", JsonArray({std::to_string(p.EXIF_Bitmap->Width()),
                                      std::to_string(p.EXIF_Bitmap->Height())}));
  }
  // GPS fields appear only when a GPS version ID was read.
  if (!p.EXIF_GPSVersionID.empty()) {
    o.AddText("EXIF_GPSVersionID", p.EXIF_GPSVersionID);
    o.Add("EXIF_GPSLatitude", Number(p.EXIF_GPSLatitude()));
    o.Add("EXIF_GPSLongitude", Number(p.EXIF_GPSLongitude()));
    o.AddText("EXIF_GPSAltitudeRef", p.EXIF_GPSAltitudeRef);
    o.Add("EXIF_GPSAltitude", Number(p.EXIF_GPSAltitude));
    o.AddText("EXIF_GPSMapDatum", p.EXIF_GPSMapDatum);
    o.AddText("EXIF_GPSDateStamp", p.EXIF_GPSDateStamp);
  }
  // Each IPTC item becomes a [record, dataset, text] array, with its data bytes quoted as a JSON
  // string.
  if (p.IPTC_Info.Count() > 0) {
    std::vector<std::string> items;
    for (const TZEIPTCInfoList::TItem& item : p.IPTC_Info.Items())
      items.push_back(JsonArray({std::to_string(item.Record), std::to_string(item.DataSet),
                                 JsonString(std::string(item.Data.begin(), item.Data.end()))}));
    o.Add("IPTC_Info", JsonArray(items));
  }
  if (p.FileType != ioJPEG && !p.XMP_Info.empty())
    o.Add("XMP_InfoBytes", static_cast<int>(p.XMP_Info.size()));
}

// Builds the report in a fixed order: general fields, then the block for the file's own type, then
// metadata, the JPEG block, the ICC profile and finally the bitmap's pixel format and alpha. Type
// blocks are chosen by FileType, so at most one of them appears, while AddMetadata can add EXIF,
// GPS and IPTC for any type.
std::string ParamsJson(const TIOParams& p, TZEBitmap& bitmap) {
  JsonObject o;
  o.AddText("FileName", p.FileName);
  o.Add("FileType", p.FileType);
  o.AddText("FileTypeStr", FileTypeStr(p));
  o.Add("Width", p.Width);
  o.Add("Height", p.Height);
  o.Add("OriginalWidth", p.OriginalWidth);
  o.Add("OriginalHeight", p.OriginalHeight);
  o.Add("BitsPerSample", p.BitsPerSample);
  o.Add("SamplesPerPixel", p.SamplesPerPixel);
  o.Add("DpiX", p.DpiX());
  o.Add("DpiY", p.DpiY());
  o.Add("ImageIndex", p.ImageIndex());
  o.Add("ImageCount", p.ImageCount());
  o.Add("ColorMapCount", p.ColorMapCount());
  o.Add("NativePixelFormat", p.NativePixelFormat);
  // BMP_Version and BMP_Compression are printed for every file type, not just BMP.
  o.AddText("BMP_Version", kBMPVersionNames[p.BMP_Version]);
  o.AddText("BMP_Compression", p.BMP_Compression == ioBMP_RLE ? "ioBMP_RLE" : "ioBMP_UNCOMPRESSED");
  if (p.FileType == ioDICOM) {
    // The picture's main tags; nothing that names the patient.
    const TZEDicomTags& tags = p.DICOM_Tags;
    o.AddText("DICOM_Modality", tags.GetString(0x0008, 0x0060));
    o.AddText("DICOM_PhotometricInterpretation", tags.GetString(0x0028, 0x0004));
    // A missing tag reports 0; Find is called once to test for the tag and again to read it.
    o.AddText("DICOM_BitsAllocated",
              std::to_string(tags.Find(0x0028, 0x0100) ? tags.Find(0x0028, 0x0100)->Integer : 0));
    o.AddText("DICOM_TransferSyntax", tags.GetString(0x0002, 0x0010));
    o.AddText("DICOM_WindowCenter", std::to_string(p.DICOM_WindowCenter));
    o.AddText("DICOM_WindowWidth", std::to_string(p.DICOM_WindowWidth));
    o.AddText("DICOM_RescaleIntercept", std::to_string(p.DICOM_RescaleIntercept));
    o.AddText("DICOM_RescaleSlope", std::to_string(p.DICOM_RescaleSlope));
  }
  if (p.FileType == ioRAW) {
    o.AddText("RAW_Camera", p.RAW_Camera);
    o.Add("RAW_HalfSize", p.RAW_HalfSize);
    o.Add("RAW_QuickInterpolate", p.RAW_QuickInterpolate);
    o.Add("RAW_UseAutoWB", p.RAW_UseAutoWB);
    o.Add("RAW_UseCameraWB", p.RAW_UseCameraWB);
    o.Add("RAW_GetEmbeddedJpeg", p.RAW_GetEmbeddedJpeg);
    o.Add("RAW_GetExifThumbnail", p.RAW_GetExifThumbnail);
    o.AddText("RAW_ExtraParams", p.RAW_ExtraParams);
  }
  if (p.FileType == ioPNG) {
    o.Add("PNG_Interlaced", p.PNG_Interlaced);
    char background[8];
    std::snprintf(background, sizeof background, "%02X%02X%02X", p.PNG_Background.r,
                  p.PNG_Background.g, p.PNG_Background.b);
    o.AddText("PNG_Background", background);
    std::string texts = "[";
    // Keys and values are paired by position, stopping at the shorter list, into [key, value]
    // arrays.
    for (size_t i = 0; i < p.PNG_TextKeys.size() && i < p.PNG_TextValues.size(); ++i)
      texts += (i > 0 ? ", [" : "[") + JsonString(p.PNG_TextKeys[i]) + ", " +
               JsonString(p.PNG_TextValues[i]) + "]";
    o.Add("PNG_Text", texts + "]");
  }
  if (p.FileType == ioGIF) {
    // Formats a colour as six hex digits RRGGBB, e.g. pure red as FF0000; the buffer holds those
    // six plus the terminator.
    auto hex = [](TRGB c) {
      char text[8];
      std::snprintf(text, sizeof text, "%02X%02X%02X", c.r, c.g, c.b);
      return std::string(text);
    };
    o.AddText("GIF_Version", p.GIF_Version);
    o.Add("GIF_WinWidth", p.GIF_WinWidth);
    o.Add("GIF_WinHeight", p.GIF_WinHeight);
    o.Add("GIF_XPos", p.GIF_XPos);
    o.Add("GIF_YPos", p.GIF_YPos);
    o.Add("GIF_DelayTime", p.GIF_DelayTime);
    o.Add("ImageDelayTime", p.ImageDelayTime());
    o.Add("GIF_Action", p.GIF_Action);
    o.Add("GIF_Interlaced", p.GIF_Interlaced);
    o.Add("GIF_FlagTranspColor", p.GIF_FlagTranspColor);
    o.AddText("GIF_TranspColor", hex(p.GIF_TranspColor));
    o.AddText("GIF_Background", hex(p.GIF_Background));
    std::string comments = "[";
    for (size_t i = 0; i < p.GIF_Comments.size(); ++i)
      comments += (i > 0 ? ", " : "") + JsonString(p.GIF_Comments[i]);
    o.Add("GIF_Comments", comments + "]");
  }
  if (p.FileType == ioPSD) {
    o.Add("PSD_HasMergedImage", p.PSD_HasMergedImage);
    o.Add("PSD_HasPremultipliedAlpha", p.PSD_HasPremultipliedAlpha);
    o.Add("PSD_LoadLayers", p.PSD_LoadLayers);
    std::vector<std::string> layers;
    for (const TPSDLayerInfo& layer : p.PSD_Layers) {
      JsonObject l;
      l.AddText("Name", layer.Name);
      l.Add("PosX", layer.PosX);
      l.Add("PosY", layer.PosY);
      l.Add("Width", layer.Width);
      l.Add("Height", layer.Height);
      l.AddText("Blend", layer.BlendKey);
      l.Add("Opacity", layer.Opacity);
      l.Add("Visible", layer.Visible);
      layers.push_back(l.Inline());
    }
    o.Add("PSD_Layers", JsonArray(layers));
  }
  if (p.FileType == ioPCX || p.FileType == ioDCX) o.Add("PCX_Version", p.PCX_Version);
  if (p.FileType == ioICO) {
    std::string sizes = "[", bits = "[";
    // At most 16 entries are listed, stopping at the first one with zero width; sizes and bit
    // counts stay aligned because both grow in the same loop.
    for (int i = 0; i < 16 && p.ICO_Sizes[i].Width != 0; ++i) {
      sizes += (i > 0 ? ", [" : "[") + std::to_string(p.ICO_Sizes[i].Width) + ", " +
               std::to_string(p.ICO_Sizes[i].Height) + "]";
      bits += (i > 0 ? ", " : "") + std::to_string(p.ICO_BitCount[i]);
    }
    o.Add("ICO_Sizes", sizes + "]");
    o.Add("ICO_BitCount", bits + "]");
  }
  if (p.FileType == ioCUR) {
    o.Add("CUR_XHotSpot", p.CUR_XHotSpot);
    o.Add("CUR_YHotSpot", p.CUR_YHotSpot);
  }
  if (p.FileType == ioTGA) {
    char background[8], numbers[64];
    std::snprintf(background, sizeof background, "%02X%02X%02X", p.TGA_Background.r,
                  p.TGA_Background.g, p.TGA_Background.b);
    o.Add("TGA_XPos", p.TGA_XPos);
    o.Add("TGA_YPos", p.TGA_YPos);
    o.Add("TGA_Compressed", p.TGA_Compressed);
    o.AddText("TGA_Descriptor", p.TGA_Descriptor);
    o.AddText("TGA_Author", p.TGA_Author);
    o.AddText("TGA_ImageName", p.TGA_ImageName);
    o.AddText("TGA_Background", background);
    std::snprintf(numbers, sizeof numbers, "%.6g", p.TGA_AspectRatio);
    // Wrapped in std::string so the raw-value overload is chosen rather than the bool one.
    o.Add("TGA_AspectRatio", std::string(numbers));
    std::snprintf(numbers, sizeof numbers, "%.6g", p.TGA_Gamma);
    o.Add("TGA_Gamma", std::string(numbers));
    o.Add("TGA_GrayLevel", p.TGA_GrayLevel);
  }
  if (p.FileType == ioPXM) {
    std::string comments = "[";
    for (size_t i = 0; i < p.PXM_Comments.size(); ++i)
      comments += (i > 0 ? ", " : "") + JsonString(p.PXM_Comments[i]);
    o.Add("PXM_Comments", comments + "]");
  }
  AddMetadata(o, p);
  if (p.FileType == ioJPEG) {
    static const char* const kColorSpaceNames[] = {"ioJPEG_RGB", "ioJPEG_GRAYLEV", "ioJPEG_YCbCr",
                                                   "ioJPEG_CMYK", "ioJPEG_YCbCrK"};
    o.AddText("JPEG_ColorSpace", kColorSpaceNames[p.JPEG_ColorSpace]);
    o.Add("JPEG_Progressive", p.JPEG_Progressive);
    o.Add("JPEG_Scale_Used", p.JPEG_Scale_Used);
    o.Add("JPEG_WarningTot", p.JPEG_WarningTot);
    o.Add("JPEG_WarningCode", p.JPEG_WarningCode);
    std::string markers = "[";
    for (int i = 0; i < p.JPEG_MarkerList.Count(); ++i) {
      char marker[32];
      // Each marker prints as ["XX", length] with its type in two hex digits, preceded by a comma
      // after the first.
      std::snprintf(marker, sizeof marker, "%s[\"%02X\", %d]", i > 0 ? ", " : "",
                    p.JPEG_MarkerList.MarkerType(i), p.JPEG_MarkerList.MarkerLength(i));
      markers += marker;
    }
    o.Add("JPEG_MarkerList", markers + "]");
    o.Add("XMP_InfoBytes", static_cast<int>(p.XMP_Info.size()));
  }
  // The profile is summarised by its byte count and description, not its contents.
  if (p.InputICCProfile) {
    o.Add("InputICCProfileBytes", static_cast<int>(p.InputICCProfile->Raw().size()));
    o.AddText("InputICCProfileDescription", p.InputICCProfile->Description());
  }
  o.AddText("PixelFormat", kPixelFormatNames[bitmap.PixelFormat()]);
  o.Add("HasAlphaChannel", bitmap.HasAlphaChannel());
  return o.Str();
}

// PAM stores 16-bit samples most significant byte first.
void PutBE16(std::vector<uint8_t>& out, uint16_t v) {
  out.push_back(static_cast<uint8_t>(v >> 8));
  out.push_back(static_cast<uint8_t>(v));
}

// Writes the picture as PAM (P7). 16-bit samples keep their depth (maxval 65535);
// formats without a direct PAM form are written through their RGB conversion.
bool WritePam(TZEBitmap& source, const std::string& path) {
  TZEBitmap converted;
  TZEBitmap* bitmap = &source;
  TZEPixelFormat format = source.PixelFormat();
  // Palette, CMYK and Lab pictures are copied and converted to 24-bit RGB; the source is left
  // untouched and its alpha channel is still read from it.
  if (format == ze8p || format == zeCMYK || format == zeCIELab) {
    converted.Assign(source);
    converted.SetPixelFormat(ze24RGB);
    bitmap = &converted;
    format = ze24RGB;
  }
  // 32-bit float counts as gray here and is written as 16-bit samples, like 16-bit gray and 48-bit
  // RGB.
  const bool gray = format == ze1g || format == ze8g || format == ze16g || format == ze32f;
  const bool wide = format == ze16g || format == ze48RGB || format == ze32f;
  TZEBitmap* alpha = source.AlphaChannelOpt();
  // The fourth byte of a 32-bit RGB pixel is written as its alpha, so such a picture gets an alpha
  // sample even without a separate channel.
  const bool hasAlpha = alpha != nullptr || format == ze32RGB;
  const int w = bitmap->Width(), h = bitmap->Height();
  // Depth counts samples per pixel: 8-bit gray with an alpha channel gives 2 and GRAYSCALE_ALPHA,
  // and 24-bit RGB without one gives 3 and RGB.
  const int depth = (gray ? 1 : 3) + (hasAlpha ? 1 : 0);
  const char* tupleType =
      gray ? (hasAlpha ? "GRAYSCALE_ALPHA" : "GRAYSCALE") : (hasAlpha ? "RGB_ALPHA" : "RGB");
  std::ofstream out(path, std::ios::binary);
  if (!out) return false;
  out << "P7\nWIDTH " << w << "\nHEIGHT " << h << "\nDEPTH " << depth << "\nMAXVAL "
      << (wide ? 65535 : 255) << "\nTUPLTYPE " << tupleType << "\nENDHDR\n";

  std::vector<uint8_t> row;
  // Starts fully opaque and is refilled for each row only when a separate alpha channel exists.
  std::vector<uint8_t> alphaRow(static_cast<size_t>(w), 255);
  for (int y = 0; y < h; ++y) {
    if (alpha) {
      const uint8_t* a = alpha->ScanLine(y);
      // A 1-bit alpha mask packs eight pixels per byte, most significant bit first, and unpacks to
      // 0 or 255; pixel 10 reads byte 1 with mask 0x20.
      if (alpha->PixelFormat() == ze1g) {
        for (int x = 0; x < w; ++x) alphaRow[x] = (a[x >> 3] & (0x80 >> (x & 7))) ? 255 : 0;
      } else {
        // Any other alpha format is copied as one byte per pixel.
        std::memcpy(alphaRow.data(), a, static_cast<size_t>(w));
      }
    }
    const uint8_t* s = bitmap->ScanLine(y);
    row.clear();
    for (int x = 0; x < w; ++x) {
      // In a 16-bit file, 8-bit alpha is scaled by 257, so 255 maps to 65535 and 0x80 to 0x8080.
      auto alphaSample = [&](uint8_t a) {
        if (wide)
          PutBE16(row, static_cast<uint16_t>(a * 257));
        else
          row.push_back(a);
      };
      switch (format) {
        case ze1g:
          // Uses the same bit order as the 1-bit alpha mask above.
          row.push_back((s[x >> 3] & (0x80 >> (x & 7))) ? 255 : 0);
          break;
        case ze8g:
          row.push_back(s[x]);
          break;
        case ze16g:
          // Stored samples are read low byte first and written high byte first.
          PutBE16(row, static_cast<uint16_t>(s[2 * x] | s[2 * x + 1] << 8));
          break;
        case ze32f: {
          float f;
          std::memcpy(&f, s + 4 * x, 4);
          // Values are clamped to 0..1 and rounded, so 0.5 becomes 32768 and -0.2 becomes 0.
          const float c = f < 0 ? 0 : f > 1 ? 1 : f;
          PutBE16(row, static_cast<uint16_t>(c * 65535.0f + 0.5f));
          break;
        }
        case ze24RGB:
        case ze32RGB: {
          const int n = format == ze24RGB ? 3 : 4;
          // Pixels are stored blue, green, red, so the bytes are written in reverse to give PAM's
          // R, G, B order.
          row.push_back(s[n * x + 2]);
          row.push_back(s[n * x + 1]);
          row.push_back(s[n * x]);
          // The fourth byte becomes the alpha sample only when there is no separate channel, so
          // each pixel gets exactly one alpha sample.
          if (format == ze32RGB && !alpha) row.push_back(s[4 * x + 3]);
          break;
        }
        case ze48RGB:
          for (int c = 0; c < 3; ++c)
            PutBE16(row, static_cast<uint16_t>(s[6 * x + 2 * c] | s[6 * x + 2 * c + 1] << 8));
          break;
        default:
          break;
      }
      if (alpha) alphaSample(alphaRow[x]);
    }
    out.write(reinterpret_cast<const char*>(row.data()), static_cast<std::streamsize>(row.size()));
  }
  // The stream's state after all the writes tells whether any of them failed.
  return static_cast<bool>(out);
}

// Exit status 2 marks a usage error; the other failures in main return 1.
int Usage() {
  std::cerr << "usage: zetinfo [--native] [--index N] [--view W H] [--params-only] [--detect] "
               "[--dump OUT.pam] [--thumbnail OUT.pam] [--plugins DIR] FILE\n";
  return 2;
}

// Accepts only a whole decimal string from 0 to 1000000; "12x", "" and "-1" are rejected and leave
// value unchanged.
bool ParseInt(const char* text, int& value) {
  char* end = nullptr;
  const long v = std::strtol(text, &end, 10);
  if (end == text || *end != '\0' || v < 0 || v > 1000000) return false;
  value = static_cast<int>(v);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::string file, dumpPath, thumbnailPath;
  bool native = false, paramsOnly = false, detect = false, view = false;
  int index = 0, viewW = 0, viewH = 0;
  // An option that needs a value but comes last falls through to the "--" branch and prints usage,
  // as does a second file name; a trailing --dump with nothing after it is one such case.
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--native") {
      native = true;
    } else if (arg == "--params-only") {
      paramsOnly = true;
    } else if (arg == "--detect") {
      detect = true;
    } else if (arg == "--dump" && i + 1 < argc) {
      dumpPath = argv[++i];
    } else if (arg == "--thumbnail" && i + 1 < argc) {
      thumbnailPath = argv[++i];
    } else if (arg == "--plugins" && i + 1 < argc) {
      ZEGlobalSettings().RawPluginFolder = argv[++i];
    } else if (arg == "--index" && i + 1 < argc) {
      if (!ParseInt(argv[++i], index)) return Usage();
    } else if (arg == "--view" && i + 2 < argc) {
      if (!ParseInt(argv[i + 1], viewW) || !ParseInt(argv[i + 2], viewH)) return Usage();
      view = true;
      i += 2;
    } else if (arg.starts_with("--") || !file.empty()) {
      return Usage();
    } else {
      file = arg;
    }
  }
  if (file.empty()) return Usage();

  // --detect reports the format each detection mode picks and exits without loading the picture.
  if (detect) {
    JsonObject o;
    o.Add("ContentOnly", DetectFileFormat(file, dmContentOnly));
    o.Add("VerifyExtension", DetectFileFormat(file, dmVerifyExtension));
    o.Add("ContentThenExtension", DetectFileFormat(file, dmContentThenExtension));
    std::cout << o.Str();
    return 0;
  }

  TZetIO io;
  TIOParams& params = io.Params;
  // These settings are placed on io.Params before the load, so the load works with them.
  params.NativePixelFormat = native;
  if (view) params.OptimizeLoadingParams(viewW, viewH, true);
  params.SetImageIndex(index);
  bool loaded = false;
  try {
    // --params-only reads just the parameters, so no bitmap is dumped later.
    loaded = paramsOnly ? io.ParamsFromFile(file) : io.LoadFromFile(file, true);
  } catch (const std::exception& e) {
    std::cerr << "zetinfo: " << e.what() << "\n";
    return 1;
  }
  if (!loaded) {
    // DICOM_ErrorText is the only specific reason shown; any other failure gets a generic message.
    std::cerr << "zetinfo: cannot read \"" << file << "\": "
              << (params.DICOM_ErrorText.empty() ? "not a readable image" : params.DICOM_ErrorText)
              << "\n";
    return 1;
  }
  TZEBitmap& bitmap = *io.AttachedBitmap();
  // The report is printed before any PAM is written, so it appears even when writing then fails.
  std::cout << ParamsJson(params, bitmap);
  if (!dumpPath.empty() && !paramsOnly && !WritePam(bitmap, dumpPath)) {
    std::cerr << "zetinfo: cannot write \"" << dumpPath << "\"\n";
    return 1;
  }
  // A raw file that does have an EXIF thumbnail skips this block and writes that thumbnail in the
  // block below instead.
  if (!thumbnailPath.empty() && params.FileType == ioRAW &&
      (!params.EXIF_Bitmap || params.EXIF_Bitmap->IsEmpty())) {
    // The camera's own preview stands in for the EXIF thumbnail a raw file may lack.
    TZetIO preview;
    // This second load runs with "-e" as the raw plug-in's extra parameters, and whatever bitmap
    // it produces is written as the preview.
    preview.Params.RAW_ExtraParams = "-e";
    bool got = false;
    // An exception during this load counts as having no preview rather than producing a message of
    // its own.
    try {
      got = preview.LoadFromFile(file, ioRAW);
    } catch (const std::exception&) {
    }
    if (!got || !WritePam(*preview.AttachedBitmap(), thumbnailPath)) {
      std::cerr << "zetinfo: \"" << file << "\" has no embedded preview\n";
      return 1;
    }
    return 0;
  }
  if (!thumbnailPath.empty()) {
    if (!params.EXIF_Bitmap || params.EXIF_Bitmap->IsEmpty()) {
      std::cerr << "zetinfo: \"" << file << "\" has no EXIF thumbnail\n";
      return 1;
    }
    if (!WritePam(*params.EXIF_Bitmap, thumbnailPath)) {
      std::cerr << "zetinfo: cannot write \"" << thumbnailPath << "\"\n";
      return 1;
    }
  }
  return 0;
}
