/*
 * Implements the shared file and text helpers with POSIX calls. Reading and writing go through an
 * Fd wrapper that closes the descriptor on every exit path. Failures are thrown as EZEFileError,
 * with the message built by FileError. Writes go to a temporary file and are renamed over the
 * target, with an in-place write as fallback.
 */
#include "app/core/common_func.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "app/core/messages.h"
#include "app/core/text_codec.h"

#ifndef ZET_VERSION
#error "ZET_VERSION must come from the build"
#endif

namespace zet {
namespace {

std::string FileError(const char* what, const std::string& path, const std::string& reason) {
  return std::string(what) + " \"" + path + "\". " + reason;
}

// Owns a file descriptor and closes it on destruction unless Release has handed it over; negative
// values mean no descriptor.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int Get() const { return fd_; }
  int Release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};

// write may store fewer bytes than asked, or be interrupted, so it is repeated until every byte is
// written. On a real error it returns false with errno left as that call set it.
bool WriteAll(int fd, const std::vector<uint8_t>& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

std::vector<uint8_t> ReadFileBytes(const std::string& path, size_t limit) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.Get() < 0) throw EZEFileError(FileError("Cannot open file", path, std::strerror(errno)));
  struct stat st {};
  if (::fstat(fd.Get(), &st) != 0) {
    throw EZEFileError(FileError("Cannot open file", path, std::strerror(errno)));
  }
  // Opening a folder read-only succeeds, so folders are rejected here with EISDIR before any read.
  if (S_ISDIR(st.st_mode)) {
    throw EZEFileError(FileError("Cannot open file", path, std::strerror(EISDIR)));
  }
  std::vector<uint8_t> bytes;
  uint8_t buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd.Get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw EZEFileError(FileError("Cannot read file", path, std::strerror(errno)));
    }
    if (n == 0) break;
    // The size is checked before each chunk is appended. With the default 4 MiB limit, a file one
    // byte larger fails on its last chunk and nothing is returned.
    if (bytes.size() + static_cast<size_t>(n) > limit) {
      throw EZEFileError(FileError("Cannot read file", path, "The file is too large."));
    }
    bytes.insert(bytes.end(), buffer, buffer + n);
  }
  return bytes;
}

void WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  // The temporary file sits beside the target, so the final rename stays within one file system.
  std::string temp = path + ".XXXXXX";
  Fd tfd(::mkstemp(temp.data()));
  if (tfd.Get() >= 0) {
    // Keep the mode of the file it replaces; a new file gets the usual one.
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) {
      ::fchmod(tfd.Get(), st.st_mode & 07777);
    } else {
      // umask can only be read by setting it, so it is set to 0 and put straight back. For
      // example, a mask of 022 gives the new file 0644.
      const mode_t mask = ::umask(0);
      ::umask(mask);
      ::fchmod(tfd.Get(), 0666 & ~mask);
    }
    const bool ok = WriteAll(tfd.Get(), bytes);
    // close and rename can overwrite errno, so the write's own error is kept to be reported when
    // the write failed.
    const int saved = errno;
    if (::close(tfd.Release()) != 0 || !ok || ::rename(temp.c_str(), path.c_str()) != 0) {
      const int err = ok ? errno : saved;
      ::unlink(temp.c_str());
      throw EZEFileError(FileError("Cannot create file", path, std::strerror(err)));
    }
    return;
  }
  // Reached only when mkstemp could not create the temporary file; the target is then truncated
  // and written directly.
  Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (fd.Get() < 0 || !WriteAll(fd.Get(), bytes)) {
    throw EZEFileError(FileError("Cannot create file", path, std::strerror(errno)));
  }
}

bool FileExists(const std::string& path) {
  struct stat st {};
  // Also false for an empty path and for anything that is not a regular file.
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string Trim(std::string_view s) {
  size_t b = 0;
  size_t e = s.size();
  while (b < e && static_cast<unsigned char>(s[b]) <= ' ') ++b;
  while (e > b && static_cast<unsigned char>(s[e - 1]) <= ' ') --e;
  return std::string(s.substr(b, e - b));
}

int CountFields(std::string_view text, std::string_view separator) {
  try {
    if (Trim(text).empty()) return 0;
    if (separator.empty()) return 1;
    int count = 0;
    size_t pos = 0;
    // Separators are counted without overlap: "a;b;c" with ";" gives 3, "a;" gives 2, and any text
    // that is not blank with an empty separator gives 1.
    for (size_t hit; (hit = text.find(separator, pos)) != std::string_view::npos;) {
      ++count;
      pos = hit + separator.size();
    }
    return count + 1;
  } catch (...) {
    return -1;
  }
}

std::string GetField(std::string_view text, std::string_view separator, uint16_t n) {
  if (n == 0) {
    ShowInfo("Elemente zählen bei 1 beginnen!");
    return "error";
  }
  try {
    const int k = CountFields(text, separator);
    if (k < n) return "";
    if (separator.empty()) return std::string(text);
    if (n == 1) return std::string(text.substr(0, text.find(separator)));
    if (n == k) return std::string(text.substr(text.rfind(separator) + separator.size()));
    size_t pos = 0;
    // Skips n - 1 separators from the start. For example, "a;b;c", n = 2: pos becomes 2, the next
    // ";" is at 3, and the result is "b".
    for (int i = 1; i < n; ++i) pos = text.find(separator, pos) + separator.size();
    const size_t end = text.find(separator, pos);
    return std::string(text.substr(pos, end == std::string_view::npos ? end : end - pos));
  } catch (...) {
    return "error";
  }
}

bool DeleteFileSilent(const std::string& path) {
  struct stat st {};
  // lstat makes a symbolic link count as the file itself, so the link is removed and its target is
  // left alone.
  if (::lstat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return false;
  return ::unlink(path.c_str()) == 0;
}

std::string GetFileVersionText() {
  return ZET_VERSION;
}

// Read and write errors propagate as EZEFileError; true is returned only after the file has been
// rewritten.
bool ConvertFileToUnicode(const std::string& path) {
  const std::vector<uint8_t> bytes = ReadFileBytes(path);
  const TDecodedText decoded = DecodeWithBom(bytes);
  WriteFileBytes(path, EncodeText(decoded.text, TTextEncoding::teUtf16BE));
  return true;
}

TDate DateFromDayNumber(long long days) {
  // Days since 1 March of year 0, then the civil date (proleptic Gregorian calendar).
  const long long z = days - 25569 + 719468;  // 25569: 1 January 1970 as a day number
  // Rounds toward minus infinity for day numbers before the epoch. Worked example: 25569 gives z =
  // 719468, era 4, doe 135080, yoe 369, doy 306, mp 10, day 1, month 1, year 1970.
  const long long era = (z >= 0 ? z : z - 146096) / 146097;
  const long long doe = z - era * 146097;
  const long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const long long mp = (5 * doy + 2) / 153;
  const long long d = doy - (153 * mp + 2) / 5 + 1;
  const long long m = mp < 10 ? mp + 3 : mp - 9;
  const long long y = yoe + era * 400 + (m <= 2 ? 1 : 0);
  return {static_cast<int>(y), static_cast<int>(m), static_cast<int>(d)};
}

}  // namespace zet
