// The about box's filling, translation, credits and commands.
#include "app/core/about.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "codecs/libraries.h"
#include "fakes.h"
#include "image_fixtures.h"
#include "test_util.h"

namespace zet {
namespace {

using namespace zet::testing;

// Each test gets a fresh temporary folder holding an English language file, whose message and form
// sections supply the texts the checks expect. No other language has a file there.
class AboutTest : public ::testing::Test {
 protected:
  AboutTest() {
    WriteString(dir / "OstrelZET_EN.lng",
                "[MESSAGES]\nMsgAboutLiz=Freeware\nMsgAboutCaption1=A\nMsgAboutCaption2=B\n"
                "MsgAboutCaption3=C\nMsgAboutCaption4=D\nMsgAboutThanks=Thanks\n"
                "MsgAboutCompo1=Name\nMsgAboutCompo2=Author\nMsgAboutTrans1=Translated by\n"
                "MsgAboutTransLink=Translations\n"
                "[fAboutZET]\nKind=11\nCaption=About\n"
                "[fAboutZET.sbbtnHistory]\nKind=20\nCaption=Show the history\n");
  }

  // Builds the box for a language, with the language file and program folder pointing into the
  // temporary folder, and runs FormCreate so that captions and credits are filled. Each call
  // replaces the previous box.
  TfAboutZET& Create(const std::string& lang, TCreditRow toolkit = {"Qt 6", "https://qt", ""}) {
    about = std::make_unique<TfAboutZET>(
        dir.Path(), shell,
        TAboutContext{lang, dir / ("OstrelZET_" + lang + ".lng"), dir.Path(), toolkit});
    about->FormCreate();
    return *about;
  }

  TempDir dir;
  FakeShell shell;
  MessageRecorder rec;
  std::unique_ptr<TfAboutZET> about;
};

TEST_F(AboutTest, FilledAndTranslatedFromTheLanguageFile) {
  WriteBytes(dir / "OstrelZET.png", MakeBmp(3, 2, Rgb{9, 8, 7}));  // found by its content
  TfAboutZET& a = Create("EN");
  // The version caption joins its lines with CR LF.
  EXPECT_EQ(a.slblVersion->Caption(), "OSTREL Zetview\r\nVersion 2.2\r\nFreeware (Build 1.0.0.0)");
  EXPECT_EQ(a.slblDescription->Caption(), "A\r\nB\r\nC\r\nD");
  EXPECT_EQ(a.Caption(), "About");
  EXPECT_EQ(a.sbbtnHistory->Caption(), "Show the history");
  EXPECT_EQ(a.sgbCompo->Caption(), "Thanks");
  EXPECT_EQ(a.slvCompo->Columns(), (std::vector<std::string>{"Name", "Author", "FW/OS"}));
  EXPECT_EQ(a.swlblTrans->Caption(), "Translations");
  EXPECT_EQ(a.smemTrans->Lines().at(3), "Translated by");
  // The freeware label, the translation panel and the maker logo start hidden. The logo shows
  // because a picture file is present.
  EXPECT_FALSE(a.freewareVisible);
  EXPECT_FALSE(a.transVisible);
  EXPECT_TRUE(a.logoVisible);
  EXPECT_EQ(a.logo.Width(), 3);
  EXPECT_FALSE(a.makerLogoVisible);
}

TEST_F(AboutTest, WithoutALanguageFileTheTextsAreEmpty) {
  TfAboutZET& a = Create("FR");
  // With no FR file, the four description lines stay empty but are still joined by three line
  // breaks, and the window keeps its built-in caption.
  EXPECT_EQ(a.slblDescription->Caption(), "\r\n\r\n\r\n");
  EXPECT_EQ(a.slvCompo->Columns(), (std::vector<std::string>{"", "", "FW/OS"}));
  EXPECT_EQ(a.Caption(), "OSTREL Zetview - Info");
  EXPECT_FALSE(a.logoVisible);
}

TEST_F(AboutTest, CreditsNameTheLinkedLibrariesWithTheirVersions) {
  TfAboutZET& a = Create("EN");
  std::vector<std::string> names;
  for (const TCreditRow& row : a.credits) names.push_back(row.caption);
  ASSERT_GE(names.size(), 7u);
  // The development credit comes first and the toolkit row given to Create comes second.
  EXPECT_EQ(names[0], DevelopmentCredit().caption);
  EXPECT_EQ(names[1], "Qt 6");
  const auto has = [&names](const std::string& prefix) {
    for (const std::string& n : names)
      if (n.starts_with(prefix) && n.size() > prefix.size()) return true;
    return false;
  };
  EXPECT_TRUE(has("libpng 1.6"));
  EXPECT_TRUE(has("zlib 1."));
  EXPECT_TRUE(has("libcurl "));
  EXPECT_TRUE(has("OpenJPEG 2."));
  EXPECT_TRUE(has("CharLS 2."));
  // The codec libraries this build links, each with its version.
  for (const TCodecLibrary& lib : LinkedCodecLibraries()) {
    EXPECT_FALSE(lib.version.empty()) << lib.name;
    EXPECT_NE(std::find(names.begin(), names.end(), lib.name + " " + lib.version), names.end())
        << lib.name;
  }
  // The icon credit is second to last and carries a mark in its last column.
  EXPECT_EQ(a.credits[names.size() - 2].caption, "Icons: Google");
  EXPECT_EQ(a.credits[names.size() - 2].mark, "   X");
  for (const TCreditRow& row : a.credits) EXPECT_FALSE(row.address.empty()) << row.caption;
}

TEST_F(AboutTest, HistoryByLanguageAndItsErrors) {
  for (const auto& [lang, file] : {std::pair{"DE", "history_ostrel_zet_de.pdf"},
                                   {"EN", "history_ostrel_zet_en.pdf"},
                                   {"EL", "history_ostrel_zet_en.pdf"}}) {
    // DE has a history file of its own; EN and any other language, such as EL, use the English
    // one.
    EXPECT_EQ(Create(lang).sHistory, dir / file) << lang;
  }
  // Missing: the error box, without asking the desktop.
  about->sbbtnHistoryClick();
  // The last box created, for EL, points at a file that does not exist yet.
  EXPECT_TRUE(shell.opened.empty());
  ASSERT_EQ(rec.messages.size(), 1u);
  EXPECT_EQ(rec.messages[0].text, "Es ist ein Fehler aufgetreten");
  EXPECT_EQ(rec.messages[0].icon, TMsgIcon::miError);

  // Once the file exists it is opened with no box shown; a failing open then adds a second error
  // box.
  WriteString(dir / "history_ostrel_zet_en.pdf", "%PDF");
  about->sbbtnHistoryClick();
  EXPECT_EQ(shell.opened, (std::vector<std::string>{dir / "history_ostrel_zet_en.pdf"}));
  EXPECT_EQ(rec.messages.size(), 1u);
  shell.succeed = false;
  about->sbbtnHistoryClick();
  EXPECT_EQ(rec.messages.size(), 2u);
}

TEST_F(AboutTest, AddressesOpenAndEscapeClosesThePanelFirst) {
  TfAboutZET& a = Create("EN", {"Toolkit", "", ""});
  // Row 1 is the toolkit row given with an empty address, so it opens nothing, and neither do rows
  // out of range.
  a.slvCompoDblClick(1);  // no address
  a.slvCompoDblClick(-1);
  a.slvCompoDblClick(static_cast<int>(a.credits.size()));
  EXPECT_TRUE(shell.opened.empty());
  a.slvCompoDblClick(0);
  a.slblURLClick();
  EXPECT_EQ(shell.opened,
            (std::vector<std::string>{a.credits[0].address, "https://www.ostrel.de"}));
  shell.succeed = false;
  a.slvCompoDblClick(0);  // a failing open is ignored
  EXPECT_TRUE(rec.messages.empty());

  a.swlblTransClick();
  EXPECT_TRUE(a.transVisible);
  // While the translation panel is open, closing first hides the panel and returns false. Only the
  // next close, with no panel open, returns true.
  EXPECT_FALSE(a.actAboutCloseExecute());
  EXPECT_FALSE(a.transVisible);
  EXPECT_TRUE(a.actAboutCloseExecute());
  a.swlblTransClick();
  a.slblESCClick();
  EXPECT_FALSE(a.transVisible);
}

}  // namespace
}  // namespace zet
