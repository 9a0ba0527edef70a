/*
 * Checks the text codec and the shared helpers: decoding by byte order mark and encoding in each
 * supported encoding, cutting UTF-8 text to a count of UTF-16 units, counting and picking
 * separated fields, message boxes captioned with the product title, converting a file in place to
 * UTF-16 big-endian, and deleting and size-limited reading of files. MessageRecorder captures the
 * boxes the helpers raise, and TempDir gives each file test its own folder.
 */
#include "app/core/common_func.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "app/core/messages.h"
#include "app/core/text_codec.h"
#include "test_util.h"

namespace zet {
namespace {

using testing::MessageRecorder;
using testing::TempDir;

// Each case pairs raw bytes with the text and encoding DecodeWithBom must report. Bytes without a
// recognised mark are read as Windows-1252, so 0x80 becomes the euro sign, and empty input gives
// empty text in that encoding.
TEST(TextCodecTest, DecodesByByteOrderMark) {
  struct Case {
    std::vector<uint8_t> bytes;
    std::string text;
    TTextEncoding encoding;
  };
  const Case cases[] = {
      {{'a', 0x80, 0xE4, 0x81}, "a€ä\u0081", TTextEncoding::teAnsi},
      {{0xEF, 0xBB, 0xBF, 0xCE, 0xB1, 'x'}, "αx", TTextEncoding::teUtf8},
      {{0xFF, 0xFE, 0xB1, 0x03, 'x', 0}, "αx", TTextEncoding::teUtf16LE},
      {{0xFE, 0xFF, 0x03, 0xB1, 0, 'x', 0x7F}, "αx", TTextEncoding::teUtf16BE},  // odd byte dropped
      {{0xFF, 0xFE, 0x3D, 0xD8, 0x00, 0xDE}, "😀", TTextEncoding::teUtf16LE},
      {{0xFF, 0xFE, 0x00, 0xD8, 'a', 0}, "\uFFFDa", TTextEncoding::teUtf16LE},  // lone surrogate
      {{}, "", TTextEncoding::teAnsi},
  };
  // EXPECT_EQ does not stop the loop, so every failing case is reported, not only the first.
  for (const Case& c : cases) {
    const TDecodedText d = DecodeWithBom(c.bytes);
    EXPECT_EQ(d.text, c.text);
    EXPECT_EQ(d.encoding, c.encoding);
  }
}

// The text mixes a two-byte umlaut, the three-byte euro sign, a four-byte emoji that needs a
// surrogate pair in UTF-16, and CRLF. A round trip in each Unicode encoding therefore covers every
// UTF-8 sequence length and shows that line breaks are kept as they are.
TEST(TextCodecTest, EncodesAndReadsBackInEveryEncoding) {
  const std::string text = "Öffnen € 😀\r\n";
  for (const auto enc :
       {TTextEncoding::teUtf8, TTextEncoding::teUtf16LE, TTextEncoding::teUtf16BE}) {
    const TDecodedText d = DecodeWithBom(EncodeText(text, enc));
    EXPECT_EQ(d.text, text);
    EXPECT_EQ(d.encoding, enc);
  }
  // Windows-1252 keeps what it can hold and marks the rest.
  EXPECT_EQ(DecodeWithBom(EncodeText("Öffnen € α", TTextEncoding::teAnsi)).text, "Öffnen € ?");
  // The big-endian form starts with the mark FE FF and stores ä (U+00E4) as the single unit 00 E4.
  EXPECT_EQ(EncodeText("ä", TTextEncoding::teUtf16BE), (std::vector<uint8_t>{0xFE, 0xFF, 0, 0xE4}));
  // Broken UTF-8 never reaches a file as such.
  EXPECT_EQ(DecodeUtf8(std::vector<uint8_t>{'a', 0xC3, 'b', 0xF0, 0x9F}), "a\uFFFDb\uFFFD\uFFFD");
}

// The limit counts UTF-16 code units, not bytes or code points. α is one unit but two UTF-8 bytes,
// so a limit of 2 keeps two of them. 😀 is two units, so with a limit of 2 only "a" fits and the
// pair is dropped whole rather than split.
TEST(TextCodecTest, CutsAtUtf16UnitsWithoutSplittingCharacters) {
  EXPECT_EQ(CutToUtf16Units("abcdef", 4), "abcd");
  EXPECT_EQ(CutToUtf16Units("ααα", 2), "αα");
  EXPECT_EQ(CutToUtf16Units("a😀b", 2), "a");  // the pair needs two units
  EXPECT_EQ(CutToUtf16Units("a😀b", 3), "a😀");
  EXPECT_EQ(CutToUtf16Units("", 3), "");
}

// A separator that does not occur, or an empty separator, gives one field. Blank or empty text
// gives zero fields and an empty field. Adjacent separators enclose an empty field, and a field
// number past the end yields empty text. Blanks inside a field are kept, and "::" counts as one
// separator.
TEST(CommonFuncTest, CountsAndSplitsFields) {
  struct Case {
    std::string text;
    std::string sep;
    int count;
    uint16_t n;
    std::string field;
  };
  const Case cases[] = {
      {"1.0.0.0", ".", 4, 1, "1"},   {"1.0.0.0", ".", 4, 2, "0"},  {"a.b.c", ".", 3, 2, "b"},
      {"a.b.c", ".", 3, 3, "c"},     {"a.b.c", ".", 3, 4, ""},     {"   ", ".", 0, 1, ""},
      {"", ".", 0, 1, ""},           {"abc", ".", 1, 1, "abc"},    {"a..b", ".", 3, 2, ""},
      {"a::b::c", "::", 3, 3, "c"},  {"a::b::c", "::", 3, 2, "b"}, {".a.", ".", 3, 1, ""},
      {" x . y ", ".", 2, 2, " y "}, {"abc", "", 1, 1, "abc"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CountFields(c.text, c.sep), c.count) << c.text;
    EXPECT_EQ(GetField(c.text, c.sep, c.n), c.field) << c.text << " #" << c.n;
  }
}

// Field numbers start at 1. Field 0 shows exactly one information box and returns the literal text
// "error" instead of a field.
TEST(CommonFuncTest, FieldZeroTellsTheUserAndGivesError) {
  MessageRecorder rec;
  EXPECT_EQ(GetField("a.b", ".", 0), "error");
  ASSERT_EQ(rec.messages.size(), 1u);
  EXPECT_EQ(rec.messages[0].icon, TMsgIcon::miInformation);
  EXPECT_EQ(rec.messages[0].text, "Elemente zählen bei 1 beginnen!");
}

// The global application title is changed here and restored at the end, so later tests see the
// title they started with.
TEST(CommonFuncTest, MessageBoxesCarryTheProductTitle) {
  const std::string oldTitle = ApplicationTitle();
  SetApplicationTitle("OSTREL Zetview");
  MessageRecorder rec;
  // A non-empty function name goes in front as its own line. An empty name leaves the text exactly
  // as given.
  ShowFuncError("actMailExecute", "Fehler\r\nNo client");
  ShowFuncError("", "plain");
  ShowInfo("hello");
  ASSERT_EQ(rec.messages.size(), 3u);
  EXPECT_EQ(rec.messages[0].text, "Funktion: actMailExecute\r\nFehler\r\nNo client");
  EXPECT_EQ(rec.messages[0].icon, TMsgIcon::miError);
  EXPECT_EQ(rec.messages[1].text, "plain");
  EXPECT_EQ(rec.messages[2].icon, TMsgIcon::miInformation);
  for (const TMessage& m : rec.messages) EXPECT_EQ(m.caption, "OSTREL Zetview");
  // A title that matches no row of the table is used as it stands.
  SetApplicationTitle("Something else");
  EXPECT_EQ(ProductTitle(), "Something else");
  SetApplicationTitle(oldTitle);
}

// Bytes with no mark are read as Windows-1252, so 0xE4 comes back as ä, and the rewritten file
// starts with FE FF. A second conversion leaves the file byte for byte the same. A missing path
// and a directory both throw EZEFileError.
TEST(CommonFuncTest, ConvertsToUtf16BigEndianAndReportsMissingFiles) {
  TempDir dir;
  const std::string path = dir / "OstrelZET.ini";
  testing::WriteBytes(path, {'[', 'A', ']', '\n', 'k', '=', 0xE4, '\n'});
  EXPECT_TRUE(ConvertFileToUnicode(path));
  const auto bytes = testing::ReadBytes(path);
  ASSERT_GE(bytes.size(), 2u);
  EXPECT_EQ(bytes[0], 0xFE);
  EXPECT_EQ(bytes[1], 0xFF);
  EXPECT_EQ(DecodeWithBom(bytes).text, "[A]\nk=ä\n");
  // Converting again changes nothing.
  EXPECT_TRUE(ConvertFileToUnicode(path));
  EXPECT_EQ(testing::ReadBytes(path), bytes);

  EXPECT_THROW(ConvertFileToUnicode(dir / "missing.ini"), EZEFileError);
  std::filesystem::create_directory(dir / "folder.ini");
  EXPECT_THROW(ConvertFileToUnicode(dir / "folder.ini"), EZEFileError);
}

// DeleteFileSilent returns true only when it removed a regular file. A second call on the same
// name and a call on a directory both return false, and the directory stays. ReadFileBytes throws
// when the file exceeds the limit, and a limit equal to the size is accepted.
TEST(CommonFuncTest, VersionDeletionAndSizeLimit) {
  EXPECT_EQ(GetFileVersionText(), "1.0.0.0");
  EXPECT_EQ(CountFields(GetFileVersionText(), "."), 4);

  TempDir dir;
  testing::WriteString(dir / "f", "x");
  EXPECT_TRUE(DeleteFileSilent(dir / "f"));
  EXPECT_FALSE(std::filesystem::exists(dir / "f"));
  EXPECT_FALSE(DeleteFileSilent(dir / "f"));
  std::filesystem::create_directory(dir / "d");
  EXPECT_FALSE(DeleteFileSilent(dir / "d"));
  EXPECT_TRUE(std::filesystem::exists(dir / "d"));

  testing::WriteString(dir / "big", std::string(100, 'x'));
  EXPECT_THROW(ReadFileBytes(dir / "big", 99), EZEFileError);
  EXPECT_EQ(ReadFileBytes(dir / "big", 100).size(), 100u);
}

}  // namespace
}  // namespace zet
