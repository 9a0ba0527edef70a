// Mail hand-off: the argument lists the mail programs get, where they are looked for,
// and the two mail commands of the main window.
#include "app/core/mail.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "app/core/main_form.h"
#include "fakes.h"
#include "image_fixtures.h"
#include "test_util.h"

namespace zet {
namespace {

using namespace zet::testing;
using Args = std::vector<std::string>;

// A name that a shell, a comma-separated list or a quoted value would all break.
const std::string kAwkward = "/tmp/my pics/a, \"b\" 'c' & $(x).jpg";

// The empty attachment is dropped and the awkward path stays one argument for xdg-email. For the
// mail client it becomes a file URL with blanks, commas, quotes, "&", "$" and parentheses
// percent-encoded, inside single quotes.
TEST(MailArgs, BlanksCommasAndQuotesArriveIntact) {
  TMailRequest mail;
  mail.attachments = {kAwkward, ""};
  EXPECT_EQ(XdgEmailArgs(mail), (Args{"--utf8", "--attach", kAwkward}));
  EXPECT_EQ(
      MailClientArgs(mail),
      (Args{"-compose",
            "attachment='file:///tmp/my%20pics/a%2C%20%22b%22%20%27c%27%20%26%20%24%28x%29.jpg'"}));

  TMailRequest support;
  support.subject = "Ostrel_ZET";
  support.recipients = {"support@ostrel.de", "-x@y.z=Doe, John", "a@b.c=Anna", "d@e.f=  "};
  EXPECT_EQ(XdgEmailArgs(support),
            (Args{"--utf8", "--subject", "Ostrel_ZET", "--to", "support@ostrel.de", "--to",
                  "\"Doe, John\" <-x@y.z>", "--to", "Anna <a@b.c>", "--to", "d@e.f="}));
  // The mail client gets all recipients joined by commas in one to='...' value. The subject
  // follows in the same single argument after -compose.
  EXPECT_EQ(MailClientArgs(support),
            (Args{"-compose",
                  "to='support@ostrel.de,\"Doe, John\" <-x@y.z>,Anna <a@b.c>,d@e.f=',"
                  "subject='Ostrel_ZET'"}));
}

// A value is wrapped in the quote it does not contain. "it's" has an apostrophe, so it gets double
// quotes. The body contains both kinds, so it gets single quotes and its apostrophe becomes
// U+2019. FormatRecipient escapes quotes and backslashes in a name with a backslash.
TEST(MailArgs, ClientValuesTakeTheQuoteTheyDoNotContain) {
  TMailRequest mail;
  mail.subject = "it's";
  mail.body = "say \"hi\", it's me";
  EXPECT_EQ(MailClientArgs(mail)[1], "subject=\"it's\",body='say \"hi\", it\u2019s me'");
  EXPECT_EQ(FormatRecipient("q@r.s=A \"B\" \\C"), "\"A \\\"B\\\" \\\\C\" <q@r.s>");
}

// Only the executable xdg-email in b is found; the one in a lacks execute bits. The search list
// also holds a relative entry and an empty one between "::". A folder named thunderbird does not
// count, and a name with a path part finds nothing.
TEST(MailArgs, ProgramsAreFoundOnlyAsExecutablesInAbsoluteFolders) {
  TempDir a, b;
  WriteString(a / "xdg-email", "");
  ::chmod((a / "xdg-email").c_str(), 0644);  // not executable
  WriteString(b / "xdg-email", "");
  ::chmod((b / "xdg-email").c_str(), 0755);
  ::mkdir((a / "thunderbird").c_str(), 0755);  // a folder
  const std::string list = "relative:" + a.Path() + "::" + b.Path();
  EXPECT_EQ(FindProgram("xdg-email", list), b / "xdg-email");
  EXPECT_EQ(FindProgram("thunderbird", list), "");
  EXPECT_EQ(FindProgram("../xdg-email", list), "");
}

// The main window's mail commands over fakes; the programs are found in a folder of
// their own.
class MailCommandTest : public ::testing::Test, protected FakeMainPorts {
 protected:
  // The settings are UTF=1 and English, and the language file holds the three messages the
  // commands show. pathList is an empty bin folder, so no mail program is found until Install puts
  // one there.
  MailCommandTest() : form("fMainZET") {
    WriteString(dir / "OstrelZET.ini", "[GENERAL]\nUTF=1\nLanguage=EN\n");
    WriteString(dir / "OstrelZET_EN.lng",
                "[MESSAGES]\nMsgErrorGeneral=Something failed\nMsgImgCLP=Clipboard\n"
                "MsgMailNoProgram=No mail program\n");
    ::mkdir((dir / "bin").c_str(), 0755);
    main = std::make_unique<TfMainZET>(form, ports, dir.Path());
    main->xdgConfigHome = dir / "config";
    main->pathList = dir / "bin";
    main->FormCreate({});
  }

  // The script gets execute bits, since FindProgram skips files without them.
  void Install(const char* program) {
    WriteString(dir / "bin/" + program, "#!/bin/sh\n");
    ::chmod((dir / "bin/" + program).c_str(), 0755);
  }

  TempDir dir;
  TForm form;
  std::unique_ptr<TfMainZET> main;
  MessageRecorder rec;
};

// After a file is loaded and an image pasted, mail still attaches the loaded file sFN. Its comma,
// blank and quote reach xdg-email unchanged as one argument, with no box and no status text.
TEST_F(MailCommandTest, SendAsMailAttachesTheFileLoadedLastAlsoAfterAPaste) {
  Install("xdg-email");
  const std::string file = dir / "a, b 'c'.bmp";
  WriteBytes(file, MakeBmp(2, 2, Rgb{1, 2, 3}));
  main->sFN = file;
  main->ShowImage();
  view.clipboardW = view.clipboardH = 3;
  main->actPasteExecute();
  main->actMailExecute();
  ASSERT_EQ(starter.started.size(), 1u);
  EXPECT_EQ(starter.started[0].program, dir / "bin/xdg-email");
  EXPECT_EQ(starter.started[0].args, (Args{"--utf8", "--attach", file}));
  EXPECT_TRUE(rec.messages.empty());
  EXPECT_EQ(status.message, "");
}

// Without xdg-email both commands start nothing, show no box and put MsgMailNoProgram in the
// status bar. Once the program exists but starting it fails, the starter's error text reaches the
// status bar instead.
TEST_F(MailCommandTest, WithoutXdgEmailNothingIsShownButTheStatusBarSaysWhy) {
  main->actMailExecute();
  main->actSupportMailExecute();
  EXPECT_TRUE(starter.started.empty());
  EXPECT_TRUE(rec.messages.empty());
  EXPECT_EQ(status.message, "No mail program");

  Install("xdg-email");
  starter.failure = "exec failed";
  main->actSupportMailExecute();
  EXPECT_TRUE(rec.messages.empty());
  EXPECT_NE(status.message.find("exec failed"), std::string::npos) << status.message;
}

// actOLMailExecute switches from the default xdg-email transport to the mail-client transport.
TEST_F(MailCommandTest, MailClientTransportAndItsErrors) {
  main->actOLMailExecute();
  ASSERT_TRUE(main->bOLMail);
  // A missing client: Send as mail reports it in its own box, support mail leaves it to
  // the caller's default box.
  main->actMailExecute();
  ASSERT_EQ(rec.messages.size(), 1u);
  EXPECT_EQ(rec.messages[0].icon, TMsgIcon::miError);
  // The box text starts with "Funktion: " and the action's name, then MsgErrorGeneral, each
  // followed by CRLF.
  EXPECT_TRUE(rec.messages[0].text.starts_with("Funktion: actMailExecute\r\nSomething failed\r\n"))
      << rec.messages[0].text;
  EXPECT_THROW(main->actSupportMailExecute(), EZEMailError);

  Install("thunderbird");
  main->actSupportMailExecute();
  ASSERT_EQ(starter.started.size(), 1u);
  EXPECT_EQ(starter.started[0].program, dir / "bin/thunderbird");
  // Support mail always goes to the one support address with subject Ostrel_ZET, in the mail
  // client's -compose form.
  EXPECT_EQ(starter.started[0].args,
            (Args{"-compose", "to='support@ostrel.de',subject='Ostrel_ZET'"}));
}

}  // namespace
}  // namespace zet
