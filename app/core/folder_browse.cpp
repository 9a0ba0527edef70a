// How the user chooses what the window shows besides the command line and the clipboard:
// the open dialog, a folder stepped through entry by entry, and a file dropped on the
// view.
#include "app/core/common_func.h"
#include "app/core/image_files.h"
#include "app/core/lang.h"
#include "app/core/main_form.h"
#include "app/core/messages.h"

namespace zet {
namespace {

constexpr int kTransitionMs = 200;

// Blanks and line breaks around a dropped name.
std::string TrimDropped(const std::string& s) {
  const char* ws = " \t\r\n";
  const size_t first = s.find_first_not_of(ws);
  if (first == std::string::npos) return "";
  return s.substr(first, s.find_last_not_of(ws) - first + 1);
}

}  // namespace

void TfMainZET::LeaveFolderMode() {
  bFolder = false;
  ports_.folderLister->SetAutoRefresh(false);
  ports_.folderLister->Clear();
  EnableNavigation(false);
}

void TfMainZET::actOpenExecute() {
  if (!sImgPath.empty()) ports_.openDialog->SetInitialDir(sImgPath);
  if (!ports_.openDialog->Execute()) return;
  actShrinkExecute(false);
  if (bFolder) LeaveFolderMode();
  sFN = ports_.openDialog->FileName();
  ShowImage();
}

void TfMainZET::actOpenFolderExecute() {
  std::string path = sImgPath;
  if (!ports_.folderPathDialog->Execute(path)) return;
  actShrinkExecute(false);
  IFolderLister& lister = *ports_.folderLister;
  lister.Clear();
  lister.LockUpdate();
  try {
    lister.SetFolder(path);
    lister.RefreshFileList();
  } catch (...) {
    lister.UnlockUpdate();
    throw;
  }
  lister.UnlockUpdate();
  iMultiCount2 = lister.ImageCount();
  if (iMultiCount2 < 1) {
    ShowInfo("_Dieser Ordner enthält keine unterstützten Bildformate!");
    return;
  }
  bFolder = true;
  bMulti = false;
  EnableNavigation(true);
  iMultiCount = iMultiCount2 - 1;
  iSelected = 0;
  stepDirection_ = 1;
  sFN = lister.ImageFileName(0);
  ShowImage();
}

void TfMainZET::StepFolder(int index, TZetTransition effect) {
  // A later folder without entries empties the list while folder mode goes on; then
  // there is nothing to step to.
  if (ports_.folderLister->ImageCount() < 1) return;
  View().PrepareTransition();
  if (index != iSelected) stepDirection_ = index > iSelected ? 1 : -1;
  iSelected = index;
  sFN = ports_.folderLister->ImageFileName(iSelected);
  ShowImage([this, effect] { View().RunTransition(effect, kTransitionMs); });
}

void TfMainZET::DropFiles(const std::vector<std::string>& names) {
  // Whatever was on its way is not what the user now asks for.
  AbandonLoad();
  sFN.clear();
  if (names.size() != 1) {
    ShowInfo(LangMessage("MsgErrorDragDrop", sLangFile));
    return;
  }
  if (bFolder) LeaveFolderMode();
  const std::string name = TrimDropped(names.front());
  if (!FileExists(name)) return;
  if (CountFileImages(name) != 0) {
    sFN = name;
    ShowImage();
  } else {
    ShowInfo(LangMessage("MsgReSizeWarningFileExists1", sLangFile) + " " + name + " " +
             LangMessage("MsgErrorFormat", sLangFile));
  }
}

}  // namespace zet
