// Picture operations of the image view that need no window: turning by right angles.
#pragma once

#include "imaging/bitmap.h"

namespace zet {

// Turns the picture (and its alpha channel) by a multiple of 90 degrees, counter-clockwise
// for positive angles, moving pixels without resampling. False, and the picture
// unchanged, for other angles or when the turned picture cannot be stored.
bool RotateRightAngle(TZEBitmap& bitmap, int angle);

}  // namespace zet
