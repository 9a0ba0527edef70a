// The tags of a DICOM data set as the DICOM reader keeps them in the parameters
// (DICOM_Tags): every element up to the main pixel data, sequences with their items.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zet {

// Value representations. 28 marks a dictionary entry whose VR depends on the data set
// (US or SS, OB or OW); 29 means no VR (items and delimiters). The codes from 30 on are
// the VRs added to the standard later; they keep the numbers of the older ones intact.
enum TZEDicomVR : int {
  dvAE,
  dvAS,
  dvAT,
  dvCS,
  dvDA,
  dvDS,
  dvDT,
  dvFD,
  dvFL,
  dvIS,
  dvLO,
  dvLT,
  dvOB,
  dvOF,
  dvOW,
  dvPN,
  dvSH,
  dvSL,
  dvSQ,
  dvSS,
  dvST,
  dvTM,
  dvUI,
  dvUL,
  dvUN,
  dvUR,
  dvUS,
  dvUT,
  dvContext,  // 28
  dvNone,     // 29
  dvOD,
  dvOL,
  dvOV,
  dvSV,
  dvUC,
  dvUV,
};
constexpr int ZEDicomVRCount = dvUV + 1;

// The two letters of a VR code, "" for dvContext, dvNone and codes out of range.
const char* DicomVRName(int vr);
// The code of two VR letters, dvNone when they name none.
int DicomVRFromName(uint8_t a, uint8_t b);

class TZEDicomTags;

struct TZEDicomTag {
  uint16_t Group = 0;
  uint16_t Element = 0;
  int VR = dvUN;
  int32_t Length = 0;         // -1 for an undefined length
  std::vector<uint8_t> Data;  // the value bytes and a terminating zero; empty for sequences
  bool HasInteger = false;    // a single numeric value of 1, 2 or 4 bytes
  int64_t Integer = 0;
  std::vector<TZEDicomTags> Items;  // a sequence's items, in file order

  // The value as text: trailing spaces and zeros removed.
  std::string Text() const;
};

class TZEDicomTags {
 public:
  std::vector<TZEDicomTag> Tags;

  void Clear() { Tags.clear(); }
  // The first tag with this group and element, null when there is none.
  const TZEDicomTag* Find(uint16_t group, uint16_t element) const;
  // Text() of that tag, "" when there is none.
  std::string GetString(uint16_t group, uint16_t element) const;
};

}  // namespace zet
