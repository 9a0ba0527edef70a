// A pop-up menu that may carry a vertical side line with a title along its left edge.
#pragma once

#include <QMenu>
#include <QString>

namespace zet::platform {

class TSideLineMenu : public QMenu {
  Q_OBJECT

 public:
  explicit TSideLineMenu(QWidget* parent = nullptr);
  // An empty text removes the side line.
  void SetSideText(const QString& text);
  const QString& SideText() const { return sideText_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString sideText_;
};

}  // namespace zet::platform
