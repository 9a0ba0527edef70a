// What the core asks of the running application, realised with Qt: modal message boxes,
// the screen cursor, and Qt's own texts in the program's language.
#pragma once

#include <QTranslator>
#include <memory>
#include <string>

#include "app/core/mail.h"
#include "app/core/screen.h"

namespace zet::platform {

// Routes ShowInfo/ShowError into modal boxes over the active window.
void InstallQtMessageSink();

class TQtScreen : public IScreen {
 public:
  TCursor Cursor() const override { return cursor_; }
  void SetCursor(TCursor cursor) override;
  void ProcessMessages() override;
  void Sleep(int milliseconds) override;
  void Beep() override;

 private:
  TCursor cursor_ = TCursor::crDefault;
};

// Starts programs detached, with an argument list and no shell.
class TQtProcessStarter : public IProcessStarter {
 public:
  void StartDetached(const std::string& program, const std::vector<std::string>& args) override;
};

// Qt's own texts (dialog buttons, the file dialog) in the program's language, from the
// translations installed with Qt. Installed on the application while it lives.
class TQtTranslations {
 public:
  // code: a language file's code ("DE", "EL"). A language Qt has no translation for
  // leaves Qt's own English; the previous language never stays. True when a
  // translation is installed.
  bool Switch(const std::string& code);

 private:
  std::unique_ptr<QTranslator> translator_;
};

}  // namespace zet::platform
