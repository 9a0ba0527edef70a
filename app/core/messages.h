// The viewer's message boxes. Every report to the user goes through one replaceable
// sink: the window layer shows a modal box, tests record the calls.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace zet {

enum class TMsgIcon { miInformation, miError };

struct TMessage {
  TMsgIcon icon = TMsgIcon::miInformation;
  std::string caption;
  std::string text;
  int helpContext = 0;
};

using TMessageSink = std::function<void(const TMessage&)>;

// Installs a sink and returns the previous one. An empty sink restores the default,
// which writes to stderr.
TMessageSink SetMessageSink(TMessageSink sink);

// The application title that ProductTitle starts from; program entry sets it.
void SetApplicationTitle(std::string title);
const std::string& ApplicationTitle();

// Display name of the program for message box captions.
std::string ProductTitle();

void ShowInfo(std::string_view text, int helpContext = 0);
void ShowError(std::string_view text, int helpContext = 0);
// "Funktion: " + name + line break + text; the text alone when name is empty.
void ShowFuncError(std::string_view functionName, std::string_view text, int helpContext = 0);

}  // namespace zet
