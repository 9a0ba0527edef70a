/*
 * Converts value representation codes to and from their two letters through one table indexed by
 * code, and reads tags: Find scans the tags in order and returns the first match, Text trims a
 * value, and GetString joins the two.
 */
#include "imaging/dicom_tags.h"

#include <array>

namespace zet {

namespace {

constexpr std::array<const char*, ZEDicomVRCount> kNames = {
    "AE", "AS", "AT", "CS", "DA", "DS", "DT", "FD", "FL", "IS", "LO", "LT",
    "OB", "OF", "OW", "PN", "SH", "SL", "SQ", "SS", "ST", "TM", "UI", "UL",
    "UN", "UR", "US", "UT", "",   "",   "OD", "OL", "OV", "SV", "UC", "UV"};

}  // namespace

const char* DicomVRName(int vr) {
  return vr >= 0 && vr < ZEDicomVRCount ? kNames[vr] : "";
}

int DicomVRFromName(uint8_t a, uint8_t b) {
  // The empty entries of dvContext and dvNone are skipped, so two zero bytes never match them.
  for (int i = 0; i < ZEDicomVRCount; ++i)
    if (kNames[i][0] == a && kNames[i][0] != '\0' && kNames[i][1] == b) return i;
  return dvNone;
}

std::string TZEDicomTag::Text() const {
  // For example, the bytes C, T, space and zero give "CT".
  size_t n = Data.size();
  while (n > 0 && (Data[n - 1] == 0 || Data[n - 1] == ' ')) --n;
  return std::string(Data.begin(), Data.begin() + static_cast<std::ptrdiff_t>(n));
}

const TZEDicomTag* TZEDicomTags::Find(uint16_t group, uint16_t element) const {
  for (const TZEDicomTag& tag : Tags)
    if (tag.Group == group && tag.Element == element) return &tag;
  return nullptr;
}

std::string TZEDicomTags::GetString(uint16_t group, uint16_t element) const {
  const TZEDicomTag* tag = Find(group, element);
  return tag ? tag->Text() : std::string();
}

}  // namespace zet
