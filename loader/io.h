// TZetIO, the loader: picks a reader for a file or stream, runs it with a progress and
// abort record, and finishes every load the same way.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "imaging/bitmap.h"
#include "imaging/format_ids.h"
#include "imaging/params.h"

namespace zet {

class TZEStream;

class TZetIO {
  // Declared first: the parameters record is built from the bitmap.
  std::unique_ptr<TZEBitmap> ownBitmap_;
  TZEBitmap* bitmap_;

 public:
  // A loader of its own, with a private bitmap.
  TZetIO();
  // A loader that writes into `bitmap` (a view's); `bitmap` must outlive the loader.
  explicit TZetIO(TZEBitmap* bitmap);
  TZetIO(const TZetIO&) = delete;
  TZetIO& operator=(const TZetIO&) = delete;

  TZEBitmap* AttachedBitmap() const { return bitmap_; }

  // The program's entry point: the extension's format first, then (with bCheckUnknown)
  // the format the content shows. Raises EZEStreamError when the file cannot be opened.
  bool LoadFromFile(const std::string& fileName, bool bCheckUnknown);
  // Loads with a given format; 0 detects it from the content.
  bool LoadFromFile(const std::string& fileName, int format);
  bool LoadFromStream(TZEStream& stream, int format = 0);
  bool LoadFromBuffer(const void* data, size_t size, int format = 0);

  // Per-format loads: open the file (read, deny write) and run that format's reader.
  bool LoadFromFileFormat(const std::string& fileName, int format);
  bool LoadFromStreamFormat(TZEStream& stream, int format);
  bool LoadFromFileBMP(const std::string& fileName) { return LoadFromFileFormat(fileName, ioBMP); }
  bool LoadFromStreamBMP(TZEStream& stream) { return LoadFromStreamFormat(stream, ioBMP); }
  // The frame at ImageIndex as the animation shows it. The stream load answers the file's
  // frame count, or -1 when the load failed; the file load the frames found (0 when
  // nothing could be read).
  int LoadFromFileGIF(const std::string& fileName) {
    LoadFromFileFormat(fileName, ioGIF);
    return Params.ImageCount();
  }
  int LoadFromStreamGIF(TZEStream& stream) {
    return LoadFromStreamFormat(stream, ioGIF) ? Params.ImageCount() : -1;
  }
  // The page at ImageIndex. The stream load answers the file's page count, or -1 when the
  // load failed; the file load whether it succeeded.
  bool LoadFromFileTIFF(const std::string& fileName) {
    return LoadFromFileFormat(fileName, ioTIFF);
  }
  int LoadFromStreamTIFF(TZEStream& stream) {
    return LoadFromStreamFormat(stream, ioTIFF) ? Params.ImageCount() : -1;
  }
  // A JPEG stream may carry the stream writer's 12-byte "JFIF" header.
  bool LoadFromFileJpeg(const std::string& fileName) {
    return LoadFromFileFormat(fileName, ioJPEG);
  }
  bool LoadFromStreamJpeg(TZEStream& stream) { return LoadFromStreamFormat(stream, ioJPEG); }
  bool LoadFromFilePNG(const std::string& fileName) { return LoadFromFileFormat(fileName, ioPNG); }
  bool LoadFromStreamPNG(TZEStream& stream) { return LoadFromStreamFormat(stream, ioPNG); }
  bool LoadFromFilePCX(const std::string& fileName) { return LoadFromFileFormat(fileName, ioPCX); }
  bool LoadFromStreamPCX(TZEStream& stream) { return LoadFromStreamFormat(stream, ioPCX); }
  bool LoadFromFileDCX(const std::string& fileName) { return LoadFromFileFormat(fileName, ioDCX); }
  bool LoadFromStreamDCX(TZEStream& stream) { return LoadFromStreamFormat(stream, ioDCX); }
  bool LoadFromFileTGA(const std::string& fileName) { return LoadFromFileFormat(fileName, ioTGA); }
  bool LoadFromStreamTGA(TZEStream& stream) { return LoadFromStreamFormat(stream, ioTGA); }
  bool LoadFromFilePXM(const std::string& fileName) { return LoadFromFileFormat(fileName, ioPXM); }
  bool LoadFromStreamPXM(TZEStream& stream) { return LoadFromStreamFormat(stream, ioPXM); }
  bool LoadFromFileWBMP(const std::string& fileName) {
    return LoadFromFileFormat(fileName, ioWBMP);
  }
  bool LoadFromStreamWBMP(TZEStream& stream) { return LoadFromStreamFormat(stream, ioWBMP); }
  bool LoadFromFileICO(const std::string& fileName) { return LoadFromFileFormat(fileName, ioICO); }
  bool LoadFromStreamICO(TZEStream& stream) { return LoadFromStreamFormat(stream, ioICO); }
  bool LoadFromFileCUR(const std::string& fileName) { return LoadFromFileFormat(fileName, ioCUR); }
  bool LoadFromStreamCUR(TZEStream& stream) { return LoadFromStreamFormat(stream, ioCUR); }
  bool LoadFromFileJP2(const std::string& fileName) { return LoadFromFileFormat(fileName, ioJP2); }
  bool LoadFromStreamJP2(TZEStream& stream) { return LoadFromStreamFormat(stream, ioJP2); }
  bool LoadFromFileJ2K(const std::string& fileName) { return LoadFromFileFormat(fileName, ioJ2K); }
  bool LoadFromStreamJ2K(TZEStream& stream) { return LoadFromStreamFormat(stream, ioJ2K); }
  // The document's flattened picture; without one (or with PSD_LoadLayers) the merge of
  // its visible layers.
  bool LoadFromFilePSD(const std::string& fileName) { return LoadFromFileFormat(fileName, ioPSD); }
  bool LoadFromStreamPSD(TZEStream& stream) { return LoadFromStreamFormat(stream, ioPSD); }
  // Camera raw; these raise EZERAWException when the raw plug-in is missing.
  bool LoadFromFileRAW(const std::string& fileName) { return LoadFromFileFormat(fileName, ioRAW); }
  bool LoadFromStreamRAW(TZEStream& stream) { return LoadFromStreamFormat(stream, ioRAW); }

  // Parameters without pixels.
  bool ParamsFromFile(const std::string& fileName);
  bool ParamsFromStream(TZEStream& stream);

  // Whether this build has a reader for the format.
  static bool HasReader(int format);

  TIOParams Params;
  // The colour the last picture asks to be shown on: a PNG's background (bKGD), a GIF's
  // transparent colour when its frame has one, else its screen's background colour.
  // Other formats leave it as it is.
  TRGB Background{0, 0, 0};
  bool Aborting = false;
  bool AutoAdjustDPI = false;  // resampling to equal resolutions is not offered
  bool StreamHeaders = false;
  std::function<void(TZetIO& sender, int percent)> OnProgress;
  std::function<void(TZetIO& sender)> OnFinishWork;
  // The attached view's repaint request; it also clears the view's own modified flag.
  std::function<void()> OnRefresh;

 private:
  TProgressRec MakeProgress();
  void FinishWork();
  // A format this build cannot read: a clean failure.
  bool NoReader();
  bool RunPreview(TZEStream& stream, int format);
};

}  // namespace zet
