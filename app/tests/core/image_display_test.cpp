// Showing images, page mode, GIF playback, zoom coupling, clipboard, folder mode,
// opening and dropping, over fakes of the window's parts and tiny real files.
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <filesystem>

#include "app/core/common_func.h"
#include "app/core/image_files.h"
#include "app/core/main_form.h"
#include "fakes.h"
#include "image_fixtures.h"
#include "test_util.h"

namespace zet {
namespace {

using namespace zet::testing;
namespace fs = std::filesystem;

constexpr Rgb kRed{255, 0, 0}, kGreen{0, 255, 0}, kBlue{0, 0, 255}, kWhite{255, 255, 255},
    kGray{128, 128, 128};

uint32_t Hex(Rgb c) {
  return (uint32_t{c.r} << 16) | (uint32_t{c.g} << 8) | c.b;
}

class ViewerTest : public ::testing::Test, protected FakeMainPorts {
 protected:
  ViewerTest() : form("fMainZET") {
    WriteString(dir / "OstrelZET.ini", "[GENERAL]\nUTF=1\nLanguage=EN\n");
    WriteString(dir / "OstrelZET_EN.lng",
                "[MESSAGES]\nMsgImgCLP=Clipboard\nMsgErrorNotRead=could not be read\n"
                "MsgReSizeWarningFileExists1=The file\nMsgErrorFormat=is no image\n"
                "MsgErrorDragDrop=Drop one file\n");
    main = std::make_unique<TfMainZET>(form, ports, dir.Path());
    main->xdgConfigHome = dir / "config";
    zoomBar.onChange = [this] { main->strbZoomChange(); };
  }

  TfMainZET& Start(std::vector<std::string> args = {}) {
    main->FormCreate(args);
    return *main;
  }

  std::string File(const std::string& name, const std::vector<uint8_t>& bytes) {
    WriteBytes(dir / name, bytes);
    return dir / name;
  }

  void Show(const std::string& path) {
    main->sFN = path;
    main->ShowImage();
  }

  bool On(const char* action) { return actions.enabled[action]; }
  bool NavigationOn() { return On("actFirst") && On("actPrior") && On("actNext") && On("actLast"); }
  bool NavigationOff() {
    return !On("actFirst") && !On("actPrior") && !On("actNext") && !On("actLast");
  }

  TempDir dir;
  TForm form;
  FakeScreen screen;
  std::unique_ptr<TfMainZET> main;
  MessageRecorder rec;
};

TEST_F(ViewerTest, ShowImageFillsPanelsAndCommands) {
  TfMainZET& m = Start();
  const std::string bmp = File("big.bmp", MakeBmp(2000, 300, kRed));
  Show(bmp);
  EXPECT_EQ(status.panels[5], bmp);
  EXPECT_EQ(status.panels[2], "2000 x 300");
  EXPECT_EQ(status.panels[3], "");  // no capture date: no date, not the zero date
  EXPECT_EQ(status.panels[4], "");
  EXPECT_EQ(m.sImgPath, dir.Path().substr(0, dir.Path().size() - 1));
  EXPECT_EQ(view.Centre(), Hex(kRed));
  for (const char* a : {"actCopy", "actMail", "actZoom100", "actShrink", "actRotate90R"})
    EXPECT_TRUE(On(a)) << a;
  EXPECT_FALSE(On("actGif"));
  EXPECT_TRUE(NavigationOff());
  EXPECT_FALSE(m.bMulti);
  // The track bar follows the fitted zoom (50 %) without changing it.
  EXPECT_EQ(zoomBar.position, 50);
  EXPECT_TRUE(view.autoShrink);
  EXPECT_TRUE(rec.messages.empty());
}

// Camera photos appear upright: the examples hold one scene stored under every EXIF
// orientation, so once turned they all look like the one stored upright.
TEST_F(ViewerTest, CameraPhotosAppearUpright) {
  const fs::path examples =
      fs::path(ZET_APP_SOURCE_DIR) / "../../shared/corpus/recurser+exif-orientation-examples";
  if (!fs::is_directory(examples)) GTEST_SKIP() << "no corpus";
  Start();
  main->FormActivate();
  // Mean gray of a 6 x 4 grid over the picture.
  auto grid = [this] {
    std::vector<double> cells(24, 0);
    TZEBitmap& b = view.bitmap;
    for (int y = 0; y < b.Height(); ++y) {
      const uint8_t* row = b.ScanLine(y);
      for (int x = 0; x < b.Width(); ++x)
        cells[(y * 4 / b.Height()) * 6 + x * 6 / b.Width()] +=
            (row[3 * x] + row[3 * x + 1] + row[3 * x + 2]) / 3.0;
    }
    for (double& c : cells) c /= b.Width() * b.Height() / 24.0;
    return cells;
  };
  for (const char* kind : {"Landscape", "Portrait"}) {
    Show((examples / (std::string(kind) + "_0.jpg")).string());
    const std::vector<double> upright = grid();
    for (int orientation = 1; orientation <= 8; ++orientation) {
      const fs::path file =
          examples / (std::string(kind) + "_" + std::to_string(orientation) + ".jpg");
      if (!fs::exists(file)) continue;
      Show(file.string());
      EXPECT_EQ(view.bitmap.Width() > view.bitmap.Height(), std::string(kind) == "Landscape")
          << file;
      const std::vector<double> cells = grid();
      double difference = 0;
      for (size_t i = 0; i < cells.size(); ++i) difference += std::fabs(cells[i] - upright[i]);
      EXPECT_LT(difference / cells.size(), 8) << file;
    }
  }
}

TEST_F(ViewerTest, FailedLoadAfterAMultiPageFileShowsASingleUnreadFile) {
  TfMainZET& m = Start();
  const std::string pages = File("pages.dcx", MakeDcx(6, 4, {kRed, kGreen, kBlue, kWhite}));
  const std::string broken = File("broken.bmp", {'B', 'M', 1, 2, 3});
  const std::string missing = dir / "missing.bmp";
  for (const std::string& failing : {broken, missing}) {
    Show(pages);
    m.actNextExecute();
    m.actNextExecute();  // page 3 of 4
    ASSERT_EQ(status.panels[4], "3 / 4");
    if (failing == missing) {
      // A file that cannot be opened raises for the caller's error box all the same.
      main->sFN = failing;
      EXPECT_ANY_THROW(main->ShowImage());
    } else {
      Show(failing);
    }
    EXPECT_TRUE(view.bitmap.IsEmpty()) << failing;
    EXPECT_EQ(status.panels[5], failing + " (could not be read)");
    EXPECT_EQ(status.panels[2], "");
    EXPECT_EQ(status.panels[3], "");
    EXPECT_EQ(status.panels[4], "");
    EXPECT_FALSE(m.bMulti);
    EXPECT_TRUE(NavigationOff());
    EXPECT_FALSE(On("actGif"));
    // Stepping on has no pages to go to, even when a handler runs anyway.
    const int beeps = screen.beeps;
    m.actNextExecute();
    m.actPriorExecute();
    EXPECT_EQ(screen.beeps, beeps + 2);
    EXPECT_TRUE(view.bitmap.IsEmpty());
    EXPECT_EQ(status.panels[4], "");
  }
  // The next good file shows as usual.
  Show(pages);
  EXPECT_EQ(status.panels[4], " 1 / 4");
  EXPECT_EQ(status.panels[2], "6 x 4");
  EXPECT_EQ(view.Centre(), Hex(kRed));
}

TEST_F(ViewerTest, CommandLineFileIsOpenedOnlyWhenItsContentMatches) {
  const std::string good = File("good.bmp", MakeBmp(3, 3, kBlue));
  const std::string misnamed = File("bmp.png", MakeBmp(3, 3, kBlue));
  const std::string text = File("notes.bmp", std::vector<uint8_t>(200, 'x'));
  struct Case {
    std::vector<std::string> args;
    std::string sFN;
    bool shown;
  };
  const Case cases[] = {
      {{}, "old", false},
      {{dir / "absent.bmp"}, "old", false},  // a missing name is ignored
      {{misnamed}, "", false},               // content disagrees with the extension
      {{text}, "", false},                   // content not recognised
      {{good, misnamed}, good, true},        // only the first argument counts
  };
  for (const Case& c : cases) {
    status.panels.clear();
    view.bitmap.FreeImage();
    main = std::make_unique<TfMainZET>(form, ports, dir.Path());
    main->xdgConfigHome = dir / "config";
    Start(c.args);
    main->sFN = "old";
    view.io.Params.SetEnableAdjustOrientation(false);
    main->FormActivate();
    EXPECT_EQ(main->sFN, c.sFN) << c.args.size();
    EXPECT_EQ(!view.bitmap.IsEmpty(), c.shown);
    EXPECT_EQ(status.panels.count(5) > 0, c.shown);
    EXPECT_FALSE(main->bStart);
    // Orientation is adjusted for every later load, not for the command-line file.
    EXPECT_TRUE(view.io.Params.EnableAdjustOrientation());
    main->FormActivate();  // later activations do nothing
  }
  EXPECT_TRUE(rec.messages.empty());
}

TEST_F(ViewerTest, PageModeStepsThroughAFiveImageFileAndBeepsAtTheEnds) {
  TfMainZET& m = Start();
  const std::vector<Rgb> pages = {kRed, kGreen, kBlue, kWhite, kGray};
  const std::string dcx = File("five.dcx", MakeDcx(4, 2, pages));
  Show(dcx);
  EXPECT_TRUE(m.bMulti);
  EXPECT_TRUE(NavigationOn());
  EXPECT_FALSE(On("actGif"));  // not a GIF
  EXPECT_EQ(status.panels[4], " 1 / 5");
  EXPECT_EQ(view.Centre(), Hex(kRed));
  for (int page = 2; page <= 5; ++page) {
    m.actNextExecute();
    EXPECT_EQ(status.panels[4], std::to_string(page) + " / 5");
    EXPECT_EQ(view.Centre(), Hex(pages[page - 1]));
  }
  EXPECT_EQ(screen.beeps, 0);
  m.actNextExecute();
  EXPECT_EQ(screen.beeps, 1);
  EXPECT_EQ(m.iPageNo, 4);
  EXPECT_EQ(status.panels[4], "5 / 5");
  m.actFirstExecute();
  EXPECT_EQ(status.panels[4], "1 / 5");
  EXPECT_EQ(view.Centre(), Hex(kRed));
  m.actPriorExecute();
  EXPECT_EQ(screen.beeps, 2);
  EXPECT_EQ(m.iPageNo, 0);
  view.selected = true;  // a page step clears the selection
  m.actLastExecute();
  EXPECT_FALSE(view.selected);
  EXPECT_EQ(status.panels[4], "5 / 5");
  EXPECT_EQ(view.Centre(), Hex(kGray));
  // Page steps leave the other panels alone.
  status.panels[5] = "unchanged";
  m.actPriorExecute();
  EXPECT_EQ(status.panels[4], "4 / 5");
  EXPECT_EQ(status.panels[5], "unchanged");

  // A second multi-page file after paging starts at its first page.
  m.actPriorExecute();  // page 3
  const std::string three = File("three.dcx", MakeDcx(2, 2, {kBlue, kRed, kGreen}));
  Show(three);
  EXPECT_EQ(status.panels[4], " 1 / 3");
  EXPECT_EQ(view.Centre(), Hex(kBlue));
  m.actNextExecute();
  EXPECT_EQ(status.panels[4], "2 / 3");
  EXPECT_EQ(view.Centre(), Hex(kRed));

  // A single image ends page mode.
  Show(File("one.bmp", MakeBmp(2, 2, kWhite)));
  EXPECT_FALSE(m.bMulti);
  EXPECT_TRUE(NavigationOff());
  EXPECT_EQ(status.panels[4], "");

  // Pages of different sizes: the size panel follows the page shown.
  Show(File("sizes.dcx", MakeDcxOf({MakePcx(4, 2, kRed), MakePcx(8, 6, kGreen)})));
  EXPECT_EQ(status.panels[2], "4 x 2");
  m.actNextExecute();
  EXPECT_EQ(status.panels[2], "8 x 6");
  m.actFirstExecute();
  EXPECT_EQ(status.panels[2], "4 x 2");
}

TEST_F(ViewerTest, PlayGifNeedsAnAnimatedFileNamedGif) {
  TfMainZET& m = Start();
  const auto animated = MakeGif(4, 4, {kRed, kGreen, kBlue}, {0, 1, 2}, true);
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    bool multi;
    bool gif;
  };
  const Case cases[] = {
      {"anim.gif", animated, true, true},
      {"ANIM2.GIF", animated, true, true},  // the extension in any case
      {"still.gif", MakeGif(4, 4, {kRed, kGreen}, {0, 1}, false), true, false},
      {"anim.tif", animated, true, false},  // GIF content under another name
      {"single.gif", MakeGif(4, 4, {kRed}, {0}, true), false, false},
  };
  for (const Case& c : cases) {
    Show(File(c.name, c.bytes));
    EXPECT_EQ(m.bMulti, c.multi) << c.name;
    EXPECT_EQ(On("actGif"), c.gif) << c.name;
    if (c.multi) {
      EXPECT_TRUE(NavigationOn()) << c.name;
    }
    // Play GIF stays only until the next picture.
    m.actPasteExecute();
    EXPECT_FALSE(On("actGif")) << c.name;
  }
}

TEST_F(ViewerTest, PlayGifShowsEveryFrameOnceAndStopsForAnotherPicture) {
  TfMainZET& m = Start();
  const std::string gif = File("anim.gif", MakeGif(4, 4, {kRed, kGreen, kBlue}, {0, 1, 2}, true));
  Show(gif);
  m.actNextExecute();  // page 2
  std::vector<uint32_t> seen;
  std::vector<bool> ticked;
  screen.meanwhile = [&] {
    seen.push_back(view.Centre());
    ticked.push_back(actions.checked["actGif"]);
  };
  view.selected = true;
  m.actGifExecute();
  EXPECT_FALSE(view.selected);
  EXPECT_EQ(seen, (std::vector<uint32_t>{Hex(kRed), Hex(kGreen), Hex(kBlue)}));
  EXPECT_EQ(ticked, (std::vector<bool>{true, true, true}));
  EXPECT_FALSE(actions.checked["actGif"]);
  EXPECT_EQ(view.io.Params.ImageIndex(), 2);  // the last frame stays
  EXPECT_EQ(m.iPageNo, 1);                    // the page position does not move
  EXPECT_EQ(status.panels[4], "2 / 3");

  // Opening another file during playback ends it: its frames are not this file's.
  const std::string other = File("other.dcx", MakeDcx(2, 2, {kWhite, kGray, kWhite}));
  seen.clear();
  screen.meanwhile = [&] {
    seen.push_back(view.Centre());
    if (seen.size() == 1) Show(other);
  };
  m.actGifExecute();
  EXPECT_EQ(seen.size(), 1u);
  EXPECT_EQ(view.Centre(), Hex(kWhite));
  EXPECT_EQ(status.panels[4], " 1 / 3");
  EXPECT_FALSE(actions.checked["actGif"]);
}

TEST_F(ViewerTest, ZoomCouplingBetweenViewAndTrackBar) {
  TfMainZET& m = Start();
  Show(File("big.bmp", MakeBmp(2000, 1200, kRed)));
  EXPECT_EQ(zoomBar.position, 50);
  EXPECT_TRUE(m.bZoom);  // the change handler set it back

  // The wheel: auto-shrink off, then the view's own zoom step is clamped and followed.
  m.zevMainMouseWheel();
  EXPECT_FALSE(view.autoShrink);
  EXPECT_EQ(view.updates, 1);
  view.zoomValue = 50;
  double z = 62.5;
  m.zevMainZoomIn(z);
  EXPECT_EQ(z, 62.5);
  EXPECT_EQ(zoomBar.position, 62);
  EXPECT_EQ(view.zoomValue, 50);  // following the view does not zoom it again
  for (const auto& [in, out, zoomIn] : {std::tuple{700.0, 500.0, true},
                                        {501.0, 500.0, true},
                                        {5.0, 10.0, false},
                                        {9.99, 10.0, false},
                                        {10.0, 10.0, false},
                                        {500.0, 500.0, true}}) {
    m.zevMainMouseWheel();
    double v = in;
    zoomIn ? m.zevMainZoomIn(v) : m.zevMainZoomOut(v);
    EXPECT_EQ(v, out) << in;
  }
  // The track bar moved by the user zooms the view.
  zoomBar.SetPosition(200);
  EXPECT_EQ(view.zoomValue, 200);
  EXPECT_FALSE(view.autoShrink);

  // Zoom 100 %, and again when the track bar already shows 100: nothing changes.
  m.actZoom100Execute();
  EXPECT_EQ(view.zoomValue, 100);
  view.zoomValue = 123;
  m.actZoom100Execute();
  EXPECT_EQ(view.zoomValue, 123);

  // Further pictures keep the user's zoom until Fit.
  view.zoomValue = 100;
  Show(File("big2.bmp", MakeBmp(3000, 600, kBlue)));
  EXPECT_FALSE(view.autoShrink);
  EXPECT_EQ(zoomBar.position, 100);
  m.zevMainDblClick();  // Fit from the view
  EXPECT_TRUE(view.autoShrink);
  EXPECT_EQ(zoomBar.position, 33);
  // Fit without a sender (before a new file) only switches auto-shrink on.
  view.autoShrink = false;
  const int updates = view.updates;
  m.actShrinkExecute(false);
  EXPECT_TRUE(view.autoShrink);
  EXPECT_EQ(view.updates, updates);
}

TEST_F(ViewerTest, RotateCopyAndPaste) {
  TfMainZET& m = Start();
  const std::string dcx = File("p.dcx", MakeDcx(4, 2, {kRed, kGreen}));
  Show(dcx);
  view.selected = true;
  m.actRotate90RExecute();
  m.actCopyExecute();
  EXPECT_FALSE(view.selected);

  view.clipboardW = 30;
  view.clipboardH = 20;
  m.actPasteExecute();
  EXPECT_EQ(view.calls, (std::vector<std::string>{"rotate -90", "copy", "clear", "paste"}));
  EXPECT_EQ(status.panels[5], "Clipboard");
  EXPECT_EQ(status.panels[2], "30 x 20");
  EXPECT_EQ(status.panels[3], "");
  EXPECT_EQ(status.panels[4], "");
  EXPECT_FALSE(m.bMulti);
  EXPECT_TRUE(NavigationOff());
  EXPECT_TRUE(On("actCopy") && On("actMail") && On("actRotate90R"));
  // The file loaded last stays the one to mail.
  EXPECT_EQ(m.sFN, dcx);
  EXPECT_EQ(view.io.Params.FileName, dcx);

  // An empty clipboard leaves the view cleared, and the panels are still written.
  view.clipboardW = 0;
  status.panels.clear();
  m.actPasteExecute();
  EXPECT_EQ(view.Centre(), 0xF0F0F0u);
  EXPECT_EQ(status.panels[2], "30 x 20");
  EXPECT_EQ(status.panels[5], "Clipboard");
}

TEST_F(ViewerTest, OpenFitsLeavesFolderModeAndStartsWhereTheLastFileWas) {
  TfMainZET& m = Start();
  openDialog.answer = "";
  m.actOpenExecute();  // cancelled
  EXPECT_EQ(m.sFN, "");
  EXPECT_EQ(openDialog.initialDir, "");

  fs::create_directory(dir / "pics");
  File("pics/a.bmp", MakeBmp(2, 2, kRed));
  File("pics/b.bmp", MakeBmp(2, 2, kGreen));
  folderDialog.answer = dir / "pics";
  m.actOpenFolderExecute();
  ASSERT_TRUE(m.bFolder);
  view.autoShrink = false;

  const std::string one = File("one.bmp", MakeBmp(2, 2, kBlue));
  openDialog.answer = one;
  m.actOpenExecute();
  EXPECT_EQ(openDialog.initialDir, dir / "pics");
  EXPECT_TRUE(view.autoShrink);
  EXPECT_FALSE(m.bFolder);
  EXPECT_TRUE(NavigationOff());
  EXPECT_EQ(lister.real.ImageCount(), 0);
  EXPECT_EQ(m.sFN, one);
  EXPECT_EQ(view.Centre(), Hex(kBlue));

  // A multi-page file opened after folder mode enables the commands again.
  openDialog.answer = File("two.dcx", MakeDcx(2, 2, {kRed, kGreen}));
  m.actOpenExecute();
  EXPECT_TRUE(NavigationOn());
  EXPECT_EQ(status.panels[4], " 1 / 2");
}

TEST_F(ViewerTest, FolderModeStepsWithTransitionsAndNoWrap) {
  TfMainZET& m = Start();
  const std::string pics = dir / "pics";
  fs::create_directory(pics);
  File("pics/a.bmp", MakeBmp(2, 2, kRed));
  File("pics/b.BMP", MakeBmp(2, 2, kGreen));
  File("pics/c.gif", MakeGif(2, 2, {kBlue, kRed}, {0, 1}, true));
  File("pics/.hidden.bmp", MakeBmp(2, 2, kWhite));
  File("pics/notes.txt", {'h', 'i'});
  folderDialog.answer = pics;
  m.actOpenFolderExecute();
  ASSERT_TRUE(m.bFolder);
  EXPECT_FALSE(m.bMulti);
  EXPECT_TRUE(NavigationOn());
  EXPECT_EQ(m.iMultiCount2, 3);
  EXPECT_EQ(m.iMultiCount, 2);
  EXPECT_EQ(status.panels[4], "1 / 3");
  EXPECT_TRUE(view.calls.empty());  // no transition for the first picture
  EXPECT_EQ(m.sFN, pics + "/a.bmp");
  m.actNextExecute();
  m.actNextExecute();
  EXPECT_EQ(status.panels[4], "3 / 3");
  EXPECT_EQ(m.sFN, pics + "/c.gif");
  m.actNextExecute();  // at the end: the same entry again, with the transition
  EXPECT_EQ(m.iSelected, 2);
  EXPECT_EQ(screen.beeps, 0);
  m.actFirstExecute();
  m.actPriorExecute();
  EXPECT_EQ(m.iSelected, 0);
  m.actLastExecute();
  EXPECT_EQ(status.panels[4], "3 / 3");
  EXPECT_EQ(view.calls, (std::vector<std::string>{"prepare", "right 200", "prepare", "right 200",
                                                  "prepare", "right 200", "prepare", "left 200",
                                                  "prepare", "left 200", "prepare", "right 200"}));
  // The multi-frame GIF does not start page mode here.
  EXPECT_FALSE(m.bMulti);
  EXPECT_EQ(lister.calls.back(), "unlock");
}

TEST_F(ViewerTest, FolderIsSteppedInNameOrderAsFileManagersShowIt) {
  TfMainZET& m = Start();
  const std::string pics = dir / "sorted";
  fs::create_directory(pics);
  for (const char* name : {"file10.png", "File2.png", "file1.png", "b.png", "file.png", "Ä.png",
                           "Äc.png", "äb.png", "x.wmf"})
    File(std::string("sorted/") + name, {'x'});
  fs::create_directory(pics + "/dir3");
  fs::create_directory(pics + "/Dir20");
  struct Case {
    const char* locale;
    std::vector<std::string> order;
  };
  const std::vector<std::string> latin = {"b.png",     "dir3",      "Dir20",     "file.png",
                                          "file1.png", "File2.png", "file10.png"};
  const std::vector<std::string> umlauts = {"Ä.png", "äb.png", "Äc.png"};
  std::vector<std::string> codePoints = latin, german = umlauts;
  codePoints.insert(codePoints.end(), umlauts.begin(), umlauts.end());  // after z
  german.insert(german.end(), latin.begin(), latin.end());              // Ä sorts as A
  const Case cases[] = {{"C.UTF-8", codePoints}, {"de_DE.UTF-8", german}};
  const std::string saved = std::setlocale(LC_ALL, nullptr);
  std::string missing;
  for (const Case& c : cases) {
    if (!std::setlocale(LC_ALL, c.locale)) {
      missing += std::string(" ") + c.locale;
      continue;
    }
    folderDialog.answer = pics;
    m.actOpenFolderExecute();
    std::vector<std::string> seen = {fs::path(m.sFN).filename().string()};
    for (int i = 1; i < m.iMultiCount2; ++i) {
      m.actNextExecute();
      seen.push_back(fs::path(m.sFN).filename().string());
    }
    EXPECT_EQ(seen, c.order) << c.locale;  // x.wmf: no reader in this build, not listed
  }
  std::setlocale(LC_ALL, saved.c_str());
  if (!missing.empty()) GTEST_SKIP() << "locale not installed:" << missing;
}

TEST_F(ViewerTest, FoldersWithoutImages) {
  TfMainZET& m = Start();
  // Only subfolders: they are the entries, and stepping onto one shows a failed load.
  fs::create_directories(dir / "tree/sub1");
  fs::create_directories(dir / "tree/.git");
  File("tree/readme.txt", {'x'});
  folderDialog.answer = dir / "tree";
  m.actOpenFolderExecute();
  ASSERT_TRUE(m.bFolder);
  EXPECT_EQ(m.iMultiCount2, 1);
  EXPECT_EQ(m.sFN, dir / "tree/sub1");
  EXPECT_EQ(status.panels[5], dir / "tree/sub1 (could not be read)");
  EXPECT_TRUE(rec.messages.empty());

  // Nothing at all: a message; modes and picture stay.
  fs::create_directories(dir / "empty");
  File("empty/.x.bmp", MakeBmp(2, 2, kRed));
  folderDialog.answer = dir / "empty";
  const std::string shown = m.sFN;
  m.actOpenFolderExecute();
  ASSERT_EQ(rec.messages.size(), 1u);
  EXPECT_EQ(rec.messages[0].text, "_Dieser Ordner enthält keine unterstützten Bildformate!");
  EXPECT_TRUE(m.bFolder);
  EXPECT_EQ(m.iSelected, 0);
  EXPECT_EQ(m.sFN, shown);
  // The list is empty now: stepping has nowhere to go and does nothing.
  view.calls.clear();
  m.actNextExecute();
  m.actLastExecute();
  EXPECT_TRUE(view.calls.empty());
  EXPECT_EQ(m.sFN, shown);

  folderDialog.answer = "";
  m.actOpenFolderExecute();  // cancelled
  EXPECT_EQ(rec.messages.size(), 1u);
}

TEST_F(ViewerTest, DropOneImageFileOnly) {
  TfMainZET& m = Start();
  const std::string dcx = File("pages.dcx", MakeDcx(2, 2, {kRed, kGreen}));
  const std::string text = File("text.txt", std::vector<uint8_t>(300, 'a'));
  const std::string bmp = File("pic.bmp", MakeBmp(2, 2, kBlue));

  m.DropFiles({" " + dcx + "\r\n"});  // blanks and line breaks around the name
  EXPECT_EQ(m.sFN, dcx);
  EXPECT_EQ(status.panels[4], " 1 / 2");

  m.DropFiles({dcx, bmp});
  ASSERT_EQ(rec.messages.size(), 1u);
  EXPECT_EQ(rec.messages[0].text, "Drop one file");
  EXPECT_EQ(m.sFN, "");
  EXPECT_EQ(view.Centre(), Hex(kRed));  // the old picture stays
  // With no file name there is nothing to page through: the position stays true.
  m.actNextExecute();
  EXPECT_EQ(status.panels[4], " 1 / 2");
  EXPECT_EQ(view.Centre(), Hex(kRed));

  m.DropFiles({});
  EXPECT_EQ(rec.messages.size(), 2u);

  // A file that is no image ends folder mode all the same.
  fs::create_directory(dir / "f");
  File("f/a.bmp", MakeBmp(2, 2, kRed));
  folderDialog.answer = dir / "f";
  m.actOpenFolderExecute();
  ASSERT_TRUE(m.bFolder);
  m.DropFiles({text});
  EXPECT_FALSE(m.bFolder);
  EXPECT_TRUE(NavigationOff());
  ASSERT_EQ(rec.messages.size(), 3u);
  EXPECT_EQ(rec.messages[2].text, "The file " + text + " is no image");

  // A folder dropped: nothing happens.
  m.DropFiles({dir / "f"});
  EXPECT_EQ(rec.messages.size(), 3u);
  m.DropFiles({bmp});
  EXPECT_EQ(m.sFN, bmp);
  EXPECT_EQ(view.Centre(), Hex(kBlue));
}

TEST_F(ViewerTest, CountFileImagesPerFormat) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    int count;
  };
  const Case cases[] = {
      {"a.bmp", MakeBmp(2, 2, kRed), 1},
      {"a.dcx", MakeDcx(2, 2, {kRed, kRed, kRed, kRed, kRed}), 5},
      {"a.gif", MakeGif(2, 2, {kRed}, {0, 1, 0}, false), 3},
      {"gif.data", MakeGif(2, 2, {kRed}, {0, 1}, true), 2},  // content decides first
      {"a.txt", {'h', 'e', 'l', 'l', 'o'}, 0},
      {"empty.bmp", {}, 1},  // recognised by its extension only
      {"a.avi", {'R', 'I', 'F', 'F'}, 0},
      {"a.wmf", {'h', 'e', 'l', 'l', 'o'}, 0},  // a registered format this build cannot read
  };
  for (const Case& c : cases) EXPECT_EQ(CountFileImages(File(c.name, c.bytes)), c.count) << c.name;
  EXPECT_EQ(CountFileImages(dir / "missing.bmp"), 0);
}

TEST(OpenDialogFilters, AllImagesAllFilesThenTheFormatsThisBuildReadsInOrder) {
  const auto rows = OpenDialogFilters("Allgemeine Bilddateien", "Alle Dateien (*.*)");
  ASSERT_GT(rows.size(), 2u);
  EXPECT_EQ(rows[0].description, "Allgemeine Bilddateien");
  EXPECT_EQ(rows[1].description, "Alle Dateien (*.*)");
  EXPECT_EQ(rows[1].patterns, "*.*");
  // The dialog's order; a row is offered exactly when the loader has its reader.
  struct Row {
    int format;
    const char* description;
  };
  const Row known[] = {
      {ioJPEG, "JPEG Image (*.jpg;*.jpeg;*.jpe;*.jif)"},
      {ioTIFF, "TIFF Image (*.tif;*.tiff;*.fax;*.g3n;*.g3f;*.xif)"},
      {ioGIF, "GIF Image (*.gif)"},
      {ioPCX, "PaintBrush (*.pcx)"},
      {ioBMP, "Windows Bitmap (*.bmp;*.dib;*.rle)"},
      {ioICO, "Windows Icon (*.ico)"},
      {ioCUR, "Windows Cursor (*.cur)"},
      {ioPNG, "Portable Network Graphics (*.png)"},
      {ioDICOM, "DICOM Medical Image (*.dcm;*.dic;*.dicom;*.v2)"},
      {ioWMF, "Windows Metafile (*.wmf)"},
      {ioTGA, "Targa Image (*.tga;*.targa;*.vda;*.icb;*.vst;*.pix)"},
      {ioPXM, "Portable Pixmap, Graymap, Bitmap (*.pxm;*.ppm;*.pgm;*.pbm)"},
      {ioWBMP, "Wireless Bitmap (*.wbmp)"},
      {ioJP2, "JPEG2000 (*.jp2)"},
      {ioDCX, "Multipage PCX (*.dcx)"},
      {ioRAW, "Camera Raw Image (*.cr2;*.crw;*.dng;*.nef;*.raw;*.orf;*.nrw...)"},
      {ioPSD, "Photoshop PSD (*.psd;*.psb)"},
  };
  std::vector<std::string> expected, offered;
  for (const Row& r : known)
    if (TZetIO::HasReader(r.format)) expected.push_back(r.description);
  std::string all;
  for (size_t i = 2; i < rows.size(); ++i) {
    all += (all.empty() ? "" : ";") + rows[i].patterns;
    EXPECT_EQ(rows[i].patterns.find("*.*"), std::string::npos);
    for (const Row& r : known)
      if (rows[i].description == r.description) offered.push_back(r.description);
  }
  EXPECT_EQ(offered, expected);
  EXPECT_NE(std::find(offered.begin(), offered.end(), "Windows Bitmap (*.bmp;*.dib;*.rle)"),
            offered.end());
  EXPECT_EQ(rows[0].patterns, all);
  // Formats nobody can read, and those without a reader here, are not offered.
  EXPECT_EQ(all.find("*.pdf"), std::string::npos);
  EXPECT_EQ(all.find("*.wmf"), std::string::npos);
}

TEST(FormatDateTime, StatusBarDates) {
  EXPECT_EQ(FormatDateTime(0), "");  // no date
  EXPECT_EQ(FormatDateTime(EncodeDateTime(1899, 12, 30, 0, 0, 1)), "30.12.1899 00:00:01");
  EXPECT_EQ(FormatDateTime(EncodeDateTime(2021, 3, 4, 5, 6, 7)), "04.03.2021 05:06:07");
  EXPECT_EQ(FormatDateTime(EncodeDateTime(2000, 2, 29, 23, 59, 59)), "29.02.2000 23:59:59");
  EXPECT_EQ(FormatDateTime(ExifDateToDateTime("2019:12:31 12:00:00")), "31.12.2019 12:00:00");
}

}  // namespace
}  // namespace zet
