// Where the program's own files are. A build folder or an unpacked copy keeps everything
// beside the executable; an installed program keeps its data in <prefix>/share/zetview
// and its plug-ins in its library folder, both found from the executable's own place so
// the tree works under any prefix.
#pragma once

#include <string>
#include <string_view>

namespace zet {

struct TProgramFiles {
  std::string dataDir;     // language files, guides, logos, shipped settings; ends in "/"
  std::string libraryDir;  // plug-ins; ends in "/"
  // Installed: the data folder is shared by every user and never holds anyone's settings.
  bool installed = false;
};

// exeDir: the executable's folder. dataFromExe and libraryFromExe: the installed data and
// library folders relative to it (e.g. "../share/zetview"). The installed layout counts
// when its data folder holds the shipped settings file.
TProgramFiles LocateProgramFiles(const std::string& exeDir, std::string_view dataFromExe,
                                 std::string_view libraryFromExe);

}  // namespace zet
