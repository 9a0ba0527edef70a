// The real main window on Qt's offscreen platform.
#include "app/platform/main_window.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QImage>
#include <QLabel>
#include <QSlider>
#include <QStatusBar>
#include <QTest>
#include <QToolButton>
#include <filesystem>
#include <fstream>

#include "app/core/commands.h"
#include "app/core/mem_ini.h"
#include "app/core/messages.h"
#include "app/platform/icons.h"
#include "app/platform/qt_util.h"
#include "app/platform/side_line_menu.h"
#include "app/platform/zet_view.h"

namespace zet::platform {
namespace {

namespace fs = std::filesystem;

// A program folder of its own with the files the build puts beside the program.
class ProgramDir {
 public:
  ProgramDir() {
    std::string t = (fs::temp_directory_path() / "zetview-window-XXXXXX").string();
    path_ = ::mkdtemp(t.data());
    path_ += '/';
    for (const auto& e : fs::directory_iterator(ZET_APP_OUT_DIR)) {
      const std::string name = e.path().filename().string();
      if (name.starts_with("OstrelZET_")) fs::copy_file(e.path(), path_ + name);
    }
    fs::copy_file(ZET_SHIPPED_INI, path_ + "OstrelZET.ini");
  }
  ~ProgramDir() { fs::remove_all(path_); }
  const std::string& Path() const { return path_; }
  std::string Settings() const { return path_ + "OstrelZET.ini"; }

 private:
  std::string path_;
};

// TearDown fails a test that leaves any message behind; tests that expect a message clear it
// themselves.
class MainWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    previousSink_ = SetMessageSink([this](const TMessage& m) { messages.push_back(m); });
  }
  void TearDown() override {
    SetMessageSink(previousSink_);
    // The streamed text is evaluated only when the expectation fails, so front() is never called
    // on an empty vector.
    EXPECT_TRUE(messages.empty()) << messages.front().text;
  }

  // Each call builds a new window over the same folder, so a later one sees the settings an
  // earlier one saved.
  std::unique_ptr<FMainZET> Open(std::vector<std::string> args = {}) {
    auto w = std::make_unique<FMainZET>(dir.Path(), args);
    w->SetIconList(&icons);
    return w;
  }

  // setCurrentIndex does not emit activated, which Qt sends only on user choice; it is emitted
  // here so the window's handler runs.
  static void ChooseLanguage(FMainZET& w, const QString& displayName) {
    const int index = w.LangBox()->findText(displayName);
    ASSERT_GE(index, 0) << S(displayName);
    w.LangBox()->setCurrentIndex(index);
    emit w.LangBox()->activated(index);
  }

  static std::string Text(QAction* a) { return S(a->text()); }

  ProgramDir dir;
  TImg24Icons icons;
  std::vector<TMessage> messages;

 private:
  TMessageSink previousSink_;
};

TEST_F(MainWindowTest, CommandTableInGermanWithShortcutsIconsAndStartStates) {
  auto w = Open();
  EXPECT_EQ(w->windowTitle(), "OSTREL Zetview");
  EXPECT_EQ(w->objectName(), "fMainZET");
  ASSERT_TRUE(icons.Available()) << "the Material Design icon font is not installed";
  // Each row of the command table is checked against the action built for it.
  for (const TActionDef& def : kActions) {
    QAction* a = w->Action(def.name);
    ASSERT_NE(a, nullptr) << def.name;
    EXPECT_EQ(a->shortcut(), QKeySequence(Q(def.shortcut), QKeySequence::PortableText)) << def.name;
    EXPECT_EQ(a->isEnabled(), def.enabled) << def.name;
    // A negative icon index means no icon.
    EXPECT_EQ(a->icon().isNull(), def.iconIndex < 0) << def.name;
    // An action text that still begins with an underscore counts as untranslated.
    EXPECT_FALSE(a->text().startsWith('_')) << def.name << " is not translated";
  }
  EXPECT_EQ(Text(w->Action("actOpen")), "Öffnen");
  EXPECT_EQ(Text(w->Action("actNext")), "Nächstes Bild");
  EXPECT_EQ(
      S(w->Action("actPaste")->toolTip()),
      "Fügt ein Bild aus der Zwischenablage ein. Dabei wird das angezeigte Bild überschrieben");
  EXPECT_EQ(w->Action("actPrior")->shortcut(), QKeySequence(Qt::Key_Left));
  EXPECT_EQ(w->Action("actRotate90R")->shortcut(), QKeySequence(Qt::Key_R));
  EXPECT_EQ(w->Action("actHelp")->shortcut(), QKeySequence(Qt::Key_F1));
  // Every name in the table has a glyph in the font, the copy-numbered one included.
  EXPECT_EQ(icons.GlyphName("ic_rotate_90_degrees_ccw1_black_24dp_1x"), "rotate_90_degrees_ccw");
  EXPECT_EQ(icons.GlyphName("ic_no_such_icon_black_24dp_1x"), "");

  // The window never gets smaller than 986 x 500; the default 900 wide becomes 986.
  EXPECT_EQ(w->minimumSize(), QSize(986, 500));
  EXPECT_EQ(w->width(), 986);
  EXPECT_EQ(w->height(), 500);
  // Default position when no saved one is used.
  EXPECT_EQ(w->pos(), QPoint(50, 50));
  EXPECT_EQ(w->ZoomBar()->minimum(), 10);
  EXPECT_EQ(w->ZoomBar()->maximum(), 500);
  EXPECT_EQ(w->ZoomBar()->value(), 100);
  EXPECT_EQ(w->ZoomBar()->tickInterval(), 25);
  EXPECT_EQ(S(w->ZoomBar()->toolTip()), "Zoom");
  EXPECT_EQ(S(w->LangBox()->toolTip()), "Sprache");
  EXPECT_EQ(S(w->LangBox()->currentText()), "Deutsch");
  EXPECT_EQ(w->LangBox()->count(), 3);  // DE and EN shipped, EL added by the conversion
  EXPECT_EQ(w->ImageView()->objectName(), "zevMain");
}

TEST_F(MainWindowTest, ToolBarOrderAndAnchoring) {
  auto w = Open();
  w->resize(1200, 600);
  w->show();
  QApplication::processEvents();
  // shift is how much wider the top panel is than its design width; right-anchored controls move
  // by exactly this much.
  const int shift = w->TopPanel()->width() - kDesignClientWidth;
  EXPECT_GT(shift, 200);
  ASSERT_EQ(w->ToolButtons().size(), kToolButtons.size());
  for (size_t i = 0; i < kToolButtons.size(); ++i) {
    const TToolButtonDef& def = kToolButtons[i];
    QToolButton* b = w->ToolButtons()[i];
    EXPECT_EQ(b->defaultAction(), w->Action(def.action)) << def.name;
    // Left-anchored buttons keep their design x; right-anchored ones move by shift.
    EXPECT_EQ(b->x(), def.x + (def.rightAnchored ? shift : 0)) << def.name;
    EXPECT_EQ(b->size(), QSize(30, 30));
    EXPECT_EQ(b->toolButtonStyle(), Qt::ToolButtonIconOnly);
  }
  // The language box, zoom slider and skin selector move with the right edge as well.
  EXPECT_EQ(w->LangBox()->x(), 364 + shift);
  EXPECT_EQ(w->ZoomBar()->x(), 448 + shift);
  EXPECT_EQ(w->SkinSelector()->x(), 614 + shift);
  EXPECT_EQ(w->TopPanel()->height(), 41);
  // Buttons show their action's hint.
  EXPECT_EQ(w->ToolButtons()[0]->toolTip(), w->Action("actOpen")->toolTip());
}

TEST_F(MainWindowTest, PopupMenuAndStatusBar) {
  auto w = Open();
  const QList<QAction*> items = w->PopupMenu()->actions();
  // The popup mirrors kPopupMenu entry by entry; a row with an empty action is a separator.
  ASSERT_EQ(static_cast<size_t>(items.size()), kPopupMenu.size());
  for (size_t i = 0; i < kPopupMenu.size(); ++i) {
    EXPECT_EQ(S(items[i]->objectName()), kPopupMenu[i].name);
    EXPECT_EQ(items[i]->isSeparator(), kPopupMenu[i].action.empty());
    if (!kPopupMenu[i].action.empty()) {
      QAction* a = w->Action(kPopupMenu[i].action);
      EXPECT_EQ(items[i]->text(), a->text()) << kPopupMenu[i].name;
      EXPECT_EQ(items[i]->isEnabled(), a->isEnabled()) << kPopupMenu[i].name;
    }
  }
  EXPECT_EQ(w->PopupMenu()->SideText(), "OSTREL Zetview");
  EXPECT_TRUE(w->MenuItem("miOLMail1")->isCheckable());
  EXPECT_FALSE(w->MenuItem("miOLMail1")->isChecked());
  // Choosing the menu entry runs the command.
  w->MenuItem("miOLMail1")->trigger();
  EXPECT_TRUE(w->Core().bOLMail);
  EXPECT_TRUE(w->MenuItem("miOLMail1")->isChecked());
  // An enabled state set on the action reaches its menu entry.
  w->Action("actCopy")->setEnabled(true);
  EXPECT_TRUE(w->MenuItem("miCopy1")->isEnabled());

  ASSERT_EQ(kStatusPanelWidths.size(), 6u);
  EXPECT_EQ(w->Panel(0)->text(), "Freeware");
  EXPECT_EQ(w->Panel(1)->text(), "www.ostrel.de");
  for (int i = 2; i < 6; ++i) EXPECT_EQ(w->Panel(i)->text(), "") << i;
  // Only the first five panels are checked against the table widths.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(w->Panel(i)->width(), kStatusPanelWidths[i]) << i;
}

TEST_F(MainWindowTest, LanguageSwitchRetranslatesTheWindow) {
  auto w = Open();
  // Qt's own dialog texts follow the language too.
  const auto qtCancel = [] { return S(QCoreApplication::translate("QPlatformTheme", "Cancel")); };
  EXPECT_EQ(qtCancel(), "Abbrechen");
  ChooseLanguage(*w, "English");
  EXPECT_EQ(qtCancel(), "Cancel");
  EXPECT_EQ(w->Core().sLang, "EN");
  EXPECT_EQ(Text(w->Action("actOpen")), "Open");
  EXPECT_EQ(Text(w->MenuItem("miOpen1")), "Open");
  EXPECT_EQ(S(w->ToolButtons()[0]->toolTip()), "Opens an image file");
  EXPECT_EQ(S(w->LangBox()->toolTip()), "Language");
  // English uses its own web address in panel 1 and in the core.
  EXPECT_EQ(w->Panel(1)->text(), "www.ostrel.de/en");
  EXPECT_EQ(w->Core().sUrl, "https://www.ostrel.de/en/");

  // Greek comes from a UTF-16 file.
  ChooseLanguage(*w, "Ελληνική");
  EXPECT_EQ(Text(w->Action("actOpen")), "Άνοιγμα");
  EXPECT_EQ(Text(w->MenuItem("miClose1")), "Έξοδος");
  // For Greek only a change away from German is checked.
  EXPECT_NE(qtCancel(), "Abbrechen");  // never the previous language

  ChooseLanguage(*w, "Deutsch");
  EXPECT_EQ(Text(w->Action("actOpen")), "Öffnen");
  EXPECT_EQ(qtCancel(), "Abbrechen");
  EXPECT_EQ(w->Panel(1)->text(), "www.ostrel.de");
}

TEST_F(MainWindowTest, SkinsRestyleTheWholeApplication) {
  auto w = Open();
  EXPECT_EQ(w->Skins().SkinName(), "Deep (internal)");
  const QString deep = qApp->styleSheet();
  EXPECT_FALSE(deep.isEmpty());
  ASSERT_GE(w->SkinSelector()->count(), 3);
  EXPECT_EQ(w->SkinSelector()->currentText(), "Deep (internal)");
  EXPECT_FALSE(w->SkinSelector()->itemIcon(0).isNull());  // a preview

  // The icon as drawn under the first skin, for comparison after the switch.
  const QImage before = w->Action("actOpen")->icon().pixmap(24, 24).toImage();
  const int ubuntu = w->SkinSelector()->findText("Ubuntu (internal)");
  ASSERT_GE(ubuntu, 0);
  w->SkinSelector()->setCurrentIndex(ubuntu);
  emit w->SkinSelector()->activated(ubuntu);
  EXPECT_EQ(w->Skins().SkinName(), "Ubuntu (internal)");
  EXPECT_NE(qApp->styleSheet(), deep);
  EXPECT_TRUE(qApp->styleSheet().contains("#e95420"));
  // Icons are redrawn in the skin's colour.
  EXPECT_NE(w->Action("actOpen")->icon().pixmap(24, 24).toImage(), before);

  // Style sheets in the skin folder join the list.
  const std::string skinDir = dir.Path() + "skins";
  fs::create_directory(skinDir);
  // Only the .qss file becomes a skin, listed under its base name; the .txt file is ignored.
  std::ofstream(skinDir + "/Paper.qss") << "QWidget { background: #fafafa; }";
  std::ofstream(skinDir + "/notes.txt") << "not a skin";
  w->Skins().SetSkinDirectory(skinDir);
  const int paper = w->SkinSelector()->findText("Paper");
  ASSERT_GE(paper, 0);
  EXPECT_EQ(w->SkinSelector()->findText("notes"), -1);
  emit w->SkinSelector()->activated(paper);
  EXPECT_EQ(qApp->styleSheet(), "QWidget { background: #fafafa; }");
  // The application style sheet is shared by the whole process, so the default skin is restored
  // for the tests that follow.
  w->Skins().SetSkinName("Deep (internal)");
}

TEST_F(MainWindowTest, CloseSavesAndReopeningRestores) {
  {
    auto w = Open();
    w->show();
    ChooseLanguage(*w, "English");
    const int dark = w->SkinSelector()->findText("material dark (internal)");
    emit w->SkinSelector()->activated(dark);
    w->move(70, 90);
    w->resize(1100, 650);
    w->close();
  }
  const TMemIniFile ini(dir.Settings());
  // Settings are written as UTF-16 big-endian, with UTF set to 1.
  EXPECT_EQ(ini.Encoding(), TTextEncoding::teUtf16BE);
  EXPECT_EQ(ini.ReadInteger("GENERAL", "UTF", 0), 1);
  EXPECT_EQ(ini.ReadString("GENERAL", "Language", ""), "EN");
  EXPECT_EQ(ini.ReadString("GENERAL", "SkinName", ""), "material dark (internal)");
  EXPECT_EQ(ini.ReadInteger("GENERAL", "WindowWidth", 0), 1100);
  EXPECT_EQ(ini.ReadInteger("GENERAL", "WindowHeight", 0), 650);
  EXPECT_EQ(ini.ReadInteger("GENERAL", "WindowLeft", 0), 70);
  EXPECT_EQ(ini.ReadInteger("GENERAL", "WindowTop", 0), 90);
  EXPECT_EQ(ini.ReadString("GENERAL", "WindowMax", ""), "0");

  // A fresh window over the same folder restores size, position, language and skin.
  auto again = Open();
  EXPECT_EQ(again->size(), QSize(1100, 650));
  EXPECT_EQ(again->pos(), QPoint(70, 90));
  EXPECT_EQ(Text(again->Action("actOpen")), "Open");
  EXPECT_EQ(S(again->LangBox()->currentText()), "English");
  EXPECT_EQ(again->Skins().SkinName(), "material dark (internal)");
  EXPECT_EQ(again->SkinSelector()->currentText(), "material dark (internal)");
  // Restores the default skin for later tests, since the style sheet is process-wide.
  again->Skins().SetSkinName("Deep (internal)");
}

TEST_F(MainWindowTest, ShortcutClosesTheWindow) {
  auto w = Open();
  w->show();
  QApplication::setActiveWindow(w.get());
  ASSERT_TRUE(QTest::qWaitForWindowActive(w.get()));
  w->resize(1010, 520);
  // Ctrl+Q closes the window, and closing saves the size it had.
  QTest::keyClick(w.get(), Qt::Key_Q, Qt::ControlModifier);
  EXPECT_FALSE(w->isVisible());
  EXPECT_EQ(TMemIniFile(dir.Settings()).ReadInteger("GENERAL", "WindowWidth", 0), 1010);
  // A disabled command's shortcut does nothing.
  auto second = Open();
  second->show();
  QApplication::setActiveWindow(second.get());
  ASSERT_TRUE(QTest::qWaitForWindowActive(second.get()));
  // Counts triggers to show that the disabled action's shortcut does nothing until the action is
  // enabled.
  int copies = 0;
  QObject::connect(second->Action("actCopy"), &QAction::triggered, [&] { ++copies; });
  QTest::keyClick(second.get(), Qt::Key_C, Qt::ControlModifier);
  EXPECT_EQ(copies, 0);
  second->Action("actCopy")->setEnabled(true);
  QTest::keyClick(second.get(), Qt::Key_C, Qt::ControlModifier);
  EXPECT_EQ(copies, 1);
}

TEST_F(MainWindowTest, BadSettingsStillGiveAWorkingWindow) {
  // A directory now stands where the settings file was, so reading it fails.
  fs::remove(dir.Settings());
  fs::create_directory(dir.Settings());  // exists, cannot be read as a file
  auto w = Open();
  // The failure gives exactly one error with the application title, and the window falls back to
  // German and all three languages.
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].icon, TMsgIcon::miError);
  EXPECT_EQ(messages[0].caption, "OSTREL Zetview");
  messages.clear();
  EXPECT_EQ(Text(w->Action("actOpen")), "Öffnen");
  EXPECT_EQ(w->LangBox()->count(), 3);
  // Closing produces no further message and leaves the directory in place.
  w->close();
  EXPECT_TRUE(messages.empty());
  EXPECT_TRUE(fs::is_directory(dir.Settings()));
}

}  // namespace
}  // namespace zet::platform

int main(int argc, char** argv) {
  // Tests run without a display unless the caller chose a platform.
  if (!::getenv("QT_QPA_PLATFORM")) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  // QApplication must exist before any widget and removes its own options from argc and argv
  // before gtest parses them.
  QApplication app(argc, argv);
  // The title set here is the caption checked on error messages.
  zet::SetApplicationTitle("OSTREL Zetview");
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
