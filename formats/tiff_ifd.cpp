/*
 * Reads the directory structure of TIFF and BigTIFF files and turns a chosen page into parameters
 * and pixels. ReadTIFFHeader must run first, because it sets the reader's stream, byte order and
 * BigTIFF field sizes. ReadIFD, the value readers and ReadSubIFD's copies all depend on those
 * settings. TZETIFFIFDReader holds one directory's entries and fetches tag values either from the
 * entry's own field or from an offset counted from StreamBase, bounding each read by the stream's
 * size. TTIFFReaderContext::ReadStream walks the chain to the selected page and can switch to a
 * SubIFD. It then reads the EXIF, GPS and interoperability directories, the structural tags and
 * the colour map, fills the parameters, and hands the pixels to ReadTIFFPixels or, in thumbnail
 * mode, tries an embedded JPEG first.
 */
#include "formats/tiff_ifd.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <unordered_set>

#include "formats/jpeg.h"
#include "imaging/color_convert.h"
#include "imaging/settings.h"

namespace zet {

namespace {

// Directories walked in one chain at most. Far more pages than any real file holds; it
// bounds the memory of the visited set for files whose IFDs overlap byte by byte.
constexpr int kMaxChainLength = 1 << 16;
// The largest EXIF thumbnail side the thumbnail mode hands back.
constexpr int kMaxThumbnailSide = 400;

// Reads n bytes as an unsigned value: little-endian takes p[i] as byte i, and big-endian reverses
// that, so the bytes 01 02 read as 0x0201 or 0x0102.
uint64_t Bytes(const uint8_t* p, int n, bool littleEndian) {
  uint64_t v = 0;
  for (int i = 0; i < n; ++i) v |= uint64_t{p[littleEndian ? i : n - 1 - i]} << (8 * i);
  return v;
}

// A product that would overflow becomes the largest value, which every later comparison with the
// stream size rejects.
uint64_t MulSaturated(uint64_t a, uint64_t b) {
  if (a != 0 && b > std::numeric_limits<uint64_t>::max() / a)
    return std::numeric_limits<uint64_t>::max();
  return a * b;
}

// Reinterprets the low bits for signed types, so 0xFFFF as ttSSHORT is -1; unsigned types pass
// through unchanged.
int64_t SignExtend(uint64_t v, uint16_t type) {
  switch (type) {
    case ttSBYTE:
      return static_cast<int8_t>(v);
    case ttSSHORT:
      return static_cast<int16_t>(v);
    case ttSLONG:
      return static_cast<int32_t>(v);
    default:
      return static_cast<int64_t>(v);
  }
}

// Encodes one code point in one to four bytes; 0xE9 becomes C3 A9.
void AppendUtf8(std::string& out, uint32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | c >> 6);
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | c >> 12);
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | c >> 18);
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

}  // namespace

// Bytes per value of each type, or 0 for types not listed. GetItem, ReadArrayIntegers and the
// length functions treat 0 as no data. Types 14 and 15 are counted as single bytes.
int TIFFTypeSize(uint16_t type) {
  switch (type) {
    case ttBYTE:
    case ttASCII:
    case ttSBYTE:
    case ttUNDEFINED:
    case 14:
    case 15:
      return 1;
    case ttSHORT:
    case ttSSHORT:
      return 2;
    case ttLONG:
    case ttSLONG:
    case ttFLOAT:
    case ttIFD:
      return 4;
    case ttRATIONAL:
    case ttSRATIONAL:
    case ttDOUBLE:
    case ttLONG8:
    case ttSLONG8:
    case ttIFD8:
      return 8;
    default:
      return 0;
  }
}

// Converts chars UTF-16 code units to UTF-8. A high surrogate followed by a low one is joined, so
// D83D DE00 gives 0x1F600; any surrogate left unpaired becomes U+FFFD.
std::string Utf16ToUtf8(const uint8_t* p, size_t chars, bool littleEndian) {
  std::string out;
  for (size_t i = 0; i < chars; ++i) {
    uint32_t c = static_cast<uint32_t>(Bytes(p + 2 * i, 2, littleEndian));
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < chars) {
      const uint32_t low = static_cast<uint32_t>(Bytes(p + 2 * i + 2, 2, littleEndian));
      if (low >= 0xDC00 && low < 0xE000) {
        c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
        ++i;
      }
    }
    if (c >= 0xD800 && c < 0xE000) c = 0xFFFD;  // a lone surrogate
    AppendUtf8(out, c);
  }
  return out;
}

// ---- TZETIFFIFDReader

void TZETIFFIFDReader::Clear() {
  *this = TZETIFFIFDReader{};
}

bool TZETIFFIFDReader::ReadIFD(int pageIndex, int& pageCount, uint64_t firstOffset,
                               bool wholeChain) {
  // Leaves IFD empty and pageCount 0 when nothing is found. pageCount counts the pages walked, and
  // with wholeChain false the walk ends right after pageIndex.
  IFD.clear();
  pageCount = 0;
  if (!Stream) return false;
  const uint64_t size = static_cast<uint64_t>(Stream->Size());
  const uint64_t base = static_cast<uint64_t>(std::max<int64_t>(0, StreamBase));
  // Classic TIFF uses a 2-byte count, 12-byte entries and a 4-byte next offset; BigTIFF uses 8, 20
  // and 8.
  const int countSize = IsBigTIFF ? 8 : 2;
  const int entrySize = IsBigTIFF ? 20 : 12;
  const int offsetSize = IsBigTIFF ? 8 : 4;
  bool loaded = false;
  // Offsets already walked, so a chain that loops back stops instead of counting forever.
  std::unordered_set<uint64_t> visited;
  uint8_t buf[20];

  for (uint64_t offset = firstOffset; offset != 0 && pageCount < kMaxChainLength;) {
    if (!visited.insert(offset).second) break;  // a chain that comes back to an earlier IFD
    // Offsets are relative to base; the checks are written so that base + offset cannot go past
    // size or overflow.
    if (offset >= size || base > size - offset) break;
    const uint64_t at = base + offset;
    // The entry count itself must fit before the stream's end.
    if (size - at < static_cast<uint64_t>(countSize)) break;
    Stream->Seek(static_cast<int64_t>(at), TSeekOrigin::soBeginning);
    if (!Stream->ReadExact(buf, countSize)) break;
    const uint64_t count = Bytes(buf, countSize, LittleEndian);
    // An empty directory ends the chain without counting as a page.
    if (count == 0) break;
    // Entries that do not fit in the stream: no IFD is there.
    const uint64_t room = size - at - countSize;
    // Dividing instead of multiplying keeps count * entrySize from overflowing; for example, 10
    // classic entries need 120 bytes after the count.
    if (count > room / entrySize) break;
    const uint64_t entriesBytes = count * entrySize;

    if (pageCount == pageIndex) {
      // Only the selected page's entries are read; other pages are passed over by seeking to their
      // next offset.
      std::vector<uint8_t> raw(static_cast<size_t>(entriesBytes));
      if (!Stream->ReadExact(raw.data(), static_cast<int64_t>(entriesBytes))) break;
      IFD.resize(static_cast<size_t>(count));
      for (size_t i = 0; i < IFD.size(); ++i) {
        const uint8_t* e = raw.data() + i * entrySize;
        TTIFFTAG& t = IFD[i];
        t.IdTag = static_cast<uint16_t>(Bytes(e, 2, LittleEndian));
        t.DataType = static_cast<uint16_t>(Bytes(e + 2, 2, LittleEndian));
        t.DataNum = Bytes(e + 4, IsBigTIFF ? 8 : 4, LittleEndian);
        // The value field follows the tag, type and count. Its raw bytes are kept for values small
        // enough to be stored inline, and the same bytes, decoded, are the offset of larger
        // values.
        const uint8_t* field = e + (IsBigTIFF ? 12 : 8);
        std::memcpy(t.Field, field, static_cast<size_t>(DataPosSize));
        t.DataPos = Bytes(field, DataPosSize, LittleEndian);
      }
      loaded = true;
    }

    // An IFD whose entries end exactly at the end of the stream lacks only its next
    // offset: it still counts as a page, and the chain ends with it.
    ++pageCount;
    // With wholeChain false the walk stops at the selected page, so pageCount is pageIndex + 1,
    // not the file's page count.
    if (loaded && !wholeChain) break;
    if (room - entriesBytes < static_cast<uint64_t>(offsetSize)) break;
    Stream->Seek(static_cast<int64_t>(at + countSize + entriesBytes), TSeekOrigin::soBeginning);
    if (!Stream->ReadExact(buf, offsetSize)) break;
    const uint64_t next = Bytes(buf, offsetSize, LittleEndian);
    // A next offset inside the 8-byte header, equal to the current offset or past the stream's end
    // ends the chain.
    if (next == offset || next < 8 || next >= size - base) break;
    offset = next;
  }
  // False when pageIndex lies beyond the chain or its entries could not be read.
  return loaded;
}

// Returns the first entry with this tag, or -1, by linear search.
int TZETIFFIFDReader::FindTAG(uint16_t tag) const {
  for (size_t i = 0; i < IFD.size(); ++i)
    if (IFD[i].IdTag == tag) return static_cast<int>(i);
  return -1;
}

// index must name an entry. A type of size 0 gives 0, and an overflowing product saturates.
uint64_t TZETIFFIFDReader::GetDataLengthInBytes(int index) const {
  return MulSaturated(static_cast<uint64_t>(TIFFTypeSize(IFD[index].DataType)), IFD[index].DataNum);
}

// out is zeroed first, so whatever is not read stays 0. Values of at most DataPosSize bytes come
// from the entry's own field: in classic TIFF a SHORT with count 2 is 4 bytes inline, while with
// count 3 it is 6 bytes at DataPos. Larger values are read from base + DataPos + byteOffset and
// cut at the stream's end.
void TZETIFFIFDReader::ValueBytes(const TTIFFTAG& e, uint64_t byteOffset, size_t n, uint8_t* out) {
  if (n == 0) return;
  std::memset(out, 0, n);
  const uint64_t length = MulSaturated(TIFFTypeSize(e.DataType), e.DataNum);
  if (length <= static_cast<uint64_t>(DataPosSize)) {
    if (byteOffset < static_cast<uint64_t>(DataPosSize))
      std::memcpy(out, e.Field + byteOffset,
                  std::min<uint64_t>(n, static_cast<uint64_t>(DataPosSize) - byteOffset));
    return;
  }
  if (!Stream) return;
  const uint64_t size = static_cast<uint64_t>(Stream->Size());
  const uint64_t base = static_cast<uint64_t>(std::max<int64_t>(0, StreamBase));
  if (e.DataPos > size || base > size - e.DataPos) return;
  const uint64_t start = base + e.DataPos;
  if (byteOffset >= size - start) return;
  const uint64_t at = start + byteOffset;
  Stream->Seek(static_cast<int64_t>(at), TSeekOrigin::soBeginning);
  Stream->Read(out, static_cast<int64_t>(std::min<uint64_t>(n, size - at)));
}

// A rational keeps its numerator in the low 32 bits and its denominator in the high 32. Other
// types are their bytes in the file's order, and unknown types give 0.
uint64_t TZETIFFIFDReader::Decode(const uint8_t* p, uint16_t type) const {
  switch (type) {
    case ttRATIONAL:
    case ttSRATIONAL:
      return Bytes(p, 4, LittleEndian) | Bytes(p + 4, 4, LittleEndian) << 32;
    default:
      return Bytes(p, TIFFTypeSize(type), LittleEndian);
  }
}

// Gives 0 for a bad index, an unknown type or a valueIndex past the count; otherwise it gives the
// value's bytes from wherever they are stored.
uint64_t TZETIFFIFDReader::GetItem(int index, uint64_t valueIndex) {
  if (index < 0 || index >= NumTags()) return 0;
  const TTIFFTAG& e = IFD[index];
  const int typeSize = TIFFTypeSize(e.DataType);
  if (typeSize == 0 || valueIndex >= e.DataNum) return 0;
  uint8_t b[8];
  ValueBytes(e, valueIndex * typeSize, static_cast<size_t>(typeSize), b);
  return Decode(b, e.DataType);
}

// index must name an entry. A zero denominator divides by 1, so 72/0 gives 72. FLOAT and DOUBLE
// reinterpret their bits, and integer types are sign-extended by type.
double TZETIFFIFDReader::ItemAsNumber(int index, uint64_t valueIndex) {
  const uint16_t type = IFD[index].DataType;
  const uint64_t v = GetItem(index, valueIndex);
  switch (type) {
    case ttRATIONAL:
    case ttSRATIONAL: {
      const uint32_t num = static_cast<uint32_t>(v), den = static_cast<uint32_t>(v >> 32);
      if (type == ttSRATIONAL) {
        const int32_t sden = static_cast<int32_t>(den);
        return static_cast<int32_t>(num) / static_cast<double>(sden == 0 ? 1 : sden);
      }
      return num / static_cast<double>(den == 0 ? 1 : den);
    }
    case ttFLOAT: {
      float f;
      const uint32_t bits = static_cast<uint32_t>(v);
      std::memcpy(&f, &bits, 4);
      return f;
    }
    case ttDOUBLE: {
      double d;
      std::memcpy(&d, &v, 8);
      return d;
    }
    default:
      return static_cast<double>(SignExtend(v, type));
  }
}

// def is returned only when the tag is absent. Rational and floating values are truncated toward
// zero, so 7/2 gives 3.
int64_t TZETIFFIFDReader::ReadInteger(uint16_t tag, int64_t def, uint64_t valueIndex) {
  const int i = FindTAG(tag);
  if (i < 0) return def;
  const uint16_t type = IFD[i].DataType;
  if (type == ttRATIONAL || type == ttSRATIONAL || type == ttFLOAT || type == ttDOUBLE) {
    const double d = ItemAsNumber(i, valueIndex);
    // NaN and values beyond the integer range are not numbers a tag can mean.
    if (!(std::fabs(d) < 9.0e18)) return 0;
    return static_cast<int64_t>(d);
  }
  return SignExtend(GetItem(i, valueIndex), type);
}

// def is returned only when the tag is absent; a present tag of any type converts through
// ItemAsNumber.
double TZETIFFIFDReader::ReadRational(uint16_t tag, uint64_t valueIndex, double def) {
  const int i = FindTAG(tag);
  return i < 0 ? def : ItemAsNumber(i, valueIndex);
}

// Inline values always count as present. Others need a length below the stream's size and must lie
// wholly within base + DataPos to size.
bool TZETIFFIFDReader::DataWithinStream(const TTIFFTAG& e) {
  const uint64_t length = MulSaturated(TIFFTypeSize(e.DataType), e.DataNum);
  if (length <= static_cast<uint64_t>(DataPosSize)) return true;
  if (!Stream) return false;
  const uint64_t size = static_cast<uint64_t>(Stream->Size());
  const uint64_t base = static_cast<uint64_t>(std::max<int64_t>(0, StreamBase));
  return length < size && e.DataPos < size && base <= size - e.DataPos &&
         length <= size - base - e.DataPos;
}

// Empty for a missing tag, an unknown type or data outside the stream, so the allocation stays
// below the stream's size. Values are not sign-extended.
std::vector<uint64_t> TZETIFFIFDReader::ReadArrayIntegers(uint16_t tag) {
  const int i = FindTAG(tag);
  if (i < 0) return {};
  const TTIFFTAG& e = IFD[i];
  const int typeSize = TIFFTypeSize(e.DataType);
  if (typeSize == 0 || !DataWithinStream(e)) return {};
  const size_t count = static_cast<size_t>(e.DataNum);
  std::vector<uint8_t> raw(count * typeSize);
  ValueBytes(e, 0, raw.size(), raw.data());
  std::vector<uint64_t> values(count);
  for (size_t k = 0; k < count; ++k) values[k] = Decode(raw.data() + k * typeSize, e.DataType);
  return values;
}

std::vector<uint8_t> TZETIFFIFDReader::ReadRawData(uint16_t tag) {
  const int i = FindTAG(tag);
  // Returns the whole value as bytes, inline or out of line; any part past the stream's end reads
  // as zeros.
  if (i < 0 || !Stream) return {};
  const TTIFFTAG& e = IFD[i];
  const uint64_t size = static_cast<uint64_t>(Stream->Size());
  const uint64_t length = GetDataLengthInBytes(i);
  // The allocation follows the stream's size, not what the count claims.
  if (e.DataNum >= size || length >= size) return {};
  std::vector<uint8_t> data(static_cast<size_t>(length));
  ValueBytes(e, 0, data.size(), data.data());
  return data;
}

// cutAtZero keeps the text before the first zero byte; without it, embedded and trailing zeros
// stay in the string.
std::string TZETIFFIFDReader::ReadString(uint16_t tag, bool cutAtZero) {
  const std::vector<uint8_t> data = ReadRawData(tag);
  std::string text(data.begin(), data.end());
  if (cutAtZero) {
    const size_t zero = text.find('\0');
    if (zero != std::string::npos) text.resize(zero);
  }
  return text;
}

std::string TZETIFFIFDReader::ReadWideString(uint16_t tag) {
  const std::vector<uint8_t> data = ReadRawData(tag);
  if (data.size() < 2) return {};
  // The last two bytes are dropped as the terminator, and the rest is read as little-endian UTF-16
  // whatever the file's byte order. 6 bytes give 2 characters, and an odd trailing byte is
  // ignored.
  return Utf16ToUtf8(data.data(), (data.size() - 2) / 2, true);
}

// ---- header

bool ReadTIFFHeader(TZEStream& stream, TZETIFFIFDReader& reader, const TTIFFHeader* given,
                    uint64_t& firstIFD) {
  const uint64_t size = static_cast<uint64_t>(stream.Size());
  const uint64_t base = static_cast<uint64_t>(std::max<int64_t>(0, reader.StreamBase));
  // Stream, BigTIFF flag and offset size are set on the reader before any check, so they stay set
  // even when the header is then rejected.
  reader.Stream = &stream;
  reader.IsBigTIFF = false;
  reader.DataPosSize = 4;
  uint16_t id;
  // A given header supplies the byte-order mark and the first offset, and the stream is not read.
  if (given) {
    id = given->Id;
    firstIFD = given->PosIFD;
  } else {
    uint8_t h[16];
    stream.Seek(static_cast<int64_t>(base), TSeekOrigin::soBeginning);
    const int64_t got = stream.Read(h, sizeof h);
    if (got < 8) return false;
    id = static_cast<uint16_t>(h[0] | h[1] << 8);
    // The first two bytes must be II (little-endian) or MM (big-endian).
    if (id != 0x4949 && id != 0x4D4D) return false;
    const bool little = id == 0x4949;
    // Version 43 is BigTIFF: the next two fields must be 8 and 0, and the first offset takes eight
    // bytes.
    if (Bytes(h + 2, 2, little) == 43) {
      if (got < 16 || Bytes(h + 4, 2, little) != 8 || Bytes(h + 6, 2, little) != 0) return false;
      reader.IsBigTIFF = true;
      reader.DataPosSize = 8;
      firstIFD = Bytes(h + 8, 8, little);
    } else {
      // Any version other than BigTIFF's is read as classic TIFF.
      firstIFD = Bytes(h + 4, 4, little);
    }
    if (firstIFD == 0) return false;
  }
  if (id != 0x4949 && id != 0x4D4D) return false;
  reader.LittleEndian = id == 0x4949;
  // The first directory must begin inside the stream, after base.
  return base <= size && firstIFD < size - base;
}

// ---- TTIFFReaderContext

bool TTIFFReaderContext::ReadSubIFD(TZETIFFIFDReader& reader, uint64_t offset) {
  // Clear drops any earlier directory. The stream, byte order, base and field sizes come from
  // MainIFD because a sub-directory shares its file, and only the one directory at offset is read.
  reader.Clear();
  reader.Stream = MainIFD.Stream;
  reader.LittleEndian = MainIFD.LittleEndian;
  reader.StreamBase = MainIFD.StreamBase;
  reader.IsBigTIFF = MainIFD.IsBigTIFF;
  reader.DataPosSize = MainIFD.DataPosSize;
  int count = 0;
  return reader.ReadIFD(0, count, offset, false);
}

bool TTIFFReaderContext::ReadStructuralTags() {
  TZETIFFIFDReader& ifd = MainIFD;
  // Tile sizes stay -1 when absent; ReadStream's tile selection needs both to be above 0.
  TileWidth = ifd.ReadInteger(322, -1);
  TileLength = ifd.ReadInteger(323, -1);
  // Sizes and counts are clamped to 0..INT32_MAX, so negative values become 0 and later casts to
  // int keep their value.
  auto clampU32 = [](int64_t v) {
    return static_cast<uint32_t>(std::clamp<int64_t>(v, 0, std::numeric_limits<int32_t>::max()));
  };
  ImageWidth = clampU32(ifd.ReadInteger(256, 0));
  ImageHeight = clampU32(ifd.ReadInteger(257, 0));
  SamplesPerPixel = clampU32(ifd.ReadInteger(277, 1));
  const int bpsIndex = ifd.FindTAG(258);
  if (bpsIndex < 0) {
    BitsPerSample = 1;
  } else {
    // Each listed per-sample bit depth, up to SamplesPerPixel of them, must equal the first one; a
    // mixture rejects the page.
    BitsPerSample = clampU32(ifd.ReadInteger(258, 1, 0));
    const uint64_t n = std::min<uint64_t>(ifd.GetDataNum(bpsIndex), SamplesPerPixel);
    for (uint64_t k = 1; k < n; ++k)
      if (ifd.ReadInteger(258, 1, k) != BitsPerSample) return false;
  }
  const int64_t rows = ifd.ReadInteger(278, ImageHeight);
  // A rows-per-strip value that is missing, zero, negative or too large makes the whole picture
  // one strip: 0 rows with a height of 480 gives 480.
  RowsPerStrip = rows <= 0 || rows > ImageHeight ? ImageHeight : static_cast<uint32_t>(rows);
  SampleFormat = static_cast<uint16_t>(ifd.ReadInteger(339, 1));
  PhotometricInterpretation = static_cast<uint16_t>(ifd.ReadInteger(262, 2));
  PlanarConfiguration = static_cast<uint16_t>(ifd.ReadInteger(284, 1));
  Orientation = static_cast<uint16_t>(ifd.ReadInteger(274, 1));
  Compression = static_cast<uint16_t>(ifd.ReadInteger(259, 1));
  Predictor = static_cast<int>(ifd.ReadInteger(317, 1));
  T4Options = static_cast<int>(ifd.ReadInteger(292, 0));
  T6Options = static_cast<int>(ifd.ReadInteger(293, 0));
  FillOrder = static_cast<int>(ifd.ReadInteger(266, 1));
  // Fill orders other than 1 and 2 fall back to 1.
  if (FillOrder != 1 && FillOrder != 2) FillOrder = 1;
  Software = ifd.ReadString(305);

  JPEGProc = ifd.ReadInteger(512, 0);
  JPEGInterchangeFormat = ifd.ReadInteger(513, 0);
  JPEGInterchangeFormatLength = ifd.ReadInteger(514, 0);
  JPEGRestartInterval = ifd.ReadInteger(515, 0);
  // Per-sample JPEG table values are read for at most 7 samples.
  const uint32_t tables = std::min<uint32_t>(SamplesPerPixel, 7);
  for (uint32_t k = 0; k < tables; ++k) {
    JPEGLosslessPredictors[k] = ifd.ReadInteger(517, 0, k);
    JPEGPointTransforms[k] = ifd.ReadInteger(518, 0, k);
    JPEGQTables[k] = ifd.ReadInteger(519, 0, k);
    JPEGDCTables[k] = ifd.ReadInteger(520, 0, k);
    JPEGACTables[k] = ifd.ReadInteger(521, 0, k);
  }

  ExtraSamples = static_cast<int>(ifd.ReadInteger(338, 0));
  const int extraIndex = ifd.FindTAG(338);
  // ExtraSamples holds the first value, and up to 10 values are kept in ExtraSamplesVal.
  ExtraSamplesCount =
      extraIndex < 0 ? 0 : static_cast<int>(std::min<uint64_t>(ifd.GetDataNum(extraIndex), 10));
  for (int k = 0; k < ExtraSamplesCount; ++k)
    ExtraSamplesVal[k] = static_cast<int>(ifd.ReadInteger(338, 0, k));

  for (int k = 0; k < 2; ++k) {
    YCbCrSubSampling[k] = static_cast<int>(ifd.ReadInteger(530, 0, k));
    // A missing or zero subsampling factor becomes 2, separately for each of the two directions.
    if (YCbCrSubSampling[k] == 0) YCbCrSubSampling[k] = 2;
  }

  // Offsets and byte counts stay empty when their tag is absent or its data lies outside the
  // stream.
  StripOffsets = ifd.ReadArrayIntegers(273);
  StripByteCounts = ifd.ReadArrayIntegers(279);
  TileOffsets = ifd.ReadArrayIntegers(324);
  TileByteCounts = ifd.ReadArrayIntegers(325);

  // Bilevel pages labelled RGB are fax pages with a wrong tag.
  if (SamplesPerPixel == 1 && BitsPerSample == 1 && Compression >= 1 && Compression <= 4 &&
      PhotometricInterpretation == 2)
    PhotometricInterpretation = 0;

  // ReadColorMap depends on the BitsPerSample read above, so it runs last.
  JPEGTables = ifd.ReadRawData(347);
  ReadColorMap();
  return true;
}

void TTIFFReaderContext::ReadColorMap() {
  ColorMap.clear();
  TransferFunction.clear();
  // Palettes and transfer curves exist for up to 16 bits per sample.
  if (BitsPerSample == 0 || BitsPerSample > 16) return;
  // A map needs 3 * 2^bits values: for 8 bits that is 256 entries and 768 values, stored as three
  // blocks of one channel each.
  const uint64_t entries = uint64_t{1} << BitsPerSample;
  const int mapIndex = MainIFD.FindTAG(320);
  if (mapIndex >= 0 && MainIFD.GetDataNum(mapIndex) >= 3 * entries) {
    const std::vector<uint64_t> v = MainIFD.ReadArrayIntegers(320);
    if (v.size() >= 3 * entries) {
      // Some writers store 8-bit intensities in the 16-bit fields.
      const bool eightBit =
          std::all_of(v.begin(), v.begin() + 3 * entries, [](uint64_t x) { return x < 256; });
      // Otherwise each 16-bit level is cut to 8 bits by dividing by 256, so 65535 gives 255.
      auto level = [&](uint64_t x) {
        return static_cast<uint8_t>(eightBit ? x : std::min<uint64_t>(x, 65535) / 256);
      };
      ColorMap.resize(static_cast<size_t>(entries));
      // The three blocks go into TRGB in reverse order: the third block first and the first block
      // last.
      for (uint64_t k = 0; k < entries; ++k)
        ColorMap[k] = TRGB{level(v[2 * entries + k]), level(v[entries + k]), level(v[k])};
    }
  }
  const int transferIndex = MainIFD.FindTAG(301);
  if (transferIndex >= 0) {
    // One curve for all channels, or one per channel.
    const std::vector<uint64_t> v = MainIFD.ReadArrayIntegers(301);
    // step is 0 when fewer than 3 * entries values exist, so one curve serves all three channels.
    // Values are cut to 16 bits.
    const uint64_t step = v.size() >= 3 * entries ? entries : 0;
    if (v.size() >= entries) {
      TransferFunction.resize(static_cast<size_t>(entries));
      for (uint64_t k = 0; k < entries; ++k)
        TransferFunction[k] = {static_cast<uint16_t>(v[k]), static_cast<uint16_t>(v[step + k]),
                               static_cast<uint16_t>(v[2 * step + k])};
    }
  }
}

namespace {

// Compression 3 is reported as 2-D fax when bit 0 of the T4 options is set, and unlisted codes
// give ioTIFF_UNKNOWN.
TIOTIFFCompression CompressionName(int compression, int t4Options) {
  switch (compression) {
    case 1:
      return ioTIFF_UNCOMPRESSED;
    case 2:
      return ioTIFF_CCITT1D;
    case 3:
      return (t4Options & 1) ? ioTIFF_G3FAX2D : ioTIFF_G3FAX1D;
    case 4:
      return ioTIFF_G4FAX;
    case 5:
      return ioTIFF_LZW;
    case 6:
      return ioTIFF_OLDJPEG;
    case 7:
      return ioTIFF_JPEG;
    case 8:
      return ioTIFF_DEFLATE;
    case 32773:
      return ioTIFF_PACKBITS;
    case 32946:
      return ioTIFF_ZIP;
    default:
      return ioTIFF_UNKNOWN;
  }
}

}  // namespace

// Copies the structural fields into params. ImageWidth and ImageHeight are one tile's size when
// ReadStream selected a tile.
void TTIFFReaderContext::FillParams(TIOParams& params, int pageCount) {
  params.BitsPerSample = static_cast<int>(BitsPerSample);
  params.SamplesPerPixel = static_cast<int>(SamplesPerPixel);
  params.Width = params.OriginalWidth = static_cast<int>(ImageWidth);
  params.Height = params.OriginalHeight = static_cast<int>(ImageHeight);
  params.TIFF_BigTIFF = MainIFD.IsBigTIFF;
  params.TIFF_ByteOrder = MainIFD.LittleEndian ? ioLittleEndian : ioBigEndian;
  params.SetImageCount(pageCount);
  params.TIFF_Orientation = Orientation;
  params.TIFF_Compression = CompressionName(Compression, T4Options);
  switch (PhotometricInterpretation) {
    case 0:
      params.TIFF_PhotometInterpret = ioTIFF_WHITEISZERO;
      break;
    case 1:
      params.TIFF_PhotometInterpret = ioTIFF_BLACKISZERO;
      break;
    case 2:
      params.TIFF_PhotometInterpret = ioTIFF_RGB;
      break;
    case 3:
      params.TIFF_PhotometInterpret = ioTIFF_RGBPALETTE;
      break;
    case 4:
      params.TIFF_PhotometInterpret = ioTIFF_TRANSPMASK;
      break;
    case 5:
      params.TIFF_PhotometInterpret = ioTIFF_CMYK;
      break;
    case 6:
      params.TIFF_PhotometInterpret = ioTIFF_YCBCR;
      break;
    case 8:
      params.TIFF_PhotometInterpret = ioTIFF_CIELAB;
      break;
    default:
      break;  // other interpretations leave the field as it was
  }
  params.TIFF_PlanarConf = PlanarConfiguration;
  params.TIFF_FillOrder = FillOrder;
  params.TIFF_DocumentName = MainIFD.ReadString(269);
  params.TIFF_ImageDescription = MainIFD.ReadString(270);
  params.TIFF_PageName = MainIFD.ReadString(285);
  // Both page fields come from tag 297: the first value is the page number and the second the page
  // count, each 0 when absent.
  params.TIFF_PageNumber = static_cast<int>(MainIFD.ReadInteger(297, 0, 0));
  params.TIFF_PageCount = static_cast<int>(MainIFD.ReadInteger(297, 0, 1));
  params.TIFF_NewSubfileType = static_cast<int>(MainIFD.ReadInteger(254, 0));
  // params' map is replaced by the one ReadColorMap built, which is empty when the page has none.
  params.FreeColorMap();
  params.ColorMap = ColorMap;
}

void TTIFFReaderContext::ReadStream(TZEBitmap* bitmap, TZEStream& stream, const TTIFFReadMode& mode,
                                    TProgressRec& progress, TIOParams& params, int& pageCount) {
  pageCount = 0;
  IgnoreAlpha = mode.IgnoreAlpha;
  MainIFD.Clear();
  // With RelativeBase, every offset counts from the stream's current position instead of from its
  // start.
  MainIFD.StreamBase = mode.RelativeBase ? stream.Position() : 0;
  uint64_t firstIFD = 0;
  if (!ReadTIFFHeader(stream, MainIFD, mode.Header, firstIFD)) {
    SetAborting(progress);
    return;
  }
  LittleEndian = MainIFD.LittleEndian;
  // Loads only the selected page, and pageCount is whatever ReadIFD counted on the way.
  if (!MainIFD.ReadIFD(params.TIFF_ImageIndex, pageCount, firstIFD)) {
    SetAborting(progress);
    return;
  }

  // A SubIFD is chosen by the value of tag 330 at TIFF_SubIndex. An offset of 0, or a directory
  // that does not load, keeps the page itself.
  if (params.TIFF_SubIndex >= 0) {
    const int subIndex = MainIFD.FindTAG(330);
    if (subIndex >= 0) {
      const uint64_t offset =
          MainIFD.GetItem(subIndex, static_cast<uint64_t>(params.TIFF_SubIndex));
      if (offset != 0) {
        TZETIFFIFDReader sub;
        if (ReadSubIFD(sub, offset)) MainIFD = std::move(sub);
      }
    }
  }

  ExifIFD.Clear();
  GpsIFD.Clear();
  InteropIFD.Clear();
  const int64_t exifOffset = MainIFD.ReadInteger(34665, 0);
  // EXIF data comes from the directory that tag 34665 points to, and in EXIF mode a page without
  // that tag serves as its own EXIF directory. A pointer that fails to load leaves ExifIFD empty.
  if (exifOffset > 0 && ReadSubIFD(ExifIFD, static_cast<uint64_t>(exifOffset))) {
    params.EXIF_HasEXIFData = true;
  } else if (mode.ExifMode && exifOffset == 0) {
    ExifIFD = MainIFD;
  }
  const int64_t gpsOffset = MainIFD.ReadInteger(34853, 0);
  if (gpsOffset > 0) ReadSubIFD(GpsIFD, static_cast<uint64_t>(gpsOffset));
  // The interoperability directory is found through the EXIF directory, so this read must come
  // after it.
  const int64_t interopOffset = ExifIFD.ReadInteger(40965, 0);
  if (interopOffset > 0) ReadSubIFD(InteropIFD, static_cast<uint64_t>(interopOffset));

  // Structural tags are read after the sub-directory choice, so they describe the SubIFD when one
  // was selected.
  if (!ReadStructuralTags()) {
    SetAborting(progress);
    return;
  }
  // Only the selected tile is decoded: the picture is one tile's size.
  if (params.TIFF_GetTile >= 0 && TileWidth > 0 && TileLength > 0) {
    ImageWidth = static_cast<uint32_t>(std::min<int64_t>(TileWidth, INT32_MAX));
    ImageHeight = static_cast<uint32_t>(std::min<int64_t>(TileLength, INT32_MAX));
  }
  // Metadata is read before FillParams, which then sets the structural fields.
  ReadTIFFMetadataTags(*this, params, mode.ExifMode);
  FillParams(params, pageCount);

  // A page without a size is refused, unless thumbnail mode may still find an embedded JPEG.
  if (ImageWidth == 0 || ImageHeight == 0) {
    if (!mode.Thumbnail) {
      SetAborting(progress);
      return;
    }
  }
  if (Compression == 5) {
    // LZW pages need a decompression function, taken from params or else from the global settings.
    // With neither, the read aborts, even a parameters-only read.
    LZWDecompFunc = params.TIFF_LZWDecompFunc ? params.TIFF_LZWDecompFunc
                                              : ZEGlobalSettings().DefTIFF_LZWDECOMPFUNC;
    if (!LZWDecompFunc) {
      SetAborting(progress);
      return;
    }
  }
  if (mode.ParamsOnly || !bitmap) return;

  // In thumbnail mode an embedded JPEG is tried first. When it is missing, fails or is too large,
  // the pixels are decoded the normal way.
  if (mode.Thumbnail && ReadThumbnailJpeg(*bitmap, progress)) return;
  ReadTIFFPixels(*this, *bitmap, AlphaMask, params, progress, mode.Thumbnail);
}

bool TTIFFReaderContext::ReadThumbnailJpeg(TZEBitmap& bitmap, TProgressRec& progress) {
  // Old-style JPEG: one whole JPEG datastream at JPEGInterchangeFormat; some writers give
  // it as the first strip instead.
  if (Compression != 6 && Compression != 7) return false;
  // Negative offset or length tags count as 0, meaning absent.
  uint64_t offset = static_cast<uint64_t>(std::max<int64_t>(0, JPEGInterchangeFormat));
  uint64_t length = static_cast<uint64_t>(std::max<int64_t>(0, JPEGInterchangeFormatLength));
  if (offset == 0 && !StripOffsets.empty()) {
    offset = StripOffsets[0];
    length = StripByteCounts.empty() ? 0 : StripByteCounts[0];
  }
  TZEStream& stream = *MainIFD.Stream;
  const uint64_t size = static_cast<uint64_t>(stream.Size());
  const uint64_t base = static_cast<uint64_t>(std::max<int64_t>(0, MainIFD.StreamBase));
  // The data must start inside the stream, after base.
  if (offset == 0 || offset >= size || base >= size - offset) return false;
  const uint64_t room = size - base - offset;
  // A length that is missing or runs past the stream: the decoder stops at the end of
  // the JPEG data anyway.
  if (length == 0 || length > room) length = room;
  std::vector<uint8_t> data(static_cast<size_t>(length));
  stream.Seek(static_cast<int64_t>(base + offset), TSeekOrigin::soBeginning);
  if (!stream.ReadExact(data.data(), static_cast<int64_t>(length))) return false;

  TZEMemoryStream jpeg(data.data(), data.size());
  TIOParams jpegParams;
  jpegParams.GetMetaData = false;
  // A picture this small shows no difference between the integer transforms.
  jpegParams.JPEG_DCTMethod = ioJPEG_IFAST;
  // The embedded JPEG gets its own abort flag, so a broken thumbnail only makes this function
  // return false and does not abort the caller.
  bool aborting = false;
  TProgressRec jpegProgress;
  jpegProgress.Aborting = &aborting;
  DecodeJpegStream(jpeg, bitmap, jpegParams, jpegProgress,
                   {.ReadICCProfile = false, .ReadMetadata = false});
  // An abort already shown by the caller's progress takes priority over the thumbnail.
  if (IsAborting(progress)) return false;
  // A thumbnail is small; anything larger is a preview the thumbnail mode is not for.
  if (aborting || bitmap.IsEmpty() || bitmap.Width() > kMaxThumbnailSide ||
      bitmap.Height() > kMaxThumbnailSide) {
    bitmap.FreeImage();
    return false;
  }
  return true;
}

// ---- loader entry

int ReadTIFFImage(TZEStream& stream, TZEBitmap* bitmap, TIOParams& params, TProgressRec& progress,
                  bool paramsOnly) {
  TTIFFReaderContext context;
  TTIFFReadMode mode;
  // A parameters-only read ignores alpha. The result is the page count, or -1 after an abort.
  mode.IgnoreAlpha = paramsOnly;
  mode.ParamsOnly = paramsOnly;
  int pageCount = 0;
  context.ReadStream(bitmap, stream, mode, progress, params, pageCount);
  if (bitmap && !paramsOnly) {
    // Rows decoded before an abort are kept, and so is their transparency.
    if (context.AlphaMask && !bitmap->IsEmpty())
      bitmap->AlphaChannel()->CopyFromTZEMask(context.AlphaMask.get());
    // Orientation is applied only after a complete read and only for values 2 to 8; value 1 needs
    // no change.
    if (!IsAborting(progress) && params.TIFF_EnableAdjustOrientation && context.Orientation >= 2 &&
        context.Orientation <= 8)
      AdjustOrientation(*bitmap, context.Orientation);
  }
  return IsAborting(progress) ? -1 : pageCount;
}

void ReadTIFFStream(TZEStream& stream, TZEBitmap& bitmap, TIOParams& params, TProgressRec& progress,
                    bool preview) {
  if (preview) {
    // The parameters query reads through its own buffer already.
    ReadTIFFImage(stream, nullptr, params, progress, true);
    return;
  }
  // Full reads go through an 8192-byte buffer, because the directory and value readers seek and
  // read in small pieces.
  TZEBufferedReadStream buffered(stream, true, 8192);
  ReadTIFFImage(buffered, &bitmap, params, progress, false);
}

}  // namespace zet
