// The folder lister: a folder's image files this build reads and its subfolders, sorted
// by name as a file manager shows them (case-insensitive, numbers by value, the locale's
// collation). It only lists; it never watches the folder.
#pragma once

#include <string>
#include <vector>

#include "app/core/main_form.h"

namespace zet {

class TZetFolderList : public IFolderLister {
 public:
  void LockUpdate() override { ++locks_; }
  void UnlockUpdate() override;
  void SetAutoRefresh(bool on) override { autoRefresh_ = on; }
  bool AutoRefresh() const { return autoRefresh_; }
  // Takes effect at the next RefreshFileList (or unlock, when a refresh was asked for
  // while locked).
  void SetFolder(const std::string& folder) override { folder_ = folder; }
  const std::string& Folder() const { return folder_; }
  void Clear() override;
  void RefreshFileList() override;
  int ImageCount() const override { return static_cast<int>(entries_.size()); }
  std::string ImageFileName(int index) const override;

 private:
  void Fill();

  std::string folder_;
  std::vector<std::string> entries_;
  int locks_ = 0;
  bool autoRefresh_ = false;
  bool refreshPending_ = false;
};

}  // namespace zet
