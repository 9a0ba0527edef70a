/*
 * Finds, loads and saves the main window's settings file and applies it to the window, skin, mail
 * choice and language, and handles the language switch, help, skin folder and status bar link.
 * ResolveSettingsPlace picks the file beside the program or in the user's configuration folder.
 * OpenSettingsAtStart copies the seed file, falls back to in-memory defaults, or converts an old
 * file once, marked by GENERAL/UTF=1. FormCreate reads the settings; FormClose rereads the file
 * and writes back only the values this window manages. Everything the window shows is reached
 * through the interface pointers in ports_.
 */
#include "app/core/main_form.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <utility>

#include "app/core/common_func.h"
#include "app/core/lang.h"
#include "app/core/messages.h"
#include "app/core/screen.h"

namespace zet {
namespace {

constexpr std::string_view kGeneral = "GENERAL";
constexpr std::string_view kLangSection = "LANG";
constexpr std::string_view kGreekName = "Ελληνική";

// An empty dir becomes "/".
std::string WithSlash(std::string dir) {
  if (dir.empty() || dir.back() != '/') dir += '/';
  return dir;
}

// "/a/b" gives "/a", and "/a" gives "" because the slash is at index 0. A path without a slash
// also gives "", which ends EnsureDir's recursion.
std::string ParentDir(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// mkdir -p for the user's configuration folder.
void EnsureDir(const std::string& dir) {
  // Reached at the root or above a relative first component.
  if (dir.empty()) return;
  struct stat st {};
  // Anything already at the path, even a file, counts as present.
  if (::stat(dir.c_str(), &st) == 0) return;
  EnsureDir(ParentDir(dir));
  // A folder that appeared after the stat check is accepted. Mode 0700 keeps the folder to its
  // owner.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    throw EZEFileError("Cannot create folder \"" + dir + "\". " + std::strerror(errno));
  }
}

// What the one-time conversion adds to the settings.
void MarkConverted(TMemIniFile& ini) {
  // OpenSettingsAtStart treats a nonzero UTF as already converted and skips the conversion.
  ini.WriteInteger(kGeneral, "UTF", 1);
  // An existing EL display name is kept.
  if (ini.ReadString(kLangSection, "EL", "").empty())
    ini.WriteString(kLangSection, "EL", kGreekName);
}

// "DE=Deutsch" gives "DE"; a line without "=" gives "".
std::string NameOf(const std::string& line) {
  const size_t eq = line.find('=');
  return eq == std::string::npos ? std::string() : line.substr(0, eq);
}

std::string ValueOf(const std::string& line) {
  const size_t eq = line.find('=');
  return eq == std::string::npos ? std::string() : line.substr(eq + 1);
}

}  // namespace

bool IsDirWritable(const std::string& dir) {
  // mkstemp rewrites the six X in place, so it needs the string's writable buffer. The unique name
  // cannot clobber an existing file.
  std::string probe = WithSlash(dir) + ".zetview-probe-XXXXXX";
  const int fd = ::mkstemp(probe.data());
  if (fd < 0) return false;
  ::close(fd);
  ::unlink(probe.c_str());
  return true;
}

TSettingsPlace ResolveSettingsPlace(const std::string& programDir,
                                    const std::function<bool(const std::string&)>& dirWritable,
                                    const std::string& xdgConfigHome, const std::string& home) {
  const std::string local = WithSlash(programDir) + std::string(kSettingsFileName);
  // A missing file counts as writable because it would be created there.
  const bool fileWritable = !FileExists(local) || ::access(local.c_str(), W_OK) == 0;
  if (dirWritable(programDir) && fileWritable) return {local, ""};
  std::string base;
  // Only an absolute XDG_CONFIG_HOME is used; a relative one falls back to $HOME/.config, as the
  // XDG base directory rules ask.
  if (!xdgConfigHome.empty() && xdgConfigHome[0] == '/') {
    base = xdgConfigHome;
  } else if (!home.empty()) {
    base = WithSlash(home) + ".config";
  } else {
    // Without HOME the file stays beside the program even though that place cannot be written.
    return {local, ""};
  }
  // With HOME=/home/u and no XDG_CONFIG_HOME this gives /home/u/.config/zetview/OstrelZET.ini,
  // seeded from the file in the program folder.
  return {WithSlash(base) + "zetview/" + std::string(kSettingsFileName), local};
}

std::string LanguageFilePath(const std::string& programDir, const std::string& code) {
  // Separators and control characters are refused so the code cannot point outside programDir.
  for (const char c : code) {
    if (c == '/' || c == '\\' || static_cast<unsigned char>(c) < ' ') return "";
  }
  return programDir + "OstrelZET_" + code + ".lng";
}

TMemIniFile DefaultSettings(const std::string& path) {
  // stat on an empty path fails with ENOENT, so nothing is read; SetFileName then names the file
  // UpdateFile would write.
  TMemIniFile ini("", TTextEncoding::teUtf16BE);
  ini.SetFileName(path);
  ini.SetText("[LANG]\nDE=Deutsch\nEN=English\n");
  MarkConverted(ini);
  return ini;
}

TfMainZET::TfMainZET(TForm& form, const TMainZETPorts& ports, std::string programDir)
    : form_(form), ports_(ports), programDir_(WithSlash(std::move(programDir))) {
  // The environment is read once here; tests overwrite these fields before FormCreate.
  if (const char* x = ::getenv("XDG_CONFIG_HOME")) xdgConfigHome = x;
  if (const char* h = ::getenv("HOME")) home = h;
  if (const char* p = ::getenv("PATH")) pathList = p;
  // Without a task runner there is no loader, and Loading() is false.
  if (ports_.tasks) {
    loader_ = std::make_unique<TPictureLoader>(*ports_.tasks);
    // The worker's progress reaches the status bar the way a load on this thread does.
    loader_->onProgress = [this](int percent) {
      TZetIO& io = View().IO();
      if (io.OnProgress) io.OnProgress(io, percent);
    };
  }
}

TMemIniFile TfMainZET::OpenSettingsAtStart(const TSettingsPlace& place) {
  // The seed is copied byte for byte, and only while the user's file does not exist yet.
  if (!place.seedPath.empty() && !FileExists(place.path) && FileExists(place.seedPath)) {
    EnsureDir(ParentDir(place.path));
    WriteFileBytes(place.path, ReadFileBytes(place.seedPath));
  }
  TMemIniFile ini(place.path, TTextEncoding::teUtf16BE);
  // No file yet: run on the defaults and create it at close.
  if (!ini.FileExisted()) return DefaultSettings(place.path);
  // An unconverted file is converted in place, reopened, marked and saved at once, so the
  // conversion runs only once.
  if (ini.ReadInteger(kGeneral, "UTF", 0) != 0) return ini;
  ConvertFileToUnicode(place.path);
  TMemIniFile converted(place.path);
  MarkConverted(converted);
  converted.UpdateFile();
  return converted;
}

// The numbered steps must run in this order: the language step needs sPath from step 2, and the
// window, skin and language steps need the settings from step 6.
void TfMainZET::FormCreate(const std::vector<std::string>& args) {
  // 1
  ports_.folderLister->LockUpdate();
  ports_.folderLister->SetAutoRefresh(false);
  ports_.folderLister->SetFolder("");
  ports_.folderLister->UnlockUpdate();
  // 2
  sImgPath.clear();
  bZoom = true;
  // Only the first argument is kept.
  sParam1 = args.empty() ? std::string() : args.front();
  slLang.clear();
  sPath = programDir_;
  // 3
  AFileDrop = ports_.dropTarget;
  if (AFileDrop) AFileDrop->SetActivateDropping(true);
  // 4, 5
  for (int panel : {2, 3, 4}) ports_.statusBar->SetPanelText(panel, "");
  sUrl = kUrlDE;

  // 6: a settings file that cannot be read is reported; start-up goes on with the
  // defaults instead of leaving a half-built window.
  const TSettingsPlace place = ResolveSettingsPlace(programDir_, dirWritable, xdgConfigHome, home);
  settingsPath_ = place.path;
  settingsUnreadable_ = false;
  std::optional<TMemIniFile> opened;
  try {
    // A read or conversion error is shown, and start-up goes on with the defaults.
    opened.emplace(OpenSettingsAtStart(place));
  } catch (const std::exception& e) {
    ShowError(e.what());
    // Set when either check finds the path. FormClose then leaves the file untouched instead of
    // overwriting it with defaults.
    settingsUnreadable_ = FileExists(place.path) || ::access(place.path.c_str(), F_OK) == 0;
    opened.emplace(DefaultSettings(place.path));
  }
  // The settings live in opened until FormCreate returns.
  const TMemIniFile& ini = *opened;

  // 7
  if (ini.ReadBool(kGeneral, "WindowMax", false)) {
    ports_.window->Maximize();
  } else {
    ports_.window->SetNormal();
    // The order is top, left, width, height; a missing or non-numeric value gives 50, 50, 900,
    // 500.
    ports_.window->SetBounds({ini.ReadInteger(kGeneral, "WindowTop", 50),
                              ini.ReadInteger(kGeneral, "WindowLeft", 50),
                              ini.ReadInteger(kGeneral, "WindowWidth", 900),
                              ini.ReadInteger(kGeneral, "WindowHeight", 500)});
  }
  // 8
  const std::string skinName = ini.ReadString(kGeneral, "SkinName", kDefaultSkinName);
  ports_.skins->SetSkinDirectory(ini.ReadString(kGeneral, "SkinDir", ""));
  // The skin is set only when the name differs, since a new name switches the skin.
  if (ports_.skins->SkinName() != skinName) ports_.skins->SetSkinName(skinName);
  ports_.skins->SetActive(true);
  // 9
  bOLMail = ini.ReadBool(kGeneral, "OLMail", false);
  ports_.actions->SetChecked("miOLMail1", bOLMail);
  // 10
  ports_.langBox->Clear();
  sLang = ini.ReadString(kGeneral, "Language", "DE");
  try {
    sLangFile = LanguageFilePath(sPath, sLang);
    // The lines keep the file's order, so combo box item i is slLang[i]; scbLangChange relies on
    // that.
    slLang = ini.ReadSectionValues(kLangSection);
    for (size_t i = 0; i < slLang.size(); ++i) {
      ports_.langBox->Add(ValueOf(slLang[i]));
      // Codes compare case-sensitively here, while the settings keys themselves match without
      // case.
      if (NameOf(slLang[i]) == sLang) ports_.langBox->SetItemIndex(static_cast<int>(i));
    }
  } catch (const std::exception& e) {
    // After an error the box keeps the entries added so far.
    ShowFuncError("TfMainZET.FormCreate",
                  LangMessage("MsgErrorReadOptions", sLangFile) + "\r\n" + e.what());
  }
  // 11
  if (!sLang.empty()) {
    // The language file is applied only when it exists; its error text is ignored. The address and
    // captions are set either way.
    if (FileExists(sLangFile)) {
      std::string error;
      TranslateForm(&form_, sLangFile, false, error);
    }
    ApplyLanguageAddress();
    SetPathDialogCaptions();
  }
  // 12: the settings object goes out of scope. 13
  ports_.imageView->SetPanGesture(true);
  ports_.imageView->SetZoomGesture(kZoomMin, kZoomMax, true);
  // 14
  bMulti = false;
  bFolder = false;
  iMultiCount = 0;
  bStart = true;
}

void TfMainZET::FormClose() {
  if (!settingsUnreadable_ && !settingsPath_.empty()) {
    try {
      EnsureDir(ParentDir(settingsPath_));
      // The file is reread so that entries this window does not manage survive; only the keys
      // below are overwritten.
      TMemIniFile ini(settingsPath_, TTextEncoding::teUtf16BE);
      // The file vanished or never existed, so saving starts from the default language list.
      if (!ini.FileExisted()) ini = DefaultSettings(settingsPath_);
      const bool maximized = ports_.window->IsMaximized();
      ini.WriteBool(kGeneral, "WindowMax", maximized);
      // Bounds are saved only for a normal window, so a maximized session keeps the last normal
      // size.
      if (!maximized) {
        const TBounds b = ports_.window->Bounds();
        ini.WriteInteger(kGeneral, "WindowTop", b.top);
        ini.WriteInteger(kGeneral, "WindowLeft", b.left);
        ini.WriteInteger(kGeneral, "WindowWidth", b.width);
        ini.WriteInteger(kGeneral, "WindowHeight", b.height);
      }
      ini.WriteString(kGeneral, "Language", sLang);
      ini.WriteString(kGeneral, "SkinName", ports_.skins->SkinName());
      ini.WriteString(kGeneral, "SkinDir", ports_.skins->SkinDirectory());
      ini.WriteBool(kGeneral, "OLMail", bOLMail);
      ini.UpdateFile();
    } catch (const std::exception& e) {
      // The window still closes; the user learns that the settings were not saved.
      ShowError(e.what());
    }
  }
  if (bFolder) ports_.folderLister->Clear();
  slLang.clear();
  ++viewGeneration_;  // a GIF still playing stops
}

void TfMainZET::FormDestroy() {
  AFileDrop = nullptr;
}

void TfMainZET::actCloseExecute() {
  ports_.window->Close();
}

void TfMainZET::actHelpExecute() {
  // With sLang "EN" this opens sPath + "OstrelZET_QuickStart_EN.pdf". A code holding "/" or a
  // missing file falls back to the German guide.
  std::string file = sPath + "OstrelZET_QuickStart_" + sLang + ".pdf";
  if (sLang.find('/') != std::string::npos || !FileExists(file)) {
    file = sPath + "OstrelZET_QuickStart_DE.pdf";
  }
  if (!ports_.shell->Open(file)) ShowError(LangMessage("MsgErrorGeneral", sLangFile));
}

void TfMainZET::actSkinDirExecute() {
  std::string path = ports_.skins->SkinDirectory();
  // The dialog starts at the current skin folder; the folder changes only when the user confirms.
  if (ports_.skinPathDialog->Execute(path)) ports_.skins->SetSkinDirectory(path);
}

void TfMainZET::actOLMailExecute() {
  // SendMail reads bOLMail at each send, and FormClose saves it.
  bOLMail = !bOLMail;
  ports_.actions->SetChecked("miOLMail1", bOLMail);
}

void TfMainZET::scbLangChange() {
  const int index = ports_.langBox->ItemIndex();
  // -1 means no selection; indexes past slLang are ignored as well.
  if (index < 0 || index >= static_cast<int>(slLang.size())) return;
  const std::string code = NameOf(slLang[index]);
  // A language line without "=" has no code and is skipped.
  if (code.empty()) return;
  sLang = code;
  sLangFile = LanguageFilePath(sPath, sLang);
  if (FileExists(sLangFile)) {
    std::string error;
    TranslateForm(&form_, sLangFile, false, error);
  }
  ApplyLanguageAddress();
  SetPathDialogCaptions();
}

void TfMainZET::sStatusBar1Click() {
  if (!ports_.shell->Open(sUrl)) ShowError(LangMessage("MsgErrorGeneral", sLangFile));
}

void TfMainZET::sStatusBar1MouseEnter() {
  Screen().SetCursor(TCursor::crHandPoint);
}
void TfMainZET::sStatusBar1MouseLeave() {
  Screen().SetCursor(TCursor::crDefault);
}

bool TfMainZET::sSkinManager1GetMenuExtraLineData(std::string_view firstItemName,
                                                  std::string& text) const {
  // Only the menu whose first item is miOpen1 gets the side line with the program title.
  if (firstItemName != "miOpen1") return false;
  text = kAppTitle;
  return true;
}

void TfMainZET::ApplyLanguageAddress() {
  // Only the exact code "DE" gets the German address; every other language gets the English one.
  const bool german = sLang == "DE";
  ports_.statusBar->SetPanelText(1, std::string(german ? kUrlTextDE : kUrlTextEN));
  sUrl = german ? kUrlDE : kUrlEN;
}

void TfMainZET::SetPathDialogCaptions() {
  ports_.skinPathDialog->SetCaption(LangMessage("MsgPathSkin", sLangFile));
  ports_.folderPathDialog->SetCaption(LangMessage("MsgPathFolder", sLangFile));
}

}  // namespace zet
