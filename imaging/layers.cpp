/*
 * Composites a layer list into one picture with alpha. Each non-mask layer is read as 24-bit RGB.
 * Its coverage is its alpha, times the mask stored after it, times its clipping base and its
 * opacity. Its colour is mixed with the canvas through Blend, which uses Separable for per-channel
 * modes and the Lum and Sat helpers for the hue, saturation, colour and luminosity modes. Colour
 * and coverage stay in floats per canvas pixel until the final byte conversion.
 */
#include "imaging/layers.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace zet {

namespace {

float Lum(const float* c) {
  return 0.3f * c[0] + 0.59f * c[1] + 0.11f * c[2];
}

// Pulls channels that left 0..1 toward the luminance l along the line through grey, so l is kept.
// For (1.2, 0.9, 0.9), l is 0.99 and x is 1.2, and red becomes 0.99 + 0.21 × 0.01 / 0.21 = 1.0.
void ClipColor(float* c) {
  const float l = Lum(c);
  const float n = std::min({c[0], c[1], c[2]});
  const float x = std::max({c[0], c[1], c[2]});
  for (int i = 0; i < 3; ++i) {
    if (n < 0 && l - n > 0) c[i] = l + (c[i] - l) * l / (l - n);
    if (x > 1 && x - l > 0) c[i] = l + (c[i] - l) * (1 - l) / (x - l);
  }
}

void SetLum(const float* c, float l, float* out) {
  const float d = l - Lum(c);
  for (int i = 0; i < 3; ++i) out[i] = c[i] + d;
  ClipColor(out);
}

float Sat(const float* c) {
  return std::max({c[0], c[1], c[2]}) - std::min({c[0], c[1], c[2]});
}

// Rescales c so that max minus min equals s, and the middle channel keeps its relative place; mid
// = 3 - mx - mn because the indices sum to 3. Only an all-equal grey makes mx equal mn, and it
// becomes black.
void SetSat(const float* c, float s, float* out) {
  int mx = 0, mn = 0;
  for (int i = 1; i < 3; ++i) {
    if (c[i] > c[mx]) mx = i;
    if (c[i] < c[mn]) mn = i;
  }
  if (mx == mn) {
    out[0] = out[1] = out[2] = 0;
    return;
  }
  const int mid = 3 - mx - mn;
  out[mid] = (c[mid] - c[mn]) * s / (c[mx] - c[mn]);
  out[mx] = s;
  out[mn] = 0;
}

// A black backdrop stays 0 even under a white layer, because the backdrop test comes first.
float Dodge(float b, float s) {
  if (b <= 0) return 0;
  if (s >= 1) return 1;
  return std::min(1.0f, b / (1 - s));
}

float Burn(float b, float s) {
  if (b >= 1) return 1;
  if (s <= 0) return 0;
  return 1 - std::min(1.0f, (1 - b) / s);
}

// Per-channel modes on one value; zelNormal and any mode not listed give the layer value s. For
// zelOverlay with b 0.25 and s 0.5, the result is 2 × 0.25 × 0.5 = 0.25.
float Separable(TZERenderOperation op, float b, float s) {
  switch (op) {
    case zelSub:
      return std::fabs(b - s);
    case zelDiv:
      return s <= 0 ? (b > 0 ? 1.0f : 0.0f) : std::min(1.0f, b / s);
    case zelMul:
      return b * s;
    case zelMAX:
      return std::max(b, s);
    case zelMIN:
      return std::min(b, s);
    case zelScreen:
      return b + s - b * s;
    case zelExclusion:
      return b + s - 2 * b * s;
    case zelOverlay:
      return b <= 0.5f ? 2 * b * s : 1 - 2 * (1 - b) * (1 - s);
    case zelHardLight:
      return s <= 0.5f ? 2 * b * s : 1 - 2 * (1 - b) * (1 - s);
    case zelXFader: {
      if (s <= 0.5f) return b - (1 - 2 * s) * b * (1 - b);
      const float d = b <= 0.25f ? ((16 * b - 12) * b + 4) * b : std::sqrt(b);
      return b + (2 * s - 1) * (d - b);
    }
    case zelColorEdge:
      return Dodge(b, s);
    case zelColorBurn:
      return Burn(b, s);
    case zelGlow:
      return s <= 0.5f ? Burn(b, 2 * s) : Dodge(b, 2 * s - 1);
    case zelEat:
      return s <= 0.5f ? std::min(b, 2 * s) : std::max(b, 2 * s - 1);
    case zelStamp:
      return std::clamp(b + 2 * s - 1, 0.0f, 1.0f);
    default:
      return s;
  }
}

void Blend(TZERenderOperation op, const float* b, const float* s, float* out) {
  float t[3];
  switch (op) {
    case zelHue:
      SetSat(s, Sat(b), t);
      SetLum(t, Lum(b), out);
      return;
    case zelSaturation:
      SetSat(b, Sat(s), t);
      SetLum(t, Lum(b), out);
      return;
    case zelColor:
      SetLum(s, Lum(b), out);
      return;
    case zelLuminosity:
      SetLum(b, Lum(s), out);
      return;
    default:
      for (int i = 0; i < 3; ++i) out[i] = Separable(op, b[i], s[i]);
  }
}

// The layer's pixels as ze24RGB (the bitmap itself when it already is).
const TZEBitmap* AsRgb(TZEBitmap& bitmap, TZEBitmap& copy) {
  // The caller's copy must outlive the returned pointer. Null when conversion did not reach
  // ze24RGB; the layer is then skipped.
  if (bitmap.PixelFormat() == ze24RGB) return &bitmap;
  copy.Assign(bitmap);
  copy.SetPixelFormat(ze24RGB);
  return copy.PixelFormat() == ze24RGB ? &copy : nullptr;
}

// The mask value (0..1) at canvas position (x, y).
float MaskAt(const TZEImageLayer* mask, int x, int y) {
  if (!mask || mask->MaskDisabled) return 1.0f;
  TZEBitmap& m = *mask->Bitmap;
  const int mx = x - mask->PosX, my = y - mask->PosY;
  if (mx < 0 || my < 0 || mx >= m.Width() || my >= m.Height()) return mask->MaskDefault / 255.0f;
  return m.ScanLine(my)[mx] / 255.0f;
}

}  // namespace

bool MergeLayers(const TZEImageLayerList& layers, int width, int height, TZEBitmap& result) {
  result.FreeImage();
  if (width <= 0 || height <= 0) return false;
  const size_t count = static_cast<size_t>(width) * static_cast<size_t>(height);
  // Pixels no layer reaches come out white with alpha 0. Where coverage is 0, the backdrop term is
  // multiplied by 0, so this white never mixes into a layer.
  std::vector<float> colour(count * 3, 1.0f);
  std::vector<float> cover(count, 0.0f);
  // The coverage of the base of the current clipping group.
  std::vector<float> base;
  // base exists only if some layer is clipped. Clipped and keepBase both need such a layer, so
  // base[p] is touched only when it is allocated.
  for (const auto& layer : layers)
    if (!layer->IsMask && !layer->Cropped) base.assign(count, 0.0f);

  for (size_t i = 0; i < layers.size(); ++i) {
    const TZEImageLayer& layer = *layers[i];
    if (layer.IsMask) continue;
    const TZEImageLayer* mask = nullptr;
    if (i + 1 < layers.size() && layers[i + 1]->IsMask && layers[i + 1]->Bitmap &&
        layers[i + 1]->Bitmap->PixelFormat() == ze8g)
      mask = layers[i + 1].get();
    const bool clipped = !layer.Cropped;
    // The coverage of a clipping group's base is kept only when a clipped layer follows.
    size_t next = i + 1;
    while (next < layers.size() && layers[next]->IsMask) ++next;
    const bool keepBase = !clipped && next < layers.size() && !layers[next]->Cropped;
    // This is cleared before the visibility and emptiness checks. A hidden or empty base therefore
    // leaves zero coverage, and its clipped layers show nothing.
    if (keepBase) std::fill(base.begin(), base.end(), 0.0f);
    if (!layer.Bitmap || layer.Bitmap->IsEmpty()) continue;
    if (!layer.Visible) continue;
    TZEBitmap copy;
    const TZEBitmap* rgb = AsRgb(*layer.Bitmap, copy);
    if (!rgb) continue;
    TZEBitmap& src = const_cast<TZEBitmap&>(*rgb);
    TZEBitmap* alpha = src.AlphaChannelOpt();
    const int x0 = std::max(0, layer.PosX), y0 = std::max(0, layer.PosY);
    const int x1 = static_cast<int>(std::min<int64_t>(width, int64_t{layer.PosX} + src.Width()));
    const int y1 = static_cast<int>(std::min<int64_t>(height, int64_t{layer.PosY} + src.Height()));
    const float opacity = static_cast<float>(std::clamp(layer.Opacity, 0.0, 1.0));
    for (int y = y0; y < y1; ++y) {
      const uint8_t* row = src.ScanLine(y - layer.PosY);
      const uint8_t* arow = alpha ? alpha->ScanLine(y - layer.PosY) : nullptr;
      for (int x = x0; x < x1; ++x) {
        const int lx = x - layer.PosX;
        const size_t p = static_cast<size_t>(y) * static_cast<size_t>(width) + x;
        float a = (arow ? arow[lx] / 255.0f : 1.0f) * MaskAt(mask, x, y);
        // The base stores alpha times mask before opacity is applied, so the base's opacity does
        // not thin the layers clipped to it.
        if (clipped)
          a *= base[p];
        else if (keepBase)
          base[p] = a;
        a *= opacity;
        if (a <= 0) continue;
        // s takes each pixel's third byte first, so s and colour hold channels in reverse byte
        // order, matching Lum's weights; the output loop reverses them back.
        const float s[3] = {row[lx * 3 + 2] / 255.0f, row[lx * 3 + 1] / 255.0f,
                            row[lx * 3] / 255.0f};
        float* b = &colour[p * 3];
        const float ab = cover[p];
        float mixed[3];
        Blend(layer.Operation, b, s, mixed);
        const float ao = a + ab * (1 - a);
        for (int c = 0; c < 3; ++c) {
          const float cs = (1 - ab) * s[c] + ab * mixed[c];
          // Colour is kept unpremultiplied. A first layer with a = 0.5 over ab = 0 gives ao = 0.5
          // and (0.5 × s) / 0.5 = s. ao > 0 because a > 0.
          b[c] = (a * cs + (1 - a) * ab * b[c]) / ao;
        }
        cover[p] = ao;
      }
    }
  }

  if (!result.Allocate(width, height, ze24RGB)) return false;
  TZEBitmap* alpha = result.AlphaChannel();
  // Coverage has nowhere to go without an alpha channel, so the allocated picture is freed and the
  // merge fails.
  if (!alpha) {
    result.FreeImage();
    return false;
  }
  const auto level = [](float v) {
    return static_cast<uint8_t>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f));
  };
  for (int y = 0; y < height; ++y) {
    uint8_t* row = result.ScanLine(y);
    uint8_t* arow = alpha->ScanLine(y);
    for (int x = 0; x < width; ++x) {
      const size_t p = static_cast<size_t>(y) * static_cast<size_t>(width) + x;
      row[x * 3] = level(colour[p * 3 + 2]);
      row[x * 3 + 1] = level(colour[p * 3 + 1]);
      row[x * 3 + 2] = level(colour[p * 3]);
      arow[x] = level(cover[p]);
    }
  }
  alpha->SyncFull();
  return true;
}

}  // namespace zet
