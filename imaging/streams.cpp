/*
 * Implements the streams: a base class whose Size seeks to the end and back, a memory stream over
 * owned or borrowed bytes, a file stream over a POSIX descriptor, and a read-only buffered
 * wrapper. The wrapper keeps its own absolute position, seeks the source to it before each fill,
 * and leaves the source there when destroyed.
 */
#include "imaging/streams.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

namespace zet {

namespace {

// Puts name in the first %s and reason in the second; the pattern needs both, since a missing one
// makes find return npos and replace throw.
std::string Format(const char* pattern, const std::string& name, const std::string& reason) {
  std::string text = pattern;
  text.replace(text.find("%s"), 2, name);
  text.replace(text.find("%s"), 2, reason);
  return text;
}

// Gives the absolute, lexically normalised path for error messages, or the name unchanged when
// std::filesystem::absolute reports an error.
std::string ExpandFileName(const std::string& name) {
  std::error_code ec;
  auto absolute = std::filesystem::absolute(name, ec);
  return ec ? name : absolute.lexically_normal().string();
}

// Pins negative seek targets to 0; targets past the end are not limited here.
int64_t ClampTarget(int64_t target) {
  return target < 0 ? 0 : target;
}

}  // namespace

int64_t TZEStream::Write(const void*, int64_t) {
  throw EZEStreamError("Stream write error");
}

// Relies on Seek returning the new position: at 10 in a 500-byte stream it returns 500 and goes
// back to 10.
int64_t TZEStream::Size() {
  const int64_t position = Position();
  const int64_t size = Seek(0, TSeekOrigin::soEnd);
  Seek(position, TSeekOrigin::soBeginning);
  return size;
}

// ---- TZEMemoryStream

TZEMemoryStream::TZEMemoryStream(std::vector<uint8_t> bytes)
    : bytes_(std::move(bytes)), data_(bytes_.data()), size_(bytes_.size()) {}

// Borrows the bytes without copying, so the caller keeps them alive; bytes_ stays empty and Write
// throws.
TZEMemoryStream::TZEMemoryStream(const void* data, size_t size)
    : data_(static_cast<const uint8_t*>(data)), size_(size), readOnly_(true) {}

int64_t TZEMemoryStream::Read(void* buffer, int64_t count) {
  if (count <= 0 || position_ >= static_cast<int64_t>(size_)) return 0;
  const int64_t n = std::min<int64_t>(count, static_cast<int64_t>(size_) - position_);
  std::memcpy(buffer, data_ + position_, static_cast<size_t>(n));
  position_ += n;
  return n;
}

int64_t TZEMemoryStream::Write(const void* buffer, int64_t count) {
  if (readOnly_) throw EZEStreamError("Stream write error");
  if (count <= 0) return 0;
  const size_t end = static_cast<size_t>(position_ + count);
  // Writing past the end grows the vector and zero-fills any gap left by an earlier seek beyond
  // the end; resize may reallocate, so data_ is refreshed below.
  if (end > bytes_.size()) bytes_.resize(end);
  std::memcpy(bytes_.data() + position_, buffer, static_cast<size_t>(count));
  data_ = bytes_.data();
  size_ = bytes_.size();
  position_ += count;
  return count;
}

int64_t TZEMemoryStream::Seek(int64_t offset, TSeekOrigin origin) {
  switch (origin) {
    case TSeekOrigin::soBeginning:
      position_ = offset;
      break;
    case TSeekOrigin::soCurrent:
      position_ += offset;
      break;
    case TSeekOrigin::soEnd:
      position_ = static_cast<int64_t>(size_) + offset;
      break;
  }
  position_ = ClampTarget(position_);
  return position_;
}

// ---- TZEWideFileStream

TZEWideFileStream::TZEWideFileStream(const std::string& fileName, uint32_t mode)
    : fileName_(fileName) {
  // fmCreate is compared whole and truncates an existing file; other modes take their access from
  // the low two bits.
  if (mode == fmCreate) {
    fd_ = ::open(fileName.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd_ < 0)
      throw EZEStreamError(
          Format("Cannot create file \"%s\". %s", ExpandFileName(fileName), std::strerror(errno)));
    return;
  }
  int flags = O_RDONLY;
  if ((mode & 3) == fmOpenWrite) flags = O_WRONLY;
  if ((mode & 3) == fmOpenReadWrite) flags = O_RDWR;
  fd_ = ::open(fileName.c_str(), flags | O_CLOEXEC);
  // errno is saved before fstat and close can overwrite it.
  int error = errno;
  if (fd_ >= 0) {
    // A directory opens on Linux but is no file to read.
    struct stat st {};
    if (::fstat(fd_, &st) == 0 && S_ISDIR(st.st_mode)) {
      ::close(fd_);
      fd_ = -1;
      error = EISDIR;
    }
  }
  if (fd_ < 0)
    throw EZEStreamError(
        Format("Cannot open file \"%s\". %s", ExpandFileName(fileName), std::strerror(error)));
}

TZEWideFileStream::~TZEWideFileStream() {
  if (fd_ >= 0) ::close(fd_);
}

int64_t TZEWideFileStream::Read(void* buffer, int64_t count) {
  int64_t done = 0;
  auto* out = static_cast<uint8_t*>(buffer);
  // Retries interrupted calls and short reads; end of file or an error returns the count so far.
  while (done < count) {
    const ssize_t n = ::read(fd_, out + done, static_cast<size_t>(count - done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += n;
  }
  return done;
}

int64_t TZEWideFileStream::Write(const void* buffer, int64_t count) {
  int64_t done = 0;
  const auto* in = static_cast<const uint8_t*>(buffer);
  while (done < count) {
    const ssize_t n = ::write(fd_, in + done, static_cast<size_t>(count - done));
    if (n < 0 && errno == EINTR) continue;
    // A zero-byte write or any error other than an interruption throws.
    if (n <= 0) throw EZEStreamError("Stream write error");
    done += n;
  }
  return done;
}

int64_t TZEWideFileStream::Seek(int64_t offset, TSeekOrigin origin) {
  int64_t target = 0;
  switch (origin) {
    case TSeekOrigin::soBeginning:
      target = offset;
      break;
    case TSeekOrigin::soCurrent:
      target = ::lseek(fd_, 0, SEEK_CUR) + offset;
      break;
    case TSeekOrigin::soEnd:
      target = Size() + offset;
      break;
  }
  // The target is pinned at 0, and a failed lseek reports position 0.
  const off_t result = ::lseek(fd_, ClampTarget(target), SEEK_SET);
  return result < 0 ? 0 : result;
}

int64_t TZEWideFileStream::Size() {
  struct stat st {};
  return ::fstat(fd_, &st) == 0 ? st.st_size : 0;
}

// ---- TZEBufferedReadStream

TZEBufferedReadStream::TZEBufferedReadStream(TZEStream& source, bool relativePositions,
                                             int bufferSize)
    : source_(source) {
  // With relativePositions, Seek offsets and results count from where the source stood; size_ is
  // taken once, so later growth is not seen.
  position_ = source.Position();
  base_ = relativePositions ? position_ : 0;
  size_ = source.Size();
  buffer_.resize(bufferSize > 0 ? static_cast<size_t>(bufferSize) : 0);
  // A buffer size of 0 or less makes every Read go straight to the source.
  if (!buffer_.empty()) Refill();
}

TZEBufferedReadStream::~TZEBufferedReadStream() {
  // Leaves the source at the logical position, so a caller that goes on reading the source
  // continues after the consumed bytes.
  source_.Seek(position_, TSeekOrigin::soBeginning);
}

void TZEBufferedReadStream::Refill() {
  source_.Seek(position_, TSeekOrigin::soBeginning);
  // Asks only for the bytes left: with size 1000, position 900 and a 4096-byte buffer, it reads
  // 100.
  const int64_t want = std::min<int64_t>(size_ - position_, static_cast<int64_t>(buffer_.size()));
  bufferFill_ = want > 0 ? static_cast<size_t>(source_.Read(buffer_.data(), want)) : 0;
  bufferIndex_ = 0;
}

int64_t TZEBufferedReadStream::Read(void* buffer, int64_t count) {
  if (count <= 0) return 0;
  if (buffer_.empty()) {
    source_.Seek(position_, TSeekOrigin::soBeginning);
    const int64_t n = source_.Read(buffer, count);
    overPosition_ = n < count;
    position_ += n;
    return n;
  }
  overPosition_ = false;
  // Trims the request to what is left and flags it: with size 100, position 90 and count 20, it
  // reads 10 and sets overPosition_.
  if (count > size_ - position_) {
    count = std::max<int64_t>(0, size_ - position_);
    overPosition_ = true;
  }
  auto* out = static_cast<uint8_t*>(buffer);
  int64_t done = 0;
  while (done < count) {
    if (bufferIndex_ >= bufferFill_) {
      Refill();
      if (bufferFill_ == 0) {  // the source delivered less than its size said
        overPosition_ = true;
        break;
      }
    }
    const size_t n =
        std::min<size_t>(bufferFill_ - bufferIndex_, static_cast<size_t>(count - done));
    if (n == 1) {
      out[done] = buffer_[bufferIndex_];
    } else {
      std::memcpy(out + done, buffer_.data() + bufferIndex_, n);
    }
    bufferIndex_ += n;
    done += static_cast<int64_t>(n);
    position_ += static_cast<int64_t>(n);
  }
  return done;
}

int64_t TZEBufferedReadStream::Write(const void*, int64_t) {
  throw EZEStreamError("TZEBufferedReadStream cannot write!");
}

int64_t TZEBufferedReadStream::Seek(int64_t offset, TSeekOrigin origin) {
  int64_t target = 0;
  switch (origin) {
    case TSeekOrigin::soBeginning:
      target = base_ + offset;
      break;
    case TSeekOrigin::soCurrent:
      target = position_ + offset;
      break;
    case TSeekOrigin::soEnd:
      // soEnd uses the offset's magnitude, so 5 and -5 both land 5 bytes before the end, and base_
      // is not applied.
      target = size_ - (offset < 0 ? -offset : offset);
      break;
  }
  overPosition_ = false;
  if (target < 0) target = 0;
  if (target >= size_) {
    overPosition_ = true;
    target = size_;
  }
  if (target == position_) return position_ - base_;
  if (!buffer_.empty()) {
    // The buffer holds bytes [position_ - bufferIndex_, position_ - bufferIndex_ + bufferFill_).
    const int64_t bufferStart = position_ - static_cast<int64_t>(bufferIndex_);
    // A target inside the buffered window only moves the index (start 4096, fill 4096, target 5000
    // gives index 904); otherwise the buffer refills from the target.
    if (target >= bufferStart && target < bufferStart + static_cast<int64_t>(bufferFill_)) {
      bufferIndex_ = static_cast<size_t>(target - bufferStart);
      position_ = target;
    } else {
      position_ = target;
      Refill();
    }
  } else {
    position_ = target;
  }
  return position_ - base_;
}

}  // namespace zet
