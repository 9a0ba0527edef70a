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
#include "app/core/main_form.h"
#include "app/platform/skins.h"

class QAction;
class QComboBox;
class QLabel;
class QSlider;
class QStatusBar;
class QToolButton;

namespace zet::platform {

class TImg24Icons;
class TQtComboBox;
class TQtPathDialog;
class TSideLineMenu;

class FMainZET : public QMainWindow,
                 public IMainWindow,
                 public IStatusBar,
                 public IActionList,
                 public IShell,
                 public IFolderLister,
                 public IImageView,
                 public IDropTarget {
  Q_OBJECT

 public:
  // programDir holds the language files, guides and (normally) the settings; args are
  // the command-line arguments after the program name.
  FMainZET(const std::string& programDir, const std::vector<std::string>& args,
           QWidget* parent = nullptr);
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
  QWidget* ImageView() const { return zevMain_; }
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
  // IActionList
  void SetEnabled(std::string_view name, bool enabled) override;
  void SetChecked(std::string_view name, bool checked) override;
  // IShell
  bool Open(const std::string& target) override;
  // IFolderLister: folders are listed by a later part of the viewer; until then the
  // lister only keeps its settings.
  void LockUpdate() override {}
  void UnlockUpdate() override {}
  void SetAutoRefresh(bool on) override { folderAutoRefresh_ = on; }
  void SetFolder(const std::string& folder) override { folder_ = folder; }
  void Clear() override { folder_.clear(); }
  // IImageView
  void SetPanGesture(bool enabled) override;
  void SetZoomGesture(int minPercent, int maxPercent, bool enabled) override;
  // IDropTarget
  void SetActivateDropping(bool on) override { dropping_ = on; }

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
  QAction* FindByName(std::string_view name) const;

  TForm form_{"fMainZET"};
  TQtSkinManager skins_;
  std::unique_ptr<TfMainZET> core_;
  const TImg24Icons* icons_ = nullptr;

  std::map<std::string, QAction*, std::less<>> actions_;
  std::map<std::string, QAction*, std::less<>> menuItems_;
  std::vector<QToolButton*> toolButtons_;
  QWidget* pnlTop_ = nullptr;
  QComboBox* scbLang_ = nullptr;
  QSlider* strbZoom_ = nullptr;
  QComboBox* skinSelector_ = nullptr;
  QWidget* zevMain_ = nullptr;
  TSideLineMenu* pmMain_ = nullptr;
  QStatusBar* sStatusBar1_ = nullptr;
  std::vector<QLabel*> panels_;
  TQtComboBox* langBox_ = nullptr;
  TQtPathDialog* skinPathDialog_ = nullptr;
  TQtPathDialog* folderPathDialog_ = nullptr;

  bool folderAutoRefresh_ = false;
  std::string folder_;
  bool dropping_ = false;
  bool closed_ = false;
};

}  // namespace zet::platform
