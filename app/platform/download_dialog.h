// The update checker's dialog: its fixed German layout over the checker's logic.
#pragma once

#include <QDialog>
#include <QTimer>
#include <memory>
#include <string>

#include "app/core/download.h"

class QButtonGroup;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QGroupBox;

namespace zet::platform {

// Trusted instead of the system's certificates when set: the tests' own authority.
inline constexpr const char* kTestCaFileVariable = "ZETVIEW_TEST_CA_FILE";

class FDownload : public QDialog, public IDownloadForm {
  Q_OBJECT

 public:
  // settingsPath: the settings file that may name another update server.
  FDownload(const std::string& programDir, const std::string& settingsPath, QWidget* parent);
  ~FDownload() override;

  // Shows the dialog modally for program key progName; 0. An empty key is refused with
  // an error box.
  static int DL_CheckForUpdates(const std::string& progName, const std::string& langFile,
                                const std::string& programDir, const std::string& settingsPath,
                                QWidget* parent);

  TfDownload& Core() { return *core_; }
  QPushButton* CheckButton() const { return check_; }
  QPushButton* DownloadButton() const { return download_; }
  QPushButton* CloseButton() const { return close_; }
  QLabel* ResultLabel() const { return result_; }
  QGroupBox* DownloadChoiceGroup() const { return choice_; }
  QTimer& TimerHTTP1() { return timer_; }

  // IDownloadForm
  void SetTitle(const std::string& title) override;
  void ShowResult(const std::string& text) override;
  void ShowNotes(const std::vector<std::string>& lines) override;
  int DownloadChoice() const override;
  void StartTimer() override;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  template <typename F>
  void Run(F&& handler);

  std::unique_ptr<IHttpClient> http1_;
  std::unique_ptr<IHttpClient> http2_;
  std::unique_ptr<TfDownload> core_;
  QTimer timer_;
  QPushButton* check_ = nullptr;
  QLabel* result_ = nullptr;
  QPlainTextEdit* notes_ = nullptr;
  QGroupBox* choice_ = nullptr;
  QButtonGroup* choiceButtons_ = nullptr;
  QPushButton* download_ = nullptr;
  QLabel* backupNote_ = nullptr;
  QPushButton* close_ = nullptr;
};

}  // namespace zet::platform
