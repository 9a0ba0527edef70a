// Helpers for the core tests: a private temporary folder and a recorder for message
// boxes.
#pragma once

#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "app/core/messages.h"

namespace zet::testing {

class TempDir {
 public:
  // mkdtemp replaces the XXXXXX with a unique suffix and creates the folder. The trailing slash
  // added afterwards lets operator/ join names by plain concatenation.
  TempDir() {
    std::string t = (std::filesystem::temp_directory_path() / "zetcore-XXXXXX").string();
    path_ = ::mkdtemp(t.data());
    path_ += '/';
  }
  // Removes the folder and everything written into it. Copying is deleted, so only one object ever
  // does the removal.
  ~TempDir() { std::filesystem::remove_all(path_); }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& Path() const { return path_; }
  // Plain string concatenation, so a name such as "pics/a.bmp" reaches into subfolders.
  std::string operator/(const std::string& name) const { return path_ + name; }

 private:
  std::string path_;
};

inline void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  // The temporary stream is flushed and closed at the end of this statement, so the bytes are on
  // disk when the call returns.
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
}

inline void WriteString(const std::string& path, const std::string& s) {
  WriteBytes(path, std::vector<uint8_t>(s.begin(), s.end()));
}

inline std::vector<uint8_t> ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Records every message box while alive.
class MessageRecorder {
 public:
  MessageRecorder() {
    // Keeps the sink it replaced, and the destructor restores it, so recorders can nest with other
    // sinks.
    previous_ = SetMessageSink([this](const TMessage& m) { messages.push_back(m); });
  }
  ~MessageRecorder() { SetMessageSink(previous_); }
  std::vector<TMessage> messages;

 private:
  TMessageSink previous_;
};

}  // namespace zet::testing
