// The image view and its commands in the real window, on the offscreen platform.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLabel>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QSlider>
#include <QTest>
#include <QTimer>
#include <QWheelEvent>
#include <filesystem>
#include <fstream>

#include "../core/image_fixtures.h"
#include "app/core/messages.h"
#include "app/platform/main_window.h"
#include "app/platform/qt_util.h"
#include "app/platform/zet_view.h"
#include "wait_for_picture.h"

namespace zet::platform {
namespace {

namespace fs = std::filesystem;
using testing::MakeBmp;
using testing::MakeDcx;
using testing::Rgb;

// Fixture that gives each test its own temporary program folder and a shown main window, and
// collects each message the program reports into messages instead of letting it reach a box.
class ImageViewTest : public ::testing::Test {
 protected:
  ImageViewTest() {
    // mkdtemp replaces the trailing XXXXXX in place and creates the folder, so the buffer must be
    // the writable data of t; the returned path is that same buffer.
    std::string t = (fs::temp_directory_path() / "zetview-view-XXXXXX").string();
    dir_ = ::mkdtemp(t.data());
    // The trailing slash lets later code join names by plain concatenation, as in dir_ + name.
    dir_ += '/';
    // Copies each file from the build output folder whose name has the program's prefix, so the
    // window finds its companion files in the folder it is given.
    for (const auto& e : fs::directory_iterator(ZET_APP_OUT_DIR)) {
      const std::string name = e.path().filename().string();
      if (name.starts_with("OstrelZET_")) fs::copy_file(e.path(), dir_ + name);
    }
    // Each test starts from the shipped settings, and whatever a test saves stays in its own
    // folder.
    fs::copy_file(ZET_SHIPPED_INI, dir_ + "OstrelZET.ini");
    // The sink goes in before the window is built, so messages from construction are caught as
    // well; the sink it replaces is kept for the destructor.
    previous_ = SetMessageSink([this](const TMessage& m) { messages.push_back(m); });
    // The temporary folder serves as the program folder, and the empty vector means no files named
    // on the command line.
    w = std::make_unique<FMainZET>(dir_, std::vector<std::string>{});
    w->resize(1100, 700);
    w->show();
    // Lets the resize and show take effect, so viewport sizes used by Wheel and by the fit checks
    // are real ones.
    QApplication::processEvents();
  }
  ~ImageViewTest() override {
    // The window goes first, while its folder still exists and the fixture's sink still receives
    // anything it reports on the way out.
    w.reset();
    SetMessageSink(previous_);
    fs::remove_all(dir_);
  }

  // Returns the full path of the written file. Called as Write("", {}) only for its result:
  // opening the folder itself as a file fails, nothing is written and the folder path comes back.
  std::string Write(const std::string& name, const std::vector<uint8_t>& bytes) {
    std::ofstream(dir_ + name, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    return dir_ + name;
  }

  // Decoding runs on the window's worker, so the wait must come before any check of the view.
  void Show(const std::string& file) {
    w->Core().sFN = file;
    w->Core().ShowImage();
    EXPECT_TRUE(WaitForPicture(*w));
  }

  // Delta 120 is one wheel notch in Qt's units, positive meaning away from the user. The event
  // goes to the viewport because a scroll area's content receives its input there.
  void Wheel(int delta) {
    TZetView* v = w->ImageView();
    const QPointF at(v->viewport()->width() / 2.0, v->viewport()->height() / 2.0);
    QWheelEvent e(at, v->viewport()->mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton,
                  Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(v->viewport(), &e);
  }

  // Reads the drawn frame, so the checks see what the view paints rather than the stored bitmap.
  QRgb CentreOfView() {
    const QImage frame = w->ImageView()->Frame();
    return frame.pixel(frame.width() / 2, frame.height() / 2);
  }

  std::string Panel(int i) { return S(w->Panel(i)->text()); }

  std::unique_ptr<FMainZET> w;
  std::vector<TMessage> messages;

 private:
  std::string dir_;
  TMessageSink previous_;
};

// 2400 x 1600 does not fit the 1100 x 700 window, so the automatic fit lands below 50 %.
TEST_F(ImageViewTest, WheelZoomStopsAtTheLimitsAndTheTrackBarFollows) {
  Show(Write("big.bmp", MakeBmp(2400, 1600, Rgb{10, 200, 30})));
  TZetView* v = w->ImageView();
  EXPECT_TRUE(v->AutoShrink());
  EXPECT_LT(v->Zoom(), 50);
  EXPECT_EQ(w->ZoomBar()->value(), static_cast<int>(v->Zoom()));
  EXPECT_EQ(CentreOfView(), qRgb(10, 200, 30));

  // One notch up leaves fit mode; the slider has to follow the new zoom.
  Wheel(120);
  EXPECT_FALSE(v->AutoShrink());
  const double stepped = v->Zoom();
  EXPECT_EQ(w->ZoomBar()->value(), static_cast<int>(stepped));
  // Forty more notches are more than enough to reach the top; zoom and slider both stop at 500.
  for (int i = 0; i < 40; ++i) Wheel(120);
  EXPECT_EQ(v->Zoom(), 500);
  EXPECT_EQ(w->ZoomBar()->value(), 500);
  EXPECT_GT(v->horizontalScrollBar()->maximum(), 0);  // larger than the view: scroll bars
  EXPECT_EQ(CentreOfView(), qRgb(10, 200, 30));
  // Sixty notches down stop at 10 %. At that zoom the picture is 240 x 160 and fits, so there is
  // no horizontal scroll range.
  for (int i = 0; i < 60; ++i) Wheel(-120);
  EXPECT_EQ(v->Zoom(), 10);
  EXPECT_EQ(w->ZoomBar()->value(), 10);
  EXPECT_EQ(v->horizontalScrollBar()->maximum(), 0);
  EXPECT_TRUE(messages.empty());
}

TEST_F(ImageViewTest, TrackBarZoom100AndFitDriveTheView) {
  Show(Write("big.bmp", MakeBmp(2400, 1600, Rgb{200, 0, 0})));
  TZetView* v = w->ImageView();
  // Moving the slider alone is enough to leave fit mode and set the zoom.
  w->ZoomBar()->setValue(250);
  EXPECT_FALSE(v->AutoShrink());
  EXPECT_EQ(v->Zoom(), 250);
  w->Action("actZoom100")->trigger();
  EXPECT_EQ(v->Zoom(), 100);
  EXPECT_EQ(w->ZoomBar()->value(), 100);
  // At 100 % the scaled size equals the picture's pixel size.
  EXPECT_EQ(v->ScaledPictureSize(), QSize(2400, 1600));
  w->Action("actShrink")->trigger();
  EXPECT_TRUE(v->AutoShrink());
  EXPECT_EQ(w->ZoomBar()->value(), static_cast<int>(v->Zoom()));
  EXPECT_LE(v->ScaledPictureSize().width(), v->viewport()->width());
  // The view's double click fits as well.
  w->ZoomBar()->setValue(300);
  QTest::mouseDClick(v->viewport(), Qt::LeftButton);
  EXPECT_TRUE(v->AutoShrink());
}

TEST_F(ImageViewTest, OpenFromTheDialogWithPreviewShowsThePictureFitted) {
  const std::string big = Write("wide.bmp", MakeBmp(3000, 500, Rgb{0, 0, 255}));
  w->ZoomBar()->setValue(300);  // the user's zoom before Open
  bool previewed = false;
  // trigger blocks in the modal dialog's own loop, so this zero-delay timer fires inside that
  // loop. The lambda inspects the dialog and accepts it; an ASSERT here returns only from the
  // lambda.
  QTimer::singleShot(0, [&] {
    auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(dialog->nameFilters().front().startsWith("Allgemeine Bilddateien"));
    EXPECT_TRUE(dialog->nameFilters().at(1).startsWith("Alle Dateien (*.*)"));
    dialog->selectFile(Q(big));
    // Emitted directly so the preview is filled before it is read below.
    emit dialog->currentChanged(Q(big));
    auto* preview = dialog->findChild<QLabel*>("previewPicture");
    ASSERT_NE(preview, nullptr);
    const QImage shown = preview->pixmap().toImage();
    // The preview is 200 wide; 3000 x 500 scaled to that is about 200 x 33, so (100, height/2) is
    // its centre.
    previewed = !shown.isNull() && shown.width() == 200 &&
                shown.pixel(100, shown.height() / 2) == qRgb(0, 0, 255);
    EXPECT_TRUE(dialog->findChild<QLabel*>("previewInfo")->text().startsWith("3000 x 500"));
    // Called directly so the dialog closes when the lambda returns, and trigger then returns with
    // the load started.
    QMetaObject::invokeMethod(dialog, "accept", Qt::DirectConnection);
  });
  w->Action("actOpen")->trigger();
  EXPECT_TRUE(WaitForPicture(*w));
  EXPECT_TRUE(previewed);
  TZetView* v = w->ImageView();
  EXPECT_EQ(w->Core().sFN, big);
  // A picture opened from the dialog is fitted, even though the zoom was 300 before.
  EXPECT_TRUE(v->AutoShrink());
  EXPECT_LE(v->ScaledPictureSize().width(), v->viewport()->width());
  EXPECT_EQ(w->ZoomBar()->value(), static_cast<int>(v->Zoom()));
  EXPECT_EQ(Panel(2), "3000 x 500");
  EXPECT_EQ(Panel(5), big);
  EXPECT_EQ(CentreOfView(), qRgb(0, 0, 255));
  EXPECT_FALSE(w->LoadProgressBar()->isVisible());
}

TEST_F(ImageViewTest, ClipboardRoundTripAndPngFromOtherPrograms) {
  Show(Write("pic.bmp", MakeBmp(40, 30, Rgb{1, 2, 3})));
  // Copy puts the shown bitmap on the system clipboard as an image.
  w->Action("actCopy")->trigger();
  const QImage copied = QGuiApplication::clipboard()->image();
  ASSERT_EQ(copied.size(), QSize(40, 30));
  EXPECT_EQ(copied.pixel(5, 5), qRgb(1, 2, 3));

  // A different picture is shown first, so the paste visibly replaces it.
  Show(Write("other.bmp", MakeBmp(8, 8, Rgb{9, 9, 9})));
  w->Action("actPaste")->trigger();
  // After a paste, panel 5 names the clipboard instead of a path, and panel 3 is empty.
  EXPECT_EQ(Panel(5), "Zwischenablage");
  EXPECT_EQ(Panel(2), "40 x 30");
  EXPECT_EQ(Panel(3), "");
  EXPECT_EQ(CentreOfView(), qRgb(1, 2, 3));

  // "PNG" as another program puts it there: read by our PNG reader, alpha and all.
  QImage png(6, 4, QImage::Format_ARGB32);
  // Opaque red with a fully transparent first column, so the pasted alpha channel can be checked
  // on both kinds of pixel.
  png.fill(qRgba(255, 0, 0, 255));
  for (int y = 0; y < 4; ++y) png.setPixel(0, y, qRgba(0, 0, 0, 0));
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  ASSERT_TRUE(png.save(&buffer, "PNG"));
  // setMimeData takes ownership of the object, hence the bare new with no delete.
  auto* data = new QMimeData;
  data->setData("image/png", bytes);
  QGuiApplication::clipboard()->setMimeData(data);
  w->Action("actPaste")->trigger();
  // b refers to the view's bitmap and is read again after the empty paste below.
  TZEBitmap& b = w->ImageView()->Bitmap();
  EXPECT_EQ(Panel(2), "6 x 4");
  ASSERT_TRUE(b.HasAlphaChannel());
  // Column 0 was made transparent, column 3 stays opaque.
  EXPECT_EQ(b.AlphaChannelOpt()->Pixels_ze8(0, 1), 0);
  EXPECT_EQ(b.AlphaChannelOpt()->Pixels_ze8(3, 1), 255);
  // The file loaded last is still the one the parameters name.
  EXPECT_EQ(w->ImageView()->IO().Params.FileName, w->Core().sFN);

  // Nothing on the clipboard: the view is cleared, the panels still written.
  QGuiApplication::clipboard()->clear();
  // Paste with an empty clipboard clears the view but leaves the size panel as it was.
  w->Action("actPaste")->trigger();
  EXPECT_EQ(Panel(2), "6 x 4");
  EXPECT_FALSE(b.HasAlphaChannel());
  EXPECT_TRUE(messages.empty());
}

TEST_F(ImageViewTest, RotatePagesDropsAndTransitions) {
  // Two 60 x 20 pages, red then green.
  const std::string dcx = Write("pages.dcx", MakeDcx(60, 20, {Rgb{255, 0, 0}, Rgb{0, 255, 0}}));
  Show(dcx);
  // The first page's text is compared exactly, leading space included.
  EXPECT_EQ(Panel(4), " 1 / 2");
  EXPECT_TRUE(w->Action("actNext")->isEnabled());
  w->Action("actNext")->trigger();
  EXPECT_EQ(Panel(4), "2 / 2");
  EXPECT_EQ(CentreOfView(), qRgb(0, 255, 0));
  // A quarter turn swaps 60 x 20 into 20 x 60.
  w->Action("actRotate90R")->trigger();
  EXPECT_EQ(w->ImageView()->Bitmap().Width(), 20);
  EXPECT_EQ(w->ImageView()->Bitmap().Height(), 60);

  // A file dropped on the view.
  const std::string bmp = Write("dropped.bmp", MakeBmp(10, 10, Rgb{5, 6, 7}));
  // Events sent by hand do not take ownership of the data, so it is deleted after the drop.
  auto* mime = new QMimeData;
  mime->setUrls({QUrl::fromLocalFile(Q(bmp))});
  QWidget* target = w->ImageView()->viewport();
  QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(target, &enter);
  // The view must accept the drag enter for a real drag to deliver the drop.
  EXPECT_TRUE(enter.isAccepted());
  QDropEvent drop(QPointF(10, 10), Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(target, &drop);
  EXPECT_TRUE(WaitForPicture(*w));
  EXPECT_EQ(w->Core().sFN, bmp);
  // A single-page file clears the page panel and disables paging.
  EXPECT_EQ(Panel(4), "");
  EXPECT_FALSE(w->Action("actNext")->isEnabled());
  delete mime;

  // A transition runs for its time and ends by itself.
  TZetView* v = w->ImageView();
  // Order matters: prepare before the new picture is shown, run after it.
  v->PrepareTransition();
  Show(dcx);
  v->RunTransition(zettExpandFromRight, 200);
  EXPECT_TRUE(v->TransitionRunning());
  // 350 ms leaves a margin over the 200 ms transition.
  QTest::qWait(350);
  EXPECT_FALSE(v->TransitionRunning());
  EXPECT_EQ(CentreOfView(), qRgb(255, 0, 0));
  EXPECT_TRUE(messages.empty());
}

TEST_F(ImageViewTest, AFileThatCannotBeReadAfterPagesLeavesNothingToPage) {
  Show(Write("pages.dcx", MakeDcx(60, 20, {Rgb{255, 0, 0}, Rgb{0, 255, 0}, Rgb{0, 0, 255}})));
  // The window must be active for the key click to reach the arrow key's shortcut.
  w->show();
  QApplication::setActiveWindow(w.get());
  ASSERT_TRUE(QTest::qWaitForWindowActive(w.get()));
  QTest::keyClick(w.get(), Qt::Key_Right);
  ASSERT_EQ(Panel(4), "2 / 3");

  // 200 identical bytes under a .pcx name that the reader cannot decode.
  const std::string broken = Write("broken.pcx", std::vector<uint8_t>(200, 0x0A));
  Show(broken);
  EXPECT_TRUE(w->ImageView()->Bitmap().IsEmpty());
  // With an empty bitmap the view paints only its window colour.
  EXPECT_EQ(CentreOfView(), w->ImageView()->palette().color(QPalette::Window).rgb());
  EXPECT_EQ(Panel(5), broken + " (nicht lesbar)");
  EXPECT_EQ(Panel(2), "");
  EXPECT_EQ(Panel(4), "");
  // Every paging and animation command is disabled once the pages are gone.
  for (const char* name : {"actFirst", "actPrior", "actNext", "actLast", "actGif"})
    EXPECT_FALSE(w->Action(name)->isEnabled()) << name;
  QTest::keyClick(w.get(), Qt::Key_Right);  // no page to step to
  EXPECT_TRUE(w->ImageView()->Bitmap().IsEmpty());
  EXPECT_EQ(Panel(4), "");
  EXPECT_TRUE(messages.empty());
}

// Plain byte order would put File2.bmp first, because capitals sort before lower case, and
// file10.bmp before file1.bmp's neighbour; the expected order ignores case and compares the
// numbers as values.
TEST_F(ImageViewTest, OpenFolderStepsInNameOrderThroughAGermanDialog) {
  const std::string folder = Write("", {}) + "pics";
  fs::create_directory(folder);
  Write("pics/file10.bmp", MakeBmp(8, 8, Rgb{0, 0, 255}));
  Write("pics/File2.bmp", MakeBmp(8, 8, Rgb{0, 255, 0}));
  Write("pics/file1.bmp", MakeBmp(8, 8, Rgb{255, 0, 0}));
  std::string cancelText;
  QTimer::singleShot(0, [&] {
    auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
    ASSERT_NE(dialog, nullptr);
    // Qt's own buttons speak the program's language (German here).
    if (auto* box = dialog->findChild<QDialogButtonBox*>())
      cancelText = S(box->button(QDialogButtonBox::Cancel)->text());
    // Choosing a directory and accepting opens that folder.
    dialog->setDirectory(Q(folder));
    QMetaObject::invokeMethod(dialog, "accept", Qt::DirectConnection);
  });
  w->Action("actOpenFolder")->trigger();
  // The cancel text read inside the dialog shows that Qt's own strings follow the program's
  // language.
  EXPECT_EQ(cancelText, "Abbrechen");
  ASSERT_TRUE(w->Core().bFolder);
  const std::pair<const char*, QRgb> order[] = {{"file1.bmp", qRgb(255, 0, 0)},
                                                {"File2.bmp", qRgb(0, 255, 0)},
                                                {"file10.bmp", qRgb(0, 0, 255)}};
  for (size_t i = 0; i < std::size(order); ++i) {
    if (i > 0) w->Action("actNext")->trigger();
    EXPECT_TRUE(WaitForPicture(*w));
    // Gives the transition to the next picture time to finish before sampling.
    QTest::qWait(250);  // the transition
    EXPECT_EQ(w->Core().sFN, folder + "/" + order[i].first);
    EXPECT_EQ(Panel(4), std::to_string(i + 1) + " / 3");
    EXPECT_EQ(CentreOfView(), order[i].second) << order[i].first;
  }
  EXPECT_TRUE(messages.empty());
}

TEST_F(ImageViewTest, StepsReturnAtOnceAndTheLastOneWins) {
  const std::string folder = Write("", {}) + "steps";
  fs::create_directory(folder);
  // The two large pictures take long enough to decode that the steps below arrive while a load is
  // still running.
  Write("steps/a.bmp", MakeBmp(600, 400, Rgb{255, 0, 0}));
  Write("steps/b.bmp", MakeBmp(600, 400, Rgb{0, 255, 0}));
  Write("steps/c.bmp", MakeBmp(8, 8, Rgb{0, 0, 255}));
  QTimer::singleShot(0, [&] {
    auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
    ASSERT_NE(dialog, nullptr);
    dialog->setDirectory(Q(folder));
    QMetaObject::invokeMethod(dialog, "accept", Qt::DirectConnection);
  });
  w->Action("actOpenFolder")->trigger();
  // The command came back before the picture was decoded: the window runs meanwhile.
  EXPECT_TRUE(w->Core().Loading());
  // Two steps issued during the first load; only the last one's target ends up shown.
  w->Action("actNext")->trigger();
  w->Action("actNext")->trigger();
  ASSERT_TRUE(WaitForPicture(*w));
  QTest::qWait(250);  // the transition
  EXPECT_EQ(Panel(5), folder + "/c.bmp");
  EXPECT_EQ(Panel(4), "3 / 3");
  EXPECT_EQ(CentreOfView(), qRgb(0, 0, 255));
  EXPECT_FALSE(w->LoadProgressBar()->isVisible());

  // Back twice: b was preloaded after c was shown, a is decoded again.
  w->Action("actPrior")->trigger();
  w->Action("actPrior")->trigger();
  EXPECT_TRUE(WaitForPicture(*w));
  QTest::qWait(250);
  EXPECT_EQ(Panel(5), folder + "/a.bmp");
  EXPECT_EQ(CentreOfView(), qRgb(255, 0, 0));
  EXPECT_TRUE(messages.empty());
}

TEST_F(ImageViewTest, ErrorsOfALoadReachAnErrorBox) {
  w->Core().sFN = "/no/such/folder/x.bmp";
  // The unreadable path must end in exactly one error message that names the file.
  w->Run([this] { w->Core().ShowImage(); });
  EXPECT_TRUE(WaitForPicture(*w));
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].icon, TMsgIcon::miError);
  EXPECT_NE(messages[0].text.find("x.bmp"), std::string::npos);
  messages.clear();
}

}  // namespace
}  // namespace zet::platform
