// The HTTPS server of loopback_https.py, for the update checker's tests: it listens on
// 127.0.0.1 with a certificate of its own and ends by itself if a test run is cut short.
#pragma once

#include <signal.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace zet::testing {

class LoopbackServer {
 public:
  LoopbackServer() {
    std::string t = (std::filesystem::temp_directory_path() / "zetview-https-XXXXXX").string();
    dir_ = ::mkdtemp(t.data());
    const std::string command =
        "exec python3 " ZET_APP_SOURCE_DIR "/tests/loopback_https.py --lifetime 120 --dir " + dir_;
    pipe_ = ::popen(command.c_str(), "r");
    if (pipe_ && std::fscanf(pipe_, "%d %d", &port_, &pid_) != 2) port_ = 0;
  }
  ~LoopbackServer() {
    if (pid_ > 0) ::kill(pid_, SIGTERM);
    if (pipe_) ::pclose(pipe_);
    std::filesystem::remove_all(dir_);
  }
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  bool Running() const { return port_ > 0; }
  std::string Url() const { return "https://127.0.0.1:" + std::to_string(port_); }
  // The certificate to trust.
  std::string CaFile() const { return dir_ + "/cert.pem"; }
  // Serves content under path ("/upd/updates.ini").
  void Put(const std::string& path, const std::string& content) const {
    const std::filesystem::path file = dir_ + "/www" + path;
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << content;
  }

 private:
  std::string dir_;
  FILE* pipe_ = nullptr;
  int port_ = 0;
  int pid_ = 0;
};

}  // namespace zet::testing
