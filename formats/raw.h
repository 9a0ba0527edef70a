// Camera raw files. The demosaicing is the raw plug-in's (libzeraw.so, loaded at run time
// once per process); this reader chooses what to ask it for, takes the metadata from the
// file's own TIFF structure, and turns the decoded rows into the bitmap.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

#include "imaging/bitmap.h"
#include "imaging/params.h"
#include "imaging/streams.h"

struct TZeRawInterface;

namespace zet {

// The raw plug-in is missing or not the version this program was built against.
class EZERAWException : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The file names the plug-in is looked for under, in order.
extern const char* const kRawPluginNames[2];
// The version text the plug-in must answer.
extern const char* const kRawPluginVersion;
// The message of EZERAWException.
std::string RawPluginMissingText();

// The plug-in, loaded on the first call: each name in the folder of the global setting
// RawPluginFolder, then in the program's own folder. Null when none loads, lacks the
// interface or answers another version. Thread-safe; the answer is kept for the process.
const TZeRawInterface* RawPlugin();
// What loading the plug-in logged (the version mismatch lines).
std::vector<std::string> RawPluginLog();
// Forgets the loaded plug-in so that the next RawPlugin call looks again (tests only;
// no decode may be running).
void ResetRawPluginForTesting();

// The decoder's argument list for these parameters (see DecodeRawStream).
std::vector<std::string> RawArguments(const TIOParams& params, bool paramsOnly);

// Reads the raw file at the stream's position with the global CameraRawEngine.
// Metadata (GetMetaData): the EXIF data of the first TIFF header within the first 128
// bytes or after an "Exif" mark in the first 128 KB, DpiX and DpiY from it, the IPTC list
// of the TIFF structure.
// params: Width, Height (decoded size), OriginalWidth, OriginalHeight (the sensor),
//   BitsPerSample 8 or 16, SamplesPerPixel 3, ImageCount, RAW_Camera. Read: RAW_*,
//   EnableAdjustOrientation, NativePixelFormat (16-bit output), GetThumbnail.
// Unless paramsOnly the bitmap becomes ze24RGB or ze48RGB: the decoded picture, or the
// EXIF thumbnail (RAW_GetExifThumbnail) or the camera's embedded preview when asked for
// and large enough. A refused or undecodable file sets the abort flag.
// Throws EZERAWException when the plug-in is needed and not available.
void DecodeRawStream(TZEStream& stream, TZEBitmap& bitmap, TIOParams& params, bool paramsOnly,
                     TProgressRec& progress);

// The content test of format detection: the plug-in identifies the stream with a size.
// False without the plug-in. The stream position is kept.
bool IsRawStream(TZEStream& stream);

// The loader's camera raw reader.
void ReadRAWStream(TZEStream& stream, TZEBitmap& bitmap, TIOParams& params, TProgressRec& progress,
                   bool preview);

}  // namespace zet
