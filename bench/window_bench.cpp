// The real window on Qt's offscreen platform, stepping through a folder of 24-megapixel
// camera-sized JPEGs: a step to a preloaded picture and to one that is not, each timed
// from the command to the repainted view, with the longest time the event loop went
// without running a timer meanwhile; and the cold start from a new window with a file
// argument to the first fitted picture painted.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <turbojpeg.h>

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "app/platform/main_window.h"
#include "app/platform/zet_view.h"

namespace zet::platform {
namespace {

namespace fs = std::filesystem;
constexpr int kW = 6000, kH = 4000;  // 24 megapixels
constexpr int kPictures = 8;

// A JPEG of camera size with gradients and noise, so it compresses like a photo.
void WriteJpeg(const std::string& path, unsigned seed) {
  std::vector<uint8_t> rgb(static_cast<size_t>(kW) * kH * 3);
  std::minstd_rand random(seed);
  for (int y = 0; y < kH; ++y) {
    uint8_t* row = rgb.data() + static_cast<size_t>(y) * kW * 3;
    for (int x = 0; x < kW; ++x) {
      const int noise = static_cast<int>(random() % 24);
      row[3 * x] = static_cast<uint8_t>((x * 255 / kW + seed * 40 + noise) & 255);
      row[3 * x + 1] = static_cast<uint8_t>((y * 255 / kH + noise) & 255);
      row[3 * x + 2] = static_cast<uint8_t>(((x + y) / 40 + noise) & 255);
    }
  }
  tjhandle handle = tjInitCompress();
  unsigned char* jpeg = nullptr;
  unsigned long size = 0;
  tjCompress2(handle, rgb.data(), kW, 0, kH, TJPF_RGB, &jpeg, &size, TJSAMP_420, 90, 0);
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(jpeg), size);
  tjFree(jpeg);
  tjDestroy(handle);
}

struct TPlace {
  std::string program;  // with the files the build puts beside the program
  std::string folder;   // a.jpg, b.jpg, ...
};

const TPlace& Place() {
  static const TPlace place = [] {
    std::string t = (fs::temp_directory_path() / "zet-window-bench-XXXXXX").string();
    TPlace p;
    p.program = std::string(::mkdtemp(t.data())) + "/";
    for (const auto& e : fs::directory_iterator(ZET_APP_OUT_DIR)) {
      const std::string name = e.path().filename().string();
      if (name.starts_with("OstrelZET_")) fs::copy_file(e.path(), p.program + name);
    }
    fs::copy_file(ZET_SHIPPED_INI, p.program + "OstrelZET.ini");
    p.folder = p.program + "pics";
    fs::create_directory(p.folder);
    for (int i = 0; i < kPictures; ++i)
      WriteJpeg(p.folder + "/" + std::string(1, char('a' + i)) + ".jpg", i + 1);
    return p;
  }();
  return place;
}

// The longest gap between runs of a 1 ms timer while it lives.
class TLoopWatch {
 public:
  TLoopWatch() {
    clock_.start();
    timer_.setInterval(1);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      const qint64 now = clock_.nsecsElapsed();
      longest_ = std::max(longest_, now - last_);
      last_ = now;
    });
    timer_.start();
  }
  double LongestMs() {
    longest_ = std::max(longest_, clock_.nsecsElapsed() - last_);
    return longest_ / 1e6;
  }

 private:
  QElapsedTimer clock_;
  QTimer timer_;
  qint64 last_ = 0;
  qint64 longest_ = 0;
};

// Runs the event loop until the picture asked for is shown, then paints the view.
void WaitAndPaint(FMainZET& w) {
  while (w.Core().Loading()) QApplication::processEvents(QEventLoop::AllEvents, 1);
  QApplication::processEvents();
  w.ImageView()->viewport()->repaint();
}

std::unique_ptr<FMainZET> OpenFolder() {
  auto w = std::make_unique<FMainZET>(Place().program, std::vector<std::string>{});
  w->resize(1280, 800);
  w->show();
  QTimer::singleShot(0, [] {
    auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
    if (!dialog) return;
    dialog->setDirectory(QString::fromStdString(Place().folder));
    QMetaObject::invokeMethod(dialog, "accept", Qt::DirectConnection);
  });
  w->Action("actOpenFolder")->trigger();
  WaitAndPaint(*w);
  return w;
}

TPictureKey KeyOf(FMainZET& w, int index) {
  TZetView& v = *w.ImageView();
  const std::string path = Place().folder + "/" + std::string(1, char('a' + index)) + ".jpg";
  return MakePictureKey(path, v.ClientWidth(), v.ClientHeight(),
                        v.IO().Params.EnableAdjustOrientation());
}

// One step forward (back to the first picture at the end), timed to the repainted view.
void Step(benchmark::State& state, bool cached) {
  auto w = OpenFolder();
  double longest = 0;
  for (auto _ : state) {
    TfMainZET& core = w->Core();
    const bool atEnd = core.iSelected == kPictures - 1;
    const int next = atEnd ? 0 : core.iSelected + 1;
    // Let the preloads finish, then (for the uncached case) make the file newer than the
    // cached picture of it.
    const TPictureKey key = KeyOf(*w, next);
    while (!atEnd && !core.Loader()->Cached(key)) QApplication::processEvents();
    if (!cached || atEnd) {
      const fs::path path = key.path;
      fs::last_write_time(path, fs::last_write_time(path) + std::chrono::seconds(1));
    }
    TLoopWatch watch;
    const auto start = std::chrono::steady_clock::now();
    w->Action(atEnd ? "actFirst" : "actNext")->trigger();
    WaitAndPaint(*w);
    state.SetIterationTime(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    longest = std::max(longest, watch.LongestMs());
    QTest::qWait(250);  // the transition
  }
  state.counters["longest_block_ms"] = longest;
}

void BM_WindowStepCached(benchmark::State& state) {
  Step(state, true);
}
BENCHMARK(BM_WindowStepCached)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(6);

void BM_WindowStepUncached(benchmark::State& state) {
  Step(state, false);
}
BENCHMARK(BM_WindowStepUncached)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(6);

// The peer for the uncached step: libjpeg-turbo decoding the same file at the largest
// scale that still covers the view, as our loader picks it, without the window.
void BM_TurboScaledDecode(benchmark::State& state) {
  std::ifstream in(Place().folder + "/b.jpg", std::ios::binary);
  const std::vector<unsigned char> jpeg((std::istreambuf_iterator<char>(in)),
                                        std::istreambuf_iterator<char>());
  tjhandle handle = tjInitDecompress();
  const int w = kW / 4, h = kH / 4;  // 1500 x 1000 covers the 1280 x 800 window's view
  std::vector<unsigned char> rgb(static_cast<size_t>(w) * h * 3);
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    tjDecompress2(handle, jpeg.data(), jpeg.size(), rgb.data(), w, 0, h, TJPF_RGB, 0);
    benchmark::DoNotOptimize(rgb.data());
    state.SetIterationTime(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  tjDestroy(handle);
}
BENCHMARK(BM_TurboScaledDecode)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(6);

// A new window with a file argument, to the first fitted picture painted.
void BM_WindowColdStart(benchmark::State& state) {
  const std::string file = Place().folder + "/a.jpg";
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    auto w = std::make_unique<FMainZET>(Place().program, std::vector<std::string>{file});
    w->resize(1280, 800);
    w->show();
    while (w->ImageView()->Bitmap().IsEmpty() || w->Core().Loading())
      QApplication::processEvents(QEventLoop::AllEvents, 1);
    w->ImageView()->viewport()->repaint();
    state.SetIterationTime(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    w.reset();
    QApplication::processEvents();
  }
}
BENCHMARK(BM_WindowColdStart)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
}  // namespace zet::platform

int main(int argc, char** argv) {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
