// Scaling a bitmap for the screen: the bicubic zoom filter of the image view.
//
// A picture shrunk to less than half its size is first reduced by a power of two with an
// area average (kept for later repaints), then the remaining step runs a separable
// bicubic filter (Catmull-Rom, widened by the reduction so nothing aliases) over the
// visible part only. Output is premultiplied 32-bit BGRA, the layout of a
// QImage::Format_ARGB32_Premultiplied; transparent pictures are drawn over a
// checkerboard.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "imaging/bitmap.h"

namespace zet {

inline constexpr uint32_t kCheckerLight = 0xFFFFFFFF;
inline constexpr uint32_t kCheckerDark = 0xFFCCCCCC;
inline constexpr int kCheckerSize = 8;

// Rows of any bitmap as premultiplied BGRA.
class TDisplaySource {
 public:
  explicit TDisplaySource(TZEBitmap& bitmap);
  int Width() const { return width_; }
  int Height() const { return height_; }
  bool HasAlpha() const { return hasAlpha_; }
  // Row y (0 = top) into out[0 .. Width()).
  void FetchRow(int y, uint32_t* out);
  // The row as stored when it is 24-bit BGR without alpha (the common photo case), else
  // null; the box reduction reads those directly.
  const uint8_t* Row24(int y);

 private:
  TZEBitmap* bitmap_;
  std::unique_ptr<TZEBitmap> converted_;  // formats read through a 24-bit copy
  int width_ = 0, height_ = 0;
  bool hasAlpha_ = false;
};

// The scaled size of a side at a zoom in percent (at least 1 pixel for a non-empty side).
int ScaledSize(int side, double zoom);

class TViewRenderer {
 public:
  // The picture's pixels changed: the kept reduction is stale.
  void Invalidate() {
    levels_.clear();
  }
  // Renders the picture at zoom (percent) into a w x h premultiplied BGRA buffer whose
  // pixel (0, 0) shows pixel (left, top) of the scaled picture. Buffer pixels outside the
  // scaled picture are left as they are.
  void Render(TZEBitmap& bitmap, double zoom, int left, int top, uint32_t* dest, int w, int h,
              ptrdiff_t strideBytes);

  // Time spent in the last Render: the area-average reduction (0 when a kept one was
  // used) and the bicubic step, in milliseconds.
  double LastReduceMs() const { return lastReduceMs_; }
  double LastFilterMs() const { return lastFilterMs_; }

 private:
  // The picture reduced by 2, 4, 8 ... (premultiplied BGRA), each from the one before.
  struct TLevel {
    int factor = 0;
    int w = 0, h = 0;
    std::vector<uint32_t> pixels;
  };
  const TLevel& Level(TDisplaySource& source, int factor);
  void BuildHalf(TDisplaySource& source);

  std::vector<TLevel> levels_;
  int levelSourceW_ = 0, levelSourceH_ = 0;
  bool levelAlpha_ = false;
  double lastReduceMs_ = 0, lastFilterMs_ = 0;
};

}  // namespace zet
