// MIME types of the registry's extensions, as desktops name them. The desktop entry, the
// shared MIME info the program installs and the file associations follow from these rows
// and from which formats this build reads, so a reader that joins the loader brings its
// types along with no other change.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zet {

struct TMimeTypeRow {
  std::string_view extension;  // upper case, no dot, as the registry lists it
  std::string_view type;       // the canonical name in the desktop's MIME database
  // The desktop's database knows the type but not this extension: we install the glob.
  bool ownGlob = false;
  // Non-empty when the database lacks the type itself: we define it with this comment.
  std::string_view comment;
  std::string_view subClassOf;
};

// The row of an extension (with or without its dot, any case); nullptr when none.
const TMimeTypeRow* MimeTypeRowOf(const std::string& extension);
// The MIME types of a format's extensions, each once, in the order of its extensions.
std::vector<std::string> MimeTypesOfFormat(int fileType);
// The rows of every extension of the formats this build reads, in registry order.
std::vector<const TMimeTypeRow*> ReadableMimeTypeRows();

}  // namespace zet
