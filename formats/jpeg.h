// JPEG (JFIF, EXIF and Adobe files), decoded by libjpeg-turbo through its 6b interface.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "imaging/bitmap.h"
#include "imaging/params.h"
#include "imaging/streams.h"

namespace zet {

// How a caller wants the data decoded. The loader's file and stream loads use the defaults
// with NativePixelFormat = params.NativePixelFormat; other readers that hold JPEG data
// (TIFF strips and tiles, PSD thumbnails, DICOM pixel data) pass their own.
struct TJpegDecodeOptions {
  // A tables-only datastream (quantisation and Huffman tables, no picture) read before the
  // input, for abbreviated data such as TIFF strips that rely on a JPEGTables tag.
  TZEStream* TablesStream = nullptr;
  // Gray pictures stay ze8g and CMYK pictures zeCMYK; otherwise every picture is ze24RGB.
  bool NativePixelFormat = false;
  // Decode at most this many rows; negative: all of them.
  int MaxRows = -1;
  // Collect the ICC profile of the APP2 segments into params.InputICCProfile.
  bool ReadICCProfile = true;
  // After a colour-managed decode, drop the profile the pixels now carry.
  bool DiscardAppliedProfile = true;
  // The data stores CMYK as ink amounts (0 = no ink): invert before the colour conversion.
  bool InvertCMYK = false;
  // Offer the APP1 and APP13 segments to the metadata parsers (when params.GetMetaData).
  bool ReadMetadata = true;
  // Samples in stored component order: no YCbCr-to-RGB conversion, no red/blue swap.
  bool RawComponents = false;
  // Header and metadata only: the bitmap is not touched.
  bool ParamsOnly = false;
  // Receives the library's message (or ours) when the decode fails.
  std::string* ErrorText = nullptr;
};

// Decodes the JPEG whose start-of-image marker lies at the stream's position or up to
// 149 bytes after it (leading bytes such as a wrapper header are skipped). Returns the
// number of rows written to the bitmap.
//
// The bitmap is allocated at the decoded size: the picture reduced by params.JPEG_Scale
// (ioJPEG_AUTOCALC: the largest of 1/8, 1/4, 1/2 that still covers params.Width x
// params.Height). Rows go straight into it in its own byte order:
//   gray                       ze8g with NativePixelFormat, else ze24RGB (equal channels)
//   YCbCr, RGB                 ze24RGB
//   CMYK, YCCK                 zeCMYK (stored bytes) with NativePixelFormat, else ze24RGB
//                              through the settings' ConvertColorFunction
// With colour management on (settings EnableCMS and an input profile), RGB rows also go
// through ConvertColorFunction.
//
// params receives Width, Height (decoded size; with ParamsOnly the full size),
// OriginalWidth, OriginalHeight, BitsPerSample 8, SamplesPerPixel, ImageCount 1, DpiX and
// DpiY (the JFIF density as stored; dots per centimetre converted), JPEG_ColorSpace,
// JPEG_Progressive, JPEG_Scale_Used, JPEG_WarningTot, JPEG_WarningCode (the library's
// number of its last warning), JPEG_MarkerList (APPn and COM segments in file order,
// the first APP0 left out), InputICCProfile (a profile Little CMS accepts), XMP_Info.
// The bitmap's ColorProfile becomes a copy of the input profile, or none.
//
// Thumbnail mode (params.JPEG_GetExifThumbnail) with ioJPEG_FULLSIZE decodes at the
// smallest reduction that keeps both sides at least 300 pixels, and leaves JPEG_Scale,
// Width, Height and the flag as they were; with other scales it decodes as asked.
//
// Failure sets progress.Aborting: no start of image, a header or data error the library
// raises (its message goes to ErrorText), 12-bit and lossless data, a picture larger
// than supported or than the data could describe, too many progressive scans, or fewer
// rows than asked for. Rows decoded before the failure stay; rows not reached are black.
// A stream that ends early is not a failure: the library fills the missing part, and
// its warnings are counted.
//
// Afterwards the stream stands right after the last byte the library used.
int DecodeJpegStream(TZEStream& input, TZEBitmap& bitmap, TIOParams& params, TProgressRec& progress,
                     const TJpegDecodeOptions& options = {});

// The ICC profile of the APP2 segments before the frame header, chunks joined in the
// order of their sequence numbers; empty when there is none. Reads from the stream's
// position (the start of image) and puts the position back.
std::vector<uint8_t> ReadJpegIccProfile(TZEStream& stream);

// The loader's JPEG reader. A stream may begin with the 12-byte header of the matching
// stream writer ("JFIF", 0, three bytes of padding, the data length as 32-bit
// little-endian); the stream then ends up right after the data it announces.
void ReadJPEGStream(TZEStream& stream, TZEBitmap& bitmap, TIOParams& params, TProgressRec& progress,
                    bool preview);

}  // namespace zet
