/*
 * Runs the TIFF structure reader over an EXIF block held in memory: one parameters-only pass fills
 * a scratch record, and only its EXIF and GPS fields are copied back. A second pass over the same
 * bytes decodes IFD 1 as the thumbnail. XMP packets and annotation blocks are recognised by their
 * leading bytes.
 */
#include "formats/exif.h"

#include <algorithm>
#include <cstring>

#include "formats/tiff_ifd.h"
#include "imaging/color_convert.h"

namespace zet {

namespace {

constexpr uint8_t kExifHeader[] = {'E', 'x', 'i', 'f', 0, 0};
// The XMP namespace identifier that begins the APP1 block, without its version part.
constexpr char kXmpSignature[] = "http://ns.adobe.com/xap/";
constexpr size_t kXmpSignatureLength = 24;

}  // namespace

bool ParseExifBlock(const uint8_t* data, size_t length, TIOParams& params, bool expectHeader) {
  if (data == nullptr) return false;
  if (expectHeader) {
    if (length < sizeof kExifHeader || std::memcmp(data, kExifHeader, sizeof kExifHeader) != 0)
      return false;
    data += sizeof kExifHeader;
    length -= sizeof kExifHeader;
  }
  TZEMemoryStream stream(data, length);
  // A record of its own: the TIFF reader also writes size, resolution and page fields,
  // which belong to the picture that carries the block.
  TIOParams temp;
  temp.GetMetaData = params.GetMetaData;
  bool aborting = false;
  TProgressRec progress;
  progress.Aborting = &aborting;

  TTIFFReaderContext context;
  TTIFFReadMode mode;
  mode.ExifMode = true;
  mode.IgnoreAlpha = true;
  mode.ParamsOnly = true;
  int pageCount = 0;
  temp.SetImageIndex(0);
  // pageCount is the number of IFDs found; 0 means no header or no IFD 0.
  context.ReadStream(nullptr, stream, mode, progress, temp, pageCount);
  if (pageCount == 0) return false;  // no header or no IFD 0

  // Assigning only the TIOExifFields base leaves size, resolution and page fields of params as
  // they were.
  static_cast<TIOExifFields&>(params) = static_cast<const TIOExifFields&>(temp);
  params.EXIF_HasEXIFData = true;

  if (params.EXIF_Bitmap)
    params.EXIF_Bitmap->FreeImage();
  else
    params.EXIF_Bitmap = std::make_shared<TZEBitmap>();
  if (pageCount > 1) {
    // Clears any abort left by the first pass, so only a failure of the thumbnail read frees
    // EXIF_Bitmap.
    aborting = false;
    temp.SetImageIndex(1);
    TTIFFReaderContext thumbnail;
    TTIFFReadMode thumbMode;
    thumbMode.Thumbnail = true;
    thumbMode.IgnoreAlpha = true;
    // The first pass moved the stream, so the thumbnail pass starts from the TIFF header again.
    stream.SetPosition(0);
    thumbnail.ReadStream(params.EXIF_Bitmap.get(), stream, thumbMode, progress, temp, pageCount);
    if (aborting) {
      params.EXIF_Bitmap->FreeImage();
    } else {
      AdjustOrientation(*params.EXIF_Bitmap, params.EXIF_Orientation);
    }
  }
  return true;
}

bool IsXmpBlock(const uint8_t* data, size_t length) {
  return data != nullptr && length >= 30 &&
         std::memcmp(data, kXmpSignature, kXmpSignatureLength) == 0;
}

void LoadXmpBlock(const uint8_t* data, size_t length, TIOParams& params) {
  params.XMP_Info.clear();
  if (data == nullptr) return;
  const uint8_t* end = data + length;
  // The packet begins after the first zero byte; a block with no zero byte leaves XMP_Info empty.
  const uint8_t* zero = std::find(data, end, 0);
  if (zero != end) params.XMP_Info.assign(zero + 1, end);
}

bool BufferContainsZetAnnot(const uint8_t* data, size_t length) {
  return data != nullptr && length >= 12 &&
         (std::memcmp(data, "ZETVIEWANNOT", 12) == 0 || std::memcmp(data, "ZENVIEWANNOT", 12) == 0);
}

}  // namespace zet
