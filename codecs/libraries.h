// The codec libraries this build links, for the program's credits.
#pragma once

#include <string>
#include <vector>

namespace zet {

struct TCodecLibrary {
  std::string name;
  std::string address;
  std::string version;
};

// In the order the credits show them; empty when the build links none.
std::vector<TCodecLibrary> LinkedCodecLibraries();

}  // namespace zet
