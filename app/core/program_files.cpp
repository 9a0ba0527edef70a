/*
 * Chooses between the installed layout and the beside-the-executable layout by looking for the
 * shipped settings file in the candidate data folder.
 */
#include "app/core/program_files.h"

#include <filesystem>
#include <system_error>

#include "app/core/main_form.h"

namespace zet {
namespace {

std::string WithSlash(std::string dir) {
  if (dir.empty() || dir.back() != '/') dir += '/';
  return dir;
}

// dir/relative without "..", so paths shown to the user read plainly.
std::string Join(const std::string& dir, std::string_view relative) {
  // For example, "/opt/z/bin" and "../share/zetview" give "/opt/z/share/zetview/".
  return WithSlash(
      std::filesystem::path(dir + "/" + std::string(relative)).lexically_normal().string());
}

}  // namespace

TProgramFiles LocateProgramFiles(const std::string& exeDir, std::string_view dataFromExe,
                                 std::string_view libraryFromExe) {
  if (!dataFromExe.empty()) {
    const std::string data = Join(exeDir, dataFromExe);
    std::error_code ec;
    // The error_code form keeps a lookup error from throwing; such an error counts as not
    // installed.
    if (std::filesystem::is_regular_file(data + std::string(kSettingsFileName), ec)) {
      return {data, Join(exeDir, libraryFromExe), true};
    }
  }
  const std::string beside = WithSlash(exeDir);
  return {beside, beside, false};
}

}  // namespace zet
