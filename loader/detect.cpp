/*
 * Recognises an image format by testing a stream's first bytes through a Probe, which reads
 * relative to the starting position and puts the stream back there when it goes away. Detect runs
 * its header tests in a fixed order, and the first that holds gives the format id, so an earlier,
 * looser test wins over a later one. Plug-in TryFunctions, the raw plug-in and the platform codecs
 * come last. DetectFileFormat then weighs the extension: a row for an external format decides
 * alone, and the mode says how content and extension are reconciled.
 */
#include "loader/detect.h"

#include "formats/raw.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <optional>
#include <vector>

#include "codecs/heif.h"
#include "codecs/jxl.h"
#include "codecs/webp.h"
#include "formats/dds.h"
#include "formats/tiff_ifd.h"
#include "imaging/streams.h"
#include "loader/registry.h"

namespace zet {

namespace {

// Random access to the stream's bytes relative to where detection started, through a
// small window so that the usual header tests cost one read.
class Probe {
 public:
  // The window starts empty (fill 0), so the first small Read always loads it; size_ counts only
  // the bytes from the start onward.
  explicit Probe(TZEStream& stream)
      : stream_(stream), start_(stream.Position()), size_(stream.Size() - start_) {}
  // Every Read that misses the window seeks the stream, so this destructor is what puts the
  // caller's position back, also when a test raises.
  ~Probe() { stream_.Seek(start_, TSeekOrigin::soBeginning); }

  int64_t Size() const { return size_; }
  int64_t Start() const { return start_; }
  TZEStream& Stream() { return stream_; }

  bool Read(int64_t offset, size_t n, void* out) {
    // Checks n against size_ - offset rather than offset + n, so a huge n cannot overflow: with
    // size 10, offset 8 and n 4, 4 > 2 fails.
    if (offset < 0 || offset > size_ || static_cast<int64_t>(n) > size_ - offset) return false;
    // Requests larger than the window bypass it and leave it as it was.
    if (n > kWindow) {
      stream_.Seek(start_ + offset, TSeekOrigin::soBeginning);
      return stream_.ReadExact(out, static_cast<int64_t>(n));
    }
    // A miss reloads the window at the requested offset: with the window at 0 holding 4096 bytes,
    // a 2-byte read at 5000 reloads from 5000. A short read leaves windowFill_ smaller and fails
    // when n does not fit.
    if (offset < windowStart_ || offset + static_cast<int64_t>(n) > windowStart_ + windowFill_) {
      windowStart_ = offset;
      window_.resize(kWindow);
      stream_.Seek(start_ + offset, TSeekOrigin::soBeginning);
      const int64_t want = std::min<int64_t>(kWindow, size_ - offset);
      windowFill_ = stream_.Read(window_.data(), want);
      if (static_cast<int64_t>(n) > windowFill_) return false;
    }
    std::memcpy(out, window_.data() + (offset - windowStart_), n);
    return true;
  }
  // One byte, or -1 past the end.
  int Byte(int64_t offset) {
    uint8_t b;
    return Read(offset, 1, &b) ? b : -1;
  }
  bool Equals(int64_t offset, const char* text) {
    const size_t n = std::strlen(text);
    uint8_t buf[32];
    // Texts longer than 32 bytes never match.
    return n <= sizeof buf && Read(offset, n, buf) && std::memcmp(buf, text, n) == 0;
  }
  bool U16LE(int64_t offset, uint32_t& v) { return Get(offset, 2, false, v); }
  bool U16BE(int64_t offset, uint32_t& v) { return Get(offset, 2, true, v); }
  bool U32LE(int64_t offset, uint32_t& v) { return Get(offset, 4, false, v); }
  bool U32BE(int64_t offset, uint32_t& v) { return Get(offset, 4, true, v); }
  // The first bytes as a zero-terminated text of at most `maxLen` characters.
  std::string Text(size_t maxLen) {
    // Stops at a zero byte or at the end, so Text(5) == "JFIF" means the four letters followed by
    // a zero byte or the end of data.
    std::string s;
    for (size_t i = 0; i < maxLen; ++i) {
      const int b = Byte(static_cast<int64_t>(i));
      if (b <= 0) break;
      s += static_cast<char>(b);
    }
    return s;
  }

 private:
  static constexpr size_t kWindow = 4096;
  bool Get(int64_t offset, int n, bool bigEndian, uint32_t& v) {
    uint8_t b[4];
    if (!Read(offset, static_cast<size_t>(n), b)) return false;
    v = 0;
    // Builds the value most significant byte first: bytes 01 02 give 0x0102 big-endian and 0x0201
    // little-endian, where i = 0 takes b[1].
    for (int i = 0; i < n; ++i) v = (v << 8) | b[bigEndian ? i : n - 1 - i];
    return true;
  }

  TZEStream& stream_;
  int64_t start_;
  int64_t size_;
  std::vector<uint8_t> window_;
  int64_t windowStart_ = 0;
  int64_t windowFill_ = 0;
};

bool IsII_MM(Probe& p) {
  return p.Equals(0, "II") || p.Equals(0, "MM");
}

bool RawSignature(Probe& p) {
  // Byte gives -1 beyond the end, so each offset test below fails rather than matching past the
  // data.
  if (p.Size() <= 16) return false;
  const bool order = IsII_MM(p);
  if (order && (p.Equals(2, "RO") || p.Equals(2, "OR") || p.Equals(2, "RS"))) return true;
  if (p.Equals(0, "FUJIFILM") || p.Equals(1, "MRM")) return true;
  if (order && p.Equals(8, "CR")) return true;
  return order && p.Byte(6) == 'H' && p.Byte(11) == 'C' && p.Byte(12) == 'D' && p.Byte(13) == 'R';
}

// The first directory of a TIFF-structured stream, read through a small buffer. Without a
// given header, the stream's own header says where it is; that header must carry the
// TIFF version (42) or the BigTIFF one (43).
bool ReadFirstDirectory(Probe& p, TZETIFFIFDReader& dir, const TTIFFHeader* header = nullptr) {
  // Seeks to the start before wrapping: with relative positions the wrapper's 0 is then the
  // detection start, so the header's directory offset counts from there.
  p.Stream().Seek(p.Start(), TSeekOrigin::soBeginning);
  TZEBufferedReadStream buffered(p.Stream(), true, 1024);
  if (!header) {
    // The first two bytes pick the order: "II" reads the version little-endian, anything else
    // big-endian.
    uint32_t version;
    if (!(p.Equals(0, "II") ? p.U16LE(2, version) : p.U16BE(2, version)) ||
        (version != 42 && version != 43))
      return false;
  }
  // Clears whatever an earlier call, such as the HD Photo test, left in the reader.
  dir = TZETIFFIFDReader{};
  uint64_t first = 0;
  int count = 0;
  const bool read =
      ReadTIFFHeader(buffered, dir, header, first) && dir.ReadIFD(0, count, first, false);
  // The buffer goes away with this call: later questions see only the values held in the
  // entries themselves.
  dir.Stream = nullptr;
  return read;
}

bool Has(const TZETIFFIFDReader& dir, uint16_t tag) {
  return dir.FindTAG(tag) >= 0;
}

// Three independent cases on the first directory's tags make it count as raw; the first two also
// check the entry's type and count.
bool RawDirectory(Probe& p, TZETIFFIFDReader& dir) {
  if (!IsII_MM(p)) return false;
  if (const int i = dir.FindTAG(50706);
      i >= 0 && dir.GetDataType(i) == ttBYTE && dir.GetDataNum(i) == 4)
    return true;
  if (const int i = dir.FindTAG(262);
      i >= 0 && dir.GetDataType(i) == ttSHORT && dir.GetDataNum(i) == 1) {
    const uint64_t v = dir.GetItem(i, 0);
    if (v == 32803 || v == 34892) return true;
  }
  // Both tags must be present, and tags 256 and 257 must both exist with first values under 200.
  if (Has(dir, 330) && Has(dir, 37398)) {
    const int w = dir.FindTAG(256), h = dir.FindTAG(257);
    if (w >= 0 && h >= 0 && dir.GetItem(w, 0) < 200 && dir.GetItem(h, 0) < 200) return true;
  }
  return false;
}

// kind is the type word the directory must carry: Detect passes 1 for icons and 2 for cursors.
// Size 23 asks for the 6-byte header, one 16-byte entry and at least one byte more.
bool IconDirectory(Probe& p, uint32_t kind) {
  uint32_t reserved, type, count;
  if (p.Size() < 23 || !p.U16LE(0, reserved) || !p.U16LE(2, type) || !p.U16LE(4, count) ||
      reserved != 0 || type != kind || count == 0)
    return false;
  for (uint32_t i = 0; i < count; ++i) {
    const int64_t entry = 6 + 16 * static_cast<int64_t>(i);
    uint32_t size, offset;
    if (p.Byte(entry + 3) != 0 || !p.U32LE(entry + 8, size) || !p.U32LE(entry + 12, offset))
      return false;
    // Each entry's data must be non-empty and start after that entry: the first entry, at 6, needs
    // an offset of 22 or more.
    if (size == 0 || offset < static_cast<uint64_t>(entry + 16)) return false;
  }
  return true;
}

bool TargaHeader(Probe& p) {
  uint32_t w, h;
  // Byte gives -1 beyond the end, which fails every list below, so a stream under 17 bytes never
  // passes on depth.
  const int colourMapType = p.Byte(1), imageType = p.Byte(2), depth = p.Byte(16);
  if (!p.U16LE(12, w) || !p.U16LE(14, h)) return false;
  const bool typeOk = imageType == 1 || imageType == 2 || imageType == 3 || imageType == 9 ||
                      imageType == 10 || imageType == 11;
  const bool depthOk =
      depth == 1 || depth == 4 || depth == 8 || depth == 16 || depth == 24 || depth == 32;
  return typeOk && depthOk && (colourMapType == 0 || colourMapType == 1) && w != 0 && h != 0;
}

// A portable-anymap header: among the first 501 tokens (runs of letters and digits; a
// comment, from "#" to the end of the line, counts as one), the first that is no comment is
// "P1".."P6" and the next two are numbers above zero; all but P1 and P4 need one more
// token, the maximum sample value, whatever it says.
bool AnymapHeader(Probe& p) {
  constexpr int kMaxTokens = 501;
  constexpr int64_t kScanLimit = 64 * 1024;  // a header of endless blanks is no header
  const int64_t end = std::min(p.Size(), kScanLimit);
  size_t fields = 0;  // tokens that are no comment
  size_t needed = 3;
  int64_t i = 0;
  // tokens counts comments too, so a header after 501 comments is not found.
  for (int tokens = 0; tokens < kMaxTokens && i < end;) {
    const int b = p.Byte(i);
    // Stops before the line break; the next pass skips it as a non-alphanumeric byte.
    if (b == '#') {
      while (i < end && p.Byte(i) != '\n' && p.Byte(i) != '\r') ++i;
      ++tokens;
      continue;
    }
    if (!std::isalnum(b)) {
      ++i;
      continue;
    }
    std::string token;
    // Only the first 16 characters are kept for the checks; the rest of a long token is still
    // consumed.
    for (; i < end && std::isalnum(p.Byte(i)); ++i)
      if (token.size() < 16) token += static_cast<char>(p.Byte(i));
    ++tokens;
    ++fields;
    // Trace of "P6 640 480 255": P6 sets needed to 4, 640 and 480 pass as numbers, and 255 is the
    // fourth field, so the test returns true. "P1 0 5" fails on "0".
    if (fields == 1) {
      if (token.size() != 2 || token[0] != 'P' || token[1] < '1' || token[1] > '6') return false;
      if (token[1] != '1' && token[1] != '4') needed = 4;
    } else if (fields <= 3) {
      const auto digit = [](char c) { return c >= '0' && c <= '9'; };
      if (!std::all_of(token.begin(), token.end(), digit) ||
          std::all_of(token.begin(), token.end(), [](char c) { return c == '0'; }))
        return false;
    }
    // Fields after the third are not checked, so the maximum value may be any token.
    if (fields == needed) return true;
  }
  return false;
}

bool MultiPagePCX(Probe& p) {
  uint32_t magic;
  if (!p.U32LE(0, magic) || magic != 0x3ADE68B1) return false;
  // An offset table follows the magic word: up to 1024 entries, ended by a zero, each pointing
  // inside the stream. A table running past the data fails; 1024 non-zero entries pass.
  for (int i = 1; i <= 1024; ++i) {
    uint32_t offset;
    if (!p.U32LE(4 * static_cast<int64_t>(i), offset)) return false;
    if (offset == 0) break;
    if (offset >= p.Size()) return false;
  }
  return true;
}

bool WindowsMetafile(Probe& p) {
  uint32_t magic, type, headerSize, zero;
  int64_t at = 0;
  // When that word is present the header is tested 22 bytes on; otherwise at 0.
  if (p.U32LE(0, magic) && magic == 0x9AC6CDD7) at = 22;
  return p.U16LE(at, type) && p.U16LE(at + 2, headerSize) && p.U16LE(at + 16, zero) && type == 1 &&
         headerSize == 9 && zero == 0;
}

bool EnhancedMetafile(Probe& p) {
  uint32_t type, signature;
  return p.U32LE(0, type) && p.U32LE(40, signature) && type == 1 && signature == 0x464D4520;
}

bool Photoshop(Probe& p) {
  uint32_t version, channels, depth, mode;
  return p.Equals(0, "8BPS") && p.U16BE(4, version) && p.U16BE(12, channels) &&
         p.U16BE(22, depth) && p.U16BE(24, mode) && (version == 1 || version == 2) &&
         channels >= 1 && channels <= 24 && depth >= 1 && depth <= 16 && mode < 10;
}

// Highest vector-object file version this build knows of.
constexpr char kVectorObjectsVersion = '9';

// at lets the combined-file test look for the vector part at an offset; the version byte follows
// the three letters.
bool VectorObjects(Probe& p, int64_t at) {
  const int version = p.Byte(at + 3);
  return p.Equals(at, "ZEV") && version >= '1' && version <= kVectorObjectsVersion;
}

// The count follows the 13-letter name and must be positive as a signed value.
bool LayerFile(Probe& p, int64_t at) {
  uint32_t layers;
  return p.Equals(at, "ZETVIEWLAYERS") && p.U32LE(at + 13, layers) &&
         static_cast<int32_t>(layers) > 0;
}

// The first test that holds decides, so moving a test changes what ambiguous data is called.
int Detect(Probe& p) {
  const int64_t size = p.Size();
  // Size thresholds keep the early tests off tiny streams; later tests rely on Probe failing past
  // the end instead.
  if (size > 12 && p.Text(5) == "JFIF") return ioJPEG;
  if (size > 13 && p.Equals(0, "GIF")) return ioGIF;
  if (size > 12 && p.Text(5) == "PCX2") return ioPCX;
  if (size > 4 && p.Text(4) == "PCX") return ioPCX;
  if (size > 14 && p.Equals(0, "BM")) return ioBMP;
  // This loose test comes before the TIFF tests, so streams it accepts never reach them.
  if (size > 128 && p.Byte(0) == 0x0A && p.Byte(1) <= 5) return ioPCX;
  if (size > 12 && p.Text(5) == "TIFF") return ioTIFF;

  TZETIFFIFDReader dir;
  uint32_t a, b, c;
  // HD Photo has its own version word, so only the byte order and the offset are taken.
  if (size > 8 && p.Equals(0, "II") && p.U32LE(4, a)) {
    // Ver 0 in a given header skips the version check in ReadFirstDirectory; a zero offset is
    // refused first.
    const TTIFFHeader hdp{.Id = 0x4949, .Ver = 0, .PosIFD = a};
    if (a != 0 && ReadFirstDirectory(p, dir, &hdp) && Has(dir, 48256) && Has(dir, 48257) &&
        Has(dir, 48129) && Has(dir, 48320) && Has(dir, 48321))
      return ioHDP;
  }
  // A TIFF-structured stream with tags 256 and 257 whose directory is not raw is TIFF, unless its
  // first bytes carry a raw signature; a raw directory falls through to the later tests.
  if (size > 20 && ReadFirstDirectory(p, dir) && Has(dir, 256) && Has(dir, 257) &&
      !RawDirectory(p, dir))
    return RawSignature(p) ? ioRAW : ioTIFF;

  if (size > 8 && p.Byte(0) == 0x89 && p.Equals(1, "PNG")) return ioPNG;
  if (p.Equals(128, "DICM")) return ioDICOM;
  if (IconDirectory(p, 1)) return ioICO;
  if (IconDirectory(p, 2)) return ioCUR;
  if (TargaHeader(p)) return ioTGA;
  if (AnymapHeader(p)) return ioPXM;
  if (p.U32BE(0, a) && p.U32BE(4, b) && p.U32BE(8, c) && a == 12 && b == 0x6A502020 &&
      c == 0x0D0A870A)
    return ioJP2;
  if (p.U16BE(0, a) && p.U16BE(2, b) && a == 0xFF4F && b == 0xFF51) return ioJ2K;
  if (p.Equals(0, "RIFF") && p.Equals(8, "AVI ")) return ioAVI;
  if (MultiPagePCX(p)) return ioDCX;
  if (WindowsMetafile(p)) return ioWMF;
  if (EnhancedMetafile(p)) return ioEMF;
  if (Photoshop(p)) return ioPSD;
  if (VectorObjects(p, 0)) return ioZEV;
  if (LayerFile(p, 0)) return ioZEN;
  // A combined file: a little-endian offset a within the stream, a layer file at 4 and vector
  // objects at a.
  if (p.U32LE(0, a) && a <= size && LayerFile(p, 4) && VectorObjects(p, a)) return ioALL;
  // Looks for FF D8 FF at any of the first 150 offsets unless the stream starts like a raw file;
  // -1 past the end never matches.
  if (!RawSignature(p)) {
    for (int64_t at = 0; at < 150; ++at)
      if (p.Byte(at) == 0xFF && p.Byte(at + 1) == 0xD8 && p.Byte(at + 2) == 0xFF) return ioJPEG;
  }
  // Plug-in readers answer for themselves; built-in rows never claim a stream here.
  for (const TZEFileFormatInfo& info : FileFormatRegistry()) {
    // Each try gets the stream back at the detection start, whatever the previous one read.
    if (!info.TryFunction) continue;
    p.Stream().Seek(p.Start(), TSeekOrigin::soBeginning);
    if (info.TryFunction(p.Stream(), info.FileType)) return info.FileType;
  }
  // The raw plug-in, when it is there, knows cameras no signature above covers.
  p.Stream().Seek(p.Start(), TSeekOrigin::soBeginning);
  if (IsRawStream(p.Stream())) return ioRAW;
  // The platform codecs, in their rows' order: DDS, HEIF, then the catch-all row's formats.
  TZEStream& s = p.Stream();
  // One seek serves the checks below; each runs only when its registry row is present, and the
  // catch-all also needs an available library.
  s.Seek(p.Start(), TSeekOrigin::soBeginning);
  if (FileFormatInfoById(ioDDS) && IsDDSStream(s)) return ioDDS;
  if (FileFormatInfoById(ioHEIF) && IsHeifStream(s, false)) return ioHEIF;
  if (FileFormatInfoById(ioWIC) &&
      ((WebPAvailable() && IsWebPStream(s)) || (HeifAvailable() && IsHeifStream(s, true)) ||
       (JxlAvailable() && IsJxlStream(s))))
    return ioWIC;
  // No format found; the Probe's destructor restores the position.
  return 0;
}

}  // namespace

// Anything a test raises ends as 0; the Probe is destroyed during unwinding, so the position is
// still restored.
int DetectStreamFormat(TZEStream& stream) {
  try {
    Probe probe(stream);
    return Detect(probe);
  } catch (const std::exception&) {
    return 0;
  }
}

// Unlike DetectStreamFormat, this and IsCameraRawDirectory let exceptions through.
bool IsCameraRawSignature(TZEStream& stream) {
  Probe probe(stream);
  return RawSignature(probe);
}

bool IsCameraRawDirectory(TZEStream& stream) {
  Probe probe(stream);
  TZETIFFIFDReader dir;
  return ReadFirstDirectory(probe, dir) && RawDirectory(probe, dir);
}

int DetectFileFormat(const std::string& fileName, TDetectMode mode) {
  std::error_code ec;
  // With the error_code overload, a file-system error counts as a missing file instead of raising.
  if (fileName.empty() || !std::filesystem::exists(fileName, ec)) return 0;
  int content = 0;
  // An open or read failure leaves content 0; the extension rules below still apply.
  try {
    TZEWideFileStream stream(fileName, fmOpenRead | fmShareDenyWrite);
    content = DetectStreamFormat(stream);
  } catch (const std::exception&) {
    content = 0;
  }
  const std::string extension = ExtractFileExt(fileName);
  const TZEFileFormatInfo* row = FileFormatInfoByExtension(extension);
  // A row for an external format wins over the content in every mode.
  if (row && !row->InternalFormat) return row->FileType;
  // A TIFF-structured file with a raw row's extension is raw.
  if (content == ioTIFF && row && row->FileType == ioRAW) return ioRAW;
  switch (mode) {
    case dmContentOnly:
      break;
    case dmVerifyExtension:
      // Example: content ICO with extension row CUR gives CUR; content PNG with a JPEG row gives
      // 0.
      if (content != 0 && row) {
        // An icon and a cursor share their layout: the extension tells which it is.
        const bool iconRow = row->FileType == ioICO || row->FileType == ioCUR;
        if ((content == ioICO || content == ioCUR) && iconRow) {
          content = row->FileType;
        } else if (content != row->FileType) {
          content = 0;
        }
      } else if (content != 0 && !(content == ioAVI && extension == ".avi")) {
        // Without a row, only content AVI with ".avi" survives; content 0 stays 0.
        content = 0;
      }
      break;
    case dmContentThenExtension:
      if (content == 0 && row) content = row->FileType;
      break;
  }
  return content;
}

}  // namespace zet
