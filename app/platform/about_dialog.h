// The about box fAboutZET: the window over the filled and translated about form.
#pragma once

#include <QDialog>
#include <memory>

#include "app/core/about.h"

class QLabel;
class QPlainTextEdit;
class QPushButton;
class QTreeWidget;

namespace zet::platform {

class TImg24Icons;

class FAboutZET : public QDialog {
  Q_OBJECT

 public:
  // icons may be null (no icon on the history button).
  FAboutZET(const std::string& programDir, IShell& shell, const TAboutContext& context,
            const TImg24Icons* icons, QWidget* parent);
  ~FAboutZET() override;

  TfAboutZET& Core() { return *core_; }
  QTreeWidget* Credits() const { return credits_; }
  QWidget* TransPanel() const { return transPanel_; }
  QLabel* TransLink() const { return transLink_; }
  QLabel* UrlLabel() const { return url_; }
  QLabel* EscLabel() const { return esc_; }
  QPushButton* HistoryButton() const { return history_; }
  QPushButton* OkButton() const { return ok_; }
  QLabel* Logo() const { return logo_; }
  QLabel* MakerLogo() const { return makerLogo_; }

  // Esc and OK: the translations panel first, then the window.
  void reject() override;

 protected:
  void showEvent(QShowEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void SyncTransPanel();

  std::unique_ptr<TfAboutZET> core_;
  QLabel* logo_ = nullptr;
  QLabel* makerLogo_ = nullptr;
  QLabel* url_ = nullptr;
  QLabel* transLink_ = nullptr;
  QPushButton* history_ = nullptr;
  QTreeWidget* credits_ = nullptr;
  QWidget* transPanel_ = nullptr;
  QLabel* esc_ = nullptr;
  QPushButton* ok_ = nullptr;
};

}  // namespace zet::platform
