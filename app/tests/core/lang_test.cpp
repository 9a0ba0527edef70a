/*
 * Tests the language-file layer: how TProfileFile reads INI-style text, how LangMessage looks up
 * message strings, how TranslateForm applies sections named "form.component" to a form, and the
 * kind-to-class table. Each TranslateForm test builds a FakeForm shaped like the main window,
 * writes a language file with Translate, and then checks component properties against the returned
 * error text. RecordingScreen captures cursor changes and message pumping, and MessageRecorder
 * captures the messages shown. Both must be created before the call they watch.
 */
#include "app/core/lang.h"

#include <gtest/gtest.h>

#include "app/core/common_func.h"
#include "app/core/profile_file.h"
#include "app/core/screen.h"
#include "app/core/text_codec.h"
#include "test_util.h"

namespace zet {
namespace {

using testing::MessageRecorder;
using testing::TempDir;

// A screen that records the cursor changes TranslateForm makes.
class RecordingScreen : public IScreen {
 public:
  // Registers itself as the global screen while alive, and the destructor unregisters it so later
  // tests never reach a destroyed object.
  RecordingScreen() { SetScreen(this); }
  ~RecordingScreen() override { SetScreen(nullptr); }
  // Starts as crHandPoint rather than a default cursor, so a test can tell whether TranslateForm
  // put back the cursor it found.
  TCursor Cursor() const override { return cursor; }
  // Every change is appended to history, so the test can check both the order and the number of
  // cursor switches.
  void SetCursor(TCursor c) override {
    cursor = c;
    history.push_back(c);
  }
  // Counts calls so a test can assert how many times the translation gave the screen a chance to
  // repaint.
  void ProcessMessages() override { ++processed; }
  void Sleep(int) override {}
  TCursor cursor = TCursor::crHandPoint;
  std::vector<TCursor> history;
  int processed = 0;
};

// A form shaped like the main window: actions, a menu item, a tool button bound to an
// action, a combo box, a label and a grid.
struct FakeForm {
  // The seeded values are markers. An untouched action caption stays "_Öffnen", the button has an
  // action so its own caption should be skipped, and the combo selects index 1 so a test can see
  // that the selection survives a new item list.
  FakeForm() : form("fMainZET") {
    actOpen = Add("actOpen", "TAction");
    actOpen->SetCaption("_Öffnen");
    miOpen1 = Add("miOpen1", "TMenuItem");
    btnOpen = Add("btnOpen", "TsButton");
    btnOpen->SetHasAction(true);
    btnOpen->SetCaption("design");
    scbLang = Add("scbLang", "TsComboBox");
    scbLang->SetItems({"Deutsch", "English"});
    scbLang->SetItemIndex(1);
    lbl = Add("lblInfo", "TsLabel");
    lv = Add("lvList", "TsListView");
    lv->SetColumns({"a", "b"});
    tb = Add("sTitleBar1", "TsTitleBar");
    // One title item must exist so that ItemCaption1 and ItemHint1 have an item to address.
    tb->TitleItems().resize(1);
    form.SetCaption("design caption");
  }
  // The form takes ownership, so the returned pointer stays valid only as long as this FakeForm
  // lives.
  TComponent* Add(const std::string& name, const std::string& cls) {
    return form.Own(std::make_unique<TComponent>(name, cls));
  }
  TForm form;
  TComponent* actOpen;
  TComponent* miOpen1;
  TComponent* btnOpen;
  TComponent* scbLang;
  TComponent* lbl;
  TComponent* lv;
  TComponent* tb;
};

// Every call writes to the same file name in dir, so a later call in the same directory overwrites
// the earlier text.
std::string Translate(FakeForm& f, const TempDir& dir, const std::string& text,
                      bool showErrors = false) {
  const std::string path = dir / "OstrelZET_XX.lng";
  testing::WriteString(path, text);
  std::string error;
  TranslateForm(&f.form, path, showErrors, error);
  return error;
}

// Shows several reading rules: sections and keys compare without case, the first duplicate key
// wins ("first" not "second"), and values are trimmed unless quoted. The last key, G, hits the
// 2047 cut: its 2046 'b' plus one Ω make 2047 characters, so the second Ω is dropped whole.
TEST(ProfileFileTest, ReadsLikeTheProfileService) {
  const TProfileFile f = TProfileFile::FromText(
      "[Messages]\n"
      " MsgA = first \n"
      "msga=second\n"
      "Quoted=\"  spaced  \"\n"
      "Single='x'\n"
      "Half=\"x\n"
      "NoEquals\n"
      "[Empty]\n"
      "[MESSAGES]\n"
      "Later=ignored\n");
  EXPECT_EQ(f.ReadString("MESSAGES", "MSGA", ""), "first");
  EXPECT_EQ(f.ReadString("messages", "Quoted", ""), "  spaced  ");
  EXPECT_EQ(f.ReadString("messages", "Single", ""), "x");
  // A quote with no partner is kept as part of the value.
  EXPECT_EQ(f.ReadString("messages", "Half", ""), "\"x");
  EXPECT_EQ(f.ReadString("messages", "Later", "def"), "def");  // first section wins
  EXPECT_TRUE(f.SectionExists("messages"));
  EXPECT_FALSE(f.SectionExists("Empty"));  // no keys: as if absent
  EXPECT_FALSE(f.SectionExists("Nope"));
  // "first" is not a number, so ReadInteger falls back to the default 7.
  EXPECT_EQ(f.ReadInteger("messages", "MsgA", 7), 7);
}

TEST(ProfileFileTest, EncodingsAndTheValueCut) {
  TempDir dir;
  // UTF-16 LE with a mark reads Greek correctly; UTF-8 is taken as 8-bit text.
  testing::WriteBytes(dir / "el.lng",
                      EncodeText("[MESSAGES]\r\nMsgImgCLP=Πρόχειρο\r\n", TTextEncoding::teUtf16LE));
  // A UTF-16 LE file with a byte-order mark keeps its Greek text intact.
  EXPECT_EQ(TProfileFile(dir / "el.lng").ReadString("MESSAGES", "MsgImgCLP", ""), "Πρόχειρο");
  testing::WriteString(dir / "utf8.lng", "[MESSAGES]\nMsgImgCLP=Öl\n");
  // Without a mark, each byte is one 8-bit character, so the two-byte UTF-8 "Ö" comes back as two
  // characters.
  EXPECT_EQ(TProfileFile(dir / "utf8.lng").ReadString("MESSAGES", "MsgImgCLP", ""), "Ã–l");
  // A UTF-8 mark spoils the first section header, as it does for the profile service.
  testing::WriteString(dir / "bom.lng", "\xEF\xBB\xBF[MESSAGES]\nA=1\n[B]\nA=2\n");
  // The mark bytes come before '[', so that line is not a header and its key lands in no section,
  // while the later [B] section still reads.
  EXPECT_EQ(TProfileFile(dir / "bom.lng").ReadString("MESSAGES", "A", "none"), "none");
  EXPECT_EQ(TProfileFile(dir / "bom.lng").ReadString("B", "A", "none"), "2");

  const std::string longValue(3000, 'a');
  const TProfileFile f =
      TProfileFile::FromText("[S]\nK=" + longValue + "\nG=" + std::string(2046, 'b') + "ΩΩ\n");
  // Values are cut to 2047 characters: 3000 'a' become 2047.
  EXPECT_EQ(f.ReadString("S", "K", ""), std::string(2047, 'a'));
  EXPECT_EQ(f.ReadString("S", "G", ""), std::string(2046, 'b') + "Ω");
  // The cut applies to the default value too.
  EXPECT_EQ(f.ReadString("S", "missing", longValue).size(), 2047u);
}

// A blank key, an unknown key, a missing file or an empty path all return "" without a message
// unless the third argument asks for errors to be shown.
TEST(LangMessageTest, LooksUpMessagesAndFailsQuietly) {
  TempDir dir;
  const std::string path = dir / "OstrelZET_DE.lng";
  testing::WriteString(path, "[MESSAGES]\nMsgPathSkin=Skin-Ordner w\xE4hlen\n");
  MessageRecorder rec;
  // The file stores the umlaut as a single 8-bit byte, and it comes back as "ä".
  EXPECT_EQ(LangMessage("MsgPathSkin", path), "Skin-Ordner wählen");
  EXPECT_EQ(LangMessage("msgpathskin", path), "Skin-Ordner wählen");
  EXPECT_EQ(LangMessage("MsgNone", path), "");
  EXPECT_EQ(LangMessage("  ", path), "");
  EXPECT_EQ(LangMessage("MsgPathSkin", dir / "missing.lng"), "");
  EXPECT_EQ(LangMessage("MsgPathSkin", ""), "");
  EXPECT_TRUE(rec.messages.empty());

  EXPECT_EQ(LangMessage("MsgPathSkin", dir / "missing.lng", true), "");
  ASSERT_EQ(rec.messages.size(), 1u);
  EXPECT_EQ(rec.messages[0].text, "FEHLER: ungültige Parameter bei Suche nach Message");

  // The file is one byte over kMaxTextFileSize, and the expectation below shows that this is
  // reported under a "FEHLER: \r\n" prefix.
  testing::WriteString(dir / "huge.lng", std::string(kMaxTextFileSize + 1, '['));
  EXPECT_EQ(LangMessage("MsgPathSkin", dir / "huge.lng", true), "");
  ASSERT_EQ(rec.messages.size(), 2u);
  EXPECT_EQ(rec.messages[1].text.rfind("FEHLER: \r\n", 0), 0u);
}

// Each section sets Kind to the number for its component: 10 action, 4 button, 14 combo box, 1
// label, 19 list view, 28 title bar and 11 form.
TEST(TranslateFormTest, AppliesTheKindsItKnows) {
  TempDir dir;
  FakeForm f;
  RecordingScreen screen;
  const std::string error = Translate(f, dir,
                                      "[fMainZET.actOpen]\n"
                                      "Kind=10\nCaption=Open\nHINT=Open an image file\n"
                                      "[fMainZET.btnOpen]\n"
                                      "Kind=4\nCaption=never\n"
                                      "[fMainZET.scbLang]\n"
                                      "Kind=14\nHINT=Language\nItemCount=3\n"
                                      "Item1=German\nItem2=English\nItem3=Greek\n"
                                      "[fMainZET.lblInfo]\n"
                                      "Kind=1\nCaptionCount=3\nCaption=unused\n"
                                      "Caption1=one\nCaption2=two\nCaption3=three\n"
                                      "[fMainZET.lvList]\n"
                                      "Kind=19\nColCount=2\nCOL1=Name\nCOL2=Author\n"
                                      "[fMainZET.sTitleBar1]\n"
                                      "Kind=28\nItemCount=1\nItemCaption1=\nItemHint1=tip\n"
                                      "[fMainZET]\n"
                                      "Kind=11\nCaption=Viewer\n");
  EXPECT_EQ(error, "");
  EXPECT_EQ(f.actOpen->Caption(), "Open");
  EXPECT_EQ(f.actOpen->Hint(), "Open an image file");
  EXPECT_EQ(f.btnOpen->Caption(), "design");  // its action speaks for it
  EXPECT_EQ(f.scbLang->Items(), (std::vector<std::string>{"German", "English", "Greek"}));
  EXPECT_EQ(f.scbLang->ItemIndex(), 1);  // the selection survives
  EXPECT_EQ(f.scbLang->Hint(), "Language");
  // CaptionCount above 1 makes the label join Caption1..CaptionN with CRLF and ignore the plain
  // Caption key.
  EXPECT_EQ(f.lbl->Caption(), "one\r\ntwo\r\nthree");
  EXPECT_EQ(f.lv->Columns(), (std::vector<std::string>{"Name", "Author"}));
  EXPECT_EQ(f.tb->TitleItems()[0].caption, "");  // empty values leave the item alone
  EXPECT_EQ(f.tb->TitleItems()[0].hint, "tip");
  EXPECT_EQ(f.form.Caption(), "Viewer");
  EXPECT_EQ(f.miOpen1->Caption(), "");  // no section: untouched
  // Hourglass while working, the old cursor afterwards, and a chance to repaint.
  EXPECT_EQ(screen.history, (std::vector<TCursor>{TCursor::crHourGlass, TCursor::crHandPoint}));
  EXPECT_EQ(screen.processed, 1);
}

// Each case gets a fresh directory and form, so no earlier case leaves state behind. The "absurd
// count" case traces to 10000 lines: one 'x' plus 9999 empty lines, each after a two-character
// break, give 1 + 9999 × 2 = 19999 characters.
TEST(TranslateFormTest, SmallCasesOfTheKindTable) {
  struct Case {
    const char* name;
    const char* file;
    void (*prepare)(FakeForm&);
    std::string (*probe)(FakeForm&);
    const char* expected;
  };
  const auto none = [](FakeForm&) {};
  const Case cases[] = {
      {"label with one line reads Caption only",
       "[fMainZET.lblInfo]\nKind=1\nCaptionCount=1\nCaption=single\nCaption1=no\n", none,
       [](FakeForm& f) { return f.lbl->Caption(); }, "single"},
      {"a missing Caption empties the caption", "[fMainZET.actOpen]\nKind=10\nHINT=h\n", none,
       [](FakeForm& f) { return f.actOpen->Caption(); }, ""},
      {"menu items are translated even with an action",
       "[fMainZET.miOpen1]\nKind=9\nCaption=Open...\n", none,
       [](FakeForm& f) { return f.miOpen1->Caption(); }, "Open..."},
      {"a button without action takes its section", "[fMainZET.btnOpen]\nKind=4\nCaption=Go\n",
       [](FakeForm& f) { f.btnOpen->SetHasAction(false); },
       [](FakeForm& f) { return f.btnOpen->Caption(); }, "Go"},
      {"kind 11 in a component section applies to the form",
       "[fMainZET.actOpen]\nKind=11\nCaption=Form!\n", none,
       [](FakeForm& f) { return f.form.Caption() + "|" + f.actOpen->Caption(); }, "Form!|_Öffnen"},
      {"combo without selection takes ItemIndex",
       "[fMainZET.scbLang]\nKind=14\nItemCount=2\nItem1=a\nItem2=b\nItemIndex=0\n",
       [](FakeForm& f) { f.scbLang->SetItemIndex(-1); },
       [](FakeForm& f) { return f.scbLang->Items()[f.scbLang->ItemIndex()]; }, "a"},
      {"an absurd count is cut, not run",
       "[fMainZET.lblInfo]\nKind=1\nCaptionCount=2000000000\nCaption1=x\n", none,
       [](FakeForm& f) { return std::to_string(f.lbl->Caption().size()); },
       "19999"},  // "x" and 9999 empty lines after two-character line breaks
      {"keys compare without case", "[FMAINZET.ACTOPEN]\nkind=10\ncaption=Yes\n", none,
       [](FakeForm& f) { return f.actOpen->Caption(); }, "Yes"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    FakeForm f;
    c.prepare(f);
    EXPECT_EQ(Translate(f, dir, c.file), "") << c.name;
    EXPECT_EQ(c.probe(f), c.expected) << c.name;
  }
}

// Kind 24 is outside the table, and a missing Kind fails the same way. Each such section is shown
// as an error message at once, even with showErrors false, is joined into the result with CRLF,
// and is skipped while later sections still apply.
TEST(TranslateFormTest, UnknownKindsAreReportedAtOnceAndTranslationGoesOn) {
  TempDir dir;
  FakeForm f;
  MessageRecorder rec;
  const std::string error = Translate(f, dir,
                                      "[fMainZET.actOpen]\nKind=24\nCaption=no\n"
                                      "[fMainZET.miOpen1]\nCaption=no Kind at all\n"
                                      "[fMainZET.lblInfo]\nKind=1\nCaption=still done\n",
                                      /*showErrors=*/false);
  EXPECT_EQ(error, "fMainZET.actOpen not found\r\nfMainZET.miOpen1 not found");
  ASSERT_EQ(rec.messages.size(), 2u);
  EXPECT_EQ(rec.messages[0].text, "fMainZET.actOpen not found");
  EXPECT_EQ(rec.messages[0].icon, TMsgIcon::miError);
  EXPECT_EQ(f.actOpen->Caption(), "_Öffnen");
  EXPECT_EQ(f.lbl->Caption(), "still done");
}

// A Kind whose class does not match the component ends the run with a "FEHLER: \r\n" error that
// names the section. With showErrors false no message is shown, and the cursor is restored even on
// this path.
TEST(TranslateFormTest, AWrongClassStopsTranslation) {
  TempDir dir;
  FakeForm f;
  MessageRecorder rec;
  RecordingScreen screen;
  // An action section that claims a label stops the run; everything after it stays.
  const std::string error = Translate(f, dir,
                                      "[fMainZET.actOpen]\nKind=1\nCaption=wrong\n"
                                      "[fMainZET.lblInfo]\nKind=24\n"
                                      "[fMainZET.lvList]\nKind=19\nColCount=5\nCOL1=a\n");
  EXPECT_EQ(error.rfind("FEHLER: \r\n", 0), 0u);
  EXPECT_NE(error.find("fMainZET.actOpen"), std::string::npos);
  EXPECT_TRUE(rec.messages.empty());
  EXPECT_EQ(f.actOpen->Caption(), "_Öffnen");
  EXPECT_EQ(screen.cursor, TCursor::crHandPoint);

  // A form section with another kind than 11, and a column past the list's end.
  FakeForm g;
  // The form's own section accepts only kind 11, so kind 10 fails and the design caption stays.
  EXPECT_EQ(Translate(g, dir, "[fMainZET]\nKind=10\nCaption=x\n").rfind("FEHLER: \r\n", 0), 0u);
  EXPECT_EQ(g.form.Caption(), "design caption");
  FakeForm h;
  // The list has two columns, so ColCount=3 fails on COL3.
  const std::string columns =
      Translate(h, dir, "[fMainZET.lvList]\nKind=19\nColCount=3\nCOL1=a\nCOL2=b\nCOL3=c\n",
                /*showErrors=*/true);
  EXPECT_EQ(columns.rfind("FEHLER: \r\n", 0), 0u);
  // With showErrors true, the one message shown carries exactly the returned error text.
  ASSERT_EQ(rec.messages.size(), 1u);  // shown because the caller asked for it
  EXPECT_EQ(rec.messages[0].text, columns);
}

TEST(TranslateFormTest, BadParametersAndBadFiles) {
  TempDir dir;
  FakeForm f;
  MessageRecorder rec;
  std::string error;
  // A missing file and a null form give the same parameter error, and no message box appears.
  TranslateForm(&f.form, dir / "missing.lng", false, error);
  EXPECT_EQ(error, "FEHLER: ungültige Parameter bei Suche nach Message");
  TranslateForm(nullptr, dir / "missing.lng", false, error);
  EXPECT_EQ(error, "FEHLER: ungültige Parameter bei Suche nach Message");
  EXPECT_TRUE(rec.messages.empty());

  // Binary junk: whatever it holds, no crash and no section matches.
  std::vector<uint8_t> junk(8192);
  // A fixed formula fills the junk, so every run feeds the reader the same bytes.
  for (size_t i = 0; i < junk.size(); ++i) junk[i] = static_cast<uint8_t>((i * 131) ^ (i >> 3));
  testing::WriteBytes(dir / "junk.lng", junk);
  TranslateForm(&f.form, dir / "junk.lng", false, error);
  EXPECT_EQ(f.actOpen->Caption(), "_Öffnen");

  testing::WriteString(dir / "empty.lng", "");
  // An empty file counts as success and leaves the error empty, unlike a missing file.
  TranslateForm(&f.form, dir / "empty.lng", false, error);
  EXPECT_EQ(error, "");
}

TEST(KindTableTest, KnownAndUnknownKinds) {
  // Two different kinds, 2 and 29, map to the same class name, so the table is not one-to-one.
  EXPECT_EQ(KindClassName(10), "TAction");
  EXPECT_EQ(KindClassName(2), KindClassName(29));
  EXPECT_EQ(KindClassName(43), "TsRollOutPanel");
  // Zero, negative, out-of-range and gap values all give an empty name, which TranslateForm treats
  // as an unknown kind.
  for (const int k : {0, 24, 31, 32, 33, 40, 41, 42, 44, -1, 1000}) {
    EXPECT_TRUE(KindClassName(k).empty()) << k;
  }
}

}  // namespace
}  // namespace zet
