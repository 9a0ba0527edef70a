/*
 * Loads a picture into a bitmap. A format id, from the caller, the extension or detection, selects
 * a reader from kReaders, and LoadFromStreamFormat runs it with a progress record tied to this
 * loader. Readers report failure by setting Aborting through that record or by raising, which
 * RunReader turns into a failed load. Each load that reaches a reader then fixes up DPI,
 * Background and Params and calls FinishWork; a raw-plug-in error is rethrown only after that.
 * ParamsFromFile and ParamsFromStream run the same readers in preview mode.
 */
#include "loader/io.h"

#include <exception>

#include "codecs/heif.h"
#include "codecs/jxl.h"
#include "codecs/webp.h"
#include "formats/bmp.h"
#include "formats/dds.h"
#include "formats/dicom.h"
#include "formats/gif.h"
#include "formats/ico.h"
#include "formats/jpeg.h"
#include "formats/jpeg2000.h"
#include "formats/pcx.h"
#include "formats/png.h"
#include "formats/pnm.h"
#include "formats/psd.h"
#include "formats/raw.h"
#include "formats/tga.h"
#include "formats/tiff_ifd.h"
#include "imaging/format_ids.h"
#include "imaging/settings.h"
#include "imaging/streams.h"
#include "loader/detect.h"
#include "loader/registry.h"

namespace zet {

namespace {

// The catch-all row of the platform formats: the content picks the codec library.
void ReadPlatformStream(TZEStream& stream, TZEBitmap& bitmap, TIOParams& params,
                        TProgressRec& progress, bool preview) {
  // The first available library whose test accepts the content reads it; if none does, the load is
  // left aborted.
  if (WebPAvailable() && IsWebPStream(stream))
    return ReadWebPStream(stream, bitmap, params, progress, preview);
  if (HeifAvailable() && IsHeifStream(stream, true))
    return ReadHEIFStream(stream, bitmap, params, progress, preview);
  if (JxlAvailable() && IsJxlStream(stream))
    return ReadJXLStream(stream, bitmap, params, progress, preview);
  SetAborting(progress);
}

struct TReaderRow {
  int format;
  TZEReadImageStream read;
};

// The readers this build has. A reader joins the loader by adding its row here.
constexpr TReaderRow kReaders[] = {
    {ioBMP, ReadBMPStream},      {ioGIF, ReadGIFStream},   {ioPCX, ReadPCXStream},
    {ioDCX, ReadDCXStream},      {ioPNG, ReadPNGStream},   {ioTGA, ReadTGAStream},
    {ioPXM, ReadPXMStream},      {ioWBMP, ReadWBMPStream}, {ioICO, ReadICOStream},
    {ioCUR, ReadCURStream},      {ioTIFF, ReadTIFFStream}, {ioJPEG, ReadJPEGStream},
    {ioJP2, ReadJP2Stream},      {ioJ2K, ReadJ2KStream},   {ioDICOM, ReadDICOMStream},
    {ioPSD, ReadPSDStream},      {ioDDS, ReadDDSStream},   {ioHEIF, ReadHEIFStream},
    {ioWIC, ReadPlatformStream}, {ioRAW, ReadRAWStream},
};

// Linear search: the first row with the format wins, and nullptr means this build cannot read it.
TZEReadImageStream FindReader(int format) {
  for (const TReaderRow& row : kReaders)
    if (row.format == format) return row.read;
  return nullptr;
}

// Runs a reader. Whatever it raises (a failed allocation, an error of a library it uses)
// ends as a failed load, like the malformed data it usually stands for. A missing raw
// plug-in is the exception: the load fails and the caller gets the error to show, handed
// back in `raised`.
void RunReader(TZEReadImageStream reader, TZEStream& stream, TZEBitmap& bitmap, TIOParams& params,
               TProgressRec& progress, bool preview, std::exception_ptr* raised = nullptr) {
  // The raw exception is kept rather than rethrown here, so the caller can still finish the load
  // before passing it on.
  try {
    reader(stream, bitmap, params, progress, preview);
  } catch (const EZERAWException&) {
    SetAborting(progress);
    if (raised) *raised = std::current_exception();
  } catch (...) {
    SetAborting(progress);
  }
}

}  // namespace

TZetIO::TZetIO()
    : ownBitmap_(std::make_unique<TZEBitmap>()), bitmap_(ownBitmap_.get()), Params(bitmap_) {}

TZetIO::TZetIO(TZEBitmap* bitmap) : bitmap_(bitmap), Params(bitmap) {}

bool TZetIO::HasReader(int format) {
  return FindReader(format) != nullptr;
}

TProgressRec TZetIO::MakeProgress() {
  TProgressRec progress;
  // Captures this, so the record must not outlive the loader; Aborting points at the member so a
  // reader's SetAborting shows in the result.
  progress.fOnProgress = [this](void*, int percent) {
    if (OnProgress) OnProgress(*this, percent);
  };
  progress.Sender = this;
  progress.Aborting = &Aborting;
  return progress;
}

void TZetIO::FinishWork() {
  if (OnProgress) OnProgress(*this, 100);
  if (OnFinishWork) OnFinishWork(*this);
}

bool TZetIO::NoReader() {
  // Clears what a previous load left in Params, so the failure carries no stale file name or type.
  Aborting = true;
  Params.ResetInfo();
  Params.FileName.clear();
  Params.FileType = 0;
  FinishWork();
  return false;
}

bool TZetIO::LoadFromFile(const std::string& fileName, bool bCheckUnknown) {
  // Starts aborted so that any path which never runs a reader reports failure.
  Aborting = true;
  const std::string extension = ExtractFileExt(fileName);
  // ".avi" maps to ioAVI, which the int overload turns into NoReader.
  const int format = extension == ".avi" ? ioAVI : FormatFromExtension(extension);
  bool result = false;
  if (format != 0) result = LoadFromFile(fileName, format);
  int detected = 0;
  if (!result && bCheckUnknown) {
    detected = DetectFileFormat(fileName, dmContentOnly);
    // Retries only with a different id, since the same reader would fail again. A detected 0 makes
    // the int overload detect once more and finish.
    if (detected != format) result = LoadFromFile(fileName, detected);
  }
  // When no load attempt ran (format 0 with no detection, or nothing detected), FinishWork is
  // still called once.
  if (format == 0 && (!bCheckUnknown || detected == 0)) FinishWork();
  return result;
}

bool TZetIO::LoadFromFile(const std::string& fileName, int format) {
  if (!bitmap_) return false;
  if (fileName.empty()) {
    FinishWork();
    return false;
  }
  if (format == 0) {
    format = DetectFileFormat(fileName, dmContentOnly);
    if (format == 0) {
      FinishWork();
      return false;
    }
  }
  const TZEFileFormatInfo* entry = FileFormatInfoById(format);
  // Video files are the platform's; this build has no player for them.
  if (format == ioAVI || (!entry && IsVideoExtension(ExtractFileExt(fileName)))) return NoReader();
  if (!entry) {
    FinishWork();
    return false;
  }
  // A row for an external format, or an id with no row in kReaders, ends in NoReader.
  if (entry->InternalFormat && HasReader(format)) return LoadFromFileFormat(fileName, format);
  return NoReader();
}

bool TZetIO::LoadFromFileFormat(const std::string& fileName, int format) {
  // Set before opening: if the constructor raises EZEStreamError, Aborting stays true.
  Aborting = true;
  TZEWideFileStream stream(fileName, fmOpenRead | fmShareDenyWrite);
  const bool result = LoadFromStreamFormat(stream, format);
  // Set after the load, because LoadFromStreamFormat clears FileName.
  Params.FileName = fileName;
  return result;
}

bool TZetIO::LoadFromStreamFormat(TZEStream& stream, int format) {
  // Cleared first; readers signal failure by setting it through the progress record, and the
  // result is its negation.
  Aborting = false;
  TProgressRec progress = MakeProgress();
  if (!bitmap_) {
    // Nothing to load into is a failure, not a success.
    Aborting = true;
    FinishWork();
    return false;
  }
  const TZEReadImageStream reader = FindReader(format);
  if (!reader) return NoReader();

  Params.ResetInfo();
  Params.StreamHeaders = StreamHeaders;
  // A PNG without a background colour of its own keeps the loader's.
  if (format == ioPNG) Params.PNG_Background = Background;
  bitmap_->RemoveAlphaChannel(false);
  // A colour profile belongs to the picture it came with; the reader sets the new one.
  bitmap_->ColorProfile.reset();
  std::exception_ptr raised;
  RunReader(reader, stream, *bitmap_, Params, progress, false, &raised);
  if (format == ioPNG) Background = Params.PNG_Background;
  if (format == ioGIF)
    Background = Params.GIF_FlagTranspColor ? Params.GIF_TranspColor : Params.GIF_Background;
  const TZEGlobalSettings& global = ZEGlobalSettings();
  // A resolution under 2 counts as unset, so a reader leaving 0 gets the global default.
  if (Params.DpiX() < 2) Params.SetDpiX(global.DefaultDPIX);
  if (Params.DpiY() < 2) Params.SetDpiY(global.DefaultDPIY);
  Params.FileName.clear();
  Params.FileType = format;
  if (OnRefresh) OnRefresh();
  // Cleared after OnRefresh, so the bitmap is unmodified once the view has been told.
  bitmap_->Modified = false;
  FinishWork();
  // Rethrown only after FinishWork, so callbacks and Params are complete even when the raw plug-in
  // is missing.
  if (raised) std::rethrow_exception(raised);
  return !Aborting;
}

bool TZetIO::LoadFromStream(TZEStream& stream, int format) {
  if (format == 0) format = DetectStreamFormat(stream);
  // An unknown id, including 0 from a failed detection, fails without FinishWork.
  if (!FileFormatInfoById(format)) {
    Aborting = true;
    return false;
  }
  return LoadFromStreamFormat(stream, format);
}

bool TZetIO::LoadFromBuffer(const void* data, size_t size, int format) {
  // A read-only view over the caller's bytes; the load finishes before this returns.
  TZEMemoryStream stream(data, size);
  return LoadFromStream(stream, format);
}

bool TZetIO::RunPreview(TZEStream& stream, int format) {
  const TZEReadImageStream reader = FindReader(format);
  if (!reader) {
    Aborting = true;
  } else {
    // Absolute positions and preview mode; the wrapper leaves the stream after the last byte the
    // reader took.
    TZEBufferedReadStream buffered(stream, false, 8192);
    Params.StreamHeaders = StreamHeaders;
    TProgressRec progress = MakeProgress();
    RunReader(reader, buffered, *bitmap_, Params, progress, true);
  }
  if (Aborting) Params.FileType = 0;
  return !Aborting;
}

bool TZetIO::ParamsFromFile(const std::string& fileName) {
  // The content decides the format, else the extension does.
  const int format = DetectFileFormat(fileName, dmContentThenExtension);
  if (format == 0) return false;
  Params.FileType = format;
  Params.ResetInfo();
  // As in LoadFromFileFormat, an open that raises leaves Aborting set.
  Aborting = true;
  TZEWideFileStream stream(fileName, fmOpenRead | fmShareDenyWrite);
  Aborting = false;
  const bool result = RunPreview(stream, format);
  Params.FileName = fileName;
  FinishWork();
  return result;
}

bool TZetIO::ParamsFromStream(TZEStream& stream) {
  // Detection leaves the position unchanged, so the preview starts where the caller stood; no file
  // name is recorded.
  const int format = DetectStreamFormat(stream);
  if (format == 0) return false;
  Params.FileType = format;
  Params.ResetInfo();
  Aborting = false;
  const bool result = RunPreview(stream, format);
  FinishWork();
  return result;
}

}  // namespace zet
