/*
 * Looks up action definitions by name in the constant kActions table, and derives icon-font glyph
 * names from icon list names. The lookup is a linear scan that returns the first match, or
 * nullptr.
 */
#include "app/core/commands.h"

namespace zet {

const TActionDef* FindActionDef(std::string_view name) {
  for (const TActionDef& a : kActions) {
    if (a.name == name) return &a;
  }
  return nullptr;
}

// Example: "ic_rotate_90_degrees_ccw1_black_24dp_1x" loses "ic_", then everything from the last
// "_black_" whose tail contains "dp". That leaves "rotate_90_degrees_ccw1", which is tried first.
// The trailing "1" is then dropped to give "rotate_90_degrees_ccw", because the digit does not
// follow an underscore.
std::vector<std::string> IconGlyphCandidates(std::string_view iconName) {
  std::string_view s = iconName;
  if (s.starts_with("ic_")) s.remove_prefix(3);
  for (const std::string_view colour : {"_black_", "_white_"}) {
    const size_t at = s.rfind(colour);
    if (at != std::string_view::npos && s.substr(at).find("dp") != std::string_view::npos) {
      s = s.substr(0, at);
      break;
    }
  }
  std::vector<std::string> names;
  if (s.empty()) return names;
  names.emplace_back(s);
  size_t end = s.size();
  while (end > 0 && s[end - 1] >= '0' && s[end - 1] <= '9') --end;
  // A digit run right after '_' (as in "rotate_90") is part of the name, so no shortened name is
  // added. Neither is one when the whole name is digits.
  if (end < s.size() && end > 0 && s[end - 1] != '_') names.emplace_back(s.substr(0, end));
  return names;
}

}  // namespace zet
