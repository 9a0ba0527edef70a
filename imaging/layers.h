// Image layers and the merge that flattens them into one picture: the layer list a
// layered document hands over, and the compositor the loader uses when a document brings
// no flattened picture of its own.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "imaging/bitmap.h"

namespace zet {

// How a layer's colours combine with what lies below it. Every operation works per
// channel on values scaled to 0..1 (s the layer, b the backdrop), except the last four,
// which mix hue, saturation and luminosity of the two colours.
enum TZERenderOperation : int {
  zelNormal,      // s
  zelSub,         // |b - s| (difference)
  zelDiv,         // b / s, clamped (divide)
  zelMul,         // b * s
  zelMAX,         // max(b, s) (lighten)
  zelMIN,         // min(b, s) (darken)
  zelScreen,      // b + s - b * s
  zelExclusion,   // b + s - 2 * b * s
  zelOverlay,     // hard light with the two swapped
  zelHardLight,   // multiply below one half, screen above
  zelXFader,      // soft light
  zelColorEdge,   // colour dodge: b / (1 - s)
  zelColorBurn,   // 1 - (1 - b) / s
  zelGlow,        // vivid light: colour burn below one half, colour dodge above
  zelEat,         // pin light: darken below one half, lighten above
  zelStamp,       // linear light: b + 2 s - 1
  zelHue,         // hue of s, saturation and luminosity of b
  zelSaturation,  // saturation of s
  zelColor,       // hue and saturation of s, luminosity of b
  zelLuminosity,  // luminosity of s
};

struct TZEImageLayer {
  int PosX = 0;
  int PosY = 0;
  std::unique_ptr<TZEBitmap> Bitmap;
  TZERenderOperation Operation = zelNormal;
  double Opacity = 1.0;  // 0..1
  std::string Name;
  bool Visible = true;
  // False when the layer is clipped by the layer below it (its pixels show only where
  // the base of its clipping group has them).
  bool Cropped = true;
  // A layer's mask, stored right after the layer it belongs to: 8-bit gray at its own
  // position, 255 showing the layer, 0 hiding it. Outside its rectangle the mask is
  // MaskDefault; a disabled mask hides nothing.
  bool IsMask = false;
  uint8_t MaskDefault = 0;
  bool MaskDisabled = false;
};

using TZEImageLayerList = std::vector<std::unique_ptr<TZEImageLayer>>;

// Flattens the visible layers (masks applied, bottom layer first) over a transparent
// canvas of width x height into `result`: ze24RGB with an alpha channel. Layer bitmaps in
// any pixel format are read through a ze24RGB copy; a layer's own alpha channel is its
// coverage. False, with `result` empty, when the canvas cannot be allocated.
bool MergeLayers(const TZEImageLayerList& layers, int width, int height, TZEBitmap& result);

}  // namespace zet
