// Pictures are decoded on the window's worker: a test that asked for one waits until the
// window shows it (or its error), running the event loop meanwhile.
#pragma once

#include <QApplication>
#include <QElapsedTimer>
#include <QTest>

#include "app/platform/main_window.h"

namespace zet::platform {

inline bool WaitForPicture(FMainZET& w, int timeoutMs = 20000) {
  QElapsedTimer clock;
  clock.start();
  while (w.Core().Loading() && clock.elapsed() < timeoutMs) QTest::qWait(2);
  QApplication::processEvents();
  return !w.Core().Loading();
}

}  // namespace zet::platform
