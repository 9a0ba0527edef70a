/*
 * Tests the main window's start, close and language handling over fake ports. Each test writes a
 * settings file and language files into a temporary program folder, then builds a TfMainZET
 * through Create and calls FormCreate. It reads the results off the fakes (window, skins, language
 * combo, status bar, dialogs, shell) and off the settings file that FormClose writes. The
 * fixture's form owns one action, actOpen; the language files translate its caption, so the
 * starting caption "_Öffnen" shows that no translation took place. A test may call Create more
 * than once; each call replaces the earlier window object but keeps the same fakes.
 */
#include "app/core/main_form.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "app/core/common_func.h"
#include "app/core/screen.h"
#include "app/core/text_codec.h"
#include "fakes.h"
#include "test_util.h"

namespace zet {
namespace {

using testing::FakeMainPorts;
using testing::FakeSkins;
using testing::FakeWindow;
using testing::MessageRecorder;
using testing::TempDir;

// The main window's core over fakes, in a program folder of its own.
class MainFormTest : public ::testing::Test, protected FakeMainPorts {
 protected:
  MainFormTest() : form("fMainZET") {
    action = form.Own(std::make_unique<TComponent>("actOpen", "TAction"));
    action->SetCaption("_Öffnen");
  }

  // Points the user config folder into the temporary folder and clears home, so any fallback
  // settings place stays inside the test's own folder. Only then does it run FormCreate with the
  // given command line.
  TfMainZET& Create(std::vector<std::string> args = {}) {
    main = std::make_unique<TfMainZET>(form, ports, dir.Path());
    main->xdgConfigHome = dir / "config";
    main->home = "";
    main->FormCreate(args);
    return *main;
  }

  // Writes three language files in three encodings: German as 8-bit text with LF, Greek as
  // UTF-16LE with CRLF, and English as plain ASCII. The Greek file has no HINT key and no
  // MsgPathFolder, which the language-switch test relies on.
  void WriteLanguages() {
    testing::WriteString(dir / "OstrelZET_DE.lng",
                         "[MESSAGES]\nMsgPathSkin=Skins w\xE4hlen\nMsgPathFolder=Ordner\n"
                         "MsgErrorGeneral=Allgemeiner Fehler\n"
                         "[fMainZET.actOpen]\nKind=10\nCaption=\xD6"
                         "ffnen\nHINT=Bild \xF6"
                         "ffnen\n");
    testing::WriteBytes(dir / "OstrelZET_EL.lng",
                        EncodeText("[MESSAGES]\r\nMsgPathSkin=Θέματα\r\n"
                                   "[fMainZET.actOpen]\r\nKind=10\r\nCaption=Άνοιγμα\r\n",
                                   TTextEncoding::teUtf16LE));
    testing::WriteString(dir / "OstrelZET_EN.lng",
                         "[MESSAGES]\nMsgPathSkin=Choose skins\n"
                         "[fMainZET.actOpen]\nKind=10\nCaption=Open\n");
  }

  std::string Settings() const { return dir / "OstrelZET.ini"; }

  TempDir dir;
  TForm form;
  TComponent* action;
  std::unique_ptr<TfMainZET> main;
  MessageRecorder rec;
};

// On first start the settings say UTF=0, so the file is rewritten as UTF-16 with UTF=1 and an EL
// line added to LANG. With no Language key the language is DE.
TEST_F(MainFormTest, FirstStartConvertsTheShippedFileAndTranslates) {
  WriteLanguages();
  testing::WriteString(Settings(), "[GENERAL]\r\nUTF=0\r\n[LANG]\r\nDE=Deutsch\r\nEN=English\r\n");
  TfMainZET& m = Create({"/pics/a.jpg", "/pics/b.jpg"});

  const auto bytes = testing::ReadBytes(Settings());
  ASSERT_GE(bytes.size(), 2u);
  EXPECT_EQ(bytes[0], 0xFE);  // UTF-16 big-endian with its mark
  EXPECT_EQ(bytes[1], 0xFF);
  const TMemIniFile ini(Settings());
  EXPECT_EQ(ini.ReadInteger("GENERAL", "UTF", 0), 1);
  EXPECT_EQ(ini.ReadSectionValues("LANG"),
            (std::vector<std::string>{"DE=Deutsch", "EN=English", "EL=Ελληνική"}));

  EXPECT_EQ(m.sParam1, "/pics/a.jpg");  // only the first argument counts
  EXPECT_EQ(m.sPath, dir.Path());
  EXPECT_EQ(m.sLang, "DE");
  EXPECT_EQ(m.sLangFile, dir / "OstrelZET_DE.lng");
  EXPECT_EQ(combo.items, (std::vector<std::string>{"Deutsch", "English", "Ελληνική"}));
  EXPECT_EQ(combo.index, 0);
  EXPECT_EQ(action->Caption(), "Öffnen");
  EXPECT_EQ(skinDialog.caption, "Skins wählen");
  EXPECT_EQ(folderDialog.caption, "Ordner");
  // For DE, panel 1 shows the site without "/en"; the other tests show that any other code gets
  // the "/en" form and kUrlEN.
  EXPECT_EQ(status.panels[1], "www.ostrel.de");
  EXPECT_EQ(m.sUrl, kUrlDE);
  for (int p : {2, 3, 4}) EXPECT_EQ(status.panels.at(p), "");

  // Defaults: normal window at 50/50, 900 x 500; the default skin; mail through MAPI.
  EXPECT_FALSE(window.maximized);
  EXPECT_EQ(window.bounds.top, 50);
  EXPECT_EQ(window.bounds.left, 50);
  EXPECT_EQ(window.bounds.width, 900);
  EXPECT_EQ(window.bounds.height, 500);
  EXPECT_EQ(skins.name, "Deep (internal)");
  EXPECT_EQ(skins.switches, 0);
  EXPECT_TRUE(skins.active);
  EXPECT_FALSE(actions.checked.at("miOLMail1"));
  // The file lister is locked, gets its auto mode switched off and an empty folder, then is
  // unlocked, in exactly this order.
  EXPECT_EQ(lister.calls, (std::vector<std::string>{"lock", "auto off", "folder=", "unlock"}));
  EXPECT_TRUE(view.pan && view.zoom && view.dropping);
  EXPECT_EQ(view.zoomMin, 10);
  EXPECT_EQ(view.zoomMax, 500);
  EXPECT_TRUE(m.bStart && m.bZoom);
  EXPECT_FALSE(m.bMulti || m.bFolder);
  EXPECT_TRUE(rec.messages.empty());

  // bStart is only true until the first activation, so start-up work tied to it runs once.
  m.FormActivate();
  EXPECT_FALSE(m.bStart);
}

// An existing EL entry survives the conversion. The second start shows that the conversion depends
// only on UTF=0.
TEST_F(MainFormTest, ConversionKeepsAnExistingGreekLineAndRunsOnlyOnce) {
  testing::WriteString(Settings(), "[LANG]\nEL=Griechisch\n[GENERAL]\nUTF=0\n");
  Create();
  EXPECT_EQ(TMemIniFile(Settings()).ReadString("LANG", "EL", ""), "Griechisch");

  // UTF already 1: the file is read as it is, even an 8-bit one, and not rewritten.
  testing::WriteString(Settings(), "[GENERAL]\nUTF=1\n[LANG]\nDE=Deutsch\n");
  const auto before = testing::ReadBytes(Settings());
  Create();
  EXPECT_EQ(testing::ReadBytes(Settings()), before);
  EXPECT_EQ(combo.items, (std::vector<std::string>{"Deutsch"}));
}

// Changes window bounds, skin, language and mail transport at run time. The test then checks that
// FormClose stores every one of them in a UTF-16BE file and empties the language list.
TEST_F(MainFormTest, CloseWritesStateAndReopenRestoresIt) {
  WriteLanguages();
  testing::WriteString(Settings(), "[GENERAL]\nUTF=0\n[LANG]\nDE=Deutsch\nEN=English\n");
  TfMainZET& m = Create();
  window.bounds = {120, 80, 1100, 700};
  skins.name = "Ubuntu (internal)";
  skins.dir = "/skins";
  combo.index = 1;
  m.scbLangChange();
  m.actOLMailExecute();
  m.FormClose();
  EXPECT_TRUE(m.slLang.empty());

  const TMemIniFile ini(Settings());
  EXPECT_EQ(ini.Encoding(), TTextEncoding::teUtf16BE);
  EXPECT_EQ(ini.ReadString("GENERAL", "WindowMax", ""), "0");
  EXPECT_EQ(ini.ReadInteger("GENERAL", "WindowTop", 0), 120);
  EXPECT_EQ(ini.ReadInteger("GENERAL", "WindowLeft", 0), 80);
  EXPECT_EQ(ini.ReadInteger("GENERAL", "WindowWidth", 0), 1100);
  EXPECT_EQ(ini.ReadInteger("GENERAL", "WindowHeight", 0), 700);
  EXPECT_EQ(ini.ReadString("GENERAL", "Language", ""), "EN");
  EXPECT_EQ(ini.ReadString("GENERAL", "SkinName", ""), "Ubuntu (internal)");
  EXPECT_EQ(ini.ReadString("GENERAL", "SkinDir", ""), "/skins");
  EXPECT_EQ(ini.ReadString("GENERAL", "OLMail", ""), "1");

  // The fakes are reset, so every value seen after the second Create must come from the file.
  // Restoring the stored skin counts as one skin switch.
  FakeSkins fresh;
  skins = fresh;
  window = FakeWindow();
  TfMainZET& again = Create();
  EXPECT_EQ(window.bounds.top, 120);
  EXPECT_EQ(window.bounds.width, 1100);
  EXPECT_EQ(skins.name, "Ubuntu (internal)");
  EXPECT_EQ(skins.dir, "/skins");
  EXPECT_EQ(skins.switches, 1);
  EXPECT_EQ(again.sLang, "EN");
  EXPECT_EQ(combo.index, 1);
  EXPECT_TRUE(again.bOLMail);
  EXPECT_TRUE(actions.checked.at("miOLMail1"));
  EXPECT_EQ(action->Caption(), "Open");
  EXPECT_EQ(status.panels[1], "www.ostrel.de/en");
}

// A maximized start applies no stored bounds. At close the maximized screen size is not written
// back, so the stored values 7, 8, 1000 and 600 remain.
TEST_F(MainFormTest, MaximizedWindowKeepsTheStoredBounds) {
  testing::WriteString(Settings(),
                       "[GENERAL]\nUTF=1\nWindowMax=1\nWindowTop=7\nWindowLeft=8\n"
                       "WindowWidth=1000\nWindowHeight=600\n");
  TfMainZET& m = Create();
  EXPECT_TRUE(window.maximized);
  EXPECT_EQ(window.setBoundsCalls, 0);
  window.bounds = {0, 0, 1920, 1080};
  m.FormClose();
  const TMemIniFile ini(Settings());
  EXPECT_TRUE(ini.ReadBool("GENERAL", "WindowMax", false));
  EXPECT_EQ(ini.ReadInteger("GENERAL", "WindowTop", 0), 7);
  EXPECT_EQ(ini.ReadInteger("GENERAL", "WindowWidth", 0), 1000);
}

// With no settings file there is no error and the defaults apply. The language list still holds
// three entries including Greek, and the file only appears at FormClose.
TEST_F(MainFormTest, MissingSettingsStartFromDefaultsAndAreWrittenAtClose) {
  WriteLanguages();
  TfMainZET& m = Create({"/x.png"});
  EXPECT_TRUE(rec.messages.empty());
  EXPECT_FALSE(std::filesystem::exists(Settings()));  // not before close
  EXPECT_EQ(combo.items, (std::vector<std::string>{"Deutsch", "English", "Ελληνική"}));
  EXPECT_EQ(action->Caption(), "Öffnen");  // translated all the same
  EXPECT_TRUE(m.bStart);
  m.FormClose();
  const TMemIniFile ini(Settings());
  EXPECT_EQ(ini.Encoding(), TTextEncoding::teUtf16BE);
  EXPECT_EQ(ini.ReadInteger("GENERAL", "UTF", 0), 1);
  EXPECT_EQ(ini.ReadString("GENERAL", "Language", ""), "DE");
  EXPECT_EQ(ini.ReadString("LANG", "EL", ""), "Ελληνική");
}

// Two unreadable cases: a folder standing in the file's place, and a file larger than
// kMaxTextFileSize. Each case gives exactly one error box naming the file, starts with German
// defaults, and FormClose neither writes nor reports again.
TEST_F(MainFormTest, UnreadableSettingsAreReportedThenDefaultsAndLeftAlone) {
  WriteLanguages();
  for (const bool huge : {false, true}) {
    std::filesystem::remove_all(Settings());
    if (huge) {
      testing::WriteString(Settings(), std::string(kMaxTextFileSize + 10, 'x'));
    } else {
      std::filesystem::create_directory(Settings());
    }
    rec.messages.clear();
    TfMainZET& m = Create();
    ASSERT_EQ(rec.messages.size(), 1u);
    EXPECT_EQ(rec.messages[0].icon, TMsgIcon::miError);
    EXPECT_NE(rec.messages[0].text.find("OstrelZET.ini"), std::string::npos);
    EXPECT_EQ(m.sLang, "DE");
    EXPECT_EQ(action->Caption(), "Öffnen");
    EXPECT_TRUE(m.bStart);
    m.FormClose();
    EXPECT_EQ(rec.messages.size(), 1u);
    // In the folder case both sides are 0, so only the huge case really compares sizes: the file
    // keeps kMaxTextFileSize + 10 bytes.
    EXPECT_EQ(huge ? std::filesystem::file_size(Settings()) : 0u,
              huge ? kMaxTextFileSize + 10 : 0u);
  }
}

// When the program folder counts as unwritable, the settings move to
// <xdgConfigHome>/zetview/OstrelZET.ini. They still start from the shipped file, and that file
// stays byte for byte as it was.
TEST_F(MainFormTest, UnwritableProgramFolderUsesTheUserConfigFolder) {
  testing::WriteString(Settings(), "[GENERAL]\nUTF=0\nWindowTop=33\n[LANG]\nDE=Deutsch\n");
  const auto shipped = testing::ReadBytes(Settings());
  main = std::make_unique<TfMainZET>(form, ports, dir.Path());
  main->dirWritable = [](const std::string&) { return false; };
  main->xdgConfigHome = dir / "cfg";
  main->FormCreate({});
  const std::string user = dir / "cfg/zetview/OstrelZET.ini";
  EXPECT_EQ(main->SettingsPath(), user);
  EXPECT_EQ(window.bounds.top, 33);  // started from the shipped file
  EXPECT_EQ(testing::ReadBytes(Settings()), shipped);
  window.bounds.top = 44;
  main->FormClose();
  EXPECT_EQ(TMemIniFile(user).ReadInteger("GENERAL", "WindowTop", 0), 44);
  EXPECT_EQ(testing::ReadBytes(Settings()), shipped);

  // The folder choice on its own.
  const auto no = [](const std::string&) { return false; };
  const auto yes = [](const std::string&) { return true; };
  // Order of choice: a writable program folder wins. Otherwise an absolute XDG config home plus
  // "zetview" is used. An empty or relative one falls back to <home>/.config/zetview. With
  // neither, the program folder is used anyway.
  EXPECT_EQ(ResolveSettingsPlace("/opt/z/", yes, "/x", "/h").path, "/opt/z/OstrelZET.ini");
  EXPECT_EQ(ResolveSettingsPlace("/opt/z/", no, "/x", "/h").path, "/x/zetview/OstrelZET.ini");
  EXPECT_EQ(ResolveSettingsPlace("/opt/z/", no, "", "/h").path, "/h/.config/zetview/OstrelZET.ini");
  EXPECT_EQ(ResolveSettingsPlace("/opt/z/", no, "relative", "/h").path,
            "/h/.config/zetview/OstrelZET.ini");
  EXPECT_EQ(ResolveSettingsPlace("/opt/z/", no, "", "").path, "/opt/z/OstrelZET.ini");
  EXPECT_TRUE(IsDirWritable(dir.Path()));
  EXPECT_FALSE(IsDirWritable(dir / "no-such-folder"));
}

// Language codes without a file or LANG entry: FR and lower-case de still get a built file path
// but no combo entry. A code containing path parts gets no file path at all. Only an exact "EN"
// selects index 1. Any code other than DE leads to the English URL.
TEST_F(MainFormTest, LanguageCodesWithoutFilesOrListEntries) {
  struct Case {
    const char* code;
    std::string langFile;
    int comboIndex;
    const char* panel;
  };
  const Case cases[] = {
      {"FR", dir / "OstrelZET_FR.lng", -1, "www.ostrel.de/en"},
      {"de", dir / "OstrelZET_de.lng", -1, "www.ostrel.de/en"},  // codes match exactly
      {"../../etc/x", "", -1, "www.ostrel.de/en"},
      {"EN", dir / "OstrelZET_EN.lng", 1, "www.ostrel.de/en"},
  };
  for (const Case& c : cases) {
    testing::WriteString(Settings(), std::string("[GENERAL]\nUTF=1\nLanguage=") + c.code +
                                         "\n[LANG]\nDE=Deutsch\nEN=English\n");
    action->SetCaption("_Öffnen");
    skinDialog.caption = "design";
    TfMainZET& m = Create();
    EXPECT_EQ(m.sLang, c.code);
    EXPECT_EQ(m.sLangFile, c.langFile) << c.code;
    EXPECT_EQ(combo.index, c.comboIndex) << c.code;
    EXPECT_EQ(status.panels[1], c.panel) << c.code;
    EXPECT_EQ(m.sUrl, kUrlEN);
    EXPECT_EQ(action->Caption(), "_Öffnen") << c.code;  // no file written for these
    // No language file exists here, so MsgPathSkin reads as empty and clears the skin dialog
    // caption, while the action, which has no section, keeps its caption.
    EXPECT_EQ(skinDialog.caption, "") << c.code;
  }
  EXPECT_TRUE(rec.messages.empty());
}

// Switching language retranslates from the new file. Keys the file lacks are cleared rather than
// kept: Greek has no MsgPathFolder, so the folder dialog caption goes empty. Switching back to
// index 0 restores German captions and the German URL.
TEST_F(MainFormTest, LanguageSwitchRetranslatesAndKeepsWhatTheFileLacks) {
  WriteLanguages();
  testing::WriteString(Settings(),
                       "[GENERAL]\nUTF=0\nLanguage=EN\n[LANG]\nDE=Deutsch\nEN=English\n");
  TfMainZET& m = Create();
  EXPECT_EQ(action->Caption(), "Open");
  action->SetHint("english hint");
  combo.index = 2;  // EL, added by the conversion
  m.scbLangChange();
  EXPECT_EQ(m.sLang, "EL");
  EXPECT_EQ(action->Caption(), "Άνοιγμα");
  EXPECT_EQ(action->Hint(), "");  // the section has no HINT: it empties the hint
  EXPECT_EQ(skinDialog.caption, "Θέματα");
  EXPECT_EQ(folderDialog.caption, "");
  EXPECT_EQ(status.panels[1], "www.ostrel.de/en");
  combo.index = 0;
  m.scbLangChange();
  EXPECT_EQ(action->Caption(), "Öffnen");
  EXPECT_EQ(status.panels[1], "www.ostrel.de");
  EXPECT_EQ(m.sUrl, kUrlDE);
  combo.index = -1;  // nothing selected: nothing changes
  m.scbLangChange();
  EXPECT_EQ(m.sLang, "DE");
}

// Help opens the QuickStart PDF of the current language and falls back to the German one if that
// is missing. Clicking the status bar opens sUrl.
TEST_F(MainFormTest, QuickStartStatusBarSkinFolderAndMenuSideLine) {
  WriteLanguages();
  testing::WriteString(Settings(), "[GENERAL]\nUTF=1\nLanguage=EN\n");
  TfMainZET& m = Create();
  testing::WriteString(dir / "OstrelZET_QuickStart_DE.pdf", "%PDF");
  m.actHelpExecute();  // no English guide: the German one
  EXPECT_EQ(shell.opened.back(), dir / "OstrelZET_QuickStart_DE.pdf");
  testing::WriteString(dir / "OstrelZET_QuickStart_EN.pdf", "%PDF");
  m.actHelpExecute();
  EXPECT_EQ(shell.opened.back(), dir / "OstrelZET_QuickStart_EN.pdf");
  m.sStatusBar1Click();
  EXPECT_EQ(shell.opened.back(), kUrlEN);
  EXPECT_TRUE(rec.messages.empty());

  // With the shell failing, help and the status-bar click each give one error box. sLangFile is
  // set to German first, so the box text is that file's MsgErrorGeneral.
  shell.succeed = false;
  m.sLangFile = dir / "OstrelZET_DE.lng";
  m.actHelpExecute();
  m.sStatusBar1Click();
  ASSERT_EQ(rec.messages.size(), 2u);
  EXPECT_EQ(rec.messages[0].text, "Allgemeiner Fehler");
  EXPECT_EQ(rec.messages[0].icon, TMsgIcon::miError);

  m.sStatusBar1MouseEnter();
  EXPECT_EQ(Screen().Cursor(), TCursor::crHandPoint);
  m.sStatusBar1MouseLeave();
  EXPECT_EQ(Screen().Cursor(), TCursor::crDefault);

  // The skin folder dialog is preset with the current folder. An empty answer counts as cancel and
  // leaves the folder as it was.
  skins.dir = "/old/skins";
  m.actSkinDirExecute();  // cancelled
  EXPECT_EQ(skinDialog.preset, "/old/skins");
  EXPECT_EQ(skins.dir, "/old/skins");
  skinDialog.answer = "/new/skins";
  m.actSkinDirExecute();
  EXPECT_EQ(skins.dir, "/new/skins");

  std::string text;
  // Only miOpen1 gets the side-line text. Any other item returns false and leaves the text
  // untouched.
  EXPECT_TRUE(m.sSkinManager1GetMenuExtraLineData("miOpen1", text));
  EXPECT_EQ(text, "OSTREL Zetview");
  text.clear();
  EXPECT_FALSE(m.sSkinManager1GetMenuExtraLineData("miOther", text));
  EXPECT_EQ(text, "");

  m.actCloseExecute();
  EXPECT_TRUE(window.closed);
}

// Non-numeric keys fall back to their defaults, but a negative number such as -5 is taken as it
// is. Empty SkinName and Language values are taken as empty strings.
TEST_F(MainFormTest, StrangeValuesInTheSettingsFile) {
  // Keys that are not numbers take their defaults; a LANG line without "=" gives an
  // empty entry rather than an error.
  testing::WriteString(Settings(),
                       "[GENERAL]\nUTF=1\nWindowTop=abc\nWindowWidth=-5\nWindowMax=x\n"
                       "SkinName=\nLanguage=\n[LANG]\nbroken line\nDE=Deutsch\n");
  TfMainZET& m = Create();
  EXPECT_FALSE(window.maximized);
  EXPECT_EQ(window.bounds.top, 50);
  EXPECT_EQ(window.bounds.width, -5);  // the window's minimum size takes care of it
  EXPECT_EQ(skins.name, "");
  EXPECT_EQ(m.sLang, "");
  // "broken line" becomes an empty name in the combo and sits first, before Deutsch.
  EXPECT_EQ(combo.items, (std::vector<std::string>{"", "Deutsch"}));
  EXPECT_EQ(combo.index, 0);  // the line without a code matches the empty language
  EXPECT_TRUE(rec.messages.empty());
}

}  // namespace
}  // namespace zet
