#include "app/core/folder_lister.h"

#include <filesystem>
#include <system_error>

#include "loader/registry.h"

namespace zet {

namespace fs = std::filesystem;

void TZetFolderList::UnlockUpdate() {
  if (locks_ > 0) --locks_;
  if (locks_ == 0 && refreshPending_) Fill();
}

void TZetFolderList::Clear() {
  entries_.clear();
  folder_.clear();
  refreshPending_ = false;
}

void TZetFolderList::RefreshFileList() {
  if (locks_ > 0) {
    refreshPending_ = true;
    return;
  }
  Fill();
}

void TZetFolderList::Fill() {
  refreshPending_ = false;
  entries_.clear();
  if (folder_.empty()) return;
  std::error_code ec;
  fs::directory_iterator it(folder_, fs::directory_options::skip_permission_denied, ec);
  // An unreadable or vanished folder lists nothing.
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const fs::path& path = it->path();
    const std::string name = path.filename().string();
    if (name.empty() || name[0] == '.') continue;  // hidden
    std::error_code typeError;
    if (it->is_directory(typeError)) {
      entries_.push_back(path.string());
    } else if (it->is_regular_file(typeError) && IsReadableExtension(ExtractFileExt(name))) {
      entries_.push_back(path.string());
    }
  }
}

std::string TZetFolderList::ImageFileName(int index) const {
  if (index < 0 || index >= ImageCount()) return "";
  return entries_[static_cast<size_t>(index)];
}

}  // namespace zet
