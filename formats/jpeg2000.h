// JPEG 2000 pictures, JP2 files and bare codestreams (J2K, JPC, J2C), decoded by OpenJPEG.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "imaging/bitmap.h"
#include "imaging/params.h"
#include "imaging/streams.h"

namespace zet {

// The decoded samples as integers, for readers that do their own value mapping (DICOM).
struct TJpeg2000Samples {
  int Width = 0;
  int Height = 0;
  int Components = 0;            // 1 (gray) or 3 (after any inverse component transform)
  int Precision = 0;             // bits per sample of the first component
  bool Signed = false;           // the first component's samples are signed
  std::vector<int32_t> Samples;  // top row first, components interleaved per pixel
};

struct TJpeg2000Options {
  // The size the picture will be shown at. When both are above 0, the codestream is
  // decoded at the smallest of its resolution levels (each half the size of the next)
  // that still covers it; 0 decodes the full picture.
  int DisplayWidth = 0;
  int DisplayHeight = 0;
  // Receives a short description of a failure.
  std::string* ErrorText = nullptr;
  // When set, the decoded samples go here as they are, without colour conversion or
  // scaling, and the bitmap is not touched. Components must not be subsampled.
  TJpeg2000Samples* Samples = nullptr;
};

// Decodes the JP2 file or codestream that starts at the stream's position and runs to the
// stream's end. Other readers that hold JPEG 2000 data in their own files (DICOM) call this
// on a stream over that data, with a parameters record of their own.
//
// The data must start with the JP2 signature box or with a codestream's SOC and SIZ
// markers; anything else fails at once.
//
// Colour: a JP2 file's colour box (or its ICC profile's colour space) says gray, RGB or
// YCbCr; a bare codestream is gray below three components, YCbCr with three components
// whose second and third are subsampled, RGB otherwise. Other colour spaces (CMYK, e-YCC,
// Lab ...) fail. A JP2 palette is applied. Only the colour components are read: an
// opacity component is dropped, and a two-component picture is gray.
//
// paramsOnly: reads the headers into `params`; the bitmap is not touched.
// Otherwise the bitmap is allocated once at the picture's size:
//   gray, 1 bit                          ze1g (a sample not 0 is white)
//   gray, 8 bits                         ze8g
//   gray, 9 bits or more                 ze16g, the sample in the top bits of the word
//   gray of 2 to 7 bits, RGB and YCbCr   ze24RGB
// (a bitmap on a system bitmap's storage gets ze24RGB except for 1-bit gray).
// Samples keep their top bits: a 12-bit sample loses its 4 low bits in an 8-bit channel
// and is shifted up by 4 in a 16-bit one; a 4-bit sample is shifted up by 4. Signed
// samples are first moved up by half their range, so the most negative value is 0.
// YCbCr becomes RGB with the usual coefficients (1.402, -0.34414, -0.71414, 1.772).
// Subsampled components are repeated over the pixels their samples cover.
//
// `params` receives ImageCount 1, Width and Height (the size decoded, smaller than the
// original with a display size), OriginalWidth, OriginalHeight, BitsPerSample (precision of
// the first component used), SamplesPerPixel (1 or 3), DpiX and DpiY (the process-wide
// defaults), and an emptied ColorMap.
//
// Failures set progress.Aborting: data that is neither JP2 nor a codestream, a colour
// space not read, a codestream that asks for more than a real picture needs (sides, tile or
// component counts), more pixels than a bitmap holds, a decoding error or a short stream
// (OpenJPEG gives nothing of a codestream it cannot finish, so the bitmap is left as it
// was), a bitmap that cannot be allocated, and an exception from the progress handler.
// Decoding itself reports no progress; the rows are reported as they are stored, and the
// abort flag is polled there.
void DecodeJpeg2000Stream(TZEStream& stream, TZEBitmap& bitmap, TIOParams& params, bool paramsOnly,
                          TProgressRec& progress, const TJpeg2000Options& options = {});

// The loader's readers (ioJP2 and ioJ2K: both accept either kind of data). With the
// display-size hints (params.JPEG_Scale ioJPEG_AUTOCALC with the size in Width and Height,
// as OptimizeLoadingParams sets them) a smaller resolution level is decoded.
void ReadJP2Stream(TZEStream& stream, TZEBitmap& bitmap, TIOParams& params, TProgressRec& progress,
                   bool preview);
void ReadJ2KStream(TZEStream& stream, TZEBitmap& bitmap, TIOParams& params, TProgressRec& progress,
                   bool preview);

}  // namespace zet
