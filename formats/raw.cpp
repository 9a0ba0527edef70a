/*
 * Decodes camera raw files through a plug-in library that is looked up at run time, loaded once
 * per process under a lock, and accepted only if its version string matches. A decode first reads
 * the whole input into memory. Then, depending on the global engine setting, it either runs the
 * one-shot Decode call with a word list built from the parameters, or runs the
 * Open/Info/UnpackThumb/Process sequence on a handle. The one-shot path may first try the EXIF
 * thumbnail or the camera's preview. Metadata comes from the same bytes through the EXIF and TIFF
 * parsers before the plug-in is needed. Decoded rows or embedded JPEG data go into the bitmap, and
 * the picture's size and depth go into the parameters.
 */
#include "formats/raw.h"

#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <sstream>

#include "formats/exif.h"
#include "formats/jpeg.h"
#include "formats/tiff_ifd.h"
#include "imaging/settings.h"
#include "plugins/zeraw/zeraw_api.h"

namespace zet {

// Searched in this order: the first name is tried in every candidate folder before the second
// name.
const char* const kRawPluginNames[2] = {"libzeraw.so", "libzelib.so"};
const char* const kRawPluginVersion = ZERAW_VERSION;

// The text of the exception raised when no usable plug-in could be loaded.
std::string RawPluginMissingText() {
  return std::string(kRawPluginNames[0]) + " or " + kRawPluginNames[1] + " outdated or not found";
}

namespace {

// ---- the plug-in

struct TPluginState {
  // Guards every member; RawPlugin, RawPluginLog and ResetRawPluginForTesting hold it for their
  // whole body.
  std::mutex lock;
  // Set by the first search, so a failed search is not repeated until ResetRawPluginForTesting
  // clears it.
  bool tried = false;
  void* library = nullptr;
  const TZeRawInterface* api = nullptr;
  // Lines describing a version mismatch, handed out by RawPluginLog.
  std::vector<std::string> log;
};

// A function-local static, built on first use and shared by every caller.
TPluginState& Plugin() {
  static TPluginState state;
  return state;
}

// The executable's folder with its trailing slash, e.g. /opt/app/bin/ for /opt/app/bin/viewer;
// empty when the link cannot be read.
std::string ProgramFolder() {
  char path[PATH_MAX];
  // readlink writes no terminator, so the returned length bounds the string instead.
  const ssize_t n = readlink("/proc/self/exe", path, sizeof(path) - 1);
  if (n <= 0) return {};
  std::string s(path, size_t(n));
  const size_t slash = s.rfind('/');
  return slash == std::string::npos ? std::string() : s.substr(0, slash + 1);
}

// Adds a slash only when it is missing, so a folder joins a file name either way; an empty folder
// stays empty.
std::string WithSlash(std::string folder) {
  if (!folder.empty() && folder.back() != '/') folder += '/';
  return folder;
}

// Loads one candidate; false when it does not load or has no interface. A library of
// another version is logged and closed, and the search ends there.
bool TryLoad(TPluginState& state, const std::string& path, bool& mismatch) {
  // Never unloaded: the decoder's worker threads may outlive a decode.
  void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
  // A file that is absent or fails to load leaves mismatch false, so the search goes on.
  if (!library) return false;
  // A missing entry symbol or a null table falls into the mismatch branch below, not into a plain
  // failure.
  auto entry = reinterpret_cast<TZeRawInterfaceFunc>(dlsym(library, "ZeRawInterface"));
  const TZeRawInterface* api = entry ? entry() : nullptr;
  const char* version = api && api->Version ? api->Version() : nullptr;
  // Exact comparison with the version this code was built against; any other string, or none,
  // stops the whole search.
  if (!version || std::strcmp(version, kRawPluginVersion) != 0) {
    state.log.push_back("Version MISMATCH");
    state.log.push_back(std::string("ZELib Expected Version: ") + kRawPluginVersion);
    state.log.push_back(std::string("ZELib File Version: ") + (version ? version : ""));
    dlclose(library);
    mismatch = true;
    return false;
  }
  // Kept for the rest of the process; only ResetRawPluginForTesting calls dlclose on it.
  state.library = library;
  state.api = api;
  return true;
}

// ---- the input as the plug-in sees it: the stream from its position at entry

struct TStreamLink {
  TZEStream* stream;
  // The stream position at entry; the plug-in's offsets count from here.
  int64_t base;
};

int64_t LinkRead(void* ctx, void* buffer, int64_t count) {
  auto* link = static_cast<TStreamLink*>(ctx);
  return link->stream->Read(buffer, count);
}

int64_t LinkSeek(void* ctx, int64_t position) {
  auto* link = static_cast<TStreamLink*>(ctx);
  // Plug-in offset 0 maps to base; e.g. base 512 and position 100 seek to 612, and 100 is reported
  // back.
  return link->stream->Seek(link->base + position, TSeekOrigin::soBeginning) - link->base;
}

int64_t LinkSize(void* ctx) {
  auto* link = static_cast<TStreamLink*>(ctx);
  // Clamped to 0 when the stream's position already lies past its end.
  return std::max<int64_t>(0, link->stream->Size() - link->base);
}

TZeRawStream MakeRawStream(TStreamLink& link) {
  // Holds only the link's address, so the link must outlive the returned struct.
  return TZeRawStream{&link, LinkRead, LinkSeek, LinkSize};
}

// Returns 0 to continue and 1 to stop; a null context, as IsRawStream passes, always continues.
int ProgressCallback(void* ctx, int percent) {
  auto* progress = static_cast<TProgressRec*>(ctx);
  if (!progress) return 0;
  progress->per1 = 1.0;
  return DoProgress(*progress, percent) ? 0 : 1;
}

struct TImageDeleter {
  const TZeRawInterface* api;
  // Plug-in images are freed through the same interface that made them.
  void operator()(TZeRawImage* image) const {
    if (image) api->FreeImage(image);
  }
};
using TImagePtr = std::unique_ptr<TZeRawImage, TImageDeleter>;

// Owns a plug-in argument list filled with the words in order and freed on every exit path;
// copying is deleted, so it is freed once.
struct TArgsHolder {
  const TZeRawInterface* api;
  void* args;
  TArgsHolder(const TZeRawInterface* a, const std::vector<std::string>& words)
      : api(a), args(a->ArgsCreate()) {
    for (const std::string& w : words) api->ArgsAppend(args, w.c_str());
  }
  ~TArgsHolder() { api->ArgsFree(args); }
  TArgsHolder(const TArgsHolder&) = delete;
  TArgsHolder& operator=(const TArgsHolder&) = delete;
};

std::string Number(double value) {
  char text[32];
  // %g gives at most six significant digits, e.g. 1.5 stays "1.5" and 2.222 stays "2.222".
  std::snprintf(text, sizeof(text), "%g", value);
  return text;
}

// ---- metadata

uint16_t Get16(const uint8_t* p, bool little) {
  // Byte order comes from the TIFF header: "II" is little-endian, "MM" big-endian.
  return little ? uint16_t(p[0] | p[1] << 8) : uint16_t(p[0] << 8 | p[1]);
}
uint32_t Get32(const uint8_t* p, bool little) {
  // The top byte is widened to uint32_t before shifting by 24, so it never shifts into an int's
  // sign bit.
  return little ? uint32_t(p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24)
                : uint32_t(uint32_t(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3]);
}

// Whether a TIFF header stands at `at`: byte order, then 42, "RO" or "RS", and a first
// directory inside the data with 1 to 8191 entries.
bool TiffHeaderAt(const std::vector<uint8_t>& d, size_t at) {
  // Eight bytes are needed: two order bytes, a 16-bit magic and a 32-bit directory offset.
  if (at + 8 > d.size()) return false;
  const uint8_t* p = d.data() + at;
  const bool little = p[0] == 'I' && p[1] == 'I';
  if (!little && !(p[0] == 'M' && p[1] == 'M')) return false;
  const bool magic = Get16(p + 2, little) == 42 || (p[2] == 'R' && (p[3] == 'O' || p[3] == 'S'));
  if (!magic) return false;
  const uint64_t offset = Get32(p + 4, little);
  // The offset is tried both from the start of the data and from the header, covering offsets
  // counted from either origin.
  for (const uint64_t where : {offset, uint64_t(at) + offset}) {
    if (where + 2 > d.size()) continue;
    const uint16_t count = Get16(d.data() + where, little);
    // The entry count must read between 1 and 8191; e.g. a count of 12 at the offset accepts the
    // header.
    if (count >= 1 && count <= 8191) return true;
  }
  return false;
}

// The position of the file's TIFF header, or -1.
int64_t FindTiffHeader(const std::vector<uint8_t>& d) {
  // First a header at any of the first 128 byte positions.
  for (size_t at = 0; at < 128; ++at)
    if (TiffHeaderAt(d, at)) return int64_t(at);
  static const uint8_t kExif[5] = {'E', 'x', 'i', 'f', 0};
  const size_t limit = std::min<size_t>(d.size(), 128 * 1024);
  // Otherwise an "Exif" marker within the first 128 KiB, then a header in the 128 bytes from the
  // marker on.
  for (size_t i = 0; i + 5 <= limit; ++i) {
    if (std::memcmp(d.data() + i, kExif, 5) != 0) continue;
    for (size_t at = i; at < i + 128; ++at)
      if (TiffHeaderAt(d, at)) return int64_t(at);
  }
  return -1;
}

// Fills the EXIF, resolution and IPTC fields from the raw bytes without touching pixels.
void ReadRawMetadata(const std::vector<uint8_t>& data, TIOParams& params) {
  const int64_t header = FindTiffHeader(data);
  if (header >= 0) {
    ParseExifBlock(data.data() + header, data.size() - size_t(header), params, false);
    // Resolutions that are not finite, not positive or beyond int become 0; e.g. 300.7 gives 300.
    const auto dpi = [](double v) { return std::isfinite(v) && v > 0 && v < INT_MAX ? int(v) : 0; };
    params.SetDpiX(dpi(params.EXIF_XResolution));
    params.SetDpiY(dpi(params.EXIF_YResolution));
  }
  // The file as a TIFF structure: its IPTC records, and its EXIF data when the search
  // above found none.
  TZEMemoryStream stream(data.data(), int64_t(data.size()));
  // A separate parameter set, so the TIFF reader's size and format fields never reach the caller;
  // only IPTC and possibly EXIF are copied over.
  TIOParams tiff(nullptr);
  bool aborting = false;
  TProgressRec quiet;
  quiet.Aborting = &aborting;
  // A parameters-only read with a private abort flag: a failure here leaves the decode's own
  // progress untouched.
  ReadTIFFImage(stream, nullptr, tiff, quiet, true);
  params.IPTC_Info = tiff.IPTC_Info;
  if (!params.EXIF_HasEXIFData && tiff.EXIF_HasEXIFData)
    static_cast<TIOExifFields&>(params) = static_cast<const TIOExifFields&>(tiff);
}

// ---- results

// Copies decoded rows into the bitmap. False when the picture does not fit.
bool CopyRows(const TZeRawImage& image, bool sixteen, TZEBitmap& bitmap) {
  const int bytes = sixteen ? 2 : 1;
  // Three samples per pixel; e.g. width 4000 at 16 bits gives 24000 bytes per row.
  const int64_t rowBytes = int64_t(image.width) * 3 * bytes;
  // The buffer must hold every row, so no row is read past dataSize.
  if (image.width <= 0 || image.height <= 0 || !image.data ||
      image.dataSize < rowBytes * image.height)
    return false;
  if (!bitmap.Allocate(image.width, image.height, sixteen ? ze48RGB : ze24RGB)) return false;
  for (int y = 0; y < image.height; ++y) {
    const uint8_t* in = image.data + rowBytes * y;
    uint8_t* out = bitmap.ScanLine(y);
    if (sixteen) {
      // The plug-in delivers host-order words, red first, as ze48RGB keeps them.
      std::memcpy(out, in, size_t(rowBytes));
    } else {
      for (int x = 0; x < image.width; ++x) {
        // 8-bit rows are stored with their first and third bytes swapped.
        out[3 * x] = in[3 * x + 2];
        out[3 * x + 1] = in[3 * x + 1];
        out[3 * x + 2] = in[3 * x];
      }
    }
  }
  return true;
}

bool DecodeEmbeddedJpeg(const TZeRawImage& image, TZEBitmap& bitmap) {
  // Here the image's data is a whole JPEG stream; metadata and profile reading are off because
  // only pixels are taken.
  TZEMemoryStream jpeg(image.data, image.dataSize);
  TIOParams jpegParams(nullptr);
  bool aborting = false;
  TProgressRec quiet;
  quiet.Aborting = &aborting;
  TJpegDecodeOptions options;
  options.ReadMetadata = false;
  options.ReadICCProfile = false;
  DecodeJpegStream(jpeg, bitmap, jpegParams, quiet, options);
  // Success needs no abort and a bitmap that is not empty.
  return !aborting && bitmap.Width() > 0;
}

// Puts a thumbnail or a decoded picture into the bitmap.
bool TakeImage(const TZeRawImage& image, TZEBitmap& bitmap) {
  // JPEG thumbnails are decoded; for bitmap thumbnails thumbBits gives the depth, for decoded
  // pictures pixelType does.
  if (image.thumbKind == zerawThumbJpeg) return DecodeEmbeddedJpeg(image, bitmap);
  const bool sixteen = image.thumbKind == zerawThumbBitmap ? image.thumbBits == 16
                                                           : image.pixelType == zerawPixelRGB16;
  return CopyRows(image, sixteen, bitmap);
}

std::string CameraText(const TZeRawImage& image) {
  std::string text;
  // Make, model and variant, each read up to 64 bytes, joined by single spaces with empty parts
  // skipped; e.g. "A", "B" and "" give "A B".
  for (const char* part : {image.make, image.model, image.variant}) {
    std::string s(part, strnlen(part, 64));
    if (s.empty()) continue;
    if (!text.empty()) text += ' ';
    text += s;
  }
  return text;
}

void FillParams(const TZeRawImage& image, TIOParams& params) {
  params.Width = image.width;
  params.Height = image.height;
  params.OriginalWidth = image.fullWidth;
  params.OriginalHeight = image.fullHeight;
  params.SetImageCount(1);
  const bool sixteen = image.thumbKind == zerawThumbBitmap ? image.thumbBits == 16
                                                           : image.pixelType == zerawPixelRGB16;
  params.BitsPerSample = sixteen ? 16 : 8;
  params.SamplesPerPixel = 3;
  params.RAW_Camera = CameraText(image);
  // The result is RGB, so any palette left from an earlier read is dropped.
  params.FreeColorMap();
}

// Reads the whole input into memory: the metadata parsers work on bytes, and the plug-in
// reads from them without going back to the disk.
bool ReadAll(TZEStream& stream, std::vector<uint8_t>& data) {
  const int64_t start = stream.Position();
  const int64_t size = stream.Size() - start;
  // Empty input, or more than 2^34 bytes (16 GiB), is refused before anything is allocated.
  if (size <= 0 || size > (int64_t(1) << 34)) return false;
  try {
    data.resize(size_t(size));
  } catch (const std::bad_alloc&) {
    return false;
  }
  const int64_t n = stream.Read(data.data(), size);
  // A short read keeps the bytes it got and still reports success.
  if (n < size) data.resize(size_t(std::max<int64_t>(0, n)));
  return true;
}

TImagePtr RunDecoder(const TZeRawInterface* api, const std::vector<uint8_t>& data,
                     const std::vector<std::string>& words, TProgressRec* progress) {
  // Every decode reads from the memory copy at offset 0, never from the caller's stream.
  TZEMemoryStream input(data.data(), int64_t(data.size()));
  TStreamLink link{&input, 0};
  const TZeRawStream stream = MakeRawStream(link);
  TArgsHolder args(api, words);
  // The argument holder lives until Decode returns, and the deleter keeps api so the image is
  // freed by the plug-in that made it.
  return TImagePtr(api->Decode(args.args, &stream, ProgressCallback, progress), {api});
}

const TZeRawInterface* RequirePlugin() {
  const TZeRawInterface* api = RawPlugin();
  // Thrown rather than flagged, so ExifThumbnailShortcut can tell a missing plug-in apart from bad
  // data.
  if (!api) throw EZERAWException(RawPluginMissingText());
  return api;
}

void DecodeDCRaw(const std::vector<uint8_t>& data, TZEBitmap& bitmap, TIOParams& params,
                 bool paramsOnly, TProgressRec& progress);

// The EXIF thumbnail, or the camera's preview: true when one became the result.
bool ExifThumbnailShortcut(const std::vector<uint8_t>& data, TZEBitmap& bitmap, TIOParams& params,
                           TProgressRec& progress) {
  // Cleared first, so a thumbnail from an earlier file cannot pass for this one's.
  params.EXIF_Bitmap.reset();
  params.RAW_GetExifThumbnail = false;
  try {
    // A parameters-only read of metadata and size with no pixels; EXIF_Bitmap is checked
    // afterwards.
    DecodeDCRaw(data, bitmap, params, true, progress);
  } catch (const EZERAWException&) {
    // The metadata is read before the plug-in is needed: a thumbnail found there serves.
    if (!params.EXIF_Bitmap || params.EXIF_Bitmap->Width() == 0) {
      params.RAW_GetExifThumbnail = true;
      throw;
    }
  }
  params.RAW_GetExifThumbnail = true;
  if (params.EXIF_Bitmap && params.EXIF_Bitmap->Width() > 0) {
    bitmap.Assign(*params.EXIF_Bitmap);
    return true;
  }
  // The camera's preview, asked for in a plain decode (the request itself is off for it).
  const std::string extra = params.RAW_ExtraParams;
  params.RAW_ExtraParams = "-e";
  // Off so the nested full decode below does not enter this shortcut again.
  params.RAW_GetExifThumbnail = false;
  const auto restore = [&] {
    params.RAW_ExtraParams = extra;
    params.RAW_GetExifThumbnail = true;
  };
  bool aborting = false;
  // A copy with its own abort flag: a failed preview is reported as false instead of aborting the
  // caller's progress.
  TProgressRec inner = progress;
  inner.Aborting = &aborting;
  try {
    DecodeDCRaw(data, bitmap, params, false, inner);
  } catch (...) {
    restore();
    throw;
  }
  restore();
  // False lets DecodeDCRaw go on to its normal full decode.
  return !aborting;
}

void DecodeDCRaw(const std::vector<uint8_t>& data, TZEBitmap& bitmap, TIOParams& params,
                 bool paramsOnly, TProgressRec& progress) {
  // Only full decodes try the shortcut; when it returns false the path below runs.
  if (!paramsOnly && params.RAW_GetExifThumbnail &&
      ExifThumbnailShortcut(data, bitmap, params, progress))
    return;
  if (params.GetMetaData) ReadRawMetadata(data, params);
  const TZeRawInterface* api = RequirePlugin();
  TImagePtr image = RunDecoder(api, data, RawArguments(params, paramsOnly), &progress);
  // A null image from the plug-in marks the read aborted.
  if (!image) {
    SetAborting(progress);
    return;
  }
  // Filled for parameters-only reads too; this is how the size reaches callers.
  FillParams(*image, params);
  if (paramsOnly) return;
  if (!TakeImage(*image, bitmap)) SetAborting(progress);
}

void DecodeLibRaw(const std::vector<uint8_t>& data, TZEBitmap& bitmap, TIOParams& params,
                  bool paramsOnly, TProgressRec& progress) {
  if (params.GetMetaData) ReadRawMetadata(data, params);
  const TZeRawInterface* api = RequirePlugin();
  TZEMemoryStream input(data.data(), int64_t(data.size()));
  TStreamLink link{&input, 0};
  const TZeRawStream stream = MakeRawStream(link);
  // The handle is used in the order Info, then possibly UnpackThumb, then Process; the closer
  // calls Close on every return after a successful Open.
  void* handle = api->Open(&stream);
  if (!handle) {
    SetAborting(progress);
    return;
  }
  struct TCloser {
    const TZeRawInterface* api;
    void* handle;
    ~TCloser() { api->Close(handle); }
  } closer{api, handle};
  TZeRawImage info;
  api->Info(handle, &info);
  FillParams(info, params);
  // At least 1, even when the plug-in reports 0 images.
  params.SetImageCount(std::max(1, info.imageCount));
  if (paramsOnly) return;
  const TZEGlobalSettings& global = ZEGlobalSettings();
  bool wantThumb = params.GetThumbnail();
  // An embedded JPEG is taken only if both sides reach the global minimums; e.g. minimums 1000x700
  // accept 1616x1080 but not 1616x600.
  if (!wantThumb && params.RAW_GetEmbeddedJpeg)
    wantThumb = info.thumbWidth >= global.MinimumRawEmbeddedJpegWidth &&
                info.thumbHeight >= global.MinimumRawEmbeddedJpegHeight;
  if (wantThumb) {
    TImagePtr thumb(api->UnpackThumb(handle), {api});
    // A failed thumbnail falls through to full processing rather than aborting.
    if (thumb && TakeImage(*thumb, bitmap)) return;
  }
  std::vector<std::string> words = RawArguments(params, false);
  TArgsHolder args(api, words);
  TImagePtr image(api->Process(handle, args.args, ProgressCallback, &progress), {api});
  if (!image || !TakeImage(*image, bitmap)) SetAborting(progress);
}

}  // namespace

// Searches once per process: the configured folder first, then the executable's folder unless it
// is the same. Later calls return the cached result, null included.
const TZeRawInterface* RawPlugin() {
  TPluginState& state = Plugin();
  std::lock_guard<std::mutex> guard(state.lock);
  if (state.tried) return state.api;
  state.tried = true;
  std::vector<std::string> folders;
  const std::string configured = ZEGlobalSettings().RawPluginFolder;
  if (!configured.empty()) folders.push_back(WithSlash(configured));
  const std::string own = ProgramFolder();
  // Both paths end in a slash here, so a configured "x" and the executable's "x/" count as one
  // folder.
  if (!own.empty() && (folders.empty() || folders[0] != own)) folders.push_back(own);
  for (const char* name : kRawPluginNames) {
    for (const std::string& folder : folders) {
      bool mismatch = false;
      if (TryLoad(state, folder + name, mismatch)) return state.api;
      // A version mismatch ends the search; no later name or folder is tried.
      if (mismatch) return nullptr;
    }
  }
  return nullptr;
}

std::vector<std::string> RawPluginLog() {
  TPluginState& state = Plugin();
  std::lock_guard<std::mutex> guard(state.lock);
  return state.log;
}

// Closes the library and clears every field, so the next RawPlugin call searches again.
void ResetRawPluginForTesting() {
  TPluginState& state = Plugin();
  std::lock_guard<std::mutex> guard(state.lock);
  if (state.library) dlclose(state.library);
  state.library = nullptr;
  state.api = nullptr;
  state.tried = false;
  state.log.clear();
}

std::vector<std::string> RawArguments(const TIOParams& params, bool paramsOnly) {
  // The word list always starts with par.000 and ends with par.111, with the caller's extra words
  // just before the end.
  std::vector<std::string> a{"par.000"};
  if (paramsOnly) {
    // Parameters-only reads pass a single -i in place of all the rendering options.
    a.push_back("-i");
  } else {
    if (params.NativePixelFormat) a.push_back("-6");
    if (params.RAW_HalfSize) a.push_back("-h");
    if (params.RAW_QuickInterpolate) a.insert(a.end(), {"-q", "0"});
    if (params.RAW_UseAutoWB) a.push_back("-a");
    if (params.RAW_UseCameraWB) a.push_back("-w");
    if (params.RAW_Bright != 1) a.insert(a.end(), {"-b", Number(params.RAW_Bright)});
    // Any gamma other than exactly 2.222 is passed together with a fixed second value of 4.5.
    if (params.RAW_Gamma != 2.222) a.insert(a.end(), {"-g", Number(params.RAW_Gamma), "4.5"});
    if (params.RAW_RedScale != 1 || params.RAW_BlueScale != 1)
      a.insert(a.end(), {"-C", Number(params.RAW_RedScale), Number(params.RAW_BlueScale)});
    if (params.RAW_FourColorRGB) a.push_back("-f");
    if (params.RAW_OutputColorSpace != zercsSRGB)
      a.insert(a.end(), {"-o", std::to_string(int(params.RAW_OutputColorSpace))});
    const int* wb = params.RAW_UserWhiteBalance;
    // All four white-balance values are passed when any of them is non-zero.
    if (wb[0] || wb[1] || wb[2] || wb[3]) {
      a.push_back("-r");
      for (int i = 0; i < 4; ++i) a.push_back(std::to_string(wb[i]));
    }
    if (!params.EnableAdjustOrientation()) a.insert(a.end(), {"-t", "0"});
  }
  // Extra words are split on whitespace, e.g. "-n  100" gives -n and 100.
  std::istringstream words(params.RAW_ExtraParams);
  for (std::string w; words >> w;) a.push_back(w);
  a.push_back("par.111");
  return a;
}

void DecodeRawStream(TZEStream& stream, TZEBitmap& bitmap, TIOParams& params, bool paramsOnly,
                     TProgressRec& progress) {
  const TZECameraRawEngine engine = ZEGlobalSettings().CameraRawEngine;
  if (engine == zecrWIC) {
    // The platform's imaging component is not part of this build.
    SetAborting(progress);
    return;
  }
  std::vector<uint8_t> data;
  if (!ReadAll(stream, data)) {
    SetAborting(progress);
    return;
  }
  // Every engine other than zecrLibRaw (zecrWIC having returned above) takes the DecodeDCRaw path.
  if (engine == zecrLibRaw)
    DecodeLibRaw(data, bitmap, params, paramsOnly, progress);
  else
    DecodeDCRaw(data, bitmap, params, paramsOnly, progress);
}

// Probes without consuming the input: the link's base is the current position, and that position
// is restored before returning.
bool IsRawStream(TZEStream& stream) {
  const TZECameraRawEngine engine = ZEGlobalSettings().CameraRawEngine;
  if (engine == zecrWIC) return false;
  const TZeRawInterface* api = RawPlugin();
  if (!api) return false;
  const int64_t start = stream.Position();
  TStreamLink link{&stream, start};
  const TZeRawStream input = MakeRawStream(link);
  bool result = false;
  if (engine == zecrLibRaw) {
    // For zecrLibRaw, a successful Open alone is enough to count as raw.
    if (void* handle = api->Open(&input)) {
      api->Close(handle);
      result = true;
    }
  } else {
    // A parameters-only decode without progress; a picture with zero width or height does not
    // count as raw.
    TArgsHolder args(api, {"par.000", "-i", "par.111"});
    TImagePtr image(api->Decode(args.args, &input, nullptr, nullptr), {api});
    result = image && image->width != 0 && image->height != 0;
  }
  stream.SetPosition(start);
  return result;
}

void ReadRAWStream(TZEStream& stream, TZEBitmap& bitmap, TIOParams& params, TProgressRec& progress,
                   bool preview) {
  // preview is passed as paramsOnly, so a preview read fills the parameters and leaves the bitmap
  // untouched.
  DecodeRawStream(stream, bitmap, params, preview, progress);
}

}  // namespace zet
