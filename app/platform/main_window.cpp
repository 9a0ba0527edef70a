/*
 * Builds the main window from the command tables: top panel with tool buttons and controls, the
 * image view, a status bar with panels and a load progress bar, and the popup menu, each
 * registered in form_. Actions come first because buttons and menu items link to them by name. The
 * core form object is built once every port exists and drives the window back through those ports;
 * FormCreate runs only after all signals are connected. Some slots call the core directly, others
 * go through Run.
 */
#include "app/platform/main_window.h"

#include <QAction>
#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QEventLoop>
#include <QGestureEvent>
#include <QLabel>
#include <QProgressBar>
#include <QShortcut>
#include <QSlider>
#include <QStatusBar>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTimer>
#include <QToolButton>
#include <QToolTip>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>

#include "app/core/commands.h"
#include "app/core/lang.h"
#include "app/core/messages.h"
#include "app/platform/about_dialog.h"
#include "app/platform/download_dialog.h"
#include "app/platform/icons.h"
#include "app/platform/open_dialog.h"
#include "app/platform/qt_components.h"
#include "app/platform/qt_util.h"
#include "app/platform/side_line_menu.h"
#include "app/platform/zet_view.h"

namespace zet::platform {
namespace {

// The top panel places its children where the tool bar design puts them; right-anchored
// ones move with the right edge.
class TTopPanel : public QWidget {
 public:
  explicit TTopPanel(QWidget* parent) : QWidget(parent) {
    setObjectName("pnlTop");
    setAttribute(Qt::WA_StyledBackground);
    setFixedHeight(kTopPanelHeight);
  }
  // Lays out again at once, so a child sits in place even before the panel's first resize.
  void Place(QWidget* w, int x, bool rightAnchored) {
    slots_.push_back({w, x, rightAnchored});
    Layout();
  }

 protected:
  void resizeEvent(QResizeEvent*) override { Layout(); }

 private:
  struct TSlot {
    QWidget* widget;
    int x;
    bool rightAnchored;
  };
  void Layout() {
    // Right-anchored children keep their distance to the right edge: in a window 100 pixels wider
    // than kDesignClientWidth, a child designed at x = 700 moves to 800, while others keep x. Each
    // is centred vertically in kTopPanelHeight.
    const int shift = width() - kDesignClientWidth;
    for (const TSlot& s : slots_) {
      const int x = s.rightAnchored ? s.x + shift : s.x;
      s.widget->move(x, (kTopPanelHeight - s.widget->height()) / 2);
    }
  }
  std::vector<TSlot> slots_;
};

// The zoom track bar shows its position in a tool tip below the handle while it moves.
class TZoomBar : public QSlider {
 public:
  explicit TZoomBar(QWidget* parent) : QSlider(Qt::Horizontal, parent) {
    // The tip goes to the handle's horizontal centre on the slider's bottom edge, in screen
    // coordinates, and shows the raw slider value.
    connect(this, &QSlider::sliderMoved, this, [this](int value) {
      QStyleOptionSlider opt;
      initStyleOption(&opt);
      const QRect handle =
          style()->subControlRect(QStyle::CC_Slider, &opt, QStyle::SC_SliderHandle, this);
      QToolTip::showText(mapToGlobal(QPoint(handle.center().x(), height())), QString::number(value),
                         this);
    });
  }
};

}  // namespace

FMainZET::FMainZET(const TProgramFiles& files, const std::vector<std::string>& args,
                   QWidget* parent)
    : QMainWindow(parent) {
  setObjectName("fMainZET");
  // The title bar shows the program's name, whatever caption the language file gives.
  setWindowTitle(Q(kAppTitle));
  setMinimumSize(kMinWindowWidth, kMinWindowHeight);

  auto* central = new QWidget(this);
  auto* layout = new QVBoxLayout(central);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  setCentralWidget(central);

  // Must run before BuildTopPanel and BuildPopupMenu, which look actions up by name for the
  // buttons' default actions and the menu items' links.
  BuildActions();
  BuildTopPanel();
  layout->addWidget(pnlTop_);

  zevMain_ = new TZetView(central);
  zevMain_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  zevMain_->setContextMenuPolicy(Qt::CustomContextMenu);
  layout->addWidget(zevMain_, 1);
  form_.Own(std::make_unique<TQtWidget>(zevMain_, "TZetView"));
  form_.Own(std::make_unique<TComponent>("zefmvMain", "TZetFolderMView"));

  BuildStatusBar();
  BuildPopupMenu();
  // The menu opens at the click point, mapped from view to screen coordinates.
  connect(zevMain_, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& pos) { pmMain_->popup(zevMain_->mapToGlobal(pos)); });

  openDialog_ = form_.Own(
      std::make_unique<TQtOpenDialog>(this, [this] { return core_ ? core_->sLangFile : ""; }));
  skinPathDialog_ = form_.Own(std::make_unique<TQtPathDialog>("sPathDialog1", this));
  folderPathDialog_ = form_.Own(std::make_unique<TQtPathDialog>("sPathDialog2", this));
  form_.Own(std::make_unique<TComponent>("sSkinManager1", "TsSkinManager"));

  // A new skin list or skin refills the selector; a skin change also repaints the icons, whose
  // colour comes from the skin.
  connect(&skins_, &TQtSkinManager::SkinListChanged, this, [this] { FillSkinSelector(); });
  connect(&skins_, &TQtSkinManager::SkinChanged, this, [this] {
    FillSkinSelector();
    RefreshIcons();
  });

  // The window itself serves as several ports (window, status bar, shell, actions, zoom bar); all
  // are set before the core is constructed with them.
  TMainZETPorts ports;
  ports.window = this;
  ports.statusBar = this;
  ports.langBox = langBox_;
  ports.skins = &skins_;
  ports.skinPathDialog = skinPathDialog_;
  ports.folderPathDialog = folderPathDialog_;
  ports.shell = this;
  ports.actions = this;
  ports.folderLister = &folderList_;
  ports.imageView = zevMain_;
  ports.dropTarget = zevMain_;
  ports.zoomBar = this;
  ports.openDialog = openDialog_;
  ports.processes = &processes_;
  tasks_ = std::make_unique<TQtTaskRunner>(
      this, [this](const std::function<void()>& task) { Run(task); });
  ports.tasks = tasks_.get();
  core_ = std::make_unique<TfMainZET>(form_, ports, files.dataDir);
  // Progress from the loader goes to ShowWorkerProgress, which updates the bar without processing
  // events.
  core_->Loader()->onProgress = [this](int percent) { ShowWorkerProgress(percent); };
  // An installed data folder is shared by all users (and writable by root alone): the
  // settings go to the user's configuration folder, first filled from the shipped file.
  if (files.installed) core_->dirWritable = [](const std::string&) { return false; };
  ConnectImageCommands();
  ConnectDialogCommands();

  connect(Action("actClose"), &QAction::triggered, this, [this] { core_->actCloseExecute(); });
  connect(Action("actHelp"), &QAction::triggered, this, [this] { core_->actHelpExecute(); });
  connect(Action("actSkinDir"), &QAction::triggered, this, [this] { core_->actSkinDirExecute(); });
  connect(Action("actOLMail"), &QAction::triggered, this, [this] { core_->actOLMailExecute(); });
  // After the core changes language, Qt's own texts follow sLang; a language Qt has no translation
  // for leaves them in English.
  connect(scbLang_, &QComboBox::activated, this, [this] {
    core_->scbLangChange();
    qtTranslations_.Switch(core_->sLang);
  });

  core_->FormCreate(args);
  // Switched again here because FormCreate is where the stored language is first read.
  qtTranslations_.Switch(core_->sLang);

  std::string sideText;
  // front() is taken unchecked, so kPopupMenu must give at least one entry; its object name is the
  // key for the menu's side text.
  if (core_->sSkinManager1GetMenuExtraLineData(S(pmMain_->actions().front()->objectName()),
                                               sideText)) {
    pmMain_->SetSideText(Q(sideText));
  }
}

FMainZET::~FMainZET() {
  // Runs while the child widgets still exist; QObject's own destructor deletes them afterwards.
  if (core_) core_->FormDestroy();
}

void FMainZET::BuildActions() {
  for (const TActionDef& def : kActions) {
    auto* a = new QAction(Q(def.caption), this);
    a->setObjectName(Q(def.name));
    // PortableText reads the table's strings in Qt's portable form, such as "Ctrl+O", on every
    // platform.
    if (!def.shortcut.empty())
      a->setShortcut(QKeySequence(Q(def.shortcut), QKeySequence::PortableText));
    // Hints are tool tips only: status tips would hide the status bar's panels.
    a->setToolTip(Q(def.hint));
    a->setEnabled(def.enabled);
    // Shortcuts work wherever the focus is in the window, with or without a button.
    addAction(a);
    actions_.emplace(std::string(def.name), a);
    form_.Own(std::make_unique<TQtAction>(a));
  }
}

void FMainZET::BuildTopPanel() {
  auto* panel = new TTopPanel(this);
  pnlTop_ = panel;
  form_.Own(std::make_unique<TQtWidget>(pnlTop_, "TsPanel"));

  for (const TToolButtonDef& def : kToolButtons) {
    auto* b = new QToolButton(panel);
    b->setObjectName(Q(def.name));
    // The button takes its icon, tool tip, enabled state and triggering from the action.
    b->setDefaultAction(Action(def.action));
    b->setToolButtonStyle(Qt::ToolButtonIconOnly);
    b->setFixedSize(30, 30);
    b->setIconSize(QSize(20, 20));
    // Clicking a button leaves keyboard focus where it was.
    b->setFocusPolicy(Qt::NoFocus);
    panel->Place(b, def.x, def.rightAnchored);
    toolButtons_.push_back(b);
    auto* component = form_.Own(std::make_unique<TQtWidget>(b, "TsCircleButton"));
    component->SetHasAction(true);
  }

  for (const TTopControlDef& def : kTopControls) {
    QWidget* w = nullptr;
    // Any entry other than scbLang and strbZoom becomes the skin selector.
    if (def.name == "scbLang") {
      scbLang_ = new QComboBox(panel);
      scbLang_->setObjectName(Q(def.name));
      scbLang_->setToolTip("_Sprache");
      w = scbLang_;
      langBox_ = form_.Own(std::make_unique<TQtComboBox>(scbLang_));
      langBox_->TComponent::SetHint("_Sprache");
    } else if (def.name == "strbZoom") {
      strbZoom_ = new TZoomBar(panel);
      strbZoom_->setObjectName(Q(def.name));
      strbZoom_->setRange(kZoomMin, kZoomMax);
      strbZoom_->setValue(100);
      strbZoom_->setTickInterval(25);
      strbZoom_->setTickPosition(QSlider::TicksBelow);
      strbZoom_->setToolTip("_Zoom");
      w = strbZoom_;
      form_.Own(std::make_unique<TQtWidget>(strbZoom_, "TsTrackBar"));
    } else {
      skinSelector_ = new QComboBox(panel);
      skinSelector_->setObjectName(Q(def.name));
      skinSelector_->setIconSize(QSize(30, 20));
      w = skinSelector_;
      connect(skinSelector_, &QComboBox::activated, this, [this](int index) {
        // Item data holds the skin name; index -1 means no item and is ignored.
        if (index >= 0) skins_.SetSkinName(S(skinSelector_->itemData(index).toString()));
      });
      form_.Own(std::make_unique<TQtWidget>(skinSelector_, "TsSkinSelector"));
    }
    w->setFixedWidth(def.width);
    w->setFixedHeight(def.name == "sSkinSelector1" ? 30 : 26);
    // Every top control is right-anchored, whatever the table says.
    panel->Place(w, def.x, true);
  }
}

void FMainZET::BuildPopupMenu() {
  pmMain_ = new TSideLineMenu(this);
  pmMain_->setObjectName("pmMain");
  form_.Own(std::make_unique<TComponent>("pmMain", "TPopupMenu"));
  for (const TMenuItemDef& def : kPopupMenu) {
    auto* item = new QAction(pmMain_);
    item->setObjectName(Q(def.name));
    // An entry with no action becomes a separator and its TQtMenuItem gets no action to follow.
    if (def.action.empty()) item->setSeparator(true);
    // The OLMail entry carries a tick; the core sets it.
    if (def.name == "miOLMail1") item->setCheckable(true);
    pmMain_->addAction(item);
    menuItems_.emplace(std::string(def.name), item);
    form_.Own(
        std::make_unique<TQtMenuItem>(item, def.action.empty() ? nullptr : Action(def.action)));
  }
}

void FMainZET::BuildStatusBar() {
  sStatusBar1_ = new QStatusBar(this);
  sStatusBar1_->setObjectName("sStatusBar1");
  // All panels but the last have fixed widths; the last takes stretch 1 and grows with the bar,
  // but never below its design width.
  for (size_t i = 0; i < kStatusPanelWidths.size(); ++i) {
    auto* label = new QLabel(sStatusBar1_);
    label->setObjectName(QString("sStatusBar1Panel%1").arg(i));
    // Clicks belong to the bar as a whole.
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    const bool last = i + 1 == kStatusPanelWidths.size();
    if (last) {
      label->setMinimumWidth(kStatusPanelWidths[i]);
    } else {
      label->setFixedWidth(kStatusPanelWidths[i]);
    }
    sStatusBar1_->addWidget(label, last ? 1 : 0);
    panels_.push_back(label);
  }
  panels_[0]->setText(Q(kStatusFreeware));
  // Shown only while a load takes longer than a moment.
  progressBar_ = new QProgressBar(sStatusBar1_);
  progressBar_->setObjectName("sLoadProgress");
  progressBar_->setRange(0, 100);
  progressBar_->setFixedWidth(160);
  progressBar_->setMaximumHeight(16);
  progressBar_->hide();
  sStatusBar1_->addPermanentWidget(progressBar_);
  // Routes the bar's mouse events to eventFilter below.
  sStatusBar1_->installEventFilter(this);
  setStatusBar(sStatusBar1_);
  form_.Own(std::make_unique<TQtWidget>(sStatusBar1_, "TsStatusBar"));
}

void FMainZET::FillSkinSelector() {
  if (!skinSelector_) return;
  skinSelector_->clear();
  const QString current = Q(skins_.SkinName());
  for (const TSkin& skin : skins_.Skins()) {
    // Each entry shows a 30 x 20 preview matching the combo box's icon size, with the skin name as
    // both text and data.
    skinSelector_->addItem(QIcon(skins_.Preview(skin.name, QSize(30, 20))), skin.name, skin.name);
  }
  // findData gives -1 when the current skin is not listed, leaving the selector with no entry
  // shown.
  skinSelector_->setCurrentIndex(skinSelector_->findData(current));
}

void FMainZET::SetIconList(const TImg24Icons* icons) {
  icons_ = icons;
  RefreshIcons();
}

void FMainZET::RefreshIcons() {
  if (!icons_) return;
  const QColor colour = skins_.IconColour();
  for (const TActionDef& def : kActions) {
    // Only actions with an icon index get an icon; a name the font lacks yields an empty icon,
    // removing any earlier one.
    if (def.iconIndex >= 0) Action(def.name)->setIcon(icons_->Icon(def.iconName, colour));
  }
}

// Null for an unknown name; the connect calls in this file pass the result on unchecked, so every
// name they use must be in kActions.
QAction* FMainZET::Action(std::string_view name) const {
  const auto it = actions_.find(name);
  return it == actions_.end() ? nullptr : it->second;
}

QAction* FMainZET::MenuItem(std::string_view name) const {
  const auto it = menuItems_.find(name);
  return it == menuItems_.end() ? nullptr : it->second;
}

// An action wins over a menu item of the same name.
QAction* FMainZET::FindByName(std::string_view name) const {
  QAction* a = Action(name);
  return a ? a : MenuItem(name);
}

bool FMainZET::IsMaximized() const {
  return windowState() & Qt::WindowMaximized;
}

void FMainZET::Maximize() {
  setWindowState(windowState() | Qt::WindowMaximized);
}

void FMainZET::SetNormal() {
  // Clears maximised and minimised together but keeps other state bits, such as full screen.
  setWindowState(windowState() & ~(Qt::WindowMaximized | Qt::WindowMinimized));
}

TBounds FMainZET::Bounds() const {
  return {y(), x(), width(), height()};
}

void FMainZET::SetBounds(const TBounds& b) {
  // Absurd stored sizes must not reach the window system.
  constexpr int kMaxSide = 16384;
  // Out-of-range values are clamped: a stored width of 50 becomes kMinWindowWidth, a left of
  // 100000 becomes 16384.
  move(std::clamp(b.left, -kMaxSide, kMaxSide), std::clamp(b.top, -kMaxSide, kMaxSide));
  resize(std::clamp(b.width, kMinWindowWidth, kMaxSide),
         std::clamp(b.height, kMinWindowHeight, kMaxSide));
}

void FMainZET::SetPanelText(int panel, const std::string& text) {
  // Out-of-range panel numbers are ignored.
  if (panel < 0 || panel >= static_cast<int>(panels_.size())) return;
  QLabel* label = panels_[panel];
  label->setText(Q(text));
  // The design widths suit a smaller font than many desktops use: a panel grows to show
  // its whole text (a date with its seconds), never below its design width.
  if (panel + 1 < static_cast<int>(panels_.size())) {
    // 12 pixels of margin: a text 150 pixels wide needs 162. The last panel is skipped, since it
    // stretches anyway.
    const int needed = label->fontMetrics().horizontalAdvance(label->text()) + 12;
    label->setFixedWidth(std::max(kStatusPanelWidths[static_cast<size_t>(panel)], needed));
  }
}

void FMainZET::ShowMessage(const std::string& text) {
  // A temporary message covers the bar's normal panels for 10 seconds; the progress bar, a
  // permanent widget, stays.
  sStatusBar1_->showMessage(Q(text), 10000);
}

void FMainZET::SetEnabled(std::string_view name, bool enabled) {
  if (QAction* a = FindByName(name)) a->setEnabled(enabled);
}

void FMainZET::SetChecked(std::string_view name, bool checked) {
  if (QAction* a = FindByName(name)) {
    // Made checkable on demand, so the core can tick any action or menu item by name.
    a->setCheckable(true);
    a->setChecked(checked);
  }
}

bool FMainZET::Open(const std::string& target) {
  const QString t = Q(target);
  // Text containing "://" is taken as a URL, anything else as a local path, so "/tmp/a.txt"
  // becomes a file URL.
  const QUrl url = t.contains("://") ? QUrl(t) : QUrl::fromLocalFile(t);
  return QDesktopServices::openUrl(url);
}

int FMainZET::Position() const {
  return strbZoom_->value();
}

void FMainZET::SetPosition(int position) {
  // QSlider clamps to its range and reports only real changes, as the core expects.
  strbZoom_->setValue(position);
}

void FMainZET::ShowUncaught(const std::string& text) {
  ShowError(text);
}

void FMainZET::ConnectImageCommands() {
  // Connects an action to a parameterless core member function, called on core_ inside Run.
  const auto bind = [this](const char* action, void (TfMainZET::*handler)()) {
    connect(Action(action), &QAction::triggered, this,
            [this, handler] { Run([this, handler] { (core_.get()->*handler)(); }); });
  };
  bind("actOpen", &TfMainZET::actOpenExecute);
  bind("actOpenFolder", &TfMainZET::actOpenFolderExecute);
  bind("actFirst", &TfMainZET::actFirstExecute);
  bind("actPrior", &TfMainZET::actPriorExecute);
  bind("actNext", &TfMainZET::actNextExecute);
  bind("actLast", &TfMainZET::actLastExecute);
  bind("actGif", &TfMainZET::actGifExecute);
  bind("actZoom100", &TfMainZET::actZoom100Execute);
  bind("actRotate90R", &TfMainZET::actRotate90RExecute);
  bind("actCopy", &TfMainZET::actCopyExecute);
  bind("actPaste", &TfMainZET::actPasteExecute);
  connect(Action("actShrink"), &QAction::triggered, this,
          [this] { Run([this] { core_->actShrinkExecute(true); }); });
  // valueChanged also fires for SetPosition and for range clamping, so strbZoomChange sees
  // programmatic changes as well as drags.
  connect(strbZoom_, &QSlider::valueChanged, this,
          [this] { Run([this] { core_->strbZoomChange(); }); });

  zevMain_->onMouseWheel = [this] { core_->zevMainMouseWheel(); };
  // The zoom is passed by reference, so the core may change the value the view uses.
  zevMain_->onZoomIn = [this](double& z) { core_->zevMainZoomIn(z); };
  zevMain_->onZoomOut = [this](double& z) { core_->zevMainZoomOut(z); };
  zevMain_->onDblClick = [this] { Run([this] { core_->zevMainDblClick(); }); };
  zevMain_->onDropFiles = [this](const std::vector<std::string>& names) {
    Run([this, &names] { core_->DropFiles(names); });
  };
  zevMain_->onLoadProgress = [this](int percent) { ShowLoadProgress(percent); };
  zevMain_->onLoadFinished = [this] { HideLoadProgress(); };
  // Esc gives up the picture on its way; the view keeps the one it shows.
  auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
  connect(escape, &QShortcut::activated, this, [this] {
    core_->AbandonLoad();
    HideLoadProgress();
  });
}

void FMainZET::ConnectDialogCommands() {
  connect(Action("actMail"), &QAction::triggered, this, [this] { core_->actMailExecute(); });
  connect(Action("actSupportMail"), &QAction::triggered, this,
          [this] { Run([this] { core_->actSupportMailExecute(); }); });
  connect(Action("actUpdate"), &QAction::triggered, this, [this] {
    Run([this] {
      // The update dialog gets the fixed program key and the core's language file, program folder
      // and settings path; its return value is unused.
      FDownload::DL_CheckForUpdates(std::string(kUpdateProgramKey), core_->sLangFile, core_->sPath,
                                    core_->SettingsPath(), this);
    });
  });
  connect(Action("actAbout"), &QAction::triggered, this, [this] {
    Run([this] {
      const TAboutContext context{core_->sLang,
                                  core_->sLangFile,
                                  core_->sPath,
                                  {"Qt " + std::string(qVersion()), "https://www.qt.io/", ""}};
      // The dialog lives on the stack only while exec runs; icons_ may still be null.
      FAboutZET fAboutZET(core_->sPath, *this, context, icons_, this);
      fAboutZET.exec();
    });
  });
}

void FMainZET::ShowLoadProgress(int percent) {
  // A value of 100 or more changes nothing here; the bar goes away only through HideLoadProgress.
  if (percent >= 100) return;
  if (!loadProgress_.Running()) loadProgress_.Start();
  // The first call starts the timing; a false Step leaves the bar as it is.
  if (!loadProgress_.Step(percent)) return;
  if (!progressBar_->isVisible()) {
    const std::string label = core_ ? LangMessage("MsgLoading", core_->sLangFile) : "";
    // %p is the percentage: with a message text M, the bar reads "M 42 %" at 42; without one, "42
    // %".
    progressBar_->setFormat((label.empty() ? QString() : Q(label) + " ") + "%p %");
    progressBar_->show();
  }
  progressBar_->setValue(percent);
  // Repaint, but take no commands: the loader is in the middle of the bitmap.
  QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

void FMainZET::ShowWorkerProgress(int percent) {
  if (percent >= 100) return;
  if (!loadProgress_.Running()) loadProgress_.Start();
  if (!loadProgress_.Step(percent)) return;
  // Same steps as ShowLoadProgress, but events are not processed here.
  if (!progressBar_->isVisible()) {
    const std::string label = core_ ? LangMessage("MsgLoading", core_->sLangFile) : "";
    progressBar_->setFormat((label.empty() ? QString() : Q(label) + " ") + "%p %");
    progressBar_->show();
  }
  progressBar_->setValue(percent);
}

void FMainZET::HideLoadProgress() {
  loadProgress_.Finish();
  if (progressBar_ && progressBar_->isVisible()) progressBar_->hide();
}

void FMainZET::closeEvent(QCloseEvent* event) {
  // FormClose runs once, even if more close events arrive; the close itself is always accepted.
  if (!closed_) {
    closed_ = true;
    core_->FormClose();
  }
  event->accept();
}

bool FMainZET::event(QEvent* event) {
  // The core sees every activation of the window, not only the first.
  if (event->type() == QEvent::WindowActivate && core_) core_->FormActivate();
  // Without a window manager (or with focus-stealing prevention) a new window may never
  // be activated; the command-line file must open all the same, once the window is laid
  // out.
  if (event->type() == QEvent::Show && core_ && core_->bStart) {
    // A zero timeout waits until the show has been handled; the timer is tied to this window and
    // the lambda rechecks core_.
    QTimer::singleShot(0, this, [this] {
      if (core_) core_->FormActivate();
    });
  }
  return QMainWindow::event(event);
}

bool FMainZET::eventFilter(QObject* watched, QEvent* event) {
  if (watched == sStatusBar1_) {
    switch (event->type()) {
      case QEvent::MouseButtonRelease:
        // A click is consumed here; enter and leave are reported to the core and then passed on.
        core_->sStatusBar1Click();
        return true;
      case QEvent::Enter:
        core_->sStatusBar1MouseEnter();
        break;
      case QEvent::Leave:
        core_->sStatusBar1MouseLeave();
        break;
      default:
        break;
    }
  }
  return QMainWindow::eventFilter(watched, event);
}

}  // namespace zet::platform
