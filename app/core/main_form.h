// State and handlers of the main window, free of any window toolkit. The window layer
// implements the small interfaces below and forwards its events to the handlers.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/core/components.h"
#include "app/core/mail.h"
#include "app/core/mem_ini.h"
#include "app/core/picture_loader.h"
#include "loader/io.h"

namespace zet {

inline constexpr std::string_view kAppTitle = "OSTREL Zetview";
inline constexpr std::string_view kSettingsFileName = "OstrelZET.ini";
inline constexpr std::string_view kDefaultSkinName = "Deep (internal)";
inline constexpr std::string_view kUrlDE = "https://www.ostrel.de/";
inline constexpr std::string_view kUrlEN = "https://www.ostrel.de/en/";
inline constexpr std::string_view kUrlTextDE = "www.ostrel.de";
inline constexpr std::string_view kUrlTextEN = "www.ostrel.de/en";
inline constexpr int kMinWindowWidth = 986;
inline constexpr int kMinWindowHeight = 500;
inline constexpr int kZoomMin = 10;
inline constexpr int kZoomMax = 500;

struct TBounds {
  int top = 0;
  int left = 0;
  int width = 0;
  int height = 0;
};

class IMainWindow {
 public:
  virtual ~IMainWindow() = default;
  virtual bool IsMaximized() const = 0;
  virtual void Maximize() = 0;
  virtual void SetNormal() = 0;
  virtual TBounds Bounds() const = 0;
  virtual void SetBounds(const TBounds& bounds) = 0;
  virtual void Close() = 0;
};

class IStatusBar {
 public:
  virtual ~IStatusBar() = default;
  virtual void SetPanelText(int panel, const std::string& text) = 0;
  // A passing note over the panels, for what went wrong without a message box. Status
  // bars that cannot show one drop it.
  virtual void ShowMessage(const std::string& text) { (void)text; }
};

class IComboBox {
 public:
  virtual ~IComboBox() = default;
  virtual void Clear() = 0;
  virtual void Add(const std::string& text) = 0;
  virtual int ItemIndex() const = 0;
  virtual void SetItemIndex(int index) = 0;
};

class ISkinManager {
 public:
  virtual ~ISkinManager() = default;
  virtual std::string SkinDirectory() const = 0;
  virtual void SetSkinDirectory(const std::string& dir) = 0;
  virtual std::string SkinName() const = 0;
  // A name other than the current one switches the skin.
  virtual void SetSkinName(const std::string& name) = 0;
  virtual void SetActive(bool active) = 0;
};

// A folder chooser that may create the folder it returns.
class IPathDialog {
 public:
  virtual ~IPathDialog() = default;
  virtual std::string Caption() const = 0;
  virtual void SetCaption(const std::string& caption) = 0;
  // path comes in as the preset (may be empty) and holds the choice on true.
  virtual bool Execute(std::string& path) = 0;
};

// The desktop's "open": a document with its application, an address with the browser.
class IShell {
 public:
  virtual ~IShell() = default;
  virtual bool Open(const std::string& target) = 0;
};

// Commands and menu items by component name.
class IActionList {
 public:
  virtual ~IActionList() = default;
  virtual void SetEnabled(std::string_view name, bool enabled) = 0;
  virtual void SetChecked(std::string_view name, bool checked) = 0;
};

// The folder list that folder mode steps through: file names only.
class IFolderLister {
 public:
  virtual ~IFolderLister() = default;
  virtual void LockUpdate() = 0;
  virtual void UnlockUpdate() = 0;
  virtual void SetAutoRefresh(bool on) = 0;
  virtual void SetFolder(const std::string& folder) = 0;
  virtual void Clear() = 0;
  virtual void RefreshFileList() = 0;
  virtual int ImageCount() const = 0;
  // Full path of entry index; "" outside the list.
  virtual std::string ImageFileName(int index) const = 0;
};

enum TZetTransition { zettExpandFromLeft, zettExpandFromRight };

// The image view zevMain: shows the bitmap its loader fills, zooms, and runs the picture
// operations the commands ask for.
class IImageView {
 public:
  virtual ~IImageView() = default;
  virtual void SetPanGesture(bool enabled) = 0;
  virtual void SetZoomGesture(int minPercent, int maxPercent, bool enabled) = 0;

  // The loader writing into the shown bitmap; its Params are the load parameters.
  virtual TZetIO& IO() = 0;
  virtual int ClientWidth() const = 0;
  virtual int ClientHeight() const = 0;
  // Percent. Setting it does not raise the zoom events.
  virtual double Zoom() const = 0;
  virtual void SetZoom(double percent) = 0;
  // On: a picture larger than the view is scaled down to fit, smaller ones show at 100 %.
  virtual bool AutoShrink() const = 0;
  virtual void SetAutoShrink(bool on) = 0;
  // Repaints; with AutoShrink the fitted zoom is recomputed first.
  virtual void Update() = 0;
  virtual bool Selected() const = 0;
  virtual void Deselect() = 0;
  // Fills the picture with the background colour.
  virtual void Clear() = 0;
  // Drops the picture: the view shows its background only.
  virtual void FreeImage() = 0;
  // Keeps what the view shows now, to be replaced by RunTransition.
  virtual void PrepareTransition() = 0;
  virtual void RunTransition(TZetTransition effect, int milliseconds) = 0;
  // The picture to the system clipboard; from it (false when it holds no picture).
  virtual void CopyToClipboard() = 0;
  virtual bool PasteFromClipboard() = 0;
  // Counter-clockwise degrees; right angles turn the pixels without resampling.
  virtual void Rotate(double angle) = 0;
};

// The zoom track bar strbZoom: setting Position clamps it to its range and raises the
// change event only when the position actually changes.
class ITrackBar {
 public:
  virtual ~ITrackBar() = default;
  virtual int Position() const = 0;
  virtual void SetPosition(int position) = 0;
};

// The open dialog OpenZetDialog1; it builds its filter list from OpenDialogFilters at
// each Execute.
class IOpenDialog {
 public:
  virtual ~IOpenDialog() = default;
  virtual void SetInitialDir(const std::string& dir) = 0;
  virtual bool Execute() = 0;
  virtual std::string FileName() const = 0;
};

class IDropTarget {
 public:
  virtual ~IDropTarget() = default;
  virtual void SetActivateDropping(bool on) = 0;
};

struct TMainZETPorts {
  IMainWindow* window = nullptr;
  IStatusBar* statusBar = nullptr;
  IComboBox* langBox = nullptr;
  ISkinManager* skins = nullptr;
  IPathDialog* skinPathDialog = nullptr;    // sPathDialog1
  IPathDialog* folderPathDialog = nullptr;  // sPathDialog2
  IShell* shell = nullptr;
  IActionList* actions = nullptr;
  IFolderLister* folderLister = nullptr;
  IImageView* imageView = nullptr;
  IDropTarget* dropTarget = nullptr;
  ITrackBar* zoomBar = nullptr;          // strbZoom
  IOpenDialog* openDialog = nullptr;     // OpenZetDialog1
  IProcessStarter* processes = nullptr;  // the mail programs
  // Where pictures are decoded; without it ShowImage loads on the calling thread.
  ITaskRunner* tasks = nullptr;
};

// True when a new file can be created in dir (tried, not guessed from mode bits).
bool IsDirWritable(const std::string& dir);

// Where the settings file lives: beside the program, or, when the program folder (or the
// file there) cannot be written, in the user's configuration folder, first filled from
// the file beside the program (seedPath).
struct TSettingsPlace {
  std::string path;
  std::string seedPath;
};
TSettingsPlace ResolveSettingsPlace(const std::string& programDir,
                                    const std::function<bool(const std::string&)>& dirWritable,
                                    const std::string& xdgConfigHome, const std::string& home);

// programDir + "OstrelZET_" + code + ".lng"; empty for a code that would leave the folder.
std::string LanguageFilePath(const std::string& programDir, const std::string& code);

// The settings a missing file stands for: the shipped language list, already converted.
TMemIniFile DefaultSettings(const std::string& path);

class TfMainZET {
 public:
  TfMainZET(TForm& form, const TMainZETPorts& ports, std::string programDir);

  void FormCreate(const std::vector<std::string>& args);
  void FormActivate();
  void FormClose();
  void FormDestroy();
  void actCloseExecute();
  void actHelpExecute();
  void actSkinDirExecute();
  void actOLMailExecute();
  void scbLangChange();
  void sStatusBar1Click();
  void sStatusBar1MouseEnter();
  void sStatusBar1MouseLeave();
  // Whether a menu gets the side line, and its text.
  bool sSkinManager1GetMenuExtraLineData(std::string_view firstItemName, std::string& text) const;

  // Showing images. With a task runner the picture is decoded on the worker and shown
  // (panels, page mode, commands, then `shown`) when it is ready.
  void ShowImage(std::function<void()> shown = nullptr);
  // Whether a picture ShowImage asked for has not arrived yet.
  bool Loading() const { return loader_ && loader_->Busy(); }
  // Esc: the picture being loaded is no longer wanted; the view keeps what it shows.
  void AbandonLoad();
  TPictureLoader* Loader() { return loader_.get(); }
  void actFirstExecute();
  void actPriorExecute();
  void actNextExecute();
  void actLastExecute();
  void actGifExecute();
  void actZoom100Execute();
  // fromUser: a sender was given (the command or the view's double click).
  void actShrinkExecute(bool fromUser = true);
  void actRotate90RExecute();
  void actCopyExecute();
  void actPasteExecute();
  void strbZoomChange();
  void zevMainZoomIn(double& zoom);
  void zevMainZoomOut(double& zoom);
  void zevMainMouseWheel();
  void zevMainDblClick() { actShrinkExecute(true); }
  bool Playing() const { return playDepth_ > 0; }

  // Opening, folders and dropping.
  void actOpenExecute();
  void actOpenFolderExecute();
  void DropFiles(const std::vector<std::string>& names);

  // Mail.
  void actMailExecute();
  void actSupportMailExecute();

  const std::string& SettingsPath() const { return settingsPath_; }

  // Where FormCreate looks for the user's configuration folder; tests replace them.
  std::function<bool(const std::string&)> dirWritable = IsDirWritable;
  std::string xdgConfigHome;
  std::string home;
  // Where the mail programs are looked for ($PATH).
  std::string pathList;

  bool bOLMail = false;
  bool bFolder = false;
  bool bMulti = false;
  bool bStart = false;
  bool bZoom = false;
  std::string sFN;
  std::string sImgPath;
  std::string sParam1;
  std::string sUrl;
  std::vector<std::string> slLang;  // "code=display name"
  int iMultiCount = 0;
  int iMultiCount2 = 0;
  int iPageNo = 0;
  int iPages = 0;
  int iSelected = 0;
  IDropTarget* AFileDrop = nullptr;
  std::string sLang;
  std::string sLangFile;
  std::string sPath;  // with a trailing "/"

 private:
  TMemIniFile OpenSettingsAtStart(const TSettingsPlace& place);
  void ApplyLanguageAddress();
  void SetPathDialogCaptions();
  void LeaveFolderMode();
  void EnableNavigation(bool enabled);
  void FollowViewZoom();
  // Panels 2 to 5 and page mode after ShowImage's load.
  void ShowLoadResult(bool loaded);
  void ShowDecoded(const TPicturePtr& picture);
  void ShowImageDone(bool loaded);
  TPictureJob MakeJob(const std::string& path);
  void PreloadNeighbours();
  void LoadPage();
  void StepFolder(int index, TZetTransition effect);
  void SendMail(const TMailRequest& request);
  IImageView& View() { return *ports_.imageView; }

  TForm& form_;
  TMainZETPorts ports_;
  std::string programDir_;
  std::string settingsPath_;
  // The file exists but could not be read: leave it as it is at close.
  bool settingsUnreadable_ = false;
  // Counts ShowImage, paste and close: a GIF playback ends when another picture takes
  // the view.
  unsigned viewGeneration_ = 0;
  int playDepth_ = 0;
  std::unique_ptr<TPictureLoader> loader_;
  // +1 after a step forward, -1 after a step back: the next picture preloaded first.
  int stepDirection_ = 1;
};

}  // namespace zet
