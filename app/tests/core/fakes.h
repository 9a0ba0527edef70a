// Stand-ins for the window's parts, for the main window's core.
#pragma once

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "app/core/folder_lister.h"
#include "app/core/main_form.h"
#include "app/core/screen.h"
#include "loader/io.h"

namespace zet::testing {

// Maximize and SetNormal only flip maximized. setBoundsCalls counts SetBounds calls, so a test can
// tell whether bounds were written at all, not only what they hold.
struct FakeWindow : IMainWindow {
  bool IsMaximized() const override { return maximized; }
  void Maximize() override { maximized = true; }
  void SetNormal() override { maximized = false; }
  TBounds Bounds() const override { return bounds; }
  void SetBounds(const TBounds& b) override {
    bounds = b;
    ++setBoundsCalls;
  }
  void Close() override { closed = true; }
  bool maximized = false;
  TBounds bounds;
  int setBoundsCalls = 0;
  bool closed = false;
};

struct FakeStatusBar : IStatusBar {
  void SetPanelText(int panel, const std::string& text) override { panels[panel] = text; }
  void ShowMessage(const std::string& text) override { message = text; }
  std::map<int, std::string> panels;
  std::string message;
};

// Clear empties the list and resets the index to -1, meaning no item is selected, which is also
// the starting state.
struct FakeCombo : IComboBox {
  void Clear() override {
    items.clear();
    index = -1;
  }
  void Add(const std::string& text) override { items.push_back(text); }
  int ItemIndex() const override { return index; }
  void SetItemIndex(int i) override { index = i; }
  std::vector<std::string> items;
  int index = -1;
};

// switches counts every SetSkinName call, including one that sets the same name again.
struct FakeSkins : ISkinManager {
  std::string SkinDirectory() const override { return dir; }
  void SetSkinDirectory(const std::string& d) override { dir = d; }
  std::string SkinName() const override { return name; }
  void SetSkinName(const std::string& n) override {
    name = n;
    ++switches;
  }
  void SetActive(bool a) override { active = a; }
  std::string dir;
  std::string name = "Deep (internal)";
  bool active = false;
  int switches = 0;
};

// Execute records the path it was opened with in preset. An empty answer acts as cancel: it
// returns false and leaves the path untouched. Otherwise answer is written into the path.
struct FakePathDialog : IPathDialog {
  std::string Caption() const override { return caption; }
  void SetCaption(const std::string& c) override { caption = c; }
  bool Execute(std::string& path) override {
    preset = path;
    if (answer.empty()) return false;
    path = answer;
    return true;
  }
  std::string caption = "design";
  std::string preset;
  std::string answer;
};

// Every target is recorded, even when succeed makes Open report failure.
struct FakeShell : IShell {
  bool Open(const std::string& target) override {
    opened.push_back(target);
    return succeed;
  }
  std::vector<std::string> opened;
  bool succeed = true;
};

// Holds the last state per action name. An action never set is absent, and reading it through
// operator[] adds it as false.
struct FakeActions : IActionList {
  void SetEnabled(std::string_view name, bool on) override { enabled[std::string(name)] = on; }
  void SetChecked(std::string_view name, bool on) override { checked[std::string(name)] = on; }
  std::map<std::string, bool> enabled;
  std::map<std::string, bool> checked;
};

// The real folder lister, with its calls recorded.
struct FakeLister : IFolderLister {
  // Each call is recorded before it is forwarded, so calls keeps the order even if the real lister
  // throws.
  void LockUpdate() override {
    calls.push_back("lock");
    real.LockUpdate();
  }
  void UnlockUpdate() override {
    calls.push_back("unlock");
    real.UnlockUpdate();
  }
  void SetAutoRefresh(bool on) override {
    calls.push_back(on ? "auto on" : "auto off");
    real.SetAutoRefresh(on);
  }
  void SetFolder(const std::string& f) override {
    calls.push_back("folder=" + f);
    real.SetFolder(f);
  }
  void Clear() override {
    calls.push_back("clear");
    real.Clear();
  }
  void RefreshFileList() override {
    calls.push_back("refresh");
    real.RefreshFileList();
  }
  // Counts and names come straight from the real list and are not recorded.
  int ImageCount() const override { return real.ImageCount(); }
  std::string ImageFileName(int i) const override { return real.ImageFileName(i); }
  std::vector<std::string> calls;
  TZetFolderList real;
};

// An image view with a real bitmap and loader; zoom as the widget computes it.
struct FakeView : IImageView, IDropTarget {
  // io is bound to this bitmap, so every image loaded through IO() lands in bitmap, whose origin
  // is set to top-left before any load.
  FakeView() : io(&bitmap) { bitmap.SetOrigin(zeboTOPLEFT); }
  void SetPanGesture(bool on) override { pan = on; }
  void SetZoomGesture(int lo, int hi, bool on) override { zoomMin = lo, zoomMax = hi, zoom = on; }
  void SetActivateDropping(bool on) override { dropping = on; }

  TZetIO& IO() override { return io; }
  int ClientWidth() const override { return width; }
  int ClientHeight() const override { return height; }
  // With auto-shrink on and an image present, zoom is the percentage that fits both sides, capped
  // at 100. For example, 2000 x 300 in 1000 x 600 gives min(50, 200) = 50. Otherwise the stored
  // zoomValue is returned.
  double Zoom() const override {
    if (!autoShrink || bitmap.IsEmpty()) return zoomValue;
    const double fit = std::min(100.0 * width / bitmap.Width(), 100.0 * height / bitmap.Height());
    return std::min(100.0, fit);
  }
  void SetZoom(double z) override { zoomValue = z; }
  bool AutoShrink() const override { return autoShrink; }
  void SetAutoShrink(bool on) override {
    // Zoom() must be read while autoShrink is still true to get the fitted value, so this line has
    // to precede the assignment.
    if (!on) zoomValue = Zoom();  // the fitted zoom stays
    autoShrink = on;
  }
  void Update() override { ++updates; }
  bool Selected() const override { return selected; }
  void Deselect() override {
    selected = false;
    ++deselects;
  }
  void Clear() override {
    // An existing image is filled with light gray rather than freed, so its size stays and
    // Centre() can still be read. An empty bitmap stays empty.
    if (!bitmap.IsEmpty()) bitmap.Fill(TRGB{0xF0, 0xF0, 0xF0});
    calls.push_back("clear");
  }
  void FreeImage() override { bitmap.FreeImage(); }
  void PrepareTransition() override { calls.push_back("prepare"); }
  void RunTransition(TZetTransition effect, int ms) override {
    // Every effect other than zettExpandFromLeft is logged as right.
    calls.push_back(std::string(effect == zettExpandFromLeft ? "left " : "right ") +
                    std::to_string(ms));
  }
  void CopyToClipboard() override { calls.push_back("copy"); }
  bool PasteFromClipboard() override {
    calls.push_back("paste");
    // A clipboardW of 0 makes the paste fail. Otherwise an image of clipboardW x clipboardH in one
    // colour is allocated.
    if (clipboardW == 0) return false;
    bitmap.Allocate(clipboardW, clipboardH, 255, TRGB{1, 2, 3});
    return true;
  }
  // The angle is logged truncated to an int, so 90.0 and -90.0 appear as whole numbers.
  void Rotate(double angle) override { calls.push_back("rotate " + std::to_string(int(angle))); }

  // Colour of the bitmap's centre pixel as 0xRRGGBB.
  uint32_t Centre() {
    // A copy is converted to 24-bit RGB, so the view's own bitmap keeps its pixel format. Integer
    // division picks the centre, for example pixel (2, 1) in a 4 x 2 image.
    TZEBitmap b;
    b.Assign(bitmap);
    b.SetPixelFormat(ze24RGB);
    const TRGB c = b.Pixels_ze24RGB(b.Width() / 2, b.Height() / 2);
    return (uint32_t{c.r} << 16) | (uint32_t{c.g} << 8) | c.b;
  }

  bool pan = false, zoom = false, dropping = false;
  int zoomMin = 0, zoomMax = 0;
  TZEBitmap bitmap;
  TZetIO io;
  int width = 1000, height = 600;
  double zoomValue = 100;
  bool autoShrink = true;
  bool selected = false;
  int updates = 0, deselects = 0;
  int clipboardW = 0, clipboardH = 0;
  std::vector<std::string> calls;
};

// The zoom track bar: clamps, and raises its change event only on a real change.
struct FakeTrackBar : ITrackBar {
  int Position() const override { return position; }
  void SetPosition(int p) override {
    // The position is clamped to 10..500 first, and onChange fires only when the clamped value
    // differs. Setting 700 twice therefore raises at most one change.
    p = std::clamp(p, 10, 500);
    if (p == position) return;
    position = p;
    if (onChange) onChange();
  }
  int position = 100;
  std::function<void()> onChange;
};

struct FakeOpenDialog : IOpenDialog {
  void SetInitialDir(const std::string& d) override { initialDir = d; }
  // An empty answer means the dialog was cancelled.
  bool Execute() override { return !answer.empty(); }
  std::string FileName() const override { return answer; }
  std::string initialDir;
  std::string answer;
};

// Records the programs started; fails when told to.
struct FakeStarter : IProcessStarter {
  void StartDetached(const std::string& program, const std::vector<std::string>& args) override {
    // A non-empty failure makes every start throw EZEMailError with that text, and nothing is
    // recorded.
    if (!failure.empty()) throw EZEMailError(failure);
    started.push_back({program, args});
  }
  struct TStart {
    std::string program;
    std::vector<std::string> args;
  };
  std::vector<TStart> started;
  std::string failure;
};

// Counts beeps; ProcessMessages runs what a test wants to happen "meanwhile".
struct FakeScreen : IScreen {
  // Registers itself with SetScreen for its lifetime and passes nullptr on destruction.
  FakeScreen() { SetScreen(this); }
  ~FakeScreen() override { SetScreen(nullptr); }
  TCursor Cursor() const override { return cursor; }
  void SetCursor(TCursor c) override { cursor = c; }
  // Gives a test a hook to act between steps of loops that call ProcessMessages, such as GIF
  // playback.
  void ProcessMessages() override {
    if (meanwhile) meanwhile();
  }
  // Sleep returns at once, so waits take no time.
  void Sleep(int) override {}
  void Beep() override { ++beeps; }
  TCursor cursor = TCursor::crDefault;
  int beeps = 0;
  std::function<void()> meanwhile;
};

// Every port of the main window faked, and the ports record pointing at them (the view
// is also the drop target). A test that wants a port missing clears it in `ports`.
// The worker and the window's queue, run by the test: nothing happens until it says so.
struct FakeTasks : ITaskRunner {
  // Tasks are only queued here; running them is left to the Run calls.
  void RunInBackground(std::function<void()> task) override {
    background.push_back(std::move(task));
  }
  void RunOnWindow(std::function<void()> task) override { window.push_back(std::move(task)); }
  // The worker's tasks, in order, until none is left; the window's wait.
  void RunWorker() { Run(background); }
  void RunWindow() { Run(window); }
  // RunAll alternates full worker and window passes until both queues are empty, so tasks that
  // queue more work on either side also run.
  void RunAll() {
    while (!background.empty() || !window.empty()) {
      RunWorker();
      RunWindow();
    }
  }
  // Each task is moved out and erased before it runs, so a task that adds to the same queue
  // appends behind the rest and the loop still picks it up, in first-in, first-out order.
  static void Run(std::vector<std::function<void()>>& queue) {
    while (!queue.empty()) {
      auto task = std::move(queue.front());
      queue.erase(queue.begin());
      task();
    }
  }
  std::vector<std::function<void()>> background, window;
};

// The view appears twice in ports because it serves as both image view and drop target. The
// pointers refer to members declared before ports, so they are initialised first and stay valid as
// long as this object lives.
struct FakeMainPorts {
  FakeWindow window;
  FakeStatusBar status;
  FakeCombo combo;
  FakeSkins skins;
  FakePathDialog skinDialog, folderDialog;
  FakeShell shell;
  FakeActions actions;
  FakeLister lister;
  FakeView view;
  FakeTrackBar zoomBar;
  FakeOpenDialog openDialog;
  FakeStarter starter;
  TMainZETPorts ports{&window,  &status, &combo, &skins, &skinDialog, &folderDialog, &shell,
                      &actions, &lister, &view,  &view,  &zoomBar,    &openDialog,   &starter};
};

}  // namespace zet::testing
