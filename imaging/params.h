// The per-file parameters record, the progress record and the shape of a reader.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "imaging/bitmap.h"
#include "imaging/dicom_tags.h"
#include "imaging/icc.h"
#include "imaging/iptc.h"
#include "imaging/marker_list.h"
#include "imaging/settings.h"

namespace zet {

class TZEStream;

// Days since 30 December 1899, 00:00; 0 means "no date".
using TDateTime = double;

enum TIOBMPVersion { ioBMP_BM, ioBMP_BM3, ioBMP_BMOS2V1, ioBMP_BMOS2V2, ioBMP_V4, ioBMP_V5 };
enum TIOBMPCompression { ioBMP_UNCOMPRESSED, ioBMP_RLE };
enum TIOPCXCompression { ioPCX_UNCOMPRESSED, ioPCX_RLE };
// How the DICOM reader maps stored samples to the picture: through the window into the
// full range, or unchanged with the window handed to the bitmap as black and white.
enum TZEDicomRange { zedrAdjust, zedrSetBlackWhite };
// A JPEG file's colour space as its frame and markers declare it.
enum TIOJPEGColorspace {
  ioJPEG_RGB = 0,
  ioJPEG_GRAYLEV = 1,
  ioJPEG_YCbCr = 2,
  ioJPEG_CMYK = 3,
  ioJPEG_YCbCrK = 4,
};
// GIF disposal methods (GIF_Action).
enum : int { ioGIF_None, ioGIF_DontRemove, ioGIF_DrawBackground, ioGIF_RestorePrev };

// TIFF_Compression: the file's compression tag as the reader names it.
enum TIOTIFFCompression {
  ioTIFF_UNCOMPRESSED,
  ioTIFF_CCITT1D,
  ioTIFF_G3FAX1D,
  ioTIFF_G3FAX2D,
  ioTIFF_G4FAX,
  ioTIFF_LZW,
  ioTIFF_OLDJPEG,
  ioTIFF_JPEG,
  ioTIFF_PACKBITS,
  ioTIFF_ZIP,
  ioTIFF_DEFLATE,
  ioTIFF_UNKNOWN,
};
// TIFF_PhotometInterpret.
enum TIOTIFFPhotometInterpret {
  ioTIFF_WHITEISZERO,
  ioTIFF_BLACKISZERO,
  ioTIFF_RGB,
  ioTIFF_RGBPALETTE,
  ioTIFF_TRANSPMASK,
  ioTIFF_CMYK,
  ioTIFF_YCBCR,
  ioTIFF_CIELAB,
};
enum TIOByteOrder { ioLittleEndian, ioBigEndian };

// The EXIF and GPS fields as one group, so that the EXIF block parser can hand over all of
// them at once and a reset puts all of them back. Each value is what the field holds when
// the file has no such tag; -1 (or -1000 for values that may be negative) means "absent".
struct TIOExifFields {
  bool EXIF_HasEXIFData = false;

  // the page's own directory
  std::string EXIF_ImageDescription;
  std::string EXIF_Make;
  std::string EXIF_Model;
  int EXIF_Orientation = 0;     // 0 until a file has been read; 1 (upright) when it has none
  double EXIF_XResolution = 0;  // dots per inch after a read
  double EXIF_YResolution = 0;
  int EXIF_ResolutionUnit = 2;  // as stored: 2 inches, 3 centimetres
  std::string EXIF_Software;
  std::string EXIF_DateTime;
  std::string EXIF_Artist;
  std::array<double, 2> EXIF_WhitePoint{-1, -1};
  std::array<double, 6> EXIF_PrimaryChromaticities{-1, -1, -1, -1, -1, -1};
  std::array<double, 3> EXIF_YCbCrCoefficients{-1, -1, -1};
  int EXIF_YCbCrPositioning = -1;
  std::array<double, 6> EXIF_ReferenceBlackWhite{-1, -1, -1, -1, -1, -1};
  int EXIF_XPRating = -1;
  std::string EXIF_Copyright;
  // The Windows "XP" texts, stored as UTF-16 and held here as UTF-8.
  std::string EXIF_XPTitle;
  std::string EXIF_XPComment;
  std::string EXIF_XPAuthor;
  std::string EXIF_XPKeywords;
  std::string EXIF_XPSubject;

  // the Exif directory
  double EXIF_ExposureTime = -1;
  double EXIF_FNumber = -1;
  int EXIF_ExposureProgram = -1;
  std::array<int, 2> EXIF_ISOSpeedRatings{0, 0};
  std::string EXIF_ExifVersion;
  std::string EXIF_DateTimeOriginal;
  std::string EXIF_DateTimeDigitized;
  double EXIF_CompressedBitsPerPixel = 0;
  double EXIF_ShutterSpeedValue = -1;
  double EXIF_ApertureValue = -1;
  double EXIF_BrightnessValue = -1000;
  double EXIF_ExposureBiasValue = -1000;
  double EXIF_MaxApertureValue = -1000;
  double EXIF_SubjectDistance = -1;
  int EXIF_MeteringMode = -1;
  int EXIF_LightSource = -1;
  int EXIF_Flash = -1;
  double EXIF_FocalLength = -1;
  std::array<int, 4> EXIF_SubjectArea{-1, -1, -1, -1};
  // The maker's own block, kept as its bytes (its layout differs from maker to maker).
  std::vector<uint8_t> EXIF_MakerNote;
  std::string EXIF_UserCommentCode;  // the 8-byte character code, e.g. "ASCII\0\0\0"
  std::string EXIF_UserComment;      // UTF-8
  std::string EXIF_SubsecTime;
  std::string EXIF_SubsecTimeOriginal;
  std::string EXIF_SubsecTimeDigitized;
  std::string EXIF_FlashPixVersion;
  int EXIF_ColorSpace = -1;
  int EXIF_ExifImageWidth = 0;
  int EXIF_ExifImageHeight = 0;
  std::string EXIF_RelatedSoundFile;
  double EXIF_FocalPlaneXResolution = -1;
  double EXIF_FocalPlaneYResolution = -1;
  int EXIF_FocalPlaneResolutionUnit = -1;
  int EXIF_SubjectLocationX = -1;
  int EXIF_SubjectLocationY = -1;
  double EXIF_ExposureIndex = -1;
  int EXIF_SensingMethod = -1;
  int EXIF_FileSource = -1;
  int EXIF_SceneType = -1;
  int EXIF_ExposureMode = -1;
  int EXIF_WhiteBalance = -1;
  double EXIF_DigitalZoomRatio = -1;
  int EXIF_FocalLengthIn35mmFilm = -1;
  int EXIF_SceneCaptureType = -1;
  int EXIF_GainControl = -1;
  int EXIF_Contrast = -1;
  int EXIF_Saturation = -1;
  int EXIF_Sharpness = -1;
  int EXIF_SubjectDistanceRange = -1;
  std::string EXIF_ImageUniqueID;
  std::string EXIF_CameraOwnerName;
  std::string EXIF_BodySerialNumber;
  std::string EXIF_LensMake;
  std::string EXIF_LensModel;
  std::string EXIF_LensSerialNumber;
  double EXIF_Gamma = -1;

  // the interoperability directory
  std::string EXIF_InteropIndex;  // "R98" sRGB, "R03" Adobe RGB
  std::string EXIF_InteropVersion;

  // the GPS directory
  std::string EXIF_GPSVersionID;
  std::string EXIF_GPSLatitudeRef;
  double EXIF_GPSLatitudeDegrees = 0;
  double EXIF_GPSLatitudeMinutes = 0;
  double EXIF_GPSLatitudeSeconds = 0;
  std::string EXIF_GPSLongitudeRef;
  double EXIF_GPSLongitudeDegrees = 0;
  double EXIF_GPSLongitudeMinutes = 0;
  double EXIF_GPSLongitudeSeconds = 0;
  std::string EXIF_GPSAltitudeRef;
  double EXIF_GPSAltitude = 0;
  double EXIF_GPSTimeStampHour = 0;
  double EXIF_GPSTimeStampMinute = 0;
  double EXIF_GPSTimeStampSecond = 0;
  std::string EXIF_GPSSatellites;
  std::string EXIF_GPSStatus;
  std::string EXIF_GPSMeasureMode;
  double EXIF_GPSDOP = 0;
  std::string EXIF_GPSSpeedRef;
  double EXIF_GPSSpeed = 0;
  std::string EXIF_GPSTrackRef;
  double EXIF_GPSTrack = 0;
  std::string EXIF_GPSImgDirectionRef;
  double EXIF_GPSImgDirection = 0;
  std::string EXIF_GPSMapDatum;
  std::string EXIF_GPSDestLatitudeRef;
  double EXIF_GPSDestLatitudeDegrees = 0;
  double EXIF_GPSDestLatitudeMinutes = 0;
  double EXIF_GPSDestLatitudeSeconds = 0;
  std::string EXIF_GPSDestLongitudeRef;
  double EXIF_GPSDestLongitudeDegrees = 0;
  double EXIF_GPSDestLongitudeMinutes = 0;
  double EXIF_GPSDestLongitudeSeconds = 0;
  std::string EXIF_GPSDestBearingRef;
  double EXIF_GPSDestBearing = 0;
  std::string EXIF_GPSDestDistanceRef;
  double EXIF_GPSDestDistance = 0;
  std::string EXIF_GPSDateStamp;

  // Signed decimal degrees of the position (south and west negative).
  double EXIF_GPSLatitude() const;
  double EXIF_GPSLongitude() const;
  // Brings latitude and longitude to whole degrees, whole minutes and seconds, with the
  // reference letter following the sign.
  void AdjustGPSCoordinates();
};

// ResetInfo items; 0 resets everything.
enum : unsigned {
  ioResetAnnotations = 1,
  ioResetDICOM = 2,
  ioResetEXIF = 4,
  ioResetInputICC = 8,
  ioResetIPTC = 16,
  ioResetJPEGMarkers = 32,
  ioResetXMP = 64,
  ioResetTexts = 128,
};

// One layer record of a layered document, as the information tools list it.
struct TPSDLayerInfo {
  std::string Name;
  int PosX = 0, PosY = 0;
  int Width = 0, Height = 0;
  std::string BlendKey;  // the four-character key as stored
  int Opacity = 255;     // 0..255
  bool Visible = true;
};

// The colour space a camera raw picture is delivered in.
enum TZERAWOutputColorSpace { zercsRAW, zercsSRGB, zercsADOBE, zercsWIDE, zercsPROPHOTO, zercsXYZ };

class TIOParams : public TIOExifFields {
 public:
  // `attached`: the bitmap whose size the record takes as the default display size
  // (the loader's or the owning bitmap's); may be null.
  explicit TIOParams(TZEBitmap* attached = nullptr);

  void SetDefaultParams();
  void ResetInfo(unsigned items = 0);
  void FreeColorMap();
  // Hints for a picture that will be shown at about w x h.
  void OptimizeLoadingParams(int w, int h, bool allowThumbnails);

  // ---- linked setters
  int ImageIndex() const { return imageIndex_; }
  void SetImageIndex(int index);
  int ImageCount() const { return imageCount_; }
  void SetImageCount(int count);
  bool EnableAdjustOrientation() const { return enableAdjustOrientation_; }
  void SetEnableAdjustOrientation(bool enable);
  bool GetThumbnail() const { return getThumbnail_; }
  void SetGetThumbnail(bool get);
  int DpiX() const { return dpiX_; }
  int DpiY() const { return dpiY_; }
  void SetDpiX(int dpi);
  void SetDpiY(int dpi);
  void SetDpi(int dpi) {
    SetDpiX(dpi);
    SetDpiY(dpi);
  }

  // ---- derived values
  // EXIF date texts as date-times (0 when empty, zero or malformed).
  TDateTime EXIF_DateTime2() const;
  TDateTime EXIF_DateTimeOriginal2() const;
  TDateTime EXIF_DateTimeDigitized2() const;
  // Display time of the current frame in milliseconds.
  int ImageDelayTime() const { return GIF_DelayTime * 10; }
  int ColorMapCount() const { return static_cast<int>(ColorMap.size()); }

  // ---- shared fields
  std::string FileName;
  int FileType = 0;
  int Width = 0;
  int Height = 0;
  int OriginalWidth = 0;
  int OriginalHeight = 0;
  int BitsPerSample = 8;
  int SamplesPerPixel = 3;
  std::vector<TRGB> ColorMap;
  bool NativePixelFormat = false;
  bool IsResource = false;
  bool GetMetaData = true;
  std::map<std::string, std::string> Dict;
  // The loader's StreamHeaders option, copied here for the reader it runs (PCX reads it).
  bool StreamHeaders = false;

  // ---- colour profiles: the file's (embedded or implied), the one assumed for files
  // without a valid one (none unless set), and the one pixels are converted to (the
  // built-in sRGB unless set)
  std::shared_ptr<TZEICC> InputICCProfile;
  std::shared_ptr<TZEICC> DefaultICCProfile;
  std::shared_ptr<TZEICC> OutputICCProfile;

  // ---- BMP
  TIOBMPVersion BMP_Version = ioBMP_BM3;
  TIOBMPCompression BMP_Compression = ioBMP_UNCOMPRESSED;
  bool BMP_HandleTransparency = false;

  // ---- PCX / DCX
  int PCX_Version = 5;
  TIOPCXCompression PCX_Compression = ioPCX_RLE;
  int DCX_ImageIndex = 0;

  // ---- ICO / CUR
  int ICO_ImageIndex = 0;
  TRGB ICO_Background{255, 255, 255};
  struct TICOSize {
    int Width = 0, Height = 0;
  };
  std::array<TICOSize, 16> ICO_Sizes{};  // sizes listed in the directory, 0 = unused
  std::array<int, 16> ICO_BitCount{};
  int CUR_ImageIndex = 0;
  TRGB CUR_Background{255, 255, 255};
  int CUR_XHotSpot = 0;
  int CUR_YHotSpot = 0;

  // ---- TGA
  int TGA_XPos = 0;
  int TGA_YPos = 0;
  bool TGA_Compressed = true;
  std::string TGA_Descriptor;
  std::string TGA_Author;
  std::string TGA_ImageName;
  TDateTime TGA_Date = 0;
  TRGB TGA_Background{0, 0, 0};
  double TGA_AspectRatio = 1.0;
  double TGA_Gamma = 2.2;
  bool TGA_GrayLevel = false;

  // ---- PNM
  std::vector<std::string> PXM_Comments;

  // ---- GIF
  int GIF_ImageIndex = 0;
  int GIF_ImageCount = 0;
  int GIF_DelayTime = 0;  // hundredths of a second
  std::vector<std::string> GIF_Comments;
  std::string GIF_Version;  // the six signature bytes, e.g. "GIF89a"
  int GIF_WinWidth = 0;     // logical screen
  int GIF_WinHeight = 0;
  int GIF_Ratio = 0;  // raw pixel aspect ratio byte
  TRGB GIF_Background{0, 0, 0};
  int GIF_XPos = 0;  // the frame's place on the logical screen
  int GIF_YPos = 0;
  bool GIF_FlagTranspColor = false;
  TRGB GIF_TranspColor{0, 0, 0};
  bool GIF_Interlaced = false;
  int GIF_Action = ioGIF_None;  // disposal method; 4 to 7 are kept as stored
  bool GIF_RAWLoad = false;     // the frame alone, not composed onto the earlier ones
  TGIFLZWDecompFunc GIF_LZWDecompFunc = nullptr;

  // ---- PNG
  std::vector<std::string> PNG_TextKeys;
  std::vector<std::string> PNG_TextValues;
  bool PNG_Interlaced = false;
  TRGB PNG_Background{0, 0, 0};  // the bKGD colour; kept as it is for files without one

  // ---- TIFF
  int TIFF_ImageIndex = 0;
  int TIFF_ImageCount = 0;
  bool TIFF_EnableAdjustOrientation = false;
  std::string TIFF_DocumentName;
  std::string TIFF_ImageDescription;
  std::string TIFF_PageName;
  TTIFFLZWDecompFunc TIFF_LZWDecompFunc = nullptr;
  int TIFF_SubIndex = -1;  // 0 or more: that sub-image of the page instead of the page
  int TIFF_GetTile = -1;   // 0 or more: only that tile of a tiled page
  bool TIFF_BigTIFF = false;
  TIOByteOrder TIFF_ByteOrder = ioLittleEndian;
  int TIFF_Orientation = 1;
  TIOTIFFCompression TIFF_Compression = ioTIFF_UNCOMPRESSED;
  TIOTIFFPhotometInterpret TIFF_PhotometInterpret = ioTIFF_RGB;
  int TIFF_PlanarConf = 1;
  int TIFF_FillOrder = 1;
  int TIFF_PageNumber = 0;
  int TIFF_PageCount = 0;
  int TIFF_NewSubfileType = 0;
  int TIFF_XPos = 0;  // the page's position, in resolution units scaled as DpiX
  int TIFF_YPos = 0;
  std::vector<uint8_t> TIFF_PhotoshopImageResources;
  std::vector<uint8_t> TIFF_PhotoshopImageSourceData;

  // ---- JPEG
  TIOJPEGScale JPEG_Scale = ioJPEG_FULLSIZE;
  TIOJPEGDCTMethod JPEG_DCTMethod = ioJPEG_ISLOW;
  int JPEG_Quality = 80;
  bool JPEG_EnableAdjustOrientation = false;
  bool JPEG_GetExifThumbnail = false;
  // What the last JPEG read found.
  TIOJPEGColorspace JPEG_ColorSpace = ioJPEG_YCbCr;
  bool JPEG_Progressive = false;
  int JPEG_Scale_Used = 1;        // 1, 2, 4 or 8
  int JPEG_WarningTot = 0;        // library warnings, 0 when there were none
  int JPEG_WarningCode = 0;       // the library's number of the last warning
  TZEMarkerList JPEG_MarkerList;  // APPn and COM segments, the first APP0 left out
  int JPEG_OriginalWidth() const { return OriginalWidth; }
  int JPEG_OriginalHeight() const { return OriginalHeight; }

  // ---- metadata (the EXIF and GPS fields come from TIOExifFields)
  // The EXIF thumbnail, upright; empty when the file has none or it could not be read.
  std::shared_ptr<TZEBitmap> EXIF_Bitmap;
  TZEIPTCInfoList IPTC_Info;
  std::string XMP_Info;  // the XMP packet as stored, not parsed
  // Annotation blocks, kept as their bytes: the imaging annotations of TIFF files and the
  // objects this program's own writer stores.
  std::vector<uint8_t> ImagingAnnot;
  std::vector<uint8_t> ZetAnnot;

  // ---- DICOM
  double DICOM_RescaleIntercept = 0;
  double DICOM_RescaleSlope = 1.0;
  double DICOM_WindowCenter = 0;
  double DICOM_WindowWidth = 0;
  double DICOM_WindowCenterOffset = 0;
  TZEDicomRange DICOM_Range = zedrAdjust;
  TZEDicomTags DICOM_Tags;
  // Why the last DICOM load failed, for tools and logs; empty after a good one.
  std::string DICOM_ErrorText;

  // ---- camera raw
  bool RAW_HalfSize = false;
  bool RAW_GetEmbeddedJpeg = false;
  bool RAW_GetExifThumbnail = false;
  bool RAW_QuickInterpolate = true;
  bool RAW_UseAutoWB = false;
  bool RAW_UseCameraWB = false;
  double RAW_Gamma = 2.222;        // 2.222: the decoder's own curve
  double RAW_GammaToeSlope = 4.5;  // kept for callers; the decoder always gets 4.5
  double RAW_Bright = 1.0;         // 1: unchanged
  double RAW_RedScale = 1.0;       // chromatic aberration correction, 1: none
  double RAW_BlueScale = 1.0;
  bool RAW_FourColorRGB = false;
  TZERAWOutputColorSpace RAW_OutputColorSpace = zercsSRGB;
  int RAW_UserWhiteBalance[4] = {0, 0, 0, 0};  // all 0: none of the user's
  std::string RAW_ExtraParams;                 // further decoder options, blank-separated
  bool RAW_AutoAdjustColors = false;
  // What the last raw read found: make, model and variant joined by blanks.
  std::string RAW_Camera;

  // ---- PSD
  bool PSD_LoadLayers = false;
  bool PSD_ReplaceLayers = false;
  std::string PSD_SelectLayer;  // a layer name; empty: every layer
  bool PSD_HasMergedImage = true;
  bool PSD_HasPremultipliedAlpha = false;
  // What the last document's layer records said, in file order (bottom layer first).
  std::vector<TPSDLayerInfo> PSD_Layers;

  // ---- platform formats
  bool ZEN_GetThumbnail = false;
  int AVI_FrameCount = 0;
  int MEDIAFILE_FrameCount = 0;

  // ---- writers only (kept with their defaults)
  int PS_PaperWidth = 595;
  int PS_PaperHeight = 842;
  std::string PS_Title = "No Title";
  int PDF_PaperWidth = 595;
  int PDF_PaperHeight = 842;
  int PDF_PageMargin = 0;

 private:
  TZEBitmap* attached_ = nullptr;
  int imageIndex_ = 0;
  int imageCount_ = 0;
  bool enableAdjustOrientation_ = false;
  bool getThumbnail_ = false;
  int dpiX_ = 300;
  int dpiY_ = 300;
};

// What every reader receives beside stream, bitmap and parameters.
struct TProgressRec {
  std::function<void(void* sender, int percent)> fOnProgress;
  void* Sender = nullptr;
  int val = 0;
  int tot = 0;
  double per1 = 0;
  double per2 = 0;
  bool* Aborting = nullptr;
  int lastPercent = -1;  // the last value handed to fOnProgress
};

inline bool IsAborting(const TProgressRec& progress) {
  return progress.Aborting && *progress.Aborting;
}
inline void SetAborting(TProgressRec& progress) {
  if (progress.Aborting) *progress.Aborting = true;
}
// Reports trunc(per1 * done) when it changed; returns false when the load is aborting.
bool DoProgress(TProgressRec& progress, double done);

// The shape of a reader: stream, target bitmap, parameters, progress, preview flag.
using TZEReadImageStream = void (*)(TZEStream& stream, TZEBitmap& bitmap, TIOParams& params,
                                    TProgressRec& progress, bool preview);

// EXIF "YYYY:MM:DD HH:MM:SS" to a date-time; 0 for empty, zero or malformed text.
TDateTime ExifDateToDateTime(const std::string& text);
// Calendar date and time to a date-time value.
TDateTime EncodeDateTime(int year, int month, int day, int hour, int minute, int second);

}  // namespace zet
