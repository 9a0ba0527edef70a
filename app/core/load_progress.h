// When a load has taken long enough to show its progress, and how often the window may
// repaint meanwhile. Short loads show nothing, so stepping through small files does not
// flicker.
#pragma once

#include <cstdint>
#include <functional>

namespace zet {

class TLoadProgress {
 public:
  // Milliseconds from any fixed point.
  using TClock = std::function<int64_t()>;
  static constexpr int64_t kShowAfterMs = 250;
  static constexpr int64_t kUpdateEveryMs = 50;

  explicit TLoadProgress(TClock clock = nullptr);

  // A load begins (or the first progress of a load arrives).
  void Start();
  // True when the indication should show `percent` now (and the window repaint).
  bool Step(int percent);
  // The load ended; true when an indication was showing and must go.
  bool Finish();
  bool Visible() const { return visible_; }
  bool Running() const { return running_; }

 private:
  TClock clock_;
  int64_t started_ = 0;
  int64_t lastShown_ = 0;
  int lastPercent_ = -1;
  bool running_ = false;
  bool visible_ = false;
};

}  // namespace zet
