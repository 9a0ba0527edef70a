/*
 * Keeps marker segments as type and byte-copy pairs in file order. Every writer builds through
 * Make, which bounds the length. Every indexed reader checks Valid, so indices outside the list
 * yield 0, null or an empty stream instead of touching the vector.
 */
#include "imaging/marker_list.h"

#include <algorithm>

namespace zet {

TZEMarkerList::Marker TZEMarkerList::Make(uint8_t type, const uint8_t* data, int length) {
  Marker m;
  m.type = type;
  // A negative length or null data gives an empty segment; a longer length keeps only the first
  // 65535 bytes.
  const int n = std::clamp(length, 0, kMaxMarkerLength);
  if (data != nullptr && n > 0) m.data.assign(data, data + n);
  return m;
}

uint8_t TZEMarkerList::MarkerType(int index) const {
  return Valid(index) ? markers_[static_cast<size_t>(index)].type : 0;
}

int TZEMarkerList::MarkerLength(int index) const {
  return Valid(index) ? static_cast<int>(markers_[static_cast<size_t>(index)].data.size()) : 0;
}

const uint8_t* TZEMarkerList::MarkerData(int index) const {
  if (!Valid(index)) return nullptr;
  const std::vector<uint8_t>& data = markers_[static_cast<size_t>(index)].data;
  // An empty segment gives null rather than a pointer into an empty vector.
  return data.empty() ? nullptr : data.data();
}

std::unique_ptr<TZEMemoryStream> TZEMarkerList::MarkerStream(int index) const {
  // An index outside the list or an empty segment yields a stream over null with length 0.
  return std::make_unique<TZEMemoryStream>(MarkerData(index),
                                           static_cast<size_t>(MarkerLength(index)));
}

int TZEMarkerList::IndexOf(uint8_t type) const {
  for (int i = 0; i < Count(); ++i)
    if (markers_[static_cast<size_t>(i)].type == type) return i;
  return -1;
}

void TZEMarkerList::AddMarker(uint8_t type, const uint8_t* data, int length) {
  markers_.push_back(Make(type, data, length));
}

void TZEMarkerList::InsertMarker(int index, uint8_t type, const uint8_t* data, int length) {
  if (index < 0 || index > Count()) return;
  markers_.insert(markers_.begin() + index, Make(type, data, length));
}

void TZEMarkerList::SetMarker(int index, uint8_t type, const uint8_t* data, int length) {
  if (Valid(index)) markers_[static_cast<size_t>(index)] = Make(type, data, length);
}

void TZEMarkerList::DeleteMarker(int index) {
  if (Valid(index)) markers_.erase(markers_.begin() + index);
}

void TZEMarkerList::DeleteMarkerInstances(uint8_t type) {
  std::erase_if(markers_, [type](const Marker& m) { return m.type == type; });
}

void TZEMarkerList::ClearExcept(std::initializer_list<uint8_t> types) {
  std::erase_if(markers_, [types](const Marker& m) {
    // A segment is removed when its type is absent from types; an empty list removes all segments.
    return std::find(types.begin(), types.end(), m.type) == types.end();
  });
}

}  // namespace zet
