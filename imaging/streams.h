// Seekable byte streams: the small base every reader reads from, a memory stream,
// the file stream that file loads open, and a read-only buffering wrapper for
// parsers that read a byte at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace zet {

enum class TSeekOrigin { soBeginning, soCurrent, soEnd };

// Raised by streams for platform failures (a file that cannot be opened, a write to a
// read-only stream). Readers never raise it for bad image data.
class EZEStreamError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class TZEStream {
 public:
  virtual ~TZEStream() = default;
  TZEStream() = default;
  TZEStream(const TZEStream&) = delete;
  TZEStream& operator=(const TZEStream&) = delete;

  // Delivers up to count bytes; fewer (0 at the end) when the stream runs out.
  virtual int64_t Read(void* buffer, int64_t count) = 0;
  // Writes count bytes or raises EZEStreamError.
  virtual int64_t Write(const void* buffer, int64_t count);
  // Moves the position and returns the new one. Targets below 0 become 0.
  virtual int64_t Seek(int64_t offset, TSeekOrigin origin) = 0;
  virtual int64_t Size();

  int64_t Position() { return Seek(0, TSeekOrigin::soCurrent); }
  void SetPosition(int64_t position) { Seek(position, TSeekOrigin::soBeginning); }
  // True when exactly count bytes were read.
  bool ReadExact(void* buffer, int64_t count) { return Read(buffer, count) == count; }
};

// A stream over bytes in memory: either its own growable buffer or a read-only view of
// bytes owned by the caller.
class TZEMemoryStream : public TZEStream {
 public:
  TZEMemoryStream() = default;
  explicit TZEMemoryStream(std::vector<uint8_t> bytes);
  // Read-only view; the bytes must outlive the stream.
  TZEMemoryStream(const void* data, size_t size);

  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void* buffer, int64_t count) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  int64_t Size() override { return static_cast<int64_t>(size_); }

  const uint8_t* Data() const { return data_; }
  std::vector<uint8_t>& Bytes() { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
  const uint8_t* data_ = nullptr;
  size_t size_ = 0;
  int64_t position_ = 0;
  bool readOnly_ = false;
};

// File modes, as the loader and writers pass them.
constexpr uint32_t fmCreate = 0xFF00;
constexpr uint32_t fmOpenRead = 0x0000;
constexpr uint32_t fmOpenWrite = 0x0001;
constexpr uint32_t fmOpenReadWrite = 0x0002;
constexpr uint32_t fmShareDenyWrite = 0x0020;

// The file stream every file load opens. File names are UTF-8.
class TZEWideFileStream : public TZEStream {
 public:
  // mode fmCreate creates (or truncates) the file; any other mode opens it with the
  // access in its low bits. Failure raises EZEStreamError with
  // "Cannot create file \"%s\". %s" or "Cannot open file \"%s\". %s".
  TZEWideFileStream(const std::string& fileName, uint32_t mode);
  ~TZEWideFileStream() override;

  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void* buffer, int64_t count) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  int64_t Size() override;

  const std::string& FileName() const { return fileName_; }
  int Handle() const { return fd_; }

 private:
  std::string fileName_;
  int fd_ = -1;
};

// Read-only buffering wrapper around another stream (not owned). With relative
// positions, position 0 is where the source stood at creation. On destruction the
// source is left right after the last byte delivered through the wrapper.
class TZEBufferedReadStream : public TZEStream {
 public:
  TZEBufferedReadStream(TZEStream& source, bool relativePositions, int bufferSize);
  ~TZEBufferedReadStream() override;

  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void* buffer, int64_t count) override;  // always raises
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  int64_t Size() override { return size_ - base_; }

  // Set when the last read or seek asked for bytes beyond the end.
  bool OverPosition() const { return overPosition_; }

  // One byte, or -1 at the end: the path byte-wise parsers use.
  int ReadByte() {
    if (bufferIndex_ < bufferFill_ && position_ < size_) {
      ++position_;
      return buffer_[bufferIndex_++];
    }
    uint8_t b;
    return Read(&b, 1) == 1 ? b : -1;
  }

 private:
  void Refill();

  TZEStream& source_;
  int64_t base_ = 0;
  int64_t size_ = 0;
  int64_t position_ = 0;
  std::vector<uint8_t> buffer_;
  size_t bufferIndex_ = 0;
  size_t bufferFill_ = 0;
  bool overPosition_ = false;
};

}  // namespace zet
