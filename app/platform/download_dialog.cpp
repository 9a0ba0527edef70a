/*
 * Builds the update checker's window by hand at fixed pixel positions and passes each button click
 * and timer tick to the core checker object. The core calls back through the IDownloadForm methods
 * below to set the title, show the result and notes, read the chosen archive type and start the
 * timer. The result, notes, download choice and backup note stay hidden until ShowResult or
 * ShowNotes shows them. Each handler goes through Run, so a thrown std::exception ends in an error
 * box instead of leaving the slot.
 */
#include "app/platform/download_dialog.h"

#include <stdlib.h>

#include <QButtonGroup>
#include <QDate>
#include <QGroupBox>
#include <QLabel>
#include <QLocale>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <exception>

#include "app/core/messages.h"
#include "app/platform/qt_util.h"

namespace zet::platform {
namespace {

// Gives an empty string when the variable is unset, so the result can go straight into a
// std::string field or argument.
std::string Env(const char* name) {
  const char* v = ::getenv(name);
  return v ? v : "";
}

}  // namespace

// Only std::exception and its subclasses are caught; their what() text becomes the box's message
// and the dialog stays open.
template <typename F>
void FDownload::Run(F&& handler) {
  // Errors no handler caught go to an error box, as the framework's default does.
  try {
    handler();
  } catch (const std::exception& e) {
    ShowError(e.what());
  }
}

FDownload::FDownload(const std::string& programDir, const std::string& settingsPath,
                     QWidget* parent)
    : QDialog(parent) {
  setObjectName("fDownload");
  setWindowTitle("Update-Checker");
  setFixedSize(573, 516);

  // The two clients differ in their limits: the first gives up after 120 seconds in all, the
  // second has no total limit (0) and keeps cookies. Both get the test authority file, because
  // options still carries caFile when the second is made.
  THttpOptions options;
  options.caFile = Env(kTestCaFileVariable);
  options.totalSeconds = 120;  // the table is small
  http1_ = MakeHttpClient(options);
  options.totalSeconds = 0;
  options.cookies = true;
  http2_ = MakeHttpClient(options);
  // The core holds both clients by reference; http1_ and http2_ are declared before core_, so they
  // are built before it and destroyed after it.
  core_ = std::make_unique<TfDownload>(*this, *http1_, *http2_, programDir,
                                       UserCacheDir(Env("XDG_CACHE_HOME"), Env("HOME")),
                                       ReadUpdateServer(settingsPath));
  // Dates cross to the core as plain year, month and day. Both directions use the system locale's
  // short form, so a text written by formatShortDate is read back by parseShortDate, and an
  // unreadable text gives nullopt.
  core_->formatShortDate = [](const TDate& d) {
    const QDate date(d.year, d.month, d.day);
    return S(QLocale::system().toString(date, QLocale::ShortFormat));
  };
  core_->parseShortDate = [](std::string_view text) -> std::optional<TDate> {
    const QDate date = QLocale::system().toDate(Q(text), QLocale::ShortFormat);
    if (!date.isValid()) return std::nullopt;
    return TDate{date.year(), date.month(), date.day()};
  };

  auto* intro = new QLabel(
      QLines("Bitte klicken Sie auf \"Prüfe auf Updates\". \r\nHinweis: Zur Prüfung benötigen Sie "
             "eine Internetverbindung."),
      this);
  intro->setGeometry(8, 8, 557, 40);
  intro->setWordWrap(true);

  check_ = new QPushButton("Prüfe auf Updates", this);
  check_->setObjectName("actDLCheck");
  check_->setGeometry(8, 56, 557, 32);
  connect(check_, &QPushButton::clicked, this,
          [this] { Run([this] { core_->actDLCheckExecute(); }); });

  QFont bold = font();
  bold.setBold(true);
  result_ = new QLabel(this);
  result_->setObjectName("slblResult");
  result_->setGeometry(8, 100, 557, 90);
  result_->setFont(bold);
  result_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  result_->hide();

  notes_ = new QPlainTextEdit(this);
  notes_->setObjectName("smemNotes");
  notes_->setGeometry(8, 200, 330, 262);
  notes_->setReadOnly(true);
  notes_->hide();

  choice_ = new QGroupBox("Herunterladen", this);
  choice_->setObjectName("srgDownload");
  choice_->setGeometry(350, 200, 215, 74);
  choiceButtons_ = new QButtonGroup(this);
  // Each radio button's id is the group's size before it is added: the zip entry at y = 22 gets id
  // 0, the 7z entry at y = 46 gets id 1. DownloadChoice returns that id.
  int y = 22;
  for (const char* item : {"Zip-Datei", "7z-Datei"}) {
    auto* b = new QRadioButton(item, choice_);
    b->setGeometry(10, y, 195, 22);
    choiceButtons_->addButton(b, choiceButtons_->buttons().size());
    y += 24;
  }
  // One button is checked from the start, so DownloadChoice has an id to return from the first
  // check on.
  choiceButtons_->button(0)->setChecked(true);
  choice_->hide();

  download_ = new QPushButton("Download", this);
  download_->setObjectName("actDLDownload");
  download_->setGeometry(350, 282, 215, 32);
  download_->hide();
  connect(download_, &QPushButton::clicked, this,
          [this] { Run([this] { core_->actDLDownloadExecute(); }); });

  backupNote_ = new QLabel(
      QLines("Hinweise: Die heruntergeladene Datei wird im Programm-Unterordner \"Update\" "
             "gespeichert. Bitte sichern Sie VOR dem Start der Updatedatei Ihren Programmordner!"),
      this);
  backupNote_->setGeometry(350, 322, 215, 140);
  backupNote_->setFont(bold);
  backupNote_->setWordWrap(true);
  backupNote_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  backupNote_->hide();

  // Esc closes the dialog as well (QDialog's own key).
  close_ = new QPushButton("Schliessen", this);
  close_->setObjectName("actDLClose");
  close_->setGeometry(8, 474, 557, 32);
  close_->setAutoDefault(false);
  connect(close_, &QPushButton::clicked, this, &QDialog::reject);

  // Single shot: each StartTimer call gives exactly one TimerHTTP1Timer call after kUpdateTimerMs;
  // a further tick needs another StartTimer.
  timer_.setSingleShot(true);
  timer_.setInterval(kUpdateTimerMs);
  connect(&timer_, &QTimer::timeout, this, [this] { Run([this] { core_->TimerHTTP1Timer(); }); });

  // Runs last, once every widget and both date functions exist, because the core may call back
  // into the form from here.
  core_->FormCreate();
}

FDownload::~FDownload() = default;

// Returns 0 on every path, whether the key was refused or the dialog ran.
int FDownload::DL_CheckForUpdates(const std::string& progName, const std::string& langFile,
                                  const std::string& programDir, const std::string& settingsPath,
                                  QWidget* parent) {
  if (progName.empty()) {
    ShowError("Der Programmname darf nicht leer sein - bitte wenden Sie sich an den Support!");
    return 0;
  }
  // The dialog lives on the stack: exec blocks until it closes, and it is destroyed on return.
  // sProggi and sLangFile are set after the constructor, so FormCreate has already run without
  // them; only later handlers see them.
  FDownload dialog(programDir, settingsPath, parent);
  dialog.core_->sProggi = progName;
  dialog.core_->sLangFile = langFile;
  dialog.exec();
  return 0;
}

void FDownload::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // FormActivate runs on every show, with the application title, or a fixed name when that title
  // is empty.
  core_->FormActivate(ApplicationTitle().empty() ? "OSTREL Zetview" : ApplicationTitle());
}

void FDownload::SetTitle(const std::string& title) {
  setWindowTitle(Q(title));
}

// The first result also reveals the download choice, the Download button and the backup note;
// nothing in this class hides them again.
void FDownload::ShowResult(const std::string& text) {
  result_->setText(QLines(text));
  result_->show();
  choice_->show();
  download_->show();
  backupNote_->show();
}

void FDownload::ShowNotes(const std::vector<std::string>& lines) {
  QStringList list;
  for (const std::string& line : lines) list << Q(line);
  notes_->setPlainText(list.join('\n'));
  notes_->show();
}

int FDownload::DownloadChoice() const {
  return choiceButtons_->checkedId();
}

void FDownload::StartTimer() {
  timer_.start();
}

}  // namespace zet::platform
