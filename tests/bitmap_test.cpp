/*
 * Google Test cases for TZEBitmap and TZEMask: allocation and its failures, row layout in the
 * three storage kinds (one memory block, heap fragments, a temporary file), typed pixel access,
 * fills, the alpha plane, pixel-format conversion with dithering and palette building, and copying
 * and resizing. The tests share process-wide state through ZEGlobalSettings and
 * ZESetMaxHeapBlockForTesting. The fixture saves and restores both, and points the temporary path
 * at a folder made for each test, so file-backed bitmaps can be counted and checked there. The
 * helpers write a byte pattern that depends on row and column through ScanLine and read it back,
 * so rows that are misplaced, swapped or lost show up.
 */
#include "imaging/bitmap.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <stdexcept>

#include "imaging/settings.h"

namespace zet {
namespace {

namespace fs = std::filesystem;

// Restores the process-wide settings and the heap limit, and gives each test its own
// folder for temporary files.
class BitmapTest : public ::testing::Test {
 protected:
  // The settings are copied before anything changes them so TearDown can put them back. mkdtemp
  // rewrites the XXXXXX in place, so pattern then holds the created folder's path. DefTempPath is
  // set last so file-backed bitmaps create their files there.
  void SetUp() override {
    saved_ = ZEGlobalSettings();
    char pattern[] = "/tmp/zet-bitmap-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    tempDir_ = pattern;
    ZEGlobalSettings().DefTempPath = tempDir_;
  }
  // Setting the heap limit back to 0 lifts it for the next test; the tests rely on 0 meaning no
  // limit. The error_code overload keeps a failed removal from throwing out of TearDown.
  void TearDown() override {
    ZEGlobalSettings() = saved_;
    ZESetMaxHeapBlockForTesting(0);
    std::error_code ec;
    fs::remove_all(tempDir_, ec);
  }
  // Lists full paths, which compare directly with TempFileName, so a test can see which files
  // bitmaps created or left behind.
  std::vector<std::string> TempFiles() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(tempDir_)) names.push_back(entry.path());
    return names;
  }

  // Copied whole in SetUp and assigned back in TearDown.
  TZEGlobalSettings saved_;
  std::string tempDir_;
};

// A ze24RGB picture whose pixel (x, y) is colour(x, y).
template <typename F>
void MakeRGB(TZEBitmap& b, int w, int h, F colour) {
  // A failed ASSERT here returns only from this helper, not from the calling test; gtest still
  // records the failure.
  ASSERT_TRUE(b.Allocate(w, h, ze24RGB));
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) b.SetPixels_ze24RGB(x, y, colour(x, y));
}

TRGB Gray(uint8_t v) {
  return {v, v, v};
}

// Depends on both row and column, so a row read from the wrong place differs. The cast wraps
// modulo 256: y = 2, x = 5 gives 14 + 15 + 1 = 30.
uint8_t RowByte(int y, int64_t x) {
  return static_cast<uint8_t>(y * 7 + x * 3 + 1);
}

// Writes the whole Rowlen, padding bytes included, so padding must also survive every storage
// kind.
void WriteRows(TZEBitmap& b) {
  for (int y = 0; y < b.Height(); ++y) {
    uint8_t* row = b.ScanLine(y);
    ASSERT_NE(row, nullptr);
    for (int64_t x = 0; x < b.Rowlen(); ++x) row[x] = RowByte(y, x);
  }
}

// Checks every byte of every row. ASSERT stops at the first mismatch and reports its row and
// column.
void ExpectRows(TZEBitmap& b) {
  for (int y = b.Height() - 1; y >= 0; --y) {  // backwards: every row is fetched anew
    const uint8_t* row = b.ScanLine(y);
    ASSERT_NE(row, nullptr);
    for (int64_t x = 0; x < b.Rowlen(); ++x) ASSERT_EQ(row[x], RowByte(y, x)) << y << "," << x;
  }
}

// ---------------------------------------------------------------- creation, allocation

TEST_F(BitmapTest, CreateDefaults) {
  // A default bitmap has no storage or format, yet reports zeFile location, bottom-left origin,
  // 32-bit alignment and 256 palette entries in use.
  TZEBitmap b;
  EXPECT_TRUE(b.IsEmpty());
  EXPECT_EQ(b.Width(), 0);
  EXPECT_EQ(b.PixelFormat(), zenull);
  EXPECT_EQ(b.Location(), zeFile);
  EXPECT_FALSE(b.IsVirtual());
  EXPECT_EQ(b.Origin(), zeboBOTTOMLEFT);
  EXPECT_EQ(b.BitAlignment(), 32);
  EXPECT_EQ(b.GetPaletteUsed(), 256);
  EXPECT_EQ(b.MemoryAllocator(), zemaAuto);
  EXPECT_EQ(b.DefaultDitherMethod, zeThreshold);
  EXPECT_FALSE(b.HasAlphaChannel());
  EXPECT_EQ(b.ScanLine(0), nullptr);

  // A DefMinFileSize of -1 is derived: physical memory divided by 1.1, or 33554432 when
  // PhysicalMemoryBytes answers 0. Zero and positive settings are taken as they are. Each
  // iteration builds a fresh bitmap because the setting is read at construction.
  const uint64_t memory = PhysicalMemoryBytes();
  const int64_t derived =
      memory == 0 ? 33554432 : static_cast<int64_t>(static_cast<double>(memory) / 1.1);
  for (const auto& [setting, expected] :
       std::vector<std::pair<int64_t, int64_t>>{{-1, derived}, {0, 0}, {12345, 12345}}) {
    ZEGlobalSettings().DefMinFileSize = setting;
    EXPECT_EQ(TZEBitmap().MinFileSize(), expected) << setting;
  }
}

// A failed Allocate must discard the earlier picture, leaving no size, rows or storage, and must
// report the change.
TEST_F(BitmapTest, AllocateFailureLeavesEmptyBitmapAndNotifies) {
  struct Case {
    const char* name;
    int w, h;
    TZEPixelFormat format;
    int alignment;
  };
  // Worked limits: the 1 << 15 by (1 << 13) + 1 case is 268,468,224 pixels, one row past 1 << 28,
  // while each dimension is valid on its own. An alignment of 12 bits is not a whole number of
  // bytes.
  const Case cases[] = {
      {"zero width", 0, 5, ze8g, 32},
      {"zero height", 5, 0, ze8g, 32},
      {"negative", -3, 5, ze24RGB, 32},
      {"no format", 5, 5, zenull, 32},
      {"size overflows", INT_MAX, INT_MAX, ze48RGB, 32},
      {"more pixels than any picture may have", 1 << 15, (1 << 13) + 1, ze1g, 32},
      {"alignment not in bytes", 5, 5, ze8g, 12},
  };
  for (const Case& c : cases) {
    TZEBitmap b;
    int changes = 0;
    b.OnChanged = [&] { ++changes; };
    // A valid 4 x 4 picture is allocated first so the failure has something to clear. The zenull
    // case borrows ze8g because a format is needed for that first step.
    ASSERT_TRUE(b.Allocate(4, 4, c.format == zenull ? ze8g : c.format));
    b.SetBitAlignment(c.alignment);
    EXPECT_FALSE(b.Allocate(c.w, c.h, c.format)) << c.name;
    // One notification comes from the successful allocation and one from the failed one that
    // emptied the bitmap.
    EXPECT_EQ(changes, 2) << c.name;
    EXPECT_EQ(b.Width(), 0) << c.name;
    EXPECT_EQ(b.Height(), 0) << c.name;
    EXPECT_TRUE(b.IsEmpty()) << c.name;
    EXPECT_EQ(b.ScanLine(0), nullptr) << c.name;
    // A failed bitmap has no storage to keep, so asking again must not report success.
    EXPECT_FALSE(b.Allocate(0, 0, b.PixelFormat())) << c.name;
  }
}

// Rowlen is width times bits per pixel, rounded up to the alignment in bits, then divided by 8.
// Worked: 33 ze1g pixels at 32 gives 33 bits, then 64 bits, then 8 bytes; 3 ze24RGB pixels at 16
// gives 72 bits, then 80, then 10 bytes; 5 ze8g at 64 gives 40 bits, then 64, then 8.
TEST_F(BitmapTest, RowlenFollowsBitAlignment) {
  struct Case {
    int width;
    TZEPixelFormat format;
    int alignment;
    int64_t rowlen;
  };
  const Case cases[] = {
      {1, ze1g, 32, 4},      {33, ze1g, 32, 8},    {3, ze24RGB, 32, 12}, {3, ze24RGB, 8, 9},
      {3, ze24RGB, 16, 10},  {5, ze8g, 64, 8},     {1, ze16g, 32, 4},    {2, ze48RGB, 32, 12},
      {3, zeCIELab, 32, 12}, {3, ze32RGB, 32, 12}, {1, ze32f, 32, 4},
  };
  for (const Case& c : cases) {
    TZEBitmap b;
    b.SetBitAlignment(c.alignment);
    ASSERT_TRUE(b.Allocate(c.width, 2, c.format));
    EXPECT_EQ(b.Rowlen(), c.rowlen) << c.width << " " << c.format << " " << c.alignment;
    // The free function must agree with the member for the same width, depth and alignment.
    EXPECT_EQ(ZERowLen(c.width, ZEBitsPerPixel[c.format], c.alignment), c.rowlen);
    EXPECT_EQ(b.BitCount(), ZEBitsPerPixel[c.format]);
    EXPECT_EQ(b.ChannelCount(), ZEChannelsPerPixel[c.format]);
  }
}

// Allocating the same size and format again keeps both pixels and alpha plane; any other size
// drops the plane.
TEST_F(BitmapTest, SameSizeReallocationKeepsPixelsOtherwiseStartsAfresh) {
  TZEBitmap b;
  MakeRGB(b, 100, 100, [](int x, int y) { return CreateRGB(x, y, x ^ y); });
  // AlphaChannel creates the plane on first access, so this call alone gives the picture an alpha
  // channel.
  b.AlphaChannel()->SetPixels_ze8(3, 4, 9);

  ASSERT_TRUE(b.Allocate(100, 100, ze24RGB));
  EXPECT_EQ(b.Pixels_ze24RGB(57, 33), CreateRGB(57, 33, 57 ^ 33));
  ASSERT_TRUE(b.HasAlphaChannel());
  EXPECT_EQ(b.Alpha(3, 4), 9);

  ASSERT_TRUE(b.Allocate(100, 101, ze24RGB));
  EXPECT_FALSE(b.HasAlphaChannel());
  EXPECT_EQ(b.Height(), 101);

  // Assign leaves a full reallocation pending: the copied alpha plane goes with it.
  TZEBitmap source;
  MakeRGB(source, 100, 101, [](int, int) { return Gray(1); });
  // Called only for its side effect of creating the plane that Assign then copies.
  source.AlphaChannel();
  b.Assign(source);
  ASSERT_TRUE(b.HasAlphaChannel());
  ASSERT_TRUE(b.Allocate(100, 101, ze24RGB));
  EXPECT_FALSE(b.HasAlphaChannel());
}

// ze8g carries no palette. Each ze8p allocation gets all 256 entries. SetPalette ignores indexes
// outside 0..255, and GetPalette answers a zeroed TRGB for them.
TEST_F(BitmapTest, Ze8pGetsFullPaletteAtEachAllocation) {
  TZEBitmap b;
  ASSERT_TRUE(b.Allocate(3, 3, ze8g));
  EXPECT_EQ(b.GetPaletteLength(), 0);
  ASSERT_TRUE(b.Allocate(3, 3, ze8p));
  EXPECT_EQ(b.GetPaletteLength(), 256);
  b.SetPalette(255, CreateRGB(1, 2, 3));
  b.SetPalette(256, CreateRGB(9, 9, 9));  // ignored
  b.SetPalette(-1, CreateRGB(9, 9, 9));   // ignored
  EXPECT_EQ(b.GetPalette(255), CreateRGB(1, 2, 3));
  EXPECT_EQ(b.GetPalette(300), TRGB{});
  b.SetPaletteUsed(16);

  TZEBitmap copy;
  ASSERT_TRUE(copy.Allocate(1, 1, ze8p));
  // Both the entries and the used count travel to the target.
  b.CopyPaletteTo(copy);
  EXPECT_EQ(copy.GetPalette(255), CreateRGB(1, 2, 3));
  EXPECT_EQ(copy.GetPaletteUsed(), 16);

  // A new size still yields a full 256-entry palette rather than keeping or clearing the old one.
  ASSERT_TRUE(b.Allocate(4, 4, ze8p));
  EXPECT_EQ(b.GetPaletteLength(), 256);
}

// ---------------------------------------------------------------- rows and storage

TEST_F(BitmapTest, ContiguousMemoryLayoutFollowsOrigin) {
  // In one memory block, rows lie Rowlen apart. With bottom-left origin, row 0 sits highest in
  // memory, so the step from row 0 to row 1 is negative and the lowest address belongs to the last
  // row.
  for (TZEBitmapOrigin origin : {zeboBOTTOMLEFT, zeboTOPLEFT}) {
    TZEBitmap b;
    b.SetOrigin(origin);
    ASSERT_TRUE(b.Allocate(5, 4, ze24RGB));
    EXPECT_EQ(b.Location(), zeMemory);
    EXPECT_FALSE(b.IsVirtual());
    EXPECT_EQ(b.FragmentsCount(), 0);
    EXPECT_TRUE(b.TempFileName().empty());
    const int64_t step = b.ScanLine(1) - b.ScanLine(0);
    EXPECT_EQ(step, origin == zeboTOPLEFT ? b.Rowlen() : -b.Rowlen());
    // The lowest address is the start of the block, which must sit on a 64-byte boundary: row 0
    // for top-left, row 3 of 4 for bottom-left.
    const uint8_t* first = origin == zeboTOPLEFT ? b.ScanLine(0) : b.ScanLine(3);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(first) % 64, 0u);
    EXPECT_EQ(b.GetScanLine(2), b.ScanLine(2));
    EXPECT_EQ(b.ScanLine(4), nullptr);
    EXPECT_EQ(b.ScanLine(-1), nullptr);
  }
}

// The same pattern must round-trip in every combination of storage kind and origin.
TEST_F(BitmapTest, RowsSurviveInEveryStorageAndOrigin) {
  enum Kind { kMemory, kFragments, kFile };
  for (Kind kind : {kMemory, kFragments, kFile}) {
    for (TZEBitmapOrigin origin : {zeboBOTTOMLEFT, zeboTOPLEFT}) {
      SCOPED_TRACE(::testing::Message() << "storage " << kind << " origin " << origin);
      TZEBitmap b;
      b.SetOrigin(origin);
      // A minimum file size of 0 sends any picture to a temporary file.
      if (kind == kFile) b.SetMinFileSize(0);
      // A 2000-byte limit on one heap block forces fragments. It is lifted straight after Allocate
      // so later steps such as pixel writes are not limited.
      ZESetMaxHeapBlockForTesting(kind == kFragments ? 2000 : 0);
      ASSERT_TRUE(b.Allocate(37, 23, ze24RGB));  // 4132 bytes: too big for one block
      ZESetMaxHeapBlockForTesting(0);
      EXPECT_EQ(b.FragmentsCount(), kind == kFragments ? 4 : 0);
      EXPECT_EQ(b.IsVirtual(), kind == kFile);
      EXPECT_EQ(b.Location(), kind == kFile ? zeFile : zeMemory);
      WriteRows(b);
      ExpectRows(b);
      // Corner pixels sit in the first and last rows, and so in the first and last fragment.
      b.SetPixels_ze24RGB(36, 22, CreateRGB(1, 2, 3));
      b.SetPixels_ze24RGB(0, 0, CreateRGB(4, 5, 6));
      EXPECT_EQ(b.Pixels_ze24RGB(36, 22), CreateRGB(1, 2, 3));
      EXPECT_EQ(b.Pixels_ze24RGB(0, 0), CreateRGB(4, 5, 6));
    }
  }
}

// A file-backed picture keeps its rows in a temporary file with no header and maps one row at a
// time.
TEST_F(BitmapTest, FileStorageHoldsOneRowAndWritesItBack) {
  TZEBitmap b;
  b.SetMinFileSize(0);
  ASSERT_TRUE(b.Allocate(10, 6, ze8g));
  const std::string path = b.TempFileName();
  // Exactly one file is created, and it is the one the bitmap names.
  ASSERT_EQ(TempFiles(), std::vector<std::string>{path});
  const std::string name = fs::path(path).filename();
  // The name is IMG-, eight hex digits and .tmp, 16 characters in all.
  ASSERT_EQ(name.size(), 16u);
  EXPECT_EQ(name.substr(0, 4), "IMG-");
  EXPECT_EQ(name.substr(12), ".tmp");
  EXPECT_EQ(name.substr(4, 8).find_first_not_of("0123456789ABCDEFabcdef"), std::string::npos);
  struct stat info {};
  ASSERT_EQ(stat(path.c_str(), &info), 0);
  // Only the owner may read and write the file.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ(info.st_size, b.Rowlen() * b.Height());

  // Only one row is mapped: every row comes through the same buffer.
  EXPECT_EQ(b.ScanLine(0), b.ScanLine(5));
  WriteRows(b);
  // Row 5 was the last one written and so is still only in the mapped buffer; FreeRow(5) puts it
  // into the file before the file is read directly.
  b.FreeRow(5);
  std::ifstream file(path, std::ios::binary);
  std::vector<char> bytes(static_cast<size_t>(info.st_size));
  file.read(bytes.data(), info.st_size);
  for (int y = 0; y < 6; ++y)  // default origin: row y at offset y * Rowlen
    EXPECT_EQ(static_cast<uint8_t>(bytes[y * b.Rowlen() + 2]), RowByte(y, 2)) << y;

  // Same size keeps the file; any other size replaces it and the old one goes.
  ASSERT_TRUE(b.Allocate(10, 6, ze8g));
  EXPECT_EQ(b.TempFileName(), path);
  ExpectRows(b);
  ASSERT_TRUE(b.Allocate(11, 6, ze8g));
  EXPECT_NE(b.TempFileName(), path);
  EXPECT_FALSE(fs::exists(path));
  EXPECT_EQ(TempFiles().size(), 1u);
  // Freeing the picture deletes its file at once.
  b.FreeImage();
  EXPECT_TRUE(b.IsEmpty());
  EXPECT_TRUE(TempFiles().empty());

  {
    // Destroying a file-backed bitmap deletes its file too.
    TZEBitmap scoped;
    scoped.SetMinFileSize(0);
    ASSERT_TRUE(scoped.Allocate(3, 3, ze8g));
    EXPECT_EQ(TempFiles().size(), 1u);
  }
  EXPECT_TRUE(TempFiles().empty());
}

// The order tried: a single memory block, then fragments when AutoFragmentBitmap allows, then a
// file when AutoLocateOnDisk allows. When MinFileSize sends the picture to a file first and the
// file cannot be made, memory and then fragments are tried.
TEST_F(BitmapTest, StorageFallsBackWhenMemoryOrFileFails) {
  // 64 x 64 ze8g: 4096 bytes in one block, fragments of 16 rows (1024 bytes).
  struct Case {
    const char* name;
    int64_t heapLimit;
    bool fragment, locateOnDisk, toFile, badTempPath;
    bool ok;
    int fragments;
    bool file;
  };
  // Trace with 4096 bytes: a 3000 limit refuses one block but takes 1024-byte fragments; a 500
  // limit refuses both, leaving the file or failure.
  const Case cases[] = {
      {"memory", 0, true, true, false, false, true, 0, false},
      {"block too big: fragments", 3000, true, true, false, false, true, 4, false},
      {"fragmenting off: file", 3000, false, true, false, false, true, 0, true},
      {"fragments too big: file", 500, true, true, false, false, true, 0, true},
      {"nothing fits and no disk", 500, true, false, false, false, false, 0, false},
      {"file fails: memory", 0, true, true, true, true, true, 0, false},
      {"file fails, memory fails: fragments", 3000, true, true, true, true, true, 4, false},
      {"file, memory and fragments fail", 500, true, true, true, true, false, 0, false},
  };
  for (const Case& c : cases) {
    ZEGlobalSettings().AutoFragmentBitmap = c.fragment;
    ZEGlobalSettings().AutoLocateOnDisk = c.locateOnDisk;
    // A temporary path pointing at a folder that does not exist makes file creation fail.
    ZEGlobalSettings().DefTempPath = c.badTempPath ? tempDir_ + "/missing" : tempDir_;
    ZESetMaxHeapBlockForTesting(c.heapLimit);
    TZEBitmap b;
    if (c.toFile) b.SetMinFileSize(0);
    EXPECT_EQ(b.Allocate(64, 64, ze8g), c.ok) << c.name;
    EXPECT_EQ(b.FragmentsCount(), c.fragments) << c.name;
    EXPECT_EQ(b.IsVirtual(), c.file) << c.name;
    // Only successful allocations have rows to check.
    if (c.ok) {
      WriteRows(b);
      ExpectRows(b);
    }
  }
}

TEST_F(BitmapTest, FragmentsDoubleButStayAtLeastTenMiB) {
  // 1024-byte rows. n = 4 is always tried; larger n only while fragments reach 10 MiB.
  struct Case {
    int height;
    int64_t heapLimit;
    int fragments;  // 0: gave up
  };
  const Case cases[] = {
      {90112, 20 << 20, 8},  // 88 MiB: 22 MiB fragments fail, 11 MiB fit
      {73728, 17 << 20, 0},  // 72 MiB: 18 MiB fragments fail, 9 MiB is below the floor
  };
  // With disk storage off, a refused fragment plan makes Allocate fail instead of falling back to
  // a file.
  ZEGlobalSettings().AutoLocateOnDisk = false;
  for (const Case& c : cases) {
    ZESetMaxHeapBlockForTesting(c.heapLimit);
    TZEBitmap b;
    EXPECT_EQ(b.Allocate(1024, c.height, ze8g), c.fragments != 0) << c.height;
    EXPECT_EQ(b.FragmentsCount(), c.fragments) << c.height;
    if (c.fragments == 0) continue;
    // Each of the 8 fragments holds height / 8 rows, so these rows straddle the first fragment
    // boundary and touch both ends. The last byte of each row is used, and y & 0xFF keeps the
    // value in a byte.
    for (int y : {0, c.height / 8 - 1, c.height / 8, c.height - 1}) b.ScanLine(y)[1023] = y & 0xFF;
    for (int y : {0, c.height / 8 - 1, c.height / 8, c.height - 1})
      EXPECT_EQ(b.ScanLine(y)[1023], y & 0xFF);
  }
}

// ---------------------------------------------------------------- pixels

TEST_F(BitmapTest, OneBitPixelsUseMostSignificantBitFirst) {
  // Pixel x lives in byte x / 8, and the bit for x % 8 == 0 is 0x80. So 0x40 in byte 1 is pixel 9,
  // and setting pixel 0 gives 0x80.
  TZEBitmap b;
  ASSERT_TRUE(b.Allocate(16, 1, ze1g));
  std::memset(b.ScanLine(0), 0, 4);
  b.ScanLine(0)[1] = 0x40;
  for (int x = 0; x < 16; ++x) EXPECT_EQ(b.Pixels_ze1g(x, 0), x == 9) << x;
  b.SetPixels_ze1g(9, 0, false);
  b.SetPixels_ze1g(0, 0, true);
  EXPECT_EQ(b.ScanLine(0)[0], 0x80);
  EXPECT_EQ(b.ScanLine(0)[1], 0x00);
}

// Byte layouts: ze16g is low byte first, ze48RGB is red first with each word low byte first,
// ze24RGB is blue first, and ze32RGB stores its four bytes in field order with a last.
TEST_F(BitmapTest, TypedPixelsStoreTheirLayout) {
  TZEBitmap b;
  auto bytesAt = [&](int x, int n) {
    const uint8_t* p = b.ScanLine(1) + x * n;
    return std::vector<uint8_t>(p, p + n);
  };
  ASSERT_TRUE(b.Allocate(3, 2, ze16g));
  b.SetPixels_ze16g(1, 1, 0x1234);
  EXPECT_EQ(bytesAt(1, 2), (std::vector<uint8_t>{0x34, 0x12}));
  EXPECT_EQ(b.Pixels_ze16g(1, 1), 0x1234);

  ASSERT_TRUE(b.Allocate(3, 2, ze48RGB));
  b.SetPixels_ze48RGB(1, 1, {0x0102, 0x0304, 0x0506});
  EXPECT_EQ(bytesAt(1, 6), (std::vector<uint8_t>{2, 1, 4, 3, 6, 5}));  // red first
  EXPECT_EQ(b.PPixels_ze48RGB(1, 1)->g, 0x0304);

  ASSERT_TRUE(b.Allocate(3, 2, ze24RGB));
  b.SetPixels_ze24RGB(1, 1, CreateRGB(1, 2, 3));
  EXPECT_EQ(bytesAt(1, 3), (std::vector<uint8_t>{3, 2, 1}));  // blue first
  EXPECT_EQ(b.PPixels_ze24RGB(1, 1)->r, 1);

  ASSERT_TRUE(b.Allocate(3, 2, ze32RGB));
  b.SetPixels_ze32RGB(2, 1, {1, 2, 3, 4});
  EXPECT_EQ(bytesAt(2, 4), (std::vector<uint8_t>{1, 2, 3, 4}));
  EXPECT_EQ(b.PPixels_ze32RGB(2, 1)->a, 4);

  ASSERT_TRUE(b.Allocate(3, 2, zeCMYK));
  b.SetPixels_zeCMYK(0, 1, {1, 2, 3, 4});
  EXPECT_EQ(b.Pixels_zeCMYK(0, 1), (TCMYK{1, 2, 3, 4}));
  ASSERT_TRUE(b.Allocate(3, 2, zeCIELab));
  b.SetPixels_zeCIELab(2, 1, {50, -3, 7});
  EXPECT_EQ(b.Pixels_zeCIELab(2, 1), (TCIELab{50, -3, 7}));
  ASSERT_TRUE(b.Allocate(3, 2, ze32f));
  b.SetPixels_ze32f(2, 1, 0.25f);
  EXPECT_EQ(b.Pixels_ze32f(2, 1), 0.25f);

  // Outside the picture: reads give zero, writes and addresses are refused.
  ASSERT_TRUE(b.Allocate(3, 2, ze24RGB));
  for (auto [x, y] : std::vector<std::pair<int, int>>{{3, 0}, {-1, 0}, {0, 2}, {0, -1}}) {
    b.SetPixels_ze24RGB(x, y, CreateRGB(9, 9, 9));
    EXPECT_EQ(b.Pixels_ze24RGB(x, y), TRGB{});
    EXPECT_EQ(b.PPixels_ze24RGB(x, y), nullptr);
  }
}

TEST_F(BitmapTest, FillSetsEveryPixel) {
  // For ze1g, 1.0 sets every pixel and 0.0 clears them. Full reports that all pixels hold the
  // format's maximum.
  TZEBitmap b;
  ASSERT_TRUE(b.Allocate(5, 3, ze1g));
  b.Fill(1.0);
  EXPECT_TRUE(b.Pixels_ze1g(4, 2));
  EXPECT_TRUE(b.Full());
  b.Fill(0.0);
  EXPECT_FALSE(b.Pixels_ze1g(4, 2));

  ASSERT_TRUE(b.Allocate(5, 3, ze8g));
  b.Fill(255.0);
  EXPECT_TRUE(b.Full());
  b.Fill(7.0);
  EXPECT_EQ(b.Pixels_ze8(4, 2), 7);
  EXPECT_FALSE(b.Full());
  // A colour fill on a gray picture stores its gray value.
  b.Fill(CreateRGB(200, 100, 50));
  EXPECT_EQ(b.Pixels_ze8(0, 0), 117);  // (21 R + 71 G + 8 B) / 100

  ASSERT_TRUE(b.Allocate(5, 3, ze16g));
  b.Fill(1000.0);
  EXPECT_EQ(b.Pixels_ze16g(4, 2), 1000);
  ASSERT_TRUE(b.Allocate(5, 3, ze32f));
  b.Fill(0.25);
  EXPECT_EQ(b.Pixels_ze32f(4, 2), 0.25f);
  ASSERT_TRUE(b.Allocate(5, 3, ze24RGB));
  b.Fill(100.0);
  EXPECT_EQ(b.Pixels_ze24RGB(4, 2), Gray(100));
  b.Fill(CreateRGB(1, 2, 3));
  EXPECT_EQ(b.Pixels_ze24RGB(4, 2), CreateRGB(1, 2, 3));
  ASSERT_TRUE(b.Allocate(5, 3, ze32RGB));
  b.Fill(CreateRGB(1, 2, 3));
  // ze32RGB holds blue, green, red, then alpha, and a colour fill makes alpha 255.
  EXPECT_EQ(b.Pixels_ze32RGB(4, 2), (TRGBA{3, 2, 1, 255}));
  ASSERT_TRUE(b.Allocate(5, 3, ze48RGB));
  b.Fill(CreateRGB(1, 2, 255));
  // 8-bit values widen by multiplying by 257: 1, 2 and 255 become 257, 514 and 65535.
  EXPECT_EQ(b.Pixels_ze48RGB(4, 2), (TRGB48{257, 514, 65535}));
  ASSERT_TRUE(b.Allocate(5, 3, ze8p));
  b.SetPalette(0, CreateRGB(0, 0, 0));
  b.SetPalette(1, CreateRGB(250, 0, 0));
  b.SetPalette(2, CreateRGB(0, 250, 0));
  b.Fill(CreateRGB(10, 240, 5));
  // Squared distance from (10, 240, 5) to entry 2 is 100 + 100 + 25 = 225, far below the other
  // entries.
  EXPECT_EQ(b.Pixels_ze8(4, 2), 2);  // the nearest entry
}

TEST_F(BitmapTest, AllocateWithFillAndAlpha) {
  TZEBitmap b;
  // Allocate with an alpha value and a colour makes a filled ze24RGB picture. Alpha 255 creates no
  // plane.
  ASSERT_TRUE(b.Allocate(4, 3, 255, CreateRGB(10, 20, 30)));
  EXPECT_EQ(b.PixelFormat(), ze24RGB);
  EXPECT_EQ(b.Pixels_ze24RGB(3, 2), CreateRGB(10, 20, 30));
  EXPECT_FALSE(b.HasAlphaChannel());
  // Any alpha below 255 creates a plane filled with that value.
  ASSERT_TRUE(b.Allocate(4, 3, 128, CreateRGB(1, 2, 3)));
  ASSERT_TRUE(b.HasAlphaChannel());
  EXPECT_EQ(b.Alpha(3, 2), 128);
  EXPECT_FALSE(b.AlphaChannel()->Full());
  // Same size again: the surviving plane is refilled, not left stale.
  ASSERT_TRUE(b.Allocate(4, 3, 255, CreateRGB(1, 2, 3)));
  EXPECT_EQ(b.Alpha(3, 2), 255);
  EXPECT_TRUE(b.AlphaChannel()->Full());
}

// ---------------------------------------------------------------- alpha

TEST_F(BitmapTest, AlphaChannelAppearsOpaqueOnFirstAccess) {
  // The plane is created on first access as an 8-bit gray picture of the same size, filled with
  // 255, so the picture looks unchanged.
  TZEBitmap b;
  ASSERT_TRUE(b.Allocate(7, 5, ze24RGB));
  EXPECT_FALSE(b.HasAlphaChannel());
  EXPECT_EQ(b.AlphaChannelOpt(), nullptr);
  TZEBitmap* a = b.AlphaChannel();
  ASSERT_NE(a, nullptr);
  EXPECT_TRUE(b.HasAlphaChannel());
  EXPECT_EQ(b.AlphaChannelOpt(), a);
  EXPECT_TRUE(a->IsAlpha());
  EXPECT_EQ(a->PixelFormat(), ze8g);
  EXPECT_EQ(a->Width(), 7);
  EXPECT_EQ(a->Height(), 5);
  EXPECT_TRUE(a->Full());
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 7; ++x) ASSERT_EQ(a->Pixels_ze8(x, y), 255);
  EXPECT_EQ(a->AlphaChannel(), nullptr);  // a plane never gets a plane

  // Writing 255 keeps Full. Writing a lower value through SetAlpha clears Full at once, but
  // writing 255 back does not set it again; only SyncFull rescans the plane and restores it.
  a->SetPixels_ze8(1, 1, 255);
  EXPECT_TRUE(a->Full());
  b.SetAlpha(2, 3, 40);
  EXPECT_EQ(b.Alpha(2, 3), 40);
  EXPECT_FALSE(a->Full());
  b.SetAlpha(2, 3, 255);
  a->SyncFull();
  EXPECT_TRUE(a->Full());
  // Writing to the plane directly also needs SyncFull before Full reflects it.
  a->SetPixels_ze8(0, 0, 0);
  a->SyncFull();
  EXPECT_FALSE(a->Full());
}

// Worked blend: alpha 102 is 0.4, so 0.4 * 100 + 0.6 * 200 = 160. The conversions through each
// format are the reason for the tolerance of 2.
TEST_F(BitmapTest, RemoveAlphaChannelBlendsOverBackground) {
  // Gray 100 at alpha 0, 255 and 102 over background 200 gives 200, 100 and 160.
  const TZEPixelFormat formats[] = {ze24RGB, ze32RGB, ze48RGB,  ze8g, ze16g,
                                    ze32f,   zeCMYK,  zeCIELab, ze8p};
  for (TZEPixelFormat format : formats) {
    TZEBitmap b;
    MakeRGB(b, 3, 1, [](int, int) { return Gray(100); });
    b.SetPixelFormat(format);
    b.SetAlpha(0, 0, 0);
    b.SetAlpha(2, 0, 102);
    b.RemoveAlphaChannel(true, Gray(200));
    EXPECT_FALSE(b.HasAlphaChannel());
    // A palette picture comes back as ze24RGB after blending; every other format keeps its own.
    EXPECT_EQ(b.PixelFormat(), format == ze8p ? ze24RGB : format);
    b.SetPixelFormat(ze24RGB);
    const int expected[] = {200, 100, 160};
    for (int x = 0; x < 3; ++x) {
      const TRGB p = b.Pixels_ze24RGB(x, 0);
      EXPECT_NEAR(p.r, expected[x], 2) << format << " x=" << x;
      EXPECT_NEAR(p.b, expected[x], 2) << format << " x=" << x;
    }
  }

  TZEBitmap plain;
  MakeRGB(plain, 2, 1, [](int, int) { return CreateRGB(10, 20, 30); });
  plain.SetAlpha(0, 0, 0);
  // With false, the plane is dropped and the colours are left as they were.
  plain.RemoveAlphaChannel(false, Gray(200));
  EXPECT_FALSE(plain.HasAlphaChannel());
  EXPECT_EQ(plain.Pixels_ze24RGB(0, 0), CreateRGB(10, 20, 30));
}

// CopyFromTZEMask gives the plane the mask's depth and size. A 1-bit mask makes ze1g, and Alpha
// reads its set bits as 255.
TEST_F(BitmapTest, CopyFromMaskTakesSizeRowsAndFull) {
  TZEBitmap b;
  ASSERT_TRUE(b.Allocate(10, 3, ze24RGB));

  TZEMask bits;
  bits.AllocateBits(10, 3, 1);
  bits.SetPixel(9, 0, 1);
  bits.SetPixel(2, 2, 1);
  b.AlphaChannel()->CopyFromTZEMask(&bits);
  TZEBitmap* a = b.AlphaChannel();
  EXPECT_EQ(a->PixelFormat(), ze1g);
  EXPECT_FALSE(a->Full());
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 10; ++x) {
      EXPECT_EQ(a->Pixels_ze1g(x, y), bits.GetPixel(x, y) != 0) << x << "," << y;
      EXPECT_EQ(b.Alpha(x, y), bits.GetPixel(x, y) ? 255 : 0);
    }

  TZEMask bytes;
  // An 8-bit mask makes a ze8g plane 4 wide, even though the picture is 10 wide.
  bytes.AllocateBits(4, 2, 8);
  bytes.Fill(255);
  bytes.SetPixel(3, 0, 255);
  b.AlphaChannel()->CopyFromTZEMask(&bytes);
  EXPECT_EQ(a->PixelFormat(), ze8g);
  EXPECT_EQ(a->Width(), 4);
  EXPECT_TRUE(a->Full());
  bytes.SetPixel(3, 0, 17);
  // Full follows the copied values: one 17 among 255s clears it.
  a->CopyFromTZEMask(&bytes);
  EXPECT_EQ(a->Pixels_ze8(3, 0), 17);
  EXPECT_EQ(a->Pixels_ze8(3, 1), 255);
  EXPECT_FALSE(a->Full());

  // A null mask resets the plane to opaque, and Full is set again.
  a->CopyFromTZEMask(nullptr);
  EXPECT_EQ(a->Pixels_ze8(3, 0), 255);
  EXPECT_TRUE(a->Full());
}

TEST_F(BitmapTest, MaskTracksBoundingBoxAndFull) {
  // A mask keeps a bounding box of its nonzero pixels; X1 at INT32_MAX marks an empty box. Rows
  // are padded to 32 bits, so 20 one-bit pixels take 4 bytes.
  for (int depth : {1, 8}) {
    SCOPED_TRACE(depth);
    TZEMask m;
    m.AllocateBits(20, 10, depth);
    EXPECT_EQ(m.Rowlen(), depth == 1 ? 4 : 20);
    EXPECT_EQ(m.X1(), INT32_MAX);
    EXPECT_FALSE(m.Full());
    // Writes outside the mask change neither pixels nor box.
    m.SetPixel(20, 0, 1);  // outside: ignored
    m.SetPixel(-1, 3, 1);
    EXPECT_EQ(m.X1(), INT32_MAX);
    EXPECT_EQ(m.GetPixel(20, 0), 0);
    m.SetPixel(5, 7, 1);
    m.SetPixel(12, 2, 1);
    m.SetPixel(1, 1, 0);  // zero does not widen
    EXPECT_EQ(m.X1(), 5);
    EXPECT_EQ(m.Y1(), 2);
    EXPECT_EQ(m.X2(), 12);
    EXPECT_EQ(m.Y2(), 7);
    EXPECT_NE(m.GetPixel(5, 7), 0);
    EXPECT_EQ(m.GetPixel(6, 7), 0);
    // Bottom row first.
    EXPECT_EQ(m.GetScanLine(0) - m.GetScanLine(1), m.Rowlen());
    EXPECT_EQ(m.GetScanLine(10), nullptr);

    // Fill(255) sets Full only for 8-bit masks. A 1-bit mask needs SyncFull after it.
    m.Fill(255);
    EXPECT_EQ(m.Full(), depth == 8);
    m.SyncFull();
    EXPECT_TRUE(m.Full());
    // Any write below the maximum clears Full, and a rescan is needed to set it again.
    m.SetPixel(19, 9, depth == 8 ? 254 : 0);
    EXPECT_FALSE(m.Full());
    m.SetPixel(19, 9, 255);
    m.SyncFull();
    EXPECT_TRUE(m.Full());

    // Reallocating clears pixels, box and Full.
    m.AllocateBits(3, 3, depth);
    EXPECT_FALSE(m.Full());
    EXPECT_EQ(m.X1(), INT32_MAX);
    EXPECT_EQ(m.GetPixel(1, 1), 0);
  }
  TZEMask one;
  one.AllocateBits(16, 1, 1);
  one.SetPixel(9, 0, 1);
  // 1-bit masks use the same bit order as ze1g: pixel 9 is 0x40 in byte 1.
  EXPECT_EQ(one.GetScanLine(0)[1], 0x40);
}

// ---------------------------------------------------------------- conversions

std::vector<uint8_t> LE16(std::initializer_list<uint16_t> words) {
  // Low byte first, the order ze16g and ze48RGB store their words in.
  std::vector<uint8_t> out;
  for (uint16_t w : words) {
    out.push_back(static_cast<uint8_t>(w));
    out.push_back(static_cast<uint8_t>(w >> 8));
  }
  return out;
}

// Copies each float's bytes in the machine's own order, as ze32f rows hold them.
std::vector<uint8_t> Floats(std::initializer_list<float> values) {
  std::vector<uint8_t> out;
  for (float f : values) {
    uint8_t b[4];
    std::memcpy(b, &f, 4);
    out.insert(out.end(), b, b + 4);
  }
  return out;
}

// Each case sets two pixels of a one-row picture as raw bytes, converts, and compares the leading
// bytes of the row and the leading palette entries.
TEST_F(BitmapTest, ConversionRules) {
  const std::vector<TRGB> grayRamp = [] {
    std::vector<TRGB> ramp;
    for (int i = 0; i < 256; ++i) ramp.push_back(Gray(static_cast<uint8_t>(i)));
    return ramp;
  }();
  struct Case {
    const char* name;
    TZEPixelFormat from;
    std::vector<uint8_t> in;  // two pixels
    TZEPixelFormat to;
    std::vector<uint8_t> out;
    std::vector<TRGB> sourcePalette = {};
    std::vector<TRGB> palette = {};  // expected leading entries
  };
  // The input bytes 50, 100, 200 are blue, green, red, so red is 200. Worked: 42.52 + 71.52 + 3.61
  // = 117.65, divided by 255 gives about 0.4614. Float gray uses these weights, not the 21/71/8
  // used for 8-bit gray.
  const float y709 = static_cast<float>((0.2126 * 200 + 0.7152 * 100 + 0.0722 * 50) / 255);
  // Traces: in 1g, 0x40 makes pixel 1 white. In 16g to 8g, the high byte is kept (0x1234 becomes
  // 0x12). In 48 to 24, high bytes are reordered blue first, so words red 0x12FF, green 0x3400,
  // blue 0x5680 give 0x56, 0x34, 0x12. In 32f, 0.5 gives 128, 1.5 clamps to 255 and -1 to 0. In
  // CMYK, bytes of 255 give white and a 0 in the fourth byte gives black.
  const Case cases[] = {
      {"1g>8g", ze1g, {0x40}, ze8g, {0, 255}},
      {"1g>24", ze1g, {0x40}, ze24RGB, {0, 0, 0, 255, 255, 255}},
      {"1g>8p", ze1g, {0x40}, ze8p, {0, 1}, {}, {Gray(0), Gray(255)}},
      {"8p>24",
       ze8p,
       {1, 0},
       ze24RGB,
       {3, 2, 1, 6, 5, 4},
       {CreateRGB(4, 5, 6), CreateRGB(1, 2, 3)}},
      {"8p>8g", ze8p, {1, 0}, ze8g, {117, 0}, {Gray(0), CreateRGB(200, 100, 50)}},
      {"8g>24", ze8g, {7, 200}, ze24RGB, {7, 7, 7, 200, 200, 200}},
      {"8g>8p", ze8g, {7, 200}, ze8p, {7, 200}, {}, grayRamp},
      {"8g>16g", ze8g, {1, 255}, ze16g, LE16({257, 65535})},
      {"16g>8g", ze16g, LE16({0x1234, 0xABFF}), ze8g, {0x12, 0xAB}},
      {"16g>8p", ze16g, LE16({0x1234, 0xABFF}), ze8p, {0x12, 0xAB}, {}, grayRamp},
      {"16g>24", ze16g, LE16({0x1234, 0xABFF}), ze24RGB, {0x12, 0x12, 0x12, 0xAB, 0xAB, 0xAB}},
      {"24>8g", ze24RGB, {50, 100, 200, 255, 255, 255}, ze8g, {117, 255}},
      {"24>16g", ze24RGB, {50, 100, 200, 255, 255, 255}, ze16g, LE16({30184, 65535})},
      {"24>32f", ze24RGB, {50, 100, 200, 0, 0, 0}, ze32f, Floats({y709, 0.0f})},
      {"24>48",
       ze24RGB,
       {50, 100, 200, 0, 0, 255},
       ze48RGB,
       LE16({200 * 257, 100 * 257, 50 * 257, 65535, 0, 0})},
      {"24>32", ze24RGB, {50, 100, 200, 1, 2, 3}, ze32RGB, {50, 100, 200, 255, 1, 2, 3, 255}},
      {"48>24",
       ze48RGB,
       LE16({0x12FF, 0x3400, 0x5680, 0, 0, 0xFFFF}),
       ze24RGB,
       {0x56, 0x34, 0x12, 0xFF, 0, 0}},
      {"32f>24", ze32f, Floats({0.5f, 1.5f}), ze24RGB, {128, 128, 128, 255, 255, 255}},
      {"32f>8g", ze32f, Floats({-1.0f, 0.2f}), ze8g, {0, 51}},
      {"CMYK>24",
       zeCMYK,
       {255, 255, 255, 255, 0, 255, 255, 255},
       ze24RGB,
       {255, 255, 255, 255, 255, 0}},
      {"CMYK black>24", zeCMYK, {255, 255, 255, 0, 255, 255, 255, 0}, ze24RGB, {0, 0, 0, 0, 0, 0}},
      {"32>24", ze32RGB, {1, 2, 3, 4, 5, 6, 7, 8}, ze24RGB, {1, 2, 3, 5, 6, 7}},
      {"16g>48", ze16g, LE16({0x1234, 7}), ze48RGB, LE16({0x1234, 0x1234, 0x1234, 7, 7, 7})},
  };
  for (const Case& c : cases) {
    TZEBitmap b;
    ASSERT_TRUE(b.Allocate(2, 1, c.from)) << c.name;
    // Only the two input pixels are written; the rest of the row keeps its allocated bytes.
    std::memcpy(b.ScanLine(0), c.in.data(), c.in.size());
    for (size_t i = 0; i < c.sourcePalette.size(); ++i)
      b.SetPalette(static_cast<int>(i), c.sourcePalette[i]);
    b.SetPixelFormat(c.to);
    ASSERT_EQ(b.PixelFormat(), c.to) << c.name;
    EXPECT_EQ(std::vector<uint8_t>(b.ScanLine(0), b.ScanLine(0) + c.out.size()), c.out) << c.name;
    for (size_t i = 0; i < c.palette.size(); ++i)
      EXPECT_EQ(b.GetPalette(static_cast<int>(i)), c.palette[i]) << c.name << " entry " << i;
  }
}

TEST_F(BitmapTest, GrayStretchAndProcessWideCoefficients) {
  struct Case {
    TZEPixelFormat from;
    double black, white;
    std::vector<uint16_t> values;
    std::vector<uint8_t> expected;
  };
  const Case cases[] = {
      {ze16g, 1000, 2000, {500, 1500, 2500}, {0, 128, 255}},
      {ze8g, 100, 200, {50, 150, 250}, {0, 128, 255}},
      {ze16g, 0, 0, {0x1FFF, 0x8000, 0xFFFF}, {0x1F, 0x80, 0xFF}},
  };
  for (const Case& c : cases) {
    TZEBitmap b;
    ASSERT_TRUE(b.Allocate(3, 1, c.from));
    for (int x = 0; x < 3; ++x) {
      if (c.from == ze16g)
        b.SetPixels_ze16g(x, 0, c.values[x]);
      else
        b.SetPixels_ze8(x, 0, static_cast<uint8_t>(c.values[x]));
    }
    b.BlackValue = c.black;
    b.WhiteValue = c.white;
    b.SetPixelFormat(ze24RGB);
    for (int x = 0; x < 3; ++x) EXPECT_EQ(b.Pixels_ze24RGB(x, 0), Gray(c.expected[x])) << x;
  }

  // The global coefficients replace the built-in weights. Red alone at 100 makes gray equal to
  // red, so 33.
  ZEGlobalSettings().RedToGrayCoef = 100;
  ZEGlobalSettings().GreenToGrayCoef = 0;
  ZEGlobalSettings().BlueToGrayCoef = 0;
  TZEBitmap b;
  MakeRGB(b, 1, 1, [](int, int) { return CreateRGB(33, 200, 250); });
  b.SetPixelFormat(ze8g);
  EXPECT_EQ(b.Pixels_ze8(0, 0), 33);
}

// A black and white checkerboard must survive a step through any format and any second format,
// within 2 per channel.
TEST_F(BitmapTest, EveryPairOfFormatsConverts) {
  const TZEPixelFormat formats[] = {ze1g,  ze8p,   ze8g,    ze16g,    ze24RGB,
                                    ze32f, zeCMYK, ze48RGB, zeCIELab, ze32RGB};
  for (TZEPixelFormat a : formats) {
    for (TZEPixelFormat b : formats) {
      TZEBitmap picture;
      MakeRGB(picture, 2, 2, [](int x, int y) { return Gray((x + y) % 2 ? 255 : 0); });
      picture.SetPixelFormat(a);
      picture.SetPixelFormat(b);
      ASSERT_EQ(picture.PixelFormat(), b);
      picture.SetPixelFormat(ze24RGB);
      for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 2; ++x) {
          const int want = (x + y) % 2 ? 255 : 0;
          const TRGB p = picture.Pixels_ze24RGB(x, y);
          EXPECT_NEAR(p.r, want, 2) << a << ">" << b << " at " << x << "," << y;
          EXPECT_NEAR(p.g, want, 2) << a << ">" << b << " at " << x << "," << y;
          EXPECT_NEAR(p.b, want, 2) << a << ">" << b << " at " << x << "," << y;
        }
    }
  }
}

// Twelve colours fit a palette with an entry each, so ze8p is exact. CMYK may be off by 1 and
// 8-bit Lab by up to 10.
TEST_F(BitmapTest, ColourFormatsRoundTrip) {
  const std::vector<TRGB> colours = {
      CreateRGB(0, 0, 0),     CreateRGB(255, 255, 255), CreateRGB(255, 0, 0),
      CreateRGB(0, 255, 0),   CreateRGB(0, 0, 255),     CreateRGB(12, 200, 99),
      CreateRGB(250, 128, 3), CreateRGB(77, 77, 200),   CreateRGB(128, 128, 128),
      CreateRGB(1, 254, 127), CreateRGB(190, 40, 160),  CreateRGB(33, 66, 99),
  };
  struct Case {
    TZEPixelFormat format;
    int tolerance;
  };
  // 8-bit Lab steps show most where a channel is near 0: the sRGB curve is steep there.
  for (const Case c :
       {Case{ze32RGB, 0}, Case{ze48RGB, 0}, Case{ze8p, 0}, Case{zeCMYK, 1}, Case{zeCIELab, 10}}) {
    TZEBitmap b;
    MakeRGB(b, static_cast<int>(colours.size()), 1, [&](int x, int) { return colours[x]; });
    b.SetPixelFormat(c.format);
    b.SetPixelFormat(ze24RGB);
    for (size_t x = 0; x < colours.size(); ++x) {
      const TRGB p = b.Pixels_ze24RGB(static_cast<int>(x), 0);
      EXPECT_NEAR(p.r, colours[x].r, c.tolerance) << c.format << " colour " << x;
      EXPECT_NEAR(p.g, colours[x].g, c.tolerance) << c.format << " colour " << x;
      EXPECT_NEAR(p.b, colours[x].b, c.tolerance) << c.format << " colour " << x;
    }
  }
}

// The threshold method compares each pixel with the picture's mean gray. Worked: (10 + 50 + 90 +
// 200) / 4 = 87.5, so 90 and 200 turn white. A picture all at 128 turns white, while an all-black
// one stays black.
TEST_F(BitmapTest, ThresholdDitherUsesMeanColour) {
  struct Case {
    const char* name;
    std::vector<uint8_t> gray;
    std::vector<bool> white;
  };
  const Case cases[] = {
      {"mean 87", {10, 50, 90, 200}, {false, false, true, true}},
      {"uniform is at the threshold", {128, 128, 128}, {true, true, true}},
      {"black stays black", {0, 0, 0}, {false, false, false}},
      {"white stays white", {255, 255}, {true, true}},
  };
  for (const Case& c : cases) {
    TZEBitmap b;
    ASSERT_TRUE(b.Allocate(static_cast<int>(c.gray.size()), 2, ze8g));
    for (int y = 0; y < 2; ++y)
      for (size_t x = 0; x < c.gray.size(); ++x) b.SetPixels_ze8(static_cast<int>(x), y, c.gray[x]);
    b.SetPixelFormat(ze1g);
    for (int y = 0; y < 2; ++y)
      for (size_t x = 0; x < c.gray.size(); ++x)
        EXPECT_EQ(b.Pixels_ze1g(static_cast<int>(x), y), c.white[x]) << c.name << " x=" << x;
  }
}

TEST_F(BitmapTest, OrderedDitherIndexesBayerByColumnThenRow) {
  // Each call fills a fresh 8 x 8 picture with one level and converts it with the ordered method.
  auto dither = [](uint8_t level) {
    auto b = std::make_unique<TZEBitmap>();
    EXPECT_TRUE(b->Allocate(8, 8, ze8g));
    b->Fill(static_cast<double>(level));
    b->DefaultDitherMethod = zeOrdered;
    b->SetPixelFormat(ze1g);
    return b;
  };
  auto count = [](TZEBitmap& b) {
    int n = 0;
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 8; ++x) n += b.Pixels_ze1g(x, y);
    return n;
  };
  // Level 40: white where the matrix entry is below 10.
  auto b = dither(40);
  EXPECT_EQ(count(*b), 10);
  EXPECT_TRUE(b->Pixels_ze1g(0, 0));   // entry [0][0] = 0
  EXPECT_TRUE(b->Pixels_ze1g(0, 2));   // entry [0][2] = 8
  EXPECT_FALSE(b->Pixels_ze1g(2, 0));  // entry [2][0] = 12
  EXPECT_FALSE(b->Pixels_ze1g(0, 1));  // entry [0][1] = 32
  EXPECT_EQ(count(*dither(128)), 32);
  EXPECT_EQ(count(*dither(0)), 0);
  EXPECT_EQ(count(*dither(255)), 64);
}

// Error diffusion must keep the share of white near level / 255. Worked: level 64 on 1024 pixels
// expects about 257 white, with 20 either way allowed.
TEST_F(BitmapTest, ErrorDiffusionKeepsAverageLevel) {
  for (int level : {0, 64, 128, 200, 255}) {
    TZEBitmap b;
    ASSERT_TRUE(b.Allocate(32, 32, ze8g));
    b.Fill(static_cast<double>(level));
    b.DefaultDitherMethod = zeDithering;
    b.SetPixelFormat(ze1g);
    int white = 0;
    for (int y = 0; y < 32; ++y)
      for (int x = 0; x < 32; ++x) white += b.Pixels_ze1g(x, y);
    EXPECT_NEAR(white, 1024.0 * level / 255, 20) << level;
  }
}

TEST_F(BitmapTest, FewColoursKeepTheirOwnPaletteEntries) {
  const TRGB a = CreateRGB(250, 5, 5), b = CreateRGB(10, 200, 30);
  for (bool inFile : {false, true}) {
    TZEBitmap picture;
    if (inFile) picture.SetMinFileSize(0);
    // Top row: b b a; bottom row: a a a. Order of appearance is b, then a.
    MakeRGB(picture, 3, 2, [&](int x, int y) { return y == 0 && x < 2 ? b : a; });
    picture.SetPixelFormat(ze8p);
    EXPECT_EQ(picture.IsVirtual(), inFile);
    // Entries follow the order colours first appear when scanning from the top row. A file-backed
    // picture gives the same result.
    EXPECT_EQ(picture.GetPalette(0), b);
    EXPECT_EQ(picture.GetPalette(1), a);
    EXPECT_EQ(picture.Pixels_ze8(0, 0), 0);
    EXPECT_EQ(picture.Pixels_ze8(2, 0), 1);
    EXPECT_EQ(picture.Pixels_ze8(0, 1), 1);
  }
}

// With more gray levels than palette entries in use, the palette becomes an even ramp: entry i is
// 256 / used * i, truncated. So 3 entries give 0, 85 and 170. Each pixel takes the nearest entry.
TEST_F(BitmapTest, GrayPictureWithTooManyLevelsGetsGrayRamp) {
  for (int used : {16, 3}) {
    TZEBitmap b;
    MakeRGB(b, 256, 1, [](int x, int) { return Gray(static_cast<uint8_t>(x)); });
    b.SetPaletteUsed(used);
    b.SetPixelFormat(ze8p);
    for (int i = 0; i < used; ++i)
      EXPECT_EQ(b.GetPalette(i), Gray(static_cast<uint8_t>(256.0 / used * i))) << used;
    for (int x = 0; x < 256; ++x) {  // the nearest entry
      int nearest = 255;
      for (int i = 0; i < used; ++i)
        nearest = std::min(nearest, std::abs(static_cast<int>(256.0 / used * i) - x));
      EXPECT_EQ(std::abs(b.GetPalette(b.Pixels_ze8(x, 0)).r - x), nearest) << used << " x=" << x;
    }
  }
}

// The gradient holds far more colours than any palette here. Indexes must stay below the used
// count, and the mean error per channel must stay under each bound.
TEST_F(BitmapTest, QuantiserStaysWithinPaletteUsed) {
  auto colour = [](int x, int y) { return CreateRGB(x * 4, y * 4, (x + y) * 2); };
  struct Case {
    int used;
    double meanError;  // per channel
  };
  for (const Case c : {Case{256, 4}, Case{64, 8}, Case{8, 30}, Case{2, 70}}) {
    TZEBitmap b;
    MakeRGB(b, 64, 64, colour);
    b.SetPaletteUsed(c.used);
    b.SetPixelFormat(ze8p);
    std::set<int> indices;
    double error = 0;
    for (int y = 0; y < 64; ++y)
      for (int x = 0; x < 64; ++x) {
        const int index = b.Pixels_ze8(x, y);
        indices.insert(index);
        const TRGB got = b.GetPalette(index), want = colour(x, y);
        error += std::abs(got.r - want.r) + std::abs(got.g - want.g) + std::abs(got.b - want.b);
      }
    EXPECT_LE(static_cast<int>(indices.size()), c.used);
    EXPECT_LT(*indices.rbegin(), c.used);
    EXPECT_LT(error / (64 * 64 * 3), c.meanError) << c.used;
  }
}

TEST_F(BitmapTest, ConversionKeepsStorageKindAndAlpha) {
  enum Kind { kMemory, kFragments, kFile };
  for (Kind kind : {kMemory, kFragments, kFile}) {
    SCOPED_TRACE(kind);
    TZEBitmap b;
    if (kind == kFile) b.SetMinFileSize(0);
    // 64 x 64: a 12 KiB ze24RGB picture, a 4 KiB ze8g one; the limit splits both.
    ZESetMaxHeapBlockForTesting(kind == kFragments ? 3100 : 0);
    MakeRGB(b, 64, 64, [](int x, int y) { return Gray(static_cast<uint8_t>(x * 3 + y)); });
    // Creates an alpha plane, which must survive the conversion.
    b.SetAlpha(5, 6, 77);
    const std::string before = b.TempFileName();
    b.SetPixelFormat(ze8g);
    ZESetMaxHeapBlockForTesting(0);
    ASSERT_EQ(b.PixelFormat(), ze8g);
    EXPECT_EQ(b.FragmentsCount(), kind == kFragments ? 4 : 0);
    EXPECT_EQ(b.IsVirtual(), kind == kFile);
    // A file-backed conversion writes a new temporary file and deletes the old one.
    if (kind == kFile) {
      EXPECT_NE(b.TempFileName(), before);
      EXPECT_FALSE(fs::exists(before));
      EXPECT_TRUE(fs::exists(b.TempFileName()));
    }
    // Gray x * 3 + y peaks at 252, so every value fits a byte and must come through unchanged.
    for (int y = 0; y < 64; ++y)
      for (int x = 0; x < 64; ++x) ASSERT_EQ(b.Pixels_ze8(x, y), x * 3 + y);
    ASSERT_TRUE(b.HasAlphaChannel());
    EXPECT_EQ(b.Alpha(5, 6), 77);
  }
}

TEST_F(BitmapTest, ConversionThatCannotBeStoredLeavesPicture) {
  TZEBitmap b;
  // A 64 x 64 ze48RGB picture needs 24576 bytes. With a 100-byte block limit and disk off, no
  // storage is found, so the conversion is abandoned and the ze24RGB pixels stay.
  MakeRGB(b, 64, 64, [](int x, int) { return Gray(static_cast<uint8_t>(x)); });
  ZEGlobalSettings().AutoLocateOnDisk = false;
  ZESetMaxHeapBlockForTesting(100);
  b.SetPixelFormat(ze48RGB);
  ZESetMaxHeapBlockForTesting(0);
  EXPECT_EQ(b.PixelFormat(), ze24RGB);
  EXPECT_EQ(b.Pixels_ze24RGB(9, 9), Gray(9));
}

// ---------------------------------------------------------------- copying and resizing

TEST_F(BitmapTest, AssignCopiesPixelsPaletteAlphaAndSettings) {
  // Assign copies origin, the file-storage choice, dither method, Contrast, palette with its used
  // count, pixels, and an independent alpha plane.
  TZEBitmap source;
  source.SetOrigin(zeboTOPLEFT);
  source.SetMinFileSize(0);
  source.DefaultDitherMethod = zeOrdered;
  source.Contrast = 5;
  ASSERT_TRUE(source.Allocate(4, 3, ze8p));
  source.SetPaletteUsed(16);
  source.SetPalette(3, CreateRGB(7, 8, 9));
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 4; ++x) source.SetPixels_ze8(x, y, static_cast<uint8_t>(x + 4 * y));
  source.SetAlpha(1, 2, 50);

  TZEBitmap copy;
  int changes = 0;
  copy.OnChanged = [&] { ++changes; };
  copy.Assign(source);
  EXPECT_GT(changes, 0);
  EXPECT_EQ(copy.PixelFormat(), ze8p);
  EXPECT_EQ(copy.Origin(), zeboTOPLEFT);
  // MinFileSize 0 travels with Assign, so the copy is file-backed too.
  EXPECT_TRUE(copy.IsVirtual());
  EXPECT_EQ(copy.DefaultDitherMethod, zeOrdered);
  EXPECT_EQ(copy.Contrast, 5);
  EXPECT_EQ(copy.GetPaletteUsed(), 16);
  EXPECT_EQ(copy.GetPalette(3), CreateRGB(7, 8, 9));
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 4; ++x) EXPECT_EQ(copy.Pixels_ze8(x, y), x + 4 * y);
  ASSERT_TRUE(copy.HasAlphaChannel());
  EXPECT_EQ(copy.Alpha(1, 2), 50);
  copy.SetAlpha(1, 2, 60);
  EXPECT_EQ(source.Alpha(1, 2), 50);  // a copy, not a share

  TZEBitmap image;
  // AssignImage takes pixels and palette but not origin or alpha.
  image.AssignImage(source);
  EXPECT_EQ(image.Origin(), zeboBOTTOMLEFT);
  EXPECT_FALSE(image.HasAlphaChannel());
  EXPECT_EQ(image.GetPalette(3), CreateRGB(7, 8, 9));
  EXPECT_EQ(image.Pixels_ze8(3, 2), 11);

  TZEBitmap empty;
  // Assigning an empty bitmap empties the target and drops its plane.
  copy.Assign(empty);
  EXPECT_TRUE(copy.IsEmpty());
  EXPECT_FALSE(copy.HasAlphaChannel());
}

TEST_F(BitmapTest, ResizeAndSegments) {
  TZEBitmap b;
  ASSERT_TRUE(b.Allocate(8, 4, ze24RGB));
  b.AlphaChannel();
  // A new width reallocates: 9 ze24RGB pixels are 27 bytes, padded to 28, and the alpha plane is
  // dropped.
  b.SetWidth(9);
  EXPECT_EQ(b.Width(), 9);
  EXPECT_EQ(b.Rowlen(), 28);
  EXPECT_FALSE(b.HasAlphaChannel());
  b.SetHeight(2);
  EXPECT_EQ(b.Height(), 2);
  // GetSegment points at the given pixel within the row, here 3 pixels * 3 bytes = 9 bytes in. It
  // answers null when the start lies outside the width.
  EXPECT_EQ(b.GetSegment(1, 3, 2), b.ScanLine(1) + 9);
  EXPECT_EQ(b.GetSegment(1, 9, 1), nullptr);
  EXPECT_EQ(b.GetRow(1), b.ScanLine(1));
  ASSERT_TRUE(b.Allocate(16, 1, ze1g));
  // For ze1g the segment starts at the byte holding the pixel: pixel 9 is in byte 1.
  EXPECT_EQ(b.GetSegment(0, 9, 1), b.ScanLine(0) + 1);

  TZEBitmap unsized;
  unsized.SetWidth(5);  // no format yet: only remembered
  EXPECT_EQ(unsized.Width(), 5);
  EXPECT_TRUE(unsized.IsEmpty());
}

TEST_F(BitmapTest, LegacyLocationRefusesFormatsItCannotHold) {
  // Under zeTBitmap location, ze16g is stored as ze8g, while ze32f and ze48RGB raise
  // std::runtime_error with this message.
  TZEBitmap b;
  b.SetLocation(zeTBitmap);
  ASSERT_TRUE(b.Allocate(3, 3, ze16g));
  EXPECT_EQ(b.PixelFormat(), ze8g);
  try {
    b.Allocate(3, 3, ze32f);
    ADD_FAILURE() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(),
                 "ze32f pixel format not allowed when Location=zeTBitmap. Please set "
                 "TZetView.LegacyBitmap=false.");
  }
  EXPECT_THROW(b.Allocate(3, 3, ze48RGB), std::runtime_error);
}

}  // namespace
}  // namespace zet
