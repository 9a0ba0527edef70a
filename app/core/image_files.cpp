#include "app/core/image_files.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <exception>

#include "app/core/common_func.h"
#include "formats/gif.h"
#include "imaging/format_ids.h"
#include "loader/detect.h"
#include "loader/io.h"
#include "loader/registry.h"

namespace zet {
namespace {

// The order the dialog lists formats in; formats that join the registry later follow
// in registry order.
constexpr int kFilterOrder[] = {ioJPEG,  ioTIFF, ioGIF, ioPCX,  ioBMP, ioICO,  ioCUR, ioPNG,
                                ioDICOM, ioWMF,  ioEMF, ioTGA,  ioPXM, ioWBMP, ioJP2, ioJ2K,
                                ioDCX,   ioRAW,  ioPSD, ioZEV,  ioZEN, ioALL,  ioHDP, ioDDS,
                                ioHEIF,  ioWIC,  ioAVI, ioMPEG, ioWMV};

int FilterRank(int format) {
  const auto* end = std::end(kFilterOrder);
  const auto* it = std::find(std::begin(kFilterOrder), end, format);
  return it == end ? static_cast<int>(std::size(kFilterOrder))
                   : static_cast<int>(it - kFilterOrder);
}

std::string Patterns(const std::string& extensions) {
  std::string out;
  size_t start = 0;
  while (start < extensions.size()) {
    const size_t end = std::min(extensions.find(';', start), extensions.size());
    if (end > start) {
      if (!out.empty()) out += ';';
      out += "*.";
      for (size_t i = start; i < end; ++i)
        out += static_cast<char>(std::tolower(static_cast<unsigned char>(extensions[i])));
    }
    start = end + 1;
  }
  return out;
}

// The number of images the loader's reader reports for a file of a multi-image format.
int CountByParams(const std::string& fileName) {
  TZetIO io;
  io.ParamsFromFile(fileName);
  return std::max(0, io.Params.ImageCount());
}

}  // namespace

int CountFileImages(const std::string& fileName) {
  try {
    const int format = DetectFileFormat(fileName, dmContentThenExtension);
    // Unrecognised content, media files and formats this build has no reader for hold
    // nothing the view could show.
    if (!IsReadableFormat(format)) return 0;
    switch (format) {
      case ioGIF:
        return CountGIFFrames(fileName);
      case ioTIFF:
      case ioICO:
      case ioDCX:
      case ioDICOM:
      case ioHEIF:
      case ioWIC:
        return CountByParams(fileName);
      default:
        return 1;
    }
  } catch (const std::exception&) {
    // A file that cannot be opened holds no image we could show.
    return 0;
  }
}

std::vector<TOpenFilter> OpenDialogFilters(const std::string& allImagesText,
                                           const std::string& allFilesText) {
  std::vector<const TZEFileFormatInfo*> formats;
  for (const TZEFileFormatInfo& info : FileFormatRegistry()) {
    if (IsReadableFormat(info.FileType) && !info.Extensions.empty()) formats.push_back(&info);
  }
  std::stable_sort(formats.begin(), formats.end(), [](const auto* a, const auto* b) {
    return FilterRank(a->FileType) < FilterRank(b->FileType);
  });
  std::vector<TOpenFilter> rows;
  std::string all;
  for (const TZEFileFormatInfo* info : formats) {
    const std::string patterns = Patterns(info->Extensions);
    // The camera raw list is too long to read in a description.
    const std::string shown =
        info->FileType == ioRAW ? "*.cr2;*.crw;*.dng;*.nef;*.raw;*.orf;*.nrw..." : patterns;
    rows.push_back({info->FullName + " (" + shown + ")", patterns});
    if (!all.empty()) all += ';';
    all += patterns;
  }
  rows.insert(rows.begin(), {{allImagesText, all}, {allFilesText, "*.*"}});
  return rows;
}

std::string FormatDateTime(TDateTime value) {
  // The zero date-time stands for "no date" (a file without a capture date): showing it
  // as 30.12.1899 would claim a date nobody recorded.
  if (value == 0 || !std::isfinite(value) || std::fabs(value) > 3e6) return "";
  double days = std::floor(value);
  long long seconds = std::llround((value - days) * 86400.0);
  if (seconds >= 86400) {
    seconds -= 86400;
    days += 1;
  }
  const TDate date = DateFromDayNumber(static_cast<long long>(days));
  char text[128];
  std::snprintf(text, sizeof text, "%02d.%02d.%04d %02lld:%02lld:%02lld", date.day, date.month,
                date.year, seconds / 3600, seconds / 60 % 60, seconds % 60);
  return text;
}

}  // namespace zet
