/*
 * Tests the in-memory settings file TMemIniFile and its integer parser. The tests cover how
 * numbers are parsed, case-insensitive lookups across repeated sections, defaults and booleans,
 * and a write and reread that keeps the file's encoding. They also check that junk or empty files
 * still load while a folder or an oversized file raises EZEFileError. File tests work in a
 * temporary folder and compare the raw bytes.
 */
#include "app/core/mem_ini.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "app/core/common_func.h"
#include "test_util.h"

namespace zet {
namespace {

using testing::TempDir;

// ParseIniInteger accepts an optional sign, decimal digits, or hex after "$" or "0x". Hex is taken
// as a 32-bit pattern, so $FFFFFFFF gives -1, while decimal outside int range gives nullopt. Empty
// text, a bare sign or prefix, and any trailing characters also give nullopt.
TEST(MemIniTest, ParsesIntegersAsTheSettingsStoreThem) {
  struct Case {
    const char* text;
    std::optional<int> value;
  };
  const Case cases[] = {{"0", 0},
                        {"1", 1},
                        {"-50", -50},
                        {"+7", 7},
                        {"$1F", 31},
                        {"0x10", 16},
                        {"$FFFFFFFF", -1},
                        {"2147483647", 2147483647},
                        {"-2147483648", INT32_MIN},
                        {"2147483648", std::nullopt},
                        {"", std::nullopt},
                        {"abc", std::nullopt},
                        {"1 2", std::nullopt},
                        {"12abc", std::nullopt},
                        {"-", std::nullopt},
                        {"$", std::nullopt},
                        {"99999999999999999999", std::nullopt}};
  for (const Case& c : cases) EXPECT_EQ(ParseIniInteger(c.text), c.value) << c.text;
}

// SetText parses text with no file behind it. Sections whose names differ only in case act as one:
// SkinName is found in the later "[general]", while for the repeated WindowTop the first key wins.
// Blanks around keys and values are trimmed, as " 120 " reads as 120.
TEST(MemIniTest, ReadsCaseInsensitiveWithDefaultsAndBooleans) {
  TMemIniFile ini("");
  ini.SetText(
      "stray=before any section\r\n"
      "; a comment\n"
      "[General]\n"
      "  WindowTop = 120 \n"
      "WindowMax=abc\n"
      "OLMail=2\n"
      "Flag=0\n"
      "[LANG]\n"
      "DE=Deutsch\n"
      "EN=English\n"
      "[general]\n"
      "SkinName=Ubuntu (internal)\n"
      "windowtop=999\n");
  EXPECT_EQ(ini.ReadInteger("GENERAL", "WINDOWTOP", 50), 120);  // the first key wins
  EXPECT_EQ(ini.ReadString("GENERAL", "SkinName", ""), "Ubuntu (internal)");
  // A boolean is read through the integer parser: a non-number gives the default, 0 gives false,
  // and any other number gives true.
  EXPECT_TRUE(ini.ReadBool("GENERAL", "WindowMax", true));  // not a number: the default
  EXPECT_FALSE(ini.ReadBool("GENERAL", "WindowMax", false));
  EXPECT_TRUE(ini.ReadBool("GENERAL", "OLMail", false));  // any value but 0
  EXPECT_FALSE(ini.ReadBool("GENERAL", "Flag", true));
  EXPECT_EQ(ini.ReadInteger("GENERAL", "Missing", 900), 900);
  EXPECT_EQ(ini.ReadString("NOSUCH", "x", "d"), "d");
  EXPECT_EQ(ini.ReadSectionValues("lang"), (std::vector<std::string>{"DE=Deutsch", "EN=English"}));
  EXPECT_TRUE(ini.ReadSectionValues("NOSUCH").empty());
}

// Writes a new UTF-16BE file. The second WriteString differs only in case, so it replaces the EL
// value instead of adding a key. Reading the file back detects the encoding from the byte order
// mark.
TEST(MemIniTest, RoundTripKeepsTheEncodingItWasReadWith) {
  TempDir dir;
  const std::string path = dir / "s.ini";
  TMemIniFile first(path, TTextEncoding::teUtf16BE);
  EXPECT_FALSE(first.FileExisted());
  first.WriteString("LANG", "EL", "Ελληνική");
  first.WriteInteger("GENERAL", "WindowWidth", 1200);
  first.WriteBool("GENERAL", "WindowMax", true);
  first.WriteString("lang", "el", "Greek");  // same key, other case: replaced
  first.UpdateFile();

  const auto bytes = testing::ReadBytes(path);
  ASSERT_GE(bytes.size(), 2u);
  EXPECT_EQ(bytes[0], 0xFE);
  EXPECT_EQ(bytes[1], 0xFF);

  TMemIniFile second(path);
  EXPECT_TRUE(second.FileExisted());
  EXPECT_EQ(second.Encoding(), TTextEncoding::teUtf16BE);
  EXPECT_EQ(second.ReadString("LANG", "EL", ""), "Greek");
  EXPECT_EQ(second.ReadInteger("GENERAL", "WindowWidth", 0), 1200);
  EXPECT_EQ(second.ReadString("GENERAL", "WindowMax", ""), "1");
  // Rewriting the unchanged file gives exactly the same bytes.
  second.UpdateFile();
  EXPECT_EQ(testing::ReadBytes(path), bytes);

  // An 8-bit file stays 8-bit.
  testing::WriteBytes(path, {'[', 'A', ']', '\n', 'k', '=', 0xE4, '\n'});
  TMemIniFile ansi(path);
  EXPECT_EQ(ansi.Encoding(), TTextEncoding::teAnsi);
  EXPECT_EQ(ansi.ReadString("A", "k", ""), "ä");
  ansi.UpdateFile();
  EXPECT_EQ(testing::ReadBytes(path), (std::vector<uint8_t>{'[', 'A', ']', '\r', '\n', 'k', '=',
                                                            0xE4, '\r', '\n', '\r', '\n'}));
}

// A junk file still loads, with missing keys giving their defaults, and an empty file counts as
// existing. A folder, or a file one byte over kMaxTextFileSize, throws EZEFileError when
// constructed.
TEST(MemIniTest, BadFilesReadCleanlyOrRaise) {
  TempDir dir;
  // Binary junk reads as some text without harm.
  std::vector<uint8_t> junk(4096);
  // Because 37 is odd, i * 37 + 11 runs through every byte value once in each 256 bytes.
  for (size_t i = 0; i < junk.size(); ++i) junk[i] = static_cast<uint8_t>(i * 37 + 11);
  testing::WriteBytes(dir / "junk.ini", junk);
  TMemIniFile ini(dir / "junk.ini");
  EXPECT_EQ(ini.ReadInteger("GENERAL", "WindowTop", 50), 50);

  testing::WriteString(dir / "empty.ini", "");
  EXPECT_TRUE(TMemIniFile(dir / "empty.ini").FileExisted());

  std::filesystem::create_directory(dir / "dir.ini");
  EXPECT_THROW(TMemIniFile(dir / "dir.ini"), EZEFileError);

  testing::WriteString(dir / "huge.ini", std::string(kMaxTextFileSize + 1, 'x'));
  EXPECT_THROW(TMemIniFile(dir / "huge.ini"), EZEFileError);
}

}  // namespace
}  // namespace zet
