/*
 * Converts EXIF date text into TDateTime days, with the time of day as the fraction, and reports
 * progress. It also sets defaults, resets metadata groups and normalizes EXIF GPS fields of
 * TIOParams. Several setters write one value into a private field and into a set of per-format
 * public fields, so those stay in step only through the setter. SetDefaultParams clears metadata
 * before the resolution setters write EXIF fields.
 */
#include "imaging/params.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <ctime>

namespace zet {

namespace {

// 1900 is not a leap year (divisible by 100); 2000 is (divisible by 400).
bool IsLeapYear(int year) {
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// Expects month in 1..12; EncodeDateTime checks that before the table lookup.
int DaysInMonth(int year, int month) {
  static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeapYear(year) ? 29 : days[month - 1];
}

// Days from 1970-01-01 to the given civil date (proleptic Gregorian).
int64_t DaysFromCivil(int64_t y, int m, int d) {
  // Years are counted from March, so leap days fall at a year's end; era is a 400-year block,
  // rounded down for negative years. For 1 January 1970: y = 1969, era = 4, yoe = 369, doy = 306,
  // doe = 135080, and 4 × 146097 + 135080 − 719468 = 0.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

// Days between 30 December 1899 (date-time 0) and 1 January 1970.
constexpr int64_t kUnixEpochDays = 25569;

// A field of an EXIF date: only digits count; anything else is a malformed date.
bool ParseField(const std::string& text, size_t pos, size_t len, int& value) {
  // The field must lie inside the text and be all digits. For fields of at most four digits,
  // from_chars then always succeeds.
  if (pos + len > text.size()) return false;
  const char* first = text.data() + pos;
  const char* last = first + len;
  for (const char* p = first; p != last; ++p)
    if (!std::isdigit(static_cast<unsigned char>(*p))) return false;
  return std::from_chars(first, last, value).ec == std::errc();
}

// Strips every byte up to space on both ends, NUL and control bytes included.
std::string Trim(const std::string& text) {
  size_t b = 0, e = text.size();
  while (b < e && static_cast<unsigned char>(text[b]) <= ' ') ++b;
  while (e > b && static_cast<unsigned char>(text[e - 1]) <= ' ') --e;
  return text.substr(b, e - b);
}

TDateTime Today() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return EncodeDateTime(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, 0, 0, 0);
}

}  // namespace

TDateTime EncodeDateTime(int year, int month, int day, int hour, int minute, int second) {
  // Any field out of range gives 0, for example day 30 of month 2 or a year outside 1..9999.
  if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 ||
      day > DaysInMonth(year, month) || hour < 0 || hour > 23 || minute < 0 || minute > 59 ||
      second < 0 || second > 59)
    return 0;
  const int64_t days = DaysFromCivil(year, month, day) + kUnixEpochDays;
  // Year 1970, month 1, day 2 at 12:00:00 gives 1 + 25569 = 25570 days plus 43200 / 86400 = 0.5,
  // so 25570.5.
  return static_cast<double>(days) + (hour * 3600 + minute * 60 + second) / 86400.0;
}

TDateTime ExifDateToDateTime(const std::string& raw) {
  const std::string text = Trim(raw);
  if (text.empty() || text == "0000:00:00 00:00:00") return 0;
  int year, month, day, hour, minute, second;
  // Fields are read at fixed positions 0, 5, 8, 11, 14 and 17 (YYYY:MM:DD HH:MM:SS). The
  // characters between them are not examined, and text after the seconds is ignored.
  if (!ParseField(text, 0, 4, year) || !ParseField(text, 5, 2, month) ||
      !ParseField(text, 8, 2, day) || !ParseField(text, 11, 2, hour) ||
      !ParseField(text, 14, 2, minute) || !ParseField(text, 17, 2, second))
    return 0;
  return EncodeDateTime(year, month, day, hour, minute, second);
}

bool DoProgress(TProgressRec& progress, double done) {
  if (progress.fOnProgress) {
    // The percentage is per1 × done, truncated; per1 0.5 with done 37 gives 18. The callback fires
    // only when that value changes, so repeated calls report each percentage once.
    const int percent = static_cast<int>(progress.per1 * done);
    if (percent != progress.lastPercent) {
      progress.lastPercent = percent;
      progress.fOnProgress(progress.Sender, percent);
    }
  }
  // True means carry on; it follows IsAborting whether or not a callback is set.
  return !IsAborting(progress);
}

// ---- TIOParams

TIOParams::TIOParams(TZEBitmap* attached) : attached_(attached) {
  SetDefaultParams();
}

void TIOParams::SetDefaultParams() {
  const TZEGlobalSettings& global = ZEGlobalSettings();
  const TIOParamDefaults& defaults = global.IOParamDefaults;
  Dict.clear();
  FreeColorMap();
  // Metadata first: the resolution setters below also fill the EXIF resolution.
  ResetInfo(0);

  FileName.clear();
  FileType = 0;
  Width = attached_ ? attached_->Width() : 0;
  Height = attached_ ? attached_->Height() : 0;
  OriginalWidth = 0;
  OriginalHeight = 0;
  BitsPerSample = 8;
  SamplesPerPixel = 3;
  SetDpiX(global.DefaultDPIX);
  SetDpiY(global.DefaultDPIY);
  SetImageIndex(0);
  SetImageCount(0);
  NativePixelFormat = false;
  IsResource = false;
  SetGetThumbnail(false);
  GetMetaData = true;
  SetEnableAdjustOrientation(defaults.EnableAdjustOrientation);

  BMP_Version = ioBMP_BM3;
  BMP_Compression = ioBMP_UNCOMPRESSED;
  BMP_HandleTransparency = false;

  PCX_Version = 5;
  PCX_Compression = ioPCX_RLE;

  ICO_Background = CUR_Background = TRGB{255, 255, 255};
  CUR_XHotSpot = CUR_YHotSpot = 0;
  ICO_Sizes.fill({});
  ICO_BitCount.fill(0);
  ICO_BitCount[0] = 8;

  TGA_XPos = TGA_YPos = 0;
  TGA_Compressed = true;
  TGA_Date = Today();
  TGA_Background = TRGB{0, 0, 0};
  TGA_AspectRatio = 1.0;
  TGA_Gamma = 2.2;
  TGA_GrayLevel = false;

  GIF_DelayTime = 0;
  GIF_Version.clear();
  GIF_WinWidth = GIF_WinHeight = 0;
  GIF_Ratio = 0;
  GIF_Background = GIF_TranspColor = TRGB{0, 0, 0};
  GIF_XPos = GIF_YPos = 0;
  GIF_FlagTranspColor = false;
  GIF_Interlaced = false;
  GIF_Action = ioGIF_None;
  GIF_RAWLoad = false;
  GIF_LZWDecompFunc = global.DefGIF_LZWDECOMPFUNC;
  TIFF_LZWDecompFunc = global.DefTIFF_LZWDECOMPFUNC;
  TIFF_SubIndex = -1;
  TIFF_GetTile = -1;

  PNG_Interlaced = false;
  PNG_Background = TRGB{0, 0, 0};

  JPEG_Scale = defaults.JPEG_Scale;
  JPEG_DCTMethod = defaults.JPEG_DCTMethod;
  JPEG_Quality = defaults.JPEG_Quality;

  RAW_HalfSize = false;
  RAW_GetEmbeddedJpeg = false;
  RAW_QuickInterpolate = defaults.RAW_QuickInterpolate;
  RAW_UseAutoWB = defaults.RAW_UseAutoWB;
  RAW_UseCameraWB = defaults.RAW_UseCameraWB;
  RAW_Gamma = 2.222;
  RAW_GammaToeSlope = 4.5;
  RAW_Bright = 1.0;
  RAW_RedScale = RAW_BlueScale = 1.0;
  RAW_FourColorRGB = false;
  RAW_OutputColorSpace = zercsSRGB;
  for (int& v : RAW_UserWhiteBalance) v = 0;
  RAW_ExtraParams.clear();
  RAW_AutoAdjustColors = false;
  PSD_LoadLayers = defaults.PSD_LoadLayers;
  PSD_ReplaceLayers = false;
  PSD_SelectLayer.clear();

  PS_PaperWidth = 595;
  PS_PaperHeight = 842;
  PS_Title = "No Title";
  PDF_PaperWidth = 595;
  PDF_PaperHeight = 842;
  PDF_PageMargin = 0;
}

void TIOParams::ResetInfo(unsigned items) {
  // items 0 means every group, including the camera name and the PSD layer state, which have no
  // flag of their own.
  const bool all = items == 0;
  if (all || (items & ioResetDICOM)) {
    DICOM_RescaleIntercept = 0;
    DICOM_RescaleSlope = 1.0;
    DICOM_WindowCenter = 0;
    DICOM_WindowWidth = 0;
    DICOM_WindowCenterOffset = 0;
    DICOM_Tags.Clear();
    DICOM_ErrorText.clear();
  }
  if (all) RAW_Camera.clear();
  if (all || (items & ioResetAnnotations)) {
    ImagingAnnot.clear();
    ZetAnnot.clear();
  }
  if (all || (items & ioResetEXIF)) {
    // Assigning a default TIOExifFields resets every EXIF field at once, the GPS parts and
    // resolutions included.
    static_cast<TIOExifFields&>(*this) = TIOExifFields{};
    EXIF_Bitmap.reset();
  }
  if (all) {
    PSD_HasMergedImage = true;
    PSD_HasPremultipliedAlpha = false;
    PSD_Layers.clear();
  }
  if (all || (items & ioResetIPTC)) IPTC_Info.Clear();
  if (all || (items & ioResetInputICC)) InputICCProfile.reset();
  if (all || (items & ioResetJPEGMarkers)) {
    // Without the profile reset, the profile's own segments (APP2) stay with it.
    if (all || (items & ioResetInputICC))
      JPEG_MarkerList.Clear();
    else
      JPEG_MarkerList.ClearExcept({0xE2});
  }
  if (all || (items & ioResetXMP)) XMP_Info.clear();
  if (all || (items & ioResetTexts)) {
    GIF_Comments.clear();
    PNG_TextKeys.clear();
    PNG_TextValues.clear();
    TIFF_DocumentName.clear();
    TIFF_ImageDescription.clear();
    TIFF_PageName.clear();
    TGA_Descriptor.clear();
    TGA_Author.clear();
    TGA_ImageName.clear();
    PXM_Comments.clear();
  }
}

void TIOParams::FreeColorMap() {
  ColorMap.clear();
}

void TIOParams::SetImageIndex(int index) {
  imageIndex_ = index;
  // Mirrors the index into every per-format field, so reading any of them after this call gives
  // the same value.
  TIFF_ImageIndex = DCX_ImageIndex = GIF_ImageIndex = ICO_ImageIndex = CUR_ImageIndex = index;
}

void TIOParams::SetImageCount(int count) {
  imageCount_ = count;
  TIFF_ImageCount = GIF_ImageCount = AVI_FrameCount = MEDIAFILE_FrameCount = count;
}

void TIOParams::SetEnableAdjustOrientation(bool enable) {
  enableAdjustOrientation_ = enable;
  TIFF_EnableAdjustOrientation = JPEG_EnableAdjustOrientation = enable;
}

void TIOParams::SetGetThumbnail(bool get) {
  getThumbnail_ = get;
  JPEG_GetExifThumbnail = RAW_GetExifThumbnail = ZEN_GetThumbnail = get;
}

void TIOParams::SetDpiX(int dpi) {
  dpiX_ = dpi;
  EXIF_XResolution = dpi;
}

void TIOParams::SetDpiY(int dpi) {
  dpiY_ = dpi;
  EXIF_YResolution = dpi;
}

// A w or h below 1 restores the global defaults and turns every thumbnail off. Otherwise the
// choices follow the requested size: 160 × 120 with thumbnails allowed gives the JPEG EXIF
// thumbnail (both ≤ 200), fast DCT (280 ≤ 499) and RAW half size, but no RAW EXIF thumbnail (120 >
// 100).
void TIOParams::OptimizeLoadingParams(int w, int h, bool allowThumbnails) {
  const TZEGlobalSettings& global = ZEGlobalSettings();
  if (w < 1 || h < 1) {
    JPEG_Scale = global.IOParamDefaults.JPEG_Scale;
    JPEG_DCTMethod = global.IOParamDefaults.JPEG_DCTMethod;
    RAW_HalfSize = false;
    RAW_GetEmbeddedJpeg = false;
    JPEG_GetExifThumbnail = RAW_GetExifThumbnail = ZEN_GetThumbnail = false;
  } else {
    JPEG_Scale = ioJPEG_AUTOCALC;
    JPEG_GetExifThumbnail = allowThumbnails && w <= 200 && h <= 200;
    JPEG_DCTMethod = w + h <= 499 ? ioJPEG_IFAST : global.IOParamDefaults.JPEG_DCTMethod;
    RAW_HalfSize = w <= 1400 && h <= 1400;
    RAW_GetEmbeddedJpeg =
        w <= global.MinimumRawEmbeddedJpegWidth && h <= global.MinimumRawEmbeddedJpegHeight;
    RAW_GetExifThumbnail = allowThumbnails && w <= 150 && h <= 100;
    ZEN_GetThumbnail = w <= global.ThumbnailSize && h <= global.ThumbnailSize;
  }
  // Width and Height take the request even when it is 0 or negative.
  Width = w;
  Height = h;
}

// ---- TIOExifFields

namespace {

double DecimalDegrees(double degrees, double minutes, double seconds, const std::string& ref) {
  const double value = degrees + minutes / 60 + seconds / 3600;
  // 12 degrees, 30 minutes, 36 seconds with ref "S" gives −(12 + 0.5 + 0.01) = −12.51. Any ref
  // other than "S" or "W" gives a positive value.
  return ref == "S" || ref == "W" ? -value : value;
}

void SplitDegrees(double value, double& degrees, double& minutes, double& seconds) {
  // Works on the absolute value, so all three parts are non-negative and the sign lives only in
  // the ref.
  const double a = std::fabs(value);
  degrees = std::trunc(a);
  const double m = (a - degrees) * 60;
  minutes = std::trunc(m);
  seconds = (m - minutes) * 60;
}

}  // namespace

double TIOExifFields::EXIF_GPSLatitude() const {
  return DecimalDegrees(EXIF_GPSLatitudeDegrees, EXIF_GPSLatitudeMinutes, EXIF_GPSLatitudeSeconds,
                        EXIF_GPSLatitudeRef);
}

double TIOExifFields::EXIF_GPSLongitude() const {
  return DecimalDegrees(EXIF_GPSLongitudeDegrees, EXIF_GPSLongitudeMinutes,
                        EXIF_GPSLongitudeSeconds, EXIF_GPSLongitudeRef);
}

// Normalizes the stored parts through decimal degrees: 10 degrees 90 minutes becomes 11.5, then
// 11, 30 and 0 up to floating-point rounding. A value of exactly 0 gets "N" or "E".
void TIOExifFields::AdjustGPSCoordinates() {
  const double latitude = EXIF_GPSLatitude();
  const double longitude = EXIF_GPSLongitude();
  EXIF_GPSLatitudeRef = latitude < 0 ? "S" : "N";
  SplitDegrees(latitude, EXIF_GPSLatitudeDegrees, EXIF_GPSLatitudeMinutes, EXIF_GPSLatitudeSeconds);
  EXIF_GPSLongitudeRef = longitude < 0 ? "W" : "E";
  SplitDegrees(longitude, EXIF_GPSLongitudeDegrees, EXIF_GPSLongitudeMinutes,
               EXIF_GPSLongitudeSeconds);
}

// Each call parses the stored text again; 0 for an empty, all-zero or malformed date.
TDateTime TIOParams::EXIF_DateTime2() const {
  return ExifDateToDateTime(EXIF_DateTime);
}
TDateTime TIOParams::EXIF_DateTimeOriginal2() const {
  return ExifDateToDateTime(EXIF_DateTimeOriginal);
}
TDateTime TIOParams::EXIF_DateTimeDigitized2() const {
  return ExifDateToDateTime(EXIF_DateTimeDigitized);
}

}  // namespace zet
