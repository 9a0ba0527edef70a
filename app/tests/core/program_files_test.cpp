/*
 * Checks how LocateProgramFiles finds the data and library folders from the executable's folder. A
 * build folder that holds the settings file serves as both. A bin folder whose relative share
 * folder holds the settings file counts as an installed tree. A share folder without that file
 * does not.
 */
#include "app/core/program_files.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "app/tests/core/test_util.h"

namespace zet {
namespace {

TEST(ProgramFiles, BuildFolderAndInstalledTree) {
  const testing::TempDir dir;
  std::filesystem::create_directories(dir / "build/app");
  std::filesystem::create_directories(dir / "usr/bin");
  std::filesystem::create_directories(dir / "usr/share/zetview");
  testing::WriteString(dir / "build/app/OstrelZET.ini", "");
  testing::WriteString(dir / "usr/share/zetview/OstrelZET.ini", "");
  // A share/zetview without the shipped settings is not this program's data folder.
  std::filesystem::create_directories(dir / "other/bin");
  std::filesystem::create_directories(dir / "other/share/zetview");

  // The build folder holds the settings file itself, so both results are that folder with a
  // trailing slash, and neither relative path is followed.
  const TProgramFiles build =
      LocateProgramFiles(dir / "build/app", "../share/zetview", "../lib/zetview");
  EXPECT_EQ(build.dataDir, dir / "build/app/");
  EXPECT_EQ(build.libraryDir, dir / "build/app/");
  EXPECT_FALSE(build.installed);

  // A trailing slash on the executable folder changes nothing, and the library folder is resolved
  // even though it was never created.
  const TProgramFiles installed =
      LocateProgramFiles(dir / "usr/bin/", "../share/zetview", "../lib/x86_64-linux-gnu/zetview");
  EXPECT_EQ(installed.dataDir, dir / "usr/share/zetview/");
  EXPECT_EQ(installed.libraryDir, dir / "usr/lib/x86_64-linux-gnu/zetview/");
  EXPECT_TRUE(installed.installed);

  EXPECT_FALSE(
      LocateProgramFiles(dir / "other/bin", "../share/zetview", "../lib/zetview").installed);
}

}  // namespace
}  // namespace zet
