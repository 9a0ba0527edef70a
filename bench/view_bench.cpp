// The image view's speed: from ShowImage on a 12-megapixel picture in a 1000 x 600 view to
// the fitted picture ready to paint (load plus scaling), and a repaint at a new zoom.
// Our scaler (area-average reduction + separable bicubic) beside pixman's
// separable-convolution cubic filter on the same picture.
#include <benchmark/benchmark.h>
#include <pixman.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "app/core/main_form.h"
#include "app/core/view_render.h"
#include "loader/io.h"

namespace zet {
namespace {

constexpr int kW = 4000, kH = 3000;  // 12 megapixels
constexpr int kViewW = 1000, kViewH = 600;

// A photo-sized 24-bit BMP with some structure, written once.
const std::string& PhotoFile() {
  static const std::string path = [] {
    std::string p = "/tmp/zet-view-bench-XXXXXX.bmp";
    const int fd = ::mkstemps(p.data(), 4);
    ::close(fd);
    const uint32_t rowlen = (kW * 3 + 3) & ~3u;
    std::vector<uint8_t> file(54 + static_cast<size_t>(rowlen) * kH);
    auto put32 = [&](size_t at, uint32_t v) {
      for (int i = 0; i < 4; ++i) file[at + i] = static_cast<uint8_t>(v >> (8 * i));
    };
    file[0] = 'B';
    file[1] = 'M';
    put32(2, static_cast<uint32_t>(file.size()));
    put32(10, 54);
    put32(14, 40);
    put32(18, kW);
    put32(22, kH);
    file[26] = 1;
    file[28] = 24;
    uint32_t seed = 1;
    for (int y = 0; y < kH; ++y) {
      uint8_t* row = &file[54 + static_cast<size_t>(y) * rowlen];
      for (int x = 0; x < kW; ++x) {
        seed = seed * 1664525u + 1013904223u;
        row[3 * x] = static_cast<uint8_t>(x * 255 / kW);
        row[3 * x + 1] = static_cast<uint8_t>(y * 255 / kH);
        row[3 * x + 2] = static_cast<uint8_t>((seed >> 24) & 0x3F) + ((x / 64 + y / 64) & 1) * 128;
      }
    }
    std::ofstream(p, std::ios::binary)
        .write(reinterpret_cast<const char*>(file.data()),
               static_cast<std::streamsize>(file.size()));
    std::atexit([] { ::unlink(PhotoFile().c_str()); });
    return p;
  }();
  return path;
}

// The view without a window: its loader, its zoom, and the frame it would paint.
struct HeadlessView : IImageView, IStatusBar, IActionList, ITrackBar {
  HeadlessView() : io(&bitmap) { bitmap.SetOrigin(zeboTOPLEFT); }
  void SetPanGesture(bool) override {}
  void SetZoomGesture(int, int, bool) override {}
  TZetIO& IO() override { return io; }
  int ClientWidth() const override { return kViewW; }
  int ClientHeight() const override { return kViewH; }
  double Zoom() const override {
    if (!autoShrink || bitmap.IsEmpty()) return zoom;
    return std::min(100.0,
                    std::min(100.0 * kViewW / bitmap.Width(), 100.0 * kViewH / bitmap.Height()));
  }
  void SetZoom(double z) override { zoom = z; }
  bool AutoShrink() const override { return autoShrink; }
  void SetAutoShrink(bool on) override { autoShrink = on; }
  void Update() override {}
  bool Selected() const override { return false; }
  void Deselect() override {}
  void Clear() override {}
  void FreeImage() override { bitmap.FreeImage(); }
  void PrepareTransition() override {}
  void RunTransition(TZetTransition, int) override {}
  void CopyToClipboard() override {}
  bool PasteFromClipboard() override { return false; }
  void Rotate(double) override {}
  void SetPanelText(int, const std::string&) override {}
  void SetEnabled(std::string_view, bool) override {}
  void SetChecked(std::string_view, bool) override {}
  int Position() const override { return position; }
  void SetPosition(int p) override { position = p; }

  // What the widget does to paint: the part of the scaled picture in view.
  void Paint() {
    const double z = Zoom();
    const int sw = ScaledSize(bitmap.Width(), z), sh = ScaledSize(bitmap.Height(), z);
    const int w = std::min(sw, kViewW), h = std::min(sh, kViewH);
    frame.resize(static_cast<size_t>(w) * h);
    renderer.Render(bitmap, z, (sw - w) / 2, (sh - h) / 2, frame.data(), w, h, w * 4);
  }

  TZEBitmap bitmap;
  TZetIO io;
  TViewRenderer renderer;
  std::vector<uint32_t> frame;
  double zoom = 100;
  bool autoShrink = true;
  int position = 100;
};

double Ms(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
}

void BM_ShowImageFitted(benchmark::State& state) {
  const std::string& file = PhotoFile();
  HeadlessView view;
  TForm form("fMainZET");
  TMainZETPorts ports;
  ports.statusBar = &view;
  ports.actions = &view;
  ports.imageView = &view;
  ports.zoomBar = &view;
  TfMainZET main(form, ports, "/tmp/");
  double load = 0, scale = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    main.sFN = file;
    main.ShowImage();
    const auto t1 = std::chrono::steady_clock::now();
    view.renderer.Invalidate();  // a new picture: nothing kept from the last one
    view.Paint();
    const auto t2 = std::chrono::steady_clock::now();
    load += Ms(t0, t1);
    scale += Ms(t1, t2);
    benchmark::DoNotOptimize(view.frame.data());
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["load_ms"] = load / n;
  state.counters["scale_ms"] = scale / n;
  state.counters["scale_share_%"] = 100.0 * scale / (load + scale);
  state.counters["zoom_%"] = view.Zoom();
}
BENCHMARK(BM_ShowImageFitted)->Unit(benchmark::kMillisecond)->UseRealTime();

// A repaint at a new zoom of the picture already loaded (the wheel's steps from fitted).
void BM_RepaintAtNewZoom(benchmark::State& state) {
  static HeadlessView* view = [] {
    auto* v = new HeadlessView;
    v->io.LoadFromFile(PhotoFile(), true);
    return v;
  }();
  const double zooms[] = {20, 24, 28.8, 34.56, 50, 100, 300};
  const double z = zooms[state.range(0)];
  view->autoShrink = false;
  for (auto _ : state) {
    // Alternate with a neighbouring zoom so every repaint is at a zoom not drawn before.
    view->zoom = z;
    view->Paint();
    state.PauseTiming();
    view->zoom = z * 1.01;
    view->Paint();
    state.ResumeTiming();
  }
  state.counters["zoom_%"] = z;
  state.counters["reduce_ms"] = view->renderer.LastReduceMs();
}
BENCHMARK(BM_RepaintAtNewZoom)->DenseRange(0, 6)->Unit(benchmark::kMillisecond)->UseRealTime();

// pixman's bicubic (separable convolution: cubic reconstruction, box sampling) fitting
// the same picture, straight from the 24-bit rows.
void BM_PixmanFitted(benchmark::State& state) {
  TZEBitmap bitmap;
  bitmap.SetOrigin(zeboTOPLEFT);
  TZetIO io(&bitmap);
  io.LoadFromFile(PhotoFile(), true);
  const double scale = std::max(double(kW) / kViewW, double(kH) / kViewH);
  const int w = static_cast<int>(kW / scale), h = static_cast<int>(kH / scale);
  std::vector<uint32_t> out(static_cast<size_t>(w) * h);
  pixman_image_t* src = pixman_image_create_bits(PIXMAN_r8g8b8, kW, kH,
                                                 reinterpret_cast<uint32_t*>(bitmap.ScanLine(0)),
                                                 static_cast<int>(bitmap.Rowlen()));
  pixman_image_t* dst = pixman_image_create_bits(PIXMAN_a8r8g8b8, w, h, out.data(), w * 4);
  pixman_transform_t t;
  pixman_transform_init_scale(&t, pixman_double_to_fixed(scale), pixman_double_to_fixed(scale));
  pixman_image_set_transform(src, &t);
  pixman_image_set_repeat(src, PIXMAN_REPEAT_PAD);
  int n = 0;
  pixman_fixed_t* params = pixman_filter_create_separable_convolution(
      &n, pixman_double_to_fixed(scale), pixman_double_to_fixed(scale), PIXMAN_KERNEL_CUBIC,
      PIXMAN_KERNEL_CUBIC, PIXMAN_KERNEL_BOX, PIXMAN_KERNEL_BOX, 4, 4);
  pixman_image_set_filter(src, PIXMAN_FILTER_SEPARABLE_CONVOLUTION, params, n);
  for (auto _ : state) {
    pixman_image_composite32(PIXMAN_OP_SRC, src, nullptr, dst, 0, 0, 0, 0, 0, 0, w, h);
    benchmark::DoNotOptimize(out.data());
  }
  free(params);
  pixman_image_unref(src);
  pixman_image_unref(dst);
}
BENCHMARK(BM_PixmanFitted)->Unit(benchmark::kMillisecond)->UseRealTime();

// Ours on the same task: a new picture fitted (reduction included).
void BM_OursFitted(benchmark::State& state) {
  TZEBitmap bitmap;
  bitmap.SetOrigin(zeboTOPLEFT);
  TZetIO io(&bitmap);
  io.LoadFromFile(PhotoFile(), true);
  const double zoom = 100.0 * std::min(double(kViewW) / kW, double(kViewH) / kH);
  const int w = ScaledSize(kW, zoom), h = ScaledSize(kH, zoom);
  std::vector<uint32_t> out(static_cast<size_t>(w) * h);
  TViewRenderer renderer;
  for (auto _ : state) {
    renderer.Invalidate();
    renderer.Render(bitmap, zoom, 0, 0, out.data(), w, h, w * 4);
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_OursFitted)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace zet
