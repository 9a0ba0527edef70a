// What the core asks of the running application, realised with Qt: modal message boxes
// and the screen cursor.
#pragma once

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

}  // namespace zet::platform
