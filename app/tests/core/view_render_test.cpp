// The view's scaler, right-angle rotation, the folder lister and the progress gate.
#include "app/core/view_render.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "app/core/folder_lister.h"
#include "app/core/image_proc.h"
#include "app/core/load_progress.h"
#include "test_util.h"

namespace zet {
namespace {

namespace fs = std::filesystem;

// A w x h ze24RGB picture whose pixel (x, y) is f(x, y).
template <typename F>
void Paint(TZEBitmap& b, int w, int h, F f) {
  b.SetOrigin(zeboTOPLEFT);
  ASSERT_TRUE(b.Allocate(w, h, ze24RGB));
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) b.SetPixels_ze24RGB(x, y, f(x, y));
}

std::vector<uint32_t> Render(TViewRenderer& r, TZEBitmap& b, double zoom, int left, int top, int w,
                             int h) {
  // The buffer is prefilled with a marker, so pixels the renderer leaves untouched can be told
  // apart. The stride w * 4 means one 32-bit value per pixel with no row padding.
  std::vector<uint32_t> out(static_cast<size_t>(w) * h, 0x12345678);
  r.Render(b, zoom, left, top, out.data(), w, h, w * 4);
  return out;
}

TEST(ViewRender, FlatColoursStayFlatAtEveryZoom) {
  TZEBitmap b;
  Paint(b, 301, 203, [](int, int) { return CreateRGB(200, 100, 7); });
  for (const double zoom : {3.0, 10.0, 24.9, 33.3, 50.0, 77.0, 100.0, 150.0, 500.0}) {
    TViewRenderer r;
    // The target is capped at 400 x 300. Every pixel, edges included, must be 200, 100, 7 (hex C8,
    // 64, 07) with 0xFF alpha in the top byte.
    const int w = std::min(ScaledSize(301, zoom), 400), h = std::min(ScaledSize(203, zoom), 300);
    const auto out = Render(r, b, zoom, 0, 0, w, h);
    for (const uint32_t p : out) ASSERT_EQ(p, 0xFFC86407u) << zoom;
  }
}

TEST(ViewRender, HundredPercentIsExactAndPartsMatchTheWhole) {
  TZEBitmap b;
  Paint(b, 97, 61, [](int x, int y) {
    return CreateRGB(static_cast<uint8_t>(x * 2), static_cast<uint8_t>(y * 4),
                     static_cast<uint8_t>((x * y) & 0xFF));
  });
  TViewRenderer r;
  // At 100% pixel (7, 5) is red 7*2=14, green 5*4=20 and blue 7*5=35, packed as alpha, red, green,
  // blue.
  const auto whole = Render(r, b, 100, 0, 0, 97, 61);
  EXPECT_EQ(whole[5 * 97 + 7], 0xFF000000u | (14u << 16) | (20u << 8) | 35u);
  // Rendering a part (as the view does when scrolled) gives the same pixels as the whole.
  for (const double zoom : {18.0, 40.0, 100.0, 170.0}) {
    const int sw = ScaledSize(97, zoom), sh = ScaledSize(61, zoom);
    const auto full = Render(r, b, zoom, 0, 0, sw, sh);
    // The part starts a third across and a quarter down and covers half of each side, so it lies
    // inside the whole. Each of its pixels is compared with the pixel offset by left and top in
    // the full render.
    const int left = sw / 3, top = sh / 4, w = sw / 2, h = sh / 2;
    const auto part = Render(r, b, zoom, left, top, w, h);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        ASSERT_EQ(part[static_cast<size_t>(y) * w + x],
                  full[static_cast<size_t>(y + top) * sw + x + left])
            << zoom << " at " << x << "," << y;
  }
  // Outside the scaled picture the buffer is left alone.
  const auto off = Render(r, b, 100, -10, 0, 20, 1);
  // With left at -10, the first ten pixels of the one-row target lie left of the picture and keep
  // the marker. Pixel 10 is the picture's column 0.
  EXPECT_EQ(off[0], 0x12345678u);
  EXPECT_NE(off[10], 0x12345678u);
}

TEST(ViewRender, ShrinkingAveragesInsteadOfPickingPixels) {
  // One-pixel stripes of black and white: any point sampling would show stripes.
  TZEBitmap b;
  Paint(b, 400, 40,
        [](int x, int) { return x % 2 ? CreateRGB(255, 255, 255) : CreateRGB(0, 0, 0); });
  TViewRenderer r;
  for (const double zoom : {10.0, 25.0, 45.0}) {
    const int w = ScaledSize(400, zoom), h = ScaledSize(40, zoom);
    const auto out = Render(r, b, zoom, 0, 0, w, h);
    // Two columns at each edge are not checked. In between, the low byte of the middle row must
    // stay within 12 of 128, roughly the mean of 0 and 255.
    for (int x = 2; x < w - 2; ++x) {
      const int v = out[static_cast<size_t>(h / 2) * w + x] & 0xFF;
      EXPECT_NEAR(v, 128, 12) << zoom << " at " << x;
    }
  }
  // A picture that changes between renders is drawn anew once invalidated.
  Paint(b, 400, 40, [](int, int) { return CreateRGB(9, 9, 9); });
  // Invalidate comes before the next render so the repainted pixels are picked up. The 40 x 4
  // target is the 400 x 40 picture at 10%.
  r.Invalidate();
  EXPECT_EQ(Render(r, b, 10, 0, 0, 40, 4)[0], 0xFF090909u);
}

TEST(ViewRender, TransparencyOverACheckerboardAndOtherFormats) {
  TZEBitmap b;
  Paint(b, 16, 16, [](int, int) { return CreateRGB(255, 0, 0); });
  TZEBitmap* a = b.AlphaChannel();
  // The left half is fully transparent (alpha 0) and the right half is opaque (alpha 255).
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) a->SetPixels_ze8(x, y, x < 8 ? 0 : 255);
  a->SetFull(false);
  TViewRenderer r;
  const auto out = Render(r, b, 100, 0, 0, 16, 16);
  EXPECT_EQ(out[0], kCheckerLight);          // transparent: the board
  EXPECT_EQ(out[8 * 16 + 0], kCheckerDark);  // next square down
  EXPECT_EQ(out[15], 0xFFFF0000u);           // opaque red
  // Gray, palette and 1-bit pictures come out as their colours.
  TZEBitmap g;
  g.SetOrigin(zeboTOPLEFT);
  g.Allocate(2, 1, ze8p);
  g.SetPalette(3, CreateRGB(1, 2, 3));
  g.SetPixels_ze8(0, 0, 3);
  g.SetPixels_ze8(1, 0, 250);  // beyond the palette's colours
  // Index 3 maps through the palette to 1, 2, 3, giving 0xFF010203.
  EXPECT_EQ(Render(r, g, 100, 0, 0, 2, 1)[0], 0xFF010203u);
  TZEBitmap one;
  one.SetOrigin(zeboTOPLEFT);
  one.Allocate(9, 1, ze1g);
  one.Fill(0.0);
  // Only the ninth pixel is set, and it lies in the row's second byte, so the renderer has to
  // cross a byte boundary. Set bits come out white and clear bits black.
  one.SetPixels_ze1g(8, 0, true);
  const auto bits = Render(r, one, 100, 0, 0, 9, 1);
  EXPECT_EQ(bits[0], 0xFF000000u);
  EXPECT_EQ(bits[8], 0xFFFFFFFFu);
  TZEBitmap deep;
  deep.SetOrigin(zeboTOPLEFT);
  deep.Allocate(1, 1, ze48RGB);
  deep.SetPixels_ze48RGB(0, 0, TRGB48{0xFFFF, 0x8000, 0});
  // Only the alpha and red bytes are checked: red 0xFFFF reduces to 255, while the rounding of
  // green 0x8000 is left open.
  EXPECT_EQ(Render(r, deep, 100, 0, 0, 1, 1)[0] & 0xFFFF0000u, 0xFFFF0000u);
}

TEST(RotateRightAngle, TurnsEveryFormatAndComesBackAfterFourTurns) {
  for (const TZEPixelFormat format : {ze1g, ze8p, ze8g, ze16g, ze24RGB, ze32RGB, ze48RGB}) {
    TZEBitmap b;
    b.SetOrigin(zeboTOPLEFT);
    ASSERT_TRUE(b.Allocate(3, 2, format));
    // At least 1, because the 1-bit format gives BitCount() / 8 == 0. Wider formats get only their
    // first byte written.
    const int bytes = std::max(1, b.BitCount() / 8);
    // Distinct pixels: (x, y) gets value 1 + x + 3 y (1-bit: x == y).
    for (int y = 0; y < 2; ++y) {
      uint8_t* row = b.ScanLine(y);
      // Whole rows are zeroed, padding included, so every byte not written below is known.
      std::fill(row, row + b.Rowlen(), 0);
      for (int x = 0; x < 3; ++x) {
        if (format == ze1g) {
          // The leftmost pixel sits in the top bit, so x = 0 is 0x80. Only (0, 0) and (1, 1) are
          // set.
          if (x == y) row[0] |= static_cast<uint8_t>(0x80 >> x);
        } else {
          row[x * bytes] = static_cast<uint8_t>(1 + x + 3 * y);
        }
      }
    }
    // An alpha value at the top-right corner (2, 0) lets its path through each turn be followed.
    b.AlphaChannel()->SetPixels_ze8(2, 0, 77);
    b.AlphaChannel()->SetFull(false);
    ASSERT_TRUE(RotateRightAngle(b, -90)) << format;
    ASSERT_EQ(b.Width(), 2);
    ASSERT_EQ(b.Height(), 3);
    EXPECT_EQ(b.PixelFormat(), format);
    // Clockwise: the old top-left is now top-right; the old top-right is bottom-right.
    if (format == ze1g) {
      // New (x, y) takes old (y, 1 - x): old (0, 0) lands at new (1, 0), and old (1, 1) at new (0,
      // 1).
      EXPECT_TRUE(b.Pixels_ze1g(1, 0));
      EXPECT_TRUE(b.Pixels_ze1g(0, 1));
      EXPECT_FALSE(b.Pixels_ze1g(1, 2));
    } else {
      // Old (0, 0), value 1, lands at new (1, 0). Old (2, 0), value 3, lands at new (1, 2). Old
      // (0, 1), value 4, lands at new (0, 0).
      EXPECT_EQ(b.ScanLine(0)[bytes], 1) << format;
      EXPECT_EQ(b.ScanLine(2)[bytes], 3) << format;
      EXPECT_EQ(b.ScanLine(0)[0], 4) << format;
    }
    // Alpha follows the same mapping, from old (2, 0) to new (1, 2), and the cleared full flag
    // survives the turn.
    EXPECT_EQ(b.AlphaChannelOpt()->Pixels_ze8(1, 2), 77);
    EXPECT_FALSE(b.AlphaChannelOpt()->Full());
    // Three more turns make four in all, restoring the layout: (2, 1) holds 1 + 2 + 3 = 6.
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(RotateRightAngle(b, -90));
    EXPECT_EQ(b.Width(), 3);
    if (format != ze1g) {
      EXPECT_EQ(b.ScanLine(1)[2 * bytes], 6) << format;
    }
    EXPECT_EQ(b.AlphaChannelOpt()->Pixels_ze8(2, 0), 77);
  }
  TZEBitmap b;
  b.SetOrigin(zeboTOPLEFT);
  b.Allocate(2, 2, ze24RGB);
  // 45 degrees is refused and 180 is accepted. A bitmap that was never allocated turns without
  // error.
  EXPECT_FALSE(RotateRightAngle(b, 45));
  EXPECT_TRUE(RotateRightAngle(b, 180));
  TZEBitmap empty;
  EXPECT_TRUE(RotateRightAngle(empty, 90));
}

TEST(FolderList, ImagesAndSubfoldersByNameHiddenSkipped) {
  testing::TempDir dir;
  // Only a.bmp, B.PNG and c.gif are expected as images. The upper-case extension counts, while
  // .txt, .avi, the file without an extension and the dot-file are dropped.
  for (const char* name : {"a.bmp", "B.PNG", "c.gif", "d.txt", ".e.bmp", "f.avi", "g"})
    testing::WriteString(dir / name, "x");
  fs::create_directory(dir / "sub");
  fs::create_directory(dir / ".hidden");
  // B sorts between a and c, so the order ignores case. The folder sub comes last, as it would by
  // name alone.
  const std::vector<std::string> expected = {dir / "a.bmp", dir / "B.PNG", dir / "c.gif",
                                             dir / "sub"};
  TZetFolderList list;
  list.SetFolder(dir.Path());
  list.LockUpdate();
  list.RefreshFileList();
  EXPECT_EQ(list.ImageCount(), 0);  // not while locked
  // Unlocking brings in the list refreshed while locked, without another RefreshFileList call.
  list.UnlockUpdate();
  ASSERT_EQ(list.ImageCount(), 4);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(list.ImageFileName(i), expected[static_cast<size_t>(i)]);
  // Indexes past the end or below zero give an empty name.
  EXPECT_EQ(list.ImageFileName(4), "");
  EXPECT_EQ(list.ImageFileName(-1), "");
  list.Clear();
  EXPECT_EQ(list.ImageCount(), 0);
  // A missing folder leaves the list empty.
  list.SetFolder(dir / "no-such-folder");
  list.RefreshFileList();
  EXPECT_EQ(list.ImageCount(), 0);
}

TEST(LoadProgress, ShowsOnlyForSlowLoadsAndThrottles) {
  int64_t now = 0;
  // The clock is a lambda reading now, so the test moves time by hand.
  TLoadProgress p([&] { return now; });
  p.Start();
  now = 100;
  EXPECT_FALSE(p.Step(40));  // a quick load shows nothing
  now = 260;
  // Between 100 and 260 time units the load has run long enough for progress to be shown.
  EXPECT_TRUE(p.Step(50));
  EXPECT_TRUE(p.Visible());
  now = 270;
  EXPECT_FALSE(p.Step(55));  // too soon for another repaint
  now = 330;
  EXPECT_FALSE(p.Step(50));  // nothing new
  // Same instant as the refused 50, but 60 is new progress, and the last repaint at 260 is 70
  // units back. 10 units after a repaint was too soon, while 70 is enough.
  EXPECT_TRUE(p.Step(60));
  // Finish reports true because there was progress on screen to hide.
  EXPECT_TRUE(p.Finish());
  EXPECT_FALSE(p.Visible());
  p.Start();
  now = 1000;
  EXPECT_FALSE(p.Step(100));  // done already: no flash
  // Progress was never shown in this run, so there is nothing to hide.
  EXPECT_FALSE(p.Finish());
}

}  // namespace
}  // namespace zet
