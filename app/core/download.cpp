/*
 * Checks for and downloads program updates. actDLCheckExecute fetches the update table into
 * TablePath and starts the form's timer. TimerHTTP1Timer then calls Evaluate, which reads the
 * program's section, compares versions and deletes the table. actDLDownloadExecute fetches the
 * chosen archive into the program's update folder, using SafeDownloadName to name it. Every fetch
 * goes through TNewFile, so a file appears only when complete.
 */
#include "app/core/download.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

#include "app/core/common_func.h"
#include "app/core/lang.h"
#include "app/core/main_form.h"
#include "app/core/mem_ini.h"
#include "app/core/messages.h"
#include "app/core/profile_file.h"
#include "app/core/screen.h"
#include "app/core/str_util.h"

namespace zet {
namespace {

std::string SupportSentence(std::string_view start) {
  return std::string(start) + " Bitte wenden Sie sich an " + std::string(kSupportMailAddress) + ".";
}

// Creates each prefix of the path in turn. For example, "/a/b" tries "/a" and then "/a/b",
// skipping any that already exist and throwing on the first mkdir failure other than EEXIST.
void ForceDirectories(const std::string& dir) {
  std::string path;
  size_t pos = 0;
  while (pos < dir.size()) {
    const size_t slash = dir.find('/', pos + 1);
    path = dir.substr(0, slash == std::string::npos ? dir.size() : slash);
    pos = slash == std::string::npos ? dir.size() : slash;
    if (path.empty()) continue;
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) continue;
    if (::mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) {
      throw EZEFileError("Cannot create folder \"" + path + "\". " + std::strerror(errno));
    }
  }
}

// A file that appears under its name only once it is complete. It is written as a new
// temporary file beside it (created exclusively, mode 0600) and renamed over the name at
// the end, so a link planted under the name is replaced, never followed, and a failed
// transfer leaves nothing behind.
class TNewFile {
 public:
  explicit TNewFile(std::string path) : path_(std::move(path)) {
    const size_t slash = path_.rfind('/');
    // A path without a slash gives rfind npos; npos + 1 wraps to 0, so "table.ini" becomes
    // ".table.ini.XXXXXX" in the current folder.
    temp_ = path_.substr(0, slash + 1) + "." + path_.substr(slash + 1) + ".XXXXXX";
    fd_ = ::mkstemp(temp_.data());
    if (fd_ < 0)
      throw EZEFileError("Cannot create file \"" + path_ + "\". " + std::strerror(errno));
  }
  // Runs on every exit. Without Commit the temporary file is removed, so a thrown transfer error
  // leaves nothing behind.
  ~TNewFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!committed_) ::unlink(temp_.c_str());
  }
  TNewFile(const TNewFile&) = delete;
  TNewFile& operator=(const TNewFile&) = delete;

  bool Write(const uint8_t* data, size_t size) {
    while (size > 0) {
      const ssize_t n = ::write(fd_, data, size);
      if (n < 0) {
        if (errno == EINTR) continue;
        // The first write error is remembered and reported by Commit, not by the caller.
        error_ = errno;
        return false;
      }
      data += n;
      size -= static_cast<size_t>(n);
    }
    return true;
  }

  void Commit() {
    // fd_ is cleared before closing, so the destructor never closes the same descriptor a second
    // time.
    const int fd = std::exchange(fd_, -1);
    if (error_ != 0 || ::close(fd) != 0 || ::rename(temp_.c_str(), path_.c_str()) != 0) {
      const int err = error_ != 0 ? error_ : errno;
      throw EZEFileError("Cannot create file \"" + path_ + "\". " + std::strerror(err));
    }
    committed_ = true;
  }

 private:
  std::string path_;
  std::string temp_;
  int fd_ = -1;
  int error_ = 0;
  bool committed_ = false;
};

// Fetches url into path, whole or not at all.
void Fetch(IHttpClient& http, const std::string& url, const std::string& path) {
  // If Get throws, file is destroyed without Commit and its temporary file is deleted.
  TNewFile file(path);
  http.Get(url, [&file](const uint8_t* data, size_t size) { return file.Write(data, size); });
  file.Commit();
}

// Removes the table when the evaluation ends, also when it ends with an error.
class TDeleteAtEnd {
 public:
  explicit TDeleteAtEnd(std::string path) : path_(std::move(path)) {}
  ~TDeleteAtEnd() { DeleteFileSilent(path_); }
  TDeleteAtEnd(const TDeleteAtEnd&) = delete;
  TDeleteAtEnd& operator=(const TDeleteAtEnd&) = delete;

 private:
  std::string path_;
};

class TCursorGuard {
 public:
  // Shows the hourglass for the guard's lifetime and restores the default cursor even when the
  // download throws.
  TCursorGuard() { Screen().SetCursor(TCursor::crHourGlass); }
  ~TCursorGuard() { Screen().SetCursor(TCursor::crDefault); }
  TCursorGuard(const TCursorGuard&) = delete;
  TCursorGuard& operator=(const TCursorGuard&) = delete;
};

std::string TwoDigits(int n) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "%02d", n);
  return buffer;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string ReadUpdateServer(const std::string& settingsPath) {
  try {
    const TMemIniFile ini(settingsPath);
    // A missing settings file or a blank value both fall back to kDefaultUpdateServer; other
    // exceptions pass through.
    const std::string server = Trim(ini.ReadString("GENERAL", "UpdateServer", ""));
    if (!server.empty()) return server;
  } catch (const EZEFileError&) {
  }
  return std::string(kDefaultUpdateServer);
}

std::string UserCacheDir(const std::string& xdgCacheHome, const std::string& home) {
  // XDG_CACHE_HOME is used only when absolute. For example, "/c" gives "/c/zetview/", while a
  // relative value falls through to home. Here "/h" gives "/h/.cache/zetview/", and with neither
  // set the result is "".
  if (!xdgCacheHome.empty() && xdgCacheHome.front() == '/')
    return WithTrailingSlash(xdgCacheHome) + "zetview/";
  if (!home.empty()) return WithTrailingSlash(home) + ".cache/zetview/";
  return "";
}

std::optional<TDate> ParseDate(std::string_view text) {
  const std::string t = Trim(text);
  int a = 0, b = 0, c = 0;
  char s1 = 0, s2 = 0;
  int used = 0;
  // %n must reach the end of the trimmed text and both separators must match. So "31.12.2023" and
  // "2023-12-31" give the same date, while "1.2-3" or "1.2.3x" give nothing.
  if (std::sscanf(t.c_str(), "%d%c%d%c%d%n", &a, &s1, &b, &s2, &c, &used) != 5 ||
      used != static_cast<int>(t.size()) || s1 != s2) {
    return std::nullopt;
  }
  TDate date;
  if (s1 == '.') {
    date = {c, b, a};
  } else if (s1 == '-') {
    date = {a, b, c};
  } else {
    return std::nullopt;
  }
  // February is allowed 29 here; the leap-year rule below then rejects 29 February in other years.
  static constexpr int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (date.year < 1 || date.year > 9999 || date.month < 1 || date.month > 12 || date.day < 1 ||
      date.day > kDays[date.month - 1]) {
    return std::nullopt;
  }
  const bool leap = (date.year % 4 == 0 && date.year % 100 != 0) || date.year % 400 == 0;
  if (date.month == 2 && date.day == 29 && !leap) return std::nullopt;
  return date;
}

std::string SafeDownloadName(std::string_view url) {
  const size_t end = url.find_first_of("?#");
  if (end != std::string_view::npos) url = url.substr(0, end);
  // Past the scheme and the host: an address without a path names no file.
  if (const size_t scheme = url.find("://"); scheme != std::string_view::npos) {
    const size_t path = url.find('/', scheme + 3);
    url = path == std::string_view::npos ? std::string_view() : url.substr(path);
  }
  // Both kinds of slash separate: the name is what follows the last of either.
  const size_t slash = url.find_last_of("/\\");
  if (slash != std::string_view::npos) url = url.substr(slash + 1);
  std::string name;
  for (size_t i = 0; i < url.size(); ++i) {
    char c = url[i];
    // Decoding comes after the split at the last slash, so an encoded "%2F" cannot add a folder;
    // it becomes '_' below.
    if (c == '%' && i + 2 < url.size() && HexValue(url[i + 1]) >= 0 && HexValue(url[i + 2]) >= 0) {
      c = static_cast<char>(HexValue(url[i + 1]) * 16 + HexValue(url[i + 2]));
      i += 2;
    }
    const auto u = static_cast<unsigned char>(c);
    name += (c == '/' || c == '\\' || u < 0x20 || u == 0x7F) ? '_' : c;
  }
  // No hidden name, and never "." or "..".
  const size_t first = name.find_first_not_of('.');
  // Leading dots are cut: "..%2Fx" decodes to "../x", which is written as ".._x" and returned as
  // "_x". A name made only of dots gives "", which the caller refuses.
  return first == std::string::npos ? std::string() : name.substr(first);
}

TfDownload::TfDownload(IDownloadForm& form, IHttpClient& tableClient, IHttpClient& archiveClient,
                       std::string programDir, std::string cacheDir, std::string server)
    : installedVersion(GetFileVersionText()),
      dirWritable(IsDirWritable),
      HTTPClient1(tableClient),
      HTTPClient2(archiveClient),
      sPath(WithTrailingSlash(std::move(programDir))),
      form_(form),
      cacheDir_(WithTrailingSlash(std::move(cacheDir))),
      server_(std::move(server)) {
  while (!server_.empty() && server_.back() == '/') server_.pop_back();
}

void TfDownload::FormCreate() {
  bStartDL = true;
}

void TfDownload::FormActivate(const std::string& applicationTitle) {
  // bStartDL is set by FormCreate, so the title is set on the first activation only.
  if (!bStartDL) return;
  form_.SetTitle("Update-Checker: " + applicationTitle);
  bStartDL = false;
}

std::string TfDownload::TablePath() const {
  // The table is the program's while it is checked; a program folder the user cannot
  // write (an installed program) leaves it to the user's cache folder.
  if (cacheDir_.empty() || dirWritable(sPath)) return sPath + std::string(kUpdateTableName);
  return cacheDir_ + std::string(kUpdateTableName);
}

void TfDownload::actDLCheckExecute() {
  const std::string path = TablePath();
  try {
    ForceDirectories(path.substr(0, path.rfind('/')));
    // A fetch failure is reported and the timer is not started, so no evaluation follows.
    Fetch(HTTPClient1, server_ + std::string(kUpdateTablePath), path);
  } catch (const std::exception& e) {
    ShowError(std::string("Beim Prüfen auf neue Updates ist ein Fehler aufgetreten:\r\n") +
              e.what());
    return;
  }
  // The evaluation runs from the message loop, after this handler has returned.
  form_.StartTimer();
}

void TfDownload::TimerHTTP1Timer() {
  Evaluate(TablePath());
}

void TfDownload::Evaluate(const std::string& tablePath) {
  // Declared first, so the table is deleted on every return and also when an invalid date throws
  // below.
  const TDeleteAtEnd deleteTable(tablePath);
  const TProfileFile table(tablePath);
  if (!table.SectionExists(sProggi)) {
    ShowInfo(SupportSentence("Fehler: Ihr Programm wurde in der Update-Tabelle nicht gefunden."));
    return;
  }
  const std::string release = table.ReadString(sProggi, "Release", "0.0");
  TDate date;
  // A numeric "Date2" takes precedence. Otherwise the "Date" text is tried first with the
  // parseShortDate hook, when set, and then with ParseDate, and an unreadable text throws.
  const int dayNumber = table.ReadInteger(sProggi, "Date2", -1);
  if (dayNumber != -1) {
    date = DateFromDayNumber(dayNumber);
  } else {
    const std::string text = table.ReadString(sProggi, "Date", "31.12.1899");
    std::optional<TDate> parsed = parseShortDate ? parseShortDate(text) : std::nullopt;
    if (!parsed) parsed = ParseDate(text);
    if (!parsed) throw std::runtime_error("'" + text + "' is not a valid date");
    date = *parsed;
  }
  sDL = table.ReadString(sProggi, "UpdateDL", "");
  sDLZip = table.ReadString(sProggi, "UpdateDLZip", "");

  std::vector<std::string> notes;
  if (sLangFile.empty()) {
    // Release notes are gathered only when no language file is set, and the count is capped at
    // kMaxNumberedKeys.
    const int count = std::min(table.ReadInteger(sProggi, "CountDE", 0), kMaxNumberedKeys);
    if (count > 0) notes = {"Versionshinweise:", " "};
    for (int i = 1; i <= count; ++i)
      notes.push_back(table.ReadString(sProggi, "DE" + std::to_string(i), ""));
  }

  const size_t dot = release.find('.');
  const std::optional<int> releaseMajor =
      dot == std::string::npos ? std::nullopt : ParseIniInteger(release.substr(0, dot));
  const std::optional<int> releaseMinor =
      dot == std::string::npos ? std::nullopt : ParseIniInteger(release.substr(dot + 1));
  const std::optional<int> installedMajor = ParseIniInteger(GetField(installedVersion, ".", 1));
  const std::optional<int> installedMinor = ParseIniInteger(GetField(installedVersion, ".", 2));
  // A version that is not two numbers ("3", "2.2.1") cannot be compared.
  if (!releaseMajor || !releaseMinor || !installedMajor || !installedMinor) {
    ShowInfo(SupportSentence("Fehler: Ihre Version ist nicht lesbar."));
    return;
  }
  // Example: table release "2.3" against installed 2.2 has equal majors and 2 < 3, so the newer
  // release is shown. "2.2" or "1.9" gives the up-to-date message.
  if (*releaseMajor > *installedMajor ||
      (*releaseMajor == *installedMajor && *installedMinor < *releaseMinor)) {
    const std::string dateText =
        formatShortDate
            ? formatShortDate(date)
            : TwoDigits(date.day) + "." + TwoDigits(date.month) + "." + std::to_string(date.year);
    form_.ShowResult("Aktuell installiertes Release: " + std::to_string(*installedMajor) + "." +
                     std::to_string(*installedMinor) + "\r\n\r\n" + "Verfügbares Release:" + " " +
                     release + "\r\n" + "Releasedatum: " + dateText);
    if (!notes.empty()) form_.ShowNotes(notes);
  } else {
    ShowInfo("Sie haben die aktuellste Version installiert!");
  }
}

void TfDownload::actDLDownloadExecute() {
  std::string url;
  // Choice 0 takes the zip address and 1 the other one; any other value returns without
  // downloading.
  switch (form_.DownloadChoice()) {
    case 0:
      url = sDLZip;
      break;
    case 1:
      url = sDL;
      break;
    default:
      return;
  }
  const TCursorGuard cursor;
  const std::string folder = sPath + std::string(kUpdateFolderName) + "/";
  ForceDirectories(folder);
  sURL2 = url;
  // sURL2 is a copy with backslashes; the fetch itself uses the unchanged url.
  std::replace(sURL2.begin(), sURL2.end(), '/', '\\');
  const std::string name = SafeDownloadName(url);
  if (name.empty()) {
    throw EZEHttpError("The address \"" + url + "\" names no file to store the update in.");
  }
  Fetch(HTTPClient2, url, folder + name);
  // Set only after Fetch has committed the file, so a failed download leaves downloaded_
  // unchanged.
  downloaded_ = folder + name;
  // Only once the archive is in place under its name.
  ShowInfo(
      "Das Herunterladen der Updatedatei wurde erfolgreich beendet.\r\n\r\nHinweise: Die "
      "heruntergeladene Datei wurde im Programm-Unterordner \"Update\" gespeichert. Bitte sichern "
      "Sie VOR dem Start der Updatedatei Ihren Programmordner!");
}

}  // namespace zet
