// The update checker's logic: fetch the maker's update table, compare the release it
// lists for this program with the running version, and on request download the update
// archive into the program's "Update" folder. Nothing is installed or run.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/core/common_func.h"
#include "app/core/http_client.h"

namespace zet {

inline constexpr std::string_view kUpdateProgramKey = "OSTRELZET";
inline constexpr std::string_view kDefaultUpdateServer = "https://www.ostrel.de";
inline constexpr std::string_view kUpdateTablePath = "/upd/updates.ini";
inline constexpr std::string_view kUpdateTableName = "updates.ini";
inline constexpr std::string_view kUpdateFolderName = "Update";
inline constexpr int kUpdateTimerMs = 1000;

// Where the checker fetches from, as the settings file says: GENERAL/UpdateServer (scheme
// and host, default the maker's server). A file that cannot be read gives the default.
std::string ReadUpdateServer(const std::string& settingsPath);

// The user's cache folder for the program, with a trailing "/": $XDG_CACHE_HOME/zetview/
// or ~/.cache/zetview/; "" when neither is known.
std::string UserCacheDir(const std::string& xdgCacheHome, const std::string& home);

// "31.12.1899" (day, month, year) or "1899-12-31"; nothing for anything else.
std::optional<TDate> ParseDate(std::string_view text);

// The file name a download is stored under: the address's last path segment, decoded,
// without separators, leading dots or control characters. "" when nothing usable is
// left ("", "." or ".."), so a table can never make us write outside the folder.
std::string SafeDownloadName(std::string_view url);

// The dialog's visible parts, as the logic switches them.
class IDownloadForm {
 public:
  virtual ~IDownloadForm() = default;
  virtual void SetTitle(const std::string& title) = 0;
  // The result label, with the download choice, the Download command and the note.
  virtual void ShowResult(const std::string& text) = 0;
  // The release notes memo.
  virtual void ShowNotes(const std::vector<std::string>& lines) = 0;
  // 0 zip, 1 7z; -1 for none.
  virtual int DownloadChoice() const = 0;
  // TimerHTTP1: runs TimerHTTP1Timer once, kUpdateTimerMs from now.
  virtual void StartTimer() = 0;
};

class TfDownload {
 public:
  // programDir: the program's folder; cacheDir: where the table goes when that folder
  // cannot be written. server: scheme and host in front of the table's path.
  TfDownload(IDownloadForm& form, IHttpClient& tableClient, IHttpClient& archiveClient,
             std::string programDir, std::string cacheDir, std::string server);

  void FormCreate();
  void FormActivate(const std::string& applicationTitle);
  void actDLCheckExecute();
  void TimerHTTP1Timer();
  void actDLDownloadExecute();

  // Where the table is stored for the time of the check.
  std::string TablePath() const;
  // The archive the last download stored, or "".
  const std::string& DownloadedFile() const { return downloaded_; }

  // The running version ("1.0.0.0"); tests set another.
  std::string installedVersion;
  // Whether the program folder takes new files; tests replace it.
  std::function<bool(const std::string&)> dirWritable;
  // Dates in and out in the user's format; the defaults read and write "31.12.1899".
  std::function<std::string(const TDate&)> formatShortDate;
  std::function<std::optional<TDate>(std::string_view)> parseShortDate;

  // The table's client (no cookies) and the archive's (cookies on).
  IHttpClient& HTTPClient1;
  IHttpClient& HTTPClient2;

  bool bStartDL = true;
  std::string sDL;
  std::string sDLZip;
  std::string sPath;  // with a trailing "/"
  std::string sURL2;
  std::string sLangFile;
  std::string sProggi;

 private:
  void Evaluate(const std::string& tablePath);

  IDownloadForm& form_;
  std::string cacheDir_;
  std::string server_;
  std::string downloaded_;
};

}  // namespace zet
