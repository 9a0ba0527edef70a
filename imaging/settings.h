// Process-wide defaults read by the bitmap, the parameters record and the readers.
#pragma once

#include <cstdint>
#include <string>

#include "imaging/color_convert.h"

namespace zet {

class TZEStream;

// Decodes the LZW data of one GIF frame from the stream (which stands at the minimum code
// size byte) into width x height colour indices, rows packed top to bottom. Failure
// leaves the stream where it stood on entry.
using TGIFLZWDecompFunc = void (*)(TZEStream& stream, int height, int width, bool interlaced,
                                   uint8_t* data);
// Expands one row of a TIFF LZW strip or tile per call. The first call (id null) keeps
// compBuf, compSize, lineSize and fillOrder in a state stored in id; later calls with a
// non-null compBuf return the next row; compBuf null frees the state. Answers lineSize
// bytes valid until the next call, or null for corrupt data.
using TTIFFLZWDecompFunc = uint8_t* (*)(const uint8_t* compBuf, int64_t compSize, int lineSize,
                                        void*& id, int fillOrder);

// What the EXIF reader keeps of a maker note: nothing, its bytes, or its bytes when it
// parses as a tag directory.
enum TZEMakerNotesHandling { zemhDiscard, zemhDecode, zemhDecodeOrDiscardRaw };

// What the JPEG reader does with an EXIF interoperability index "R03" (Adobe RGB).
enum TZEInteropIndexUsage { zeiiNone, zeiiApplyOnly, zeiiApplyAndReset };

// Who decodes camera raw files: the plug-in's single decode call, its step-by-step
// calls, or the platform's imaging component (not part of this build).
enum TZECameraRawEngine { zecrDCRaw, zecrLibRaw, zecrWIC };

enum TIOJPEGScale { ioJPEG_AUTOCALC, ioJPEG_FULLSIZE, ioJPEG_HALF, ioJPEG_QUARTER, ioJPEG_EIGHTH };
enum TIOJPEGDCTMethod { ioJPEG_ISLOW, ioJPEG_IFAST, ioJPEG_FLOAT };

// Reading defaults that every new parameters record starts from.
struct TIOParamDefaults {
  bool EnableAdjustOrientation = false;
  bool RAW_QuickInterpolate = true;
  bool RAW_UseAutoWB = false;
  bool RAW_UseCameraWB = false;
  TIOJPEGDCTMethod JPEG_DCTMethod = ioJPEG_ISLOW;
  int JPEG_Quality = 80;
  TIOJPEGScale JPEG_Scale = ioJPEG_FULLSIZE;
  bool PSD_LoadLayers = false;
};

// The patterns of the platform formats this build decodes through the catch-all row.
std::string DefaultWICFileTypes();

struct TZEGlobalSettings {
  // Resolution given to pictures whose file stores none.
  int DefaultDPIX = 300;
  int DefaultDPIY = 300;

  // Bitmap storage: -1 means "derive from the machine's physical memory".
  int64_t DefMinFileSize = -1;
  std::string DefTempPath;  // empty: the system's temporary folder
  bool AutoLocateOnDisk = true;
  bool AutoFragmentBitmap = true;

  // Gray = (R * red + G * green + B * blue) / 100.
  int RedToGrayCoef = 21;
  int GreenToGrayCoef = 71;
  int BlueToGrayCoef = 8;

  // Colour reduction to a palette: -1 = automatic.
  int ColorReductionAlgorithm = -1;
  int ColorReductionQuality = -1;

  // Camera raw: the decoding engine, and the folder the raw plug-in is looked for in
  // before the program's own (empty: only the program's own).
  TZECameraRawEngine CameraRawEngine = zecrDCRaw;
  std::string RawPluginFolder;

  // Display-size hints (OptimizeLoadingParams).
  int MinimumRawEmbeddedJpegWidth = 800;
  int MinimumRawEmbeddedJpegHeight = 800;
  int ThumbnailSize = 250;

  TIOParamDefaults IOParamDefaults;

  // LZW decoders every new parameters record starts from; the built-in ones register
  // themselves here, and a caller may plug in others.
  TGIFLZWDecompFunc DefGIF_LZWDECOMPFUNC = nullptr;
  TTIFFLZWDecompFunc DefTIFF_LZWDECOMPFUNC = nullptr;

  // Colour management: ICC transforms for embedded profiles only when enabled; CMYK goes
  // through the built-in press profile unless UseCMYKProfile is off.
  bool EnableCMS = false;
  bool UseCMYKProfile = true;
  TZEConvertColorFunction ConvertColorFunction = DefaultConvertColor;
  TZEInteropIndexUsage EXIFInteroperabilityIndexUsage = zeiiApplyAndReset;

  // The TIFF tag that holds this program's own annotation objects.
  int ObjectsTIFFTag = 40101;
  TZEMakerNotesHandling EXIFMakerNotesHandling = zemhDecode;
  // The DICOM reader also keeps the main pixel data's bytes in DICOM_Tags.
  bool DICOMKeepMainImageTag = false;

  // File patterns ("*.webp;*.avif") the catch-all row of the platform codecs answers for:
  // by default the extensions of those of its formats this build can decode.
  std::string WICFileTypes = DefaultWICFileTypes();
};

// The one settings object of the process.
TZEGlobalSettings& ZEGlobalSettings();

// Total physical memory in bytes, 0 when the system cannot tell.
uint64_t PhysicalMemoryBytes();

}  // namespace zet
