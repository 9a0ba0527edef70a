// Mail, Support mail, Update and About in the real window, on the offscreen platform:
// the mail programs are scripts that record what they get, the update server a loopback
// HTTPS server.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <QAction>
#include <QApplication>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QStatusBar>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

#include "../core/image_fixtures.h"
#include "app/core/mem_ini.h"
#include "app/core/messages.h"
#include "app/platform/about_dialog.h"
#include "app/platform/download_dialog.h"
#include "app/platform/icons.h"
#include "app/platform/main_window.h"
#include "app/platform/qt_util.h"
#include "app/tests/loopback_server.h"
#include "wait_for_picture.h"

namespace zet::platform {
namespace {

namespace fs = std::filesystem;
using Args = std::vector<std::string>;

// Writes its arguments, each ended by a NUL byte, to the file named after itself + ".args".
constexpr const char* kRecorder =
    "#!/bin/sh\nprintf '%s\\0' \"$@\" > \"$0.args.tmp\" && mv \"$0.args.tmp\" \"$0.args\"\n";

// Builds a disposable program folder from the built language and image files and the shipped
// settings, plus an empty bin folder set as the core's path list. Only scripts that a test
// installs there can be found. Message boxes are recorded for the fixture's lifetime.
class DialogsTest : public ::testing::Test {
 protected:
  DialogsTest() {
    std::string t = (fs::temp_directory_path() / "zetview-dialogs-XXXXXX").string();
    dir_ = ::mkdtemp(t.data());
    dir_ += '/';
    for (const auto& e : fs::directory_iterator(ZET_APP_OUT_DIR)) {
      const std::string name = e.path().filename().string();
      if (name.starts_with("OstrelZET_") || name == "OstrelZET.png" || name == "Ostrel_3_1.png")
        fs::copy_file(e.path(), dir_ + name);
    }
    fs::copy_file(ZET_SHIPPED_INI, dir_ + "OstrelZET.ini");
    fs::create_directory(dir_ + "bin");
    // The sink is swapped before the window is built, so messages raised during construction are
    // recorded too.
    previous_ = SetMessageSink([this](const TMessage& m) { messages.push_back(m); });
    w = std::make_unique<FMainZET>(dir_, std::vector<std::string>{});
    w->SetIconList(&icons_);
    w->Core().pathList = dir_ + "bin";
    w->show();
    QApplication::processEvents();
  }
  ~DialogsTest() override {
    // The window is destroyed first, while the recording sink and the folder it uses still exist.
    w.reset();
    SetMessageSink(previous_);
    fs::remove_all(dir_);
  }

  void InstallRecorder(const std::string& name) {
    const std::string path = dir_ + "bin/" + name;
    // The temporary stream closes at the end of its statement, so the script is complete before it
    // is made executable.
    std::ofstream(path) << kRecorder;
    ::chmod(path.c_str(), 0755);
  }

  // What the recorder called name received; empty when it did not run within 10 s.
  Args Recorded(const std::string& name) {
    const std::string path = dir_ + "bin/" + name + ".args";
    // qWait keeps the Qt event loop running during each 50 ms wait, so the program can be launched
    // and finish meanwhile.
    for (int i = 0; i < 200 && !fs::exists(path); ++i) QTest::qWait(50);
    std::ifstream in(path, std::ios::binary);
    const std::string all{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    // The record is removed after reading, so the next call for the same name waits for a fresh
    // run. The recorder writes to a temporary file and renames it, so an existing record is
    // complete.
    fs::remove(path);
    Args args;
    size_t pos = 0;
    // Splits at every NUL. The recorder ends each argument with one, so empty arguments still give
    // an entry and nothing trails the last.
    for (size_t end; (end = all.find('\0', pos)) != std::string::npos; pos = end + 1)
      args.push_back(all.substr(pos, end - pos));
    return args;
  }

  // Triggers action and runs check on the modal dialog it opens; the dialog is closed
  // afterwards whatever check found.
  template <typename Dialog>
  void WithDialog(const char* action, const std::function<void(Dialog&)>& check) {
    bool seen = false;
    // The zero-delay timer fires inside the event loop of the modal dialog that trigger opens
    // below, so the dialog is then the active modal widget.
    QTimer::singleShot(0, [&] {
      auto* d = qobject_cast<Dialog*>(QApplication::activeModalWidget());
      if (!d) return;
      seen = true;
      check(*d);
      // done(0) ends the modal loop so trigger returns. It is skipped when check has already
      // closed the dialog.
      if (d->isVisible()) d->done(0);
    });
    w->Action(action)->trigger();
    EXPECT_TRUE(seen) << action << " opened no dialog";
  }

  std::string dir_;
  TImg24Icons icons_;
  std::unique_ptr<FMainZET> w;
  std::vector<TMessage> messages;

 private:
  TMessageSink previous_;
};

TEST_F(DialogsTest, MailHandsNamesWithBlanksCommasAndQuotesToTheMailPrograms) {
  InstallRecorder("xdg-email");
  InstallRecorder("thunderbird");
  // A name with a comma, double and single quotes and blanks exercises each mail program's
  // quoting.
  const std::string file = dir_ + "a, \"b\" 'c' d.bmp";
  const std::vector<uint8_t> bmp = testing::MakeBmp(2, 2, {1, 2, 3});
  std::ofstream(file, std::ios::binary)
      .write(reinterpret_cast<const char*>(bmp.data()), static_cast<std::streamsize>(bmp.size()));
  w->Core().sFN = file;
  w->Core().ShowImage();
  ASSERT_TRUE(WaitForPicture(*w));
  ASSERT_TRUE(w->Action("actMail")->isEnabled());

  w->Action("actMail")->trigger();
  // xdg-email receives the path as one plain argument, with no quoting added.
  EXPECT_EQ(Recorded("xdg-email"), (Args{"--utf8", "--attach", file}));
  w->Action("actSupportMail")->trigger();
  EXPECT_EQ(Recorded("xdg-email"),
            (Args{"--utf8", "--subject", "Ostrel_ZET", "--to", "support@ostrel.de"}));

  // This menu choice switches Mail to the second recorded program.
  w->MenuItem("miOLMail1")->trigger();
  EXPECT_TRUE(w->MenuItem("miOLMail1")->isChecked());
  w->Action("actMail")->trigger();
  // For this program the attachment is a file URL inside single quotes, with comma, blank, double
  // quote and single quote encoded as %2C, %20, %22 and %27.
  const std::string url = "file://" + dir_ + "a%2C%20%22b%22%20%27c%27%20d.bmp";
  EXPECT_EQ(Recorded("thunderbird"), (Args{"-compose", "attachment='" + url + "'"}));
  w->Action("actSupportMail")->trigger();
  EXPECT_EQ(Recorded("thunderbird"),
            (Args{"-compose", "to='support@ostrel.de',subject='Ostrel_ZET'"}));
  EXPECT_TRUE(messages.empty());

  // Neither program: the mail client's absence is an error box, xdg-email's a note in
  // the status bar.
  fs::remove_all(dir_ + "bin");
  w->Action("actMail")->trigger();
  ASSERT_EQ(messages.size(), 1u);
  // The error text starts with the failing function's name followed by CR LF.
  EXPECT_TRUE(messages[0].text.starts_with("Funktion: actMailExecute\r\n")) << messages[0].text;
  w->MenuItem("miOLMail1")->trigger();
  w->Action("actMail")->trigger();
  EXPECT_EQ(messages.size(), 1u);
  EXPECT_TRUE(w->StatusBarWidget()->currentMessage().contains("xdg-email"));
}

TEST_F(DialogsTest, UpdateChecksAgainstTheTableAndDownloads) {
  testing::LoopbackServer server;
  ASSERT_TRUE(server.Running()) << "python3 or openssl missing";
  // The table offers release 2.2 and a download URL with its blank written as %20. The archive is
  // served under the decoded name.
  server.Put("/upd/updates.ini", "[OSTRELZET]\nRelease=2.2\nDate2=45000\nUpdateDLZip=" +
                                     server.Url() + "/dl/zet%20update.zip\n");
  server.Put("/dl/zet update.zip", "archive");
  {
    TMemIniFile ini(w->Core().SettingsPath());
    ini.WriteString("GENERAL", "UpdateServer", server.Url());
    // UpdateFile writes the server URL to disk before the dialog reads the settings.
    ini.UpdateFile();
  }
  ::setenv(kTestCaFileVariable, server.CaFile().c_str(), 1);
  WithDialog<FDownload>("actUpdate", [&](FDownload& d) {
    EXPECT_EQ(d.windowTitle(), "Update-Checker: OSTREL Zetview");
    EXPECT_EQ(d.size(), QSize(573, 516));
    EXPECT_FALSE(d.ResultLabel()->isVisible());
    EXPECT_FALSE(d.DownloadButton()->isVisible());
    QTest::mouseClick(d.CheckButton(), Qt::LeftButton);
    // The timer is already running right after the click, so the check goes on in the background.
    // The loop below waits up to 100 x 50 ms = 5 s for the result.
    EXPECT_TRUE(d.TimerHTTP1().isActive());
    for (int i = 0; i < 100 && !d.ResultLabel()->isVisible(); ++i) QTest::qWait(50);
    ASSERT_TRUE(d.ResultLabel()->isVisible()) << messages.size();
    EXPECT_TRUE(d.ResultLabel()->text().contains("Verfügbares Release: 2.2"));
    EXPECT_TRUE(d.DownloadChoiceGroup()->isVisible());
    QTest::mouseClick(d.DownloadButton(), Qt::LeftButton);
    // The download raises exactly one message box. It is cleared so that later message counts
    // start from zero.
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_TRUE(messages[0].text.starts_with("Das Herunterladen der Updatedatei wurde"));
    messages.clear();
    QTest::mouseClick(d.CloseButton(), Qt::LeftButton);
    EXPECT_FALSE(d.isVisible());
  });
  ::unsetenv(kTestCaFileVariable);
  // The archive lands in an Update folder under the program folder with its decoded name, and no
  // table is left beside it.
  EXPECT_TRUE(fs::exists(dir_ + "Update/zet update.zip"));
  EXPECT_FALSE(fs::exists(dir_ + "updates.ini"));
}

TEST_F(DialogsTest, AboutShowsTheCreditsAndEscapeClosesThePanelFirst) {
  WithDialog<FAboutZET>("actAbout", [&](FAboutZET& d) {
    EXPECT_EQ(d.windowTitle(), "OSTREL Zetview - Info");
    EXPECT_EQ(d.size(), QSize(839, 429));
    EXPECT_EQ(d.Credits()->headerItem()->text(1), "Autor");
    bool qt = false;
    // The credits list the running Qt version, so the row is matched against qVersion().
    for (int i = 0; i < d.Credits()->topLevelItemCount(); ++i)
      qt = qt || d.Credits()->topLevelItem(i)->text(0) == "Qt " + QString(qVersion());
    EXPECT_TRUE(qt);
    EXPECT_EQ(d.HistoryButton()->text(), "Komplette Programm-Historie anzeigen");
    EXPECT_FALSE(d.HistoryButton()->icon().isNull());
    // The logos beside the program, read by our own PNG reader.
    EXPECT_TRUE(d.Logo()->isVisible());
    EXPECT_TRUE(d.MakerLogo()->isVisible());
    EXPECT_EQ(d.Core().logo.Width(), 105);
    EXPECT_FALSE(d.TransPanel()->isVisible());
    QTest::mouseClick(d.TransLink(), Qt::LeftButton);
    EXPECT_TRUE(d.TransPanel()->isVisible());
    // The first Escape only hides the open translation panel, and the second closes the dialog.
    QTest::keyClick(&d, Qt::Key_Escape);
    EXPECT_FALSE(d.TransPanel()->isVisible());
    EXPECT_TRUE(d.isVisible());
    QTest::keyClick(&d, Qt::Key_Escape);
    EXPECT_FALSE(d.isVisible());
  });
}

}  // namespace
}  // namespace zet::platform
