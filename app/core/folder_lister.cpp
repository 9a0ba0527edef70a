#include "app/core/folder_lister.h"

#include <algorithm>
#include <cwchar>
#include <cwctype>
#include <filesystem>
#include <system_error>
#include <utility>

#include "app/core/text_codec.h"
#include "loader/registry.h"

namespace zet {

namespace fs = std::filesystem;

namespace {

// The key file managers sort names by: case does not count, a run of digits counts by
// its value (file2 before file10), other text by the locale's collation (LC_COLLATE), and
// the stem comes before the extension (photo.jpg before photo1.jpg). Each part is a
// kind and a string compared as plain values, so the order is a true total order
// whatever the locale's tables say.
using TNameKey = std::vector<std::pair<int, std::wstring>>;

enum : int { kStemEnd, kDigits, kText };

void AppendParts(const std::wstring& text, TNameKey& key) {
  size_t i = 0;
  while (i < text.size()) {
    const bool digits = text[i] >= L'0' && text[i] <= L'9';
    size_t end = i;
    while (end < text.size() && (text[end] >= L'0' && text[end] <= L'9') == digits) ++end;
    if (digits) {
      // By value: without leading zeros, the longer number is the larger.
      size_t first = i;
      while (first + 1 < end && text[first] == L'0') ++first;
      std::wstring value(1, static_cast<wchar_t>(end - first));
      value.append(text, first, end - first);
      key.emplace_back(kDigits, std::move(value));
    } else {
      std::wstring lower = text.substr(i, end - i);
      for (wchar_t& c : lower) c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
      const size_t size = std::wcsxfrm(nullptr, lower.c_str(), 0);
      if (size == static_cast<size_t>(-1)) {
        key.emplace_back(kText, std::move(lower));  // no collation for it: code points
      } else {
        std::wstring collated(size + 1, L'\0');
        std::wcsxfrm(collated.data(), lower.c_str(), collated.size());
        collated.resize(size);
        key.emplace_back(kText, std::move(collated));
      }
    }
    i = end;
  }
}

TNameKey NameKey(const std::string& name) {
  std::wstring wide;
  for (const char32_t c : Utf8ToUtf32(name)) wide += static_cast<wchar_t>(c);
  const size_t dot = wide.rfind(L'.');
  const size_t stemEnd = dot == std::wstring::npos || dot == 0 ? wide.size() : dot;
  TNameKey key;
  AppendParts(wide.substr(0, stemEnd), key);
  key.emplace_back(kStemEnd, std::wstring());
  if (stemEnd < wide.size()) AppendParts(wide.substr(stemEnd + 1), key);
  return key;
}

}  // namespace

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
  // The file system's own order is arbitrary here (hash order on most Linux file
  // systems); the list is sorted as a file manager shows the folder.
  std::vector<std::pair<TNameKey, std::string>> found;
  // An unreadable or vanished folder lists nothing.
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const fs::path& path = it->path();
    const std::string name = path.filename().string();
    if (name.empty() || name[0] == '.') continue;  // hidden
    std::error_code typeError;
    if (it->is_directory(typeError) ||
        (it->is_regular_file(typeError) && IsReadableExtension(ExtractFileExt(name)))) {
      found.emplace_back(NameKey(name), path.string());
    }
  }
  // Names equal but for case or leading zeros keep a fixed order by their bytes.
  std::sort(found.begin(), found.end());
  entries_.reserve(found.size());
  for (auto& entry : found) entries_.push_back(std::move(entry.second));
}

std::string TZetFolderList::ImageFileName(int index) const {
  if (index < 0 || index >= ImageCount()) return "";
  return entries_[static_cast<size_t>(index)];
}

}  // namespace zet
