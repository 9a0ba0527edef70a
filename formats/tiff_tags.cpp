// The descriptive tags of a TIFF page and of its Exif, GPS and interoperability
// directories, mapped into the parameters record. EXIF blocks of other formats go through
// the same mapping, so a field means the same whatever file it came from.
#include <cmath>
#include <cstring>

#include "formats/tiff_ifd.h"
#include "imaging/settings.h"

namespace zet {

namespace {

// Clamps instead of truncating, so a 64-bit tag value such as 5000000000 becomes INT32_MAX rather
// than wrapping to an unrelated int.
int ToInt(int64_t v) {
  return static_cast<int>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}

// Nearest integer, halves to the even one; 0 for values no resolution can have.
int RoundDpi(double v) {
  // Written as a negated comparison so that NaN, for which every comparison is false, and
  // infinities also return 0 along with magnitudes such as 1e12.
  if (!(std::fabs(v) < 1e9)) return 0;
  // nearbyint follows the current floating-point rounding mode, so the halves-to-even result holds
  // under the default mode.
  return static_cast<int>(std::nearbyint(v));
}

// The array's size decides how many values of the one tag are read; each slot takes value i of the
// tag and gets -1 when ReadRational falls back to its default.
template <size_t N>
void ReadRationals(TZETIFFIFDReader& ifd, uint16_t tag, std::array<double, N>& out) {
  for (size_t i = 0; i < N; ++i) out[i] = ifd.ReadRational(tag, i, -1);
}

// Reads the main page directory. Description and orientation go to both the EXIF and TIFF fields
// so either view sees the same value; orientation defaults to 1 and the resolution unit to 2.
void ReadMainTags(TZETIFFIFDReader& ifd, TIOParams& p) {
  const TZEGlobalSettings& global = ZEGlobalSettings();
  p.EXIF_ImageDescription = p.TIFF_ImageDescription = ifd.ReadString(270);
  p.EXIF_Make = ifd.ReadString(271);
  p.EXIF_Model = ifd.ReadString(272);
  p.EXIF_Orientation = p.TIFF_Orientation = ToInt(ifd.ReadInteger(274, 1));
  p.EXIF_ResolutionUnit = ToInt(ifd.ReadInteger(296, 2));
  p.EXIF_Software = ifd.ReadString(305);
  p.EXIF_DateTime = ifd.ReadString(306);
  p.EXIF_Artist = ifd.ReadString(315);
  ReadRationals(ifd, 318, p.EXIF_WhitePoint);
  ReadRationals(ifd, 319, p.EXIF_PrimaryChromaticities);
  ReadRationals(ifd, 529, p.EXIF_YCbCrCoefficients);
  p.EXIF_YCbCrPositioning = ToInt(ifd.ReadInteger(531, -1));
  ReadRationals(ifd, 532, p.EXIF_ReferenceBlackWhite);
  p.EXIF_XPRating = ToInt(ifd.ReadInteger(18246, -1));
  p.EXIF_Copyright = ifd.ReadString(33432);
  p.EXIF_XPTitle = ifd.ReadWideString(40091);
  p.EXIF_XPComment = ifd.ReadWideString(40092);
  p.EXIF_XPAuthor = ifd.ReadWideString(40093);
  p.EXIF_XPKeywords = ifd.ReadWideString(40094);
  p.EXIF_XPSubject = ifd.ReadWideString(40095);

  // Resolution and position in inches, whatever unit the file uses.
  const double f = p.EXIF_ResolutionUnit == 3 ? 2.54 : 1;
  // With unit 3, a stored 118.11 becomes 300.0 here and then a DPI of 300.
  const double xRes = ifd.ReadRational(282, 0, global.DefaultDPIX) * f;
  const double yRes = ifd.ReadRational(283, 0, global.DefaultDPIY) * f;
  const int dpiX = RoundDpi(xRes), dpiY = RoundDpi(yRes);
  // A rounded result of 0, from a missing, tiny, NaN or out-of-range resolution, falls back to the
  // global default. The EXIF fields below still keep the unrounded value.
  p.SetDpiX(dpiX == 0 ? global.DefaultDPIX : dpiX);
  p.SetDpiY(dpiY == 0 ? global.DefaultDPIY : dpiY);
  p.EXIF_XResolution = xRes;
  p.EXIF_YResolution = yRes;
  const double xPos = ifd.ReadRational(286, 0, 0) * f, yPos = ifd.ReadRational(287, 0, 0) * f;
  // The cast truncates toward zero. Values at or beyond 2e9, close to the int limit, and NaN,
  // which fails the comparison, are stored as 0.
  p.TIFF_XPos = std::fabs(xPos) < 2e9 ? static_cast<int>(xPos) : 0;
  p.TIFF_YPos = std::fabs(yPos) < 2e9 ? static_cast<int>(yPos) : 0;
}

// The first 8 bytes of the stored value are the character-code header and the rest is the comment
// body.
void ReadUserComment(TZETIFFIFDReader& ifd, TIOParams& p) {
  const std::string text = ifd.ReadString(37510, false);
  static const std::string kUnicode("UNICODE\0", 8);
  // A missing value, or one that holds only the header, leaves the comment empty with the code set
  // to UNICODE.
  if (text.size() <= 8) {
    p.EXIF_UserCommentCode = kUnicode;
    p.EXIF_UserComment.clear();
    return;
  }
  p.EXIF_UserCommentCode = text.substr(0, 8);
  if (p.EXIF_UserCommentCode == kUnicode) {
    // UTF-16 in the byte order of the file; an odd last byte counts as a character.
    std::string rest = text.substr(8);
    // A 5-byte body is padded to 6 and converted as 3 UTF-16 units, so the last character comes
    // from the odd byte plus a zero byte.
    if (rest.size() % 2) rest += '\0';
    p.EXIF_UserComment = Utf16ToUtf8(reinterpret_cast<const uint8_t*>(rest.data()), rest.size() / 2,
                                     ifd.LittleEndian);
    // The text is cut at the first NUL in the converted result, so padding and trailing zeros are
    // dropped.
    const size_t zero = p.EXIF_UserComment.find('\0');
    if (zero != std::string::npos) p.EXIF_UserComment.resize(zero);
  } else {
    // When there is no NUL, find returns npos, and npos - 8 is a huge count that substr clamps, so
    // the whole body after the header is kept.
    p.EXIF_UserComment = text.substr(8, text.find('\0', 8) - 8);
  }
}

void ReadMakerNote(TZETIFFIFDReader& ifd, TIOParams& p) {
  // Cleared first so the discard setting never leaves a maker note from an earlier read in the
  // record.
  p.EXIF_MakerNote.clear();
  if (ZEGlobalSettings().EXIFMakerNotesHandling == zemhDiscard) return;
  p.EXIF_MakerNote = ifd.ReadRawData(37500);
}

void ReadExifTags(TZETIFFIFDReader& ifd, TIOParams& p) {
  // Missing integers default to -1 unless a default is given; rationals always read value 0 of the
  // tag.
  auto integer = [&](uint16_t tag, int64_t def = -1, uint64_t i = 0) {
    return ToInt(ifd.ReadInteger(tag, def, i));
  };
  auto rational = [&](uint16_t tag, double def = -1) { return ifd.ReadRational(tag, 0, def); };
  p.EXIF_ExposureTime = rational(33434);
  p.EXIF_FNumber = rational(33437);
  p.EXIF_ExposureProgram = integer(34850);
  // Takes the first two values of the tag, with 0 standing for each missing one.
  p.EXIF_ISOSpeedRatings = {integer(34855, 0, 0), integer(34855, 0, 1)};
  p.EXIF_ExifVersion = ifd.ReadString(36864);
  p.EXIF_DateTimeOriginal = ifd.ReadString(36867);
  p.EXIF_DateTimeDigitized = ifd.ReadString(36868);
  p.EXIF_CompressedBitsPerPixel = rational(37122, 0);
  p.EXIF_ShutterSpeedValue = rational(37377);
  p.EXIF_ApertureValue = rational(37378);
  // These three fields default to -1000 instead of -1.
  p.EXIF_BrightnessValue = rational(37379, -1000);
  p.EXIF_ExposureBiasValue = rational(37380, -1000);
  p.EXIF_MaxApertureValue = rational(37381, -1000);
  p.EXIF_SubjectDistance = rational(37382);
  p.EXIF_MeteringMode = integer(37383);
  p.EXIF_LightSource = integer(37384);
  p.EXIF_Flash = integer(37385);
  p.EXIF_FocalLength = rational(37386);
  // Always fills all four slots; a tag with fewer values leaves -1 in the rest.
  for (int i = 0; i < 4; ++i) p.EXIF_SubjectArea[i] = integer(37396, -1, i);
  ReadMakerNote(ifd, p);
  ReadUserComment(ifd, p);
  p.EXIF_SubsecTime = ifd.ReadString(37520);
  p.EXIF_SubsecTimeOriginal = ifd.ReadString(37521);
  p.EXIF_SubsecTimeDigitized = ifd.ReadString(37522);
  p.EXIF_FlashPixVersion = ifd.ReadString(40960);
  p.EXIF_ColorSpace = integer(40961);
  p.EXIF_ExifImageWidth = integer(40962, 0);
  p.EXIF_ExifImageHeight = integer(40963, 0);
  p.EXIF_RelatedSoundFile = ifd.ReadString(40964);
  p.EXIF_FocalPlaneXResolution = rational(41486);
  p.EXIF_FocalPlaneYResolution = rational(41487);
  p.EXIF_FocalPlaneResolutionUnit = integer(41488);
  // X and Y are values 0 and 1 of the same tag.
  p.EXIF_SubjectLocationX = integer(41492, -1, 0);
  p.EXIF_SubjectLocationY = integer(41492, -1, 1);
  p.EXIF_ExposureIndex = rational(41493);
  p.EXIF_SensingMethod = integer(41495);
  p.EXIF_FileSource = integer(41728);
  p.EXIF_SceneType = integer(41729);
  p.EXIF_ExposureMode = integer(41986);
  p.EXIF_WhiteBalance = integer(41987);
  p.EXIF_DigitalZoomRatio = rational(41988);
  p.EXIF_FocalLengthIn35mmFilm = integer(41989);
  p.EXIF_SceneCaptureType = integer(41990);
  p.EXIF_GainControl = integer(41991);
  p.EXIF_Contrast = integer(41992);
  p.EXIF_Saturation = integer(41993);
  p.EXIF_Sharpness = integer(41994);
  p.EXIF_SubjectDistanceRange = integer(41996);
  p.EXIF_ImageUniqueID = ifd.ReadString(42016);
  p.EXIF_CameraOwnerName = ifd.ReadString(42032);
  p.EXIF_BodySerialNumber = ifd.ReadString(42033);
  p.EXIF_LensMake = ifd.ReadString(42035);
  p.EXIF_LensModel = ifd.ReadString(42036);
  p.EXIF_LensSerialNumber = ifd.ReadString(42037);
  p.EXIF_Gamma = rational(42240);
}

void ReadGpsTags(TZETIFFIFDReader& ifd, TIOParams& p) {
  // Every GPS rational defaults to 0, and r reads the given value index.
  auto r = [&](uint16_t tag, uint64_t i = 0) { return ifd.ReadRational(tag, i, 0); };
  auto t = [&](uint16_t tag) { return ifd.ReadString(tag); };
  std::vector<uint8_t> version = ifd.ReadRawData(0);
  if (version.empty()) version = {2, 2, 0, 0};
  p.EXIF_GPSVersionID.clear();
  for (size_t i = 0; i < version.size(); ++i)
    p.EXIF_GPSVersionID += (i ? "." : "") + std::to_string(version[i]);
  p.EXIF_GPSLatitudeRef = t(1);
  p.EXIF_GPSLatitudeDegrees = r(2, 0);
  p.EXIF_GPSLatitudeMinutes = r(2, 1);
  p.EXIF_GPSLatitudeSeconds = r(2, 2);
  p.EXIF_GPSLongitudeRef = t(3);
  p.EXIF_GPSLongitudeDegrees = r(4, 0);
  p.EXIF_GPSLongitudeMinutes = r(4, 1);
  p.EXIF_GPSLongitudeSeconds = r(4, 2);
  // Stored as decimal text, "0" when the tag is missing.
  p.EXIF_GPSAltitudeRef = std::to_string(ifd.ReadInteger(5, 0));
  p.EXIF_GPSAltitude = r(6);
  p.EXIF_GPSTimeStampHour = r(7, 0);
  p.EXIF_GPSTimeStampMinute = r(7, 1);
  p.EXIF_GPSTimeStampSecond = r(7, 2);
  p.EXIF_GPSSatellites = t(8);
  p.EXIF_GPSStatus = t(9);
  p.EXIF_GPSMeasureMode = t(10);
  p.EXIF_GPSDOP = r(11);
  p.EXIF_GPSSpeedRef = t(12);
  p.EXIF_GPSSpeed = r(13);
  p.EXIF_GPSTrackRef = t(14);
  p.EXIF_GPSTrack = r(15);
  p.EXIF_GPSImgDirectionRef = t(16);
  p.EXIF_GPSImgDirection = r(17);
  p.EXIF_GPSMapDatum = t(18);
  p.EXIF_GPSDestLatitudeRef = t(19);
  p.EXIF_GPSDestLatitudeDegrees = r(20, 0);
  p.EXIF_GPSDestLatitudeMinutes = r(20, 1);
  p.EXIF_GPSDestLatitudeSeconds = r(20, 2);
  p.EXIF_GPSDestLongitudeRef = t(21);
  p.EXIF_GPSDestLongitudeDegrees = r(22, 0);
  p.EXIF_GPSDestLongitudeMinutes = r(22, 1);
  p.EXIF_GPSDestLongitudeSeconds = r(22, 2);
  p.EXIF_GPSDestBearingRef = t(23);
  p.EXIF_GPSDestBearing = r(24);
  p.EXIF_GPSDestDistanceRef = t(25);
  p.EXIF_GPSDestDistance = r(26);
  p.EXIF_GPSDateStamp = t(29);
  // Called only after every GPS field above has been set from this directory.
  p.AdjustGPSCoordinates();
}

void ReadEmbeddedBlocks(TZETIFFIFDReader& ifd, TIOParams& p) {
  // IPTC and XMP are read only when metadata is requested; the ICC profile and annotation blocks
  // below are read either way.
  if (p.GetMetaData) {
    if (ifd.FindTAG(33723) >= 0) {
      const std::vector<uint8_t> iptc = ifd.ReadRawData(33723);
      p.IPTC_Info.LoadFromStandardBuffer(iptc.data(), iptc.size());
    }
    const int xmp = ifd.FindTAG(700);
    // XMP stored with any type other than BYTE or UNDEFINED is ignored.
    if (xmp >= 0 && (ifd.GetDataType(xmp) == ttBYTE || ifd.GetDataType(xmp) == ttUNDEFINED)) {
      const std::vector<uint8_t> packet = ifd.ReadRawData(700);
      p.XMP_Info.assign(packet.begin(), packet.end());
    }
  }
  if (ifd.FindTAG(34675) >= 0) {
    const std::vector<uint8_t> icc = ifd.ReadRawData(34675);
    auto profile = std::make_shared<TZEICC>();
    // The profile is installed only when the data is non-empty and loads; otherwise
    // InputICCProfile keeps its previous value.
    if (!icc.empty() && profile->LoadFromBuffer(icc.data(), icc.size()))
      p.InputICCProfile = std::move(profile);
  }
  if (ifd.FindTAG(32932) >= 0) p.ImagingAnnot = ifd.ReadRawData(32932);
  const int objectsTag = ZEGlobalSettings().ObjectsTIFFTag;
  // The range check comes before the cast, because a configured 70000 would otherwise wrap to tag
  // 4464.
  if (objectsTag > 0 && objectsTag <= 0xFFFF && ifd.FindTAG(static_cast<uint16_t>(objectsTag)) >= 0)
    p.ZetAnnot = ifd.ReadRawData(static_cast<uint16_t>(objectsTag));
  // These two blocks are assigned with no presence check and take whatever ReadRawData returns for
  // an absent tag.
  p.TIFF_PhotoshopImageResources = ifd.ReadRawData(34377);
  p.TIFF_PhotoshopImageSourceData = ifd.ReadRawData(37724);
}

}  // namespace

void ReadTIFFMetadataTags(TTIFFReaderContext& context, TIOParams& params, bool exifMode) {
  ReadMainTags(context.MainIFD, params);
  ReadExifTags(context.ExifIFD, params);
  // An empty GPS directory skips the GPS reader completely, so the GPS fields keep the values the
  // record already had.
  if (context.GpsIFD.NumTags() > 0) ReadGpsTags(context.GpsIFD, params);
  params.EXIF_InteropIndex = context.InteropIFD.ReadString(1);
  params.EXIF_InteropVersion = context.InteropIFD.ReadString(2);
  // In exifMode only the tag fields are mapped, and IPTC, XMP, ICC, annotation and Photoshop
  // blocks are left untouched.
  if (!exifMode) ReadEmbeddedBlocks(context.MainIFD, params);
}

}  // namespace zet
