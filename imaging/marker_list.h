// The JPEG marker segments a reader kept (APPn, COM): type byte and data, in file order.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <vector>

#include "imaging/streams.h"

namespace zet {

class TZEMarkerList {
 public:
  // A segment holds at most what its 16-bit length field can describe.
  static constexpr int kMaxMarkerLength = 65535;

  void Clear() { markers_.clear(); }
  int Count() const { return static_cast<int>(markers_.size()); }
  // Marker byte: E0..EF for APP0..APP15, FE for COM. Indices outside the list give 0 /
  // an empty block.
  uint8_t MarkerType(int index) const;
  int MarkerLength(int index) const;
  // The segment data without marker and length bytes; null when empty or out of range.
  const uint8_t* MarkerData(int index) const;
  // A read-only stream over the segment data, positioned at 0.
  std::unique_ptr<TZEMemoryStream> MarkerStream(int index) const;
  // First index of a marker type, or -1.
  int IndexOf(uint8_t type) const;

  // Data longer than kMaxMarkerLength is cut there. Insert and Set ignore indices outside
  // the list (Insert accepts Count(), which appends).
  void AddMarker(uint8_t type, const uint8_t* data, int length);
  void InsertMarker(int index, uint8_t type, const uint8_t* data, int length);
  void SetMarker(int index, uint8_t type, const uint8_t* data, int length);
  void DeleteMarker(int index);
  void DeleteMarkerInstances(uint8_t type);
  // Keeps only the markers of the given types.
  void ClearExcept(std::initializer_list<uint8_t> types);

 private:
  struct Marker {
    uint8_t type = 0;
    std::vector<uint8_t> data;
  };
  static Marker Make(uint8_t type, const uint8_t* data, int length);
  bool Valid(int index) const { return index >= 0 && index < Count(); }

  std::vector<Marker> markers_;
};

}  // namespace zet
