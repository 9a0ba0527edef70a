/*
 * Checks the stream classes: a memory stream that either views a borrowed buffer or owns growing
 * storage, a file stream opened by mode flags, and a read-ahead wrapper over another stream. Each
 * test builds a source, then reads and seeks and checks byte counts, positions, clamping and the
 * text of thrown EZEStreamError. TempFile and Bytes supply the fixtures, and byte values equal
 * their offsets so any read byte shows where it came from.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <numeric>

#include "imaging/streams.h"

namespace zet {
namespace {

// Byte i holds i & 0xFF, wrapping after 255, so offset 299 holds 43.
std::vector<uint8_t> Bytes(size_t n) {
  std::vector<uint8_t> v(n);
  std::iota(v.begin(), v.end(), uint8_t{0});
  return v;
}

class TempFile {
 public:
  explicit TempFile(const std::vector<uint8_t>& contents) {
    // mkstemp overwrites the six X's in place, so the name must be a writable array.
    char name[] = "/tmp/zet-streams-XXXXXX";
    const int fd = mkstemp(name);
    // Failures are recorded without leaving the constructor, so a bad file surfaces in later
    // checks.
    EXPECT_GE(fd, 0);
    EXPECT_EQ(write(fd, contents.data(), contents.size()), static_cast<ssize_t>(contents.size()));
    close(fd);
    path_ = name;
  }
  ~TempFile() { std::filesystem::remove(path_); }
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

TEST(StreamsTest, MemoryStreamReadsSeeksAndWrites) {
  const auto data = Bytes(10);
  TZEMemoryStream view(data.data(), data.size());
  uint8_t buf[16];
  EXPECT_EQ(view.Read(buf, 4), 4);
  EXPECT_EQ(buf[3], 3);
  // Two before the end of a 10-byte view is offset 8, so the next read of 16 yields only 2 bytes
  // and the one after yields 0.
  EXPECT_EQ(view.Seek(-2, TSeekOrigin::soEnd), 8);
  EXPECT_EQ(view.Read(buf, 16), 2);
  EXPECT_EQ(view.Read(buf, 16), 0);
  // A seek before the start clamps to 0 instead of failing.
  EXPECT_EQ(view.Seek(-5, TSeekOrigin::soBeginning), 0);
  // A view over borrowed bytes is read-only.
  EXPECT_THROW(view.Write(buf, 1), EZEStreamError);

  // Writing at position 1 overwrites "bc" with "XY" in place, so the size stays 3.
  TZEMemoryStream owned;
  owned.Write("abc", 3);
  owned.SetPosition(1);
  owned.Write("XY", 2);
  EXPECT_EQ(owned.Size(), 3);
  EXPECT_EQ(std::string(owned.Bytes().begin(), owned.Bytes().end()), "aXY");
}

TEST(StreamsTest, FileStreamOpensCreatesAndReportsErrors) {
  const TempFile file(Bytes(300));
  TZEWideFileStream in(file.Path(), fmOpenRead | fmShareDenyWrite);
  EXPECT_EQ(in.Size(), 300);
  uint8_t buf[8];
  in.Seek(-1, TSeekOrigin::soEnd);
  // Only the last byte remains after seeking to one before the end.
  EXPECT_EQ(in.Read(buf, 8), 1);
  EXPECT_EQ(buf[0], 299 & 0xFF);
  // From position 300, moving back 400 clamps to 0.
  EXPECT_EQ(in.Seek(-400, TSeekOrigin::soCurrent), 0);

  try {
    TZEWideFileStream missing("no-such-dir/missing.bmp", fmOpenRead);
    FAIL() << "opened a missing file";
  } catch (const EZEStreamError& e) {
    // The message names the absolute path built from the working directory, then the system's
    // error text.
    const std::string expected =
        "Cannot open file \"" +
        (std::filesystem::current_path() / "no-such-dir/missing.bmp").string() + "\". ";
    EXPECT_EQ(std::string(e.what()).substr(0, expected.size()), expected);
    EXPECT_NE(std::string(e.what()).find("No such file"), std::string::npos);
  }
  // Opening a directory for reading also throws.
  EXPECT_THROW(TZEWideFileStream("/tmp", fmOpenRead), EZEStreamError);
  try {
    TZEWideFileStream bad("/no-such-dir/new.bin", fmCreate);
    FAIL() << "created a file in a missing folder";
  } catch (const EZEStreamError& e) {
    // rfind at offset 0 tests only that the message starts with this prefix.
    EXPECT_EQ(std::string(e.what()).rfind("Cannot create file \"/no-such-dir/new.bin\". ", 0), 0u);
  }

  const std::string created = file.Path() + ".new";
  {
    TZEWideFileStream out(created, fmCreate);
    out.Write("hello", 5);
  }
  // The size is checked only after the block has destroyed the stream.
  EXPECT_EQ(std::filesystem::file_size(created), 5u);
  std::filesystem::remove(created);
}

// The wrapper must deliver exactly what its source holds, whatever the buffer size.
TEST(StreamsTest, BufferedReadMatchesSourceForEveryBufferSize) {
  const auto data = Bytes(1000);
  // Sizes of 0 and 1, sizes that do not divide 1000, and one larger than the whole source.
  for (int bufferSize : {0, 1, 7, 64, 4096}) {
    SCOPED_TRACE(bufferSize);
    TZEMemoryStream source(data.data(), data.size());
    TZEBufferedReadStream s(source, false, bufferSize);
    std::vector<uint8_t> got;
    uint8_t chunk[13];
    // 30 single bytes first, then 13-byte chunks that begin mid-buffer; 970 left bytes make 74
    // full chunks and a last one of 8.
    for (int i = 0; i < 30; ++i) got.push_back(static_cast<uint8_t>(s.ReadByte()));
    int64_t n;
    while ((n = s.Read(chunk, sizeof chunk)) > 0) got.insert(got.end(), chunk, chunk + n);
    EXPECT_EQ(got, data);
    // ReadByte signals the end with -1.
    EXPECT_EQ(s.ReadByte(), -1);

    EXPECT_EQ(s.Seek(-1, TSeekOrigin::soEnd), 999);
    EXPECT_EQ(s.ReadByte(), 999 & 0xFF);
    EXPECT_EQ(s.Seek(500, TSeekOrigin::soBeginning), 500);
    EXPECT_EQ(s.Seek(-3, TSeekOrigin::soCurrent), 497);
    EXPECT_EQ(s.ReadByte(), 497 & 0xFF);
    // Seeking 2000 back from 497 clamps to 0.
    EXPECT_EQ(s.Seek(-2000, TSeekOrigin::soCurrent), 0);
  }
}

TEST(StreamsTest, BufferedReadCutsAtTheEndAndFlagsIt) {
  const auto data = Bytes(20);
  TZEMemoryStream source(data.data(), data.size());
  // 20 bytes under an 8-byte buffer, so the read from 16 runs into the end.
  TZEBufferedReadStream s(source, false, 8);
  s.Seek(16, TSeekOrigin::soBeginning);
  uint8_t buf[10];
  // The flag is set only once a read has been cut short at the end, and a seek clamped at the end
  // keeps it set.
  EXPECT_FALSE(s.OverPosition());
  EXPECT_EQ(s.Read(buf, 10), 4);
  EXPECT_TRUE(s.OverPosition());
  EXPECT_EQ(buf[3], 19);
  EXPECT_EQ(s.Read(buf, 10), 0);
  EXPECT_EQ(s.Seek(100, TSeekOrigin::soBeginning), 20);
  EXPECT_TRUE(s.OverPosition());
  EXPECT_THROW(s.Write(buf, 1), EZEStreamError);
  try {
    s.Write(buf, 1);
  } catch (const EZEStreamError& e) {
    EXPECT_STREQ(e.what(), "TZEBufferedReadStream cannot write!");
  }
}

TEST(StreamsTest, RelativePositionsAndHandBack) {
  const auto data = Bytes(100);
  TZEMemoryStream source(data.data(), data.size());
  source.SetPosition(40);
  {
    // With the flag true, positions count from the source's position 40, so Size is 100 - 40 = 60
    // and wrapper offset 10 is source byte 50.
    TZEBufferedReadStream s(source, true, 32);
    EXPECT_EQ(s.Position(), 0);
    EXPECT_EQ(s.Size(), 60);
    EXPECT_EQ(s.ReadByte(), 40);
    uint8_t buf[5];
    EXPECT_EQ(s.Read(buf, 5), 5);
    EXPECT_EQ(buf[4], 45);
    EXPECT_EQ(s.Seek(10, TSeekOrigin::soBeginning), 10);
    EXPECT_EQ(s.ReadByte(), 50);
  }
  // Right after the last byte delivered, not after the last byte buffered.
  EXPECT_EQ(source.Position(), 51);
}

}  // namespace
}  // namespace zet
