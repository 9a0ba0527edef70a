/*
 * Holds the current IScreen in a file-level pointer. It starts at a default that remembers the
 * cursor, does nothing in ProcessMessages and sleeps the calling thread.
 */
#include "app/core/screen.h"

#include <chrono>
#include <thread>

namespace zet {
namespace {

class TDefaultScreen : public IScreen {
 public:
  TCursor Cursor() const override { return cursor_; }
  void SetCursor(TCursor cursor) override { cursor_ = cursor; }
  void ProcessMessages() override {}
  void Sleep(int milliseconds) override {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
  }

 private:
  TCursor cursor_ = TCursor::crDefault;
};

TDefaultScreen gDefault;
IScreen* gScreen = &gDefault;

}  // namespace

IScreen& Screen() {
  return *gScreen;
}
void SetScreen(IScreen* screen) {
  // Null falls back to the default, so Screen never dereferences null.
  gScreen = screen ? screen : &gDefault;
}

}  // namespace zet
