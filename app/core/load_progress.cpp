/*
 * Decides when a load's progress indication appears and how often it may repaint, using an
 * injectable millisecond clock; Start resets, Step answers for each percentage, Finish ends the
 * load.
 */
#include "app/core/load_progress.h"

#include <chrono>

namespace zet {

TLoadProgress::TLoadProgress(TClock clock) : clock_(std::move(clock)) {
  if (!clock_) {
    clock_ = [] {
      return std::chrono::duration_cast<std::chrono::milliseconds>(
                 std::chrono::steady_clock::now().time_since_epoch())
          .count();
    };
  }
}

void TLoadProgress::Start() {
  started_ = clock_();
  lastShown_ = 0;
  lastPercent_ = -1;
  running_ = true;
  visible_ = false;
}

bool TLoadProgress::Step(int percent) {
  if (!running_) Start();
  const int64_t now = clock_();
  // Until shown, a load younger than 250 ms or already at 100 percent shows nothing; once shown, a
  // repaint needs a new percent and 50 ms since the last, so after showing at 260 ms, Step(30) at
  // 300 ms returns false.
  if (!visible_) {
    if (now - started_ < kShowAfterMs || percent >= 100) return false;
    visible_ = true;
  } else if (percent == lastPercent_ || now - lastShown_ < kUpdateEveryMs) {
    return false;
  }
  lastShown_ = now;
  lastPercent_ = percent;
  return true;
}

bool TLoadProgress::Finish() {
  const bool wasVisible = visible_;
  running_ = false;
  visible_ = false;
  return wasVisible;
}

}  // namespace zet
