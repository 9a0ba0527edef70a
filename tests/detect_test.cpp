/*
 * Checks format detection and the format registry against inputs built byte by byte. Small
 * builders (Pad, Text, Put16, Put32, Tiff, Icon) assemble headers in memory, Detect runs
 * DetectStreamFormat over them, and each test walks a table of named cases so a failed expectation
 * reports its case. Further tests cover IsCameraRawSignature, DetectFileFormat on files written
 * into a TempDir under its three modes, and the registry's rows, extension lookups and names,
 * including the catch-all row that follows the WICFileTypes setting. An expected 0 means no format
 * was recognised.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cctype>
#include <filesystem>
#include <fstream>

#include "codecs/heif.h"
#include "imaging/settings.h"
#include "imaging/streams.h"
#include "loader/detect.h"
#include "loader/registry.h"

namespace zet {
namespace {

using Bytes = std::vector<uint8_t>;

// Grows b with zero bytes to at least size; a size below the current length leaves b as it is, so
// Pad(b, 0) changes nothing.
Bytes Pad(Bytes b, size_t size) {
  b.resize(std::max(b.size(), size), 0);
  return b;
}
// The bytes of s without a terminator, zero-padded to size. A literal passed here becomes a
// std::string that stops at its first NUL, so Text("\0MRM", 20) is twenty zero bytes.
Bytes Text(const std::string& s, size_t size = 0) {
  return Pad(Bytes(s.begin(), s.end()), size);
}
std::string Repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}
// Writes the low 16 bits of v at offset at, low byte first unless be, zero-extending b when it is
// too short; Put16(b, 0, 0xFF4F, true) writes FF 4F.
void Put16(Bytes& b, size_t at, uint32_t v, bool be = false) {
  if (b.size() < at + 2) b.resize(at + 2);
  b[at + (be ? 1 : 0)] = v & 0xFF;
  b[at + (be ? 0 : 1)] = (v >> 8) & 0xFF;
}
// Byte i of v, counting from the least significant, lands at at + i, or at at + 3 - i when be; b
// is zero-extended to hold all four bytes.
void Put32(Bytes& b, size_t at, uint32_t v, bool be = false) {
  if (b.size() < at + 4) b.resize(at + 4);
  for (int i = 0; i < 4; ++i) b[at + (be ? 3 - i : i)] = (v >> (8 * i)) & 0xFF;
}

// A little-endian TIFF with one directory holding the given (tag, type, count, value) entries.
struct Entry {
  // type decides how Tiff writes value: 3 as 16 bits, 1 as a single byte, any other type as 32
  // bits.
  uint16_t tag, type;
  uint32_t count, value;
};
// The directory starts at `ifd`; bytes between the header and it are zero.
Bytes Tiff(const std::vector<Entry>& entries, const std::string& order = "II", uint32_t ifd = 8) {
  // Any order string other than "MM" is written little-endian, though its two bytes still go into
  // the header as given.
  const bool be = order == "MM";
  // The order bytes, then zeros up to the directory offset, so the fields written next overwrite
  // bytes 2 to 7 and a larger ifd leaves a zero gap that a case can fill.
  Bytes b = Text(order, ifd);
  Put16(b, 2, 42, be);
  Put32(b, 4, ifd, be);
  Put16(b, ifd, static_cast<uint32_t>(entries.size()), be);
  size_t at = ifd + 2;
  for (const Entry& e : entries) {
    Put16(b, at, e.tag, be);
    Put16(b, at + 2, e.type, be);
    Put32(b, at + 4, e.count, be);
    // A type 3 value fills only the first two of the four value bytes; the next entry or the
    // trailing offset extends b past the rest.
    if (e.type == 3)
      Put16(b, at + 8, e.value, be);
    else if (e.type == 1)
      b.resize(at + 12), b[at + 8] = static_cast<uint8_t>(e.value);
    else
      Put32(b, at + 8, e.value, be);
    // Each directory entry is 12 bytes: tag, type, count and value.
    at += 12;
  }
  // A next-directory offset of zero ends the chain. With two entries at ifd 8 the entries span 10
  // to 33, this offset 34 to 37, and the padding below brings b to 102 bytes.
  Put32(b, at, 0, be);
  return Pad(b, at + 4 + 64);
}

// An icon directory: a reserved word, kind (the cases use 1 for ioICO and 2 for ioCUR) and an
// image count of 1, then one 16-byte entry of 16 by 16 pixels whose last field is the offset of
// the image data. The default 22 is 6 + 16, the first byte past the directory; the case with 21
// points inside it and expects 0.
Bytes Icon(uint16_t kind, uint32_t offset = 22) {
  Bytes b(6 + 16, 0);
  Put16(b, 2, kind);
  Put16(b, 4, 1);
  b[6] = 16, b[7] = 16;
  Put32(b, 6 + 8, 40);
  Put32(b, 6 + 12, offset);
  return Pad(b, 64);
}

// Runs stream detection from position 0 of the bytes and returns the detected id, 0 when nothing
// matched.
int Detect(const Bytes& b) {
  TZEMemoryStream s(b.data(), b.size());
  return DetectStreamFormat(s);
}

TEST(DetectTest, EveryContentTestInOrder) {
  // The JPEG start bytes FF D8 FF behind 100 spaces, and below behind 150; the cases expect the
  // first found and the second not, so detection searches only a bounded stretch.
  Bytes jpegLate(200, 0x20);
  jpegLate[100] = 0xFF, jpegLate[101] = 0xD8, jpegLate[102] = 0xFF;
  Bytes jpegTooLate(200, 0x20);
  jpegTooLate[150] = 0xFF, jpegTooLate[151] = 0xD8, jpegTooLate[152] = 0xFF;
  Bytes pcx(200, 0);
  pcx[0] = 0x0A, pcx[1] = 5;
  // The marker "DICM" at offset 128 after a zero preamble, 140 bytes in all.
  Bytes dicom = Text("", 140);
  std::copy_n("DICM", 4, dicom.begin() + 128);
  Bytes tga(40, 0);
  tga[2] = 2, tga[16] = 24, tga[12] = 4, tga[14] = 3;
  Bytes jp2;
  Put32(jp2, 0, 12, true), Put32(jp2, 4, 0x6A502020, true), Put32(jp2, 8, 0x0D0A870A, true);
  Bytes j2k;
  Put16(j2k, 0, 0xFF4F, true), Put16(j2k, 2, 0xFF51, true);
  Bytes dcx;
  // A header word, one page offset of 12 and a zero entry ending the page list, padded to 40
  // bytes; dcxBad moves the page offset to 4000, beyond the 40 bytes, and must not be taken for
  // DCX.
  Put32(dcx, 0, 0x3ADE68B1), Put32(dcx, 4, 12), Put32(dcx, 8, 0), dcx = Pad(dcx, 40);
  Bytes dcxBad = dcx;
  Put32(dcxBad, 4, 4000);
  Bytes wmf = Text("", 40);
  Put16(wmf, 0, 1), Put16(wmf, 2, 9);
  Bytes placeable = Text("", 60);
  Put32(placeable, 0, 0x9AC6CDD7), Put16(placeable, 22, 1), Put16(placeable, 24, 9);
  Bytes emf = Text("", 60);
  Put32(emf, 0, 1), Put32(emf, 40, 0x464D4520);
  // The "8BPS" signature followed by big-endian header fields at offsets 4, 12, 22 and 24.
  Bytes psd = Text("8BPS", 40);
  Put16(psd, 4, 1, true), Put16(psd, 12, 3, true), Put16(psd, 22, 8, true), Put16(psd, 24, 3, true);
  // The 13-character signature, then a 32-bit 2 at offset 13, inside the 20 bytes.
  Bytes zen = Text("ZETVIEWLAYERS", 20);
  Put32(zen, 13, 2);
  // A 32-bit 21 followed by the first 17 bytes of zen (signature and its number) and "ZEV3"; 21 is
  // 4 + 17, the offset where the "ZEV3" block begins.
  Bytes all = Text("", 4);
  Put32(all, 0, 21);
  all.insert(all.end(), zen.begin(), zen.begin() + 17);
  for (char c : std::string("ZEV3")) all.push_back(static_cast<uint8_t>(c));
  // Width and height entries, both type 3; the "without a size" case shows a directory needs both
  // to count as TIFF.
  const Entry w{256, 3, 1, 640}, h{257, 3, 1, 480};

  struct Case {
    const char* name;
    Bytes bytes;
    int expected;
  };
  // Each case pairs bytes with the id expected from Detect; several rows differ from a valid one
  // by a single field.
  const Case cases[] = {
      {"JFIF stream header", Text("JFIF", 20), ioJPEG},
      {"JFIF needs a terminator", Text("JFIFX", 20), 0},
      {"GIF", Text("GIF89a", 20), ioGIF},
      {"GIF too short", Text("GIF89a", 13), 0},
      {"PCX2 stream header", Text("PCX2", 20), ioPCX},
      {"PCX stream header", Text("PCX", 8), ioPCX},
      {"BMP", Text("BM", 15), ioBMP},
      {"BMP of 14 bytes", Text("BM", 14), 0},
      {"PCX", pcx, ioPCX},
      {"TIFF stream header", Text("TIFF", 20), ioTIFF},
      {"HD Photo",
       Tiff({{48256, 4, 1, 0},
             {48257, 4, 1, 0},
             {48129, 4, 1, 0},
             {48320, 4, 1, 0},
             {48321, 4, 1, 0}}),
       ioHDP},
      {"TIFF little-endian", Tiff({w, h}), ioTIFF},
      {"TIFF big-endian", Tiff({w, h}, "MM"), ioTIFF},
      {"TIFF without a size", Tiff({w}), 0},
      {"TIFF with raw signature",
       [&] {
         // The directory moves to 16 so bytes 8 and 9 of the zero gap can carry "CR"; that turns
         // an otherwise valid TIFF into ioRAW.
         Bytes b = Tiff({w, h}, "II", 16);
         b[8] = 'C', b[9] = 'R';
         return b;
       }(),
       ioRAW},
      {"DNG directory is not TIFF", Tiff({w, h, {50706, 1, 4, 0x01}}), 0},
      {"raw photometric is not TIFF", Tiff({w, h, {262, 3, 1, 32803}}), 0},
      {"small raw preview is not TIFF",
       Tiff({{256, 3, 1, 160}, {257, 3, 1, 120}, {330, 4, 1, 0}, {37398, 1, 4, 0}}), 0},
      {"PNG", Pad({0x89, 'P', 'N', 'G', 13, 10, 26, 10}, 9), ioPNG},
      {"DICOM", dicom, ioDICOM},
      {"ICO", Icon(1), ioICO},
      {"CUR", Icon(2), ioCUR},
      {"icon offset inside its directory", Icon(1, 21), 0},
      {"Targa", tga, ioTGA},
      {"PNM", Text("P6\n# a comment 9 9\n  640 480\n255\n"), ioPXM},
      {"PNM zero width", Text("P5 0 480 255 "), 0},
      {"PNM bad magic", Text("P7 640 480 255 "), 0},
      {"PGM without its maximum value", Text("P5 640 480"), 0},
      {"PBM has no maximum value", Text("P4 640 480"), ioPXM},
      // Comments count among the 501 tokens the header must lie in.
      {"PNM as token 501", Text(Repeat("#\n", 497) + "P6 1 1 255"), ioPXM},
      {"PNM as token 502", Text(Repeat("#\n", 498) + "P6 1 1 255"), 0},
      {"JP2", Pad(jp2, 20), ioJP2},
      {"J2K", Pad(j2k, 20), ioJ2K},
      {"AVI", Text("RIFF\0\0\0\0AVI LIST", 20), 0},  // "\0" ends the literal early
      {"AVI",
       [] {
         // "AVI " is copied in because a literal with embedded NULs cannot pass through Text.
         Bytes b = Text("RIFF", 12);
         std::copy_n("AVI ", 4, b.begin() + 8);
         return b;
       }(),
       ioAVI},
      {"DCX", dcx, ioDCX},
      {"DCX page beyond the end", dcxBad, 0},
      {"WMF", wmf, ioWMF},
      {"placeable WMF", placeable, ioWMF},
      {"EMF", emf, ioEMF},
      {"PSD", psd, ioPSD},
      {"vector objects", Text("ZEV2", 8), ioZEV},
      {"layers", zen, ioZEN},
      {"layers and objects", all, ioALL},
      {"JPEG after 100 bytes", jpegLate, ioJPEG},
      {"JPEG after 150 bytes", jpegTooLate, 0},
      {"empty", {}, 0},
      {"one byte", {0xFF}, 0},
  };
  // Every case runs even after a failure; the streamed name identifies which one failed.
  for (const Case& c : cases) EXPECT_EQ(Detect(c.bytes), c.expected) << c.name;
}

TEST(DetectTest, LeavesThePositionAndReadsOnlyInsideTheStream) {
  Bytes b = Text("xxxxGIF89a", 40);
  TZEMemoryStream s(b.data(), b.size());
  // The GIF signature starts at 4, so detection reads from the current position, and the check
  // after it expects that position unchanged.
  s.SetPosition(4);
  EXPECT_EQ(DetectStreamFormat(s), ioGIF);
  EXPECT_EQ(s.Position(), 4);

  // A directory whose entry count runs past the end, and one that points at itself.
  Bytes runaway = Tiff({{256, 3, 1, 1}, {257, 3, 1, 1}});
  // Overwrites the directory's entry count with 4000, which at 12 bytes an entry would run far
  // past the 102-byte buffer.
  Put16(runaway, 8, 4000);
  EXPECT_EQ(Detect(runaway), 0);
  Bytes farOffset = Tiff({{256, 3, 1, 1}, {257, 3, 1, 1}});
  // A first-directory offset near the top of the 32-bit range, far beyond the buffer.
  Put32(farOffset, 4, 0xFFFFFFF0);
  EXPECT_EQ(Detect(farOffset), 0);
  // Every prefix of a recognised header is handled without reading outside it.
  const Bytes tiff = Tiff({{256, 3, 1, 1}, {257, 3, 1, 1}});
  // Results are ignored; the loop only requires that every length from 0 to the full buffer can be
  // detected and returns.
  for (size_t n = 0; n <= tiff.size(); ++n) Detect(Bytes(tiff.begin(), tiff.begin() + n));
}

TEST(DetectTest, RawSignatures) {
  struct Case {
    Bytes head;
    bool raw;
  };
  // "II" and 0x2A, with "H" at 6 and "CDR" at 11 to 13, padded to 20 bytes; the plain "II*\0"
  // header below lacks these marks and is not raw.
  Bytes hdr = Text("II\x2A", 20);
  hdr[6] = 'H', hdr[11] = 'C', hdr[12] = 'D', hdr[13] = 'R';
  const Case cases[] = {
      {Text("IIRO", 20), true},
      {Text("MMOR", 20), true},
      {Text("FUJIFILMCCD", 20), true},
      {Text("\0MRM", 20), false},
      {Text("IIRS", 17), true},
      {Text("IIRS", 16), false},
      {hdr, true},
      {Text("II*\0", 20), false},
  };
  // Built by hand because Text("\0MRM") would stop at the NUL: here the first byte is zero and the
  // signature follows, while the "\0MRM" case above is twenty zeros and expects false.
  Bytes mrm = Text("xMRM", 20);
  mrm[0] = 0;
  EXPECT_TRUE([&] {
    TZEMemoryStream s(mrm.data(), mrm.size());
    return IsCameraRawSignature(s);
  }());
  for (const Case& c : cases) {
    TZEMemoryStream s(c.head.data(), c.head.size());
    EXPECT_EQ(IsCameraRawSignature(s), c.raw);
  }
}

// A uniquely named directory under /tmp for the files one test writes, removed with its contents
// when the object goes out of scope.
class TempDir {
 public:
  TempDir() {
    // mkdtemp replaces the trailing XXXXXX in place, so the name must be a writable array.
    char name[] = "/tmp/zet-detect-XXXXXX";
    path_ = mkdtemp(name);
  }
  ~TempDir() { std::filesystem::remove_all(path_); }
  // Writes b as a binary file named name inside the directory and returns its path; the ofstream
  // is a temporary closed at the end of its statement, so the file is complete before the path is
  // returned.
  std::string Write(const std::string& name, const Bytes& b) const {
    const std::string path = (path_ / name).string();
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), b.size());
    return path;
  }

 private:
  std::filesystem::path path_;
};

TEST(DetectTest, FileModesCombineContentAndExtension) {
  TempDir dir;
  Bytes jpeg(64, 0);
  jpeg[0] = 0xFF, jpeg[1] = 0xD8, jpeg[2] = 0xFF;
  const Entry w{256, 3, 1, 640}, h{257, 3, 1, 480};
  struct Case {
    std::string name;
    Bytes bytes;
    int contentOnly, verify, thenExtension;
  };
  // The three columns are the results under dmContentOnly, dmVerifyExtension and
  // dmContentThenExtension. Per the table, content-only ignores the name; verify gives 0 when name
  // and content disagree, and between an icon and a cursor answers with the name's kind;
  // content-then-extension falls back to the extension only when the content gives 0, as for
  // camera.dng and empty.bmp.
  const Case cases[] = {
      {"photo.gif", jpeg, ioJPEG, 0, ioJPEG},
      {"photo.JPG", jpeg, ioJPEG, ioJPEG, ioJPEG},
      {"pointer.cur", Icon(1), ioICO, ioCUR, ioICO},
      {"icon.ico", Icon(2), ioCUR, ioICO, ioCUR},
      {"icon.png", Icon(1), ioICO, 0, ioICO},
      {"camera.nef", Tiff({w, h}), ioRAW, ioRAW, ioRAW},
      {"camera.dng", Tiff({w, h, {50706, 1, 4, 1}}), 0, 0, ioRAW},
      {"photo.xyz", jpeg, ioJPEG, 0, ioJPEG},
      {"notes.txt", Text("hello"), 0, 0, 0},
      {"clip.avi",
       [] {
         Bytes b = Text("RIFF", 12);
         std::copy_n("AVI ", 4, b.begin() + 8);
         return b;
       }(),
       ioAVI, ioAVI, ioAVI},
      {"empty.bmp", {}, 0, 0, ioBMP},
  };
  for (const Case& c : cases) {
    const std::string path = dir.Write(c.name, c.bytes);
    EXPECT_EQ(DetectFileFormat(path, dmContentOnly), c.contentOnly) << c.name;
    EXPECT_EQ(DetectFileFormat(path, dmVerifyExtension), c.verify) << c.name;
    EXPECT_EQ(DetectFileFormat(path, dmContentThenExtension), c.thenExtension) << c.name;
  }
  // An empty path and a missing file give 0 even with ".bmp", so the extension fallback needs a
  // file that opens; empty.bmp above shows a zero-length one is enough.
  EXPECT_EQ(DetectFileFormat("", dmContentThenExtension), 0);
  EXPECT_EQ(DetectFileFormat("/no/such/file.bmp", dmContentThenExtension), 0);
}

TEST(RegistryTest, RowsExtensionsAndNames) {
  const auto& rows = FileFormatRegistry();
  // The platform formats follow SVG, each where this build has its decoder.
  std::vector<int> platform = {ioDDS};
  if (HeifAvailable()) platform.push_back(ioHEIF);
  if (!DefaultWICFileTypes().empty()) platform.push_back(ioWIC);
  // 26 fixed rows, TIFF first, ioBMPRAW sixth and SVG last, then ioDDS, with ioHEIF and ioWIC
  // following only where this build supplies them.
  ASSERT_EQ(rows.size(), 26u + platform.size());
  EXPECT_EQ(rows.front().FileType, ioTIFF);
  EXPECT_EQ(rows[5].FileType, ioBMPRAW);
  EXPECT_EQ(rows[25].FileType, ioSVG);
  for (size_t i = 0; i < platform.size(); ++i) EXPECT_EQ(rows[26 + i].FileType, platform[i]);
  EXPECT_EQ(FileFormatInfoById(ioBMP)->FullName, "Windows Bitmap");
  // HD Photo is detected from content but has no registry row, so the lookup gives nullptr.
  EXPECT_EQ(FileFormatInfoById(ioHDP), nullptr);
  EXPECT_EQ(FileFormatInfoById(ioBMPRAW)->SuitableExtension, "");

  struct Case {
    const char* extension;
    int id;
  };
  // Per these cases the leading dot is optional and case does not matter; ".avi" has no id here
  // although AVI content is detected, and "" and "." give 0.
  for (const Case& c :
       {Case{".TIF", ioTIFF}, Case{"tiff", ioTIFF}, Case{".Jpe", ioJPEG}, Case{".rle", ioBMP},
        Case{".mpg", ioMPEG}, Case{".MPEG", ioMPEG}, Case{".wmv", ioWMV}, Case{".avi", 0},
        Case{".nef", ioRAW}, Case{".psb", ioPSD}, Case{".v2", ioDICOM}, Case{".xyz", 0},
        Case{"", 0}, Case{".", 0}})
    EXPECT_EQ(FormatFromExtension(c.extension), c.id) << c.extension;

  EXPECT_TRUE(IsReadableExtension(".bmp"));
  EXPECT_FALSE(IsReadableExtension(".pdf"));
  EXPECT_FALSE(IsReadableExtension(".svg"));
  // ".avi" is readable only when the second argument is true.
  EXPECT_FALSE(IsReadableExtension(".avi"));
  EXPECT_TRUE(IsReadableExtension(".AVI", true));
  // The extension is lower-cased and taken from the last path component only, so the dot in "a.b"
  // does not count and "/a.b/photo" gives "".
  EXPECT_EQ(ExtractFileExt("/a.b/photo.JPG"), ".jpg");
  if (HeifAvailable()) {
    EXPECT_EQ(FormatFromExtension(".HEIC"), ioHEIF);
    EXPECT_TRUE(IsReadableExtension(".heif"));
  }
  EXPECT_EQ(ExtractFileExt("/a.b/photo"), "");

  // FileTypeStr gives the registry's full name, adds "(RLE)" for an RLE-compressed bitmap, and
  // gives "" for id 0.
  TIOParams p;
  p.FileType = ioBMP;
  p.BMP_Compression = ioBMP_RLE;
  EXPECT_EQ(FileTypeStr(p), "Windows Bitmap (RLE)");
  p.FileType = ioPNG;
  EXPECT_EQ(FileTypeStr(p), "Portable Network Graphics");
  p.FileType = 0;
  EXPECT_EQ(FileTypeStr(p), "");
}

// The catch-all row answers for the extensions of the WICFileTypes setting as it is at
// the time of the lookup: patterns with "*" and "." are taken apart and upper-cased.
TEST(RegistryTest, CatchAllRowFollowsTheSetting) {
  if (!FileFormatInfoById(ioWIC)) GTEST_SKIP() << "no platform codec library in this build";
  // A reference to the global setting, restored from saved before the last two checks; EXPECT
  // macros do not return early, so a failure above still reaches the restore.
  std::string& types = ZEGlobalSettings().WICFileTypes;
  const std::string saved = types;
  // Two patterns separated by ";", one in mixed case; the lookups below match either case.
  types = "*.xyz;*.Qoi";
  EXPECT_EQ(FormatFromExtension(".xyz"), ioWIC);
  EXPECT_EQ(FormatFromExtension("qoi"), ioWIC);
  // ".webp" is absent from the replaced setting, so the row answers from the setting as it stands
  // when called.
  EXPECT_EQ(FormatFromExtension(".webp"), 0);
  types = saved;
  EXPECT_EQ(FormatFromExtension(".xyz"), 0);
  // The row's Extensions string is the saved setting with every "*" and "." dropped and the rest
  // upper-cased, separators kept: "*.xyz;*.Qoi" would give "XYZ;QOI".
  EXPECT_EQ(FileFormatInfoById(ioWIC)->Extensions, [&] {
    std::string e;
    for (char c : saved)
      if (c != '*' && c != '.') e += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return e;
  }());
}

}  // namespace
}  // namespace zet
