/*
 * Loads the icon font, from a fixed file or else an installed family of that name, and paints
 * icons from it by shaping a ligature name such as "folder_open" into one glyph. A name counts
 * only when it shapes to a single non-zero glyph. GlyphName tries the candidates
 * IconGlyphCandidates gives for an icon list name, and Icon paints the first match at scales 1 and
 * 2, in a normal and a faded pen.
 */
#include "app/platform/icons.h"

#include <QFontDatabase>
#include <QGlyphRun>
#include <QPainter>
#include <QPixmap>
#include <QTextLayout>
#include <utility>

#include "app/core/commands.h"
#include "app/platform/qt_util.h"

namespace zet::platform {
namespace {

constexpr const char* kFontFile =
    "/usr/share/fonts/truetype/material-design-icons-iconfont/MaterialIcons-Regular.ttf";

// Lays out the text as one line in the given font and returns its glyph runs; through the font's
// ligatures a known icon name comes back as one glyph.
QList<QGlyphRun> Shape(const QFont& font, const QString& text) {
  QTextLayout layout(text, font);
  layout.beginLayout();
  layout.createLine();
  layout.endLayout();
  return layout.glyphRuns();
}

}  // namespace

TImg24Icons::TImg24Icons() {
  QString family;
  const int id = QFontDatabase::addApplicationFont(kFontFile);
  if (id >= 0 && !QFontDatabase::applicationFontFamilies(id).isEmpty()) {
    family = QFontDatabase::applicationFontFamilies(id).front();
  } else if (QFontDatabase::families().contains("Material Icons")) {
    family = "Material Icons";
  }
  if (family.isEmpty()) return;
  font_ = QFont(family);
  font_.setPixelSize(24);
  // The font maps names to icons through ligatures; these must stay on.
  font_.setStyleStrategy(QFont::NoFontMerging);
  // The font counts as usable only if a common name forms one glyph; otherwise GlyphName and Icon
  // always return empty.
  available_ = IsSingleGlyph("folder_open");
}

bool TImg24Icons::IsSingleGlyph(const QString& name) const {
  const QList<QGlyphRun> runs = Shape(font_, name);
  // Glyph index 0 is the font's missing-glyph box, so a name that shapes to it is not a match.
  return runs.size() == 1 && runs.front().glyphIndexes().size() == 1 &&
         runs.front().glyphIndexes().front() != 0;
}

QString TImg24Icons::GlyphName(std::string_view iconName) const {
  if (!available_) return {};
  for (const std::string& candidate : IconGlyphCandidates(iconName)) {
    if (IsSingleGlyph(Q(candidate))) return Q(candidate);
  }
  return {};
}

QIcon TImg24Icons::Icon(std::string_view iconName, const QColor& colour) const {
  const QString glyph = GlyphName(iconName);
  if (glyph.isEmpty()) return {};
  const QList<QGlyphRun> runs = Shape(font_, glyph);
  QIcon icon;
  // Disabled commands get the same glyph faded, which reads on light and dark skins.
  QColor faded = colour;
  faded.setAlphaF(0.35);
  for (const int scale : {1, 2}) {
    for (const auto& [mode, pen] :
         {std::pair{QIcon::Normal, colour}, std::pair{QIcon::Disabled, faded}}) {
      QPixmap pixmap(24 * scale, 24 * scale);
      pixmap.fill(Qt::transparent);
      QPainter p(&pixmap);
      p.setRenderHint(QPainter::Antialiasing);
      p.scale(scale, scale);
      p.setPen(pen);
      // Centre the glyph box in the 24 x 24 cell.
      const QRectF box = runs.front().boundingRect();
      // The offset moves the box centre onto (12, 12): a box centred at (11, -9) from the baseline
      // origin is drawn from (1, 21).
      p.drawGlyphRun(QPointF(12 - box.center().x(), 12 - box.center().y()), runs.front());
      p.end();
      icon.addPixmap(pixmap, mode);
    }
  }
  return icon;
}

}  // namespace zet::platform
