// The 24 x 24 icon list, drawn from the Material Design icon font by glyph name.
#pragma once

#include <QColor>
#include <QFont>
#include <QIcon>
#include <QString>
#include <string_view>

namespace zet::platform {

class TImg24Icons {
 public:
  TImg24Icons();

  // False when the icon font is not installed; icons are then empty.
  bool Available() const { return available_; }
  // The icon for an icon list name ("ic_folder_open_black_24dp_1x") in colour; an empty
  // icon when the font has no glyph of that name.
  QIcon Icon(std::string_view iconName, const QColor& colour) const;
  // The glyph name the font knows for an icon list name, or "".
  QString GlyphName(std::string_view iconName) const;

 private:
  bool IsSingleGlyph(const QString& name) const;

  QFont font_;
  bool available_ = false;
};

}  // namespace zet::platform
