// The structure of TIFF files: the header (classic and BigTIFF, either byte order), the
// chain of image file directories that makes a multi-page file, their tag entries and
// values, and the structural tags of one page. EXIF blocks, camera raw files and content
// detection read their directories with the same reader.
//
// Every offset, count and size comes from the file and is checked before use: a value
// whose bytes lie outside the stream reads as 0 (or as an empty array, text or block),
// an IFD whose entries do not fit in the stream is not loaded, and directory chains
// stop at the first offset visited twice.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "imaging/bitmap.h"
#include "imaging/params.h"
#include "imaging/streams.h"

namespace zet {

// The classic 8-byte header as a caller that has read it already hands it over.
struct TTIFFHeader {
  uint16_t Id = 0;      // 0x4949 "II" little-endian, 0x4D4D "MM" big-endian
  uint16_t Ver = 0;     // 42
  uint32_t PosIFD = 0;  // first IFD, relative to the header
};

// Field types of IFD entries.
enum : uint16_t {
  ttBYTE = 1,
  ttASCII = 2,
  ttSHORT = 3,
  ttLONG = 4,
  ttRATIONAL = 5,
  ttSBYTE = 6,
  ttUNDEFINED = 7,
  ttSSHORT = 8,
  ttSLONG = 9,
  ttSRATIONAL = 10,
  ttFLOAT = 11,
  ttDOUBLE = 12,
  ttIFD = 13,
  ttLONG8 = 16,
  ttSLONG8 = 17,
  ttIFD8 = 18,
};

// Bytes of one value of a field type; 0 for types this reader does not know.
int TIFFTypeSize(uint16_t type);

// UTF-16 text of `chars` characters in the given byte order, as UTF-8.
std::string Utf16ToUtf8(const uint8_t* p, size_t chars, bool littleEndian);

// One IFD entry with its count and its value field decoded to the machine's order. Values
// that fit in the field stay as stored in Field (file byte order) and are converted per
// value when read.
struct TTIFFTAG {
  uint16_t IdTag = 0;
  uint16_t DataType = 0;
  uint64_t DataNum = 0;
  uint64_t DataPos = 0;  // offset of the values when they do not fit in the field
  uint8_t Field[8] = {};
};

// Reads one image file directory and answers questions about its tags.
class TZETIFFIFDReader {
 public:
  bool LittleEndian = true;
  TZEStream* Stream = nullptr;
  int64_t StreamBase = 0;  // file offsets are relative to this stream position
  bool IsBigTIFF = false;
  int DataPosSize = 4;  // 8 for BigTIFF

  // Walks the chain from `firstOffset`, loads the IFD at position `pageIndex` of the
  // chain and counts the IFDs into pageCount. Without wholeChain the walk stops once the
  // IFD is loaded (pageCount is then not the page count). False when no IFD was loaded.
  bool ReadIFD(int pageIndex, int& pageCount, uint64_t firstOffset, bool wholeChain = true);

  int NumTags() const { return static_cast<int>(IFD.size()); }
  // Index of the first entry with that tag, -1 when none.
  int FindTAG(uint16_t tag) const;
  uint64_t GetDataNum(int index) const { return IFD[index].DataNum; }
  int GetDataType(int index) const { return IFD[index].DataType; }
  uint64_t GetDataPos(int index) const { return IFD[index].DataPos; }
  // Type size x count, saturated so that absurd counts cannot overflow.
  uint64_t GetDataLengthInBytes(int index) const;

  // Value number valueIndex of the entry as stored: integers zero-extended; RATIONAL and
  // SRATIONAL with the numerator in the low and the denominator in the high half; FLOAT
  // and DOUBLE as their bit patterns. 0 past the count or the stream.
  uint64_t GetItem(int index, uint64_t valueIndex);
  // The value as an integer (signed types sign-extended, rationals and floats truncated);
  // def when the tag is absent, 0 past its count.
  int64_t ReadInteger(uint16_t tag, int64_t def, uint64_t valueIndex = 0);
  // The value as a number; rationals as numerator / denominator (a denominator of 0
  // counts as 1); def when the tag is absent.
  double ReadRational(uint16_t tag, uint64_t valueIndex, double def);
  // All values as integers; empty when the tag is absent or its values do not fit in
  // the stream.
  std::vector<uint64_t> ReadArrayIntegers(uint16_t tag);
  // The value bytes; empty when the tag is absent or its data is not smaller than the
  // stream. Bytes past the end of the stream read as 0.
  std::vector<uint8_t> ReadRawData(uint16_t tag);
  // The value bytes as text, ending before the first zero byte with cutAtZero.
  std::string ReadString(uint16_t tag, bool cutAtZero = true);
  // UTF-16 text stored as bytes (low byte first) without its final zero, as UTF-8.
  std::string ReadWideString(uint16_t tag);

  void Assign(const TZETIFFIFDReader& other) { *this = other; }
  void Clear();

  std::vector<TTIFFTAG> IFD;

 private:
  // n bytes at byteOffset within the entry's values; zeros where the stream ends.
  void ValueBytes(const TTIFFTAG& e, uint64_t byteOffset, size_t n, uint8_t* out);
  uint64_t Decode(const uint8_t* p, uint16_t type) const;
  double ItemAsNumber(int index, uint64_t valueIndex);
  // Whether the entry's bytes, when they lie outside the field, are within the stream.
  bool DataWithinStream(const TTIFFTAG& e);
};

// Reads the header at the stream's position into the reader (byte order, BigTIFF) and
// gives the first IFD offset. With `given`, its byte order and offset are taken instead
// (classic) and an offset of 0 is accepted. The reader's StreamBase must be set first.
bool ReadTIFFHeader(TZEStream& stream, TZETIFFIFDReader& reader, const TTIFFHeader* given,
                    uint64_t& firstIFD);

// How ReadStream is called.
struct TTIFFReadMode {
  const TTIFFHeader* Header = nullptr;  // a header the caller has read already
  bool ExifMode = false;   // an EXIF block: EXIF tags from the main IFD when it has no Exif IFD
  bool Thumbnail = false;  // the EXIF thumbnail (IFD 1)
  bool IgnoreAlpha = false;
  bool RelativeBase = true;  // offsets count from the stream position at entry
  bool ParamsOnly = false;   // parameters without pixels; the bitmap may be null
};

// The decoded structural tags of the selected page, and the read that fills them.
class TTIFFReaderContext {
 public:
  // Reads the page at params.TIFF_ImageIndex (EXIF mode and thumbnail mode: as the
  // EXIF parser sets it), fills params and, unless ParamsOnly, the bitmap. pageCount
  // receives the number of IFDs in the main chain. Failures set the abort flag.
  void ReadStream(TZEBitmap* bitmap, TZEStream& stream, const TTIFFReadMode& mode,
                  TProgressRec& progress, TIOParams& params, int& pageCount);

  uint32_t ImageWidth = 0, ImageHeight = 0, SamplesPerPixel = 1, BitsPerSample = 1;
  uint32_t RowsPerStrip = 0;
  int64_t TileWidth = -1, TileLength = -1;
  uint16_t PhotometricInterpretation = 2, PlanarConfiguration = 1, Orientation = 1;
  uint16_t Compression = 1, SampleFormat = 1;
  std::vector<uint64_t> StripOffsets, StripByteCounts, TileOffsets, TileByteCounts;
  std::vector<TRGB> ColorMap;
  struct TTIFFColor {
    uint16_t R = 0, G = 0, B = 0;
  };
  std::vector<TTIFFColor> TransferFunction;
  int Predictor = 1;
  std::vector<uint8_t> JPEGTables;
  int T4Options = 0, T6Options = 0, FillOrder = 1;
  std::string Software;
  int YCbCrSubSampling[2] = {2, 2};
  int64_t JPEGProc = 0, JPEGInterchangeFormat = 0, JPEGInterchangeFormatLength = 0;
  int64_t JPEGRestartInterval = 0;
  int64_t JPEGLosslessPredictors[7] = {}, JPEGPointTransforms[7] = {}, JPEGQTables[7] = {};
  int64_t JPEGDCTables[7] = {}, JPEGACTables[7] = {};
  TTIFFLZWDecompFunc LZWDecompFunc = nullptr;
  bool LittleEndian = true;
  bool IgnoreAlpha = false;
  int ExtraSamples = 0, ExtraSamplesCount = 0;
  int ExtraSamplesVal[10] = {};

  TZETIFFIFDReader MainIFD, ExifIFD, GpsIFD, InteropIFD;
  // The transparency of the page, when its extra samples give one; the caller moves it
  // into the bitmap's alpha channel.
  std::unique_ptr<TZEMask> AlphaMask;

 private:
  // Reads the IFD at `offset` into `reader` in the main IFD's byte order and layout.
  bool ReadSubIFD(TZETIFFIFDReader& reader, uint64_t offset);
  bool ReadStructuralTags();
  void ReadColorMap();
  void FillParams(TIOParams& params, int pageCount);
  // The old-style JPEG of an EXIF thumbnail directory, decoded into the bitmap.
  bool ReadThumbnailJpeg(TZEBitmap& bitmap, TProgressRec& progress);
};

// Decodes the pixels of the page the context has read: allocates the bitmap in the
// pixel format the page's samples call for (ze1g, ze8p, ze8g, ze16g, ze32f, zeCMYK and
// ze48RGB only with params.NativePixelFormat; ze24RGB otherwise), and the mask when extra
// samples carry alpha and the context does not ignore it. Strips and tiles outside the
// stream are skipped; rows their data does not reach stay as allocated. Sets the abort
// flag for an empty page, a page without strips, planar tiles, a failed allocation, a
// thumbnail larger than 400 pixels and a strip whose decompression fails, keeping the
// rows decoded before. Page layouts this reader does not know leave the bitmap as
// allocated without an error.
void ReadTIFFPixels(TTIFFReaderContext& context, TZEBitmap& bitmap, std::unique_ptr<TZEMask>& mask,
                    TIOParams& params, TProgressRec& progress, bool thumbnail);

// Maps the descriptive tags of the context's IFDs into the TIFF_, EXIF_ and GPS fields
// and hands embedded blocks (IPTC, XMP, ICC profile, annotations, Photoshop resources) to
// their owners; resolution and position are scaled to inches. In EXIF mode the embedded
// blocks are left out: the EXIF parser hands over only the EXIF fields.
void ReadTIFFMetadataTags(TTIFFReaderContext& context, TIOParams& params, bool exifMode);

// A TIFF file or stream for the loader: the page at ImageIndex, read through a buffer,
// with its alpha mask moved into the bitmap's alpha channel and, with
// TIFF_EnableAdjustOrientation, turned upright. Returns the page count, -1 when aborted.
int ReadTIFFImage(TZEStream& stream, TZEBitmap* bitmap, TIOParams& params, TProgressRec& progress,
                  bool paramsOnly);
void ReadTIFFStream(TZEStream& stream, TZEBitmap& bitmap, TIOParams& params, TProgressRec& progress,
                    bool preview);

}  // namespace zet
