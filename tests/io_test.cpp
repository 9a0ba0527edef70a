/*
 * Exercises TZetIO, the loader front end, on BMP bytes built in memory or written into a fresh
 * temporary directory for each test. Loads go through LoadFromFile, LoadFromBuffer, LoadFromStream
 * or the Params* header queries. The checks read back the attached bitmap, the Params record and
 * what the fixture's OnProgress and OnFinishWork hooks collected. Bad input must end as a false
 * result with Aborting set rather than as an escaping exception, except a missing file, which
 * raises EZEStreamError.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <new>
#include <thread>

#include "imaging/format_ids.h"
#include "imaging/streams.h"
#include "loader/io.h"

namespace zet {
namespace {

using Bytes = std::vector<uint8_t>;

// Appends the low n bytes of v, least significant first; Put(b, 54, 4) adds 54, 0, 0, 0.
void Put(Bytes& b, uint32_t v, int n) {
  for (int i = 0; i < n; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// An uncompressed bottom-up BMP; 24-bit pixels are (x * 40, y * 40, 7), 32-bit ones add
// alpha x * 100.
Bytes MakeBmp(int w, int h, int bpp = 24, int ppm = 2835) {
  // Each BMP row is padded to a multiple of four bytes: 5 pixels at 24 bits give (120 + 31) / 32 *
  // 4 = 16 bytes, 15 of pixels and one of padding.
  const int stride = (w * bpp + 31) / 32 * 4;
  Bytes b = {'B', 'M'};
  Put(b, 54 + stride * h, 4);
  Put(b, 0, 4);
  Put(b, 54, 4);
  Put(b, 40, 4), Put(b, w, 4), Put(b, h, 4), Put(b, 1, 2), Put(b, bpp, 2), Put(b, 0, 4);
  Put(b, stride * h, 4), Put(b, ppm, 4), Put(b, ppm, 4), Put(b, 0, 4), Put(b, 0, 4);
  // Rows are written from the bottom up, so picture row r holds green r * 40; pixel (4, 2) reads
  // back as red 160, green 80, blue 7.
  for (int row = h - 1; row >= 0; --row) {
    Bytes line;
    for (int x = 0; x < w; ++x) {
      line.push_back(7), line.push_back(static_cast<uint8_t>(row * 40)),
          line.push_back(static_cast<uint8_t>(x * 40));
      // Alpha depends on the column only, so column 2 has alpha 200 in every row.
      if (bpp == 32) line.push_back(static_cast<uint8_t>(x * 100));
    }
    line.resize(stride);
    b.insert(b.end(), line.begin(), line.end());
  }
  return b;
}

const Bytes kPng = {0x89, 'P', 'N', 'G', 13, 10, 26, 10, 0, 0, 0, 13, 'I', 'H', 'D', 'R',
                    0,    0,   0,   1,   0,  0,  0,  1,  8, 2, 0, 0,  0,   0,   0,   0};

class LoaderTest : public testing::Test {
 protected:
  LoaderTest() {
    // mkdtemp fills in the X characters in place, so the template must be a writable array; dir_
    // copies the resulting name before the array goes out of scope.
    char name[] = "/tmp/zet-io-XXXXXX";
    dir_ = mkdtemp(name);
    io_.OnProgress = [this](TZetIO&, int percent) { progress_.push_back(percent); };
    io_.OnFinishWork = [this](TZetIO&) { ++finished_; };
  }
  ~LoaderTest() override { std::filesystem::remove_all(dir_); }

  // The temporary ofstream is closed at the end of the statement, so the file is complete before
  // its path is returned.
  std::string Write(const std::string& name, const Bytes& b) {
    const std::string path = (dir_ / name).string();
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), b.size());
    return path;
  }

  std::filesystem::path dir_;
  TZetIO io_;
  std::vector<int> progress_;
  int finished_ = 0;
};

TEST_F(LoaderTest, LoadsByExtensionAndFinishesTheLoad) {
  const std::string path = Write("photo.bmp", MakeBmp(5, 3, 24, 0));
  ASSERT_TRUE(io_.LoadFromFile(path, true));
  EXPECT_FALSE(io_.Aborting);
  TZEBitmap& bmp = *io_.AttachedBitmap();
  EXPECT_EQ(bmp.Width(), 5);
  EXPECT_EQ(bmp.Height(), 3);
  EXPECT_EQ(bmp.Pixels_ze24RGB(4, 2), CreateRGB(160, 80, 7));
  EXPECT_EQ(io_.Params.FileName, path);
  EXPECT_EQ(io_.Params.FileType, ioBMP);
  EXPECT_EQ(io_.Params.DpiX(), 300);  // none in the file
  // Exactly one finish event for a successful load, and progress ends at 100.
  EXPECT_EQ(finished_, 1);
  ASSERT_FALSE(progress_.empty());
  EXPECT_EQ(progress_.back(), 100);
}

TEST_F(LoaderTest, ThePreviousPicturesColourProfileDoesNotStay) {
  TZEBitmap& bmp = *io_.AttachedBitmap();
  bmp.ColorProfile = std::make_shared<TZEICC>();
  bmp.ColorProfile->LoadAdobeRGB();
  ASSERT_TRUE(io_.LoadFromFile(Write("plain.bmp", MakeBmp(2, 2)), true));
  EXPECT_EQ(bmp.ColorProfile, nullptr);
}

TEST_F(LoaderTest, ContentDecidesWhenTheExtensionIsWrongOrUnknown) {
  EXPECT_TRUE(io_.LoadFromFile(Write("picture.xyz", MakeBmp(2, 2)), true));
  EXPECT_EQ(io_.Params.FileType, ioBMP);

  // Without content detection the wrong extension is final.
  EXPECT_FALSE(io_.LoadFromFile(Write("photo2.gif", MakeBmp(2, 2)), false));
}

TEST_F(LoaderTest, UnreadableInputsFailCleanly) {
  struct Case {
    const char* name;
    Bytes bytes;
  };
  // Empty input, plain text, and the opening bytes of document, vector and video files under their
  // usual extensions.
  const Case cases[] = {
      {"empty.bmp", {}},
      {"notes.xyz", {'h', 'e', 'l', 'l', 'o'}},
      {"document.pdf", {'%', 'P', 'D', 'F', '-', '1', '.', '4'}},
      {"vector.svg", {'<', 's', 'v', 'g', '>'}},
      {"clip.avi", {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'A', 'V', 'I', ' ', 0, 0}},
      {"movie.mpg", {0, 0, 1, 0xBA}},
      {"drawing.wmf", {1, 0, 9, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    finished_ = 0;
    // result starts true, so a throw, which skips the assignment, also fails the check below.
    bool result = true;
    EXPECT_NO_THROW(result = io_.LoadFromFile(Write(c.name, c.bytes), true));
    EXPECT_FALSE(result);
    EXPECT_TRUE(io_.Aborting);
    EXPECT_GE(finished_, 1);
  }
}

TEST_F(LoaderTest, WhatAReaderRaisesEndsAsAFailedLoad) {
  const std::string path = Write("a.bmp", MakeBmp(4, 50));
  // A handler that throws in mid-load stands for an allocation failure inside a reader; 50 rows
  // leave room for percentages between 0 and 100.
  io_.OnProgress = [](TZetIO&, int percent) {
    if (percent > 0 && percent < 100) throw std::bad_alloc();
  };
  bool result = true;
  EXPECT_NO_THROW(result = io_.LoadFromFile(path, true));
  EXPECT_FALSE(result);
  EXPECT_TRUE(io_.Aborting);
  EXPECT_EQ(finished_, 1);
}

TEST_F(LoaderTest, MissingFileRaisesTheOpenError) {
  const std::string path = (dir_ / "missing.bmp").string();
  try {
    io_.LoadFromFile(path, true);
    FAIL() << "no error for a missing file";
  } catch (const EZEStreamError& e) {
    // rfind from position 0 is a prefix test: the message starts with the quoted path and may go
    // on after it.
    EXPECT_EQ(std::string(e.what()).rfind("Cannot open file \"" + path + "\". ", 0), 0u);
  }
  EXPECT_TRUE(io_.Aborting);
  EXPECT_EQ(finished_, 0);
  // Under an extension no reader claims, the same missing file gives false instead of the
  // exception.
  EXPECT_FALSE(io_.LoadFromFile((dir_ / "missing.xyz").string(), true));
}

TEST_F(LoaderTest, StreamAndBufferLoads) {
  const Bytes bmp = MakeBmp(3, 2, 32);
  // Needed for the fourth byte of the 32-bit pixels to become an alpha channel; column 2 then has
  // alpha 2 * 100 = 200.
  io_.Params.BMP_HandleTransparency = true;
  ASSERT_TRUE(io_.LoadFromBuffer(bmp.data(), bmp.size()));
  EXPECT_EQ(io_.Params.FileType, ioBMP);
  EXPECT_TRUE(io_.Params.FileName.empty());
  TZEBitmap& b = *io_.AttachedBitmap();
  ASSERT_TRUE(b.HasAlphaChannel());
  EXPECT_EQ(b.Alpha(2, 0), 200);

  // The next load starts without the previous picture's alpha.
  const Bytes opaque = MakeBmp(3, 2, 24);
  TZEMemoryStream s(opaque.data(), opaque.size());
  ASSERT_TRUE(io_.LoadFromStream(s, ioBMP));
  EXPECT_FALSE(b.HasAlphaChannel());

  EXPECT_FALSE(io_.LoadFromBuffer(kPng.data(), 4));
  EXPECT_TRUE(io_.Aborting);
}

TEST_F(LoaderTest, ParametersOnly) {
  const std::string path = Write("big.dib", MakeBmp(40, 30));
  ASSERT_TRUE(io_.ParamsFromFile(path));
  EXPECT_EQ(io_.Params.Width, 40);
  EXPECT_EQ(io_.Params.Height, 30);
  EXPECT_EQ(io_.Params.FileType, ioBMP);
  EXPECT_EQ(io_.Params.FileName, path);
  EXPECT_TRUE(io_.AttachedBitmap()->IsEmpty());

  const Bytes bmp = MakeBmp(7, 9);
  TZEMemoryStream s(bmp.data(), bmp.size());
  ASSERT_TRUE(io_.ParamsFromStream(s));
  EXPECT_EQ(io_.Params.Width, 7);

  EXPECT_FALSE(io_.ParamsFromFile(Write("junk.bin", {1, 2, 3})));
  // A BMP header cut short: recognised by content, rejected by the reader.
  Bytes cut = MakeBmp(7, 9);
  // 20 bytes end inside the info header's width field, which spans bytes 18 to 21.
  cut.resize(20);
  EXPECT_FALSE(io_.ParamsFromFile(Write("cut.bmp", cut)));
  EXPECT_EQ(io_.Params.FileType, 0);
}

TEST_F(LoaderTest, AttachedBitmapRefreshAndAbort) {
  TZEBitmap view;
  TZetIO io(&view);
  int refreshed = 0;
  io.OnRefresh = [&] { ++refreshed; };
  view.Modified = true;
  ASSERT_TRUE(io.LoadFromFile(Write("a.bmp", MakeBmp(4, 4)), true));
  EXPECT_EQ(view.Width(), 4);
  EXPECT_EQ(refreshed, 1);
  EXPECT_FALSE(view.Modified);

  // The user's progress handler stops the load.
  io.OnProgress = [](TZetIO& sender, int percent) {
    if (percent > 0 && percent < 100) sender.Aborting = true;
  };
  EXPECT_FALSE(io.LoadFromFile(Write("b.bmp", MakeBmp(4, 50)), true));
}

// The viewer decodes on a worker while the window may load pages: loaders on several
// threads share the process-wide state (settings, colour profiles, the CMYK transform)
// and give the pictures one loader alone gives.
TEST_F(LoaderTest, LoadersOnSeveralThreadsAtOnce) {
  // ZET_CORPUS names the corpus directory; its files are used only when they exist, so the test
  // still runs on the BMP alone.
  const std::filesystem::path corpus = ZET_CORPUS;
  std::vector<std::string> files = {Write("a.bmp", MakeBmp(40, 30))};
  for (const char* name : {"python-pillow+Pillow/Tests/images/pil_sample_cmyk.jpg",
                           "image-rs+jpeg-decoder/tests/reftest/images/mozilla/jpg-srgb-icc.jpg"})
    if (std::filesystem::exists(corpus / name)) files.push_back(corpus / name);
  // Each call has its own TZetIO, so loaders share only process-wide state; a failed load hashes
  // to 0 and must then fail alike on every thread.
  const auto digest = [](const std::string& file) {
    TZetIO io;
    if (!io.LoadFromFile(file, true)) return uint64_t{0};
    TZEBitmap& b = *io.AttachedBitmap();
    uint64_t sum = 1469598103934665603u;
    for (int y = 0; y < b.Height(); ++y) {
      const uint8_t* row = b.ScanLine(y);
      for (int64_t i = 0; i < b.Rowlen(); ++i) sum = (sum ^ row[i]) * 1099511628211u;
    }
    return sum;
  };
  std::vector<uint64_t> alone;
  for (const std::string& file : files) alone.push_back(digest(file));
  // Four threads, each loading every file twice in order, so result i belongs to file i %
  // files.size().
  std::vector<std::vector<uint64_t>> seen(4);
  std::vector<std::thread> threads;
  for (auto& results : seen)
    threads.emplace_back([&files, &results, &digest] {
      for (int round = 0; round < 2; ++round)
        for (const std::string& file : files) results.push_back(digest(file));
    });
  for (std::thread& t : threads) t.join();
  for (const auto& results : seen)
    for (size_t i = 0; i < results.size(); ++i) EXPECT_EQ(results[i], alone[i % files.size()]);
}

}  // namespace
}  // namespace zet
