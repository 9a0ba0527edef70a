// String helpers shared by the ini and language file readers.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zet {

// Lines split at CR LF, LF or CR; the pieces point into text.
std::vector<std::string_view> SplitLines(std::string_view text);
// dir with a "/" at its end; "" stays "".
std::string WithTrailingSlash(std::string dir);
// Equal without regard to ASCII case.
bool SameText(std::string_view a, std::string_view b);

}  // namespace zet
