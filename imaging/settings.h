// Process-wide defaults read by the bitmap, the parameters record and the readers.
#pragma once

#include <cstdint>
#include <string>

namespace zet {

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

  // Display-size hints (OptimizeLoadingParams).
  int MinimumRawEmbeddedJpegWidth = 800;
  int MinimumRawEmbeddedJpegHeight = 800;
  int ThumbnailSize = 250;

  TIOParamDefaults IOParamDefaults;
};

// The one settings object of the process.
TZEGlobalSettings& ZEGlobalSettings();

// Total physical memory in bytes, 0 when the system cannot tell.
uint64_t PhysicalMemoryBytes();

}  // namespace zet
