// The update checker against a loopback HTTPS server with a certificate of its own:
// evaluating tables, fetching them, and storing archives safely.
#include "app/core/download.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>

#include "app/core/common_func.h"
#include "app/core/screen.h"
#include "app/tests/loopback_server.h"
#include "fakes.h"
#include "test_util.h"

namespace zet {
namespace {

using namespace zet::testing;
namespace fs = std::filesystem;

// Records the last title, result text and notes TfDownload gives the form. DownloadChoice returns
// whatever the test puts in choice, and timers counts StartTimer calls so a test can tell whether
// a check scheduled its evaluation.
struct FakeDownloadForm : IDownloadForm {
  void SetTitle(const std::string& t) override { title = t; }
  void ShowResult(const std::string& text) override { result = text; }
  void ShowNotes(const std::vector<std::string>& lines) override { notes = lines; }
  int DownloadChoice() const override { return choice; }
  void StartTimer() override { ++timers; }
  std::string title, result;
  std::vector<std::string> notes;
  int choice = 0;
  int timers = 0;
};

// One loopback server serves the whole suite: it is created in SetUpTestSuite and deleted in
// TearDownTestSuite. Each test gets fresh clients, a fresh temporary program folder and a new
// TfDownload.
class DownloadTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server = new LoopbackServer; }
  static void TearDownTestSuite() {
    delete server;
    server = nullptr;
  }

  // Both clients trust the server's own certificate through caFile and give up on a stalled
  // transfer after one second. Only the second client keeps cookies.
  DownloadTest() {
    options.caFile = server->CaFile();
    options.stallSeconds = 1;
    options.connectTimeoutSeconds = 5;
    http1 = MakeHttpClient(options);
    options.cookies = true;
    http2 = MakeHttpClient(options);
    // The cache folder lies inside the temporary directory, so a table redirected away from an
    // unwritable program folder stays within the test's own files.
    dl = std::make_unique<TfDownload>(form, *http1, *http2, dir.Path(), dir / "cache",
                                      server->Url());
    dl->sProggi = "OSTRELZET";
    dl->sLangFile = dir / "OstrelZET_DE.lng";
    dl->FormCreate();
  }
  // The loopback server needs python3 and openssl. When it did not start, the ASSERT stops each
  // test here with that reason instead of failing later on a network error.
  void SetUp() override { ASSERT_TRUE(server->Running()) << "python3 or openssl missing"; }

  // Evaluates table as if it had just been fetched.
  void Evaluate(const std::string& table, const std::string& installed = "1.0.0.0") {
    dl->installedVersion = installed;
    // Writing the table where TablePath points and then calling the timer handler reproduces the
    // moment after a fetch, with no network traffic.
    WriteString(dl->TablePath(), table);
    dl->TimerHTTP1Timer();
    // The table file must be gone after evaluation, whatever the outcome.
    EXPECT_FALSE(fs::exists(dl->TablePath()));
  }
  // Returns the text of the last box shown, or empty text when none appeared, so a case can check
  // which answer, if any, the user got.
  std::string Info() const { return rec.messages.empty() ? "" : rec.messages.back().text; }

  static LoopbackServer* server;
  TempDir dir;
  THttpOptions options;
  std::unique_ptr<IHttpClient> http1, http2;
  FakeDownloadForm form;
  std::unique_ptr<TfDownload> dl;
  MessageRecorder rec;
  FakeScreen screen;
};
LoopbackServer* DownloadTest::server = nullptr;

// Box texts for an unreadable release number and for an installation that is already current.
constexpr const char* kNotReadable =
    "Fehler: Ihre Version ist nicht lesbar. Bitte wenden Sie sich an support@ostrel.de.";
constexpr const char* kLatest = "Sie haben die aktuellste Version installiert!";

TEST_F(DownloadTest, TablesAreComparedWithTheRunningVersion) {
  struct Case {
    const char* name;
    std::string table;
    std::string installed;
    std::string result;  // the result label, or "" when a box answers
    std::string box;
  };
  const Case cases[] = {
      {"newer major", "[OSTRELZET]\nRelease=2.2\nDate2=45000\nDate=1.1.2000\n", "1.0.0.0",
       "Aktuell installiertes Release: 1.0\r\n\r\nVerfügbares Release: 2.2\r\nReleasedatum: "
       "15.03.2023",
       ""},
      {"date text without day number", "[ostrelzet]\nRelease=1.1\nDate=24.12.2020\n", "1.0.0.0",
       "Aktuell installiertes Release: 1.0\r\n\r\nVerfügbares Release: 1.1\r\nReleasedatum: "
       "24.12.2020",
       ""},
      {"no date at all", "[OSTRELZET]\nRelease=1.1\nDate2=-1\n", "1.0.9.9",
       "Aktuell installiertes Release: 1.0\r\n\r\nVerfügbares Release: 1.1\r\nReleasedatum: "
       "31.12.1899",
       ""},
      {"same release", "[OSTRELZET]\nRelease=1.0\nDate2=45000\n", "1.0.3.4", "", kLatest},
      {"minor compared as a number", "[OSTRELZET]\nRelease=1.5\n", "1.12.0.0", "", kLatest},
      {"older major", "[OSTRELZET]\nRelease=0.99\n", "1.0.0.0", "", kLatest},
      {"no dot", "[OSTRELZET]\nRelease=3\n", "1.0.0.0", "", kNotReadable},
      {"three numbers", "[OSTRELZET]\nRelease=2.2.1\n", "1.0.0.0", "", kNotReadable},
      {"not a number", "[OSTRELZET]\nRelease=x.y\n", "1.0.0.0", "", kNotReadable},
      {"broken own version", "[OSTRELZET]\nRelease=1.1\n", "1", "", kNotReadable},
      {"missing section", "[OTHER]\nRelease=9.9\n", "1.0.0.0", "",
       "Fehler: Ihr Programm wurde in der Update-Tabelle nicht gefunden. Bitte wenden Sie sich "
       "an support@ostrel.de."},
      {"empty table", "", "1.0.0.0", "",
       "Fehler: Ihr Programm wurde in der Update-Tabelle nicht gefunden. Bitte wenden Sie sich "
       "an support@ostrel.de."},
  };
  // SCOPED_TRACE labels failures with the case name. The result and the recorded boxes are cleared
  // first, so each case is judged only by its own evaluation.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    form.result.clear();
    rec.messages.clear();
    Evaluate(c.table, c.installed);
    EXPECT_EQ(form.result, c.result);
    EXPECT_EQ(Info(), c.box);
  }
}

// A Date text that cannot be parsed makes the timer handler throw std::runtime_error, yet the
// table file is still removed.
TEST_F(DownloadTest, AnUnreadableDateIsAnErrorAndTheTableStillGoes) {
  dl->installedVersion = "1.0.0.0";
  WriteString(dl->TablePath(), "[OSTRELZET]\nRelease=2.0\nDate=someday\n");
  EXPECT_THROW(dl->TimerHTTP1Timer(), std::runtime_error);
  EXPECT_FALSE(fs::exists(dl->TablePath()));
}

// While a language file name is set, no notes are shown even though the table has CountDE lines.
// Once the name is cleared, the notes are a heading, a line holding one space, then DE1 to
// DE<CountDE> in order.
TEST_F(DownloadTest, ReleaseNotesOnlyWithoutALanguageFile) {
  const std::string table = "[OSTRELZET]\nRelease=2.0\nCountDE=2\nDE1=Neu\nDE2=Schneller\n";
  Evaluate(table);
  EXPECT_TRUE(form.notes.empty());
  dl->sLangFile.clear();
  Evaluate(table);
  EXPECT_EQ(form.notes, (std::vector<std::string>{"Versionshinweise:", " ", "Neu", "Schneller"}));
}

// Covers the whole path. FormActivate builds the title from the product name, and
// actDLCheckExecute saves the table in the program folder and starts the timer once. Only the
// timer handler evaluates the table, takes the UpdateDL address into sDL and deletes the table. A
// newer release shows no box.
TEST_F(DownloadTest, CheckFetchesTheTableThenEvaluatesFromTheTimer) {
  server->Put("/upd/updates.ini",
              "[OSTRELZET]\r\nRelease=9.1\r\nDate2=45000\r\nUpdateDL=" + server->Url() +
                  "/files/zet.7z\r\nUpdateDLZip=" + server->Url() + "/files/zet.zip\r\n");
  dl->FormActivate("OSTREL Zetview");
  EXPECT_EQ(form.title, "Update-Checker: OSTREL Zetview");
  dl->actDLCheckExecute();
  EXPECT_EQ(form.timers, 1);
  EXPECT_TRUE(fs::exists(dir / "updates.ini"));
  dl->TimerHTTP1Timer();
  EXPECT_TRUE(form.result.find("Verfügbares Release: 9.1") != std::string::npos) << form.result;
  EXPECT_EQ(dl->sDL, server->Url() + "/files/zet.7z");
  EXPECT_FALSE(fs::exists(dir / "updates.ini"));
  EXPECT_TRUE(rec.messages.empty());

  // A program folder that takes no files: the table goes to the user's cache folder.
  dl->dirWritable = [](const std::string&) { return false; };
  // Replacing the dirWritable hook is enough to redirect TablePath, with no change to real folder
  // permissions.
  EXPECT_EQ(dl->TablePath(), dir / "cache/updates.ini");
  dl->actDLCheckExecute();
  EXPECT_TRUE(fs::exists(dir / "cache/updates.ini"));
}

// Each failure must end in exactly one error box with a fixed first line and a hint at the cause.
// The failures are a 404, a server that stalls past stallSeconds, an untrusted certificate and a
// non-HTTP scheme. Each must also start no timer and leave the program folder empty.
TEST_F(DownloadTest, FailedChecksSayWhyAndLeaveNoTable) {
  struct Case {
    const char* name;
    std::string server;
    bool trusted;
    std::string inMessage;
  };
  // Everything from the last colon of the server address; the ftp case appends it, so only the
  // scheme differs.
  const std::string port = server->Url().substr(server->Url().rfind(':'));
  const Case cases[] = {
      {"not found", server->Url() + "/missing", true, "404"},
      {"stalling server", server->Url() + "/stall", true, "too slow"},
      {"certificate not trusted", server->Url(), false, "certificate"},
      {"other scheme", "ftp://127.0.0.1" + port, true, "is not an HTTP address"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    rec.messages.clear();
    THttpOptions o = options;
    // Without caFile the client has no reason to accept the server's own certificate, so the
    // handshake fails.
    if (!c.trusted) o.caFile.clear();
    auto client = MakeHttpClient(o);
    // The same client serves both roles and there is no cache folder, so this check does not
    // depend on the fixture's dl object.
    TfDownload check(form, *client, *client, dir.Path(), "", c.server);
    check.sProggi = "OSTRELZET";
    const auto start = std::chrono::steady_clock::now();
    check.actDLCheckExecute();
    // The 15-second bound shows that a stalling server is cut off rather than waited on
    // indefinitely.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15));
    ASSERT_EQ(rec.messages.size(), 1u);
    EXPECT_EQ(rec.messages[0].icon, TMsgIcon::miError);
    EXPECT_TRUE(rec.messages[0].text.starts_with(
        "Beim Prüfen auf neue Updates ist ein Fehler aufgetreten:\r\n"));
    EXPECT_NE(rec.messages[0].text.find(c.inMessage), std::string::npos) << rec.messages[0].text;
    EXPECT_EQ(form.timers, 0);
    EXPECT_TRUE(fs::is_empty(dir.Path())) << "left behind in the program folder";
  }
}

TEST_F(DownloadTest, PlainHttpAddressesAreFetchedOverHttps) {
  server->Put("/upd/updates.ini", "[OSTRELZET]\nRelease=1.0\n");
  auto client = MakeHttpClient(options);
  TfDownload check(form, *client, *client, dir.Path(), "",
                   "http://127.0.0.1" + server->Url().substr(17));
  check.actDLCheckExecute();
  // gtest evaluates the streamed text only when the expectation fails, and then a message exists,
  // so indexing element 0 is reached only when it is present.
  EXPECT_TRUE(rec.messages.empty()) << rec.messages[0].text;
  EXPECT_EQ(form.timers, 1);
}

// Choice 0 downloads the sDLZip address and choice 1 the sDL address. Choice -1 downloads nothing,
// creates no Update folder and shows no box. The stored name is the address's last segment made
// safe, so /files/../x is saved as Update/x. After a download, Update holds exactly one file, one
// box reports it, and the cursor is back to default.
TEST_F(DownloadTest, ArchivesGoIntoTheUpdateFolderUnderASafeName) {
  server->Put("/files/zet.zip", "zip archive");
  server->Put("/files/zet.7z", "7z archive");
  server->Put("/x", "dot dot");
  struct Case {
    const char* name;
    int choice;
    std::string dl, zip;
    std::string file;  // "" when nothing is downloaded
    std::string content;
  };
  const std::string url = server->Url();
  const Case cases[] = {
      {"zip", 0, url + "/files/zet.7z", url + "/files/zet.zip", "zet.zip", "zip archive"},
      {"7z", 1, url + "/files/zet.7z", url + "/files/zet.zip", "zet.7z", "7z archive"},
      {"dot dot", 0, "", url + "/files/../x", "x", "dot dot"},
      {"no choice", -1, url + "/files/zet.7z", url + "/files/zet.zip", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    rec.messages.clear();
    // Removing Update before each case keeps the one-file count per case.
    fs::remove_all(dir / "Update");
    form.choice = c.choice;
    dl->sDL = c.dl;
    dl->sDLZip = c.zip;
    dl->actDLDownloadExecute();
    if (c.file.empty()) {
      EXPECT_FALSE(fs::exists(dir / "Update"));
      EXPECT_TRUE(rec.messages.empty());
      continue;
    }
    EXPECT_EQ(dl->DownloadedFile(), dir / "Update/" + c.file);
    EXPECT_EQ(ReadBytes(dir / "Update/" + c.file).size(), c.content.size());
    EXPECT_EQ(std::distance(fs::directory_iterator(dir / "Update"), fs::directory_iterator()), 1);
    ASSERT_EQ(rec.messages.size(), 1u);
    EXPECT_TRUE(rec.messages[0].text.starts_with("Das Herunterladen der Updatedatei wurde"));
    EXPECT_EQ(screen.cursor, TCursor::crDefault);
  }
}

// A directory address, the bare server root, a 404, a stalling transfer and an empty address each
// throw std::runtime_error and restore the cursor. fs::is_empty throws on a missing path, so these
// checks also require that the Update folder exists but holds nothing. No box is shown for any of
// them.
TEST_F(DownloadTest, FailedOrUnsafeDownloadsWriteNothing) {
  const std::string url = server->Url();
  form.choice = 0;
  for (const std::string& address :
       {url + "/files/", url, url + "/missing.zip", url + "/stall.zip", std::string()}) {
    SCOPED_TRACE(address);
    dl->sDLZip = address;
    EXPECT_THROW(dl->actDLDownloadExecute(), std::runtime_error);
    EXPECT_TRUE(fs::is_empty(dir / "Update"));
    EXPECT_EQ(screen.cursor, TCursor::crDefault);
  }
  EXPECT_TRUE(rec.messages.empty());
}

// A symbolic link planted at the target name is replaced by a regular file with the 11 downloaded
// bytes, and the file it pointed to keeps its 4 bytes. The new file grants no permissions to group
// or others: mode & 077 is zero.
TEST_F(DownloadTest, ALinkPlantedUnderTheNameIsReplacedNotFollowed) {
  server->Put("/files/zet.zip", "new archive");
  const std::string victim = dir / "victim.txt";
  WriteString(victim, "keep");
  fs::create_directories(dir / "Update");
  fs::create_symlink(victim, dir / "Update/zet.zip");
  form.choice = 0;
  dl->sDLZip = server->Url() + "/files/zet.zip";
  dl->actDLDownloadExecute();
  EXPECT_FALSE(fs::is_symlink(dir / "Update/zet.zip"));
  EXPECT_EQ(ReadBytes(dir / "Update/zet.zip").size(), 11u);
  EXPECT_EQ(ReadBytes(victim).size(), 4u);
  struct stat st {};
  ASSERT_EQ(::stat((dir / "Update/zet.zip").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 077, 0u);
}

// Only the last path segment is kept, without query or fragment, and a backslash also separates.
// Percent escapes are decoded, and a decoded slash or NUL becomes "_". Leading dots are stripped,
// so "..%2F..%2Fetc" gives "_.._etc". When nothing usable remains the result is empty, and a
// malformed escape such as %zz stays as written.
TEST(DownloadNames, LastSegmentMadeSafe) {
  const std::pair<const char*, const char*> cases[] = {
      {"https://h/a/update.zip", "update.zip"},
      {"https://h/a/../x", "x"},
      {"https://h/f.zip?x=/y#z", "f.zip"},
      {"https://h/a\\b.zip", "b.zip"},
      {"https://h/a/..%2F..%2Fetc", "_.._etc"},
      {"https://h/a/%2e%2E", ""},
      {"https://h/a/.hidden", "hidden"},
      {"https://h/a%00b%zz", "a_b%zz"},
      {"https://h/dir/", ""},
      {"https://h", ""},
      {"", ""},
  };
  for (const auto& [url, name] : cases) EXPECT_EQ(SafeDownloadName(url), name) << url;
}

// Day numbers count from 30.12.1899 as day 0. Days 60 and 61 are 28.02.1900 and 01.03.1900, so no
// 29 February 1900 exists. ParseDate accepts D.M.YYYY and YYYY-MM-DD and checks that the day
// exists (29.02.2021 fails, 2020-02-29 passes). It rejects month 13, missing parts, trailing
// characters, mixed separators and empty text.
TEST(DownloadDates, DayNumbersAndDateTexts) {
  const std::pair<long long, TDate> days[] = {{0, {1899, 12, 30}},   {2, {1900, 1, 1}},
                                              {25569, {1970, 1, 1}}, {45000, {2023, 3, 15}},
                                              {60, {1900, 2, 28}},   {61, {1900, 3, 1}}};
  for (const auto& [n, d] : days) {
    const TDate got = DateFromDayNumber(n);
    // std::tie compares year, month and day in one expectation, and the streamed n names the day
    // number that failed.
    EXPECT_EQ(std::tie(got.year, got.month, got.day), std::tie(d.year, d.month, d.day)) << n;
  }
  EXPECT_TRUE(ParseDate("31.12.1899"));
  EXPECT_EQ(ParseDate("2020-02-29")->day, 29);
  for (const char* bad : {"29.02.2021", "1.13.2000", "1.1", "1.1.2000x", "1-1.2000", ""})
    EXPECT_FALSE(ParseDate(bad)) << bad;
}

}  // namespace
}  // namespace zet
