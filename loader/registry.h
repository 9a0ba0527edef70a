// The registry of image formats: one row per format, in a fixed order, built once.
#pragma once

#include <string>
#include <vector>

#include "imaging/format_ids.h"
#include "imaging/params.h"

namespace zet {

class TZEStream;

// Which page of a parameters dialog applies to a format (a matter for the window layer).
enum TPreviewParams { ppNone, ppTIFF, ppGIF, ppJPEG, ppPCX, ppBMP, ppPNG, ppTGA, ppJ2000 };

using TZEWriteImageStream = void (*)(TZEStream& stream, TZEBitmap& bitmap, TIOParams& params,
                                     TProgressRec& progress);
// Asks a plug-in whether the stream holds its format.
using TZETryImageStream = bool (*)(TZEStream& stream, int fileType);

struct TZEFileFormatInfo {
  int FileType = 0;
  std::string FullName;
  std::string Extensions;         // upper case, no dots, separated by ";"
  std::string SuitableExtension;  // what a writer would use
  bool InternalFormat = true;
  TPreviewParams DialogPage = ppNone;
  // For built-in formats these only mark the format readable or writable.
  TZEReadImageStream ReadFunction = nullptr;
  TZEWriteImageStream WriteFunction = nullptr;
  TZETryImageStream TryFunction = nullptr;
};

// The registry rows in their order.
const std::vector<TZEFileFormatInfo>& FileFormatRegistry();
const TZEFileFormatInfo* FileFormatInfoById(int fileType);
// `extension` with or without its leading dot, any case.
const TZEFileFormatInfo* FileFormatInfoByExtension(const std::string& extension);
// The format an extension names: the first registry row listing it, then the video
// extensions; 0 when nothing matches.
int FormatFromExtension(const std::string& extension);
// The video extensions the platform would play: AVI, MPE, MPG, MPEG, WMV.
bool IsVideoExtension(const std::string& extension);
// Whether this build reads the format: its row is marked readable and the loader has a
// reader for it. The open dialog, the folder list and the image count offer only these,
// so a reader shows up there by joining the loader.
bool IsReadableFormat(int fileType);
// Whether files with this extension can be read by this build (the folder lister's
// test); video extensions answer `includeVideo`.
bool IsReadableExtension(const std::string& extension, bool includeVideo = false);
// The extension of a file name, lower case with its dot ("" when there is none).
std::string ExtractFileExt(const std::string& fileName);
// A readable description of the last loaded format, e.g. "Windows Bitmap (RLE)".
std::string FileTypeStr(const TIOParams& params);

}  // namespace zet
