/*
 * Keeps a skin list made of three built-in style sheets plus the readable .qss files of a chosen
 * folder, and applies the chosen one as the application-wide Qt style sheet. Scan rebuilds the
 * list and emits SkinListChanged. SetSkinName, SetSkinDirectory and SetActive change the state,
 * and Apply runs only while active_ is set. StyleSheet resolves a name through the list, so
 * IconColour, Apply and Preview all get the same text, including the fallback to the first
 * built-in.
 */
#include "app/platform/skins.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QHBoxLayout>
#include <QLabel>
#include <QRegularExpression>
#include <QToolButton>
#include <QWidget>

#include "app/platform/qt_util.h"

namespace zet::platform {
namespace {

// Icons are drawn in the colour a skin names in a comment, so dark skins get light icons.
const char* const kDeep = R"(/* zetview-icon-color: #d7e3f4 */
QWidget { background-color: #1d2633; color: #d7e3f4; font-size: 9pt; }
QMainWindow, #zevMain { background-color: #141b24; }
#pnlTop { background-color: #263244; border-bottom: 1px solid #0e141c; }
QToolButton { background-color: #32425a; border: 1px solid #46597a; border-radius: 15px; }
QToolButton:hover { background-color: #3f5576; }
QToolButton:pressed { background-color: #5a7bb0; }
QToolButton:disabled { background-color: #222d3d; border-color: #2c394c; }
QComboBox { background-color: #32425a; border: 1px solid #46597a; border-radius: 3px; padding: 1px 6px; }
QComboBox QAbstractItemView { background-color: #263244; selection-background-color: #4a78c2; }
QSlider::groove:horizontal { height: 4px; background: #46597a; border-radius: 2px; }
QSlider::handle:horizontal { width: 12px; margin: -6px 0; border-radius: 6px; background: #8fb3ee; }
QStatusBar { background-color: #263244; border-top: 1px solid #0e141c; }
QStatusBar QLabel { padding: 0 4px; border-right: 1px solid #3a4a62; }
QMenu { background-color: #263244; border: 1px solid #46597a; }
QMenu::item { padding: 4px 24px 4px 28px; }
QMenu::item:selected { background-color: #4a78c2; }
QMenu::item:disabled { color: #6c7a90; }
QMenu::separator { height: 1px; background: #46597a; margin: 3px 6px; }
QToolTip { background-color: #f3f6fb; color: #1d2633; border: 1px solid #46597a; }
QPushButton { background-color: #32425a; border: 1px solid #46597a; border-radius: 3px; padding: 3px 14px; }
)";

const char* const kMaterialDark = R"(/* zetview-icon-color: #e0e0e0 */
QWidget { background-color: #212121; color: #e0e0e0; font-size: 9pt; }
QMainWindow, #zevMain { background-color: #181818; }
#pnlTop { background-color: #2c2c2c; }
QToolButton { background-color: #383838; border: none; border-radius: 15px; }
QToolButton:hover { background-color: #26a69a; }
QToolButton:pressed { background-color: #00897b; }
QToolButton:disabled { background-color: #2a2a2a; }
QComboBox { background-color: #383838; border: none; border-bottom: 2px solid #26a69a; padding: 1px 6px; }
QComboBox QAbstractItemView { background-color: #2c2c2c; selection-background-color: #00897b; }
QSlider::groove:horizontal { height: 2px; background: #5f5f5f; }
QSlider::sub-page:horizontal { background: #26a69a; }
QSlider::handle:horizontal { width: 14px; margin: -6px 0; border-radius: 7px; background: #26a69a; }
QStatusBar { background-color: #2c2c2c; }
QStatusBar QLabel { padding: 0 4px; }
QMenu { background-color: #2c2c2c; border: 1px solid #3d3d3d; }
QMenu::item { padding: 5px 24px 5px 28px; }
QMenu::item:selected { background-color: #00897b; }
QMenu::item:disabled { color: #6e6e6e; }
QMenu::separator { height: 1px; background: #3d3d3d; margin: 3px 0; }
QToolTip { background-color: #616161; color: #ffffff; border: none; }
QPushButton { background-color: #26a69a; color: #ffffff; border: none; border-radius: 2px; padding: 4px 16px; }
)";

const char* const kUbuntu = R"(/* zetview-icon-color: #3c3c3c */
QWidget { background-color: #f2f1f0; color: #3c3c3c; font-size: 9pt; }
QMainWindow, #zevMain { background-color: #e4e2de; }
#pnlTop { background-color: #dfdbd2; border-bottom: 1px solid #c2beb5; }
QToolButton { background-color: #ffffff; border: 1px solid #b8b3a8; border-radius: 15px; }
QToolButton:hover { border-color: #e95420; }
QToolButton:pressed { background-color: #f6c2ad; }
QToolButton:disabled { background-color: #ebe9e5; border-color: #d6d2ca; }
QComboBox { background-color: #ffffff; border: 1px solid #b8b3a8; border-radius: 3px; padding: 1px 6px; }
QComboBox QAbstractItemView { background-color: #ffffff; selection-background-color: #e95420; selection-color: #ffffff; }
QSlider::groove:horizontal { height: 4px; background: #c2beb5; border-radius: 2px; }
QSlider::sub-page:horizontal { background: #e95420; border-radius: 2px; }
QSlider::handle:horizontal { width: 12px; margin: -5px 0; border-radius: 6px; background: #ffffff; border: 1px solid #e95420; }
QStatusBar { background-color: #dfdbd2; border-top: 1px solid #c2beb5; }
QStatusBar QLabel { padding: 0 4px; border-right: 1px solid #c2beb5; }
QMenu { background-color: #ffffff; border: 1px solid #c2beb5; }
QMenu::item { padding: 4px 24px 4px 28px; }
QMenu::item:selected { background-color: #e95420; color: #ffffff; }
QMenu::item:disabled { color: #aaa69d; }
QMenu::separator { height: 1px; background: #dfdbd2; margin: 3px 6px; }
QToolTip { background-color: #3c3b37; color: #ffffff; border: none; }
QPushButton { background-color: #ffffff; border: 1px solid #b8b3a8; border-radius: 3px; padding: 3px 14px; }
)";

// A built-in skin: its name in the list and its style sheet text.
struct TBuiltIn {
  const char* name;
  const char* qss;
};
// The first entry also supplies the sheet for any name that is not in the list.
const TBuiltIn kBuiltIns[] = {
    {"Deep (internal)", kDeep},
    {"material dark (internal)", kMaterialDark},
    {"Ubuntu (internal)", kUbuntu},
};

// A style sheet file is a few kilobytes; a huge one is not a skin.
constexpr qint64 kMaxSkinFile = 1024 * 1024;

QString ReadSkinFile(const QString& fileName) {
  QFile f(fileName);
  // Gives empty text when the file cannot be opened or exceeds the limit; the read is bounded too,
  // in case the file grows after the size check. Applying an empty text clears the application's
  // style sheet.
  if (!f.open(QIODevice::ReadOnly) || f.size() > kMaxSkinFile) return {};
  return QString::fromUtf8(f.read(kMaxSkinFile));
}

}  // namespace

std::vector<QString> BuiltInSkinNames() {
  std::vector<QString> names;
  for (const TBuiltIn& b : kBuiltIns) names.push_back(b.name);
  return names;
}

std::vector<TSkin> TQtSkinManager::Builtins() {
  std::vector<TSkin> skins;
  // Built-ins get an empty file name, which is how StyleSheet tells them apart from files.
  for (const TBuiltIn& b : kBuiltIns) skins.push_back({b.name, {}});
  return skins;
}

void TQtSkinManager::SetSkinDirectory(const std::string& dir) {
  dir_ = dir;
  Scan();
  // Re-applies because the current name may now lead to a different file or to none.
  if (active_) Apply();
}

void TQtSkinManager::Scan() {
  skins_ = Builtins();
  if (!dir_.empty()) {
    const QDir dir(Q(dir_));
    // Files come after the built-ins, sorted by name ignoring case; a file named like a built-in
    // is shadowed, because StyleSheet takes the first match.
    for (const QFileInfo& info : dir.entryInfoList({"*.qss"}, QDir::Files | QDir::Readable,
                                                   QDir::Name | QDir::IgnoreCase)) {
      // completeBaseName drops only the last suffix: "blue.dark.qss" becomes "blue.dark".
      skins_.push_back({info.completeBaseName(), info.absoluteFilePath()});
    }
  }
  emit SkinListChanged();
}

void TQtSkinManager::SetSkinName(const std::string& name) {
  name_ = name;
  // The name is kept even while inactive and used by the next Apply; SkinChanged is sent on every
  // call, even when the name is unchanged.
  if (active_) Apply();
  emit SkinChanged();
}

void TQtSkinManager::SetActive(bool active) {
  active_ = active;
  if (active_) Apply();
}

QString TQtSkinManager::StyleSheet(const QString& name) const {
  for (const TSkin& s : skins_) {
    if (s.name != name) continue;
    if (s.fileName.isEmpty()) {
      for (const TBuiltIn& b : kBuiltIns) {
        if (name == b.name) return b.qss;
      }
    }
    // A listed file is read again at each call, so edits to it show at the next Apply, icon colour
    // or preview.
    return ReadSkinFile(s.fileName);
  }
  // A name that is not in the list gets the first built-in's sheet.
  return kBuiltIns[0].qss;
}

QColor TQtSkinManager::IconColour() const {
  // Only a six-digit colour is recognised; a sheet without the marker gives black icons.
  static const QRegularExpression marker(R"(zetview-icon-color:\s*(#[0-9a-fA-F]{6}))");
  const QRegularExpressionMatch m = marker.match(StyleSheet(Q(name_)));
  return m.hasMatch() ? QColor(m.captured(1)) : QColor(Qt::black);
}

void TQtSkinManager::Apply() {
  const QString qss = StyleSheet(Q(name_));
  // Skips restyling every widget when this sheet is already applied and the application's sheet
  // has not been replaced since.
  if (qss == applied_ && qApp->styleSheet() == qss) return;
  applied_ = qss;
  qApp->setStyleSheet(qss);
}

QPixmap TQtSkinManager::Preview(const QString& name, const QSize& size) const {
  // A sample of the top panel: a round button and a label on the skin's background.
  QWidget sample;
  // Kept off screen; grab still paints the widget without showing it.
  sample.setAttribute(Qt::WA_DontShowOnScreen);
  // The name lets the sheet's #pnlTop rule give the sample the top panel's look, and
  // WA_StyledBackground lets a plain QWidget paint that background.
  sample.setObjectName("pnlTop");
  sample.setAttribute(Qt::WA_StyledBackground);
  auto* layout = new QHBoxLayout(&sample);
  layout->setContentsMargins(3, 3, 3, 3);
  auto* button = new QToolButton(&sample);
  // A square button that fills the height inside the 3-pixel margins: a 120 x 36 preview gets a 30
  // x 30 button.
  button->setFixedSize(size.height() - 6, size.height() - 6);
  layout->addWidget(button);
  layout->addWidget(new QLabel("Aa", &sample));
  // The sheet is set on the sample only, so a preview never changes the application's skin.
  sample.setStyleSheet(StyleSheet(name));
  sample.resize(size);
  // Polishing applies the style sheet before grab reads the pixels.
  sample.ensurePolished();
  return sample.grab();
}

}  // namespace zet::platform
