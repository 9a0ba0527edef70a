// The main window's logic around the image view: the command-line file, ShowImage, page
// mode, GIF playback, zoom coupling with the track bar, fit, rotation and the clipboard.
#include <cmath>
#include <exception>

#include "app/core/common_func.h"
#include "app/core/image_files.h"
#include "app/core/lang.h"
#include "app/core/main_form.h"
#include "app/core/screen.h"
#include "formats/gif.h"
#include "loader/detect.h"
#include "loader/registry.h"

namespace zet {
namespace {

int Trunc(double zoom) {
  if (!std::isfinite(zoom)) return 0;
  return static_cast<int>(std::clamp(zoom, -1e9, 1e9));
}

std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return "";
  return slash == 0 ? std::string("/") : path.substr(0, slash);
}

std::string SizeText(const TIOParams& params) {
  return std::to_string(params.OriginalWidth) + " x " + std::to_string(params.OriginalHeight);
}

// Shown after the file name when the loader could not read the file; the language file
// may replace it.
constexpr std::string_view kNotReadNote = "nicht lesbar";

}  // namespace

void TfMainZET::FormActivate() {
  if (!bStart) return;
  try {
    if (FileExists(sParam1)) {
      const int format = DetectFileFormat(sParam1, dmVerifyExtension);
      // The platform formats' ids lie past the built-in ones; they count where this build
      // has their decoders.
      if (format >= 1 && (format <= 29 || IsReadableFormat(format))) {
        sFN = sParam1;
        ShowImage();
      } else {
        sFN.clear();
      }
    }
  } catch (...) {
    // The command-line file is a courtesy: when it cannot be shown the window stays empty.
  }
  View().IO().Params.SetEnableAdjustOrientation(true);
  bStart = false;
}

void TfMainZET::ShowImage(std::function<void()> shown) {
  ++viewGeneration_;
  TZetIO& io = View().IO();
  // 1-3
  ports_.actions->SetEnabled("actGif", false);
  io.Params.OptimizeLoadingParams(View().ClientWidth(), View().ClientHeight(), true);
  io.Params.SetImageIndex(0);
  if (loader_) {
    const unsigned generation = viewGeneration_;
    loader_->Load(MakeJob(sFN), [this, generation, shown](const TPicturePtr& picture) {
      // A paste or a close took the view meanwhile.
      if (generation != viewGeneration_) return;
      ShowDecoded(picture);
      if (picture->error) {
        ShowLoadResult(false);
        std::rethrow_exception(picture->error);
      }
      ShowImageDone(picture->loaded);
      if (shown) shown();
      PreloadNeighbours();
    });
    return;
  }
  bool loaded = false;
  try {
    loaded = io.LoadFromFile(sFN, true);
  } catch (...) {
    // The error still reaches the caller's box, but sFN already names the new file: the
    // window must not go on showing (and paging) the previous one under that name.
    ShowLoadResult(false);
    throw;
  }
  ShowImageDone(loaded);
  if (shown) shown();
}

void TfMainZET::ShowImageDone(bool loaded) {
  ShowLoadResult(loaded);
  // 9, 10
  FollowViewZoom();
  for (const char* name : {"actCopy", "actMail", "actZoom100", "actShrink", "actRotate90R"})
    ports_.actions->SetEnabled(name, true);
}

TPictureJob TfMainZET::MakeJob(const std::string& path) {
  TZetIO& io = View().IO();
  TPictureJob job;
  job.key = MakePictureKey(path, View().ClientWidth(), View().ClientHeight(),
                           io.Params.EnableAdjustOrientation());
  job.settings = io.Params;
  job.origin = io.AttachedBitmap()->Origin();
  return job;
}

void TfMainZET::ShowDecoded(const TPicturePtr& picture) {
  TZetIO& io = View().IO();
  TZEBitmap& bitmap = *io.AttachedBitmap();
  if (picture->bitmap.IsEmpty()) {
    bitmap.FreeImage();
  } else {
    bitmap.Assign(picture->bitmap);
  }
  // The record keeps pointing at the view's bitmap for its defaults; the rest is what
  // the load found, but the window may have changed its settings since it asked.
  const bool upright = io.Params.EnableAdjustOrientation();
  io.Params = picture->params;
  io.Params.SetEnableAdjustOrientation(upright);
  io.Background = picture->background;
  if (io.OnFinishWork) io.OnFinishWork(io);
}

void TfMainZET::PreloadNeighbours() {
  if (!loader_ || !bFolder) return;
  const int count = ports_.folderLister->ImageCount();
  std::vector<TPictureJob> jobs;
  for (const int index : {iSelected + stepDirection_, iSelected - stepDirection_}) {
    if (index < 0 || index >= count) continue;
    const std::string path = ports_.folderLister->ImageFileName(index);
    if (!path.empty()) jobs.push_back(MakeJob(path));
  }
  loader_->Preload(std::move(jobs));
}

void TfMainZET::AbandonLoad() {
  if (loader_) loader_->Abandon();
}

void TfMainZET::ShowLoadResult(bool loaded) {
  TZetIO& io = View().IO();
  // A file that could not be read is shown as what it is: no picture, no size, a single
  // image, and a note beside its name. Whatever the loader left behind (the previous
  // picture, some rows of this one) is not this file.
  if (!loaded) View().FreeImage();
  // 4
  std::string panel5 = sFN;
  if (!loaded) {
    std::string note = LangMessage("MsgErrorNotRead", sLangFile);
    if (note.empty()) note = kNotReadNote;
    panel5 += " (" + note + ")";
  }
  ports_.statusBar->SetPanelText(5, panel5);
  sImgPath = FolderOf(sFN);
  // 5, 6
  ports_.statusBar->SetPanelText(2, loaded ? SizeText(io.Params) : "");
  ports_.statusBar->SetPanelText(3,
                                 loaded ? FormatDateTime(io.Params.EXIF_DateTimeOriginal2()) : "");
  // 7, 8
  if (bFolder) {
    ports_.statusBar->SetPanelText(
        4, std::to_string(iSelected + 1) + " / " + std::to_string(iMultiCount2));
    return;
  }
  iPages = loaded ? io.Params.ImageCount() : 1;
  if (iPages < 2) {
    iPageNo = 0;
    ports_.statusBar->SetPanelText(4, "");
    if (bMulti) {
      bMulti = false;
      EnableNavigation(false);
      ports_.actions->SetEnabled("actGif", false);
    }
  } else {
    ports_.statusBar->SetPanelText(4, " 1 / " + std::to_string(iPages));
    iPageNo = 0;
    if (ExtractFileExt(sFN) == ".gif") ports_.actions->SetEnabled("actGif", IsAnimatedGIFFile(sFN));
    if (!bMulti) {
      bMulti = true;
      EnableNavigation(true);
    }
  }
}

void TfMainZET::EnableNavigation(bool enabled) {
  for (const char* name : {"actFirst", "actNext", "actPrior", "actLast"})
    ports_.actions->SetEnabled(name, enabled);
}

void TfMainZET::FollowViewZoom() {
  bZoom = false;
  ports_.zoomBar->SetPosition(Trunc(View().Zoom()));
}

void TfMainZET::LoadPage() {
  // The next picture is on its way: its pages are not known yet.
  if (Loading()) return;
  // A drop may have cleared the file name while the old picture stays: there is no file
  // to page through, and the position must not claim another page.
  if (sFN.empty()) return;
  TZetIO& io = View().IO();
  io.Params.SetImageIndex(iPageNo);
  const bool loaded = io.LoadFromFile(sFN, true);
  // Pages of one file may differ in size.
  ports_.statusBar->SetPanelText(2, loaded ? SizeText(io.Params) : "");
  ports_.statusBar->SetPanelText(4, std::to_string(iPageNo + 1) + " / " + std::to_string(iPages));
}

void TfMainZET::actFirstExecute() {
  if (bFolder) {
    StepFolder(0, zettExpandFromLeft);
    return;
  }
  if (View().Selected()) View().Deselect();
  iPageNo = 0;
  LoadPage();
}

void TfMainZET::actLastExecute() {
  if (bFolder) {
    StepFolder(iMultiCount, zettExpandFromRight);
    return;
  }
  if (View().Selected()) View().Deselect();
  iPageNo = iPages - 1;
  LoadPage();
}

void TfMainZET::actNextExecute() {
  if (bFolder) {
    StepFolder(iSelected < iMultiCount ? iSelected + 1 : iSelected, zettExpandFromRight);
    return;
  }
  if (View().Selected()) View().Deselect();
  if (iPageNo + 1 == iPages) {
    Screen().Beep();
    return;
  }
  ++iPageNo;
  LoadPage();
}

void TfMainZET::actPriorExecute() {
  if (bFolder) {
    StepFolder(iSelected > 0 ? iSelected - 1 : iSelected, zettExpandFromLeft);
    return;
  }
  if (View().Selected()) View().Deselect();
  if (iPageNo - 1 < 0) {
    iPageNo = 0;
    Screen().Beep();
    return;
  }
  --iPageNo;
  LoadPage();
}

void TfMainZET::actGifExecute() {
  if (View().Selected()) View().Deselect();
  ports_.actions->SetChecked("actGif", true);
  ++playDepth_;
  // The tick goes away however playback ends.
  struct TUntick {
    TfMainZET& self;
    ~TUntick() {
      --self.playDepth_;
      self.ports_.actions->SetChecked("actGif", self.playDepth_ > 0);
    }
  } untick{*this};
  const unsigned generation = viewGeneration_;
  const int frames = iPages;
  const std::string file = sFN;
  TZetIO& io = View().IO();
  for (int index = 0; index < frames; ++index) {
    // Another picture took the view meanwhile (a step, an open, a paste): its frames are
    // not this file's.
    if (viewGeneration_ != generation || file.empty()) break;
    io.Params.SetImageIndex(index);
    io.LoadFromFile(file, true);
    View().Update();
    Screen().ProcessMessages();
    Screen().Sleep(10);
  }
}

void TfMainZET::strbZoomChange() {
  if (bZoom) {
    View().SetAutoShrink(false);
    View().SetZoom(ports_.zoomBar->Position());
  }
  bZoom = true;
}

void TfMainZET::zevMainZoomIn(double& zoom) {
  if (zoom > kZoomMax) zoom = kZoomMax;
  if (!bZoom) ports_.zoomBar->SetPosition(Trunc(zoom));
}

void TfMainZET::zevMainZoomOut(double& zoom) {
  if (zoom < kZoomMin) zoom = kZoomMin;
  if (!bZoom) ports_.zoomBar->SetPosition(Trunc(zoom));
}

void TfMainZET::zevMainMouseWheel() {
  View().SetAutoShrink(false);
  View().Update();
  FollowViewZoom();
}

void TfMainZET::actZoom100Execute() {
  bZoom = true;
  ports_.zoomBar->SetPosition(100);
}

void TfMainZET::actShrinkExecute(bool fromUser) {
  View().SetAutoShrink(true);
  if (!fromUser) return;
  View().Update();
  FollowViewZoom();
}

void TfMainZET::actRotate90RExecute() {
  if (View().Selected()) View().Deselect();
  View().Rotate(-90);
}

void TfMainZET::actCopyExecute() {
  View().CopyToClipboard();
}

void TfMainZET::actPasteExecute() {
  ++viewGeneration_;
  AbandonLoad();
  // 1, 2
  if (bFolder) LeaveFolderMode();
  ports_.actions->SetEnabled("actGif", false);
  View().Clear();
  View().PasteFromClipboard();
  // 3-5
  ports_.statusBar->SetPanelText(5, LangMessage("MsgImgCLP", sLangFile));
  const TZEBitmap* bitmap = View().IO().AttachedBitmap();
  ports_.statusBar->SetPanelText(
      2, std::to_string(bitmap->Width()) + " x " + std::to_string(bitmap->Height()));
  ports_.statusBar->SetPanelText(3, "");
  ports_.statusBar->SetPanelText(4, "");
  if (bMulti) {
    bMulti = false;
    EnableNavigation(false);
    ports_.actions->SetEnabled("actGif", false);
  }
  // 6
  ports_.actions->SetEnabled("actCopy", true);
  FollowViewZoom();
  for (const char* name : {"actMail", "actZoom100", "actShrink", "actRotate90R"})
    ports_.actions->SetEnabled(name, true);
}

}  // namespace zet
