/*
 * Parses IPTC record streams into a list of items. A leading Photoshop header is skipped up to the
 * IPTC resource signature, then each marker-led data set is read with big-endian lengths from BE
 * and stored through AddItem, which StringItem later searches by record and data set.
 */
#include "imaging/iptc.h"

#include <algorithm>
#include <cstring>

namespace zet {

namespace {

constexpr uint8_t kTagMarker = 0x1C;

// Reads n bytes as a big-endian unsigned number; for the bytes 01 02 with n = 2 the result is 258.
uint32_t BE(const uint8_t* p, int n) {
  uint32_t v = 0;
  for (int i = 0; i < n; ++i) v = v << 8 | p[i];
  return v;
}

}  // namespace

bool TZEIPTCInfoList::LoadFromStandardBuffer(const uint8_t* buffer, size_t length) {
  Clear();
  if (buffer == nullptr || length == 0) return false;
  const uint8_t* p = buffer;
  const uint8_t* end = buffer + length;

  static constexpr char kPhotoshop[] = "Photoshop 3.0";
  static constexpr uint8_t kIptcResource[] = {'8', 'B', 'I', 'M', 0x04, 0x04};
  if (length >= 13 && std::memcmp(p, kPhotoshop, 13) == 0) {
    const uint8_t* at = std::search(p, end, std::begin(kIptcResource), std::end(kIptcResource));
    if (at == end) return false;
    p = at + sizeof kIptcResource;
  }
  // Moves to the first tag marker. A run of markers collapses to its last one, so p[1] is then a
  // record number.
  p = std::find(p, end, kTagMarker);
  while (p + 1 < end && p[1] == kTagMarker) ++p;

  while (p < end) {
    if (*p != kTagMarker || end - p < 5) break;
    size_t headerSize = 5;
    size_t dataSize = BE(p + 3, 2);
    if (dataSize & 0x8000) {
      // Extended data set: the low bits say how many bytes the length takes; the files
      // that use it store four.
      if (end - p < 9) break;
      dataSize = BE(p + 5, 4);
      headerSize = 9;
    }
    // The checks above guarantee end - p >= headerSize, so this subtraction cannot wrap.
    if (dataSize > static_cast<size_t>(end - p) - headerSize) break;
    AddItem(p[1], p[2], std::vector<uint8_t>(p + headerSize, p + headerSize + dataSize));
    p += headerSize + dataSize;
  }
  UserChanged = false;
  return !items_.empty();
}

std::string TZEIPTCInfoList::StringItem(uint8_t record, uint8_t dataSet) const {
  for (const TItem& item : items_)
    if (item.Record == record && item.DataSet == dataSet)
      return std::string(item.Data.begin(), item.Data.end());
  return {};
}

void TZEIPTCInfoList::AddItem(uint8_t record, uint8_t dataSet, std::vector<uint8_t> data) {
  items_.push_back(TItem{record, dataSet, std::move(data)});
}

}  // namespace zet
