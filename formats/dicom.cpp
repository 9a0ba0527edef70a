/*
 * Reads a DICOM file into its tag list and one decoded frame. DecodeDicomStream builds a
 * DicomReadContext. Its Run looks for the preamble, then ReadTags and ReadSequence parse the data
 * set into params.DICOM_Tags, and ApplyContext copies the transfer syntax and the group 0028
 * picture attributes into member fields. Parsing stops at the top-level pixel data. GetImage then
 * takes the chosen frame as native bytes or from encapsulated fragments, and turns compressed
 * frames into native bytes through the RLE, lossless JPEG, JPEG, JPEG-LS or JPEG 2000 decoders.
 * DecodeNative fills the bitmap, passing gray samples through a window built from the rescale or
 * modality LUT. Every failure goes through Fail, which keeps the first message and sets the abort
 * flag.
 */
#include "formats/dicom.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "formats/jpeg.h"
#include "formats/jpeg2000.h"
#include "formats/jpeg_dct.h"
#include "formats/jpeg_lossless.h"
#include "formats/jpegls.h"
#include "imaging/byte_order.h"
#include "imaging/settings.h"

namespace zet {

namespace {

// A row of the tag dictionary. LookUp matches rows by group and element only, then accepts a row
// only if its flag equals the one asked for. Rows for masked tags (flag 1 or 2) are therefore
// stored with the masked byte zero.
struct DictEntry {
  uint16_t group;
  uint16_t element;
  uint8_t vr;
  uint8_t flag;  // 1: repeating group (low byte masked), 2: element range (low byte masked)
};

// Must stay sorted by group, then by element. LookUp searches it with std::lower_bound in that
// order, so a row out of order would not be found.
constexpr DictEntry kDictionary[] = {
#include "formats/dicom_dict.inc"
};

// Every window field equal to this counts as unset: NeedsSampleRange and Defaults then derive a
// window.
constexpr double kUndefined = 10000000;  // a window value that was never given
constexpr int kMaxDepth = 16;            // sequences nested deeper are taken as garbage
// Size of the read buffer wrapped around the caller's stream.
constexpr int kStreamBuffer = 65536;
// A deflated data set may grow at most this much per byte (zlib's own limit is 1032)
// and to no more than this many bytes in all.
constexpr int64_t kMaxInflateRatio = 1100;
constexpr int64_t kMaxInflated = int64_t{1} << 30;

// Transfer syntax UIDs. ApplyContext compares them with the trimmed (0002,0010) value, and
// GetImage compares kRle to choose DecodeRle.
const char kImplicitLE[] = "1.2.840.10008.1.2";
const char kExplicitLE[] = "1.2.840.10008.1.2.1";
const char kExplicitBE[] = "1.2.840.10008.1.2.2";
const char kDeflatedLE[] = "1.2.840.10008.1.2.1.99";
const char kRle[] = "1.2.840.10008.1.2.5";

// Binary search on group and element. A hit whose flag differs from `flag` counts as a miss, so
// the exact, repeating-group and element-range rows never answer for each other.
int LookUp(uint16_t group, uint16_t element, uint8_t flag) {
  const DictEntry key{group, element, 0, 0};
  const auto* end = std::end(kDictionary);
  const auto* it = std::lower_bound(
      std::begin(kDictionary), end, key, [](const DictEntry& a, const DictEntry& b) {
        return a.group != b.group ? a.group < b.group : a.element < b.element;
      });
  if (it != end && it->group == group && it->element == element && it->flag == flag) return it->vr;
  return -1;
}

// The dictionary VR of a tag, -1 when the tag is not in it.
int DictionaryVR(uint16_t group, uint16_t element) {
  // Exact match first. The masked forms below are tried only when it fails.
  int vr = LookUp(group, element, 0);
  // Repeating groups: an even group from 0x5000 to 0x50FF or from 0x6000 to 0x60FF is looked up
  // under its base group with the low byte cleared. For example, (6002,3000) is looked up as
  // (6000,3000) with flag 1.
  if (vr < 0 && ((group >= 0x5000 && group <= 0x50FF) || (group >= 0x6000 && group <= 0x60FF)) &&
      (group & 1) == 0)
    vr = LookUp(group & 0xFF00, element, 1);
  // Element ranges: the element's low byte is cleared, so (gggg,1234) is looked up as (gggg,1200)
  // with flag 2.
  if (vr < 0) vr = LookUp(group, element & 0xFF00, 2);
  return vr;
}

// VRs that, written explicitly, carry two reserved bytes and a four-byte length instead of a
// two-byte length. ReadTags picks the length form with this.
bool LongLength(int vr) {
  switch (vr) {
    case dvOB:
    case dvOF:
    case dvOW:
    case dvSQ:
    case dvUN:
    case dvUT:
    case dvUR:
    case dvOD:
    case dvOL:
    case dvOV:
    case dvSV:
    case dvUC:
    case dvUV:
      return true;
    default:
      return false;
  }
}

// Bytes per binary value, and 1 for every other VR. ReadTags uses it only to decide whether a
// value of exactly one element also becomes tag.Integer.
int ElementSize(int vr) {
  switch (vr) {
    case dvSS:
    case dvUS:
      return 2;
    case dvFL:
    case dvSL:
    case dvUL:
      return 4;
    case dvFD:
      return 8;
    default:
      return 1;
  }
}

// Drops trailing spaces and NULs first, then leading spaces, so a value padded to even length with
// a space or a zero byte compares equal to its bare text.
std::string Trim(std::string s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.pop_back();
  size_t start = 0;
  while (start < s.size() && s[start] == ' ') ++start;
  return s.substr(start);
}

// The first value of a decimal string; `fallback` when it does not parse.
double FirstDecimal(const std::string& text, double fallback) {
  // Only the text before the first backslash, the separator of multiple values, counts: "40\80"
  // gives 40. An empty first value gives the fallback.
  std::string first = Trim(text.substr(0, text.find('\\')));
  if (first.empty()) return fallback;
  char* end = nullptr;
  // strtod takes the longest prefix that parses, so "12abc" gives 12. No digits at all, infinity
  // or NaN give the fallback.
  const double v = std::strtod(first.c_str(), &end);
  if (end == first.c_str() || !std::isfinite(v)) return fallback;
  return v;
}

// How ReadTags and ReadSequence end. kEnd: the range or the stream ran out. kItemEnd and
// kSequenceEnd: the delimiters (FFFE,E00D) and (FFFE,E0DD). kPixelData: the top-level pixel data
// was reached. kError: structure that does not parse.
enum class Stop { kEnd, kItemEnd, kSequenceEnd, kPixelData, kError };

// The state of one decode: the stream being read, the fields gathered from the data set, and
// references to the caller's params, bitmap and progress record. It lives only inside
// DecodeDicomStream, so those references outlive it.
class DicomReadContext {
 public:
  DicomReadContext(TZEStream& stream, TIOParams& params, TZEBitmap& bitmap, TProgressRec& progress)
      : buffered_(stream, true, kStreamBuffer),
        params_(params),
        bitmap_(bitmap),
        progress_(progress) {
    // Every read goes through in_. It starts on the buffered stream, and Inflate switches it to
    // the inflated memory stream.
    in_ = &buffered_;
    size_ = buffered_.Size();
  }

  void Run(bool paramsOnly);

 private:
  // ---- reading the data set
  void ReadHeader();
  // True only when all n bytes were read. A short read fails even if some bytes arrived.
  bool Get(void* dst, int64_t n) { return in_->Read(dst, n) == n; }
  // Group 0002 is never swapped, because the file meta header is little-endian. Other groups are
  // swapped only in a big-endian data set.
  uint16_t Swap16(uint16_t v, uint16_t group) const {
    return littleEndian_ || group == 2 ? v : static_cast<uint16_t>(v << 8 | v >> 8);
  }
  uint32_t Swap32(uint32_t v, uint16_t group) const {
    return littleEndian_ || group == 2 ? v : __builtin_bswap32(v);
  }
  bool ReadTagHeader(uint16_t& group, uint16_t& element);
  Stop ReadTags(TZEDicomTags& list, int64_t end, int depth, bool top);
  Stop ReadSequence(TZEDicomTag& tag, int64_t end, int depth);
  void ApplyContext(const TZEDicomTag& tag);
  void ExpandSegments(const std::vector<uint16_t>& words, size_t at, size_t count,
                      std::vector<uint16_t>& map, size_t limit, int depth);
  bool Inflate();
  // Keeps the first message only, so the earliest cause is the one reported. It sets the abort
  // flag and returns false, letting callers write return Fail(...).
  bool Fail(const std::string& why) {
    if (params_.DICOM_ErrorText.empty()) params_.DICOM_ErrorText = why;
    SetAborting(progress_);
    return false;
  }

  // ---- pixel data
  void GetImage(bool paramsOnly);
  bool ReadFrameBytes(std::vector<uint8_t>& out);
  bool CollectFragments(std::vector<std::pair<int64_t, int64_t>>& fragments,
                        std::vector<uint32_t>& offsets);
  bool DecodeRle(const std::vector<uint8_t>& data, std::vector<uint8_t>& out);
  bool DecodeLossless(const std::vector<uint8_t>& data, std::vector<uint8_t>& out);
  bool DecodeJpegLs(const std::vector<uint8_t>& data, std::vector<uint8_t>& out);
  bool DecodeJpeg(const std::vector<uint8_t>& data);
  bool DecodeJpeg12(const std::vector<uint8_t>& data, std::vector<uint8_t>& out);
  bool DecodeJpeg2000(const std::vector<uint8_t>& data, std::vector<uint8_t>& out);
  bool DecodeNative(const uint8_t* data, int64_t size, bool littleEndian);
  int64_t FrameBytes() const;
  bool Allocate(TZEPixelFormat format);
  bool Row(int y, int rows);
  uint16_t MapEntry(const std::vector<uint16_t>& map, int index) const;
  bool NeedsSampleRange() const;
  void ReadModalityLut();
  // Without a LUT the value is intercept + slope * stored: for example, -1024 + 1 * 1064 = 40.
  // With a LUT, the index is the stored value minus the first mapped value, clamped to the table:
  // with first -1024, stored -1000 gives entry 24, and any value below -1024 gives entry 0.
  double Modality(double stored) const {
    if (modalityLut_.empty()) return intercept_ + slope_ * stored;
    const double i = std::clamp(stored - modalityFirst_, 0.0, modalityLut_.size() - 1.0);
    return modalityLut_[static_cast<size_t>(i)];
  }
  void Defaults(double minValue, double maxValue);
  void Window16();
  void Window8();
  void Window32f(const uint8_t* data, bool littleEndian);
  int32_t Signed(uint32_t raw, int bits) const;

  TZEBufferedReadStream buffered_;
  // inflatedBytes_ holds the inflated data set, and inflated_ is a memory stream over those bytes.
  std::unique_ptr<TZEMemoryStream> inflated_;
  std::vector<uint8_t> inflatedBytes_;
  TZEStream* in_;
  // The size of whatever in_ currently reads. Inflate updates it, and ReadTags and the pixel
  // readers bound their reads with it.
  int64_t size_ = 0;
  TIOParams& params_;
  TZEBitmap& bitmap_;
  TProgressRec& progress_;

  bool implicit_ = false;  // no preamble: a bare data set
  // False only for the explicit big-endian syntax. ApplyContext sets it as the transfer syntax tag
  // goes by, so it governs the tags after group 0002.
  bool littleEndian_ = true;
  bool implicitVR_ = false;  // the transfer syntax says implicit VR
  // Set by the deflated syntax. ReadTags inflates the rest of the stream once the first tag
  // outside group 0002 is due.
  bool deflated_ = false;
  std::string transferSyntax_;
  std::string photometric_;
  int planar_ = 0;
  int pixelRepresentation_ = 0;
  int bitsAllocated_ = 0;
  int bitsStored_ = 0;
  // Bytes per sample, rounded up from the larger of bits allocated and bits stored: 12 bits give
  // 2.
  int bytesPerChannel_ = 0;
  int samples_ = 1;
  int width_ = 0;
  int height_ = 0;
  // At least 1 and at most 1,048,576, as ApplyContext clamps it.
  int frameCount_ = 1;
  double windowCenter_ = kUndefined, windowWidth_ = kUndefined;
  double intercept_ = 0, slope_ = 1;
  // The modality LUT, which takes the place of the rescale when the data set has one.
  std::vector<uint16_t> modalityLut_;
  int modalityFirst_ = 0;
  // The smallest and largest stored value. They count only when given as a single binary value
  // (HasInteger), and only when largest exceeds smallest.
  bool hasSmallest_ = false, hasLargest_ = false;
  int64_t smallest_ = 0, largest_ = 0;
  // Palette tables, one 16-bit entry per index. Tables with 8-bit entries are scaled by 257, so
  // that >> 8 gives the 8-bit value back.
  std::vector<uint16_t> rMap_, gMap_, bMap_;
  // Per colour: the first stored value the table maps, and the bits per entry (16 until a
  // descriptor says otherwise).
  std::array<int, 3> mapFirst_{}, mapBits_{16, 16, 16};
  // Entries the descriptor gives per colour, 0 when there is no descriptor.
  std::array<size_t, 3> mapCount_{};
  // The VR of the pixel data. OW in a big-endian data set makes GetImage swap byte pairs of 8-bit
  // samples.
  int pixelVR_ = dvOB;
  int floatBytes_ = 0;  // 4 or 8 for float or double pixel data
  // Value positions of the main pixel data and of a JFIF thumbnail, -1 until one is found.
  // imagePos_ >= 0 is what tells GetImage there is a picture.
  int64_t imagePos_ = -1, thumbPos_ = -1;
  // The pixel data's value length, or -1 for an undefined length, which GetImage reads as
  // encapsulated fragments.
  int64_t imageLength_ = 0;
};

// ---- the data set

void DicomReadContext::ReadHeader() {
  // A file with a preamble holds 128 bytes, then "DICM"; parsing continues right after the magic.
  // Anything else, including a file under 132 bytes, is read as a bare data set from offset 0.
  uint8_t magic[4];
  if (size_ >= 132 && in_->Seek(128, TSeekOrigin::soBeginning) == 128 && Get(magic, 4) &&
      std::memcmp(magic, "DICM", 4) == 0)
    return;
  in_->Seek(0, TSeekOrigin::soBeginning);
  implicit_ = true;
}

// Reads group and element as little-endian words. In a big-endian data set both are byte-swapped,
// except when the group reads as 0002 or 0x0200.
bool DicomReadContext::ReadTagHeader(uint16_t& group, uint16_t& element) {
  uint8_t b[4];
  if (!Get(b, 4)) return false;
  group = U16(b);
  element = U16(b + 2);
  if (!littleEndian_ && group != 2 && group != 0x0200) {
    group = static_cast<uint16_t>(group << 8 | group >> 8);
    element = static_cast<uint16_t>(element << 8 | element >> 8);
  }
  return true;
}

// The remainder of a deflated data set becomes the stream the rest is read from.
bool DicomReadContext::Inflate() {
  // Everything after the current position is taken as raw deflate data, with no zlib header (hence
  // -MAX_WBITS).
  const int64_t start = in_->Position();
  const int64_t compressed = size_ - start;
  // The output cap is 1100 bytes per compressed byte, and 1 GiB at most: 1,000 compressed bytes
  // allow 1,100,000 out. An empty remainder still gets a cap of 1100.
  const int64_t limit = std::min(kMaxInflated, std::max<int64_t>(compressed, 1) * kMaxInflateRatio);
  std::vector<uint8_t> input(static_cast<size_t>(std::max<int64_t>(compressed, 0)));
  if (!Get(input.data(), compressed)) return Fail("the deflated data set is cut short");
  z_stream z{};
  if (inflateInit2(&z, -MAX_WBITS) != Z_OK) return Fail("the deflated data set cannot be inflated");
  z.next_in = input.data();
  z.avail_in = static_cast<uInt>(input.size());
  std::vector<uint8_t> out;
  int rc = Z_OK;
  // Each pass grows the buffer by doubling (at least 64 KiB, never past the cap), inflates into
  // the new room, then trims the buffer to what was written. The loop stops at the end of the
  // stream, at an error, when the input is spent, or at the cap, where the output is simply
  // truncated.
  while (rc == Z_OK) {
    if (static_cast<int64_t>(out.size()) >= limit) break;
    const size_t had = out.size();
    out.resize(std::min<size_t>(static_cast<size_t>(limit), std::max<size_t>(had * 2, 1 << 16)));
    z.next_out = out.data() + had;
    z.avail_out = static_cast<uInt>(out.size() - had);
    rc = inflate(&z, Z_NO_FLUSH);
    out.resize(out.size() - z.avail_out);
    if (rc == Z_BUF_ERROR && z.avail_in == 0) break;  // cut short: keep what came out
  }
  inflateEnd(&z);
  // Z_BUF_ERROR means the input ended before the stream did; the bytes inflated so far are still
  // used.
  if (rc != Z_STREAM_END && rc != Z_OK && rc != Z_BUF_ERROR)
    return Fail("the deflated data set is corrupt");
  // The bytes move into the member before the memory stream is built over them. From here on, in_
  // and size_ describe the inflated data set.
  inflatedBytes_ = std::move(out);
  inflated_ = std::make_unique<TZEMemoryStream>(inflatedBytes_.data(), inflatedBytes_.size());
  in_ = inflated_.get();
  size_ = in_->Size();
  return true;
}

// Reads items until `end`, the sequence delimiter or an error. Each item is (FFFE,E000) with a
// length. An undefined-length item is read until its item delimiter, which must come. A
// defined-length item is read within its bounds, and the position is then set to its end, skipping
// whatever ReadTags left. Any other tag where an item is due is an error.
Stop DicomReadContext::ReadSequence(TZEDicomTag& tag, int64_t end, int depth) {
  // Nesting deeper than kMaxDepth stops the sequence, which bounds the recursion through ReadTags.
  if (depth >= kMaxDepth) return Stop::kError;
  // Runs only while a whole 8-byte item header fits before `end`.
  while (in_->Position() + 8 <= end) {
    uint16_t group, element;
    uint8_t b[4];
    if (!ReadTagHeader(group, element) || !Get(b, 4)) return Stop::kError;
    // The length is read before the tag is checked, so delimiters and items both take 8 bytes, as
    // the format lays them out.
    const uint32_t length = Swap32(U32(b), group);
    if (group == 0xFFFE && element == 0xE0DD) return Stop::kSequenceEnd;
    if (group != 0xFFFE || element != 0xE000) return Stop::kError;
    TZEDicomTags item;
    Stop stop;
    if (length == 0xFFFFFFFF) {
      stop = ReadTags(item, end, depth + 1, false);
      if (stop != Stop::kItemEnd) return Stop::kError;
    } else {
      const int64_t itemEnd = in_->Position() + length;
      if (itemEnd > end) return Stop::kError;
      stop = ReadTags(item, itemEnd, depth + 1, false);
      if (stop == Stop::kError) return stop;
      in_->Seek(itemEnd, TSeekOrigin::soBeginning);
    }
    tag.Items.push_back(std::move(item));
  }
  return Stop::kEnd;
}

// Reads tags until `end`. At top level each tag also passes through ApplyContext, so the transfer
// syntax and the pixel attributes change how later tags and the pixels are read.
Stop DicomReadContext::ReadTags(TZEDicomTags& list, int64_t end, int depth, bool top) {
  // With this setting, a defined-length main pixel data value is read into its tag like any other
  // value before parsing stops.
  const bool keepMain = ZEGlobalSettings().DICOMKeepMainImageTag;
  while (in_->Position() + 8 <= end) {
    // Peeks at the next group and rewinds. Group 0002 is the file meta header and is read plainly;
    // the first other group means the rest is deflated and must be inflated first.
    if (top && deflated_ && !inflated_) {
      uint8_t g[2];
      if (!Get(g, 2)) return Stop::kEnd;
      in_->Seek(-2, TSeekOrigin::soCurrent);
      if (U16(g) != 2) {
        if (!Inflate()) return Stop::kError;
        // After inflating, the range becomes the whole inflated data set.
        end = size_;
        continue;
      }
    }
    uint16_t group, element;
    if (!ReadTagHeader(group, element)) return Stop::kEnd;
    if (group == 0xFFFE) {
      uint8_t b[4];
      if (!Get(b, 4)) return Stop::kEnd;
      // Item and sequence delimiters carry a 4-byte length that is read and ignored. A sequence
      // delimiter at top level has nothing to close, so it is an error there.
      if (element == 0xE00D) return Stop::kItemEnd;
      if (element == 0xE0DD) return top ? Stop::kError : Stop::kSequenceEnd;
      // Only the item header is consumed; the item's contents are read as ordinary tags of this
      // list.
      continue;  // a stray item tag: step over its header
    }
    // A tag not in the dictionary becomes UN. It becomes SQ when the next 8 bytes are an undefined
    // length followed by an item tag, which is how an implicit-VR sequence begins.
    int vr = DictionaryVR(group, element);
    uint8_t peek[8];
    const int64_t at = in_->Position();
    if (vr < 0) {
      vr = dvUN;
      if (Get(peek, 8) && U32(peek) == 0xFFFFFFFF && U16(peek + 4) == 0xFFFE &&
          U16(peek + 6) == 0xE000)
        vr = dvSQ;
      in_->Seek(at, TSeekOrigin::soBeginning);
    }
    uint8_t v[2];
    if (!Get(v, 2)) return Stop::kEnd;
    // The two bytes after the tag are tried as a VR name. In implicit VR they are the low half of
    // the length, and they are rewound below.
    const int written = DicomVRFromName(v[0], v[1]);
    uint32_t length;
    uint8_t b[4];
    // Group 0002 is always explicit. Any other tag is implicit when no VR name is written there or
    // when the transfer syntax says so.
    const bool implicitHere = group != 2 && (written == dvNone || implicitVR_);
    if (implicitHere || vr == dvNone) {
      in_->Seek(-2, TSeekOrigin::soCurrent);
      if (!Get(b, 4)) return Stop::kEnd;
      length = Swap32(U32(b), group);
    } else {
      // A written VR replaces an unknown (UN) or context-dependent dictionary VR. A known
      // dictionary VR is kept even when the file writes another.
      if (vr == dvUN || vr == dvContext) vr = written;
      if (LongLength(written)) {
        // The second read overwrites the two reserved bytes with the 4-byte length.
        if (!Get(b, 2) || !Get(b, 4)) return Stop::kEnd;
        length = Swap32(U32(b), group);
      } else {
        if (!Get(b, 2)) return Stop::kEnd;
        length = Swap16(U16(b), group);
      }
    }
    // Without a written VR: a single US or SS value, or OB/OW words.
    if (vr == dvContext) vr = length == 2 ? (pixelRepresentation_ == 1 ? dvSS : dvUS) : dvOW;

    TZEDicomTag tag;
    tag.Group = group;
    tag.Element = element;
    tag.VR = vr;
    tag.Length = static_cast<int32_t>(length);
    const int64_t valueAt = in_->Position();

    // Float and double pixel data take the place of the integer samples.
    const bool floatData = group == 0x7FE0 && (element == 0x0008 || element == 0x0009);
    // Integer pixel data: the first 4 bytes are peeked, then rewound. A JFIF start (FF D8 FF E0,
    // also with each byte pair swapped) marks a thumbnail, whose position is kept instead of taken
    // as the picture. Float pixel data is never peeked.
    if (group == 0x7FE0 && (element == 0x0010 || floatData)) {
      uint8_t first[4] = {};
      const bool got = !floatData && Get(first, 4);
      in_->Seek(valueAt, TSeekOrigin::soBeginning);
      const bool jfif =
          got && ((first[0] == 0xFF && first[1] == 0xD8 && first[2] == 0xFF && first[3] == 0xE0) ||
                  (first[1] == 0xFF && first[0] == 0xD8 && first[3] == 0xFF && first[2] == 0xE0));
      if (jfif) {
        thumbPos_ = valueAt;
      } else if (top) {
        imagePos_ = valueAt;
        pixelVR_ = vr;
        floatBytes_ = floatData ? (element == 0x0008 ? 4 : 8) : 0;
        imageLength_ = length == 0xFFFFFFFF ? -1 : int64_t{length};
        if (!keepMain || length == 0xFFFFFFFF) {
          list.Tags.push_back(std::move(tag));
          return Stop::kPixelData;
        }
      }
    }

    // An undefined length is read as a sequence even when the dictionary gives another VR. A
    // structural error keeps the partial tag in the list and stops the data set.
    if (length == 0xFFFFFFFF) {
      // Undefined lengths only belong to sequences, whatever VR the element was given.
      tag.Length = -1;
      const Stop stop = ReadSequence(tag, end, depth);
      if (stop == Stop::kError) {
        list.Tags.push_back(std::move(tag));
        return Stop::kError;
      }
      // The recorded length is the number of bytes the sequence took, capped at INT32_MAX.
      tag.Length = static_cast<int32_t>(std::min<int64_t>(in_->Position() - valueAt, INT32_MAX));
    } else if (vr == dvSQ && length > 0) {
      const int64_t seqEnd = valueAt + length;
      if (seqEnd > end) return Stop::kError;
      // A sequence of defined length is always left at its stated end, so a broken item inside it
      // loses only the rest of that sequence.
      ReadSequence(tag, seqEnd, depth);  // a broken item ends the sequence, not the data set
      in_->Seek(seqEnd, TSeekOrigin::soBeginning);
    } else if (length > 0) {
      if (valueAt + length > end) return Stop::kError;  // cut short, or a length gone wrong
      // One zero byte follows the value, so Data.size() is always length + 1 and the value reads
      // as text. ApplyContext and ReadModalityLut subtract that byte again.
      tag.Data.resize(size_t{length} + 1);
      if (!Get(tag.Data.data(), length)) return Stop::kError;
      tag.Data[length] = 0;
      const int es = ElementSize(vr);
      // A value of exactly one 1-, 2- or 4-byte element also becomes tag.Integer, sign-extended
      // for SS and SL. For example, US bytes 00 02 in a little-endian set give 512.
      if (int64_t{length} == es && (es == 1 || es == 2 || es == 4)) {
        tag.HasInteger = true;
        const uint8_t* p = tag.Data.data();
        if (es == 1)
          tag.Integer = p[0];
        else if (es == 2)
          tag.Integer = Swap16(U16(p), group);
        else
          tag.Integer = Swap32(U32(p), group);
        if (vr == dvSS) tag.Integer = static_cast<int16_t>(tag.Integer);
        if (vr == dvSL) tag.Integer = static_cast<int32_t>(tag.Integer);
      }
    }
    // Only top-level tags feed the picture fields, so attributes inside sequence items never
    // change them.
    if (top) ApplyContext(tag);
    list.Tags.push_back(std::move(tag));
    // This is reached when keepMain let the pixel value be read into its tag.
    if (top && imagePos_ >= 0 && group == 0x7FE0 && (element == 0x0010 || floatData))
      return Stop::kPixelData;
  }
  return Stop::kEnd;
}

// A segmented palette table: discrete runs of entries, linear ramps from the last entry,
// and indirect segments that replay `count` segments from a byte offset of the data.
void DicomReadContext::ExpandSegments(const std::vector<uint16_t>& words, size_t at, size_t count,
                                      std::vector<uint16_t>& map, size_t limit, int depth) {
  if (depth > 4) return;  // indirect segments pointing at indirect segments, or at themselves
  // Each pass reads one segment header: opcode, then length. The loop stops after `count`
  // segments, at the end of the words, or once the table holds `limit` entries.
  for (size_t n = 0; n < count && at + 2 <= words.size() && map.size() < limit; ++n) {
    const uint16_t opcode = words[at], length = words[at + 1];
    at += 2;
    // Discrete segment: `length` entries copied as they stand.
    if (opcode == 0) {
      for (size_t i = 0; i < length && at < words.size() && map.size() < limit; ++i)
        map.push_back(words[at++]);
    } else if (opcode == 1) {
      // Linear segment: `length` entries ramping from the last entry to the next word. From 100 to
      // 200 with length 4, it adds 125, 150, 175 and 200. It needs an entry to start from, and
      // with none the expansion ends.
      if (map.empty() || at >= words.size()) return;
      const double y0 = map.back(), y1 = words[at++];
      for (size_t i = 1; i <= length && map.size() < limit; ++i)
        map.push_back(static_cast<uint16_t>(std::lround(y0 + (y1 - y0) * i / length)));
    } else if (opcode == 2) {
      // Indirect segment: a 32-bit byte offset, low word first, halved to index words. `length`
      // segments are replayed from there, one level deeper.
      if (map.empty() || at + 2 > words.size()) return;
      const size_t offset = (size_t{words[at]} | size_t{words[at + 1]} << 16) / 2;
      at += 2;
      ExpandSegments(words, offset, length, map, limit, depth + 1);
    } else {
      // An unknown opcode ends the expansion, and the table keeps what it has.
      return;
    }
  }
}

// Copies the attributes that steer reading and decoding into fields: the transfer syntax from
// (0002,0010), and the picture attributes from group 0028. Every other tag is ignored here.
void DicomReadContext::ApplyContext(const TZEDicomTag& tag) {
  const std::string text = tag.Text();
  // Binary values give tag.Integer. Text values give the first decimal truncated toward zero:
  // "512" gives 512, "2.9" gives 2.
  auto number = [&]() -> int64_t {
    if (tag.HasInteger) return tag.Integer;
    return static_cast<int64_t>(FirstDecimal(text, 0));
  };
  // Keeps the largest byte count seen so far: 12 bits give 2 bytes, 8 bits give 1.
  auto bitsBytes = [&](int bits) { bytesPerChannel_ = std::max(bytesPerChannel_, (bits + 7) / 8); };
  if (tag.Group == 0x0002 && tag.Element == 0x0010) {
    transferSyntax_ = Trim(text);
    // These flags take effect on the very next tag read, which is why the transfer syntax must be
    // applied as it goes by.
    if (transferSyntax_ == kExplicitBE) littleEndian_ = false;
    if (transferSyntax_ == kImplicitLE) implicitVR_ = true;
    if (transferSyntax_ == kDeflatedLE) deflated_ = true;
    return;
  }
  if (tag.Group != 0x0028) return;
  switch (tag.Element) {
    case 0x0002:
      // The sample count is clamped to 0 through 4, and DecodeNative accepts only 1 or 3.
      samples_ = static_cast<int>(std::clamp<int64_t>(number(), 0, 4));
      break;
    case 0x0004: {
      // Upper-cased, so that comparisons such as "MONOCHROME1" or "YBR_FULL" do not depend on
      // case.
      photometric_ = Trim(text);
      for (char& c : photometric_)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      break;
    }
    case 0x0006:
      planar_ = static_cast<int>(number());
      break;
    case 0x0008: {
      char* end = nullptr;
      const std::string t = Trim(text);
      const long n = std::strtol(t.c_str(), &end, 10);
      // A missing or unparsable count, or one below 1, gives 1. Larger counts are capped at
      // 1,048,576.
      frameCount_ = (end == t.c_str() || n < 1) ? 1 : static_cast<int>(std::min<long>(n, 1 << 20));
      break;
    }
    case 0x0010:
      // Rows and columns are clamped to 0 through 65,535. Zero is left for GetImage to reject.
      height_ = static_cast<int>(std::clamp<int64_t>(number(), 0, 65535));
      break;
    case 0x0011:
      width_ = static_cast<int>(std::clamp<int64_t>(number(), 0, 65535));
      break;
    case 0x0100:
      bitsAllocated_ = static_cast<int>(std::clamp<int64_t>(number(), 0, 64));
      // Bits allocated and bits stored each stand in for the other until the other is given.
      if (bitsStored_ == 0) bitsStored_ = bitsAllocated_;
      bitsBytes(bitsAllocated_);
      break;
    case 0x0101:
      bitsStored_ = static_cast<int>(std::clamp<int64_t>(number(), 0, 64));
      if (bitsAllocated_ == 0) bitsAllocated_ = bitsStored_;
      bitsBytes(bitsStored_);
      break;
    case 0x0103:
      pixelRepresentation_ = static_cast<int>(number());
      break;
    case 0x0106:
      // Only a single binary value counts; a value of any other form clears the flag.
      hasSmallest_ = tag.HasInteger;
      smallest_ = tag.Integer;
      break;
    case 0x0107:
      hasLargest_ = tag.HasInteger;
      largest_ = tag.Integer;
      break;
    case 0x1050:
      windowCenter_ = FirstDecimal(text, kUndefined);
      break;
    case 0x1051:
      windowWidth_ = FirstDecimal(text, kUndefined);
      break;
    case 0x1052:
      intercept_ = FirstDecimal(text, 0);
      break;
    case 0x1053:
      slope_ = FirstDecimal(text, 1);
      break;
    case 0x1101:
    case 0x1102:
    case 0x1103: {
      const int c = tag.Element - 0x1101;
      if (tag.Data.size() >= 7) {
        // The palette descriptor: entry count (0 meaning 65,536), first stored value mapped, and
        // bits per entry, as three words. Data.size() >= 7 means at least six value bytes.
        const uint16_t count = Swap16(U16(tag.Data.data()), 0x28);
        mapCount_[c] = count == 0 ? 65536 : count;
        mapFirst_[c] = Swap16(U16(tag.Data.data() + 2), 0x28);
        mapBits_[c] = Swap16(U16(tag.Data.data() + 4), 0x28);
      }
      break;
    }
    case 0x1221:
    case 0x1222:
    case 0x1223: {
      // Segmented tables, expanded; a plain table of the same colour wins.
      const int c = tag.Element - 0x1221;
      std::vector<uint16_t>& map = c == 0 ? rMap_ : c == 1 ? gMap_ : bMap_;
      // A table already filled stops here, so a plain table read first wins. The words come from
      // the value bytes without the trailing zero, two bytes each.
      if (!map.empty() || tag.Data.size() < 3) break;
      std::vector<uint16_t> words((tag.Data.size() - 1) / 2);
      for (size_t i = 0; i < words.size(); ++i)
        words[i] = Swap16(U16(tag.Data.data() + 2 * i), 0x28);
      // The descriptor's count bounds the expansion; with no count the bound is 65,536.
      const size_t limit = mapCount_[c] ? mapCount_[c] : 65536;
      ExpandSegments(words, 0, SIZE_MAX, map, limit, 0);
      // 8-bit entries are scaled by 257, so 0xFF becomes 0xFFFF.
      if (mapBits_[c] == 8)
        for (uint16_t& v : map) v = static_cast<uint16_t>((v & 0xFF) * 257);
      break;
    }
    case 0x1201:
    case 0x1202:
    case 0x1203: {
      // Entries as 16-bit values. Tables of 8-bit entries hold them one per byte when the
      // value is just as long as the table, else one per word.
      const int c = tag.Element - 0x1201;
      std::vector<uint16_t>& map = c == 0 ? rMap_ : c == 1 ? gMap_ : bMap_;
      // The value length without the trailing zero. The table never holds more entries than 2 to
      // the bits allocated, clamped to 1 through 16 bits: 8 bits allocated allow 256.
      const size_t bytes = tag.Data.empty() ? 0 : tag.Data.size() - 1;
      const size_t limit = size_t{1} << std::clamp(bitsAllocated_, 1, 16);
      // A descriptor of 256 8-bit entries with 256 value bytes reads bytes. With 512 value bytes
      // it reads words and keeps each word's low byte.
      const bool byteEntries = mapBits_[c] == 8 && mapCount_[c] == bytes;
      const size_t n = std::min(byteEntries ? bytes : bytes / 2, limit);
      map.resize(n);
      for (size_t i = 0; i < n; ++i) {
        const uint16_t v = byteEntries ? tag.Data[i] : Swap16(U16(tag.Data.data() + 2 * i), 0x28);
        map[i] = mapBits_[c] == 8 ? static_cast<uint16_t>((v & 0xFF) * 257) : v;
      }
      break;
    }
    default:
      break;
  }
}

// ---- pixel data

// Where the frame's encapsulated data lies: every fragment up to the sequence delimiter,
// and the basic offset table.
bool DicomReadContext::CollectFragments(std::vector<std::pair<int64_t, int64_t>>& fragments,
                                        std::vector<uint32_t>& offsets) {
  // Item headers here are read little-endian, whatever the data set's byte order. The first item
  // is the basic offset table: up to frameCount_ offsets, fewer when it is shorter, none when it
  // is empty. Each later item is a fragment, recorded as value position and length.
  bool first = true;
  while (in_->Position() + 8 <= size_) {
    uint8_t b[8];
    if (!Get(b, 8)) break;
    const uint16_t group = U16(b), element = U16(b + 2);
    const uint32_t length = U32(b + 4);
    if (group == 0xFFFE && element == 0xE0DD) break;
    if (group != 0xFFFE || element != 0xE000) {
      if (first) return Fail("the encapsulated pixel data has no item tag");
      break;
    }
    const int64_t at = in_->Position();
    // An undefined length or an overrun. In the offset table it fails; in a later fragment the
    // fragment is kept up to the end of the file.
    if (length == 0xFFFFFFFF || at + length > size_) {
      if (first) return Fail("the pixel data does not fit in the file");
      // A last fragment cut short keeps what the file holds.
      fragments.emplace_back(at, size_ - at);
      break;
    }
    if (first) {
      const int64_t n = std::min<int64_t>(length / 4, frameCount_);
      for (int64_t i = 0; i < n; ++i) {
        uint8_t o[4];
        if (!Get(o, 4)) break;
        offsets.push_back(U32(o));
      }
      first = false;
    } else {
      fragments.emplace_back(at, length);
    }
    // The next item header follows this value.
    in_->Seek(at + length, TSeekOrigin::soBeginning);
  }
  // The stream held no item at all before its end.
  if (first) return Fail("the encapsulated pixel data has no item tag");
  return true;
}

bool DicomReadContext::ReadFrameBytes(std::vector<uint8_t>& out) {
  std::vector<std::pair<int64_t, int64_t>> fragments;
  std::vector<uint32_t> offsets;
  if (!CollectFragments(fragments, offsets)) return false;
  if (fragments.empty()) return Fail("the encapsulated pixel data holds no frame");
  // The frame to read, already clamped to 0 through frameCount_ - 1 by GetImage.
  const int index = params_.ImageIndex();
  size_t from = 0, to = 0;
  if (!offsets.empty()) {
    if (static_cast<size_t>(index) >= offsets.size())
      return Fail("the offset table holds fewer frames than the data set says");
    // Offsets count from the first fragment's item tag.
    const int64_t dataStart = fragments[0].first - 8;
    // Finds the fragment whose item tag lies at the offset, or returns fragments.size() when none
    // does.
    auto fragmentAt = [&](uint32_t offset) {
      for (size_t i = 0; i < fragments.size(); ++i)
        if (fragments[i].first - 8 - dataStart == offset) return i;
      return fragments.size();
    };
    from = fragmentAt(offsets[static_cast<size_t>(index)]);
    if (from == fragments.size()) return Fail("the offset table points outside the pixel data");
    // The last frame runs to the last fragment. An end offset that matches no fragment also reads
    // to the last fragment.
    to = static_cast<size_t>(index) + 1 < offsets.size()
             ? fragmentAt(offsets[static_cast<size_t>(index) + 1])
             : fragments.size();
    // An end at or before the start reads one fragment.
    if (to <= from) to = from + 1;
  } else if (frameCount_ <= 1) {
    // A single frame takes every fragment.
    from = 0;
    to = fragments.size();
  } else {
    // Without an offset table, a frame is one fragment unless there are more fragments than
    // frames: then each frame starts with a fragment that starts a JPEG or JPEG 2000 stream.
    std::vector<size_t> starts;
    // With 2 frames in 5 fragments, where fragments 0 and 3 start a stream, frame 1 is fragments 3
    // and 4.
    if (fragments.size() > static_cast<size_t>(frameCount_)) {
      for (size_t i = 0; i < fragments.size(); ++i) {
        uint8_t head[4] = {};
        in_->Seek(fragments[i].first, TSeekOrigin::soBeginning);
        if (fragments[i].second < 4 || !Get(head, 4)) continue;
        const bool jpeg = head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF;
        const bool codestream = head[0] == 0xFF && head[1] == 0x4F && head[2] == 0xFF;
        const bool jp2 = head[0] == 0 && head[1] == 0 && head[2] == 0 && head[3] == 0x0C;
        if (jpeg || codestream || jp2) starts.push_back(i);
      }
      // Unless fragment 0 starts a stream, the start list is dropped and each frame is one
      // fragment.
      if (starts.empty() || starts[0] != 0) starts.clear();
    }
    if (!starts.empty()) {
      if (static_cast<size_t>(index) >= starts.size())
        return Fail("the pixel data holds fewer frames than it says");
      from = starts[static_cast<size_t>(index)];
      to = static_cast<size_t>(index) + 1 < starts.size() ? starts[static_cast<size_t>(index) + 1]
                                                          : fragments.size();
    } else {
      if (static_cast<size_t>(index) >= fragments.size())
        return Fail("the pixel data holds fewer frames than it says");
      from = static_cast<size_t>(index);
      to = from + 1;
    }
  }
  // The frame's fragments are joined in order into one buffer for the decoder.
  int64_t total = 0;
  for (size_t i = from; i < to; ++i) total += fragments[i].second;
  out.resize(static_cast<size_t>(total));
  int64_t done = 0;
  for (size_t i = from; i < to; ++i) {
    in_->Seek(fragments[i].first, TSeekOrigin::soBeginning);
    if (!Get(out.data() + done, fragments[i].second))
      return Fail("the pixel data does not fit in the file");
    done += fragments[i].second;
  }
  return true;
}

// Bytes of one native frame; 0 when the size makes no sense.
int64_t DicomReadContext::FrameBytes() const {
  // For example, 512 x 512 x 1 at 16 bits gives 524,288 bytes, and at 12 bits (512 * 512 * 12 + 7)
  // / 8 = 393,216. Float data counts 4 or 8 bytes per sample.
  int64_t samplesPerFrame = int64_t{width_} * height_ * samples_;
  if (floatBytes_ > 0) return samplesPerFrame * floatBytes_;
  // YBR_FULL_422 stores two luminance and two chroma bytes per pair of pixels, so each pixel takes
  // 2 samples instead of 3.
  if (photometric_ == "YBR_FULL_422" && samples_ == 3)
    samplesPerFrame = int64_t{width_} * height_ * 2;
  return (samplesPerFrame * bitsAllocated_ + 7) / 8;
}

bool DicomReadContext::DecodeRle(const std::vector<uint8_t>& data, std::vector<uint8_t>& out) {
  // A 64-byte header: the segment count, then up to 15 segment offsets, each counted from the
  // frame start.
  if (data.size() < 64) return Fail("the RLE frame has no header");
  const uint32_t segments = U32(data.data());
  const int bytesPerSample = bitsAllocated_ / 8;
  // Needs one segment per byte of each sample: 16-bit gray has 2, 8-bit RGB has 3.
  if (segments < 1 || segments > 15 || bitsAllocated_ % 8 != 0 ||
      segments != static_cast<uint32_t>(samples_ * bytesPerSample))
    return Fail("this RLE layout is not supported");
  const int64_t pixels = int64_t{width_} * height_;
  const int64_t stride = int64_t{samples_} * bytesPerSample;
  // The output is interleaved samples of whole bytes, zero wherever a segment runs short.
  out.assign(static_cast<size_t>(pixels * stride), 0);
  for (uint32_t s = 0; s < segments; ++s) {
    const uint32_t start = U32(data.data() + 4 + 4 * s);
    uint32_t stop =
        s + 1 < segments ? U32(data.data() + 8 + 4 * s) : static_cast<uint32_t>(data.size());
    if (start < 64 || start >= data.size()) break;  // the segment lies beyond the data
    // A segment ends at the next one's offset, or at the frame end for the last; the end is
    // clamped between its start and the data end.
    stop = std::clamp<uint32_t>(stop, start, static_cast<uint32_t>(data.size()));
    // Segment s holds byte (s % bytes) of sample (s / bytes), most significant byte first.
    const int64_t sample = s / bytesPerSample, byte = bytesPerSample - 1 - s % bytesPerSample;
    // Segment s goes to byte bytes - 1 - s % bytes, so the most significant segment lands at the
    // higher address. The output is little-endian, as DecodeNative is told afterwards.
    uint8_t* dst = out.data() + sample * bytesPerSample + byte;
    int64_t p = 0;
    const uint8_t* src = data.data() + start;
    const uint8_t* end = data.data() + stop;
    while (src < end && p < pixels) {
      // PackBits: n from 0 to 127 copies the next n + 1 bytes, and n from -1 to -127 repeats the
      // next byte 1 - n times (-3 gives 4 copies). -128 does nothing. Output stops at the pixel
      // count, and a run cut off by the segment end stops early.
      const int8_t n = static_cast<int8_t>(*src++);
      if (n >= 0) {
        for (int i = 0; i <= n && src < end && p < pixels; ++i) dst[stride * p++] = *src++;
      } else if (n != -128) {
        if (src >= end) break;
        const uint8_t value = *src++;
        for (int i = 0; i < 1 - n && p < pixels; ++i) dst[stride * p++] = value;
      }
    }
  }
  // The samples come out interleaved, so a planar configuration from the data set no longer
  // applies.
  planar_ = 0;
  return true;
}

bool DicomReadContext::DecodeLossless(const std::vector<uint8_t>& data, std::vector<uint8_t>& out) {
  TLosslessJpegImage image;
  std::string error;
  if (!DecodeLosslessJpeg(data.data(), data.size(), image, &error))
    return Fail("lossless JPEG: " + error);
  // Size, components and bits allocated must agree with the data set, since DecodeNative reads the
  // result with the data set's values.
  if (image.Width != width_ || image.Height != height_ || image.Components != samples_ ||
      (bitsAllocated_ != 8 && bitsAllocated_ != 16))
    return Fail("the lossless JPEG frame does not match the data set");
  const int bps = bitsAllocated_ / 8;
  out.resize(image.Samples.size() * static_cast<size_t>(bps));
  // Samples are written as little-endian bytes, the low byte first. On a little-endian host the
  // 16-bit samples already have that layout and are copied whole.
  if (bps == 2 && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__) {
    std::memcpy(out.data(), image.Samples.data(), out.size());
  } else {
    for (size_t i = 0; i < image.Samples.size(); ++i) {
      out[i * bps] = static_cast<uint8_t>(image.Samples[i]);
      if (bps == 2) out[i * 2 + 1] = static_cast<uint8_t>(image.Samples[i] >> 8);
    }
  }
  planar_ = 0;
  return true;
}

bool DicomReadContext::DecodeJpegLs(const std::vector<uint8_t>& data, std::vector<uint8_t>& out) {
  TJpegLsImage image;
  std::string error;
  if (!DecodeJpegLsBuffer(data.data(), data.size(), width_, height_, samples_, image, &error))
    return Fail("JPEG-LS: " + error);
  // Precision must agree: more than 8 bits decoded only with 16 bits allocated, at most 8 only
  // with 8 bits allocated.
  if (image.Width != width_ || image.Height != height_ || image.Components != samples_ ||
      (bitsAllocated_ != 8 && bitsAllocated_ != 16) ||
      (image.BitsPerSample > 8) != (bitsAllocated_ == 16))
    return Fail("the JPEG-LS frame does not match the data set");
  out = std::move(image.Data);
  // The decoder's own layout, interleaved or planar, replaces the data set's planar configuration.
  planar_ = image.Planar ? 1 : 0;
  return true;
}

// JPEG 2000 (and High-Throughput JPEG 2000) frames as stored samples, so that signed data,
// rescale and the window apply as for native data. The decoder has already undone the
// component transform of YBR_RCT and YBR_ICT pictures: their samples are red, green, blue.
bool DicomReadContext::DecodeJpeg2000(const std::vector<uint8_t>& data, std::vector<uint8_t>& out) {
  // The decoder gets a copy of the progress record with a local abort flag, so its failure is seen
  // here and reported through Fail with the decoder's message.
  TZEMemoryStream stream(data.data(), data.size());
  TIOParams j2kParams;
  TZEBitmap unused;
  TJpeg2000Samples image;
  TJpeg2000Options options;
  std::string error;
  options.ErrorText = &error;
  options.Samples = &image;
  bool aborting = false;
  TProgressRec progress = progress_;
  progress.Aborting = &aborting;
  DecodeJpeg2000Stream(stream, unused, j2kParams, false, progress, options);
  if (aborting || image.Samples.empty())
    return Fail("JPEG 2000: " + (error.empty() ? std::string("cannot decode the frame") : error));
  // Size and components must match, and the precision must fit in the bits allocated, which must
  // be 1, 8 or 16.
  if (image.Width != width_ || image.Height != height_ || image.Components != samples_ ||
      (bitsAllocated_ != 1 && bitsAllocated_ != 8 && bitsAllocated_ != 16) ||
      image.Precision > bitsAllocated_)
    return Fail("the JPEG 2000 frame does not match the data set");
  // The codestream's precision is what the samples hold, whatever the data set says.
  bitsStored_ = image.Precision;
  planar_ = 0;
  if (bitsAllocated_ == 1) {
    // Packed as native 1-bit data: across rows, the first pixel in the lowest bit.
    out.assign((image.Samples.size() + 7) / 8, 0);
    for (size_t i = 0; i < image.Samples.size(); ++i)
      if (image.Samples[i] & 1) out[i / 8] |= static_cast<uint8_t>(1 << (i % 8));
    return true;
  }
  // Each sample is written as little-endian bytes, low byte first, matching the true passed to
  // DecodeNative.
  const int bps = bitsAllocated_ / 8;
  out.resize(image.Samples.size() * static_cast<size_t>(bps));
  for (size_t i = 0; i < image.Samples.size(); ++i) {
    const auto v = static_cast<uint32_t>(image.Samples[i]);
    out[i * bps] = static_cast<uint8_t>(v);
    if (bps == 2) out[i * 2 + 1] = static_cast<uint8_t>(v >> 8);
  }
  // The samples already hold red, green and blue, so DecodeNative reads them as plain RGB.
  if (photometric_ == "YBR_ICT" || photometric_ == "YBR_RCT") photometric_ = "RGB";
  return true;
}

// 12-bit JPEG through our own decoder: the samples as stored values, then as native data.
bool DicomReadContext::DecodeJpeg12(const std::vector<uint8_t>& data, std::vector<uint8_t>& out) {
  TDctJpegImage image;
  std::string error;
  if (!DecodeDctJpeg(data.data(), data.size(), image, &error)) return Fail("JPEG: " + error);
  if (image.Width != width_ || image.Height != height_ || image.Components != samples_ ||
      bitsAllocated_ != 16)
    return Fail("the JPEG frame does not match the data set");
  // Colour JPEG with 12-bit samples is refused only when the photometric interpretation starts
  // with "YBR".
  if (samples_ == 3 && photometric_.rfind("YBR", 0) == 0)
    return Fail("JPEG: 12-bit YCbCr pictures are not supported");
  // Each sample is written as two little-endian bytes, as DecodeNative then reads them.
  out.resize(image.Samples.size() * 2);
  for (size_t i = 0; i < image.Samples.size(); ++i) {
    out[i * 2] = static_cast<uint8_t>(image.Samples[i]);
    out[i * 2 + 1] = static_cast<uint8_t>(image.Samples[i] >> 8);
  }
  planar_ = 0;
  return true;
}

// Baseline and extended JPEG through the JPEG reader, into the bitmap directly: gray
// pictures are windowed (and MONOCHROME1 inverted), colour ones kept. The JPEG library
// reads 8-bit samples only: 12-bit frames (marked baseline or not) go to our decoder.
bool DicomReadContext::DecodeJpeg(const std::vector<uint8_t>& data) {
  // Frames with 12-bit precision are decoded to stored values and then read as native 16-bit data,
  // windowed like it.
  if (JpegFramePrecision(data.data(), data.size()) == 12) {
    std::vector<uint8_t> native;
    return DecodeJpeg12(data, native) &&
           DecodeNative(native.data(), static_cast<int64_t>(native.size()), true);
  }
  TZEMemoryStream stream(data.data(), data.size());
  TIOParams jpegParams;
  TJpegDecodeOptions options;
  options.NativePixelFormat = true;
  options.ReadICCProfile = false;
  options.ReadMetadata = false;
  // An RGB picture in a DICOM file is stored without the YCbCr transform.
  options.RawComponents = photometric_ == "RGB";
  std::string error;
  options.ErrorText = &error;
  bool aborting = false;
  TProgressRec progress = progress_;
  progress.Aborting = &aborting;
  // Decodes straight into bitmap_, so the size comes from the decoded picture rather than the data
  // set.
  DecodeJpegStream(stream, bitmap_, jpegParams, progress, options);
  if (aborting || bitmap_.IsEmpty())
    return Fail("JPEG: " + (error.empty() ? std::string("cannot decode the frame") : error));
  width_ = bitmap_.Width();
  height_ = bitmap_.Height();
  if (options.RawComponents && bitmap_.PixelFormat() == ze24RGB) {
    // Stored order is red, green, blue; the bitmap's is blue, green, red.
    for (int y = 0; y < height_; ++y) {
      uint8_t* row = bitmap_.ScanLine(y);
      for (int x = 0; x < width_; ++x) std::swap(row[3 * x], row[3 * x + 2]);
    }
  }
  // JPEG gray samples are unsigned 8-bit values, so they are windowed as such whatever the data
  // set says.
  if (bitmap_.PixelFormat() == ze8g) {
    pixelRepresentation_ = 0;
    Window8();
  } else if (bitmap_.PixelFormat() != ze24RGB) {
    return Fail("JPEG: this colour space is not supported");
  }
  return true;
}

bool DicomReadContext::Allocate(TZEPixelFormat format) {
  if (!bitmap_.Allocate(width_, height_, format)) return Fail("the picture is too large to hold");
  return true;
}

bool DicomReadContext::Row(int y, int rows) {
  // per1 is chosen so that the last row reports nearly 100. The decoding loops stop as soon as
  // this returns false.
  progress_.per1 = 100.0 / rows;
  return DoProgress(progress_, y);
}

uint16_t DicomReadContext::MapEntry(const std::vector<uint16_t>& map, int index) const {
  // An empty table gives 0. Any index is clamped to the table, so values below the first mapped
  // value take entry 0 and values past the end take the last entry.
  if (map.empty()) return 0;
  const int i = std::clamp<int>(index, 0, static_cast<int>(map.size()) - 1);
  return map[static_cast<size_t>(i)];
}

// A stored value as a number: masked to its bits, sign-extended for signed data.
int32_t DicomReadContext::Signed(uint32_t raw, int bits) const {
  // With 12 bits, raw 0xFFF is 4,095 for unsigned data; for signed data the top bit is set, the
  // mask's complement is ORed in, and the result is -1. Bits outside the mask are dropped first.
  bits = std::clamp(bits, 1, 32);
  const uint32_t mask = bits >= 32 ? 0xFFFFFFFFu : (1u << bits) - 1;
  raw &= mask;
  if (pixelRepresentation_ == 1 && bits < 32 && (raw >> (bits - 1) & 1)) raw |= ~mask;
  return static_cast<int32_t>(raw);
}

// The first item of the modality LUT sequence: a descriptor (entries, first value mapped,
// bits) and the entries as words.
void DicomReadContext::ReadModalityLut() {
  // Cleared first, so a data set without a modality LUT falls back to intercept and slope.
  modalityLut_.clear();
  const TZEDicomTag* sequence = params_.DICOM_Tags.Find(0x0028, 0x3000);
  if (sequence == nullptr || sequence->Items.empty()) return;
  const TZEDicomTags& item = sequence->Items.front();
  const TZEDicomTag* descriptor = item.Find(0x0028, 0x3002);
  const TZEDicomTag* data = item.Find(0x0028, 0x3006);
  if (descriptor == nullptr || data == nullptr || descriptor->Data.size() < 7 ||
      data->Data.size() < 3)
    return;
  const uint8_t* d = descriptor->Data.data();
  const uint16_t count = Swap16(U16(d), 0x28);
  const uint16_t first = Swap16(U16(d + 2), 0x28);
  // The first mapped value is read as signed when the descriptor is SS or the pixel data is
  // signed, so 0xFC00 means -1024.
  const bool signedFirst = descriptor->VR == dvSS || pixelRepresentation_ == 1;
  modalityFirst_ = signedFirst ? static_cast<int16_t>(first) : int{first};
  // A count of 0 means 65,536 entries. The table never takes more entries than the data holds,
  // counting two bytes per entry without the trailing zero.
  const size_t entries = std::min<size_t>(count == 0 ? 65536 : count, (data->Data.size() - 1) / 2);
  modalityLut_.resize(entries);
  for (size_t i = 0; i < entries; ++i)
    modalityLut_[i] = Swap16(U16(data->Data.data() + 2 * i), 0x28);
}

// Whether the window defaults need the smallest and largest sample.
bool DicomReadContext::NeedsSampleRange() const {
  // A width of 0 counts as no window. A valid stored range (largest above smallest) spares the
  // scan as well.
  const bool defined =
      windowWidth_ != 0 && windowCenter_ != kUndefined && windowWidth_ != kUndefined;
  return !defined && !(hasSmallest_ && hasLargest_ && largest_ > smallest_);
}

void DicomReadContext::Defaults(double minValue, double maxValue) {
  // Width 0 is treated as no window, so both values are derived below.
  if (windowWidth_ == 0) windowCenter_ = windowWidth_ = kUndefined;
  if ((windowCenter_ == kUndefined || windowWidth_ == kUndefined) && hasSmallest_ && hasLargest_ &&
      largest_ > smallest_) {
    // The stored range, rescaled like every sample is before the window applies.
    if (modalityLut_.empty()) {
      // The window covers the stored range after rescale: intercept -1024, slope 1, range 0 to
      // 4,095 give center 1,023.5 and width 4,095.
      windowCenter_ = intercept_ + slope_ * (smallest_ + largest_) / 2.0;
      windowWidth_ = slope_ * static_cast<double>(largest_ - smallest_);
    } else {
      const double lo = Modality(static_cast<double>(smallest_));
      const double hi = Modality(static_cast<double>(largest_));
      windowCenter_ = (lo + hi) / 2;
      windowWidth_ = hi - lo;
    }
  }
  if (windowCenter_ == kUndefined || windowWidth_ == kUndefined) {
    // Last resort, the actual sample range: 0 to 255 with no rescale gives width 256 and center
    // 128.
    const double lo = Modality(minValue);
    windowWidth_ = Modality(maxValue) - lo + 1;
    windowCenter_ = lo + windowWidth_ / 2;
  }
}

void DicomReadContext::Window16() {
  // Stored bits above 16 are treated as 16, since the samples here are 16-bit words.
  const int bits = std::clamp(bitsStored_, 1, 16);
  const bool mono1 = photometric_ == "MONOCHROME1";
  int32_t lo = INT32_MAX, hi = INT32_MIN;
  if (NeedsSampleRange()) {
    // The range of the stored values, through a table of the words present.
    std::vector<uint8_t> seen(65536);
    for (int y = 0; y < height_; ++y) {
      const uint8_t* row = bitmap_.ScanLine(y);
      for (int x = 0; x < width_; ++x) seen[U16(row + 2 * x)] = 1;
    }
    for (uint32_t raw = 0; raw < 65536; ++raw)
      if (seen[raw]) {
        const int32_t v = Signed(raw, bits);
        lo = std::min(lo, v);
        hi = std::max(hi, v);
      }
  }
  Defaults(lo, hi);
  std::vector<uint16_t> lut(65536);
  // Black/white mode: the table keeps scaled sample values, and the window goes into the bitmap's
  // BlackValue and WhiteValue. The offset that moved the samples to this scale is stored in params
  // for the caller.
  if (params_.DICOM_Range == zedrSetBlackWhite) {
    const bool isSigned = pixelRepresentation_ == 1;
    // With 12 bits, h is 2,048 and max is 4,095. Signed samples are shifted up by h, so -2,048
    // becomes 0 and 2,047 becomes 4,095.
    const double h = std::ldexp(1.0, bits - 1), max = std::ldexp(1.0, bits) - 1;
    const double offset = isSigned ? h - intercept_ : -intercept_;
    params_.DICOM_WindowCenterOffset = offset;
    for (uint32_t raw = 0; raw < 65536; ++raw) {
      double c = raw & ((1u << bits) - 1);
      if (isSigned) c = Signed(raw, bits) + h;  // the most negative value becomes 0
      double s = std::trunc(c * slope_);
      s = std::clamp(s, 0.0, 65535.0);
      lut[raw] = static_cast<uint16_t>(mono1 ? max - std::min(s, max) : s);
    }
    // The window is moved to the table's scale. Unsigned data with intercept -1,024 has offset
    // 1,024, so center 40 and width 400 give black 864 and white 1,264.
    const double center = windowCenter_ + offset;
    double black = center - std::round(windowWidth_ / 2),
           white = center + std::trunc(windowWidth_ / 2);
    // MONOCHROME1 tables are inverted, so black and white are mirrored on the same scale.
    if (mono1) {
      black = max - black;
      white = max - white;
    }
    bitmap_.BlackValue = black;
    bitmap_.WhiteValue = white;
  } else {
    // Center 40, width 400 give a = trunc(40 - 0.5 - 199.5) = -160 and b = trunc(199.5 + 40 - 0.5)
    // = 239. Rescaled values from -160 to 239 map linearly onto 0 to 65,535.
    double a = std::trunc(windowCenter_ - 0.5 - (windowWidth_ - 1) / 2);
    double b = std::trunc((windowWidth_ - 1) / 2 + windowCenter_ - 0.5);
    if (b <= a) b = a + 1;  // a window of width 1 is a threshold, not a division by zero
    for (uint32_t raw = 0; raw < 65536; ++raw) {
      const double e = std::clamp(Modality(Signed(raw, bits)), a, b);
      const auto s = static_cast<uint16_t>(std::trunc((e - a) / (b - a) * 65535));
      lut[raw] = mono1 ? static_cast<uint16_t>(65535 - s) : s;
    }
  }
  // Each pixel's word is replaced by its table entry, in place.
  for (int y = 0; y < height_; ++y) {
    uint8_t* row = bitmap_.ScanLine(y);
    for (int x = 0; x < width_; ++x) {
      const uint16_t s = lut[U16(row + 2 * x)];
      row[2 * x] = static_cast<uint8_t>(s);
      row[2 * x + 1] = static_cast<uint8_t>(s >> 8);
    }
  }
}

void DicomReadContext::Window8() {
  // One byte per pixel, so a row holds width bytes.
  const int bytes = width_;
  const bool invert = photometric_ == "MONOCHROME1";
  auto value = [&](uint8_t b) {
    return pixelRepresentation_ == 1 ? static_cast<int>(static_cast<int8_t>(b)) : int{b};
  };
  // Unlike Window16, this always scans the samples; Defaults uses the result only when the window
  // is still undefined.
  int lo = 255, hi = -128;
  for (int y = 0; y < height_; ++y) {
    const uint8_t* row = bitmap_.ScanLine(y);
    for (int x = 0; x < bytes; ++x) {
      lo = std::min(lo, value(row[x]));
      hi = std::max(hi, value(row[x]));
    }
  }
  Defaults(lo, hi);
  std::array<uint8_t, 256> lut{};
  if (params_.DICOM_Range == zedrSetBlackWhite) {
    const bool isSigned = pixelRepresentation_ == 1;
    const double offset = isSigned ? 128 - intercept_ : -intercept_;
    params_.DICOM_WindowCenterOffset = offset;
    for (int raw = 0; raw < 256; ++raw) {
      // Signed bytes are shifted by 128 so that -128 becomes 0, then scaled by the slope and
      // clamped to 0 through 255.
      const double c = isSigned ? value(static_cast<uint8_t>(raw)) + 128.0 : raw;
      lut[raw] = static_cast<uint8_t>(std::clamp(std::trunc(c * slope_), 0.0, 255.0));
    }
    const double center = windowCenter_ + offset;
    bitmap_.BlackValue = center - std::round(windowWidth_ / 2);
    bitmap_.WhiteValue = center + std::trunc(windowWidth_ / 2);
  } else {
    double a = std::trunc(windowCenter_ - 0.5 - (windowWidth_ - 1) / 2);
    double b = std::trunc((windowWidth_ - 1) / 2 + windowCenter_ - 0.5);
    if (b <= a) b = a + 1;
    for (int raw = 0; raw < 256; ++raw) {
      const double e = std::clamp(Modality(value(static_cast<uint8_t>(raw))), a, b);
      lut[raw] = static_cast<uint8_t>(std::trunc((e - a) / (b - a) * 255));
    }
  }
  // Inversion is applied to the table in both modes, so MONOCHROME1 pictures come out inverted
  // either way.
  if (invert)
    for (uint8_t& v : lut) v = static_cast<uint8_t>(~v);
  for (int y = 0; y < height_; ++y) {
    uint8_t* row = bitmap_.ScanLine(y);
    for (int x = 0; x < bytes; ++x) row[x] = lut[row[x]];
  }
}

// 32-bit samples become 0.0 (black) to 1.0 (white) through the window.
void DicomReadContext::Window32f(const uint8_t* data, bool littleEndian) {
  const int64_t n = int64_t{width_} * height_;
  // Reads sample i: a double when floatBytes_ is 8, a float when it is 4, otherwise a 32-bit
  // integer, signed or not by the pixel representation. Byte order follows `littleEndian`.
  auto sample = [&](int64_t i) -> double {
    if (floatBytes_ == 8) {
      const uint8_t* p = data + 8 * i;
      const uint64_t raw = littleEndian ? uint64_t{U32(p + 4)} << 32 | U32(p)
                                        : uint64_t{U32BE(p)} << 32 | U32BE(p + 4);
      double v;
      std::memcpy(&v, &raw, 8);
      return v;
    }
    const uint8_t* p = data + 4 * i;
    const uint32_t raw = littleEndian ? U32(p) : U32BE(p);
    if (floatBytes_ == 4) {
      float v;
      std::memcpy(&v, &raw, 4);
      return v;
    }
    return pixelRepresentation_ == 1 ? static_cast<double>(static_cast<int32_t>(raw))
                                     : static_cast<double>(raw);
  };
  double lo = INFINITY, hi = -INFINITY;
  for (int64_t i = 0; i < n; ++i) {
    const double v = sample(i);
    if (!std::isfinite(v)) continue;
    lo = std::min(lo, v);
    hi = std::max(hi, v);
  }
  // With no finite sample, the range defaults to 0..0.
  if (lo > hi) lo = hi = 0;
  Defaults(lo, hi);
  // Center 0.5 and width 1 map 0 to 1 onto 0.0 to 1.0. b stays above a, so a zero-width window
  // cannot divide by zero.
  const double a = windowCenter_ - windowWidth_ / 2,
               b = std::max(a + 1e-9, windowCenter_ + windowWidth_ / 2);
  const bool invert = photometric_ == "MONOCHROME1";
  for (int y = 0; y < height_; ++y) {
    auto* row = reinterpret_cast<float*>(bitmap_.ScanLine(y));
    for (int x = 0; x < width_; ++x) {
      double v = sample(int64_t{y} * width_ + x);
      if (std::isnan(v)) v = a;  // not a number shows as black
      const double e = std::clamp(Modality(v), a, b);
      const float f = static_cast<float>((e - a) / (b - a));
      row[x] = invert ? 1.0f - f : f;
    }
    // Progress is checked per row. On abort it returns, and DecodeNative reports it through
    // IsAborting.
    if (!Row(y, height_)) return;
  }
}

// One native frame: `data` holds `size` bytes of it, missing bytes read as 0.
bool DicomReadContext::DecodeNative(const uint8_t* data, int64_t size, bool littleEndian) {
  const bool palette = photometric_ == "PALETTE COLOR";
  const bool ybr = photometric_ == "YBR_FULL";
  const bool ybr422 = photometric_ == "YBR_FULL_422";
  // Reads past `size` give 0, so a short frame decodes with its missing tail dark instead of
  // failing.
  auto at = [&](int64_t i) -> uint8_t { return i < size ? data[i] : 0; };
  auto word = [&](int64_t i) -> uint16_t {
    return littleEndian ? static_cast<uint16_t>(at(i) | at(i + 1) << 8)
                        : static_cast<uint16_t>(at(i) << 8 | at(i + 1));
  };
  const int W = width_, H = height_;
  const int stored = bitsStored_;
  // Full-range YCbCr to blue, green, red, truncated and clamped. Y, Cb and Cr of 128 each give
  // gray 128.
  auto ycc = [](int y, int cb, int cr, uint8_t* bgr) {
    auto clamp = [](double v) {
      return static_cast<uint8_t>(std::clamp(std::trunc(v), 0.0, 255.0));
    };
    bgr[2] = clamp(y + 1.402 * (cr - 128));
    bgr[1] = clamp(y - 0.34414 * (cb - 128) - 0.71414 * (cr - 128));
    bgr[0] = clamp(y + 1.772 * (cb - 128));
  };

  // Source bits run lowest first; the bitmap's bits run highest first. Pixel 0 set in the first
  // source byte gives row[0] |= 0x80.
  if (samples_ == 1 && bitsAllocated_ == 1) {
    // One bit per pixel, packed across rows, the first pixel in the lowest bit.
    if (!Allocate(ze1g)) return false;
    for (int y = 0; y < H; ++y) {
      uint8_t* row = bitmap_.ScanLine(y);
      std::memset(row, 0, static_cast<size_t>(bitmap_.Rowlen()));
      for (int x = 0; x < W; ++x) {
        const int64_t bit = int64_t{y} * W + x;
        if (at(bit / 8) >> (bit % 8) & 1) row[x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
      }
      if (!Row(y, H)) return false;
    }
    return true;
  }
  // Up to 8 stored bits, one sample per 8- or 16-bit word.
  if (samples_ == 1 && stored >= 1 && stored <= 8 &&
      (bitsAllocated_ == 8 || bitsAllocated_ == 16)) {
    const int step = bitsAllocated_ / 8;
    // Only one byte of a 16-bit word is read: the first byte in little-endian order, the second in
    // big-endian.
    const int low = step == 2 && !littleEndian ? 1 : 0;  // the byte that holds the value
    // Stored values are scaled up to 8 bits: with 6 bits, 63 << 2 gives 252.
    const int shift = 8 - stored;
    if (palette) {
      if (!Allocate(ze24RGB)) return false;
      for (int y = 0; y < H; ++y) {
        uint8_t* row = bitmap_.ScanLine(y);
        for (int x = 0; x < W; ++x) {
          // The index keeps only the stored bits, and each table's first mapped value is
          // subtracted. The entry's high byte fills red, green and blue, stored in that reverse
          // order.
          const int index = at((int64_t{y} * W + x) * step + low) & ((1 << stored) - 1);
          row[3 * x + 2] = static_cast<uint8_t>(MapEntry(rMap_, index - mapFirst_[0]) >> 8);
          row[3 * x + 1] = static_cast<uint8_t>(MapEntry(gMap_, index - mapFirst_[1]) >> 8);
          row[3 * x] = static_cast<uint8_t>(MapEntry(bMap_, index - mapFirst_[2]) >> 8);
        }
        if (!Row(y, H)) return false;
      }
      return true;
    }
    if (!Allocate(ze8g)) return false;
    for (int y = 0; y < H; ++y) {
      uint8_t* row = bitmap_.ScanLine(y);
      for (int x = 0; x < W; ++x)
        row[x] = static_cast<uint8_t>(at((int64_t{y} * W + x) * step + low) << shift);
      if (!Row(y, H)) return false;
    }
    Window8();
    return true;
  }
  // Two pixels in three bytes: 34 12 AB gives 0x234 for the first pixel (the low 4 bits of 12
  // above 34) and 0xAB1 for the second (AB above the high 4 bits of 12).
  if (samples_ == 1 && bitsAllocated_ == 12 && !palette) {
    if (!Allocate(ze16g)) return false;
    for (int y = 0; y < H; ++y) {
      uint8_t* row = bitmap_.ScanLine(y);
      for (int x = 0; x < W; ++x) {
        const int64_t i = int64_t{y} * W + x;
        const int64_t p = i / 2 * 3;
        const uint16_t v = (i & 1) ? static_cast<uint16_t>(at(p + 1) >> 4 | at(p + 2) << 4)
                                   : static_cast<uint16_t>(at(p) | (at(p + 1) & 0x0F) << 8);
        row[2 * x] = static_cast<uint8_t>(v);
        row[2 * x + 1] = static_cast<uint8_t>(v >> 8);
      }
      if (!Row(y, H)) return false;
    }
    Window16();
    return true;
  }
  // More than 8 stored bits, or 8-bit-only layouts excluded above, land here as 16-bit words.
  if (samples_ == 1 && bitsAllocated_ == 16 && stored <= 16) {
    if (palette) {
      if (!Allocate(ze48RGB)) return false;
      // Stored bits bound the palette index: 12 bits mask to 0xFFF, and the table then maps it to
      // 16-bit colour.
      const int mask = stored >= 16 ? 0xFFFF : (1 << stored) - 1;
      for (int y = 0; y < H; ++y) {
        auto* row = reinterpret_cast<TRGB48*>(bitmap_.ScanLine(y));
        for (int x = 0; x < W; ++x) {
          const int index = word((int64_t{y} * W + x) * 2) & mask;
          row[x] =
              TRGB48{MapEntry(rMap_, index - mapFirst_[0]), MapEntry(gMap_, index - mapFirst_[1]),
                     MapEntry(bMap_, index - mapFirst_[2])};
        }
        if (!Row(y, H)) return false;
      }
      return true;
    }
    if (!Allocate(ze16g)) return false;
    for (int y = 0; y < H; ++y) {
      uint8_t* row = bitmap_.ScanLine(y);
      const int64_t base = int64_t{y} * W * 2;
      // A whole row present in little-endian order is copied at once; anything else goes word by
      // word through `word`, which pads with 0.
      if (littleEndian && base + int64_t{W} * 2 <= size) {
        std::memcpy(row, data + base, static_cast<size_t>(W) * 2);
      } else {
        for (int x = 0; x < W; ++x) {
          const uint16_t v = word(base + 2 * x);
          row[2 * x] = static_cast<uint8_t>(v);
          row[2 * x + 1] = static_cast<uint8_t>(v >> 8);
        }
      }
      if (!Row(y, H)) return false;
    }
    Window16();
    return true;
  }
  // 32-bit integers and float or double data become floats from 0.0 to 1.0.
  if (samples_ == 1 && (bitsAllocated_ == 32 || floatBytes_ > 0) && !palette) {
    if (!Allocate(ze32f)) return false;
    const int bytes = floatBytes_ == 8 ? 8 : 4;
    std::vector<uint8_t> copy;
    // Window32f reads `data` directly, so a short frame is copied and padded with zeros to its
    // full size.
    if (size < int64_t{W} * H * bytes) {
      copy.assign(data, data + size);
      copy.resize(static_cast<size_t>(int64_t{W} * H * bytes), 0);
      data = copy.data();
    }
    Window32f(data, littleEndian);
    // Window32f returns nothing, so an abort during it is read from the progress flag.
    return !IsAborting(progress_);
  }
  // Colour at 8 bits: YBR_FULL_422 pairs, planar planes or interleaved triples. Stored bits below
  // 8 are scaled up as for gray.
  if (samples_ == 3 && bitsAllocated_ == 8 && stored <= 8) {
    if (!Allocate(ze24RGB)) return false;
    const int shift = 8 - std::max(stored, 1);
    const int64_t plane = int64_t{W} * H;
    for (int y = 0; y < H; ++y) {
      uint8_t* row = bitmap_.ScanLine(y);
      for (int x = 0; x < W; ++x) {
        const int64_t i = int64_t{y} * W + x;
        uint8_t c0, c1, c2;
        // Four bytes per pixel pair: Y0, Y1, Cb, Cr. An even pixel takes Y0 and an odd pixel takes
        // Y1, and both share the chroma.
        if (ybr422) {
          const int64_t p = i / 2 * 4;
          c0 = at(p + (i & 1));
          c1 = at(p + 2);
          c2 = at(p + 3);
        } else if (planar_ == 1) {
          c0 = at(i), c1 = at(plane + i), c2 = at(2 * plane + i);
        } else {
          c0 = at(3 * i), c1 = at(3 * i + 1), c2 = at(3 * i + 2);
        }
        if (ybr || ybr422) {
          ycc(c0, c1, c2, row + 3 * x);
        } else {
          row[3 * x + 2] = static_cast<uint8_t>(c0 << shift);
          row[3 * x + 1] = static_cast<uint8_t>(c1 << shift);
          row[3 * x] = static_cast<uint8_t>(c2 << shift);
        }
      }
      if (!Row(y, H)) return false;
    }
    // A window describes gray values: colour pictures keep their colours.
    return true;
  }
  // Each sample is scaled to 16 bits: 12 stored bits turn 0xFFF into 0xFFF0, and 32 stored bits
  // keep the top 16.
  if (samples_ == 3 && (bitsAllocated_ == 16 || bitsAllocated_ == 32) && stored >= 9 && !ybr422) {
    // Deep colour: each sample scaled to 16 bits.
    if (!Allocate(ze48RGB)) return false;
    const int bps = bitsAllocated_ / 8;
    const int64_t plane = int64_t{W} * H;
    auto sample = [&](int64_t index) -> uint16_t {
      const int64_t p = index * bps;
      uint32_t v = bps == 2 ? word(p)
                            : (littleEndian ? uint32_t{word(p)} | uint32_t{word(p + 2)} << 16
                                            : uint32_t{word(p)} << 16 | word(p + 2));
      const int bits = std::min(stored, bitsAllocated_);
      v &= bits >= 32 ? 0xFFFFFFFFu : (1u << bits) - 1;
      return static_cast<uint16_t>(bits >= 16 ? v >> (bits - 16) : v << (16 - bits));
    };
    for (int y = 0; y < H; ++y) {
      auto* row = reinterpret_cast<TRGB48*>(bitmap_.ScanLine(y));
      for (int x = 0; x < W; ++x) {
        const int64_t i = int64_t{y} * W + x;
        if (planar_ == 1)
          row[x] = TRGB48{sample(i), sample(plane + i), sample(2 * plane + i)};
        else
          row[x] = TRGB48{sample(3 * i), sample(3 * i + 1), sample(3 * i + 2)};
      }
      if (!Row(y, H)) return false;
    }
    return true;
  }
  // Photometric interpretations other than those above fall through to the plain paths; unknown
  // combinations of samples and bits end here.
  return Fail("this combination of samples, bits and photometric interpretation is not supported");
}

void DicomReadContext::GetImage(bool paramsOnly) {
  // Params are filled before the paramsOnly return, so a header-only read still reports size,
  // bits, frames and the rescale and window values.
  params_.BitsPerSample = bitsStored_;
  params_.SamplesPerPixel = samples_;
  params_.Width = params_.OriginalWidth = width_;
  params_.Height = params_.OriginalHeight = height_;
  params_.SetImageCount(frameCount_);
  params_.DICOM_RescaleIntercept = intercept_;
  params_.DICOM_RescaleSlope = slope_;
  params_.DICOM_WindowCenter = windowCenter_;
  params_.DICOM_WindowWidth = windowWidth_;
  if (paramsOnly) return;
  if (imagePos_ < 0)
    return;  // no pixel data: the tags alone (a JPEG thumbnail needs the JPEG reader)
  // A size of 0 means rows or columns were never given.
  if (width_ < 1 || height_ < 1 || int64_t{width_} * height_ > ZEMaxPixels) {
    Fail("the picture size is missing or too large");
    return;
  }
  // The requested frame is clamped to 0 through frameCount_ - 1.
  if (params_.ImageIndex() > frameCount_ - 1) params_.SetImageIndex(frameCount_ - 1);
  if (params_.ImageIndex() < 0) params_.SetImageIndex(0);
  params_.DICOM_WindowCenterOffset = 0;
  // The window in the first item of (0028,3110) overrides the one from the top-level tags.
  if (const TZEDicomTag* voi = params_.DICOM_Tags.Find(0x0028, 0x3110);
      voi && !voi->Items.empty()) {
    const TZEDicomTags& item = voi->Items.front();
    if (const TZEDicomTag* c = item.Find(0x0028, 0x1050))
      windowCenter_ = FirstDecimal(c->Text(), kUndefined);
    if (const TZEDicomTag* w = item.Find(0x0028, 0x1051))
      windowWidth_ = FirstDecimal(w->Text(), kUndefined);
  }

  // Read after the data set, since it needs the tag list and the pixel representation.
  ReadModalityLut();

  in_->Seek(imagePos_, TSeekOrigin::soBeginning);
  const std::string& ts = transferSyntax_;
  // An undefined length means encapsulated fragments; a defined one means native frames laid end
  // to end.
  const bool encapsulated = imageLength_ < 0;
  if (floatBytes_ > 0) {
    if (encapsulated) return void(Fail("float pixel data cannot be encapsulated"));
    // Float data sets bits allocated to 32 or 64, so that FrameBytes and DecodeNative size the
    // frame by it.
    bitsAllocated_ = 8 * floatBytes_;
  }
  std::vector<uint8_t> frame;
  if (encapsulated) {
    // Every syntax starting with this prefix is refused here.
    const bool mpeg = ts.rfind("1.2.840.10008.1.2.4.10", 0) == 0;
    if (mpeg) {
      Fail("MPEG and HEVC video in DICOM files is not decoded");
    } else if (!ReadFrameBytes(frame)) {
      // the failure is set
    } else if (ts == kRle) {
      std::vector<uint8_t> native;
      // Each compressed path first produces native little-endian bytes, then DecodeNative reads
      // them. A decoder failure has already called Fail, so DecodeNative is skipped.
      DecodeRle(frame, native) &&
          DecodeNative(native.data(), static_cast<int64_t>(native.size()), true);
    } else if (ts == "1.2.840.10008.1.2.4.57" || ts == "1.2.840.10008.1.2.4.70") {
      std::vector<uint8_t> native;
      DecodeLossless(frame, native) &&
          DecodeNative(native.data(), static_cast<int64_t>(native.size()), true);
    } else if (ts == "1.2.840.10008.1.2.4.50" || ts == "1.2.840.10008.1.2.4.51" ||
               ts == "1.2.840.10008.1.2.4.55") {
      DecodeJpeg(frame);
    } else if (ts == "1.2.840.10008.1.2.4.90" || ts == "1.2.840.10008.1.2.4.91" ||
               ts == "1.2.840.10008.1.2.4.201" || ts == "1.2.840.10008.1.2.4.202" ||
               ts == "1.2.840.10008.1.2.4.203") {
      std::vector<uint8_t> native;
      DecodeJpeg2000(frame, native) &&
          DecodeNative(native.data(), static_cast<int64_t>(native.size()), true);
    } else if (ts == "1.2.840.10008.1.2.4.80" || ts == "1.2.840.10008.1.2.4.81") {
      std::vector<uint8_t> native;
      DecodeJpegLs(frame, native) &&
          DecodeNative(native.data(), static_cast<int64_t>(native.size()), true);
    } else {
      Fail("pixel data compressed with transfer syntax " +
           (ts.empty() ? std::string("(none)") : ts) + " cannot be decoded");
    }
  } else {
    const int64_t frameBytes = FrameBytes();
    // Frames are laid end to end: frame 2 of 393,216-byte frames starts 786,432 bytes into the
    // value.
    const int64_t offset = frameBytes * params_.ImageIndex();
    // 8-bit samples in words of a big-endian data set come in swapped pairs, counted
    // from the start of the value: read from an even offset and one byte more.
    const bool swapPairs = !littleEndian_ && bitsAllocated_ == 8 && pixelVR_ == dvOW;
    // Swapping goes by pairs counted from the value start. An odd offset starts the read one byte
    // earlier, so the pairs line up, and one more byte is read at the end.
    const int64_t lead = swapPairs ? offset & 1 : 0;
    // A frame may run up to two bytes past the value or the file. The missing bytes then read as 0
    // in DecodeNative.
    if (frameBytes <= 0 || (imageLength_ > 0 && offset + frameBytes > imageLength_ + 2)) {
      Fail("the frame size disagrees with the pixel data");
    } else if (imagePos_ + offset + frameBytes > size_ + 2) {
      Fail("the pixel data does not fit in the file");
    } else {
      in_->Seek(imagePos_ + offset - lead, TSeekOrigin::soBeginning);
      frame.resize(static_cast<size_t>(lead + frameBytes + (swapPairs ? 1 : 0)));
      const int64_t got =
          std::max<int64_t>(0, in_->Read(frame.data(), static_cast<int64_t>(frame.size())));
      if (swapPairs)
        for (size_t i = 0; i + 1 < frame.size(); i += 2) std::swap(frame[i], frame[i + 1]);
      // Only bytes actually read are passed on, never more than one frame, and the shortfall reads
      // as 0.
      DecodeNative(frame.data() + lead, std::min(got - lead, frameBytes), littleEndian_);
    }
  }
  // Written again after decoding, because the windowing may have derived or replaced the values.
  params_.DICOM_WindowCenter = windowCenter_;
  params_.DICOM_WindowWidth = windowWidth_;
}

void DicomReadContext::Run(bool paramsOnly) {
  ReadHeader();
  // Rescale and a nonzero window start from the caller's params. Tags in the data set replace them
  // as ApplyContext reads them.
  intercept_ = params_.DICOM_RescaleIntercept;
  slope_ = params_.DICOM_RescaleSlope;
  if (params_.DICOM_WindowCenter != 0) windowCenter_ = params_.DICOM_WindowCenter;
  if (params_.DICOM_WindowWidth != 0) windowWidth_ = params_.DICOM_WindowWidth;
  // Tags and error text are cleared so that nothing from an earlier read remains. Fail keeps the
  // first message, so the text must start empty.
  params_.DICOM_Tags.Clear();
  params_.DICOM_ErrorText.clear();
  // Reads the whole top-level data set, or up to the pixel data, straight into params.DICOM_Tags.
  const Stop stop = ReadTags(params_.DICOM_Tags, size_, 0, true);
  if (IsAborting(progress_)) return;
  // A data set yielding no tag at all, whether it ended in an error or not, is not taken as DICOM.
  if (stop == Stop::kError && params_.DICOM_Tags.Tags.empty()) {
    Fail("not a DICOM data set");
    return;
  }
  if (params_.DICOM_Tags.Tags.empty()) {
    Fail("not a DICOM data set");
    return;
  }
  GetImage(paramsOnly);
}

}  // namespace

void DecodeDicomStream(TZEStream& stream, TIOParams& params, TZEBitmap& bitmap, bool paramsOnly,
                       TProgressRec& progress) {
  // One context per call, so no state carries between decodes.
  DicomReadContext context(stream, params, bitmap, progress);
  context.Run(paramsOnly);
}

void ReadDICOMStream(TZEStream& stream, TZEBitmap& bitmap, TIOParams& params,
                     TProgressRec& progress, bool preview) {
  // `preview` maps to paramsOnly: a preview reads the tags and header values without decoding
  // pixels.
  DecodeDicomStream(stream, params, bitmap, preview, progress);
}

}  // namespace zet
