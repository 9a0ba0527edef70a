/*
 * Implements the indexed setters and getters of TComponent that check their bounds, and the name
 * lookup of TForm. Columns and title items raise std::out_of_range for any index they do not
 * already have, while the cell grid grows on demand.
 */
#include "app/core/components.h"

#include <stdexcept>

namespace zet {
namespace {

[[noreturn]] void IndexError(int index) {
  throw std::out_of_range("List index out of bounds (" + std::to_string(index) + ")");
}

}  // namespace

void TComponent::SetItemIndex(int index) {
  // An index outside the current items selects nothing. With three items, 2 is kept while 3 or -2
  // become -1.
  itemIndex_ = index >= 0 && index < static_cast<int>(Items().size()) ? index : -1;
}

void TComponent::SetColumnCaption(int index, const std::string& value) {
  if (index < 0 || index >= static_cast<int>(columns_.size())) IndexError(index);
  columns_[index] = value;
}

void TComponent::SetCell(int col, int row, const std::string& value) {
  // The error message names the offending negative coordinate, the column when both are negative.
  if (col < 0 || row < 0) IndexError(col < 0 ? col : row);
  // A grid is as large as its cells; cap what a file can make it grow to.
  if (col >= 4096 || row >= 4096) IndexError(col >= 4096 ? col : row);
  // Rows and columns are grown separately, so rows can differ in length; Cell treats any missing
  // cell as "".
  if (cells_.size() <= static_cast<size_t>(row)) cells_.resize(row + 1);
  auto& r = cells_[row];
  if (r.size() <= static_cast<size_t>(col)) r.resize(col + 1);
  r[col] = value;
}

std::string TComponent::Cell(int col, int row) const {
  if (row < 0 || col < 0 || static_cast<size_t>(row) >= cells_.size() ||
      static_cast<size_t>(col) >= cells_[row].size()) {
    return "";
  }
  return cells_[row][col];
}

void TComponent::SetTitleItemCaption(int index, const std::string& value) {
  if (index < 0 || index >= static_cast<int>(titleItems_.size())) IndexError(index);
  titleItems_[index].caption = value;
}

void TComponent::SetTitleItemHint(int index, const std::string& value) {
  if (index < 0 || index >= static_cast<int>(titleItems_.size())) IndexError(index);
  titleItems_[index].hint = value;
}

TComponent* TForm::FindComponent(std::string_view name) const {
  // Linear scan in insertion order; with duplicate names the first component added wins, and an
  // unknown name gives nullptr.
  for (TComponent* c : components_) {
    if (c->Name() == name) return c;
  }
  return nullptr;
}

}  // namespace zet
