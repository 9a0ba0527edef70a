/*
 * Shows the program's about box as a fixed-layout Qt dialog over a TfAboutZET core created in the
 * constructor. The core supplies captions, logos, credit rows and visibility flags, and handles
 * every click. Buttons connect straight to core handlers, while labels made clickable send their
 * mouse releases through eventFilter. Each handler that may change the core's transVisible flag is
 * followed by SyncTransPanel, which shows or hides the translations panel over the middle. Closing
 * by the OK button or Escape goes through reject, where the core decides whether the dialog really
 * closes.
 */
#include "app/platform/about_dialog.h"

#include <QEvent>
#include <QGroupBox>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTreeWidget>

#include "app/core/view_render.h"
#include "app/platform/icons.h"
#include "app/platform/qt_util.h"

namespace zet::platform {
namespace {

// Builds a premultiplied ARGB32 image, the layout TDisplaySource produces, by fetching rows
// straight into its scan lines; a null image, such as for an empty bitmap, gives an empty pixmap.
QPixmap ToPixmap(TZEBitmap& bitmap) {
  TDisplaySource source(bitmap);
  QImage image(source.Width(), source.Height(), QImage::Format_ARGB32_Premultiplied);
  if (image.isNull()) return {};
  for (int y = 0; y < source.Height(); ++y)
    source.FetchRow(y, reinterpret_cast<uint32_t*>(image.scanLine(y)));
  return QPixmap::fromImage(image);
}

// A logo view: the picture fitted into the view's box, or the view hidden.
QLabel* LogoView(QWidget* parent, const char* name, QRect box, TZEBitmap& bitmap, bool visible) {
  auto* view = new QLabel(parent);
  view->setObjectName(name);
  view->setGeometry(box);
  view->setAlignment(Qt::AlignCenter);
  if (visible) {
    // The picture keeps its aspect ratio inside the box; a hidden view gets no pixmap and skips
    // the conversion.
    view->setPixmap(
        ToPixmap(bitmap).scaled(box.size(), Qt::KeepAspectRatio, Qt::SmoothTransformation));
  }
  view->setVisible(visible);
  return view;
}

QLabel* Clickable(QLabel* label, QObject* filter) {
  // The dialog becomes the label's event filter, so the label's mouse releases reach eventFilter.
  label->setCursor(Qt::PointingHandCursor);
  label->installEventFilter(filter);
  return label;
}

}  // namespace

FAboutZET::FAboutZET(const std::string& programDir, IShell& shell, const TAboutContext& context,
                     const TImg24Icons* icons, QWidget* parent)
    : QDialog(parent), core_(std::make_unique<TfAboutZET>(programDir, shell, context)) {
  setObjectName("fAboutZET");
  // The core must be set up before its captions and flags are read below.
  core_->FormCreate();
  TfAboutZET& c = *core_;
  // The title bar shows the program's caption, whatever the language file gives the form.
  setWindowTitle(Q(kAboutCaption));
  setFixedSize(839, 429);
  QFont verdana = font();
  verdana.setFamily("Verdana");
  setFont(verdana);

  // Left panel.
  auto* left = new QWidget(this);
  left->setGeometry(0, 0, 337, 429);
  makerLogo_ =
      LogoView(left, "simgOstrel", QRect(12, 10, 100, 50), c.makerLogo, c.makerLogoVisible);
  logo_ = LogoView(left, "simgLogo", QRect(116, 80, 105, 105), c.logo, c.logoVisible);
  history_ = new QPushButton(Q(c.sbbtnHistory->Caption()), left);
  history_->setObjectName("sbbtnHistory");
  history_->setGeometry(12, 200, 313, 34);
  // The icon is tinted in the palette's button text colour; without an icon list the button has
  // none.
  if (icons)
    history_->setIcon(
        icons->Icon("ic_picture_as_pdf_black_24dp_1x", palette().buttonText().color()));
  connect(history_, &QPushButton::clicked, this, [this] { core_->sbbtnHistoryClick(); });
  url_ = Clickable(new QLabel(Q(c.slblURL->Caption()), left), this);
  url_->setObjectName("slblURL");
  url_->setGeometry(12, 300, 160, 20);
  // The caption is HTML-escaped before underlining, so characters such as < in a translation show
  // literally in the rich-text label.
  transLink_ = Clickable(
      new QLabel("<u>" + Q(c.swlblTrans->Caption()).toHtmlEscaped() + "</u>", left), this);
  transLink_->setObjectName("swlblTrans");
  transLink_->setGeometry(176, 300, 149, 20);
  transLink_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  auto* version = new QLabel(QLines(c.slblVersion->Caption()), left);
  version->setObjectName("slblVersion");
  version->setGeometry(12, 340, 313, 70);
  version->setAlignment(Qt::AlignLeft | Qt::AlignBottom);

  // Right panel.
  auto* program = new QGroupBox(Q(c.sgbProgram->Caption()), this);
  program->setObjectName("sgbProgram");
  program->setGeometry(345, 8, 486, 100);
  auto* description = new QLabel(QLines(c.slblDescription->Caption()), program);
  description->setObjectName("slblDescription");
  description->setGeometry(10, 22, 466, 72);
  description->setAlignment(Qt::AlignLeft | Qt::AlignTop);

  auto* compo = new QGroupBox(Q(c.sgbCompo->Caption()), this);
  compo->setObjectName("sgbCompo");
  compo->setGeometry(345, 114, 486, 250);
  credits_ = new QTreeWidget(compo);
  credits_->setObjectName("slvCompo");
  credits_->setGeometry(8, 22, 470, 220);
  credits_->setRootIsDecorated(false);
  credits_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  credits_->setToolTip(Q(c.slvCompo->Hint()));
  QStringList headers;
  for (const std::string& col : c.slvCompo->Columns()) headers << Q(col);
  credits_->setHeaderLabels(headers);
  credits_->setColumnWidth(0, 185);
  credits_->setColumnWidth(1, 200);
  credits_->setColumnWidth(2, 55);
  // Items are added in the order of c.credits, so the top-level index passed on a double-click is
  // the row's position in that list.
  for (const TCreditRow& row : c.credits)
    credits_->addTopLevelItem(new QTreeWidgetItem({Q(row.caption), Q(row.address), Q(row.mark)}));
  connect(credits_, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem* item) {
    core_->slvCompoDblClick(credits_->indexOfTopLevelItem(item));
  });
  auto* fwos = new QLabel(Q(c.slblFWOS->Caption()), this);
  fwos->setGeometry(345, 370, 230, 20);
  auto* freeware = new QLabel(Q(c.slblFreeware->Caption()), this);
  freeware->setGeometry(580, 370, 150, 20);
  freeware->setVisible(c.freewareVisible);
  ok_ = new QPushButton(Q(c.actAboutClose->Caption()), this);
  ok_->setObjectName("actAboutClose");
  ok_->setGeometry(731, 392, 100, 30);
  // OK goes through reject, the same path as Escape.
  connect(ok_, &QPushButton::clicked, this, &FAboutZET::reject);

  // The translations panel over the middle, hidden at first.
  transPanel_ = new QWidget(this);
  transPanel_->setObjectName("spnTrans");
  transPanel_->setGeometry(251, 82, 337, 265);
  transPanel_->setAutoFillBackground(true);
  transPanel_->setAttribute(Qt::WA_StyledBackground);
  esc_ = Clickable(new QLabel(Q(c.slblESC->Caption()), transPanel_), this);
  esc_->setObjectName("slblESC");
  QFont bold = font();
  bold.setBold(true);
  esc_->setFont(bold);
  esc_->setGeometry(297, 2, 36, 20);
  esc_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  auto* memo = new QPlainTextEdit(transPanel_);
  memo->setObjectName("smemTrans");
  memo->setReadOnly(true);
  memo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  memo->setGeometry(0, 24, 337, 241);
  QStringList lines;
  for (const std::string& line : c.smemTrans->Lines()) lines << Q(line);
  memo->setPlainText(lines.join('\n'));
  // Applies the core's initial transVisible state.
  SyncTransPanel();
}

FAboutZET::~FAboutZET() = default;

void FAboutZET::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // Keyboard focus starts on the close button each time the dialog is shown.
  ok_->setFocus();
}

void FAboutZET::reject() {
  // When the core refuses to close, its panel state may have changed, so the panel is resynced
  // instead.
  if (core_->actAboutCloseExecute()) {
    QDialog::reject();
  } else {
    SyncTransPanel();
  }
}

bool FAboutZET::eventFilter(QObject* watched, QEvent* event) {
  // Returning true consumes the release; other events and objects go to the default handling.
  if (event->type() == QEvent::MouseButtonRelease) {
    if (watched == url_) {
      core_->slblURLClick();
      return true;
    }
    if (watched == transLink_) {
      core_->swlblTransClick();
      SyncTransPanel();
      return true;
    }
    if (watched == esc_) {
      core_->slblESCClick();
      SyncTransPanel();
      return true;
    }
  }
  return QDialog::eventFilter(watched, event);
}

void FAboutZET::SyncTransPanel() {
  transPanel_->setVisible(core_->transVisible);
  // Raising keeps the panel above the right-hand widgets it overlaps.
  if (core_->transVisible) transPanel_->raise();
}

}  // namespace zet::platform
