#include "app/core/image_proc.h"

#include "imaging/color_convert.h"

namespace zet {

bool RotateRightAngle(TZEBitmap& bitmap, int angle) {
  if (angle % 90 != 0) return false;
  const int quarter = ((angle / 90) % 4 + 4) % 4;
  if (quarter == 0 || bitmap.IsEmpty()) return true;
  // The orientation values of camera pictures that turn by a quarter, a half and three
  // quarters counter-clockwise.
  constexpr int kOrientation[4] = {1, 8, 3, 6};
  if (!AdjustOrientation(bitmap, kOrientation[quarter])) return false;
  bitmap.Modified = true;
  bitmap.Changed();
  return true;
}

}  // namespace zet
