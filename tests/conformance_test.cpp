// Every real file (the shared corpus and tests/data) through the loader, as a user opening
// it gets it, against Pillow on the same file. tests/conformance_manifest.txt names the
// expected outcome of each file; see its head for the syntax.
#include <fnmatch.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "imaging/bitmap.h"
#include "imaging/format_ids.h"
#include "imaging/streams.h"
#include "loader/detect.h"
#include "loader/io.h"

namespace zet {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// Reads the whole file through stream iterators. A path that cannot be opened gives an empty
// vector, which EntryCount below treats as zero entries.
Bytes ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// ---- the manifest

// A comparison rule for a class of files.
struct Rule {
  // Either a single key such as "data/a.bmp" or an fnmatch pattern over keys. Every rule that
  // matches a file is merged into that file's rule.
  std::string pattern;
  int tolerance = 0;          // no channel may differ by more
  bool hiddenColours = true;  // false: colours under our alpha 0 do not count
  bool compareAlpha = true;   // false: colours only
  uint32_t mask = 0;          // not 0: ours may equal Pillow's colours ANDed with this
  bool bmpAlpha = false;      // BMP alpha is read (off in the loader's defaults)
  // Set once any file matches, so rules that match nothing can be reported at the end.
  bool used = false;
  int line = 0;
};

// The expected outcome of a file (or of every file a pattern matches).
struct Expectation {
  std::string pattern;
  // Compared as a plain string with the outcome word the test computes, such as "identical",
  // "masked" or "only-ours". If the line has no second word it stays empty and never matches.
  std::string outcome;
  // The text after " #" on the manifest line. Any outcome that lands in the "deliberate" column
  // must have a non-empty reason.
  std::string reason;
  // Set when this expectation is the first match for some file. Expectations that stay unused fail
  // the test.
  bool used = false;
  int line = 0;
};

struct Manifest {
  std::vector<Rule> rules;
  std::vector<Expectation> expectations;
};

// Any fnmatch wildcard character makes the string a pattern; otherwise it names exactly one key.
bool IsPattern(const std::string& s) {
  return s.find_first_of("*?[") != std::string::npos;
}

bool Matches(const std::string& pattern, const std::string& key) {
  return IsPattern(pattern) ? fnmatch(pattern.c_str(), key.c_str(), 0) == 0 : pattern == key;
}

// Each line is cut at the first " #" into text and reason. Blank lines and lines whose first word
// begins with '#' are skipped. "rule" lines become Rules with options; any other line is an
// expectation of the form key-or-pattern then outcome.
Manifest ReadManifest(const fs::path& path) {
  Manifest m;
  std::ifstream in(path);
  std::string text;
  for (int number = 1; std::getline(in, text); ++number) {
    std::string reason;
    // Only a hash that follows a space starts a reason, so a '#' inside a pattern stays part of
    // it.
    if (const size_t hash = text.find(" #"); hash != std::string::npos) {
      reason = text.substr(hash + 2);
      text.resize(hash);
    }
    std::istringstream words(text);
    std::string first;
    // The extraction succeeded, so `first` is non-empty and first[0] exists.
    if (!(words >> first) || first[0] == '#') continue;
    if (first == "rule") {
      Rule r;
      r.line = number;
      words >> r.pattern;
      for (std::string option; words >> option;) {
        // rfind(prefix, 0) == 0 is a prefix test. For example, "tolerance=3" gives 3 via
        // substr(10), and "mask=F0F0F0" is read as hex, giving 0xF0F0F0.
        if (option.rfind("tolerance=", 0) == 0)
          r.tolerance = std::stoi(option.substr(10));
        else if (option.rfind("mask=", 0) == 0)
          r.mask = static_cast<uint32_t>(std::stoul(option.substr(5), nullptr, 16));
        else if (option == "hidden-colours-ignored")
          r.hiddenColours = false;
        else if (option == "colours-only")
          r.compareAlpha = false;
        else if (option == "bmp-alpha")
          r.bmpAlpha = true;
        else
          ADD_FAILURE() << "manifest line " << number << ": unknown option " << option;
      }
      m.rules.push_back(r);
    } else {
      Expectation e;
      e.line = number;
      e.pattern = first;
      words >> e.outcome;
      e.reason = reason;
      m.expectations.push_back(e);
    }
  }
  // Named files before patterns, so a file can be singled out of its class.
  std::stable_partition(m.expectations.begin(), m.expectations.end(),
                        [](const Expectation& e) { return !IsPattern(e.pattern); });
  return m;
}

// ---- pictures

// A decoded picture as 0xAARRGGBB values, top row first.
struct Picture {
  int w = 0, h = 0;
  // Holds w*h values, row-major, with alpha in the top byte.
  std::vector<uint32_t> argb;
};

// One decoder's answer for a file: its pictures (pages, icon entries or animation frames),
// or none when it rejected the file; `stopped` when it failed after some frames.
struct Answer {
  // True only when the helper reported "ok" and at least one frame was read.
  bool ok = false;
  // Set by a "framefail" line; the frames read before it are kept.
  bool stopped = false;
  std::string reason;
  std::vector<Picture> pictures;
};

// Maps pixel x of a scan line to 0xRRGGBB according to the bitmap's format. In 1-bit rows the most
// significant bit comes first and a set bit is white. 24- and 32-bit rows keep blue in the lowest
// byte. 16-bit gray and 48-bit RGB take the byte at the odd offset of each two-byte sample.
uint32_t Argb(TZEBitmap& b, const uint8_t* row, int x) {
  switch (b.PixelFormat()) {
    case ze1g:
      // For example, x = 9 tests mask 0x40 of byte 1.
      return (row[x / 8] & (0x80 >> (x % 8))) ? 0xFFFFFF : 0;
    case ze8p: {
      const TRGB c = b.GetPalette(row[x]);
      return uint32_t{c.r} << 16 | c.g << 8 | c.b;
    }
    case ze8g:
      return uint32_t{row[x]} * 0x010101;
    case ze16g:
      return uint32_t{row[2 * x + 1]} * 0x010101;
    case ze24RGB:
      return uint32_t{row[3 * x + 2]} << 16 | row[3 * x + 1] << 8 | row[3 * x];
    case ze32RGB:
      return uint32_t{row[4 * x + 2]} << 16 | row[4 * x + 1] << 8 | row[4 * x];
    case ze48RGB:
      return uint32_t{row[6 * x + 1]} << 16 | row[6 * x + 3] << 8 | row[6 * x + 5];
    case ze32f: {
      float v;
      std::memcpy(&v, row + 4 * x, 4);
      // A float is clamped to [0, 1] and the product truncated. For example, 0.5f gives 127, which
      // becomes 0x7F7F7F.
      return static_cast<uint32_t>(std::clamp(v, 0.0f, 1.0f) * 255) * 0x010101;
    }
    default:
      // Any other format fails the test and reads as black, so the comparison still runs.
      ADD_FAILURE() << "unexpected pixel format " << b.PixelFormat();
      return 0;
  }
}

// Every pixel starts opaque with alpha 0xFF. Only when AlphaChannelOpt yields a plane does that
// plane's byte at x replace the top byte.
Picture FromBitmap(TZEBitmap& b) {
  Picture p;
  p.w = b.Width();
  p.h = b.Height();
  p.argb.reserve(static_cast<size_t>(p.w) * p.h);
  for (int y = 0; y < p.h; ++y) {
    const uint8_t* row = b.ScanLine(y);
    for (int x = 0; x < p.w; ++x) p.argb.push_back(0xFF000000u | Argb(b, row, x));
  }
  if (TZEBitmap* alpha = b.AlphaChannelOpt()) {
    for (int y = 0; y < p.h; ++y) {
      const uint8_t* row = alpha->ScanLine(y);
      for (int x = 0; x < p.w; ++x) {
        uint32_t& px = p.argb[static_cast<size_t>(y) * p.w + x];
        px = (px & 0xFFFFFF) | uint32_t{row[x]} << 24;
      }
    }
  }
  return p;
}

// What our loader makes of picture `index` of the file, opened as the viewer opens it.
struct Ours {
  bool ok = false;
  int format = 0;
  // Taken from the params even when loading fails. It decides how many GIF frames or TIFF and DCX
  // pages get loaded.
  int count = 0;
  Picture picture;
  int x = 0, y = 0;  // a GIF frame's place on the screen
  // GIF_Background packed as 0xRRGGBB. CompareGifFrame uses it to flatten transparent pixels.
  uint32_t background = 0;
};

// Opens the file with a top-left origin, so rows come out top first as Picture expects. The rule's
// bmpAlpha switches BMP transparency on. Format and count are recorded even on failure, so the
// caller can still classify the file.
Ours LoadOurs(const fs::path& path, int index, const Rule& rule) {
  Ours o;
  TZEBitmap bitmap;
  bitmap.SetOrigin(zeboTOPLEFT);
  TZetIO io(&bitmap);
  io.Params.SetImageIndex(index);
  io.Params.BMP_HandleTransparency = rule.bmpAlpha;
  try {
    // An exception, or an empty bitmap after a reported success, both count as failure.
    o.ok = io.LoadFromFile(path.string(), true) && !bitmap.IsEmpty();
  } catch (const std::exception&) {
    o.ok = false;
  }
  o.format = io.Params.FileType;
  o.count = io.Params.ImageCount();
  if (!o.ok) return o;
  o.picture = FromBitmap(bitmap);
  o.x = io.Params.GIF_XPos;
  o.y = io.Params.GIF_YPos;
  const TRGB bg = io.Params.GIF_Background;
  o.background = uint32_t{bg.r} << 16 | bg.g << 8 | bg.b;
  return o;
}

// ---- Pillow

struct Request {
  fs::path path;
  std::string formats;
  std::string index = "-1";  // a page, "all" frames, or -1: Pillow's default
};

// Writes every request to list.txt in a fresh temporary directory and runs the Python helper once.
// It then reads the helper's stdout: each "frame w h channels" line refers to a raw file in that
// directory, and any other status line closes the current request's Answer. Answers arrive in
// request order. The result is empty if no directory can be made, and the directory is removed
// afterwards.
std::vector<Answer> PillowAnswers(const std::vector<Request>& requests) {
  std::string dirTemplate = (fs::temp_directory_path() / "zet-conformance-XXXXXX").string();
  // mkdtemp rewrites the XXXXXX in place, so it is handed the string's own writable buffer.
  const char* dir = mkdtemp(dirTemplate.data());
  if (dir == nullptr) return {};
  const fs::path work = dir;
  {
    std::ofstream list(work / "list.txt");
    for (const Request& r : requests)
      list << r.path.string() << '\t' << r.formats << '\t' << r.index << '\n';
  }
  const std::string command = "/usr/bin/python3 '" ZET_TEST_DATA "/../conformance_pillow.py' '" +
                              work.string() + "' '" + (work / "list.txt").string() + "'";
  std::vector<Answer> out;
  Answer current;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char line[4096];
    while (fgets(line, sizeof line, pipe) != nullptr) {
      std::istringstream words(line);
      std::string status;
      words >> status;
      if (status == "frame") {
        Picture p;
        int channels = 0;
        words >> p.w >> p.h >> channels;
        // The request number is out.size(), because answers are appended in request order; the
        // frame number is current.pictures.size(). For example, the second frame of request 3 is
        // read from "3_1.raw".
        const Bytes raw = ReadFile(work / (std::to_string(out.size()) + "_" +
                                           std::to_string(current.pictures.size()) + ".raw"));
        const size_t n = static_cast<size_t>(p.w) * p.h;
        // A frame with fewer than three channels, or whose raw size is not w*h*channels, is
        // dropped. For example, a 2x2 RGBA frame needs exactly 16 bytes.
        if (channels < 3 || raw.size() != n * channels) continue;
        for (size_t i = 0; i < n; ++i) {
          const uint8_t* px = raw.data() + i * channels;
          // Pillow's bytes come in R, G, B(, A) order; with only three channels alpha is 255.
          p.argb.push_back(uint32_t{channels == 4 ? px[3] : uint8_t{255}} << 24 |
                           uint32_t{px[0]} << 16 | px[1] << 8 | px[2]);
        }
        current.pictures.push_back(std::move(p));
      } else if (status == "framefail") {
        current.stopped = true;
        current.reason = line;
      } else {
        // Any status other than "frame" or "framefail" ends the request. "ok" with no usable
        // frames still counts as a rejection.
        current.ok = status == "ok" && !current.pictures.empty();
        if (status != "ok") current.reason = line;
        out.push_back(std::move(current));
        current = Answer();
      }
    }
    pclose(pipe);
  }
  fs::remove_all(work);
  return out;
}

// ---- comparing

int ChannelDistance(uint32_t a, uint32_t b) {
  // Returns the largest absolute difference among R, G and B, ignoring alpha. For example,
  // 0x102030 against 0x0F2533 gives max(1, 5, 3) = 5.
  int d = 0;
  for (int shift = 0; shift < 24; shift += 8)
    d = std::max(
        d, std::abs(static_cast<int>((a >> shift) & 255) - static_cast<int>((b >> shift) & 255)));
  return d;
}

// One picture against Pillow's under the file's rules; `difference` tells where.
std::string ComparePicture(const Picture& ours, const Picture& theirs, const Rule& rule,
                           std::string& difference) {
  // A size mismatch returns before any pixel is read, because the two vectors would differ in
  // length.
  if (ours.w != theirs.w || ours.h != theirs.h) {
    difference = "size " + std::to_string(ours.w) + "x" + std::to_string(ours.h) + " vs " +
                 std::to_string(theirs.w) + "x" + std::to_string(theirs.h);
    return "pixels-differ";
  }
  int worst = 0;
  // maskHolds starts true only when a mask is set. Any counted pixel whose colour differs from
  // Pillow's colour ANDed with the mask clears it.
  bool alphaDiffers = false, maskHolds = rule.mask != 0;
  // Equal to size() means no difference found yet. Otherwise it records the first pixel over
  // tolerance or with a differing alpha.
  size_t first = ours.argb.size();
  for (size_t i = 0; i < ours.argb.size(); ++i) {
    const uint32_t a = ours.argb[i], b = theirs.argb[i];
    // With hidden-colours-ignored, pixels our alpha makes fully transparent count for neither
    // tolerance nor mask.
    if (rule.hiddenColours || (a >> 24) != 0) {
      const int d = ChannelDistance(a, b);
      if (d > rule.tolerance && first == ours.argb.size()) first = i;
      worst = std::max(worst, d);
      if ((a & 0xFFFFFF) != (b & rule.mask)) maskHolds = false;
    }
    // Alpha is compared exactly; the tolerance applies only to colour.
    if (rule.compareAlpha && (a >> 24) != (b >> 24)) {
      alphaDiffers = true;
      if (first == ours.argb.size()) first = i;
    }
  }
  if (first < ours.argb.size()) {
    char text[128];
    // The linear index is turned into coordinates. For example, with w = 10, index 23 is (3, 2).
    std::snprintf(text, sizeof text, "at (%zu, %zu): ours %08X, Pillow's %08X", first % ours.w,
                  first / ours.w, ours.argb[first], theirs.argb[first]);
    difference = text;
  }
  // A colour difference beyond tolerance outranks an alpha difference. For example, with tolerance
  // 2, worst 5 and the mask holding, the result is "masked".
  if (worst > rule.tolerance) return maskHolds ? "masked" : "pixels-differ";
  if (alphaDiffers) return "alpha-differs";
  return worst == 0 ? "identical" : "within-tolerance";
}

// A GIF frame against Pillow's composed screen: a single frame comes at its own size and
// is compared with its place on the screen; colours are flattened over the background
// (binary transparency). Where we leave the screen transparent Pillow may paint the
// background colour or palette entry 0: that is the "transparent-background" outcome.
std::string CompareGifFrame(const Picture& ours, const Picture& theirs, int ox, int oy,
                            uint32_t background, uint32_t entry0, std::string& difference) {
  // Alpha below 128 shows the background. For example, 0x7F123456 becomes the background colour,
  // while 0x80123456 becomes 0x123456.
  auto flatten = [&](uint32_t argb) { return (argb >> 24) < 128 ? background : (argb & 0xFFFFFF); };
  bool backgroundRule = false;
  for (int y = 0; y < ours.h; ++y) {
    for (int x = 0; x < ours.w; ++x) {
      const uint32_t mine = ours.argb[static_cast<size_t>(y) * ours.w + x];
      // Our pixels that fall outside Pillow's screen are compared with opaque black.
      const bool inside = x + ox < theirs.w && y + oy < theirs.h;
      const uint32_t pillow =
          inside ? theirs.argb[static_cast<size_t>(y + oy) * theirs.w + x + ox] : 0xFF000000;
      const uint32_t a = flatten(mine), b = flatten(pillow);
      if (a == b) continue;
      // Only pixels we leave fully transparent may match Pillow's background or entry 0. Any other
      // difference ends the comparison at that pixel.
      if ((mine >> 24) == 0 && (b == background || b == entry0)) {
        backgroundRule = true;
        continue;
      }
      char text[160];
      std::snprintf(text, sizeof text, "(%dx%d vs %dx%d) at (%d, %d): ours %08X, Pillow's %08X",
                    ours.w, ours.h, theirs.w, theirs.h, x, y, mine, pillow);
      difference = text;
      return "pixels-differ";
    }
  }
  return backgroundRule ? "transparent-background" : "identical";
}

struct FormatNames {
  int format;
  const char* name;    // in the summary
  const char* pillow;  // Pillow's format name, "" to let Pillow pick
};
// The 0 entry names undetected files "unknown". An empty Pillow name sends no format hint.
constexpr FormatNames kFormatNames[] = {
    {ioBMP, "BMP", "BMP"}, {ioGIF, "GIF", "GIF"},  {ioPNG, "PNG", "PNG"}, {ioPCX, "PCX", "PCX"},
    {ioDCX, "DCX", "DCX"}, {ioICO, "ICO", "ICO"},  {ioCUR, "CUR", "CUR"}, {ioTGA, "TGA", "TGA"},
    {ioPXM, "PNM", "PPM"}, {ioWBMP, "WBMP", ""},   {ioTIFF, "TIFF", ""},  {ioJPEG, "JPEG", ""},
    {ioPSD, "PSD", ""},    {ioDICOM, "DICOM", ""}, {ioJP2, "JP2", ""},    {ioJ2K, "J2K", ""},
    {ioRAW, "RAW", ""},    {ioDDS, "DDS", "DDS"},  {ioHEIF, "HEIF", ""},  {ioWIC, "WIC", ""},
    {0, "unknown", ""},
};

// Linear lookup; formats missing from the table give null, which FormatName shows as "other" and
// PillowFormats as "".
const FormatNames* NamesOf(int format) {
  for (const FormatNames& n : kFormatNames)
    if (n.format == format) return &n;
  return nullptr;
}
const char* FormatName(int format) {
  const FormatNames* n = NamesOf(format);
  return n ? n->name : "other";
}
std::string PillowFormats(int format) {
  const FormatNames* n = NamesOf(format);
  return n ? n->pillow : "";
}

// Reads the little-endian 16-bit entry count at bytes 4 and 5. For example, 0x03, 0x00 gives 3;
// files shorter than 6 bytes give 0.
int EntryCount(const Bytes& file) {
  return file.size() >= 6 ? file[4] | file[5] << 8 : 0;
}

// Pillow shows a cursor's largest picture: the first wider and higher than those before it.
int LargestEntry(const Bytes& file) {
  int index = 0;
  // Directory entries are 16 bytes each, starting at offset 6, with width then height. The loop
  // stops at the count or at the end of the file. For example, with entries of 16x16, 32x32 and
  // 32x48, entry 1 wins and entry 2 is not wider, so the result is 1.
  for (int e = 1; e < EntryCount(file) && file.size() >= 6 + 16 * (e + 1u); ++e)
    if (file[6 + 16 * e] > file[6 + 16 * index] && file[7 + 16 * e] > file[7 + 16 * index])
      index = e;
  return index;
}

// One file: our pictures, and the requests that give Pillow's.
struct Item {
  std::string key;  // "corpus/..." or "data/..."
  fs::path path;
  // Whatever DetectStreamFormat returns; 0 when nothing recognised the file.
  int detected = 0;
  Rule rule;  // the manifest's rules for this file, combined
  // Picture 0, loaded once and reused as ours[0].
  Ours first;
  std::vector<Ours> ours;        // per picture compared
  std::vector<size_t> requests;  // Pillow requests, one per picture (GIF: one for all)
};

// Summary columns in print order, also used as keys of the table's inner maps.
const std::vector<std::string> kColumns = {"identical",        "within tolerance", "deliberate",
                                           "rejected by both", "no reader",        "failures"};

// Gathers every file under the roots, loads them with our loader, asks Pillow in a single batch,
// decides one outcome per file, checks it against the first matching expectation, then reports
// unused manifest entries and prints a per-format table.
TEST(Conformance, EveryRealFileMatchesItsManifestEntry) {
  // The test is skipped, not failed, when python3 cannot import PIL.
  if (std::system("/usr/bin/python3 -c 'import PIL' 2>/dev/null") != 0)
    GTEST_SKIP() << "no Pillow for /usr/bin/python3 (Debian package python3-pil)";
  Manifest manifest = ReadManifest(fs::path(ZET_TEST_DATA) / ".." / "conformance_manifest.txt");
  ASSERT_FALSE(manifest.expectations.empty()) << "no manifest";

  std::vector<std::pair<std::string, fs::path>> roots = {{"data", ZET_TEST_DATA}};
  // The corpus is optional. Without it, the check for unused entries at the end is limited to
  // "data/" entries.
  if (fs::is_directory(ZET_CORPUS)) roots.push_back({"corpus", ZET_CORPUS});
  std::vector<Item> items;
  for (const auto& [name, root] : roots)
    for (const auto& entry : fs::recursive_directory_iterator(root))
      if (entry.is_regular_file()) {
        Item item;
        item.key = name + "/" + fs::relative(entry.path(), root).string();
        item.path = entry.path();
        items.push_back(std::move(item));
      }
  // Sorting by key keeps the processing order and the outcome list stable.
  std::sort(items.begin(), items.end(), [](const Item& a, const Item& b) { return a.key < b.key; });

  // Our side, and what to ask Pillow.
  std::vector<Request> requests;
  for (Item& item : items) {
    // .md files get no load and no request; they are later classed as not-a-picture and left out
    // of the table.
    if (item.key.ends_with(".md")) continue;
    for (Rule& r : manifest.rules)
      if (Matches(r.pattern, item.key)) {
        r.used = true;
        Rule& rule = item.rule;
        if (r.tolerance != 0) rule.tolerance = r.tolerance;
        if (!r.hiddenColours) rule.hiddenColours = false;
        if (!r.compareAlpha) rule.compareAlpha = false;
        if (r.mask != 0) rule.mask = r.mask;
        if (r.bmpAlpha) rule.bmpAlpha = true;
      }
    const Bytes file = ReadFile(item.path);
    TZEMemoryStream stream(file.data(), file.size());
    item.detected = DetectStreamFormat(stream);
    item.first = LoadOurs(item.path, 0, item.rule);
    // A format this build has no reader for; files nobody recognises still go to Pillow.
    if (!item.first.ok && item.detected != 0 && !TZetIO::HasReader(item.detected)) continue;
    // A failed load falls back to the detected format, so Pillow still gets the format hint.
    const int format = item.first.ok ? item.first.format : item.detected;
    const std::string formats = PillowFormats(format);
    std::vector<int> indices = {0};
    // A GIF gets one "all" request covering every frame, while our frames 0 to count-1 are loaded
    // one by one.
    if (format == ioGIF && item.first.ok) {
      item.requests.push_back(requests.size());
      requests.push_back({item.path, formats, "all"});
      indices.clear();
      for (int k = 0; k < std::max(1, item.first.count); ++k) indices.push_back(k);
    } else if (format == ioDCX || format == ioICO || (format == ioTIFF && item.first.ok)) {
      indices.clear();
      const int n = format == ioICO ? EntryCount(file) : item.first.count;
      for (int k = 0; k < std::max(1, n); ++k) indices.push_back(k);
    } else if (format == ioCUR) {
      indices = {LargestEntry(file)};
    }
    for (int k : indices) {
      // Index 0 reuses the load already done instead of loading again.
      item.ours.push_back(k == 0 ? item.first : LoadOurs(item.path, k, item.rule));
      if (format == ioGIF && item.first.ok) continue;
      const bool paged = format == ioDCX || format == ioICO || format == ioTIFF;
      item.requests.push_back(requests.size());
      // Paged formats pass the page number; everything else passes -1, Pillow's default picture.
      requests.push_back({item.path, formats, paged ? std::to_string(k) : "-1"});
    }
  }
  // One helper run serves every request. Answers line up with requests by index, hence the size
  // assertion.
  const std::vector<Answer> pillow = PillowAnswers(requests);
  ASSERT_EQ(pillow.size(), requests.size()) << "the Pillow helper did not answer every request";

  // Outcomes against the manifest.
  const char* listPath = std::getenv("ZET_CONFORMANCE_LIST");  // writes the observed outcomes
  std::ofstream list;
  if (listPath != nullptr) list.open(listPath);
  std::map<std::string, std::map<std::string, int>> table;  // format -> column -> files
  for (Item& item : items) {
    const Rule& rule = item.rule;
    std::string outcome, difference;
    // -1 marks .md files.
    const int format = item.key.ends_with(".md") ? -1
                       : item.first.ok           ? item.first.format
                                                 : item.detected;
    if (format == -1) {
      outcome = "not-a-picture";
    } else if (item.requests.empty()) {
      outcome = "no-reader";
    } else if (format == ioGIF && item.first.ok) {
      const Answer& theirs = pillow[item.requests[0]];
      const Bytes head = ReadFile(item.path);
      // If the GIF header's global colour table flag (0x80 in byte 10) is set, entry 0 is the
      // three bytes after the 13-byte header; otherwise 0 is used.
      const uint32_t entry0 = head.size() >= 16 && (head[10] & 0x80)
                                  ? uint32_t{head[13]} << 16 | head[14] << 8 | head[15]
                                  : 0;
      if (!theirs.ok) {
        outcome = "only-ours";
        difference = theirs.reason;
      } else {
        outcome = "identical";
        const size_t n = std::min(item.ours.size(), theirs.pictures.size());
        // The loop stops at the first "pixels-differ". A later non-identical frame replaces an
        // earlier outcome such as "transparent-background".
        for (size_t k = 0; k < n && outcome != "pixels-differ"; ++k) {
          const Ours& o = item.ours[k];
          if (!o.ok) {
            outcome = "pixels-differ";
            difference = "frame " + std::to_string(k) + " failed";
            break;
          }
          const Picture& p = theirs.pictures[k];
          // A single frame is placed at its GIF offset on Pillow's screen. With several frames,
          // each must match the screen size exactly.
          const bool single = item.ours.size() == 1;
          if (!single && (o.picture.w != p.w || o.picture.h != p.h)) {
            outcome = "pixels-differ";
            difference = "frame " + std::to_string(k) + " size";
            break;
          }
          std::string d;
          const std::string r = CompareGifFrame(o.picture, p, single ? o.x : 0, single ? o.y : 0,
                                                o.background, entry0, d);
          if (r != "identical") {
            outcome = r;
            if (!d.empty()) difference = "frame " + std::to_string(k) + " " + d;
          }
        }
        // A frame-count mismatch becomes "pillow-stops-early" only when we have more frames and
        // Pillow reported framefail; otherwise it is "pixels-differ".
        if (outcome != "pixels-differ" && item.ours.size() != theirs.pictures.size()) {
          difference = "frames " + std::to_string(item.ours.size()) + " vs " +
                       std::to_string(theirs.pictures.size());
          outcome = item.ours.size() > theirs.pictures.size() && theirs.stopped
                        ? "pillow-stops-early"
                        : "pixels-differ";
        }
      }
    } else {
      // Pages and entries: the first that is not identical names the file's outcome.
      outcome = "identical";
      // Outcomes rank identical, then within-tolerance, then anything else, and the first
      // "anything else" ends the loop. For example, pages that are identical, within tolerance,
      // then masked give "masked" with page 2's difference.
      for (size_t k = 0; k < item.ours.size(); ++k) {
        const Ours& o = item.ours[k];
        const Answer& theirs = pillow[item.requests[k]];
        std::string r, d;
        if (!o.ok && !theirs.ok)
          r = "both-reject";
        else if (!theirs.ok)
          r = "only-ours", d = theirs.reason;
        else if (!o.ok)
          r = "only-pillow";
        else
          r = ComparePicture(o.picture, theirs.pictures[0], rule, d);
        if (item.ours.size() > 1 && !d.empty()) d = "picture " + std::to_string(k) + " " + d;
        if (r == "identical") continue;
        if (r == "within-tolerance" && outcome == "identical") {
          outcome = r;
          continue;
        }
        if (r == "within-tolerance") continue;
        outcome = r;
        difference = d;
        break;
      }
    }
    if (list.is_open()) list << item.key << ' ' << outcome << '\n';

    // The first match wins. Named files were moved ahead of patterns, so a named entry beats its
    // class.
    const Expectation* expected = nullptr;
    for (Expectation& e : manifest.expectations)
      if (Matches(e.pattern, item.key)) {
        e.used = true;
        expected = &e;
        break;
      }
    std::string column;
    if (expected == nullptr) {
      ADD_FAILURE() << item.key << ": not in the manifest (" << outcome << " " << difference << ")";
      column = "failures";
    } else if (expected->outcome != outcome) {
      ADD_FAILURE() << item.key << ": expected " << expected->outcome << " (manifest line "
                    << expected->line << ": " << expected->reason << "), got " << outcome << " "
                    << difference;
      column = "failures";
    } else if (outcome == "identical") {
      column = "identical";
    } else if (outcome == "within-tolerance") {
      column = "within tolerance";
    } else if (outcome == "both-reject") {
      column = "rejected by both";
    } else if (outcome == "no-reader") {
      column = "no reader";
    } else if (outcome == "not-a-picture") {
      // .md files are left out of the table entirely.
      continue;
    } else {
      // Any other outcome that matches the manifest, such as "masked" or "only-ours", is counted
      // as deliberate.
      column = "deliberate";
      EXPECT_FALSE(expected->reason.empty())
          << item.key << ": a deliberate difference needs its reason (manifest line "
          << expected->line << ")";
    }
    table[FormatName(format)][column]++;
  }

  // Entries that no longer match anything (only for the roots that were walked).
  const bool haveCorpus = roots.size() > 1;
  for (const Expectation& e : manifest.expectations)
    if (!e.used && (haveCorpus || e.pattern.rfind("data/", 0) == 0))
      ADD_FAILURE() << "manifest line " << e.line << " (" << e.pattern << ") matches no file";
  for (const Rule& r : manifest.rules)
    if (!r.used && (haveCorpus || r.pattern.rfind("data/", 0) == 0))
      ADD_FAILURE() << "manifest rule on line " << r.line << " (" << r.pattern
                    << ") matches no file";

  std::printf("%-8s %6s", "format", "files");
  for (const std::string& c : kColumns) std::printf(" %17s", c.c_str());
  std::printf("\n");
  std::map<std::string, int> totals;
  for (const auto& [format, columns] : table) {
    int files = 0;
    // A format's file count is the sum of its columns; failures are included.
    for (const auto& [c, n] : columns) files += n;
    totals["files"] += files;
    std::printf("%-8s %6d", format.c_str(), files);
    for (const std::string& c : kColumns) {
      const auto found = columns.find(c);
      const int n = found == columns.end() ? 0 : found->second;
      totals[c] += n;
      std::printf(" %17d", n);
    }
    std::printf("\n");
  }
  std::printf("%-8s %6d", "all", totals["files"]);
  for (const std::string& c : kColumns) std::printf(" %17d", totals[c]);
  std::printf("\n");
}

}  // namespace
}  // namespace zet
