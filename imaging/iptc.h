// IPTC records (the news-photo caption, keywords, credits ...) as found in JPEG APP13
// blocks, Photoshop image resources and the IPTC tag of TIFF files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace zet {

class TZEIPTCInfoList {
 public:
  struct TItem {
    uint8_t Record = 0;   // e.g. 2 for the application record
    uint8_t DataSet = 0;  // e.g. 120 for the caption, 25 for a keyword
    std::vector<uint8_t> Data;
  };

  // Reads the records of a buffer: either the bare record stream (1C, record, data set,
  // length, data ...) or a Photoshop resource block ("Photoshop 3.0" ... "8BIM" 04 04)
  // that holds one. Items stay in file order, repeated data sets as separate items. A
  // record that runs past the buffer ends the list at the last complete one. True when
  // at least one item was read.
  bool LoadFromStandardBuffer(const uint8_t* buffer, size_t length);

  void Clear() {
    items_.clear();
    UserChanged = false;
  }
  int Count() const { return static_cast<int>(items_.size()); }
  const TItem& Item(int index) const { return items_[static_cast<size_t>(index)]; }
  const std::vector<TItem>& Items() const { return items_; }
  // The data of the first item with that record and data set as text; empty when none.
  std::string StringItem(uint8_t record, uint8_t dataSet) const;
  void AddItem(uint8_t record, uint8_t dataSet, std::vector<uint8_t> data);

  bool UserChanged = false;

 private:
  std::vector<TItem> items_;
};

}  // namespace zet
