// Conversions between the core's UTF-8 strings and Qt's strings.
#pragma once

#include <QString>
#include <string>
#include <string_view>

namespace zet::platform {

inline QString Q(std::string_view s) {
  return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}
// A text whose lines end in CR LF, as Qt shows multi-line texts.
inline QString QLines(std::string_view s) {
  return Q(s).replace("\r\n", "\n");
}
inline std::string S(const QString& s) {
  return s.toStdString();
}

}  // namespace zet::platform
