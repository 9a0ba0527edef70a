// DICOM medical images: the data set (a tag tree kept in params.DICOM_Tags) and one frame
// of its pixel data, rescaled and windowed into the bitmap.
#pragma once

#include "imaging/bitmap.h"
#include "imaging/params.h"
#include "imaging/streams.h"

namespace zet {

// Reads the data set from the stream's position: a 128-byte preamble and "DICM", or a
// bare data set (implicit or explicit VR) when they are missing. Deflated data sets are
// inflated first. Tag reading stops at the main pixel data, whose bytes are kept in the
// tag list only with the global DICOMKeepMainImageTag.
//
// params: Width, Height, OriginalWidth, OriginalHeight (Columns, Rows), BitsPerSample
//   (Bits Stored), SamplesPerPixel, ImageCount (frames), DICOM_Tags, DICOM_Rescale*,
//   DICOM_Window* (the window found, or the default derived from the samples once pixels
//   are decoded), DICOM_ErrorText (why a load failed). Read: ImageIndex (the frame,
//   clamped to the frames there are) and DICOM_Range.
// paramsOnly: stop after the parameters; the bitmap is not touched.
// Otherwise frame ImageIndex is decoded (native, float and double, RLE, lossless JPEG,
// JPEG-LS, baseline and extended JPEG (12-bit frames through our own decoder), JPEG 2000 and
// High-Throughput JPEG 2000). Palette tables may be segmented; a modality LUT sequence
// takes the place of the rescale:
//   1 bit                         ze1g
//   gray up to 8 bits stored      ze8g, windowed into 0..255
//   gray of 9 to 16 bits          ze16g, windowed into 0..65535 (zedrAdjust), or kept
//                                 with the window as the bitmap's BlackValue/WhiteValue
//   gray of 32 bits, float, double ze32f, windowed into 0.0..1.0
//   palette colour                ze24RGB (8-bit indices) or ze48RGB (16-bit)
//   colour of 8 bits              ze24RGB (YBR_FULL and YBR_FULL_422 converted to RGB)
//   colour of 16 or 32 bits       ze48RGB, scaled to 16 bits
// MONOCHROME1 pictures are inverted so that low values show bright.
// A file without pixel data leaves the bitmap empty and is not a failure. Anything that
// cannot be decoded (a layout or syntax this build does not read, data that does not fit
// the file, a failed decoder) sets progress.Aborting with DICOM_ErrorText saying why.
void DecodeDicomStream(TZEStream& stream, TIOParams& params, TZEBitmap& bitmap, bool paramsOnly,
                       TProgressRec& progress);

// The loader's DICOM reader.
void ReadDICOMStream(TZEStream& stream, TZEBitmap& bitmap, TIOParams& params,
                     TProgressRec& progress, bool preview);

}  // namespace zet
