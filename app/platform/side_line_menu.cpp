/*
 * A QMenu that, while it has side text, reserves a left margin of kSideWidth pixels and paints the
 * text rotated in a darkened highlight strip there.
 */
#include "app/platform/side_line_menu.h"

#include <QPaintEvent>
#include <QPainter>

namespace zet::platform {
namespace {
constexpr int kSideWidth = 22;
}

TSideLineMenu::TSideLineMenu(QWidget* parent) : QMenu(parent) {}

void TSideLineMenu::SetSideText(const QString& text) {
  sideText_ = text;
  // The margin keeps menu items clear of the strip; update repaints it.
  setContentsMargins(text.isEmpty() ? 0 : kSideWidth, 0, 0, 0);
  update();
}

void TSideLineMenu::paintEvent(QPaintEvent* event) {
  QMenu::paintEvent(event);
  if (sideText_.isEmpty()) return;
  QPainter p(this);
  const QRect strip(0, 0, kSideWidth, height());
  p.fillRect(strip, palette().color(QPalette::Highlight).darker(120));
  QFont font("Tahoma");
  font.setBold(true);
  font.setPixelSize(13);
  p.setFont(font);
  p.setPen(palette().color(QPalette::HighlightedText));
  // Read from bottom to top, starting at the lower end of the strip.
  p.translate(0, height());
  p.rotate(-90);
  // After rotation the x axis runs up the strip, and the rectangle leaves 6 pixels free at each
  // end.
  p.drawText(QRect(6, 0, height() - 12, kSideWidth), Qt::AlignLeft | Qt::AlignVCenter, sideText_);
}

}  // namespace zet::platform
