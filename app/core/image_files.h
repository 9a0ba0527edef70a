// What the viewer asks of image files beyond loading them: how many images a file holds,
// the open dialog's filter list and the date shown in the status bar.
#pragma once

#include <string>
#include <vector>

#include "imaging/params.h"

namespace zet {

// Number of images in a file; 0 when it is not an image file this build can show (no
// reader for its format).
int CountFileImages(const std::string& fileName);

struct TOpenFilter {
  std::string description;
  std::string patterns;  // "*.jpg;*.jpeg"
};

// All image patterns, all files, then one row per registry format this build reads. The
// first two descriptions are the caller's (they follow the message language).
std::vector<TOpenFilter> OpenDialogFilters(const std::string& allImagesText,
                                           const std::string& allFilesText);

// "dd.mm.yyyy hh:mm:ss"; empty for the zero date-time (no date) and for values no
// calendar shows.
std::string FormatDateTime(TDateTime value);

}  // namespace zet
