// Language files: single messages from the MESSAGES section, and the translation of a
// whole form from its component sections.
#pragma once

#include <string>
#include <string_view>

#include "app/core/components.h"

namespace zet {

// Numbered keys ("Item1", "Item2", ...) are read up to this count; a larger count in a
// file is cut here instead of running for ever.
inline constexpr int kMaxNumberedKeys = 10000;

// The component class a Kind applies to; empty for a Kind that has no row.
std::string_view KindClassName(int kind);

// The text of message id in section MESSAGES of langFile, or "". Errors are shown in an
// error box only when showErrors is set.
std::string LangMessage(std::string_view id, const std::string& langFile, bool showErrors = false);

// Applies every component section of langFile to form's components and the form itself.
// errorText receives what went wrong ("" when nothing did).
void TranslateForm(TForm* form, const std::string& langFile, bool showErrors,
                   std::string& errorText);

}  // namespace zet
