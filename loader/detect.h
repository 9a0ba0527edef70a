// Recognising an image format from the content of a stream or file.
#pragma once

#include <string>

namespace zet {

class TZEStream;

enum TDetectMode {
  dmContentOnly = 0,           // the content decides
  dmVerifyExtension = 1,       // the content must agree with the file's extension
  dmContentThenExtension = 2,  // the content, else the extension
};

// The format id the stream's content shows, 0 when none. Reads only inside the stream and
// leaves its position where it was.
int DetectStreamFormat(TZEStream& stream);
// The format of a file by content and extension; 0 for an empty name or a missing file.
int DetectFileFormat(const std::string& fileName, TDetectMode mode);

// The parts of detection that readers and tests use on their own.
bool IsCameraRawSignature(TZEStream& stream);  // the first 16 bytes of a raw file
bool IsCameraRawDirectory(TZEStream& stream);  // a TIFF-structured raw file's first directory

}  // namespace zet
