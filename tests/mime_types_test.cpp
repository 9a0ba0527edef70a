#include "loader/mime_types.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "imaging/format_ids.h"
#include "loader/registry.h"

namespace zet {
namespace {

// A registry row without MIME types would leave its files out of the desktop's
// associations once its reader registers.
TEST(MimeTypes, EveryRegistryExtensionHasAType) {
  for (const TZEFileFormatInfo& info : FileFormatRegistry()) {
    size_t start = 0;
    while (start < info.Extensions.size()) {
      const size_t end = std::min(info.Extensions.find(';', start), info.Extensions.size());
      const std::string ext = info.Extensions.substr(start, end - start);
      const TMimeTypeRow* row = MimeTypeRowOf(ext);
      ASSERT_NE(row, nullptr) << info.FullName << " ." << ext;
      EXPECT_NE(row->type.find('/'), std::string_view::npos) << ext;
      // A type we define is one we install.
      EXPECT_TRUE(row->comment.empty() || row->ownGlob) << ext;
      start = end + 1;
    }
  }
}

TEST(MimeTypes, FormatsAndExtensions) {
  struct Case {
    int format;
    std::vector<std::string> types;
  };
  const Case cases[] = {
      {ioJPEG, {"image/jpeg"}},
      {ioTGA, {"image/x-tga"}},  // six extensions, one type
      {ioPXM,
       {"image/x-portable-anymap", "image/x-portable-pixmap", "image/x-portable-graymap",
        "image/x-portable-bitmap"}},
      {ioBMP, {"image/bmp", "image/rle"}},
      {ioDCX, {"image/x-dcx"}},
      {ioBMPRAW, {}},  // no extension
      {12345, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(MimeTypesOfFormat(c.format), c.types) << c.format;
  EXPECT_EQ(MimeTypesOfFormat(ioRAW).size(), 35u);  // one per camera

  ASSERT_NE(MimeTypeRowOf(".Dcx"), nullptr);
  EXPECT_EQ(MimeTypeRowOf(".Dcx")->type, "image/x-dcx");
  EXPECT_EQ(MimeTypeRowOf("xyz"), nullptr);
  EXPECT_EQ(MimeTypeRowOf(""), nullptr);
}

// What the desktop entry lists follows what this build reads.
TEST(MimeTypes, ReadableRowsFollowTheReaders) {
  const std::vector<const TMimeTypeRow*> rows = ReadableMimeTypeRows();
  ASSERT_FALSE(rows.empty());
  bool png = false;
  for (const TMimeTypeRow* row : rows) {
    EXPECT_TRUE(IsReadableExtension(std::string(row->extension))) << row->extension;
    png = png || row->type == "image/png";
  }
  EXPECT_TRUE(png);
  for (const TMimeTypeRow* row : rows) EXPECT_NE(row->type, "image/svg+xml");
}

}  // namespace
}  // namespace zet
