/*
 * Keeps pixel data for masks and bitmaps. TZEMask holds a 1-bit or 8-bit plane that is allocated
 * with calloc on first write, stores rows bottom-up, and tracks a box around its non-zero pixels
 * and a "full" flag. TZEBitmap sizes itself in AllocateStorage, and ObtainStorage then picks one
 * of three Storage kinds: a single aligned heap block, a set of fragments that each hold a fixed
 * run of rows, or a temporary file that caches exactly one row in memory. Row pointers come from
 * GetScanLine, which maps a row index through the origin into the chosen kind. The alpha plane is
 * a second TZEBitmap created on demand, and a format change builds a converted twin whose storage
 * is then swapped in.
 */
#include "imaging/bitmap.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <random>
#include <stdexcept>

#include "imaging/pixel_convert.h"
#include "imaging/settings.h"

namespace zet {

using namespace pixel;

namespace {

// Every block is allocated this much larger, so that AlignUp can move its start forward by up to
// 63 bytes and still leave the full requested size behind it.
constexpr int64_t kBlockSlack = 128;  // room to align the start of a memory block
constexpr uintptr_t kBlockAlign = 64;
// MakeFragments stops splitting once pieces after its first attempt would fall below this size (10
// MiB).
constexpr int64_t kFragmentFloor = 10485760;        // smaller fragments are not worth it
// Used as minFileSize_ when PhysicalMemoryBytes reports 0.
constexpr int64_t kFallbackMinFileSize = 33554432;  // when physical memory is unknown
constexpr int kTempNameAttempts = 100;

// Zero means no limit; it is set only through ZESetMaxHeapBlockForTesting, and a larger request
// then fails in HeapAlloc, which drives ObtainStorage into its fragment and file fallbacks.
int64_t gMaxHeapBlock = 0;

// Every large block goes through here, so a failure is a null pointer.
void* HeapAlloc(int64_t bytes) {
  // Rejects zero, negative and sizes too large for size_t before malloc ever sees them.
  if (bytes <= 0 || static_cast<uint64_t>(bytes) > SIZE_MAX) return nullptr;
  if (gMaxHeapBlock > 0 && bytes > gMaxHeapBlock) return nullptr;
  return std::malloc(static_cast<size_t>(bytes));
}

// Rounds up to the next multiple of 64, for example 0x1004 becomes 0x1040, while 0x1040 stays as
// it is.
uint8_t* AlignUp(void* p) {
  const auto v = reinterpret_cast<uintptr_t>(p);
  return reinterpret_cast<uint8_t*>((v + kBlockAlign - 1) & ~(kBlockAlign - 1));
}

// Excludes zenull and anything from the count upward, so the ZEBitsPerPixel and ZEChannelsPerPixel
// lookups stay inside their tables.
bool ValidFormat(int format) {
  return format > zenull && format < ZEPixelFormatCount;
}

// ---- temporary file

bool ReadAt(int fd, uint8_t* buffer, int64_t count, int64_t offset) {
  // pread may return fewer bytes than asked, so the loop continues from where it stopped, asking
  // for at most 1 GiB per call. An interrupted call is retried, while end of file or an error
  // returns false, and FileRow then zero-fills the row.
  while (count > 0) {
    const ssize_t n = pread(fd, buffer, static_cast<size_t>(std::min<int64_t>(count, 1 << 30)),
                            static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    buffer += n;
    count -= n;
    offset += n;
  }
  return true;
}

bool WriteAt(int fd, const uint8_t* buffer, int64_t count, int64_t offset) {
  while (count > 0) {
    const ssize_t n = pwrite(fd, buffer, static_cast<size_t>(std::min<int64_t>(count, 1 << 30)),
                             static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    buffer += n;
    count -= n;
    offset += n;
  }
  return true;
}

// Takes four bytes from getrandom. If that fails, it falls back to one static mt19937 seeded once
// from the time and pid, so later calls continue the same sequence.
uint32_t RandomWord() {
  uint32_t v = 0;
  if (getrandom(&v, sizeof v, 0) == static_cast<ssize_t>(sizeof v)) return v;
  static std::mt19937 generator(static_cast<uint32_t>(std::time(nullptr)) ^
                                static_cast<uint32_t>(getpid()));
  return static_cast<uint32_t>(generator());
}

// Prefers DefTempPath, then the system temp directory, then "/tmp", so the result is never empty.
std::string TempFolder() {
  const std::string& configured = ZEGlobalSettings().DefTempPath;
  if (!configured.empty()) return configured;
  std::error_code ec;
  const auto folder = std::filesystem::temp_directory_path(ec);
  return ec || folder.empty() ? std::string("/tmp") : folder.string();
}

// Created exclusively so that nobody can plant the file first; a name already taken
// means drawing another.
int CreateTempFile(std::string& path) {
  std::string folder = TempFolder();
  // back() is valid here because TempFolder never returns an empty string.
  if (folder.back() != '/') folder += '/';
  for (int attempt = 0; attempt < kTempNameAttempts; ++attempt) {
    char name[32];
    // The name is "IMG-", eight hex digits and ".tmp", 16 characters in all, which fits the
    // 32-byte buffer.
    std::snprintf(name, sizeof name, "IMG-%08X.tmp", RandomWord());
    const std::string candidate = folder + name;
    const int fd = open(candidate.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
      path = candidate;
      return fd;
    }
    // EEXIST or EINTR only means drawing another name. Any other error, such as a missing folder
    // or no permission, would not improve with a new name, so the function gives up at once.
    if (errno != EEXIST && errno != EINTR) return -1;
  }
  return -1;
}

// Reserves the blocks up front: a full disk must fail the allocation, not a later row
// write that nobody could report.
bool ReserveFile(int fd, int64_t size) {
  // When the filesystem lacks fallocate, ftruncate sets the length without reserving blocks. Any
  // other fallocate error fails the reservation.
  if (fallocate(fd, 0, 0, static_cast<off_t>(size)) == 0) return true;
  if (errno == EOPNOTSUPP || errno == ENOSYS) return ftruncate(fd, static_cast<off_t>(size)) == 0;
  return false;
}

// Mixes with rounding. With value 200, background 0 and alpha 128 the result is (25600+127)/255 =
// 100. Alpha 255 returns the value exactly and alpha 0 returns the background.
uint8_t Blend(int value, int background, int alpha) {
  return static_cast<uint8_t>((value * alpha + background * (255 - alpha) + 127) / 255);
}

// For bitmaps whose location is zeTBitmap, ze16g is quietly lowered to ze8g and the four listed
// formats throw. Every other format passes through unchanged.
TZEPixelFormat CheckLegacyFormat(TZEPixelFormat format) {
  const char* name = nullptr;
  switch (format) {
    case ze16g:
      return ze8g;
    case ze32f:
      name = "ze32f";
      break;
    case zeCMYK:
      name = "zeCMYK";
      break;
    case ze48RGB:
      name = "zeRGB48";
      break;
    case zeCIELab:
      name = "zeCIELab";
      break;
    default:
      return format;
  }
  throw std::runtime_error(
      std::string(name) +
      " pixel format not allowed when Location=zeTBitmap. Please set TZetView.LegacyBitmap=false.");
}

}  // namespace

// Zero or a negative value removes the limit.
void ZESetMaxHeapBlockForTesting(int64_t bytes) {
  gMaxHeapBlock = bytes > 0 ? bytes : 0;
}

// Rounds the bits up to a multiple of the alignment and then converts to bytes. For example, width
// 10 at 24 bits with 32-bit alignment gives (240+31)/32*4 = 32 bytes. Invalid arguments give 0,
// which callers treat as failure.
int64_t ZERowLen(int64_t width, int bitCount, int bitAlignment) {
  if (width <= 0 || bitCount <= 0 || bitAlignment < 8 || bitAlignment % 8 != 0) return 0;
  return (width * bitCount + bitAlignment - 1) / bitAlignment * (bitAlignment / 8);
}

// ======================================================================== TZEMask

void TZEMask::AllocateBits(int width, int height, int bitsPerPixel) {
  // Only records the geometry and drops any old bits; memory appears later through EnsureStorage.
  // Any depth other than 1 becomes 8, and the box is set to empty (x1 greater than x2).
  bits_.reset();
  width_ = std::max(width, 0);
  height_ = std::max(height, 0);
  bitsPerPixel_ = bitsPerPixel == 1 ? 1 : 8;
  rowlen_ = ZERowLen(width_, bitsPerPixel_);
  x1_ = y1_ = INT32_MAX;
  x2_ = y2_ = 0;
  full_ = false;
}

// calloc makes a fresh plane all zero, which is a clear mask. Planes with more than ZEMaxPixels
// pixels are refused.
bool TZEMask::EnsureStorage() {
  if (bits_) return true;
  if (width_ <= 0 || height_ <= 0 || rowlen_ <= 0 || int64_t{width_} * height_ > ZEMaxPixels)
    return false;
  bits_.reset(static_cast<uint8_t*>(
      std::calloc(static_cast<size_t>(height_), static_cast<size_t>(rowlen_))));
  return bits_ != nullptr;
}

void TZEMask::Fill(uint8_t value) {
  if (!EnsureStorage()) return;
  std::memset(bits_.get(), value, static_cast<size_t>(height_ * rowlen_));
  // Only 8-bit masks have full_ set here; a 1-bit mask keeps its old flag until SyncFull
  // recomputes it.
  if (bitsPerPixel_ == 8) full_ = value == 255;
  if (value != 0) {
    x1_ = y1_ = 0;
    x2_ = width_ - 1;
    y2_ = height_ - 1;
  } else {
    x1_ = y1_ = INT32_MAX;
    x2_ = y2_ = 0;
  }
}

// Rows are stored bottom-up: with height 4, row 0 sits at offset 3*rowlen. This overload allocates
// on demand, while the const overload returns null until something has been written, so GetPixel
// reads 0 from a mask never written.
uint8_t* TZEMask::GetScanLine(int row) {
  if (row < 0 || row >= height_ || !EnsureStorage()) return nullptr;
  return bits_.get() + (height_ - 1 - row) * rowlen_;
}

const uint8_t* TZEMask::GetScanLine(int row) const {
  if (row < 0 || row >= height_ || !bits_) return nullptr;
  return bits_.get() + (height_ - 1 - row) * rowlen_;
}

// The box only grows, on non-zero writes. Clearing a pixel never shrinks it, so the box may be
// larger than the pixels that are set.
void TZEMask::SetPixel(int x, int y, uint8_t value) {
  if (x < 0 || y < 0 || x >= width_ || y >= height_) return;
  uint8_t* row = GetScanLine(y);
  if (row == nullptr) return;
  if (bitsPerPixel_ == 8) {
    row[x] = value;
    if (value != 255) full_ = false;
  } else {
    const auto bit = static_cast<uint8_t>(0x80 >> (x & 7));
    if (value != 0) {
      row[x >> 3] |= bit;
    } else {
      row[x >> 3] &= static_cast<uint8_t>(~bit);
      full_ = false;
    }
  }
  if (value != 0) {
    x1_ = std::min(x1_, x);
    y1_ = std::min(y1_, y);
    x2_ = std::max(x2_, x);
    y2_ = std::max(y2_, y);
  }
}

uint8_t TZEMask::GetPixel(int x, int y) const {
  if (x < 0 || y < 0 || x >= width_ || y >= height_) return 0;
  const uint8_t* row = GetScanLine(y);
  if (row == nullptr) return 0;
  if (bitsPerPixel_ == 8) return row[x];
  return (row[x >> 3] & (0x80 >> (x & 7))) ? 1 : 0;
}

// In a 1-bit row it checks whole bytes first and then the tail bits. For width 10 it checks one
// byte, then rest is 2 and the tail mask is (0xFF00>>2) cut to 8 bits, which is 0xC0, so padding
// bits are ignored. A mask with no storage counts as not full.
void TZEMask::SyncFull() {
  full_ = false;
  if (!bits_) return;
  for (int y = 0; y < height_; ++y) {
    const uint8_t* row = GetScanLine(y);
    if (bitsPerPixel_ == 8) {
      for (int x = 0; x < width_; ++x)
        if (row[x] != 255) return;
    } else {
      for (int x = 0; x < width_ / 8; ++x)
        if (row[x] != 0xFF) return;
      const int rest = width_ & 7;
      const auto tail = static_cast<uint8_t>(0xFF00 >> rest);
      if (rest != 0 && (row[width_ / 8] & tail) != tail) return;
    }
  }
  full_ = true;
}

// ======================================================================== storage

struct TZEBitmap::Storage {
  // Block uses block and start, Fragments uses fragments and rowsPerFragment, and File uses fd,
  // path, rowlen, row and heldRow.
  enum class Kind { Block, Fragments, File };
  Kind kind = Kind::Block;

  // Block
  void* block = nullptr;
  uint8_t* start = nullptr;

  // Fragments
  std::vector<void*> fragments;
  // Stored row r lives in fragment r / rowsPerFragment at byte offset (r % rowsPerFragment) *
  // rowlen.
  int64_t rowsPerFragment = 1;

  // File: exactly one row is held in `row`; `heldRow` is its row in the file.
  int fd = -1;
  std::string path;
  int64_t rowlen = 0;
  void* row = nullptr;
  int64_t heldRow = -1;

  Storage() = default;
  Storage(const Storage&) = delete;
  Storage& operator=(const Storage&) = delete;
  // Frees whatever parts were set and deletes the temporary file, so a half-built Storage that a
  // factory drops on failure cleans up after itself.
  ~Storage() {
    std::free(block);
    for (void* f : fragments) std::free(f);
    std::free(row);
    if (fd >= 0) close(fd);
    if (!path.empty()) unlink(path.c_str());
  }

  // ObtainStorage has already checked that size + kBlockSlack cannot overflow.
  static std::unique_ptr<Storage> MakeBlock(int64_t size) {
    void* p = HeapAlloc(size + kBlockSlack);
    if (p == nullptr) return nullptr;
    auto s = std::make_unique<Storage>();
    s->block = p;
    s->start = AlignUp(p);
    return s;
  }

  // Tries 4, 8, 16 and more pieces, each holding ceil(height/n) rows. With height 1000 and rowlen
  // 30000, n=4 asks for four 7.5 MB pieces; if one fails, n=8 gives 3.75 MB pieces, below the
  // floor, so it returns null. It also stops once doubling n would reach the height.
  static std::unique_ptr<Storage> MakeFragments(int height, int64_t rowlen) {
    for (int64_t n = 4;; n *= 2) {
      const int64_t rows = (height + n - 1) / n;
      const int64_t size = rows * rowlen;
      if (n > 4 && size < kFragmentFloor) return nullptr;
      auto s = std::make_unique<Storage>();
      s->kind = Kind::Fragments;
      s->rowsPerFragment = rows;
      // Only the fragments that hold rows: a short picture needs fewer than n.
      const int64_t needed = (height + rows - 1) / rows;
      s->fragments.reserve(static_cast<size_t>(needed));
      bool complete = true;
      for (int64_t i = 0; i < needed && complete; ++i) {
        void* f = HeapAlloc(size);
        if (f != nullptr)
          s->fragments.push_back(f);
        else
          complete = false;
      }
      if (complete) return s;
      if (n * 2 >= height) return nullptr;
    }
  }

  // The row buffer is taken first, then the file is created and reserved to its full size; on any
  // failure the destructor closes and deletes the file.
  static std::unique_ptr<Storage> MakeFile(int64_t size, int64_t rowlen) {
    auto s = std::make_unique<Storage>();
    s->kind = Kind::File;
    s->rowlen = rowlen;
    s->row = std::malloc(static_cast<size_t>(rowlen));
    if (s->row == nullptr) return nullptr;
    s->fd = CreateTempFile(s->path);
    if (s->fd < 0 || !ReserveFile(s->fd, size)) return nullptr;
    return s;
  }

  // A one-row cache. Asking for another row writes the held row back first and reuses the same
  // buffer, so a pointer from an earlier call now shows the new row. A failed read yields zeros.
  uint8_t* FileRow(int64_t index) {
    auto* buffer = static_cast<uint8_t*>(row);
    if (index == heldRow) return buffer;
    WriteBack();
    if (!ReadAt(fd, buffer, rowlen, index * rowlen))
      std::memset(buffer, 0, static_cast<size_t>(rowlen));
    heldRow = index;
    return buffer;
  }

  // Write errors are not reported. heldRow is cleared so that the next FileRow reads the row back
  // from the file.
  void WriteBack() {
    if (heldRow < 0) return;
    WriteAt(fd, static_cast<uint8_t*>(row), rowlen, heldRow * rowlen);
    heldRow = -1;
  }
};

// ======================================================================== TZEBitmap

TZEBitmap::TZEBitmap() {
  // A negative DefMinFileSize means automatic: physical memory divided by 1.1, so 16 GiB gives a
  // threshold of about 14.5 GiB.
  const int64_t configured = ZEGlobalSettings().DefMinFileSize;
  if (configured >= 0) {
    minFileSize_ = configured;
  } else {
    const uint64_t memory = PhysicalMemoryBytes();
    minFileSize_ = memory == 0 ? kFallbackMinFileSize
                               : static_cast<int64_t>(static_cast<double>(memory) / 1.1);
  }
}

TZEBitmap::~TZEBitmap() = default;

void TZEBitmap::ReleaseStorage() {
  storage_.reset();
  // memStart_ pointed into the block just freed.
  memStart_ = nullptr;
}

// zeTBitmap only ever gets a single block. Otherwise the size decides: above minFileSize_ the
// bitmap goes to a file, otherwise to memory. A failed file falls back to a block, then to
// fragments if AutoFragmentBitmap is set, then to a file if AutoLocateOnDisk is set, unless a file
// was already tried. Example: minFileSize_ 32 MiB and 100 MiB requested as zeMemory becomes
// zeFile.
bool TZEBitmap::ObtainStorage() {
  int64_t size = 0;
  if (__builtin_mul_overflow(rowlen_, static_cast<int64_t>(height_), &size) ||
      size > INT64_MAX - kBlockSlack)
    return false;
  if (location_ == zeTBitmap) {
    storage_ = Storage::MakeBlock(size);
  } else {
    const auto& settings = ZEGlobalSettings();
    TZELocation chosen = location_;
    if (chosen == zeFile && size <= minFileSize_) chosen = zeMemory;
    if (chosen == zeMemory && size > minFileSize_) chosen = zeFile;
    bool fileFailed = false;
    if (chosen == zeFile) {
      storage_ = Storage::MakeFile(size, rowlen_);
      fileFailed = storage_ == nullptr;
    }
    if (!storage_) {
      storage_ = Storage::MakeBlock(size);
      if (!storage_ && settings.AutoFragmentBitmap)
        storage_ = Storage::MakeFragments(height_, rowlen_);
      location_ = zeMemory;
      // fileFailed keeps a file that just failed from being tried a second time.
      if (!storage_ && settings.AutoLocateOnDisk && !fileFailed) {
        storage_ = Storage::MakeFile(size, rowlen_);
        if (storage_) location_ = zeFile;
      }
    } else {
      location_ = zeFile;
    }
  }
  if (!storage_) return false;
  // memStart_ is set only for a single block; fragments and files leave it null.
  if (storage_->kind == Storage::Kind::Block) memStart_ = storage_->start;
  return true;
}

// The early return keeps the existing storage, its contents and the alpha plane when nothing
// changes and no full reallocation is pending. Otherwise storage and alpha are dropped. On failure
// width, height and rowlen become 0 while a valid format stays recorded, and fullReallocPending_
// stays true so the next call cannot take the early return.
bool TZEBitmap::AllocateStorage(int width, int height, TZEPixelFormat format) {
  const bool valid = ValidFormat(format);
  if (!fullReallocPending_ && storage_ && valid && width == width_ && height == height_ &&
      format == pixelFormat_ && ZERowLen(width, bitCount_, bitAlignment_) == rowlen_)
    return true;

  ReleaseStorage();
  alpha_.reset();
  fullReallocPending_ = true;
  width_ = width;
  height_ = height;
  pixelFormat_ = valid ? format : zenull;
  bitCount_ = ZEBitsPerPixel[pixelFormat_];
  channelCount_ = ZEChannelsPerPixel[pixelFormat_];
  rowlen_ = ZERowLen(width, bitCount_, bitAlignment_);
  // An 8-bit paletted format always gets 256 entries; every other format has none.
  if (pixelFormat_ == ze8p)
    palette_.resize(256);
  else
    palette_.clear();
  if (width < 1 || height < 1 || !valid || rowlen_ <= 0 || int64_t{width} * height > ZEMaxPixels ||
      !ObtainStorage()) {
    width_ = height_ = 0;
    rowlen_ = 0;
    return false;
  }
  full_ = false;
  fullReallocPending_ = false;
  return true;
}

bool TZEBitmap::Allocate(int width, int height, TZEPixelFormat format) {
  if (location_ == zeTBitmap) format = CheckLegacyFormat(format);
  const bool ok = AllocateStorage(width, height, format);
  // Changed() is signalled whether or not the allocation succeeded.
  Changed();
  return ok;
}

// The alpha plane is created only when alpha is below 255, but an existing plane is refilled even
// with 255.
bool TZEBitmap::Allocate(int width, int height, uint8_t alpha, TRGB fill) {
  if (!Allocate(width, height, ze24RGB)) return false;
  Fill(fill);
  // A plane kept from before must not keep its old values either.
  if (alpha < 255 || HasAlphaChannel()) {
    if (TZEBitmap* a = AlphaChannel()) a->Fill(static_cast<double>(alpha));
  }
  return true;
}

uint8_t* TZEBitmap::GetScanLine(int row) {
  // The unsigned cast rejects negative rows and rows at or above the height in one comparison.
  if (!storage_ || static_cast<unsigned>(row) >= static_cast<unsigned>(height_)) return nullptr;
  // r is the stored row index. Example with height 100, origin zeboTOPLEFT and row 0: r=99, which
  // is block offset 0, and with 25 rows per fragment it is fragment 3 at offset 24*rowlen. A file
  // holds r at offset r*rowlen.
  const int64_t r = origin_ == zeboTOPLEFT ? height_ - 1 - row : row;
  switch (storage_->kind) {
    case Storage::Kind::Block:
      return storage_->start + (height_ - 1 - r) * rowlen_;
    case Storage::Kind::Fragments: {
      const int64_t per = storage_->rowsPerFragment;
      return static_cast<uint8_t*>(storage_->fragments[static_cast<size_t>(r / per)]) +
             (r % per) * rowlen_;
    }
    case Storage::Kind::File:
      return storage_->FileRow(r);
  }
  return nullptr;
}

// Only file storage needs this: if the row is the one held, it is written to disk, and the next
// access reads it again.
void TZEBitmap::FreeRow(int row) {
  if (!storage_ || storage_->kind != Storage::Kind::File) return;
  if (static_cast<unsigned>(row) >= static_cast<unsigned>(height_)) return;
  const int64_t r = origin_ == zeboTOPLEFT ? height_ - 1 - row : row;
  if (storage_->heldRow == r) storage_->WriteBack();
}

// The width argument is ignored. The byte offset is col*bitCount/8, so in a 1-bit bitmap column 10
// maps to byte 1 rather than to its exact bit.
uint8_t* TZEBitmap::GetSegment(int row, int col, int width) {
  (void)width;  // the whole row is at hand in every storage
  if (col < 0 || col >= width_) return nullptr;
  uint8_t* line = ScanLine(row);
  return line == nullptr ? nullptr : line + static_cast<int64_t>(col) * bitCount_ / 8;
}

int TZEBitmap::FragmentsCount() const {
  if (!storage_ || storage_->kind != Storage::Kind::Fragments) return 0;
  return static_cast<int>(storage_->fragments.size());
}

// A static empty string keeps the returned reference valid for non-file storage.
const std::string& TZEBitmap::TempFileName() const {
  static const std::string none;
  return storage_ && storage_->kind == Storage::Kind::File ? storage_->path : none;
}

// With a format and a height already set, this reallocates, and the pixels are lost unless the
// size is unchanged. Otherwise it only records the width.
void TZEBitmap::SetWidth(int width) {
  if (pixelFormat_ != zenull && height_ > 0)
    Allocate(width, height_, pixelFormat_);
  else
    width_ = std::max(width, 0);
}

void TZEBitmap::SetHeight(int height) {
  if (pixelFormat_ != zenull && width_ > 0)
    Allocate(width_, height, pixelFormat_);
  else
    height_ = std::max(height, 0);
}

TRGB TZEBitmap::GetPalette(int index) const {
  if (index < 0 || index >= static_cast<int>(palette_.size())) return {};
  return palette_[static_cast<size_t>(index)];
}

void TZEBitmap::SetPalette(int index, TRGB colour) {
  if (index < 0 || index >= static_cast<int>(palette_.size())) return;
  palette_[static_cast<size_t>(index)] = colour;
}

// Only a TZEBitmap destination is told it Changed(); entries beyond the destination's palette
// length are ignored by its SetPalette.
void TZEBitmap::CopyPaletteTo(TZEBaseBitmap& destination) const {
  if (&destination == this) return;
  for (int i = 0; i < static_cast<int>(palette_.size()); ++i)
    destination.SetPalette(i, palette_[static_cast<size_t>(i)]);
  destination.SetPaletteUsed(paletteUsed_);
  if (auto* target = dynamic_cast<TZEBitmap*>(&destination)) target->Changed();
}

// ---- typed pixels

uint8_t* TZEBitmap::PixelAt(int x, int y, int bytes) {
  // Checks that x is inside the width and that the pixel's bytes fit in the row. It does not check
  // that bytes matches the format, so the caller must choose the accessor that matches
  // pixelFormat_.
  if (x < 0 || x >= width_) return nullptr;
  const int64_t offset = static_cast<int64_t>(x) * bytes;
  if (offset + bytes > rowlen_) return nullptr;
  uint8_t* row = ScanLine(y);
  return row == nullptr ? nullptr : row + offset;
}

// Bits run from the high end: x=10 uses byte 1 and mask 0x80>>2 = 0x20.
bool TZEBitmap::Pixels_ze1g(int x, int y) {
  if (x < 0 || x >= width_ || (x >> 3) >= rowlen_) return false;
  const uint8_t* row = ScanLine(y);
  return row != nullptr && (row[x >> 3] & (0x80 >> (x & 7))) != 0;
}

void TZEBitmap::SetPixels_ze1g(int x, int y, bool white) {
  if (x < 0 || x >= width_ || (x >> 3) >= rowlen_) return;
  uint8_t* row = ScanLine(y);
  if (row == nullptr) return;
  const auto bit = static_cast<uint8_t>(0x80 >> (x & 7));
  if (white) {
    row[x >> 3] |= bit;
  } else {
    row[x >> 3] &= static_cast<uint8_t>(~bit);
    full_ = false;
  }
}

uint8_t TZEBitmap::Pixels_ze8(int x, int y) {
  const uint8_t* p = PixelAt(x, y, 1);
  return p == nullptr ? 0 : *p;
}

void TZEBitmap::SetPixels_ze8(int x, int y, uint8_t value) {
  uint8_t* p = PixelAt(x, y, 1);
  if (p == nullptr) return;
  *p = value;
  // full_ is only ever cleared here, never set: writing 255 everywhere still needs SyncFull to
  // make it true.
  if (value != 255) full_ = false;
}

uint16_t TZEBitmap::Pixels_ze16g(int x, int y) {
  const uint8_t* p = PixelAt(x, y, 2);
  return p == nullptr ? 0 : LoadWord(p);
}

void TZEBitmap::SetPixels_ze16g(int x, int y, uint16_t value) {
  if (uint8_t* p = PixelAt(x, y, 2)) StoreWord(p, value);
}

namespace {
// Uses memcpy because pixels sit at 3- or 6-byte offsets. A null pointer, meaning out of range,
// gives a zero value.
template <typename T>
T LoadPixel(const uint8_t* p) {
  T v{};
  if (p != nullptr) std::memcpy(&v, p, sizeof v);
  return v;
}
template <typename T>
void StorePixel(uint8_t* p, const T& v) {
  if (p != nullptr) std::memcpy(p, &v, sizeof v);
}
}  // namespace

TRGB TZEBitmap::Pixels_ze24RGB(int x, int y) {
  return LoadPixel<TRGB>(PixelAt(x, y, 3));
}
void TZEBitmap::SetPixels_ze24RGB(int x, int y, TRGB value) {
  StorePixel(PixelAt(x, y, 3), value);
}
TRGBA TZEBitmap::Pixels_ze32RGB(int x, int y) {
  return LoadPixel<TRGBA>(PixelAt(x, y, 4));
}
void TZEBitmap::SetPixels_ze32RGB(int x, int y, TRGBA value) {
  StorePixel(PixelAt(x, y, 4), value);
}
float TZEBitmap::Pixels_ze32f(int x, int y) {
  return LoadPixel<float>(PixelAt(x, y, 4));
}
void TZEBitmap::SetPixels_ze32f(int x, int y, float value) {
  StorePixel(PixelAt(x, y, 4), value);
}
TCMYK TZEBitmap::Pixels_zeCMYK(int x, int y) {
  return LoadPixel<TCMYK>(PixelAt(x, y, 4));
}
void TZEBitmap::SetPixels_zeCMYK(int x, int y, TCMYK value) {
  StorePixel(PixelAt(x, y, 4), value);
}
TCIELab TZEBitmap::Pixels_zeCIELab(int x, int y) {
  return LoadPixel<TCIELab>(PixelAt(x, y, 3));
}
void TZEBitmap::SetPixels_zeCIELab(int x, int y, TCIELab value) {
  StorePixel(PixelAt(x, y, 3), value);
}
TRGB48 TZEBitmap::Pixels_ze48RGB(int x, int y) {
  return LoadPixel<TRGB48>(PixelAt(x, y, 6));
}
void TZEBitmap::SetPixels_ze48RGB(int x, int y, TRGB48 value) {
  StorePixel(PixelAt(x, y, 6), value);
}
// Raw pointers into storage; with file storage they become stale as soon as another row is
// fetched.
TRGB* TZEBitmap::PPixels_ze24RGB(int x, int y) {
  return reinterpret_cast<TRGB*>(PixelAt(x, y, 3));
}
TRGBA* TZEBitmap::PPixels_ze32RGB(int x, int y) {
  return reinterpret_cast<TRGBA*>(PixelAt(x, y, 4));
}
TRGB48* TZEBitmap::PPixels_ze48RGB(int x, int y) {
  return reinterpret_cast<TRGB48*>(PixelAt(x, y, 6));
}

// Reading alpha creates a plane of 255s if none exists. An alpha plane itself reports 255, since
// its AlphaChannel is null.
uint8_t TZEBitmap::Alpha(int x, int y) {
  TZEBitmap* a = AlphaChannel();
  if (a == nullptr) return 255;
  if (a->pixelFormat_ == ze1g) return a->Pixels_ze1g(x, y) ? 255 : 0;
  return a->Pixels_ze8(x, y);
}

void TZEBitmap::SetAlpha(int x, int y, uint8_t value) {
  TZEBitmap* a = AlphaChannel();
  if (a == nullptr) return;
  if (a->pixelFormat_ == ze1g)
    a->SetPixels_ze1g(x, y, value != 0);
  else
    a->SetPixels_ze8(x, y, value);
  if (value != 255) a->full_ = false;
}

// ---- whole picture

void TZEBitmap::FillPattern(const uint8_t* pixel, int bytes) {
  // Builds one template row holding width copies of the pixel, with zeroed padding, and copies the
  // whole row into every line. The x/bytes test stops the copies at width pixels.
  if (IsEmpty()) return;
  std::vector<uint8_t> row(static_cast<size_t>(rowlen_));
  for (int64_t x = 0; x + bytes <= rowlen_ && x / bytes < width_; x += bytes)
    std::memcpy(row.data() + x, pixel, static_cast<size_t>(bytes));
  for (int y = 0; y < height_; ++y)
    if (uint8_t* out = ScanLine(y)) std::memcpy(out, row.data(), row.size());
}

void TZEBitmap::Fill(double value) {
  if (IsEmpty()) return;
  uint8_t pixel[8] = {};
  // Only ze1g and the 8-bit formats update full_; ze16g and ze32f leave it as it was, and other
  // formats are filled with a gray RGB.
  switch (pixelFormat_) {
    case ze1g:
      pixel[0] = value != 0 ? 0xFF : 0;
      FillPattern(pixel, 1);
      full_ = value != 0;
      return;
    case ze8p:
    case ze8g:
      pixel[0] = RoundByte(value);
      FillPattern(pixel, 1);
      full_ = pixel[0] == 255;
      return;
    case ze16g:
      StoreWord(pixel, RoundWord(value));
      FillPattern(pixel, 2);
      return;
    case ze32f:
      StoreFloat(pixel, static_cast<float>(value));
      FillPattern(pixel, 4);
      return;
    default: {
      const uint8_t v = RoundByte(value);
      Fill(TRGB{v, v, v});
      return;
    }
  }
}

void TZEBitmap::Fill(TRGB colour) {
  if (IsEmpty()) return;
  const GrayCoefs k = CurrentGrayCoefs();
  switch (pixelFormat_) {
    case ze1g:
      // A gray value of 128 or more sets the bits; anything below clears them.
      Fill(Gray8(k, colour) >= 128 ? 1.0 : 0.0);
      return;
    case ze8p: {
      // Chooses the nearest entry by squared RGB distance, and ties keep the lower index. For
      // colour (10,10,10) with entries (0,0,0) and (20,20,20), both are 300 away, so index 0 wins.
      int best = 0, bestDistance = INT_MAX;
      for (int i = 0; i < static_cast<int>(palette_.size()); ++i) {
        const TRGB& p = palette_[static_cast<size_t>(i)];
        const int dr = p.r - colour.r, dg = p.g - colour.g, db = p.b - colour.b;
        if (dr * dr + dg * dg + db * db < bestDistance) {
          bestDistance = dr * dr + dg * dg + db * db;
          best = i;
        }
      }
      Fill(static_cast<double>(best));
      return;
    }
    default: {
      uint8_t pixel[8] = {};
      WriteFromRGB(pixelFormat_, &colour, pixel, 1, k);
      FillPattern(pixel, bitCount_ / 8);
      if (pixelFormat_ == ze8g) full_ = pixel[0] == 255;
      return;
    }
  }
}

// Copies only the bytes that hold the pixels, not the padding, so bitmaps with different alignment
// or row lengths match up: width 10 in ze24RGB copies (240+7)/8 = 30 bytes per row. An empty or
// invalid source frees this image.
void TZEBitmap::CopyPixelsFrom(const TZEBaseBitmap& source) {
  auto& src = const_cast<TZEBaseBitmap&>(source);  // file storage maps rows even to read
  const int width = src.GetWidth(), height = src.GetHeight();
  const TZEPixelFormat format = src.GetPixelFormat();
  if (width < 1 || height < 1 || !ValidFormat(format)) {
    FreeImage();
    return;
  }
  if (!Allocate(width, height, format)) return;
  const int64_t bytes = std::min({rowlen_, src.GetRowLen(), (int64_t{width} * bitCount_ + 7) / 8});
  for (int y = 0; y < height; ++y) {
    const uint8_t* in = src.GetScanLine(y);
    uint8_t* out = ScanLine(y);
    if (in != nullptr && out != nullptr) std::memcpy(out, in, static_cast<size_t>(bytes));
  }
  for (int i = 0; i < std::min<int>(src.GetPaletteLength(), GetPaletteLength()); ++i)
    palette_[static_cast<size_t>(i)] = src.GetPalette(i);
  paletteUsed_ = src.GetPaletteUsed();
}

// Copies storage rules and display settings only, no pixels.
void TZEBitmap::CopySettingsFrom(const TZEBitmap& source) {
  bitAlignment_ = source.bitAlignment_;
  origin_ = source.origin_;
  location_ = source.location_;
  memoryAllocator_ = source.memoryAllocator_;
  minFileSize_ = source.minFileSize_;
  DefaultDitherMethod = source.DefaultDitherMethod;
  BlackValue = source.BlackValue;
  WhiteValue = source.WhiteValue;
  ChannelOffset = source.ChannelOffset;
  Contrast = source.Contrast;
}

// fullReallocPending_ makes Allocate build fresh storage instead of reusing the current one, and
// being set again at the end makes the next Allocate do the same. The alpha plane is deep-copied
// only into a bitmap that is not itself a plane; a source that is not a TZEBitmap leaves no alpha
// and keeps this bitmap's settings.
void TZEBitmap::Assign(const TZEBaseBitmap& source) {
  if (&source == this) return;
  const auto* src = dynamic_cast<const TZEBitmap*>(&source);
  if (src != nullptr) CopySettingsFrom(*src);
  fullReallocPending_ = true;
  CopyPixelsFrom(source);
  alpha_.reset();
  if (src != nullptr) {
    full_ = src->full_;
    if (src->alpha_ && !isAlpha_) {
      alpha_ = std::make_unique<TZEBitmap>();
      alpha_->isAlpha_ = true;
      alpha_->Assign(*src->alpha_);
    }
  }
  fullReallocPending_ = true;
  Changed();
}

void TZEBitmap::AssignImage(const TZEBaseBitmap& source) {
  if (&source == this) return;
  CopyPixelsFrom(source);
  Changed();
}

void TZEBitmap::FreeImage() {
  ReleaseStorage();
  alpha_.reset();
  width_ = height_ = 0;
  pixelFormat_ = zenull;
  bitCount_ = channelCount_ = 0;
  rowlen_ = 0;
  palette_.clear();
  full_ = false;
  fullReallocPending_ = true;
  Changed();
}

// Because storage is swapped, other.FreeImage releases this bitmap's former storage along with
// other's own state.
void TZEBitmap::TakeOverPixels(TZEBitmap& other) {
  if (&other == this) return;
  alpha_.reset();
  TakeOverStorage(other);
  width_ = other.width_;
  height_ = other.height_;
  origin_ = other.origin_;  // the storage's row order and padding come with it
  bitAlignment_ = other.bitAlignment_;
  full_ = false;
  other.FreeImage();
  Changed();
}

// Width and height are not copied; SetPixelFormat relies on the target having the same size. other
// keeps this bitmap's old storage until it is freed or destroyed.
void TZEBitmap::TakeOverStorage(TZEBitmap& other) {
  std::swap(storage_, other.storage_);
  std::swap(memStart_, other.memStart_);
  pixelFormat_ = other.pixelFormat_;
  bitCount_ = other.bitCount_;
  channelCount_ = other.channelCount_;
  rowlen_ = other.rowlen_;
  location_ = other.location_;
  palette_ = std::move(other.palette_);
  fullReallocPending_ = false;
}

// An invalid format frees the image. With no storage yet, only the format is recorded. If the
// target cannot be allocated, the picture stays unchanged. The alpha plane is kept.
void TZEBitmap::SetPixelFormat(TZEPixelFormat format) {
  if (format == pixelFormat_) return;
  if (!ValidFormat(format)) {
    FreeImage();
    return;
  }
  if (!storage_) {  // nothing to convert yet
    pixelFormat_ = format;
    bitCount_ = ZEBitsPerPixel[format];
    channelCount_ = ZEChannelsPerPixel[format];
    return;
  }
  // The result is built beside the picture with the same storage rules, so a picture
  // kept in a file is converted through a file too.
  TZEBitmap target;
  target.CopySettingsFrom(*this);
  target.paletteUsed_ = paletteUsed_;
  if (!target.Allocate(width_, height_, format)) return;
  ConvertPixels(*this, target);
  TakeOverStorage(target);
  Changed();
}

// ---- alpha channel

TZEBitmap* TZEBitmap::AlphaChannel() {
  if (isAlpha_) return nullptr;
  if (!alpha_) {
    auto a = std::make_unique<TZEBitmap>();
    a->isAlpha_ = true;
    a->origin_ = origin_;
    a->memoryAllocator_ = memoryAllocator_;
    a->minFileSize_ = minFileSize_;
    if (location_ == zeTBitmap) {
      a->location_ = zeMemory;
      a->minFileSize_ = INT64_MAX;
    }
    if (!IsEmpty() && a->Allocate(width_, height_, ze8g)) a->Fill(255.0);
    a->full_ = true;
    alpha_ = std::move(a);
    Changed();
  }
  return alpha_.get();
}

// Expects alpha_ to exist, as RemoveAlphaChannel ensures. 1-bit and paletted pictures are
// converted to 24-bit first, and fully opaque pixels are skipped.
void TZEBitmap::BlendOver(TRGB background) {
  if (pixelFormat_ == ze1g || pixelFormat_ == ze8p) SetPixelFormat(ze24RGB);
  if (pixelFormat_ == ze1g || pixelFormat_ == ze8p) return;  // could not convert
  TZEBitmap& a = *alpha_;
  const GrayCoefs k = CurrentGrayCoefs();
  const int bgGray = Gray8(k, background);
  const float bgFloat = GrayFloat(background);
  const uint16_t bgGray16 = Gray16(background);
  std::vector<uint8_t> alpha(static_cast<size_t>(width_));
  std::vector<TRGB> rgb(static_cast<size_t>(width_));
  RGBReader reader(*this);
  for (int y = 0; y < height_; ++y) {
    // Pixels outside a plane of another size count as opaque.
    std::fill(alpha.begin(), alpha.end(), 255);
    if (y < a.height_) {
      if (const uint8_t* in = a.ScanLine(y)) {
        const int n = std::min(width_, a.width_);
        for (int x = 0; x < n; ++x)
          alpha[x] = a.pixelFormat_ == ze1g ? ((in[x >> 3] & (0x80 >> (x & 7))) ? 255 : 0) : in[x];
      }
    }
    // CMYK and CIELab rows are read as RGB first, blended in RGB by the default case, and written
    // back in their own format.
    if (pixelFormat_ == zeCMYK || pixelFormat_ == zeCIELab) reader.Read(y, rgb.data());
    uint8_t* row = ScanLine(y);
    if (row == nullptr) continue;
    for (int x = 0; x < width_; ++x) {
      const int av = alpha[x];
      if (av == 255) continue;
      switch (pixelFormat_) {
        case ze8g:
          row[x] = Blend(row[x], bgGray, av);
          break;
        case ze16g:
          StoreWord(row + 2 * x,
                    static_cast<uint16_t>(
                        (LoadWord(row + 2 * x) * av + bgGray16 * (255 - av) + 127) / 255));
          break;
        case ze32f:
          StoreFloat(row + 4 * x,
                     LoadFloat(row + 4 * x) * (av / 255.0f) + bgFloat * (1.0f - av / 255.0f));
          break;
        case ze24RGB:
        case ze32RGB: {
          uint8_t* p = row + x * (bitCount_ / 8);
          // Bytes are stored blue, green, red; the fourth byte of ze32RGB is left as it was.
          p[0] = Blend(p[0], background.b, av);
          p[1] = Blend(p[1], background.g, av);
          p[2] = Blend(p[2], background.r, av);
          break;
        }
        case ze48RGB: {
          TRGB48 c;
          std::memcpy(&c, row + 6 * x, 6);
          auto mix = [av](int v, int bg) {
            // The background byte is widened by 257, so 255 becomes 65535. With av 128, v 0 and
            // background 255: (65535*127+127)/255 = 32639.
            return static_cast<uint16_t>((v * av + bg * 257 * (255 - av) + 127) / 255);
          };
          c = {mix(c.r, background.r), mix(c.g, background.g), mix(c.b, background.b)};
          std::memcpy(row + 6 * x, &c, 6);
          break;
        }
        default: {
          const TRGB mixed{Blend(rgb[x].b, background.b, av), Blend(rgb[x].g, background.g, av),
                           Blend(rgb[x].r, background.r, av)};
          WriteFromRGB(pixelFormat_, &mixed, row + x * (bitCount_ / 8), 1, k);
          break;
        }
      }
    }
  }
}

void TZEBitmap::RemoveAlphaChannel(bool merge, TRGB background) {
  if (!alpha_) return;
  // Without merge, the plane is simply dropped.
  if (merge && !IsEmpty()) BlendOver(background);
  alpha_.reset();
  Changed();
}

// A null mask makes this bitmap fully opaque at its current size and format. Otherwise the bitmap
// takes the mask's size and becomes ze1g or ze8g to match its depth.
void TZEBitmap::CopyFromTZEMask(const TZEMask* mask) {
  if (mask == nullptr) {
    Fill(255.0);
    full_ = true;
    Changed();
    return;
  }
  if (!Allocate(mask->Width(), mask->Height(), mask->BitsPerPixel() == 1 ? ze1g : ze8g)) return;
  // The shorter row length is used, since the two may be padded differently.
  const int64_t bytes = std::min(rowlen_, mask->Rowlen());
  for (int y = 0; y < height_; ++y) {
    uint8_t* out = ScanLine(y);
    if (out == nullptr) continue;
    const uint8_t* in = mask->GetScanLine(y);
    if (in != nullptr)
      std::memcpy(out, in, static_cast<size_t>(bytes));
    else
      std::memset(out, 0, static_cast<size_t>(rowlen_));  // a mask never written is clear
  }
  full_ = mask->Full();
}

// Only ze1g, ze8p, ze8g and ze32RGB, where the fourth byte is checked, can count as full; every
// other format stays false. The ze1g check goes pixel by pixel, so padding bits do not matter.
void TZEBitmap::SyncFull() {
  full_ = false;
  if (IsEmpty()) return;
  for (int y = 0; y < height_; ++y) {
    const uint8_t* row = ScanLine(y);
    if (row == nullptr) return;
    switch (pixelFormat_) {
      case ze1g:
        for (int x = 0; x < width_; ++x)
          if (!(row[x >> 3] & (0x80 >> (x & 7)))) return;
        break;
      case ze8p:
      case ze8g:
        for (int x = 0; x < width_; ++x)
          if (row[x] != 255) return;
        break;
      case ze32RGB:
        for (int x = 0; x < width_; ++x)
          if (row[4 * x + 3] != 255) return;
        break;
      default:
        return;
    }
  }
  full_ = true;
}

}  // namespace zet
