// The main window fMainZET: tool bar, image view placeholder, pop-up menu and status bar
// built from the command table, the window side of the core's interfaces, and the events
// forwarded to the core's handlers.
#pragma once

#include <QMainWindow>
#include <QPointer>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/core/components.h"
#include "app/core/folder_lister.h"
#include "app/core/load_progress.h"
#include "app/core/main_form.h"
#include "app/core/program_files.h"
#include "app/platform/app_services.h"
#include "app/platform/skins.h"
#include "app/platform/task_runner.h"

class QAction;
class QComboBox;
class QLabel;
class QProgressBar;
class QSlider;
class QStatusBar;
class QToolButton;

namespace zet::platform {

class TImg24Icons;
class TQtComboBox;
class TQtOpenDialog;
class TZetView;
class TQtPathDialog;
class TSideLineMenu;

class FMainZET : public QMainWindow,
                 public IMainWindow,
                 public IStatusBar,
                 public IActionList,
                 public IShell,
                 public ITrackBar {
  Q_OBJECT

 public:
  // files.dataDir holds the language files, guides and (unless installed) the settings;
  // args are the command-line arguments after the program name.
  FMainZET(const TProgramFiles& files, const std::vector<std::string>& args,
           QWidget* parent = nullptr);
  // A program folder that holds everything, as in the build folder.
  FMainZET(const std::string& programDir, const std::vector<std::string>& args,
           QWidget* parent = nullptr)
      : FMainZET(TProgramFiles{programDir, programDir, false}, args, parent) {}
  ~FMainZET() override;

  // The icon list is made after the window, as program entry does it.
  void SetIconList(const TImg24Icons* icons);

  TfMainZET& Core() { return *core_; }
  TForm& Form() { return form_; }
  TQtSkinManager& Skins() { return skins_; }
  QAction* Action(std::string_view name) const;
  QAction* MenuItem(std::string_view name) const;
  TSideLineMenu* PopupMenu() const { return pmMain_; }
  const std::vector<QToolButton*>& ToolButtons() const { return toolButtons_; }
  QComboBox* LangBox() const { return scbLang_; }
  QComboBox* SkinSelector() const { return skinSelector_; }
  QSlider* ZoomBar() const { return strbZoom_; }
  TZetView* ImageView() const { return zevMain_; }
  TZetFolderList& FolderLister() { return folderList_; }
  QProgressBar* LoadProgressBar() const { return progressBar_; }
  QStatusBar* StatusBarWidget() const { return sStatusBar1_; }
  QLabel* Panel(int index) const { return panels_.at(index); }
  QWidget* TopPanel() const { return pnlTop_; }

  // IMainWindow
  bool IsMaximized() const override;
  void Maximize() override;
  void SetNormal() override;
  TBounds Bounds() const override;
  void SetBounds(const TBounds& bounds) override;
  void Close() override { close(); }
  // IStatusBar
  void SetPanelText(int panel, const std::string& text) override;
  void ShowMessage(const std::string& text) override;
  // IActionList
  void SetEnabled(std::string_view name, bool enabled) override;
  void SetChecked(std::string_view name, bool checked) override;
  // IShell
  bool Open(const std::string& target) override;
  // ITrackBar over strbZoom
  int Position() const override;
  void SetPosition(int position) override;

  // Runs a command handler; an error it raises is shown in an error box, as the
  // framework does for errors no handler caught.
  template <typename F>
  void Run(F&& handler) {
    try {
      handler();
    } catch (const std::exception& e) {
      ShowUncaught(e.what());
    }
  }

 protected:
  void closeEvent(QCloseEvent* event) override;
  bool event(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void BuildActions();
  void BuildTopPanel();
  void BuildPopupMenu();
  void BuildStatusBar();
  void FillSkinSelector();
  void RefreshIcons();
  void ConnectImageCommands();
  void ConnectDialogCommands();
  void ShowLoadProgress(int percent);
  void HideLoadProgress();
  // The worker's progress: the window's thread is free, nothing to pump.
  void ShowWorkerProgress(int percent);
  static void ShowUncaught(const std::string& text);
  QAction* FindByName(std::string_view name) const;

  TForm form_{"fMainZET"};
  TQtSkinManager skins_;
  TQtTranslations qtTranslations_;
  TQtProcessStarter processes_;
  // Declared before the core: the worker stops after the core has let go of it.
  std::unique_ptr<TQtTaskRunner> tasks_;
  std::unique_ptr<TfMainZET> core_;
  const TImg24Icons* icons_ = nullptr;

  std::map<std::string, QAction*, std::less<>> actions_;
  std::map<std::string, QAction*, std::less<>> menuItems_;
  std::vector<QToolButton*> toolButtons_;
  QWidget* pnlTop_ = nullptr;
  QComboBox* scbLang_ = nullptr;
  QSlider* strbZoom_ = nullptr;
  QComboBox* skinSelector_ = nullptr;
  TZetView* zevMain_ = nullptr;
  TZetFolderList folderList_;
  TQtOpenDialog* openDialog_ = nullptr;
  QProgressBar* progressBar_ = nullptr;
  TLoadProgress loadProgress_;
  TSideLineMenu* pmMain_ = nullptr;
  QStatusBar* sStatusBar1_ = nullptr;
  std::vector<QLabel*> panels_;
  TQtComboBox* langBox_ = nullptr;
  TQtPathDialog* skinPathDialog_ = nullptr;
  TQtPathDialog* folderPathDialog_ = nullptr;

  bool closed_ = false;
};

}  // namespace zet::platform
