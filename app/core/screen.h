// What the core asks of the running application without knowing the toolkit: the screen
// cursor and a chance to repaint during long work. The window layer installs its own;
// the default only remembers the cursor.
#pragma once

namespace zet {

enum class TCursor { crDefault, crHourGlass, crHandPoint };

class IScreen {
 public:
  virtual ~IScreen() = default;
  virtual TCursor Cursor() const = 0;
  virtual void SetCursor(TCursor cursor) = 0;
  // Lets pending events (repaints) run.
  virtual void ProcessMessages() = 0;
  virtual void Sleep(int milliseconds) = 0;
  // The default beep of the desktop.
  virtual void Beep() {}
};

IScreen& Screen();
// Installs screen (not owned); nullptr restores the default.
void SetScreen(IScreen* screen);

}  // namespace zet
