/*
 * Routes every user message through one sink held in a function-local static, which starts as a
 * printer to stderr. ShowInfo, ShowError and ShowFuncError each build a TMessage and pass it to
 * the sink. The caption is ProductTitle, recomputed from the stored application title on every
 * call.
 */
#include "app/core/messages.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <utility>

namespace zet {
namespace {

void StderrSink(const TMessage& m) {
  std::fprintf(stderr, "%s: %s\n", m.caption.c_str(), m.text.c_str());
}

TMessageSink& Sink() {
  static TMessageSink sink = StderrSink;
  return sink;
}

std::string& Title() {
  static std::string title;
  return title;
}

struct TTitleRow {
  const char* substring;  // lower case
  const char* display;
};

// Title substrings of our programs, first match wins.
constexpr std::array<TTitleRow, 1> kTitles = {{{"zetview", "OSTREL Zetview"}}};

void Show(TMsgIcon icon, std::string_view text, int helpContext) {
  TMessage m{icon, ProductTitle(), std::string(text), helpContext};
  Sink()(m);
}

}  // namespace

TMessageSink SetMessageSink(TMessageSink sink) {
  TMessageSink previous = std::move(Sink());
  // Calling an empty std::function throws bad_function_call, so an empty sink falls back to the
  // stderr printer rather than being stored.
  Sink() = sink ? std::move(sink) : TMessageSink(StderrSink);
  return previous;
}

void SetApplicationTitle(std::string title) {
  Title() = std::move(title);
}
const std::string& ApplicationTitle() {
  return Title();
}

// Lower-cases a copy of the title byte by byte and returns the display name of the first row whose
// substring it contains, in any case. With no match, the title itself is returned unchanged.
std::string ProductTitle() {
  std::string lower = Title();
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  for (const TTitleRow& row : kTitles) {
    if (lower.find(row.substring) != std::string::npos) return row.display;
  }
  return Title();
}

void ShowInfo(std::string_view text, int helpContext) {
  Show(TMsgIcon::miInformation, text, helpContext);
}

void ShowError(std::string_view text, int helpContext) {
  Show(TMsgIcon::miError, text, helpContext);
}

void ShowFuncError(std::string_view functionName, std::string_view text, int helpContext) {
  if (functionName.empty()) {
    ShowError(text, helpContext);
    return;
  }
  std::string s = "Funktion: ";
  s += functionName;
  s += "\r\n";
  s += text;
  ShowError(s, helpContext);
}

}  // namespace zet
