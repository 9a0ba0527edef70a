// Small shared helpers of the viewer: field splitting, silent deletion, the program's
// version, the one-time conversion of the settings file to Unicode, and the file access
// that the settings and language files share.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace zet {

// A file that cannot be opened, read or written; the message names the file.
class EZEFileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Settings and language files are a few kilobytes; anything this big is not one of them
// and is refused rather than loaded.
inline constexpr size_t kMaxTextFileSize = 4 * 1024 * 1024;

// Whole file, or EZEFileError("Cannot open file \"path\". reason").
std::vector<uint8_t> ReadFileBytes(const std::string& path, size_t limit = kMaxTextFileSize);
// Replaces the file through a temporary file beside it, so a failed write never leaves a
// half-written file; falls back to writing in place when the folder refuses new files.
void WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes);
// True for an existing regular file (folders do not count).
bool FileExists(const std::string& path);

struct TDate {
  int year = 0;
  int month = 0;
  int day = 0;
};
// The civil date of a day number (days since 30 December 1899, the date-time values'
// count), in the proleptic Gregorian calendar.
TDate DateFromDayNumber(long long days);

// Without the characters up to and including the blank at both ends.
std::string Trim(std::string_view s);

// 0 for a blank text, otherwise the number of separators + 1; -1 on error.
int CountFields(std::string_view text, std::string_view separator);
// The n-th field counted from 1, "" past the last field, "error" for n = 0 (after an
// information box).
std::string GetField(std::string_view text, std::string_view separator, uint16_t n);

// Deletes a file without asking; true when it is gone. Folders are left alone.
bool DeleteFileSilent(const std::string& path);

// "1.0.0.0": the version compiled into the program.
std::string GetFileVersionText();

// Rewrites a text file as UTF-16 big-endian with a byte-order mark (encoding of the old
// file from its byte-order mark, Windows-1252 without one). Raises EZEFileError.
bool ConvertFileToUnicode(const std::string& path);

}  // namespace zet
